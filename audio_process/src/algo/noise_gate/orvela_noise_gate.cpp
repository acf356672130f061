/*
 * Scales each float sample by a smoothed gain that moves toward 1 or toward the closed gain, with
 * a hold before either movement. One heap record carries the configuration, the gain and two run
 * counters from sample to sample and from block to block, so the gain stays continuous across
 * block borders. Blocks of one stream must therefore come in order, and a reset is needed before
 * an unrelated stream.
 */
#include "orvela_noise_gate.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

inline void count_up(int &c) {
    // A count at or above its hold means the same thing whatever its size: stop at INT_MAX
    // rather than wrap after about 37 hours at 16 kHz.
    if (c < INT_MAX) c++;
}

void reset_state(orvela_noise_gate *g) {
    // Starting open lets the first quiet samples through at unit gain until closing_hold is
    // reached.
    g->gain = 1.0f;
    g->prev_gain = 1.0f;
    g->closing_count = 0;
    g->opening_count = 0;
}

}  // namespace

extern "C" {

void orvela_noise_gate_cfg_init(orvela_noise_gate_cfg *cfg) {
    if (!cfg) return;
    cfg->threshold = 0.0025f;
    cfg->closing_smoothing = 0.9983f;
    cfg->opening_smoothing = 0.9662f;
    cfg->closed_gain = 0.1f;
    cfg->closing_hold = 512;
    cfg->opening_hold = 0;
}

orvela_noise_gate *orvela_noise_gate_create(const orvela_noise_gate_cfg *cfg) {
    orvela_noise_gate *g = (orvela_noise_gate *)std::calloc(1, sizeof(orvela_noise_gate));
    if (!g) return nullptr;
    if (cfg)
        g->cfg = *cfg;
    else
        orvela_noise_gate_cfg_init(&g->cfg);
    reset_state(g);
    return g;
}

void orvela_noise_gate_destroy(orvela_noise_gate *gate) { std::free(gate); }

int orvela_noise_gate_reset(orvela_noise_gate *gate) {
    if (!gate) return -1;
    reset_state(gate);
    return 0;
}

int orvela_noise_gate_process(orvela_noise_gate *gate, float *x, int n, int open) {
    if (!gate || !x || n < 1) return -1;
    const orvela_noise_gate_cfg &c = gate->cfg;
    for (int i = 0; i < n; i++) {
        const float aim = (std::fabs(x[i]) > c.threshold || open > 0) ? 1.0f : c.closed_gain;
        float gain;
        // Equality takes the opening branch; with opening_hold 0 that also clears closing_count.
        if (aim < gate->prev_gain) {
            count_up(gate->closing_count);
            if (gate->closing_count >= c.closing_hold) {
                // With the defaults, the 512th quiet sample in a row after unit gain gives 0.9983
                // * 1 + 0.0017 * 0.1 = 0.99847, so the gain slides down without a jump.
                gain = c.closing_smoothing * gate->prev_gain + (1.0f - c.closing_smoothing) * aim;
                gate->opening_count = 0;
            } else {
                gain = gate->prev_gain;
            }
        } else {
            count_up(gate->opening_count);
            if (gate->opening_count >= c.opening_hold) {
                gain = c.opening_smoothing * gate->prev_gain + (1.0f - c.opening_smoothing) * aim;
                gate->closing_count = 0;
            } else {
                gain = gate->prev_gain;
            }
        }
        gate->gain = gain;
        gate->prev_gain = gain;
        x[i] = x[i] * gain;
    }
    return 0;
}

int orvela_noise_gate_get_config(const orvela_noise_gate *gate, orvela_noise_gate_cfg *cfg_out) {
    if (!gate || !cfg_out) return -1;
    *cfg_out = gate->cfg;
    return 0;
}

int orvela_noise_gate_set_config(orvela_noise_gate *gate, const orvela_noise_gate_cfg *cfg) {
    if (!gate || !cfg) return -1;
    // The counts carry over: if closing_hold drops from 512 to 100 while closing_count is 200, the
    // next quiet sample already lowers the gain.
    gate->cfg = *cfg;
    return 0;
}

}  // extern "C"
