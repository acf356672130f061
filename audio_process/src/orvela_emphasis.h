// Pre-emphasis (y = x[i] - a*x[i-1]) and de-emphasis (y = x[i] + a*y[i-1]). One record serves
// both directions with a memory each, both kept in 16-bit scale, so a 16-bit pre-emphasis at the
// block input and a float de-emphasis at the chain output share a record. Sample by sample;
// may run in place.
#ifndef ORVELA_EMPHASIS_H
#define ORVELA_EMPHASIS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_preemphasis_cfg {
    float alpha;  // default 0.95
} orvela_preemphasis_cfg;

typedef struct orvela_preemphasis orvela_preemphasis;

void orvela_preemphasis_cfg_init(orvela_preemphasis_cfg *cfg);
orvela_preemphasis *orvela_preemphasis_create(const orvela_preemphasis_cfg *cfg);
void orvela_preemphasis_destroy(orvela_preemphasis *emph);
void orvela_preemphasis_reset(orvela_preemphasis *emph);
// All four: -1 when a pointer is NULL or n < 1, else 0. 16-bit outputs saturate and truncate
// toward zero; float outputs are clamped to [-1, 1] (1.0 = 32768).
int orvela_preemphasis_process_int16(orvela_preemphasis *emph, const int16_t *in, int16_t *out, int n);
int orvela_preemphasis_process_float(orvela_preemphasis *emph, const float *in, float *out, int n);
int orvela_deemphasis_process_int16(orvela_preemphasis *emph, const int16_t *in, int16_t *out, int n);
int orvela_deemphasis_process_float(orvela_preemphasis *emph, const float *in, float *out, int n);

#ifdef __cplusplus
}
#endif

#endif
