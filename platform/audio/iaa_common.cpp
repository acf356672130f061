/*
 * Holds what the audio algorithms share: a registry of live instances keyed by buffer address, and
 * the filter, level and gain arithmetic of the AGC. An Init takes a buffer over, builds its
 * instance there and registers it; later calls resolve their handle through the registry. The AGC
 * is set by agc_config, optionally refined with bands and curves, then run block by block, each
 * block adjusting gains that persist in the Agc. The registry has a lock of its own, but an Agc
 * has none, so its callers must not use one from two threads at once.
 */
#include "iaa_common.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <map>

namespace iaa {

namespace {

struct Registry {
    std::mutex lock;
    std::map<void *, Owned> live;
};
// Allocated once and never deleted, so calls made while static objects are being destroyed still
// find it.
Registry &reg() {
    static Registry *r = new Registry;
    return *r;
}

constexpr double kPi = 3.14159265358979323846;

// Second-order Butterworth low-pass or high-pass at fc (bilinear transform).
void butterworth(double fc, bool high, double c[5]) {
    // The tangent pre-warps the cut-off so that it lands on fc after the bilinear transform; fc
    // must lie below half the sample rate. c receives b0, b1, b2, a1, a2 with a0 scaled to 1. For
    // the high-pass the first three sum to 0, so a constant offset is removed.
    const double k = std::tan(kPi * fc / kRate);
    const double n = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    if (high) {
        c[0] = n;
        c[1] = -2 * n;
        c[2] = n;
    } else {
        c[0] = k * k * n;
        c[1] = 2 * c[0];
        c[2] = c[0];
    }
    c[3] = 2 * (k * k - 1) * n;
    c[4] = (1 - std::sqrt(2.0) * k + k * k) * n;
}

double biquad(const double c[5], double s[2], double x) {
    // Transposed direct form II.
    const double y = c[0] * x + s[0];
    // Must run before the next line, as it needs s[1] from the previous sample.
    s[0] = c[1] * x - c[3] * y + s[1];
    s[1] = c[2] * x - c[4] * y;
    return y;
}

// Equal neighbours are allowed, so a curve may contain repeated input points.
bool rising(const short *v) {
    for (int i = 1; i < 7; i++)
        if (v[i] < v[i - 1]) return false;
    return true;
}
bool rising(const int *v) {
    for (int i = 1; i < 7; i++)
        if (v[i] < v[i - 1]) return false;
    return true;
}

// One step of the gain law towards target: at most gain_step dB, no more often than every
// attack_time blocks going down and release_time blocks going up.
void head_for(const AudioAgcConfig &c, double &gain, uint32_t &since, double target) {
    // Counts blocks since the last step, including those spent on target. From gain 0 to target -5
    // with gain_step 2 and attack_time 3, the gain is -2 at block 3, -4 at block 6 and -5 at block
    // 9. A time of 0 acts as 1.
    since++;
    const double step = (double)c.gain_step;
    if (target < gain) {
        if (since >= std::max(1u, c.attack_time)) {
            gain = std::max(target, gain - step);
            since = 0;
        }
    } else if (target > gain) {
        if (since >= std::max(1u, c.release_time)) {
            gain = std::min(target, gain + step);
            since = 0;
        }
    }
}

// Fast drop: an output above the threshold takes the gain down at once, by at most
// drop_gain_max dB.
void fast_drop(const AudioAgcConfig &c, double &gain, double level) {
    // Level plus gain is the expected output level. At level -10, gain 8, threshold -6 and
    // drop_gain_max 3, the output is 4 dB over and the gain falls by 3 to 5.
    const double over = level + gain - c.drop_gain_threshold;
    if (over > 0) gain = std::max(gain - std::min(over, (double)c.drop_gain_max), (double)c.gain_min);
}

// The gain the curve asks for at an input level, within gain_min..gain_max.
double gain_for(const AudioAgcConfig &c, double level, double curve_out_level) {
    return std::min<double>(c.gain_max, std::max<double>(c.gain_min, curve_out_level - level));
}

}  // namespace

void registry_take_over(void *buffer) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.live.find(buffer);
    if (it == r.live.end()) return;
    // Runs with the registry locked, so a release function must not call back into the registry.
    if (it->second.release) it->second.release(it->second.a, it->second.b);
    r.live.erase(it);
}

