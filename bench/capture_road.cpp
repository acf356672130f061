// Capture's own cost: get_audio_stream per 40 ms frame (canceller on, capture chain at its
// defaults, manual clock) beside the same platform calls made directly on the same device:
// both reads, the canceller and the chain block by block, the PCM copy, the coding and both
// releases. Both run in one process on the same speech; the ratio is printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_algo.h"
#include "audio_board.h"
#include "audio_codecs.h"
#include "audio_setup.h"
#include "dravik.h"
#include "dravik_host.h"
#include "mi_ai.h"
#include "mi_sys.h"
#include "per_item_report.h"
#include "sim.h"

namespace {

const int kFrame = DRAVIK_AUDIO_FRAME_SAMPLES;

struct Fixture {
    std::string root;
    audio_apc_chain direct{};  // the peer's own chain and canceller, from the same settings
    void *aec = nullptr;
    std::vector<char> aec_buffer;
    std::vector<unsigned char> drained;
    bool ok = false;

    Fixture() {
        root = bench_audio_board("# capture chain at its defaults\n");
        std::string speech = DRAVIK_TEST_DATA "/speech_16k.wav";
        sim_knob_set_str("ai.mic_file", speech.c_str());
        sim_knob_set_str("ai.ref_file", speech.c_str());
        FILE *saved = stdout;  // set-up prints its trace lines; keep the table readable
        stdout = fopen("/dev/null", "w");
        int up = Mstar_AI_init();
        enable_aec();
        load_audio_config();
        audio_apc_chain_params p = {"ai_", "audio_ai_apc_init", "/tmp/ai_apc", 1, 0};
        int chain = audio_apc_chain_init(&p, &direct);
        release_audio_config();
        aec_buffer.resize(IaaAec_GetBufferSize() + 1);
        AudioAecProcessStruct s{128, 1, 1, 16000};
        aec = IaaAec_Init(aec_buffer.data(), &s);
        aec_config cfg{};  // the settings file's defaults, as the board's canceller has them
        const int bands[6] = {20, 40, 60, 80, 100, 120};
        for (int i = 0; i < 6; ++i) cfg.suppression_mode_freq[i] = bands[i];
        for (int i = 0; i < 7; ++i) cfg.suppression_mode_intensity[i] = 4;
        int configured = aec ? IaaAec_Config(aec, &cfg) : -1;
        fclose(stdout);
        stdout = saved;
        ok = up == 0 && chain == 0 && direct.apc && aec && configured == 0;
    }
    static Fixture &instance() {
        static Fixture f;
        return f;
    }
};

void BM_BoardGetAudioStream(benchmark::State &state) {
    Fixture &f = Fixture::instance();
    if (!f.ok) return state.SkipWithError("no capture set-up (vendor algorithms missing?)");
    unsigned char coded[1500], pcm[DRAVIK_AUDIO_FRAME_BYTES];
    size_t frames = 0;
    for (auto _ : state) {
        sim_clock_advance_us(40000);
        audio_frame_info info;
        benchmark::DoNotOptimize(get_audio_stream(coded, sizeof coded, &info));
        // The host drains the PCM queue as it goes; so does the peer's copy below.
        benchmark::DoNotOptimize(get_audio_stream_pcm(pcm, sizeof pcm, &info));
        ++frames;
    }
    state.counters["frame"] = bench_report::per_item((double)frames);
}
BENCHMARK(BM_BoardGetAudioStream)->Unit(benchmark::kMicrosecond);

void BM_DirectPlatformCalls(benchmark::State &state) {
    Fixture &f = Fixture::instance();
    if (!f.ok) return state.SkipWithError("no capture set-up (vendor algorithms missing?)");
    unsigned char coded[1500], queued[DRAVIK_AUDIO_FRAME_BYTES], taken[DRAVIK_AUDIO_FRAME_BYTES];
    size_t frames = 0;
    for (auto _ : state) {
        sim_clock_advance_us(40000);
        MI_AI_Frame_t mic, echo;
        MI_AI_Read(0, 0, &mic, nullptr, 100);
        MI_AI_Read(0, 1, &echo, nullptr, 100);
        short *m = static_cast<short *>(mic.apVirAddr[0]);
        short *e = static_cast<short *>(echo.apVirAddr[0]);
        for (int b = 0; b < kFrame; b += 128) IaaAec_Run(f.aec, m + b, e + b);
        for (int b = 0; b < kFrame; b += 128) IaaApc_Run(f.direct.apc, m + b);
        memcpy(queued, m, sizeof queued);
        memcpy(taken, queued, sizeof taken);
        benchmark::DoNotOptimize(orv_api_audio_encode_frame(m, DRAVIK_AUDIO_FRAME_BYTES, coded, sizeof coded));
        MI_AI_ReleaseData(0, 0, &mic, nullptr);
        MI_AI_ReleaseData(0, 1, &echo, nullptr);
        benchmark::DoNotOptimize(taken);
        ++frames;
    }
    state.counters["frame"] = bench_report::per_item((double)frames);
}
BENCHMARK(BM_DirectPlatformCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    return bench_report::run(argc, argv, {"frame"}, [](bench_report::PerItem &t) {
        double a = t["BM_BoardGetAudioStream"], b = t["BM_DirectPlatformCalls"];
        if (a > 0 && b > 0)
            printf("per 40 ms frame: get_audio_stream %.1f us, platform calls direct %.1f us, ratio %.3f (goal <= 1.10)\n",
                   a * 1e6, b * 1e6, a / b);
    });
}
