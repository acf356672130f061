// Time-domain voice-activity detector.
#include "orvela_time_vad.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Keeps the logarithm's argument above zero for an all-zero frame.
const float kMinPower = 5.9605e-8f;

// Turns times in seconds into per-frame values. For example, 256-sample frames at 16000 Hz give
// 62.5 frames per second, so the defaults yield c_level = 1 - exp(-0.5) = 0.39, 50 init frames and
// 28 steady frames.
void derive_coefs(time_vad_coefs *k, const orvela_time_vad_cfg &c, float fs, int frame_len) {
    const float rate = fs / (float)frame_len;
    k->c_floor = 1.0f - expf(-1.0f / (c.floor_time_const * rate));
    k->c_peak = 1.0f - expf(-1.0f / (c.peak_time_const * rate));
    k->c_level = 1.0f - expf(-1.0f / (c.level_time_const * rate));
    // Counts far beyond any run mean "never"; the float is kept inside the int range.
    auto frames = [&](float seconds) {
        const float v = roundf(seconds * fs / (float)frame_len);
        // True only for NaN, which has no defined conversion to int.
        if (v != v) return 0;
        if (v >= 1e9f) return 1000000000;
        if (v <= -1e9f) return -1000000000;
        return (int)v;
    };
    k->init_frames = frames(c.init_time);
    k->steady_frames = frames(c.steady_time);
}

void reset_trackers(time_vad_trackers *t) {
    // The level needs a starting value since it is smoothed from the first frame on; peak and
    // floor are overwritten by the first frame whenever init_frames is not negative.
    t->level = -10.0f;
    t->peak = 0.0f;
    t->floor = 0.0f;
    t->frame_count = 0;
    t->steady_count = 0;
}

inline void bump(int &count) {
    if (count < INT_MAX) count++;
}

}  // namespace

