// DC notch: removes the constant offset of a sample stream with a double zero at DC and two
// poles of radius sqrt(r^2 + 0.7 (1 - r)^2). Sample by sample, so any block split of a stream
// gives the same output; may run in place.
#ifndef ORVELA_DC_NOTCH_H
#define ORVELA_DC_NOTCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_dc_notch_cfg {
    float radius;  // default 0.95
} orvela_dc_notch_cfg;

typedef struct orvela_dc_notch orvela_dc_notch;

void orvela_dc_notch_cfg_init(orvela_dc_notch_cfg *cfg);
orvela_dc_notch *orvela_dc_notch_create(const orvela_dc_notch_cfg *cfg);
void orvela_dc_notch_destroy(orvela_dc_notch *notch);
void orvela_dc_notch_reset(orvela_dc_notch *notch);
// -1 when a pointer is NULL or n < 1, else 0. The 16-bit output saturates and truncates toward zero.
int orvela_dc_notch_process_int16(orvela_dc_notch *notch, const int16_t *in, int16_t *out, int n);
int orvela_dc_notch_process_float(orvela_dc_notch *notch, const float *in, float *out, int n);

#ifdef __cplusplus
}
#endif

#endif
