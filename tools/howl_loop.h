// Closed-loop howling simulator: the block road's output is played by a small loudspeaker and
// picked up again by the microphone, next to the talker's speech. Used by the tests, the
// benchmark and tools/howl-loop.
//
// Path from the road's output to its input: one 640-sample block of delay (block k's output
// reaches the microphone from block k+1 on), 48 samples of acoustic delay, 64 seeded Gaussian
// taps decaying as exp(-3i/64), then the loudspeaker's band-pass (2nd-order high-pass at 500 Hz
// and low-pass at 6 kHz, Q 0.707), 192 taps in all, scaled so that the peak of |H(f)| is 1:
// the gain applied to the path is then the loop gain at its strongest frequency.
#ifndef TOOLS_HOWL_LOOP_H
#define TOOLS_HOWL_LOOP_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "orvela_audio_process.h"

namespace howl {

const int kRate = 16000;
const int kBlock = 640;
const int kTaps = 192;
const int kAcousticDelay = 48;
const int kRoomTaps = 64;

struct Biquad {
    double b0, b1, b2, a1, a2;
    void run(std::vector<double> &x) const {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double &v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
};

// Second-order Butterworth-like sections (bilinear transform of the analogue prototypes).
inline Biquad second_order(double fc, double q, bool high_pass) {
    const double w = 2.0 * M_PI * fc / kRate;
    const double alpha = sin(w) / (2.0 * q), cw = cos(w), a0 = 1.0 + alpha;
    Biquad f;
    if (high_pass) {
        f.b0 = (1.0 + cw) / 2.0 / a0;
        f.b1 = -(1.0 + cw) / a0;
    } else {
        f.b0 = (1.0 - cw) / 2.0 / a0;
        f.b1 = (1.0 - cw) / a0;
    }
    f.b2 = f.b0;
    f.a1 = -2.0 * cw / a0;
    f.a2 = (1.0 - alpha) / a0;
    return f;
}

// Peak of |H(f)| over a fine grid from 0 to half the sample rate.
inline double peak_response(const std::vector<double> &h) {
    double peak = 0.0;
    const int grid = 4096;
    for (int g = 0; g <= grid; g++) {
        const double w = M_PI * g / grid;
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < h.size(); i++) {
            re += h[i] * cos(w * (double)i);
            im -= h[i] * sin(w * (double)i);
        }
        peak = fmax(peak, sqrt(re * re + im * im));
    }
    return peak;
}

// The 192-tap acoustic path of one seed, scaled to a peak response of 1.
inline std::vector<double> make_path(unsigned seed) {
    std::vector<double> h(kTaps, 0.0);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int i = 0; i < kRoomTaps; i++) h[kAcousticDelay + i] = gauss(rng) * exp(-3.0 * i / kRoomTaps);
    second_order(500.0, 0.707, true).run(h);
    second_order(6000.0, 0.707, false).run(h);
    const double peak = peak_response(h);
    for (double &v : h) v /= peak;
    return h;
}

// The talker: the speech clip repeated to `seconds`, at a quarter of its level.
inline std::vector<int16_t> make_source(const std::vector<int16_t> &speech, double seconds = 20.0) {
    const size_t n = (size_t)(seconds * kRate) / kBlock * kBlock;
    std::vector<int16_t> s(n, 0);
    for (size_t i = 0; i < n && !speech.empty(); i++) s[i] = (int16_t)(speech[i % speech.size()] / 4);
    return s;
}

// The road of the loop: the suppressor on or off after the DC notch, with the DSP chain, its
// tone detector, the gates and the limiter all off, so that nothing else takes loop gain.
inline std::string road_config(bool afs) {
    return std::string("enable_dsp_ns=0\nenable_dsp_tone_detector=0\nenable_noise_gate=0\nenable_limiter=0\n") +
           (afs ? "enable_afs=1\n" : "enable_afs=0\n");
}

inline double rms(const std::vector<int16_t> &x, size_t from, size_t to) {
    double e = 0.0;
    for (size_t i = from; i < to; i++) e += (double)x[i] * x[i];
    return to > from ? sqrt(e / (double)(to - from)) : 0.0;
}

struct LoopResult {
    std::vector<int16_t> speaker;  // what the loudspeaker played (the road's output)
    double source_rms = 0;         // second half
    double speaker_rms = 0;        // second half
    double clipped = 0;            // share of speaker samples at +-32000 or beyond
    bool howling = false;
};

// Optional per-block hook around the library call (the benchmark times it).
struct BlockTimer {
    virtual void start() {}
    virtual void stop() {}
    virtual ~BlockTimer() {}
};

// Runs the closed loop at `gain_db` over the source; NULL result fields when the road cannot
// be made (speaker empty).
inline LoopResult run_loop(const std::vector<int16_t> &source, const std::vector<double> &path, double gain_db,
                           bool afs, BlockTimer *timer = nullptr) {
    LoopResult r;
    int error = 0;
    void *road = orvela_audio_process_algo_init(road_config(afs).c_str(), 0, &error);
    if (!road) return r;
    const double g = pow(10.0, gain_db / 20.0);
    const size_t n = source.size() / kBlock * kBlock;
    r.speaker.assign(n, 0);
    std::vector<int16_t> mic(kBlock), out(kBlock);
    for (size_t b = 0; b < n; b += kBlock) {
        for (int j = 0; j < kBlock; j++) {
            const size_t t = b + (size_t)j;
            double fb = 0.0;
            // Only blocks before this one have been played.
            for (int i = 0; i < (int)path.size(); i++) {
                if (t < (size_t)(kBlock + i)) break;
                fb += path[(size_t)i] * r.speaker[t - kBlock - (size_t)i];
            }
            double v = rint((double)source[t] + g * fb);
            mic[(size_t)j] = (int16_t)(v > 32767.0 ? 32767 : (v < -32768.0 ? -32768 : v));
        }
        if (timer) timer->start();
        orvela_audio_process_algo_process(road, mic.data(), nullptr, out.data());
        if (timer) timer->stop();
        for (int j = 0; j < kBlock; j++) r.speaker[b + (size_t)j] = out[(size_t)j];
    }
    orvela_audio_process_algo_uninit(road);
    r.source_rms = rms(source, n / 2, n);
    r.speaker_rms = rms(r.speaker, n / 2, n);
    size_t clipped = 0;
    for (int16_t v : r.speaker) clipped += (v >= 32000 || v <= -32000) ? 1 : 0;
    r.clipped = n ? (double)clipped / (double)n : 0.0;
    r.howling = r.speaker_rms > r.source_rms * pow(10.0, 10.0 / 20.0) || r.clipped > 0.001;
    return r;
}

// Highest stable loop gain in 0.5 dB steps from -2 dB, stopping at the first unstable one
// (or at `ceiling_db`). Answers start - 0.5 when even the first gain howls.
inline double stable_gain(const std::vector<int16_t> &source, const std::vector<double> &path, bool afs,
                          double ceiling_db = 20.0) {
    double stable = -2.5;
    for (double g = -2.0; g <= ceiling_db; g += 0.5) {
        if (run_loop(source, path, g, afs).howling) break;
        stable = g;
    }
    return stable;
}

}  // namespace howl

#endif
