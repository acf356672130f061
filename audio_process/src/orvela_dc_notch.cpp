#include "orvela_dc_notch.h"

#include <cstdlib>

#include "orvela_sample_clamp.h"

struct orvela_dc_notch {
    float radius;
    float mem0;
    float mem1;
};

namespace {

// One call's pole term; the constant is a double as in the filter's usual form, the result a float.
inline float notch_den(float r) { return (float)(r * r + 0.7 * (1 - r) * (1 - r)); }

inline float notch_step(orvela_dc_notch *s, float r, float den, float x) {
    const float v = x + s->mem0;
    s->mem0 = s->mem1 + 2 * (r * v - x);
    s->mem1 = x - den * v;
    return r * v;
}

}  // namespace

extern "C" {

void orvela_dc_notch_cfg_init(orvela_dc_notch_cfg *cfg) {
    if (cfg) cfg->radius = 0.95f;
}

orvela_dc_notch *orvela_dc_notch_create(const orvela_dc_notch_cfg *cfg) {
    if (!cfg) return nullptr;
    orvela_dc_notch *s = (orvela_dc_notch *)std::calloc(1, sizeof(orvela_dc_notch));
    if (!s) return nullptr;
    s->radius = cfg->radius;
    return s;
}

void orvela_dc_notch_destroy(orvela_dc_notch *notch) { std::free(notch); }

void orvela_dc_notch_reset(orvela_dc_notch *notch) {
    if (!notch) return;
    notch->mem0 = 0.0f;
    notch->mem1 = 0.0f;
}

int orvela_dc_notch_process_int16(orvela_dc_notch *notch, const int16_t *in, int16_t *out, int n) {
    if (!notch || !in || !out || n < 1) return -1;
    const float r = notch->radius;
    const float den = notch_den(r);
    for (int i = 0; i < n; i++) out[i] = clamp_trunc_int16(notch_step(notch, r, den, (float)in[i]));
    return 0;
}

int orvela_dc_notch_process_float(orvela_dc_notch *notch, const float *in, float *out, int n) {
    if (!notch || !in || !out || n < 1) return -1;
    const float r = notch->radius;
    const float den = notch_den(r);
    for (int i = 0; i < n; i++) out[i] = notch_step(notch, r, den, in[i]);
    return 0;
}

}  // extern "C"
