// Sound-source localizer: GCC-PHAT steered response over a grid of directions.
#include "orvela_localizer.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

typedef orvela_fft_complex cpx;

// A profile number other than 1 or 2 is turned away here, which lets later branches treat
// everything that is not a line as a circle.
bool supported(int profile, int mics) {
    if (profile == 1) return mics == 2 || mics == 3 || mics == 4 || mics == 6;
    if (profile == 2) return mics == 3 || mics == 4 || mics == 6 || mics == 7;
    return false;
}

// NaN fails the first comparison and infinity the second, so neither needs a test of its own.
bool finite_positive(float v) { return v > 0.0f && v <= 3.4e38f; }

// calloc of a*b*c elements of the given size, NULL when the count overflows.
void *alloc_zeroed(size_t a, size_t b, size_t c, size_t size) {
    // A zero count gives NULL as well, which create treats like a failed allocation.
    if (a == 0 || b == 0 || c == 0) return nullptr;
    // The test on b runs first, so a * b cannot wrap when it becomes the divisor in the test on c.
    if (b > SIZE_MAX / a || c > SIZE_MAX / (a * b)) return nullptr;
    return calloc(a * b * c, size);
}

// A band edge in bins, kept inside the spectrum before it is taken as a 16-bit number.
int16_t band_edge(float bins, int limit) {
    // The negated comparison also sends NaN to 0.
    if (!(bins > 0.0f)) return 0;
    // The comparison is made in float because converting an out-of-range float to an integer is
    // undefined.
    if (bins > (float)limit) return (int16_t)limit;
    return (int16_t)(int)bins;
}

// trunc(value) when it lies in 0 .. count-1 (tested in float, so inf and NaN too), else 0.
int grid_index(float value, int count) {
    if (!(value >= 0.0f && value < (float)count)) return 0;
    return (int)value;
}

// Fills the table of expected phases, one unit phasor per bin, microphone and direction, which
// process multiplies with the PHAT spectra. Geometry, band and sound speed must be set in loc
// beforehand. Row 0 of each bin is never read by process, whose pairs start at microphone 1.
void build_steering(orvela_localizer_state *loc) {
    const int K = loc->num_bins, M = loc->num_mics, D = loc->num_directions;
    const double d = loc->mic_distance;
    for (int b = 0; b < K; b++) {
        const float f = (float)(loc->bin_low + b + 2) * loc->bin_width;
        // Wave number in radians per metre; times a path difference in metres it gives a phase.
        const double kappa = (float)(2.0f * 3.1415927f * f / loc->sound_speed);
        for (int m = 0; m < M; m++) {
            cpx *row = loc->steering + ((size_t)b * M + m) * D;
            if (loc->profile == 2 && M == 7 && m == 0) continue;  // the centre never enters
            for (int j = 0; j < D; j++) {
                double v;
                if (loc->profile == 1) {
                    // The grid covers half a turn, from the array axis at j = 0 through broadside
                    // at j = D / 2. With D = 72, j = 36 makes the cosine zero, so all microphones
                    // are in phase, and process reports that index as 0 degrees.
                    v = m * (-kappa * d * cos(M_PI * j / D));
                } else {
                    const double theta = 2.0 * M_PI * j / D;
                    // On a circle d is the radius. With a centre microphone the path difference is
                    // the ring position projected on the direction; otherwise it is the projected
                    // chord from microphone 0 to m, of length 2 d sin(pi m / M). For M = 4 and m =
                    // 2 the chord is the diameter and v becomes -2 kappa d cos(theta).
                    if (M == 7)
                        v = -kappa * d * cos(theta - 2.0 * M_PI * (m - 1) / (M - 1));
                    else
                        v = -2.0 * kappa * d * sin(M_PI * m / M) * cos(theta + (M_PI - 2.0 * M_PI * m / M) / 2.0);
                }
                row[j] = cpx{(float)cos(v), (float)sin(v)};
            }
        }
    }
}

// R qualifies against its neighbours and the two thresholds.
inline bool qualifies(float r, float med) { return r > 0.5f * med && r > 20.0f; }

}  // namespace

