/*
 * Levels a block of samples in place and keeps it under a ceiling. The block's peak first lowers
 * the gain if needed; then each sample is scaled, and its level steers the gain, the gain's cap,
 * an envelope and a final output gain. Recovery of the gain depends on voice, given by the caller
 * or judged by a small detector. The running values live inside the configuration struct itself,
 * so reading the configuration returns current state and writing it replaces that state.
 */
#include "orvela_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

static_assert(sizeof(orvela_limiter_cfg) == 18 * sizeof(float), "limiter configuration is 18 floats");

struct orvela_limiter {
    orvela_limiter_cfg c;
    float quiet_count;  // in samples
    float loud_count;   // in samples
    int hangover;       // blocks of assumed voice left after the own detector last fired
};

namespace {

bool own_detector(orvela_limiter *l, const float *x, int n, float peak) {
    float energy = 0.0f;
    for (int i = 0; i < n; i++) energy += x[i] * x[i];
    if (energy / (float)n > 1e-5f || peak > 0.003f) {
        // The next five quiet blocks still count as voice and the sixth does not, which bridges
        // short pauses.
        l->hangover = 5;
        return true;
    }
    if (l->hangover >= 1) {
        l->hangover--;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void orvela_limiter_cfg_init(orvela_limiter_cfg *cfg) {
    if (!cfg) return;
    cfg->ceiling = 0.9999f;
    cfg->desired_amplitude = 0.9f;
    cfg->envelope = 0.0f;
    cfg->attack = 0.0f;
    cfg->release = 0.99f;
    cfg->output_gain = 1.0f;
    cfg->gain_cap = 4.0f;
    cfg->amp = 2.0f;
    cfg->recovery_step = 0.2f;
    cfg->cap_growth = 1.01f;
    cfg->cap_decay = 0.99f;
    cfg->quiet_count_threshold = 128.0f;
    cfg->loud_count_threshold = 0.0f;
    cfg->amp_decay = 0.9823f;
    cfg->amp_smoothing = 0.9975f;
    cfg->cap_min = 2.0f;
    cfg->cap_max = 32.0f;
    cfg->threshold_ratio = 0.55f;
}

orvela_limiter *orvela_limiter_create(const orvela_limiter_cfg *cfg) {
    // The zeroed memory is what starts both counters and the hangover at 0.
    orvela_limiter *l = (orvela_limiter *)std::calloc(1, sizeof(orvela_limiter));
    if (!l) return nullptr;
    if (cfg)
        l->c = *cfg;
    else
        orvela_limiter_cfg_init(&l->c);
    return l;
}

void orvela_limiter_destroy(orvela_limiter *limiter) { std::free(limiter); }

int orvela_limiter_reset(orvela_limiter *limiter) {
    if (!limiter) return -1;
    // Gain, envelope and hangover carry on; only the counters restart.
    limiter->quiet_count = 0.0f;
    limiter->loud_count = 0.0f;
    return 0;
}

int orvela_limiter_process(orvela_limiter *limiter, float *x, int n, int voice) {
    if (!limiter || !x || n < 1) return -1;
    orvela_limiter_cfg &c = limiter->c;

    float peak = 0.0f;
    for (int i = 0; i < n; i++) peak = std::max(peak, std::fabs(x[i]));
    // A negative voice value selects the own detector, whose hangover advances only in such
    // blocks.
    const bool active = voice >= 0 ? voice != 0 : own_detector(limiter, x, n, peak);

    // The tiny addend avoids dividing by zero on silence; the huge ratio then leaves the gain
    // alone.
    const float ratio = (float)(c.ceiling / (peak + 2.2204e-16));
    bool reduced = false;
    if (ratio <= c.amp) {
        // Peak 0.9 with gain 2 gives a ratio of 1.111, so the gain drops to 1.089 and the peak
        // lands at 0.98, before any sample is scaled.
        c.amp = (float)(ratio * 0.98);
        reduced = true;
    }

    bool first = true;
    for (int i = 0; i < n; i++) {
        x[i] = x[i] * c.amp;
        const float a = std::fabs(x[i]);

        if (a < c.desired_amplitude) {
            limiter->quiet_count += 1.0f;
            if (limiter->quiet_count > c.quiet_count_threshold && active) {
                // After a reduction the target is the gain itself, so this block brings no
                // recovery. Otherwise a step of 0.2 adds 0.0025 * 0.2 = 0.0005 per sample.
                const float target = reduced ? c.amp : c.amp + c.recovery_step;
                c.amp = c.amp_smoothing * c.amp + (1.0f - c.amp_smoothing) * target;
                limiter->loud_count = 0.0f;
            }
        } else {
            limiter->loud_count += 1.0f;
            if (limiter->loud_count > c.loud_count_threshold) {
                c.amp = c.amp * c.amp_decay;
                limiter->quiet_count = 0.0f;
                if (active) c.recovery_step = 0.012f;
            }
        }

        const float threshold = c.ceiling * c.threshold_ratio;
        if (!(c.envelope > threshold) || !active) {
            if ((double)c.envelope < 0.4 * (double)threshold && active && first) {
                // At most once per block: from 0.012 it takes 137 such blocks to reach 0.18.
                c.recovery_step = (float)(c.recovery_step * 1.02);
                if (c.recovery_step > 0.18f) c.recovery_step = 0.18f;
                first = false;
            }
            c.gain_cap = std::min(c.gain_cap * c.cap_growth, c.cap_max);
        } else {
            c.gain_cap = std::max(c.gain_cap * c.cap_decay, c.cap_min);
            c.recovery_step = 0.012f;
        }

        // Takes effect from the next sample, as this one is already scaled.
        c.amp = std::min(c.amp, c.gain_cap);

        float k = a > c.envelope ? c.attack : c.release;
        c.envelope = c.envelope * k + (1.0f - k) * a;

        // An envelope of 0 would divide by zero, and silence needs no reduction.
        const float t = c.envelope == 0.0f ? 1.0f : std::min(c.ceiling / c.envelope, 1.0f);
        // With the default attack of 0 the gain drops at once and recovers slowly.
        k = t > c.output_gain ? c.release : c.attack;
        c.output_gain = c.output_gain * k + (1.0f - k) * t;

        if (a > c.ceiling) x[i] = std::copysign(c.ceiling, x[i]);
        x[i] = x[i] * c.output_gain;
    }
    return 0;
}

int orvela_limiter_get_config(const orvela_limiter *limiter, orvela_limiter_cfg *cfg_out) {
    if (!limiter || !cfg_out) return -1;
    *cfg_out = limiter->c;
    return 0;
}

int orvela_limiter_set_config(orvela_limiter *limiter, const orvela_limiter_cfg *cfg) {
    if (!limiter || !cfg) return -1;
    // Also replaces the running gain and envelope, while the counters stay.
    limiter->c = *cfg;
    return 0;
}

}  // extern "C"
