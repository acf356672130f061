// MSR noise suppressor: per-bin gains from a presence-weighted noise estimate, a decision-directed
// prior SNR and two-state speech-presence odds, applied in place to one split spectrum per hop.
#ifndef ORVELA_MSR_NS_H
#define ORVELA_MSR_NS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_msr_ns_cfg {
    int32_t hop_count;     // bins handled; the spectrum has hop_count + 1 bins
    int32_t sample_rate;   // Hz
    float tau_noise;       // time constant of the noise update, seconds
    float tau_speech;      // time constant of the speech-power and prior-SNR updates, seconds
    float xi_smoothing;    // smoothing of the prior SNR from the speech power
    float bin_p01;         // per-bin transition probability absent -> present
    float bin_p10;         // per-bin transition probability present -> absent
    float frame_p01;       // frame transition probability absent -> present
    float frame_p10;       // frame transition probability present -> absent
    float min_gain;        // gain factor when speech is certainly absent
    float dd_weight;       // weight of the previous frame in the decision-directed prior SNR
    float gain_floor;      // floor of the Wiener gain
    float gain_smoothing;  // weight of the new gain against the previous final gain
    float xi_min;          // clamp of the decision-directed prior SNR
    float xi_max;
} orvela_msr_ns_cfg;

typedef struct orvela_msr_ns orvela_msr_ns;

// Writes the defaults of every field but hop_count and sample_rate, which stay as they were.
void orvela_msr_ns_cfg_init(orvela_msr_ns_cfg *cfg);
// NULL when cfg is NULL, hop_count < 2, sample_rate <= 0 or memory runs out.
orvela_msr_ns *orvela_msr_ns_create(const orvela_msr_ns_cfg *cfg);
void orvela_msr_ns_destroy(orvela_msr_ns *handle);
// Rebuilds the per-bin state from the current configuration; -1 (state kept) when that
// configuration has no valid size or memory runs out.
int orvela_msr_ns_reset(orvela_msr_ns *handle);
// One hop: spectrum holds hop_count + 1 real parts then hop_count + 1 imaginary parts.
// apply 0 only analyses; tone_bin > 0 is passed with gain 1.
int orvela_msr_ns_process(orvela_msr_ns *handle, float *spectrum, uint32_t apply, int32_t tone_bin);
int orvela_msr_ns_get_config(orvela_msr_ns *handle, orvela_msr_ns_cfg *out);
// hop_count and sample_rate take effect at the next reset; the other fields at the next hop.
int orvela_msr_ns_set_config(orvela_msr_ns *handle, const orvela_msr_ns_cfg *in);
int orvela_msr_ns_get_frame_pres_prob(orvela_msr_ns *handle, float *out);
int orvela_msr_ns_get_snr(orvela_msr_ns *handle, float *out);
// Pointers to the instance's own arrays of hop_count elements, valid until reset or destroy.
int orvela_msr_ns_get_posterior_snr(orvela_msr_ns *handle, float **out);
int orvela_msr_ns_get_speech_presence_prob(orvela_msr_ns *handle, float **out);
int orvela_msr_ns_get_final_gain(orvela_msr_ns *handle, float **out);

#ifdef __cplusplus
}
#endif

#endif