extern "C" {

void orvela_localizer_cfg_init(orvela_localizer_cfg *cfg) {
    cfg->phat_epsilon = 0.0001f;
    cfg->band_low_hz = 1000;
    cfg->band_high_hz = 4000;
    cfg->speech_smoothing = 0.9f;
    cfg->noise_smoothing = 0.95f;
    cfg->num_directions = 72;
    cfg->resolution_deg = 15.0f;
    cfg->sound_speed = 346.287f;
}

orvela_localizer_state *orvela_localizer_create(int profile, int hop, int num_mics, int sample_rate,
                                                const orvela_localizer_cfg *cfg,
                                                const orvela_time_vad_cfg *vad_cfg, float mic_distance) {
    if (!cfg || !vad_cfg || hop < 1 || sample_rate < 1 || !supported(profile, num_mics)) return nullptr;
    if (!finite_positive(mic_distance) || !finite_positive(cfg->sound_speed) || cfg->num_directions < 2)
        return nullptr;
    // Bins are 31.25 Hz wide at 16 kHz and 46.875 Hz at 48 kHz.
    const int N = sample_rate == 16000 ? 512 : 1024;
    if (hop > N / 2) return nullptr;  // the frame of two hops must fit the transform

    // Zeroed memory keeps each buffer pointer null until its allocation succeeds, so the failure
    // path can hand a half-built state to destroy.
    orvela_localizer_state *loc = static_cast<orvela_localizer_state *>(calloc(1, sizeof(orvela_localizer_state)));
    if (!loc) return nullptr;
    loc->first_hop = 1;
    loc->cfg = *cfg;
    loc->smoothing = cfg->speech_smoothing;
    loc->resolution_deg = cfg->resolution_deg;
    loc->sound_speed = cfg->sound_speed;
    loc->profile = profile;
    loc->hop = hop;
    loc->num_mics = loc->channels = num_mics;
    loc->sample_rate = sample_rate;
    loc->mic_distance = mic_distance;
    loc->fft_size = N;
    loc->half_fft = N / 2;
    loc->num_directions = cfg->num_directions;
    loc->bin_width = (float)sample_rate / (float)N;

    // The spacing equals half a wavelength at this frequency; above it, different directions can
    // produce the same phases.
    float alias = loc->sound_speed / (2.0f * mic_distance);
    // Without a centre microphone the spacing that counts is the chord between neighbours, 2 r
    // sin(pi / M). With seven, the radius is both the centre-to-ring distance and the distance
    // between ring neighbours, so the plain formula holds.
    if (profile == 2 && num_mics != 7)
        alias = loc->sound_speed / (2.0f * (2.0f * mic_distance * sinf(3.1415927f / (float)num_mics)));
    const float scale = (float)N / (float)sample_rate * alias;
    // The band runs from 20 to 90 percent of the aliasing frequency, upper edge excluded. Two
    // microphones 0.04 m apart at 16 kHz and 346.287 m/s give about 4329 Hz, a scale of 138.5 and
    // edges 27 and 124, hence 97 bins. The limit N / 2 + 1 keeps the last bin used at or below N /
    // 2, the end of each spectrum.
    loc->bin_low = band_edge(scale * 0.2f, N / 2 + 1);
    loc->bin_high = band_edge(scale * 0.9f, N / 2 + 1);
    loc->num_bins = loc->bin_high - loc->bin_low;
    // Microphones very far apart push both edges to 0, and very close ones push both to the limit.
    // No buffer exists yet, so freeing loc is enough.
    if (loc->num_bins < 1) {
        free(loc);
        return nullptr;
    }

    const size_t D = (size_t)loc->num_directions, K = (size_t)loc->num_bins, M = (size_t)num_mics;
    loc->response = static_cast<float *>(alloc_zeroed(D, 1, 1, sizeof(float)));
    for (float *&s : loc->scratch) s = static_cast<float *>(alloc_zeroed(D, 1, 1, sizeof(float)));
    loc->steering = static_cast<cpx *>(alloc_zeroed(K, M, D, sizeof(cpx)));
    loc->cross = static_cast<cpx *>(alloc_zeroed(K, M - 1, 1, sizeof(cpx)));
    loc->smoothed = static_cast<cpx *>(alloc_zeroed(K, M - 1, 1, sizeof(cpx)));
    loc->phat = static_cast<cpx *>(alloc_zeroed(K, M - 1, 1, sizeof(cpx)));
    // The transform takes the base-2 logarithm of its size, 9 for 512 or 10 for 1024; adding 0.5
    // guards the truncation against a logarithm that lands just below the integer.
    loc->fft = orvela_fft_real_create((unsigned)(logf((float)N) / 0.6931472f + 0.5f));
    loc->spectra = static_cast<cpx *>(alloc_zeroed(M, (size_t)N / 2 + 1, 1, sizeof(cpx)));
    loc->history = static_cast<float *>(alloc_zeroed(M, (size_t)N, 1, sizeof(float)));
    loc->frames = static_cast<float *>(alloc_zeroed(M, (size_t)N, 1, sizeof(float)));
    loc->window = static_cast<float *>(alloc_zeroed(2 * (size_t)hop, 1, 1, sizeof(float)));
    loc->vad_detector = orvela_time_vad_create(hop, num_mics, sample_rate, vad_cfg);
    bool ok = loc->response && loc->steering && loc->cross && loc->smoothed && loc->phat && loc->fft &&
              loc->spectra && loc->history && loc->frames && loc->window && loc->vad_detector;
    for (float *s : loc->scratch) ok = ok && s;
    if (!ok) {
        orvela_localizer_destroy(loc);
        return nullptr;
    }
    build_steering(loc);
    // A half sine over the two-hop frame, peaking at n = hop - 1 and falling to about zero at the
    // last sample.
    for (int n = 0; n < 2 * hop; n++) loc->window[n] = sinf(3.1415927f * (float)(n + 1) / (float)(2 * hop));
    return loc;
}

// Turns one hop into an estimate: voice decision, framing and transform, smoothed PHAT
// cross-spectra, direction scan, then level. The response and voice flag stay in loc for
// get_state, which should therefore follow this call.
void orvela_localizer_process(orvela_localizer_state *loc, const float *in, localizer_result result) {
    if (!loc || !in || !result) return;
    const int M = loc->num_mics, N = loc->fft_size, hop = loc->hop, K = loc->num_bins, D = loc->num_directions;
    const int bins = loc->half_fft + 1;

    loc->vad = orvela_time_vad_process(loc->vad_detector, in);
    // The weight belongs to the old average, so the larger default on inactive hops lets noise
    // shift the cross-spectra more slowly.
    loc->smoothing = (int)loc->vad != 0 ? loc->cfg.speech_smoothing : loc->cfg.noise_smoothing;

    for (int m = 0; m < M; m++) {
        float *h = loc->history + (size_t)m * N;
        float *f = loc->frames + (size_t)m * N;
        // The previous hop becomes the first half of the frame, giving successive frames an
        // overlap of one hop.
        memmove(h, h + hop, sizeof(float) * (size_t)hop);
        for (int n = 0; n < hop; n++) h[hop + n] = in[(size_t)n * M + m];
        memset(h + 2 * hop, 0, sizeof(float) * (size_t)(N - 2 * hop));
        // The window goes on a copy because history must stay unwindowed for the next hop and for
        // the level below.
        for (int n = 0; n < 2 * hop; n++) f[n] = h[n] * loc->window[n];
        memset(f + 2 * hop, 0, sizeof(float) * (size_t)(N - 2 * hop));
        orvela_fft_real_run_fwd_fft(loc->fft, f, loc->spectra + (size_t)m * bins);
    }

    const float alpha = loc->smoothing;
    const float eps = loc->cfg.phat_epsilon;
    for (int b = 0; b < K; b++) {
        const int k = loc->bin_low + b;
        const cpx x0 = loc->spectra[k];
        for (int i = 1; i < M; i++) {
            const cpx xi = loc->spectra[(size_t)i * bins + k];
            const size_t at = (size_t)b * (M - 1) + (i - 1);
            // X0 times the conjugate of Xi, whose phase is that of microphone 0 minus that of
            // microphone i.
            const cpx g{x0.re * xi.re + x0.im * xi.im, x0.im * xi.re - x0.re * xi.im};
            loc->cross[at] = g;
            cpx &s = loc->smoothed[at];
            // The first hop seeds the average directly; blending with the zeroed buffer would
            // start it far too small.
            if (loc->first_hop)
                s = g;
            else
                s = cpx{alpha * s.re + (1.0f - alpha) * g.re, alpha * s.im + (1.0f - alpha) * g.im};
            // Dividing by the magnitude leaves mostly phase, so loud bins do not dominate. A
            // positive eps makes a silent bin 0 instead of 0 / 0.
            const float mag = sqrtf(s.re * s.re + s.im * s.im) + eps;
            loc->phat[at] = cpx{s.re / mag, s.im / mag};
        }
    }

    float *acc_re = loc->scratch[0], *acc_im = loc->scratch[1];
    memset(acc_re, 0, sizeof(float) * (size_t)D);
    memset(acc_im, 0, sizeof(float) * (size_t)D);
    for (int b = 0; b < K; b++) {
        for (int i = 1; i < M; i++) {
            const cpx p = loc->phat[(size_t)b * (M - 1) + (i - 1)];
            const cpx *row = loc->steering + ((size_t)b * M + i) * D;
            for (int j = 0; j < D; j++) {
                // Complex product of steering and PHAT phasors, summed over bins and pairs. Where
                // the phases cancel the terms line up, and the magnitude approaches its limit of K
                // * (M - 1), for example 291 for 97 bins and 4 microphones.
                acc_re[j] += row[j].re * p.re - row[j].im * p.im;
                acc_im[j] += row[j].re * p.im + row[j].im * p.re;
            }
        }
    }
    int best = 0;
    for (int j = 0; j < D; j++) {
        loc->response[j] = sqrtf(acc_re[j] * acc_re[j] + acc_im[j] * acc_im[j]);
        // The strict comparison keeps the lowest index on a tie; total silence therefore reports
        // index 0.
        if (loc->response[j] > loc->response[best]) best = j;
    }
    float angle = 0.0f;
    // With D = 72, index 18 becomes 45 degrees; the range runs from 90 down to just above -90.
    if (loc->profile == 1) angle = 90.0f - 180.0f * (float)best / (float)D;
    // Index 54 of 72 gives 270, which the loop below brings to -90.
    if (loc->profile == 2) angle = 360.0f * (float)best / (float)D;
    while (angle > 180.0f) angle -= 360.0f;

    double energy = 0.0;
    for (int n = 0; n < hop; n++) {
        float sum = 0.0f;
        // Channels are summed, not averaged: two microphones both at 0.5 give 1.0 and thus 0 dB.
        // Only the newest hop is read.
        for (int m = 0; m < M; m++) sum += loc->history[(size_t)m * N + hop + n];
        energy += (double)(sum * sum);
    }
    loc->level_db = 10.0f * log10f((float)(energy / hop));
    loc->angle_deg = angle;
    loc->fixed[0] = 0.1f;
    loc->fixed[1] = 1.0f;
    loc->fixed[2] = 1.0f;
    // Cleared only here because every bin and pair above tests it.
    loc->first_hop = 0;
    result[0] = angle;
    result[1] = loc->level_db;
    result[2] = 0.1f;
    result[3] = 1.0f;
    result[4] = 1.0f;
    result[5] = loc->vad;
}

// Looks for a strict local peak of the response inside the target window, then applies the hold.
// Each call advances the hold counter, so its length is measured in calls, not hops. A repeated
// call finds a minimum of zero and leaves the response as it was.
int orvela_localizer_get_state(orvela_localizer_state *loc, float target_direction) {
    if (!loc) return -1;
    const int D = loc->num_directions;
    float t, span;
    if (loc->profile == 1) {
        // Inverse of the angle formula in process: a target of 45 gives t = 45, which is index 18
        // of 72.
        t = 90.0f - target_direction;
        span = 180.0f;
    } else {
        t = target_direction + 180.0f;
        if (t < 0.0f) t += 360.0f;
        span = 360.0f;
    }
    loc->target_deg = target_direction;
    loc->target_index = grid_index(t / span * (float)D, D);
    const float hw = loc->resolution_deg / span * (float)D;
    // The width is bounded in float before the conversion; NaN and negative values become 0. On a
    // line, 15 degrees with D = 72 gives 6.
    loc->half_width = hw >= 0.0f ? (hw < (float)D ? (int)hw : D) : 0;

    float *r = loc->response;
    const float low = *std::min_element(r, r + D);
    for (int j = 0; j < D; j++) r[j] -= low;
    // Sorting works on a copy since the peak search needs the response in direction order.
    float *sorted = loc->scratch[2];
    memcpy(sorted, r, sizeof(float) * (size_t)D);
    std::sort(sorted, sorted + D);
    const float med = (D % 2) ? sorted[D / 2] : 0.5f * (sorted[D / 2 - 1] + sorted[D / 2]);

    int state = 0;
    if ((int)loc->vad != 0) {
        // The window ends lie strictly inside the half-width: index 18 with half-width 6 covers 13
        // to 23. A half-width of 1 tests the target alone, and 0 makes the count negative, so
        // nothing is tested.
        const int lo = loc->target_index - loc->half_width + 1;
        const int count = std::min(2 * loc->half_width - 1, D);  // lo .. hi - 1
        for (int c = 0; c < count && !state; c++) {
            int j = lo + c;
            if (loc->profile == 1) {
                // The window is clipped to the grid; an end direction has one neighbour.
                if (j < 0 || j >= D) continue;
                // Equal neighbours do not count as a peak, so a flat response yields none.
                const bool peak = (j == 0 || r[j] > r[j - 1]) && (j == D - 1 || r[j] > r[j + 1]);
                if (peak && qualifies(r[j], med)) state = 1;
            } else {
                // The circle has no ends: the window and its neighbours wrap around.
                j = ((j % D) + D) % D;
                // Adding D - 1 instead of subtracting 1 keeps the operand non-negative; index 0
                // gets D - 1 as its predecessor.
                const float prev = r[(j + D - 1) % D], next = r[(j + 1) % D];
                if (r[j] > prev && r[j] > next && qualifies(r[j], med)) state = 1;
            }
        }
    }
    if (state == 0) {
        // Stops at INT_MAX because signed overflow is undefined.
        if (loc->hold_count < INT_MAX) loc->hold_count++;
        // After a detection the next 29 misses still return 1. The 30th returns 0 and clears
        // last_state, so the hold cannot resume without a new peak.
        if (loc->hold_count <= 29 && loc->last_state == 1) state = 1;
    } else {
        loc->hold_count = 0;
    }
    loc->last_state = state;
    return state;
}

// Returns the signal history and decisions to their starting values but keeps configuration,
// window and steering. Spectra and frames need no clearing, as process rewrites them before
// reading.
int orvela_localizer_reset(orvela_localizer_state *loc) {
    if (!loc) return -1;
    const int M = loc->num_mics, N = loc->fft_size, D = loc->num_directions, K = loc->num_bins;
    loc->first_hop = 1;
    loc->hold_count = loc->last_state = 0;
    loc->level_db = loc->angle_deg = loc->vad = 0.0f;
    loc->fixed[0] = loc->fixed[1] = loc->fixed[2] = 0.0f;
    memset(loc->history, 0, sizeof(float) * (size_t)M * N);
    memset(loc->response, 0, sizeof(float) * (size_t)D);
    memset(loc->cross, 0, sizeof(cpx) * (size_t)K * (M - 1));
    memset(loc->smoothed, 0, sizeof(cpx) * (size_t)K * (M - 1));
    memset(loc->phat, 0, sizeof(cpx) * (size_t)K * (M - 1));
    orvela_time_vad_reset(loc->vad_detector);
    return 0;
}

int orvela_localizer_get_config(const orvela_localizer_state *loc, orvela_localizer_cfg *out) {
    if (!loc || !out) return -1;
    *out = loc->cfg;
    return 0;
}

int orvela_localizer_set_config(orvela_localizer_state *loc, const orvela_localizer_cfg *in) {
    if (!loc || !in || in->num_directions != loc->num_directions) return -1;
    // Process reads both smoothing weights and phat_epsilon from this copy, so they take effect on
    // the next hop.
    loc->cfg = *in;
    loc->sound_speed = in->sound_speed;
    loc->smoothing = in->speech_smoothing;
    return 0;
}

// Also serves a create that failed midway; free accepts the buffers that are still null.
void orvela_localizer_destroy(orvela_localizer_state *loc) {
    if (!loc) return;
    free(loc->window);
    free(loc->history);
    free(loc->frames);
    free(loc->spectra);
    free(loc->steering);
    free(loc->response);
    free(loc->cross);
    free(loc->smoothed);
    free(loc->phat);
    for (float *s : loc->scratch) free(s);
    orvela_fft_real_destroy(loc->fft);
    orvela_time_vad_destroy(loc->vad_detector);
    free(loc);
}

}  // extern "C"
