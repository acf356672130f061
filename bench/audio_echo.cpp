// Echo cancellation on the emulated board: speech played through the speaker comes back in
// the microphone through the room; the microphone and reference are read from the capture
// device (manual clock). The vendor canceller stand-in and bare speexdsp (frame 128, filter
// 1024) run on the same capture: ERLE over the last 10 s and time per 128-sample block, and
// the emulator's own cost per 40 ms period. Goals: the stand-in's ERLE at most 1 dB below
// speexdsp's, its time within 2x, the emulator under 0.5 ms per 40 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../tests/support/echo_measure.h"
#include "audio_algo.h"
#include "dravik_wav.h"
#include "mi_ai.h"
#include "mi_ao.h"
#include "mi_sys.h"
#include "sim.h"

namespace {

constexpr int kBlock = 128;
constexpr size_t kPeriod = 640;
constexpr size_t kSeconds = 20;
constexpr size_t kSamples = 16000 * kSeconds;

using echo_measure::Capture;

std::vector<short> speech() {
    dravik_wav::Wav w;
    dravik_wav::read(DRAVIK_TEST_DATA "/speech_16k.wav", w);
    std::vector<short> s(kSamples);
    for (size_t i = 0; i < kSamples && !w.samples.empty(); i++) s[i] = w.samples[i % w.samples.size()];
    return s;
}

// Opens both devices, plays the speech and captures `periods` periods of both groups.
Capture run_emulator(size_t periods) {
    sim_reset();
    sim_clock_set_manual(1);
    MI_SYS_Init(0);
    sim_knob_set_int("ai.scene", 1);  // a quiet noise floor at the near end
    MI_AO_Attr_t ao{0, 1, 16000, (MI_U32)kPeriod, 1, 16000};
    MI_AO_Open(0, &ao);
    MI_AO_AttachIf(0, 1, 0);
    MI_AI_Attr_t ai{0, 1, 16000, (MI_U32)kPeriod, 0};
    MI_AI_Open(0, &ai);
    MI_U32 ifs = 1;
    MI_AI_AttachIf(0, &ifs, 1);
    for (MI_U32 g = 0; g < 2; g++) {
        MI_SYS_ChnPort_t p{E_MI_MODULE_ID_AI, 0, g, 0};
        MI_SYS_SetChnOutputPortDepth(0, &p, 3, 5);
        MI_AI_EnableChnGroup(0, g);
    }
    static const std::vector<short> far = speech();
    MI_AO_Write(0, far.data(), (MI_U32)(std::min(far.size(), periods * kPeriod) * 2), 0, 0);
    Capture c;
    c.mic.reserve(periods * kPeriod);
    c.ref.reserve(periods * kPeriod);
    for (size_t k = 0; k < periods; k++) {
        sim_clock_advance_us(40000);
        for (MI_U32 g = 0; g < 2; g++) {
            MI_AI_Frame_t f;
            if (MI_AI_Read(0, g, &f, nullptr, 0) != 0) continue;
            const short *s = (const short *)f.apVirAddr[0];
            std::vector<short> &dst = g ? c.ref : c.mic;
            dst.insert(dst.end(), s, s + kPeriod);
            MI_AI_ReleaseData(0, g, &f, nullptr);
        }
    }
    sim_reset();
    return c;
}

const Capture &capture() {
    static Capture c = run_emulator(kSamples / kPeriod);
    return c;
}

double erle_last_10s(const std::vector<short> &mic, const std::vector<short> &out) {
    return echo_measure::erle_db(mic, out, mic.size() - 16000 * 10);
}

std::vector<short> run_iaa(const Capture &c) {
    static std::vector<unsigned char> buf(IaaAec_GetBufferSize());
    AudioAecProcessStruct s{128, 1, 1, 16000};
    void *h = IaaAec_Init(buf.data(), &s);
    aec_config cfg{0, 0, {20, 40, 60, 80, 100, 120}, {4, 4, 4, 4, 4, 4, 4}};
    IaaAec_Config(h, &cfg);
    std::vector<short> out = c.mic;
    for (size_t o = 0; o + kBlock <= out.size(); o += kBlock) IaaAec_Run(h, &out[o], &c.ref[o]);
    return out;
}

// One canceller over the whole capture per iteration, its ERLE as a counter.
void erle_run(benchmark::State &state, std::vector<short> (*cancel)(const Capture &)) {
    const Capture &c = capture();
    double erle = 0;
    for (auto _ : state) {
        std::vector<short> out = cancel(c);
        erle = erle_last_10s(c.mic, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["erle_db"] = erle;
}

void BM_IaaAecBlock(benchmark::State &state) { erle_run(state, run_iaa); }
BENCHMARK(BM_IaaAecBlock)->Unit(benchmark::kMillisecond);

void BM_SpeexdspAecBlock(benchmark::State &state) { erle_run(state, echo_measure::speexdsp_cancel); }
BENCHMARK(BM_SpeexdspAecBlock)->Unit(benchmark::kMillisecond);

// The emulator: 5 s of speech through the speaker and room into both capture groups.
void BM_EmulatorPer40ms(benchmark::State &state) {
    const size_t periods = 125;
    for (auto _ : state) benchmark::DoNotOptimize(run_emulator(periods).mic.data());
}
BENCHMARK(BM_EmulatorPer40ms)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The figures side by side, from one run of each on the same capture.
    const Capture &c = capture();
    auto time_us = [&](std::vector<short> (*f)(const Capture &), std::vector<short> &out) {
        auto t0 = std::chrono::steady_clock::now();
        out = f(c);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
               (double)(c.mic.size() / kBlock);
    };
    std::vector<short> a, b;
    const double ta = time_us(run_iaa, a), tb = time_us(echo_measure::speexdsp_cancel, b);
    const double ea = erle_last_10s(c.mic, a), eb = erle_last_10s(c.mic, b);
    printf("echo canceller: IaaAec ERLE %.2f dB, speexdsp %.2f dB (difference %+.2f dB, goal >= -1)\n", ea, eb, ea - eb);
    printf("echo canceller: IaaAec %.2f us per block, speexdsp %.2f us (ratio %.2f, goal <= 2)\n", ta, tb, ta / tb);
    // The emulator's cost alone: its set-up and the periods, best of three.
    double best = 1e9;
    for (int r = 0; r < 3; r++) {
        auto t0 = std::chrono::steady_clock::now();
        run_emulator(125);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    printf("emulator: %.3f ms per 40 ms period with speech, room echo and both groups (goal < 0.5)\n", best / 125);
    benchmark::Shutdown();
    return 0;
}