void registry_add(Head *h, const Owned &owned) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.live[h] = owned;
}

Head *registry_find(void *handle, uint32_t kind) {
    if (!handle) return nullptr;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    // Looked up before the handle is dereferenced: kind is read only at a registered address, and
    // an instance of another kind gives null.
    if (!r.live.count(handle)) return nullptr;
    Head *h = (Head *)handle;
    return h->kind == kind ? h : nullptr;
}

bool init_ok(const AudioProcessInit *init) {
    return init && init->point_number == (unsigned)kBlock && init->channel == 1 && init->sample_rate == kRate;
}

short to_sample(double v) {
    const double r = std::nearbyint(v);
    // Limits are applied before the cast, since converting an out-of-range double to short is
    // undefined: 40000 gives 32767.
    if (r >= 32767.0) return 32767;
    if (r <= -32768.0) return -32768;
    return (short)r;
}

double level_db(const double *x, int n) {
    double e = 0;
    for (int i = 0; i < n; i++) e += x[i] * x[i];
    const double rms = std::sqrt(e / n) / 32768.0;
    // Decibels relative to 32768: an RMS of 3276.8 is -20. Silence gives -200 instead of minus
    // infinity.
    return rms > 1e-10 ? 20 * std::log10(rms) : -200.0;
}

template <typename T>
double curve_at_t(const T *in, const T *out, double level) {
    if (level <= in[0]) return out[0] + (level - in[0]);  // below the curve: unity slope
    for (int i = 1; i < 7; i++) {
        if (level <= in[i]) {
            const double span = (double)in[i] - in[i - 1];
            if (span <= 0) return out[i];
            // Linear between two points: with inputs -40 and -20 mapped to -30 and -18, level -30
            // gives -30 + 10 * 12 / 20 = -24.
            return out[i - 1] + (level - in[i - 1]) * ((double)out[i] - out[i - 1]) / span;
        }
    }
    return out[6];  // above the last point: held at its output level
}
double curve_at(const short *in, const short *out, double level) { return curve_at_t(in, out, level); }
double curve_at(const int *in, const int *out, double level) { return curve_at_t(in, out, level); }

void agc_reset(Agc &a) {
    a = Agc{};
    a.configured = false;
}

bool agc_config(Agc &a, const AudioAgcConfig &c) {
    if (c.gain_min > c.gain_max || c.gain_init < c.gain_min || c.gain_init > c.gain_max) return false;
    if (c.gain_max > 60 || c.gain_min < -60 || c.gain_step < 1 || c.gain_step > 20) return false;
    if (!rising(c.compression_ratio_input)) return false;
    for (int i = 0; i < 7; i++)
        if (c.compression_ratio_input[i] > 0 || c.compression_ratio_output[i] > 0) return false;
    a.cfg = c;
    a.configured = true;
    // Every accepted configuration restarts the gains at gain_init; bands and curves stay. Without
    // splitting, entry 0 serves the whole signal.
    for (int b = 0; b < 3; b++) {
        a.gain_db[b] = c.gain_init;
        a.since_step[b] = 0;
    }
    return true;
}

// Windowed-sinc (Hamming) linear-phase low-pass at fc, unit gain at 0 Hz.
void split_lowpass(double fc, float *h) {
    constexpr int N = Agc::kSplitTaps, M = Agc::kSplitDelay;
    double v[N], sum = 0;
    for (int n = 0; n < N; n++) {
        const double t = n - M;
        // At t = 0 the quotient would be 0/0, so its limit is used.
        const double sinc = t == 0 ? 2 * fc / kRate : std::sin(2 * kPi * fc / kRate * t) / (kPi * t);
        v[n] = sinc * (0.54 - 0.46 * std::cos(2 * kPi * n / (N - 1)));
        sum += v[n];
    }
    for (int n = 0; n < N; n++) h[n] = (float)(v[n] / sum);
}

bool agc_set_band(Agc &a, const int band[3]) {
    if (!band) return false;
    if (band[0] < 0 || band[1] < band[0] || band[2] < band[1] || band[2] >= kRate / 2) return false;
    for (int i = 0; i < 3; i++) a.band[i] = band[i];
    // Splitting needs 0 < band[0] < band[1]; {0,0,0} is accepted and switches it off. band[2] is
    // checked and stored but shapes no filter.
    a.band_active = band[0] > 0 && band[1] > band[0];
    if (a.band_active) {
        split_lowpass(band[0], a.split_lp[0]);
        split_lowpass(band[1], a.split_lp[1]);
    }
    return true;
}

