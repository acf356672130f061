#include "orvela_emphasis.h"

#include <cstdlib>

#include "orvela_sample_clamp.h"

struct orvela_preemphasis {
    float alpha;
    float pre_mem;  // previous input sample, 16-bit scale
    float de_mem;   // previous output sample, 16-bit scale
};

namespace {

inline float clamp_unit(float y) {
    if (y > 1.0f) return 1.0f;
    if (y < -1.0f) return -1.0f;
    return y;
}

}  // namespace

extern "C" {

void orvela_preemphasis_cfg_init(orvela_preemphasis_cfg *cfg) {
    if (cfg) cfg->alpha = 0.95f;
}

orvela_preemphasis *orvela_preemphasis_create(const orvela_preemphasis_cfg *cfg) {
    if (!cfg) return nullptr;
    orvela_preemphasis *e = (orvela_preemphasis *)std::calloc(1, sizeof(orvela_preemphasis));
    if (!e) return nullptr;
    e->alpha = cfg->alpha;
    return e;
}

void orvela_preemphasis_destroy(orvela_preemphasis *emph) { std::free(emph); }

void orvela_preemphasis_reset(orvela_preemphasis *emph) {
    if (!emph) return;
    emph->pre_mem = 0.0f;
    emph->de_mem = 0.0f;
}

int orvela_preemphasis_process_int16(orvela_preemphasis *emph, const int16_t *in, int16_t *out, int n) {
    if (!emph || !in || !out || n < 1) return -1;
    const float a = emph->alpha;
    float prev = emph->pre_mem;
    for (int i = 0; i < n; i++) {
        const float x = (float)in[i];  // read before the slot is overwritten in place
        out[i] = clamp_trunc_int16(x - a * prev);
        prev = x;
    }
    emph->pre_mem = prev;
    return 0;
}

int orvela_preemphasis_process_float(orvela_preemphasis *emph, const float *in, float *out, int n) {
    if (!emph || !in || !out || n < 1) return -1;
    const float a = emph->alpha;
    float prev = emph->pre_mem / 32768.0f;
    for (int i = 0; i < n; i++) {
        const float x = in[i];
        out[i] = clamp_unit(x - a * prev);
        prev = x;
    }
    emph->pre_mem = prev * 32768.0f;
    return 0;
}

int orvela_deemphasis_process_int16(orvela_preemphasis *emph, const int16_t *in, int16_t *out, int n) {
    if (!emph || !in || !out || n < 1) return -1;
    const float a = emph->alpha;
    float prev = emph->de_mem;
    for (int i = 0; i < n; i++) {
        const int16_t y = clamp_trunc_int16((float)in[i] + a * prev);
        out[i] = y;
        prev = (float)y;
    }
    emph->de_mem = prev;
    return 0;
}

int orvela_deemphasis_process_float(orvela_preemphasis *emph, const float *in, float *out, int n) {
    if (!emph || !in || !out || n < 1) return -1;
    const float a = emph->alpha;
    float prev = emph->de_mem / 32768.0f;
    for (int i = 0; i < n; i++) {
        const float y = clamp_unit(in[i] + a * prev);
        out[i] = y;
        prev = y;
    }
    emph->de_mem = prev * 32768.0f;
    return 0;
}

}  // extern "C"
