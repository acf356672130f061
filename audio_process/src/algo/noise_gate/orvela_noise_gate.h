// Per-sample noise gate on float samples (1.0 = full scale): samples above the threshold, or any
// sample while the caller holds the gate open, aim the gain at 1; quieter ones aim it at the
// closed gain. Closing starts only after a hold of consecutive quiet samples.
#ifndef ORVELA_NOISE_GATE_H
#define ORVELA_NOISE_GATE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_noise_gate_cfg {
    float threshold;          // default 0.0025
    float closing_smoothing;  // default 0.9983
    float opening_smoothing;  // default 0.9662
    float closed_gain;        // default 0.1
    int closing_hold;         // samples, default 512
    int opening_hold;         // samples, default 0
} orvela_noise_gate_cfg;

// The gate record: its configuration followed by the running state.
typedef struct orvela_noise_gate {
    orvela_noise_gate_cfg cfg;
    float gain;
    float prev_gain;
    int closing_count;  // stops at INT_MAX: beyond any hold it no longer matters
    int opening_count;  // likewise
} orvela_noise_gate;

void orvela_noise_gate_cfg_init(orvela_noise_gate_cfg *cfg);
// Copies cfg (the defaults when cfg is NULL) and resets the state; NULL when out of memory.
orvela_noise_gate *orvela_noise_gate_create(const orvela_noise_gate_cfg *cfg);
void orvela_noise_gate_destroy(orvela_noise_gate *gate);
int orvela_noise_gate_reset(orvela_noise_gate *gate);
// Gates x[0..n-1] in place; open > 0 holds the gate open for the whole block.
int orvela_noise_gate_process(orvela_noise_gate *gate, float *x, int n, int open);
int orvela_noise_gate_get_config(const orvela_noise_gate *gate, orvela_noise_gate_cfg *cfg_out);
// Copies the configuration in; the running state is untouched.
int orvela_noise_gate_set_config(orvela_noise_gate *gate, const orvela_noise_gate_cfg *cfg);

#ifdef __cplusplus
}
#endif

#endif
