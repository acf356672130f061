// Time per hop of the DSP chain's noise suppression (hop 256 at 16 kHz, 512-point frames): the
// MSR suppressor alone, the tone detector alone, the whole spectral chain (STFT forward, tone
// detector, suppressor, STFT inverse), and speexdsp's preprocessor with denoise on the same
// noisy audio (its own transforms included, so it compares with the whole chain).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <speex/speex_preprocess.h>

#include "orvela_msr_ns.h"
#include "orvela_stft_processor.h"
#include "orvela_tone_detector.h"

namespace {

// One synthetic noisy signal, built on first use and then cached, feeds four timed loops. The full
// chain and the speexdsp loop take its samples, while the suppressor and the tone detector are
// timed alone on spectra computed from it beforehand. Each benchmark creates its processing
// objects and fetches its input before the loop and destroys the objects after it, so setup stays
// out of the timing. One iteration is one hop, so the items rate reads as hops per second.
const int kHop = 256;
const int kFrame = 512;
const int kRate = 16000;
// 400 hops of 256 samples are 102400 samples, or 6.4 s at 16 kHz; the loops wrap round to hop 0
// after that.
const int kHops = 400;

// Speech-like audio: harmonics of a gliding pitch under a syllable envelope, plus white noise.
const std::vector<float> &noisy_audio() {
    static std::vector<float> x = [] {
        std::vector<float> v(kHops * kHop);
        // The fixed seed gives the same noise on each run, so timings from two runs compare.
        std::mt19937 rng(1);
        std::normal_distribution<float> g(0.0f, 0.02f);
        double phase = 0;
        for (size_t n = 0; n < v.size(); n++) {
            double t = n / (double)kRate;
            // The pitch glides between 110 and 170 Hz, so the phase is summed sample by sample;
            // multiplying the current pitch by t would bend the waveform.
            phase += 2 * M_PI * (140 + 30 * std::sin(2 * M_PI * 1.5 * t)) / kRate;
            double s = 0;
            // The highest harmonic reaches 15 * 170 = 2550 Hz, well under the 8 kHz limit, so
            // nothing aliases.
            for (int h = 1; h <= 15; h++) s += std::sin(h * phase) / h;
            v[n] = (float)(0.1 * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) * s) + g(rng);
        }
        return v;
    }();
    return x;
}

const std::vector<std::vector<float>> &noisy_spectra() {
    static std::vector<std::vector<float>> s = [] {
        orvela_stft_processor_cfg c = {kFrame, kHop, 1};
        orvela_stft_processor *st = orvela_stft_processor_create(&c);
        std::vector<std::vector<float>> out;
        for (int h = 0; h < kHops; h++) {
            // A 512-point real frame has 257 complex bins, which take 514 floats.
            std::vector<float> spec(kFrame + 2);
            // A frame spans two hops, so the hops go through one processor in order.
            orvela_stft_processor_forward(st, &noisy_audio()[h * kHop], spec.data());
            out.push_back(spec);
        }
        orvela_stft_processor_destroy(st);
        return out;
    }();
    return s;
}

orvela_msr_ns *make_ns() {
    orvela_msr_ns_cfg cfg = {};
    cfg.hop_count = kHop;
    cfg.sample_rate = kRate;
    orvela_msr_ns_cfg_init(&cfg);
    // Set after the init call, so that call cannot overwrite it.
    cfg.min_gain = 0.44f;
    return orvela_msr_ns_create(&cfg);
}

void BM_MsrNsProcess(benchmark::State &state) {
    orvela_msr_ns *ns = make_ns();
    const auto &spectra = noisy_spectra();
    std::vector<float> buf(kFrame + 2);
    size_t h = 0;
    for (auto _ : state) {
        // The suppressor gets a writable buffer, so it works on a copy and the cached spectra stay
        // unchanged for the next pass.
        buf = spectra[h++ % spectra.size()];  // a 2 KB copy, small beside the hop's work
        orvela_msr_ns_process(ns, buf.data(), 1, 0);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations());
    orvela_msr_ns_destroy(ns);
}
BENCHMARK(BM_MsrNsProcess);

void BM_ToneDetectorProcess(benchmark::State &state) {
    orvela_tone_detector *td = orvela_tone_detector_create(nullptr, kHop + 1);
    const auto &spectra = noisy_spectra();
    size_t h = 0;
    for (auto _ : state) {
        orvela_tone_detector_process(td, spectra[h++ % spectra.size()].data(), 0);
        benchmark::DoNotOptimize(td->tone_bin);
    }
    state.SetItemsProcessed(state.iterations());
    orvela_tone_detector_destroy(td);
}
BENCHMARK(BM_ToneDetectorProcess);

void BM_DspChainHop(benchmark::State &state) {
    orvela_stft_processor_cfg c = {kFrame, kHop, 1};
    orvela_stft_processor *st = orvela_stft_processor_create(&c);
    orvela_msr_ns *ns = make_ns();
    orvela_tone_detector *td = orvela_tone_detector_create(nullptr, kHop + 1);
    const auto &x = noisy_audio();
    std::vector<float> spec(kFrame + 2), out(kHop);
    size_t h = 0;
    for (auto _ : state) {
        orvela_stft_processor_forward(st, &x[(h++ % kHops) * kHop], spec.data());
        orvela_tone_detector_process(td, spec.data(), 0);
        int flag, bin;
        orvela_tone_detector_get_result(td, &flag, &bin);
        // The bin found in this same hop goes to the suppressor, so the detector has to run first;
        // BM_MsrNsProcess passes a constant 0 instead.
        orvela_msr_ns_process(ns, spec.data(), 1, bin);
        orvela_stft_processor_inverse(st, spec.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    orvela_tone_detector_destroy(td);
    orvela_msr_ns_destroy(ns);
    orvela_stft_processor_destroy(st);
}
BENCHMARK(BM_DspChainHop);

void BM_SpeexPreprocessDenoise(benchmark::State &state) {
    SpeexPreprocessState *st = speex_preprocess_state_init(kHop, kRate);
    int on = 1, off = 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    const auto &x = noisy_audio();
    std::vector<spx_int16_t> pcm(x.size());
    // The harmonics peak near 0.19, so the scaled values fit 16 bits: 0.1 becomes 3277.
    for (size_t i = 0; i < x.size(); i++) pcm[i] = (spx_int16_t)std::lrint(x[i] * 32767.0f);
    std::vector<spx_int16_t> frame(kHop);
    size_t h = 0;
    for (auto _ : state) {
        const spx_int16_t *src = &pcm[(h++ % kHops) * kHop];
        // The preprocessor overwrites its frame, so each hop starts from a fresh copy of the
        // input.
        std::copy(src, src + kHop, frame.begin());
        speex_preprocess_run(st, frame.data());
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
    speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocessDenoise);

}  // namespace

BENCHMARK_MAIN();
