// Echo canceller stand-in: speexdsp's adaptive canceller (128-sample frames, 1024-tap
// filter), then its preprocessor as residual-echo suppressor.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "iaa_common.h"

namespace {

constexpr int kFilter = 1024;
constexpr int kMaxDelay = 4096;
constexpr int kDelayRing = 8192;  // > kMaxDelay + one block, a power of two
// Residual echo suppression: dB per step of the largest intensity (0..15), and the share of
// it kept while the near end talks too.
constexpr int kDbPerIntensity = 3;
// The comfort noise floor: uniform noise at -70 dBFS RMS.
const double kComfortHalfWidth = 32768.0 * std::pow(10.0, -70.0 / 20.0) * std::sqrt(3.0);

struct Aec {
    iaa::Head head;
    aec_config cfg;
    SpeexEchoState *echo;
    SpeexPreprocessState *pp;
    int depth_db;
    uint64_t rng;
    uint32_t ring_pos;
    short ring[kDelayRing];  // the reference, so it can be delayed
};

void release(void *echo, void *pp) {
    if (pp) speex_preprocess_state_destroy((SpeexPreprocessState *)pp);
    if (echo) speex_echo_state_destroy((SpeexEchoState *)echo);
}

void apply_depth(Aec *a) {
    int depth = 0;
    for (int v : a->cfg.suppression_mode_intensity) depth = std::max(depth, v);
    a->depth_db = depth * kDbPerIntensity;
    // Residual echo is only suppressed with denoise on; its noise suppression of 0 dB keeps
    // the near end's own noise as it is.
    int on = a->depth_db > 0, zero = 0, agc = 0;
    int sup = -a->depth_db, active = -a->depth_db / 3;
    speex_preprocess_ctl(a->pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(a->pp, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &zero);
    speex_preprocess_ctl(a->pp, SPEEX_PREPROCESS_SET_AGC, &agc);
    speex_preprocess_ctl(a->pp, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &sup);
    speex_preprocess_ctl(a->pp, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &active);
}

Aec *find(void *h) { return (Aec *)iaa::registry_find(h, iaa::KIND_AEC); }

double uniform(uint64_t &s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (double)(s >> 11) / (double)(1ull << 52) - 1.0;
}

}  // namespace

extern "C" {

unsigned int IaaAec_GetBufferSize(void) {
    IAA_ENTER_OR("IaaAec_GetBufferSize", 0u, "%s", "");
    return (unsigned)sizeof(Aec);
}

void *IaaAec_Init(void *working_buffer, const AudioAecProcessStruct *s) {
    IAA_ENTER_OR("IaaAec_Init", nullptr, "%s,%u,%u,%u,%d", working_buffer ? "buf" : "NULL", s ? s->point_number : 0,
                 s ? s->nearend_channel : 0, s ? s->farend_channel : 0, s ? s->sample_rate : 0);
    if (!working_buffer || !s) return nullptr;
    if (s->point_number != (unsigned)iaa::kBlock || s->nearend_channel != 1 || s->farend_channel != 1 ||
        s->sample_rate != iaa::kRate)
        return nullptr;
    iaa::registry_take_over(working_buffer);
    Aec *a = new (working_buffer) Aec;
    memset(a, 0, sizeof(*a));
    a->head.kind = iaa::KIND_AEC;
    a->echo = speex_echo_state_init(iaa::kBlock, kFilter);
    a->pp = speex_preprocess_state_init(iaa::kBlock, iaa::kRate);
    int rate = iaa::kRate;
    speex_echo_ctl(a->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(a->pp, SPEEX_PREPROCESS_SET_ECHO_STATE, a->echo);
    a->rng = 0xC0FFEE11ull;
    for (int &v : a->cfg.suppression_mode_intensity) v = 4;
    apply_depth(a);
    iaa::registry_add(&a->head, iaa::Owned{release, a->echo, a->pp});
    return a;
}

int IaaAec_Config(void *handle, const aec_config *c) {
    IAA_ENTER("IaaAec_Config", "%s", handle ? "h" : "NULL");
    Aec *a = find(handle);
    if (!a || !c) return -1;
    if (c->comfort_noise_enable > 1 || c->delay_sample < 0 || c->delay_sample > kMaxDelay) return -1;
    for (int v : c->suppression_mode_intensity)
        if (v < 0 || v > 15) return -1;
    a->cfg = *c;
    apply_depth(a);
    return 0;
}

int IaaAec_Run(void *handle, short *mic, const short *echo) {
    IAA_ENTER("IaaAec_Run", "%s", handle ? "h" : "NULL");
    Aec *a = find(handle);
    if (!a || !mic || !echo) return -1;
    // Reference delayed by delay_sample: written at ring_pos, read delay samples behind.
    short ref[iaa::kBlock];
    const uint32_t d = (uint32_t)a->cfg.delay_sample;
    for (int i = 0; i < iaa::kBlock; i++) {
        a->ring[(a->ring_pos + i) % kDelayRing] = echo[i];
        ref[i] = a->ring[(a->ring_pos + i + kDelayRing - d) % kDelayRing];
    }
    a->ring_pos = (a->ring_pos + iaa::kBlock) % kDelayRing;
    short out[iaa::kBlock];
    speex_echo_cancellation(a->echo, mic, ref, out);
    if (a->depth_db > 0) speex_preprocess_run(a->pp, out);
    if (a->cfg.comfort_noise_enable)
        for (int i = 0; i < iaa::kBlock; i++) out[i] = iaa::to_sample(out[i] + kComfortHalfWidth * uniform(a->rng));
    memcpy(mic, out, sizeof(out));
    return 0;
}

}
