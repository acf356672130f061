// Saturation of float results into 16-bit samples by truncation toward zero, shared by the
// sample filters whose 16-bit variants store that way.
#ifndef ORVELA_SAMPLE_CLAMP_H
#define ORVELA_SAMPLE_CLAMP_H

#include <stdint.h>

static inline int16_t clamp_trunc_int16(float y) {
    if (y >= 32767.0f) return 32767;
    if (y <= -32768.0f) return -32768;
    if (y != y) return 0;  // NaN has no sample value
    return (int16_t)y;
}

#endif
