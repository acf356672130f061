// The feedback suppressor per 40 ms block (640 samples at 16 kHz): the road with and without
// it on speech, in a closed loop at +2 dB (only the library call is timed), and with bins
// 1 ... 511 all notched; allocations per block once the notches exist; and the added stable
// gain over ten seeded acoustic paths (median, minimum, maximum).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "../tools/howl_loop.h"
#include "dravik_wav.h"
#include "orvela_audio_process.h"
#include "audio_process_ctx.h"
#include "alloc_count.h"

namespace {

std::vector<int16_t> speech() {
    dravik_wav::Wav wav;
    if (!dravik_wav::read(DRAVIK_TEST_DATA "/speech_16k.wav", wav) || wav.samples.empty())
        return std::vector<int16_t>(16000 * 3, 0);
    return wav.samples;
}

// Microseconds per 640-sample block of one road over the whole signal.
double road_us_per_block(const std::vector<int16_t> &s, bool afs) {
    void *road = orvela_audio_process_algo_init(howl::road_config(afs).c_str(), 0, nullptr);
    std::vector<int16_t> out(640);
    size_t blocks = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t b = 0; b + 640 <= s.size(); b += 640, blocks++)
        orvela_audio_process_algo_process(road, &s[b], nullptr, out.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    orvela_audio_process_algo_uninit(road);
    return 1e6 * seconds / (double)blocks;
}

// The road with the suppressor against the same road without it, on speech.
void RoadOnSpeech(benchmark::State &state) {
    const std::vector<int16_t> s = howl::make_source(speech(), 10.0);
    double with = 0, without = 0;
    for (auto _ : state) {
        without = road_us_per_block(s, false);
        with = road_us_per_block(s, true);
    }
    state.counters["us_per_block_without"] = without;
    state.counters["us_per_block_with"] = with;
    state.counters["ratio_with_to_without"] = with / without;
}

struct Timer : howl::BlockTimer {
    std::chrono::steady_clock::time_point t0;
    double total = 0;
    long blocks = 0;
    void start() override { t0 = std::chrono::steady_clock::now(); }
    void stop() override {
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        blocks++;
    }
};

// Both roads in the closed loop at +2 dB; only the library call is timed.
void RoadInLoopAtPlus2dB(benchmark::State &state) {
    const std::vector<int16_t> source = howl::make_source(speech());
    const std::vector<double> path = howl::make_path(1);
    Timer with, without;
    bool howled_with = false, howled_without = false;
    for (auto _ : state) {
        howled_without = howl::run_loop(source, path, 2.0, false, &without).howling;
        howled_with = howl::run_loop(source, path, 2.0, true, &with).howling;
    }
    const double us_with = 1e6 * with.total / (double)with.blocks;
    const double us_without = 1e6 * without.total / (double)without.blocks;
    state.counters["us_per_block_without"] = us_without;
    state.counters["us_per_block_with"] = us_with;
    state.counters["ratio_with_to_without"] = us_with / us_without;
    state.counters["howling_without"] = howled_without ? 1 : 0;
    state.counters["howling_with"] = howled_with ? 1 : 0;
}

// Every inner bin notched: the suppressor alone (DC notch before it), the longest cascade.
void AllBinsNotched(benchmark::State &state) {
    void *road = orvela_audio_process_algo_init(howl::road_config(true).c_str(), 0, nullptr);
    audio_process_ctx *ctx = static_cast<audio_process_ctx *>(road);
    afs_core_state *core = ctx->afs->core;
    std::vector<int16_t> in(640), out(640);
    for (size_t i = 0; i < in.size(); i++) in[i] = (int16_t)(3000 * sin(0.37 * (double)i));
    for (int k = 1; k <= 511; k++) core->history[k] = 1;
    // HISTORY flags stay until a speech frame; a steady tone is never one.
    orvela_audio_process_algo_process(road, in.data(), nullptr, out.data());
    g_allocations = 0;
    g_counting = true;
    long blocks = 0;
    for (auto _ : state) {
        orvela_audio_process_algo_process(road, in.data(), nullptr, out.data());
        blocks++;
    }
    g_counting = false;
    state.counters["notches"] = core->pool->active->count;
    state.counters["allocs_per_block"] = (double)g_allocations / (double)blocks;
    orvela_audio_process_algo_uninit(road);
}

void AddedStableGain(benchmark::State &state) {
    const std::vector<int16_t> source = howl::make_source(speech());
    std::vector<double> added;
    for (auto _ : state) {
        added.clear();
        for (unsigned seed = 1; seed <= 10; seed++) {
            const std::vector<double> path = howl::make_path(seed);
            added.push_back(howl::stable_gain(source, path, true) - howl::stable_gain(source, path, false));
        }
    }
    std::sort(added.begin(), added.end());
    state.counters["median_dB"] = (added[4] + added[5]) / 2;
    state.counters["min_dB"] = added.front();
    state.counters["max_dB"] = added.back();
}

}  // namespace

BENCHMARK(RoadOnSpeech)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RoadInLoopAtPlus2dB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(AllBinsNotched)->Unit(benchmark::kMicrosecond);
BENCHMARK(AddedStableGain)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