// which must be 0 to 2 and is not checked here. Only the input points have to rise.
bool agc_set_curve(Agc &a, int which, const int in[7], const int out[7]) {
    if (!in || !out || !rising(in)) return false;
    for (int i = 0; i < 7; i++) {
        a.curve_in[which][i] = in[i];
        a.curve_out[which][i] = out[i];
    }
    return true;
}

void agc_run(Agc &a, short *block) {
    if (!a.configured || !a.cfg.agc_enable) return;
    const AudioAgcConfig &c = a.cfg;
    double x[kBlock];
    for (int i = 0; i < kBlock; i++) x[i] = block[i];
    const double in_level = level_db(x, kBlock);
    // One decision for the whole block, also when it is split. While gated the gains stand still,
    // so they resume from the same value afterwards.
    const bool gate = in_level < c.noise_gate_db;
    if (!a.band_active) {
        if (!gate) {
            const double target = gain_for(c, in_level, curve_at(c.compression_ratio_input, c.compression_ratio_output, in_level));
            head_for(c, a.gain_db[0], a.since_step[0], target);
            fast_drop(c, a.gain_db[0], in_level);
        }
        // The attenuation comes on top of the gain: gain 6 with attenuation 20 makes -14 dB, a
        // factor of about 0.2.
        const double g = std::pow(10.0, (a.gain_db[0] - (gate ? (double)c.noise_gate_attenuation_db : 0.0)) / 20.0);
        for (int i = 0; i < kBlock; i++) block[i] = to_sample(x[i] * g);
        return;
    }
    // Band curves: low (below band[0]), high (above band[1]) and mid (between), in phase, so
    // the three sum back to the input (kSplitDelay samples later) when every gain is 0 dB and a
    // tone inside a band takes that band's gain alone.
    constexpr int N = Agc::kSplitTaps, M = Agc::kSplitDelay;
    float *hist = a.split_hist;
    memmove(hist, hist + kBlock, (N - 1) * sizeof(float));
    for (int i = 0; i < kBlock; i++) hist[N - 1 + i] = (float)x[i];
    double lo[kBlock], hi[kBlock], mid[kBlock];
    for (int i = 0; i < kBlock; i++) {
        const float *xn = hist + i + N - 1;  // newest input of output i
        double l0 = 0, l1 = 0;
        for (int k = 0; k < N; k++) {
            l0 += (double)a.split_lp[0][k] * xn[-k];
            l1 += (double)a.split_lp[1][k] * xn[-k];
        }
        lo[i] = l0;
        mid[i] = l1 - l0;
        // The input is taken M samples late to line up with the low-pass output; otherwise the
        // subtraction would not cancel the lower bands.
        hi[i] = (double)xn[-M] - l1;
    }
    double *bands[3] = {lo, mid, hi};
    double y[kBlock] = {};
    for (int b = 0; b < 3; b++) {
        const double lv = level_db(bands[b], kBlock);
        if (!gate) {
            const double target = gain_for(c, lv, curve_at(a.curve_in[b], a.curve_out[b], lv));
            head_for(c, a.gain_db[b], a.since_step[b], target);
            fast_drop(c, a.gain_db[b], lv);
        }
        const double g = std::pow(10.0, (a.gain_db[b] - (gate ? (double)c.noise_gate_attenuation_db : 0.0)) / 20.0);
        for (int i = 0; i < kBlock; i++) y[i] += bands[b][i] * g;
    }
    // Rounded and limited once, after the bands are summed, so a single band may exceed the 16-bit
    // range on the way.
    for (int i = 0; i < kBlock; i++) block[i] = to_sample(y[i]);
}

// Shared by the chain's high-pass filter.
void hpf_design(int index, double c[5]) {
    static const double cut[4] = {80, 120, 150, 500};
    // index must be 0 to 3; IaaApc_Config checks that through hpf_ok before calling.
    butterworth(cut[index], true, c);
}
double hpf_step(const double c[5], double s[2], double x) { return biquad(c, s, x); }

}  // namespace iaa
