// Tone detector: reports a steady narrow-band tone in a short-time spectrum, one frame per hop.
#ifndef ORVELA_TONE_DETECTOR_H
#define ORVELA_TONE_DETECTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_tone_detector_cfg {
    float peak_ratio_th;        // peak power over the mean power of its six neighbours
    float peak_ratio_th_low;    // carried for the configuration file; detection does not use it
    float stability_th;         // stability a hit must exceed
    float local_energy_ratio_th; // share of the frame's power within two bins of the peak
    float min_peak_power;       // linear power the peak bin must reach
    int32_t confirm_count;      // hits counted before a tone is reported
    int32_t reset_count;        // consecutive misses after which the history is cleared
    int32_t hold_count;         // missed frames a tone is held; also the running hold counter
} orvela_tone_detector_cfg;

#define ORVELA_TONE_RING 5

typedef struct orvela_tone_detector {
    orvela_tone_detector_cfg cfg;
    float *power;               // power per bin of the latest frame
    float *power_copy;          // a copy of the powers, kept for inspection
    float total_power;
    float ring[ORVELA_TONE_RING]; // peak powers of the last five frames
    float ring_sum;
    float ring_sum_sq;
    int32_t ring_pos;
    int32_t ring_full;
    int32_t hit_count;
    int32_t miss_count;
    int32_t tone_flag;
    int32_t tone_bin;           // 0: no tone
    float stability;
    float peak_ratio;
    float concentration;
    int32_t bins;
} orvela_tone_detector;

// Spectrum layouts of orvela_tone_detector_process.
#define ORVELA_TONE_LAYOUT_SPLIT 0       // bins real parts, then bins imaginary parts
#define ORVELA_TONE_LAYOUT_INTERLEAVED 1 // any non-zero value: (re, im) pairs

orvela_tone_detector_cfg *orvela_tone_detector_cfg_init(orvela_tone_detector_cfg *cfg);
orvela_tone_detector *orvela_tone_detector_create(const orvela_tone_detector_cfg *cfg, int bins);
void orvela_tone_detector_destroy(orvela_tone_detector *detector);
int orvela_tone_detector_reset(orvela_tone_detector *detector);
int orvela_tone_detector_process(orvela_tone_detector *detector, const float *spectrum, uint8_t layout);
int orvela_tone_detector_get_result(orvela_tone_detector *detector, int *flag, int *bin);
int orvela_tone_detector_get_config(orvela_tone_detector *detector, orvela_tone_detector_cfg *out);
int orvela_tone_detector_set_config(orvela_tone_detector *detector, const orvela_tone_detector_cfg *cfg);

#ifdef __cplusplus
}
#endif

#endif
