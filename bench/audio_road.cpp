// The default block road (DC notch, STFT, tone detector, MSR suppressor, gates, limiter) per
// 40 ms block of 640 samples, next to speexdsp's preprocessor (denoise + AGC + VAD, 256-sample
// frames) on the same noisy speech in the same run. Both run over the whole clip per iteration;
// the figures are per 40 ms of audio. The road must not allocate per block: every allocation made
// while it processes is counted.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orvela_audio_process.h"
#include "dravik_wav.h"
#include "alloc_count.h"
#include "per_item_report.h"

namespace {

const int kRate = 16000;
const int kBlock = 640;
const int kSpeexFrame = 256;

std::vector<int16_t> noisy_speech() {
    dravik_wav::Wav wav;
    std::string why;
    std::vector<int16_t> speech;
    if (dravik_wav::read(DRAVIK_TEST_DATA "/speech_16k.wav", wav, &why)) speech = std::move(wav.samples);
    if (speech.empty()) speech.assign(kRate * 3, 0);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 800.0f);
    speech.resize(speech.size() / (kBlock * 5) * (kBlock * 5));  // whole blocks and whole frames
    for (int16_t &s : speech) s = (int16_t)std::fmax(-32768.0f, std::fmin(32767.0f, s + noise(rng)));
    return speech;
}

const std::vector<int16_t> &audio() {
    static const std::vector<int16_t> a = noisy_speech();
    return a;
}

void BM_OrvelaRoad(benchmark::State &state) {
    const std::vector<int16_t> &x = audio();
    void *h = orvela_audio_process_algo_init("", 0, nullptr);
    orvela_log_uninit();  // keep log lines out of the figures
    if (!h) {
        state.SkipWithError("init failed");
        return;
    }
    std::vector<int16_t> ref(kBlock, 0), out(kBlock);
    const size_t blocks = x.size() / kBlock;
    g_allocations = 0;
    for (auto _ : state) {
        g_counting = true;
        for (size_t b = 0; b < blocks; b++)
            orvela_audio_process_algo_process(h, &x[b * kBlock], ref.data(), out.data());
        g_counting = false;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["blocks"] = bench_report::per_item((double)blocks * state.iterations());
    state.counters["allocs_per_block"] = (double)g_allocations / ((double)blocks * state.iterations());
    state.SetItemsProcessed((int64_t)(blocks * kBlock) * state.iterations());
    orvela_audio_process_algo_uninit(h);
}
BENCHMARK(BM_OrvelaRoad)->Unit(benchmark::kMillisecond);

void BM_SpeexPreprocess(benchmark::State &state) {
    const std::vector<int16_t> &x = audio();
    SpeexPreprocessState *st = speex_preprocess_state_init(kSpeexFrame, kRate);
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
    std::vector<int16_t> frame(kSpeexFrame);
    const size_t frames = x.size() / kSpeexFrame;
    const size_t blocks = x.size() / kBlock;
    for (auto _ : state) {
        for (size_t f = 0; f < frames; f++) {
            memcpy(frame.data(), &x[f * kSpeexFrame], sizeof(int16_t) * kSpeexFrame);
            benchmark::DoNotOptimize(speex_preprocess_run(st, frame.data()));
        }
    }
    state.counters["blocks"] = bench_report::per_item((double)blocks * state.iterations());
    state.SetItemsProcessed((int64_t)(frames * kSpeexFrame) * state.iterations());
    speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocess)->Unit(benchmark::kMillisecond);

}  // namespace

// Prints the time per 40 ms block of each and their ratio after the usual table.
int main(int argc, char **argv) {
    return bench_report::run(argc, argv, {"blocks"}, [](bench_report::PerItem &t) {
        const double road = t["BM_OrvelaRoad"], speex = t["BM_SpeexPreprocess"];
        if (road > 0 && speex > 0)
            printf("per 40 ms block: road %.1f us, speexdsp preprocessor %.1f us, ratio road/speexdsp %.2f\n",
                   road * 1e6, speex * 1e6, road / speex);
    });
}