extern "C" {

void orvela_time_vad_cfg_init(orvela_time_vad_cfg *cfg) {
    cfg->floor_time_const = 3.0f;
    cfg->peak_time_const = 2.8f;
    cfg->level_time_const = 0.032f;
    cfg->speech_ratio = 0.2f;
    cfg->init_time = 0.8f;
    cfg->min_span = 2.0f;
    cfg->min_peak = -44.0f;
    cfg->steady_margin = 5.0f;
    cfg->steady_time = 0.45f;
    cfg->start_frames = 10;
    cfg->end_frames = 15;
}

// Advances the trackers as well as deciding, so each frame should go through either process or
// get_state; passing it to both would count it twice.
static int orvela_time_vad_decide(orvela_time_vad_state *vad, const float *in) {
    const time_vad_coefs &k = *vad->coefs;
    time_vad_trackers &t = *vad->trackers;
    float p = kMinPower;
    for (int i = 0; i < vad->frame_len; i++) {
        // The input must reach index (frame_len - 1) * stride: 160 samples at stride 2 read up to
        // index 318.
        const float x = in[(long)i * vad->stride];
        const float sq = x * x;
        if (sq > p) p = sq;
    }
    const float level = logf(p) / 0.6931472f * 3.3219f;
    t.level = (1.0f - k.c_level) * t.level + k.c_level * level;
    // Runs for init_frames + 1 frames. Span and rel are both 0 meanwhile, so the strict comparison
    // below keeps these frames inactive.
    if (t.frame_count <= k.init_frames) {
        t.peak = t.floor = t.level;
        t.frame_count++;  // bounded by init_frames + 1
    } else {
        // Each tracker jumps to a level beyond it and otherwise drifts toward the level, which
        // keeps floor <= level <= peak.
        t.peak = t.level > t.peak ? t.level : (1.0f - k.c_peak) * t.peak + k.c_peak * t.level;
        t.floor = t.level > t.floor ? (1.0f - k.c_floor) * t.floor + k.c_floor * t.level : t.level;
    }
    const float span = t.peak - t.floor;
    const float rel = t.level - t.floor;
    const orvela_time_vad_cfg &c = vad->cfg;
    // With peak -10, floor -50 and level -35, rel is 15 and the limit 0.2 * 40 = 8, so the frame
    // is active.
    bool active = rel > c.speech_ratio * span;
    if (t.peak < c.min_peak || span < c.min_span) active = false;
    // span - rel equals peak - level. With steady_frames 28, the first 28 frames this near the
    // peak may be active and the 29th may not; one frame further away restarts the count.
    if (span - rel < c.steady_margin) {
        if (t.steady_count >= k.steady_frames)
            active = false;
        else
            t.steady_count++;
    } else {
        t.steady_count = 0;
    }
    return active ? 1 : 0;
}

orvela_time_vad_state *orvela_time_vad_create(int frame_len, int stride, int sample_rate,
                                              const orvela_time_vad_cfg *cfg) {
    if (frame_len < 1 || stride < 1 || sample_rate < 1 || !cfg) return nullptr;
    orvela_time_vad_state *vad = static_cast<orvela_time_vad_state *>(calloc(1, sizeof(orvela_time_vad_state)));
    if (!vad) return nullptr;
    vad->frame_len = frame_len;
    vad->stride = stride;
    vad->sample_rate = (float)sample_rate;
    vad->trackers = static_cast<time_vad_trackers *>(calloc(1, sizeof(time_vad_trackers)));
    vad->coefs = static_cast<time_vad_coefs *>(calloc(1, sizeof(time_vad_coefs)));
    // destroy accepts this partly built detector, since calloc left a missing member NULL.
    if (!vad->trackers || !vad->coefs) {
        orvela_time_vad_destroy(vad);
        return nullptr;
    }
    reset_trackers(vad->trackers);
    derive_coefs(vad->coefs, *cfg, vad->sample_rate, frame_len);
    vad->start_frames = cfg->start_frames;
    vad->end_frames = cfg->end_frames;
    vad->cfg = *cfg;
    return vad;
}

float orvela_time_vad_process(orvela_time_vad_state *vad, const float *in) {
    if (!vad || !in) return 0.0f;
    vad->decision = orvela_time_vad_decide(vad, in);
    return (float)vad->decision;
}

int orvela_time_vad_get_state(orvela_time_vad_state *vad, const float *in) {
    if (!vad || !in) return -1;
    if (orvela_time_vad_decide(vad, in)) {
        bump(vad->speech_run);
        vad->silence_run = 0;
    } else {
        bump(vad->silence_run);
        vad->speech_run = 0;
    }
    // With start_frames 10 the eleventh active frame in a row starts speech. State 3 then lasts
    // until another such run or a reset.
    if (vad->speech_run > vad->start_frames) vad->state = 1;
    if (vad->state == 1 && vad->silence_run > vad->end_frames) vad->state = 3;
    return vad->state;
}

int orvela_time_vad_reset(orvela_time_vad_state *vad) {
    if (!vad) return -1;
    // Configuration and coefficients stay, but the init phase runs again.
    reset_trackers(vad->trackers);
    vad->decision = 0;
    vad->state = 0;
    vad->speech_run = vad->silence_run = 0;
    return 0;
}

int orvela_time_vad_get_config(const orvela_time_vad_state *vad, orvela_time_vad_cfg *out) {
    if (!vad || !out) return -1;
    *out = vad->cfg;
    return 0;
}

int orvela_time_vad_set_config(orvela_time_vad_state *vad, const orvela_time_vad_cfg *in) {
    if (!vad || !in) return -1;
    vad->cfg = *in;
    // Uses the frame length and rate given at creation. If init_frames rises above the stored
    // frame_count, peak and floor follow the level again until the count catches up.
    derive_coefs(vad->coefs, *in, vad->sample_rate, vad->frame_len);
    vad->start_frames = in->start_frames;
    vad->end_frames = in->end_frames;
    return 0;
}

void orvela_time_vad_set(orvela_time_vad_state *) {}

void orvela_time_vad_destroy(orvela_time_vad_state *vad) {
    if (!vad) return;
    free(vad->trackers);
    free(vad->coefs);
    free(vad);
}

}  // extern "C"
