// Time per 10 ms frame (160 samples at 16 kHz) of the digital pre-AGC next to speexdsp's
// preprocessor with only its AGC on, on the same speech-like audio; and time per 640-sample
// block of the level meter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <speex/speex_preprocess.h>

#include "orvela_spl.h"
#include "orvela_webrtc_agc.h"

namespace {

const int kRate = 16000;
const int kFrame = 160;
const int kFrames = 500;

// Quiet speech-like audio (around -35 dBFS): harmonics under a syllable envelope, plus noise.
const std::vector<int16_t> &audio()
{
    static std::vector<int16_t> x = [] {
        std::vector<int16_t> v(kFrames * kFrame);
        std::mt19937 rng(3);
        std::normal_distribution<double> g(0.0, 30.0);
        double phase = 0;
        for (size_t n = 0; n < v.size(); n++) {
            const double t = n / (double)kRate;
            phase += 2 * M_PI * (150 + 25 * std::sin(2 * M_PI * 1.3 * t)) / kRate;
            double s = 0;
            for (int h = 1; h <= 12; h++)
                s += std::sin(h * phase) / h;
            v[n] = (int16_t)std::lround(600 * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) * s + g(rng));
        }
        return v;
    }();
    return x;
}

void BM_PreAgcFrame(benchmark::State &state)
{
    void *agc = WebRtcAgc_Create();
    WebRtcAgc_Init(agc, kRate);
    WebRtcAgc_set_config(agc, agc_digital_config{3, 12, 1});
    std::vector<int16_t> out(kFrame);
    size_t f = 0;
    for (auto _ : state) {
        uint8_t sat;
        WebRtcAgc_Process(agc, &audio()[f * kFrame], kFrame, out.data(), &sat);
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % kFrames;
    }
    WebRtcAgc_Free(agc);
}
BENCHMARK(BM_PreAgcFrame);

void BM_SpeexAgcFrame(benchmark::State &state)
{
    SpeexPreprocessState *st = speex_preprocess_state_init(kFrame, kRate);
    int off = 0, on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
    std::vector<int16_t> buf(kFrame);
    size_t f = 0;
    for (auto _ : state) {
        std::copy_n(&audio()[f * kFrame], kFrame, buf.begin());
        speex_preprocess_run(st, buf.data());
        benchmark::DoNotOptimize(buf.data());
        f = (f + 1) % kFrames;
    }
    speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexAgcFrame);

void BM_LevelMeterBlock(benchmark::State &state)
{
    orvela_spl_cfg cfg;
    orvela_spl_cfg_init(&cfg);
    cfg.frame = 640;
    orvela_spl *m = orvela_spl_create(&cfg);
    size_t b = 0;
    const size_t blocks = audio().size() / 640;
    for (auto _ : state) {
        orvela_spl_process(m, &audio()[b * 640], 640);
        float c, hi, lo;
        orvela_spl_get_data(m, &c, &hi, &lo);
        benchmark::DoNotOptimize(c);
        b = (b + 1) % blocks;
    }
    orvela_spl_destroy(m);
}
BENCHMARK(BM_LevelMeterBlock);

}  // namespace

BENCHMARK_MAIN();
