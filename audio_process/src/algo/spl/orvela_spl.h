// Sound level meter: RMS level of each block in dB relative to full scale, mapped onto the
// level scale 1.25 x dBFS + 115, with the newest, largest and smallest level of a short history.
#ifndef ORVELA_SPL_H
#define ORVELA_SPL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int sample_rate;      // Hz
    int frame;            // largest block, samples
    int mic_sensitivity;  // dBV/Pa
    int history_length;   // levels kept for the maximum and minimum, at least 1
    int weighting;        // 0 A, 1 C, 2 none
    int averaging;        // 0 fast (0.12 s), other values slow (1 s)
} orvela_spl_cfg;

typedef struct orvela_spl orvela_spl;

void orvela_spl_cfg_init(orvela_spl_cfg *cfg);
orvela_spl *orvela_spl_create(const orvela_spl_cfg *cfg);
int orvela_spl_process(orvela_spl *meter, const int16_t *samples, uint16_t n);
int orvela_spl_get_data(orvela_spl *meter, float *current, float *maximum, float *minimum);
int orvela_spl_reset_data(orvela_spl *meter);
int orvela_spl_set_mic_sensitivity(orvela_spl *meter, int dBV_per_Pa);
int orvela_spl_set_weighting(orvela_spl *meter, int type);
int orvela_spl_set_averaging(orvela_spl *meter, int type);
int orvela_spl_get_config(orvela_spl *meter, orvela_spl_cfg *out);
int orvela_spl_set_config(orvela_spl *meter, const orvela_spl_cfg *cfg);
void orvela_spl_destroy(orvela_spl *meter);

// The frequency weighting and the time averager that a meter carries. They are made from the
// configuration and kept current by the setters; the level itself is unweighted and unaveraged.
typedef struct spl_weighting_filter spl_weighting_filter;
typedef struct spl_time_averager spl_time_averager;

// Weighting designed for 48000 Hz: A (three second-order sections), C (two) or none (no
// section). NULL for another type.
spl_weighting_filter *spl_weighting_filter_create(int type);
int spl_weighting_filter_sections(const spl_weighting_filter *w);
// Filters n samples in place (any type, sections applied in order). -1 for NULL or n < 1.
int spl_weighting_filter_process(spl_weighting_filter *w, float *x, int n);
void spl_weighting_filter_destroy(spl_weighting_filter *w);

// Exponential average with factor 1 - exp(-frame_duration / time constant).
spl_time_averager *spl_time_averager_create(int type, float frame_duration, float initial);
float spl_time_averager_update(spl_time_averager *a, float value);
float spl_time_averager_value(const spl_time_averager *a);
void spl_time_averager_destroy(spl_time_averager *a);

#ifdef __cplusplus
}
#endif

#endif
