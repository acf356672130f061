// Limiter at the end of a processing chain: a slowly adapting make-up gain ("amp") lifts quiet
// voice toward a desired amplitude, a dynamic cap bounds it, and a fast-attack, slow-release
// output gain driven by a peak envelope keeps every sample at or below the ceiling
// (float samples, 1.0 = full scale).
#ifndef ORVELA_LIMITER_H
#define ORVELA_LIMITER_H

#ifdef __cplusplus
extern "C" {
#endif

// The configuration is also the live state: get/set_config copy all 18 floats.
typedef struct orvela_limiter_cfg {
    float ceiling;                // largest output magnitude
    float desired_amplitude;      // samples below it count as quiet
    float envelope;               // peak follower of the amplified signal (state)
    float attack;                 // smoothing toward a louder peak / a lower gain (0 = instant)
    float release;                // smoothing in the other direction
    float output_gain;            // smoothed gain holding the envelope under the ceiling (state)
    float gain_cap;               // current upper bound of amp (state)
    float amp;                    // make-up gain applied first (state)
    float recovery_step;          // how far amp reaches above itself when recovering (state)
    float cap_growth;             // cap factor per sample while the envelope is low
    float cap_decay;              // cap factor per sample while the envelope is high during voice
    float quiet_count_threshold;  // quiet samples needed before amp recovers
    float loud_count_threshold;   // loud samples needed before amp decays
    float amp_decay;              // amp factor per loud sample
    float amp_smoothing;          // weight of the old amp when recovering
    float cap_min;
    float cap_max;
    float threshold_ratio;        // envelope threshold = ceiling * ratio
} orvela_limiter_cfg;

typedef struct orvela_limiter orvela_limiter;

void orvela_limiter_cfg_init(orvela_limiter_cfg *cfg);
// Copies cfg (the defaults when cfg is NULL); NULL when out of memory.
orvela_limiter *orvela_limiter_create(const orvela_limiter_cfg *cfg);
void orvela_limiter_destroy(orvela_limiter *limiter);
// Zeroes the quiet and loud counters; the 18 floats stay.
int orvela_limiter_reset(orvela_limiter *limiter);
// Limits x[0..n-1] in place. voice >= 0: the caller's voice flag (non-zero = voice); negative:
// the limiter's own energy detector with a hangover decides.
int orvela_limiter_process(orvela_limiter *limiter, float *x, int n, int voice);
int orvela_limiter_get_config(const orvela_limiter *limiter, orvela_limiter_cfg *cfg_out);
int orvela_limiter_set_config(orvela_limiter *limiter, const orvela_limiter_cfg *cfg);

#ifdef __cplusplus
}
#endif

#endif
