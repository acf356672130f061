// Playback's own cost: play_sound_ex of 40 ms frames (playback chain on, manual clock) beside
// the same chain runs and device writes made directly, and play_sound of an Ogg Opus file
// beside the codec library's file decoder alone (the board's share is its device writes). Each pair runs in the
// same process on the same audio; the ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio_algo.h"
#include "audio_board.h"
#include "audio_codecs.h"
#include "audio_setup.h"
#include "dravik.h"
#include "dravik_host.h"
#include "mi_ao.h"
#include "mi_sys.h"
#include "per_item_report.h"
#include "sim.h"

namespace {

const int kFrame = 640;
std::vector<int16_t> *g_collect = nullptr;  // where the file decoder's blocks go

struct Fixture {
    std::string root;
    std::vector<int16_t> speech;     // a few seconds of 16 kHz speech, whole frames
    std::vector<unsigned char> ogg;  // the same speech as an opusenc file
    audio_apc_chain direct{};        // the peer's own chain, set up from the same settings
    bool ok = false;

    Fixture() {
        root = bench_audio_board("# playback chain at its defaults\n");
        std::string wav = DRAVIK_TEST_DATA "/speech_16k.wav";
        std::string cmd = "opusenc --quiet " + wav + " " + root + "/speech.opus";
        if (system(cmd.c_str()) != 0) return;
        std::ifstream in(root + "/speech.opus", std::ios::binary);
        ogg.assign(std::istreambuf_iterator<char>(in), {});
        g_collect = &speech;
        orv_api_audio_decode_file(ogg.data(), (int)ogg.size(), [](void *pcm, int bytes) {
            auto *s = static_cast<int16_t *>(pcm);
            g_collect->insert(g_collect->end(), s, s + bytes / 2);
            return 0;
        });
        speech.resize(speech.size() / kFrame * kFrame);
        FILE *saved = stdout;  // set-up prints its trace lines; keep the table readable
        stdout = fopen("/dev/null", "w");
        int up = Mstar_AO_init();
        load_audio_config();
        audio_apc_chain_params p = {"ao_", "audio_ao_apc_init", "/tmp/ao_apc", 0, 1};
        int chain = audio_apc_chain_init(&p, &direct);
        release_audio_config();
        fclose(stdout);
        stdout = saved;
        ok = up == 0 && chain == 0 && direct.apc && !speech.empty();
    }
    static Fixture &instance() {
        static Fixture f;
        return f;
    }
};

// Lets what was written play out, so the device queue stays short. The inspector brings the
// device up to the clock here, not inside the next measured write.
void drain(size_t samples) {
    sim_clock_advance_us((uint64_t)samples * 1000000 / 16000 + 1000);
    sim_ao_samples_played();
}

void BM_BoardPlaySoundEx(benchmark::State &state) {
    Fixture &f = Fixture::instance();
    if (!f.ok) return state.SkipWithError("no playback set-up");
    std::vector<int16_t> frame(kFrame);
    size_t at = 0, frames = 0;
    for (auto _ : state) {
        memcpy(frame.data(), f.speech.data() + at, kFrame * 2);
        benchmark::DoNotOptimize(play_sound_ex(frame.data(), kFrame * 2));
        drain(kFrame);
        at = (at + kFrame) % f.speech.size();
        ++frames;
    }
    state.counters["frame"] = bench_report::per_item((double)frames);
}
BENCHMARK(BM_BoardPlaySoundEx)->Unit(benchmark::kMicrosecond);

void BM_DirectApcAndWrite(benchmark::State &state) {
    Fixture &f = Fixture::instance();
    if (!f.ok) return state.SkipWithError("no playback set-up");
    std::vector<int16_t> frame(kFrame);
    size_t at = 0, frames = 0;
    for (auto _ : state) {
        memcpy(frame.data(), f.speech.data() + at, kFrame * 2);
        for (int b = 0; b < kFrame; b += 128) IaaApc_Run(f.direct.apc, frame.data() + b);
        benchmark::DoNotOptimize(MI_AO_Write(0, frame.data(), kFrame * 2, 0, -1));
        drain(kFrame);
        at = (at + kFrame) % f.speech.size();
        ++frames;
    }
    state.counters["frame"] = bench_report::per_item((double)frames);
}
BENCHMARK(BM_DirectApcAndWrite)->Unit(benchmark::kMicrosecond);

void BM_BoardPlaySoundFile(benchmark::State &state) {
    Fixture &f = Fixture::instance();
    if (!f.ok) return state.SkipWithError("no playback set-up");
    for (auto _ : state) {
        benchmark::DoNotOptimize(play_sound(f.ogg.data(), (int)f.ogg.size()));
        state.PauseTiming();  // the speaker plays it out: the emulator's time, not the board's
        drain(f.speech.size() + kFrame);
        state.ResumeTiming();
    }
    state.counters["file"] = bench_report::per_item((double)state.iterations());
}
BENCHMARK(BM_BoardPlaySoundFile)->Unit(benchmark::kMillisecond);

// The codec library's file decoder alone, its blocks going nowhere.
void BM_DecodeFile(benchmark::State &state) {
    Fixture &f = Fixture::instance();
    if (!f.ok) return state.SkipWithError("no playback set-up");
    for (auto _ : state) {
        benchmark::DoNotOptimize(orv_api_audio_decode_file(f.ogg.data(), (int)f.ogg.size(), [](void *pcm, int bytes) {
            benchmark::DoNotOptimize(pcm);
            return bytes > 0 ? 0 : -1;
        }));
        state.PauseTiming();
        drain(f.speech.size() + kFrame);
        state.ResumeTiming();
    }
    state.counters["file"] = bench_report::per_item((double)state.iterations());
}
BENCHMARK(BM_DecodeFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return bench_report::run(argc, argv, {"frame", "file"}, [](bench_report::PerItem &t) {
        double a = t["BM_BoardPlaySoundEx"], b = t["BM_DirectApcAndWrite"];
        if (a > 0 && b > 0)
            printf("per 40 ms frame: play_sound_ex %.1f us, chain and write direct %.1f us, ratio %.3f (goal <= 1.10)\n",
                   a * 1e6, b * 1e6, a / b);
        double c = t["BM_BoardPlaySoundFile"], d = t["BM_DecodeFile"];
        if (c > 0 && d > 0)
            printf("per Ogg Opus file: play_sound %.2f ms, file decoder alone %.2f ms, ratio %.3f (goal <= 1.10)\n",
                   c * 1e3, d * 1e3, c / d);
    });
}
