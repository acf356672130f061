// Free-field array simulator for tests and benchmarks: plane waves reaching the microphones of
// a line or a circle with fractional delays, plus white, diffuse or point noise.
//
// A line has microphone m at x = -m * spacing; its directions are degrees from broadside,
// positive on microphone 0's side (the wave reaches microphone 0 first). A circle has
// microphone m at azimuth 360 * m / M (or, with centre = true, microphone 0 at the centre and
// the others at 60 * (m - 1) degrees); its directions are azimuths.
#ifndef FREE_FIELD_H
#define FREE_FIELD_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace free_field {

const double kSoundSpeed = 346.287;

struct Array {
    bool is_line = true;
    std::vector<double> x, y;
    int mics() const { return (int)x.size(); }

    static Array line(int mics, double spacing) {
        Array a;
        for (int m = 0; m < mics; m++) {
            a.x.push_back(-m * spacing);
            a.y.push_back(0.0);
        }
        return a;
    }
    static Array circle(int mics, double radius, bool centre = false) {
        Array a;
        a.is_line = false;
        for (int m = 0; m < mics; m++) {
            if (centre && m == 0) {
                a.x.push_back(0.0);
                a.y.push_back(0.0);
                continue;
            }
            const double az = centre ? 2 * M_PI * (m - 1) / (mics - 1) : 2 * M_PI * m / mics;
            a.x.push_back(radius * std::cos(az));
            a.y.push_back(radius * std::sin(az));
        }
        return a;
    }
    // Arrival time of a plane wave from the direction at microphone m, seconds (relative).
    double arrival(int m, double angle_deg) const {
        const double t = angle_deg * M_PI / 180.0;
        const double ux = is_line ? std::sin(t) : std::cos(t);
        const double uy = is_line ? std::cos(t) : std::sin(t);
        return -(x[m] * ux + y[m] * uy) / kSoundSpeed;
    }
};

// x delayed by `delay` samples (any real value >= 0), Blackman-windowed sinc interpolation.
// The taps depend only on the fractional part of the delay: they are made once per call.
inline std::vector<double> fractional_delay(const std::vector<double> &x, double delay) {
    const int L = 32;
    const long whole = (long)std::floor(delay);
    const double frac = delay - (double)whole;
    const long t0 = (long)std::ceil(frac - L), t1 = (long)std::floor(frac + L);
    std::vector<double> taps;
    for (long t = t0; t <= t1; t++) {
        const double u = (double)t - frac;
        const double sinc = u == 0.0 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
        taps.push_back(sinc * (0.42 + 0.5 * std::cos(M_PI * u / L) + 0.08 * std::cos(2 * M_PI * u / L)));
    }
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < y.size(); n++) {
        double acc = 0.0;
        for (long t = t0; t <= t1; t++) {
            const long j = (long)n - whole - t;  // y[n] takes x[j] at the distance n - delay - j
            if (j < 0 || j >= (long)x.size()) continue;
            acc += x[(size_t)j] * taps[(size_t)(t - t0)];
        }
        y[n] = acc;
    }
    return y;
}

// Per microphone, the source as it arrives from the direction. Every channel carries a common
// delay of `base` samples (so that the earliest microphone is never ahead of the source);
// the signal reaches microphone m at base + (arrival(m) - arrival of the array origin) * rate.
inline std::vector<std::vector<double>> plane_wave(const Array &a, const std::vector<double> &source, double angle_deg,
                                                   int rate = 16000, double base = 40.0) {
    std::vector<std::vector<double>> out;
    for (int m = 0; m < a.mics(); m++) out.push_back(fractional_delay(source, base + a.arrival(m, angle_deg) * rate));
    return out;
}

inline std::vector<double> white(size_t n, double rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, rms);
    std::vector<double> v(n);
    for (auto &s : v) s = d(rng);
    return v;
}

// Independent white noise on every microphone.
inline std::vector<std::vector<double>> white_noise(const Array &a, size_t n, double rms, unsigned seed) {
    std::vector<std::vector<double>> out;
    for (int m = 0; m < a.mics(); m++) out.push_back(white(n, rms, seed + 7919u * (unsigned)m));
    return out;
}

// Diffuse noise in the array's plane: `waves` independent white plane waves from evenly spread
// directions, scaled so that each microphone carries the given rms.
inline std::vector<std::vector<double>> diffuse_noise(const Array &a, size_t n, double rms, unsigned seed,
                                                      int waves = 36) {
    std::vector<std::vector<double>> out((size_t)a.mics(), std::vector<double>(n, 0.0));
    const double each = rms / std::sqrt((double)waves);
    for (int w = 0; w < waves; w++) {
        const double angle = 360.0 * (w + 0.5) / waves;
        const auto arriving = plane_wave(a, white(n, each, seed + 104729u * (unsigned)w), angle);
        for (int m = 0; m < a.mics(); m++)
            for (size_t i = 0; i < n; i++) out[(size_t)m][i] += arriving[(size_t)m][i];
    }
    return out;
}

inline void add(std::vector<std::vector<double>> &to, const std::vector<std::vector<double>> &what) {
    for (size_t m = 0; m < to.size(); m++)
        for (size_t i = 0; i < to[m].size(); i++) to[m][i] += what[m][i];
}

// Channels interleaved (sample i of microphone m at i * M + m), as floats or 16-bit samples
// (1.0 = 32768, clamped).
inline std::vector<float> interleave(const std::vector<std::vector<double>> &ch) {
    const size_t M = ch.size(), n = ch[0].size();
    std::vector<float> v(M * n);
    for (size_t i = 0; i < n; i++)
        for (size_t m = 0; m < M; m++) v[i * M + m] = (float)ch[m][i];
    return v;
}

inline std::vector<int16_t> interleave_samples(const std::vector<std::vector<double>> &ch) {
    const std::vector<float> f = interleave(ch);
    std::vector<int16_t> v(f.size());
    for (size_t i = 0; i < f.size(); i++) {
        const double s = std::lround((double)f[i] * 32768.0);
        v[i] = (int16_t)(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
    return v;
}

// A speech-like test source: bursts of harmonics of 180 Hz (amplitude 1/h^rolloff) with a slow
// vibrato, silent between. The default twelve stop near 2.2 kHz; 22 with a rolloff of 0.5 reach
// 4 kHz and fill a localizer band the way speech formants do.
inline std::vector<double> voiced_bursts(size_t n, double amplitude, int rate = 16000, double on_s = 0.6,
                                         double off_s = 0.4, int harmonics = 12, double rolloff = 1.0) {
    std::vector<double> v(n, 0.0);
    double phase = 0.0;
    const size_t period = (size_t)((on_s + off_s) * rate), on = (size_t)(on_s * rate);
    for (size_t i = 0; i < n; i++) {
        const double f0 = 180.0 + 20.0 * std::sin(2 * M_PI * 3.0 * i / rate);
        phase += 2 * M_PI * f0 / rate;
        if (i % period >= on) continue;
        double s = 0.0;
        for (int h = 1; h <= harmonics; h++) s += std::sin(h * phase) / std::pow((double)h, rolloff);
        v[i] = amplitude * 0.5 * s;
    }
    return v;
}

inline double power(const std::vector<double> &x, size_t from = 0) {
    double p = 0.0;
    for (size_t i = from; i < x.size(); i++) p += x[i] * x[i];
    return p / (double)(x.size() > from ? x.size() - from : 1);
}

}  // namespace free_field

#endif
