// MSR noise suppressor, single precision throughout.
//
// Per bin, the Gaussian likelihood ratio of speech presence drives a two-state odds recursion;
// the bins of the speech band drive a second one for the whole frame. Noise and speech powers
// follow the spectrum with time constants weighted by those probabilities, and the gain is a
// floored Wiener gain on a decision-directed prior SNR, pulled down towards min_gain where
// speech is absent and smoothed over time.
#include "orvela_msr_ns.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const float kEps = 1e-10f;
const float kQ30 = 1073741824.0f;

// Per-bin state, sized by the hop count it was built for. That size stays with the state (and
// not with the configuration, which set_config may change at any time) until the next reset.
struct msr_state {
    uint32_t hop_count;
    float *A;          // previous final gain squared times its posterior SNR
    float *g_prev;     // previous final gain
    float *g_final;    // final gain
    uint32_t first_bin;
    uint32_t last_bin;
    float delta;       // hop duration, seconds
    uint32_t band_lo;
    uint32_t band_hi;
    int32_t *Q;        // frame presence times bin presence, Q30
    float *gamma_upd;  // posterior SNR after the noise update
    float *xi;         // prior SNR
    float *post_snr;   // posterior SNR (before the update during a frame, after it at its end)
    float *r;          // bin odds
    float *p;          // bin presence probability
    float *S;          // speech power
    float *lambda;     // noise power
    float *Y;          // frame power
    float frame_odds;
    float frame_prob;
    float snr;
    uint32_t counter;
};

}  // namespace

struct orvela_msr_ns {
    orvela_msr_ns_cfg cfg;
    msr_state st;
};

namespace {

bool size_valid(const orvela_msr_ns_cfg &cfg) {
    return cfg.hop_count >= 2 && cfg.sample_rate > 0;
}

void orvela_msr_ns_free_state(msr_state *s) {
    std::free(s->A);
    std::free(s->g_prev);
    std::free(s->g_final);
    std::free(s->Q);
    std::free(s->gamma_upd);
    std::free(s->xi);
    std::free(s->post_snr);
    std::free(s->r);
    std::free(s->p);
    std::free(s->S);
    std::free(s->lambda);
    std::free(s->Y);
    std::memset(s, 0, sizeof *s);
}

float *filled(size_t n, float v) {
    float *a = (float *)std::malloc(n * sizeof(float));
    if (a)
        for (size_t i = 0; i < n; i++) a[i] = v;
    return a;
}

// Builds a fresh state for cfg into *out; on failure *out is untouched and false comes back.
bool orvela_msr_ns_alloc_state(const orvela_msr_ns_cfg &cfg, msr_state *out) {
    if (!size_valid(cfg)) return false;
    msr_state s;
    std::memset(&s, 0, sizeof s);
    const size_t n = (size_t)cfg.hop_count;
    s.hop_count = (uint32_t)cfg.hop_count;
    s.A = filled(n, 1.0f);
    s.g_prev = filled(n, 1.0f);
    s.g_final = filled(n, 1.0f);
    s.Q = (int32_t *)std::calloc(n, sizeof(int32_t));
    s.gamma_upd = filled(n, 0.0f);
    s.xi = filled(n, 0.0f);
    s.post_snr = filled(n, 0.0f);
    s.r = filled(n, 0.0f);
    s.p = filled(n, 0.0f);
    s.S = filled(n, 1.0f);
    s.lambda = filled(n, 0.0f);
    s.Y = filled(n, 0.0f);
    if (!s.A || !s.g_prev || !s.g_final || !s.Q || !s.gamma_upd || !s.xi || !s.post_snr || !s.r ||
        !s.p || !s.S || !s.lambda || !s.Y) {
        orvela_msr_ns_free_state(&s);
        return false;
    }
    s.first_bin = 1;
    s.last_bin = (uint32_t)(cfg.hop_count - 1);
    s.delta = (float)cfg.hop_count / (float)cfg.sample_rate;
    s.band_lo = (uint32_t)(int32_t)(cfg.hop_count * 0.045);
    s.band_hi = (uint32_t)(int32_t)(cfg.hop_count * 0.65);
    s.frame_odds = 0.0f;
    s.frame_prob = 0.0f;
    s.snr = 1.0f;
    s.counter = 1;
    *out = s;
    return true;
}

// Clamp written with comparisons so that +inf lands on hi and NaN on lo.
inline float clampf(float v, float lo, float hi) {
    if (v > hi) return hi;
    if (!(v >= lo)) return lo;
    return v;
}

void orvela_msr_ns_core(const orvela_msr_ns_cfg &c, msr_state &s, float *spec, uint32_t apply,
                        int32_t tone_bin) {
    float *re = spec;
    float *im = spec + s.hop_count + 1;
    const float dt = s.delta;

    uint32_t lo = s.band_lo, hi = s.band_hi;
    if (tone_bin > 0) {
        lo = (uint32_t)(tone_bin - 1);
        hi = (uint32_t)tone_bin + 1;
    }
    const float n_band = (float)(int32_t)(hi - lo + 1);

    float sum_lr = 0.0f, sum_log = 0.0f;
    for (uint32_t k = s.first_bin; k <= s.last_bin; k++) {
        const float y = re[k] * re[k] + im[k] * im[k];
        s.Y[k] = y;
        const float gamma = y / (s.lambda[k] + kEps);
        s.post_snr[k] = gamma;
        float t = s.S[k] / (s.lambda[k] + kEps) - 1.0f;
        if (t < 0.0f) t = 0.0f;
        const float xi = c.xi_smoothing * s.xi[k] + (1.0f - c.xi_smoothing) * t;
        s.xi[k] = xi;
        float v = gamma * xi / (xi + 1.0f);
        if (v > 700.0f) v = 700.0f;
        const float lr = clampf(std::exp(v) * 1.0f / (xi + 1.0f), 1e-10f, 1000.0f);
        const float r = ((c.bin_p01 + s.r[k] * (1.0f - c.bin_p10)) * lr) /
                        (c.bin_p10 * s.r[k] + (1.0f - c.bin_p01));
        s.r[k] = r;
        s.p[k] = clampf(r / (r + 1.0f), 0.0f, 1.0f);
        if (k >= lo && k <= hi) {
            sum_lr += lr;
            sum_log += std::log(lr);
        }
    }

    float g_frame = 0.8f * std::exp(sum_log / n_band) + 0.19999999f * (sum_lr / n_band);
    if (g_frame > 1000.0f) g_frame = 1000.0f;
    const float o = ((c.frame_p01 + s.frame_odds * (1.0f - c.frame_p10)) * g_frame) /
                    (c.frame_p10 * s.frame_odds + (1.0f - c.frame_p01));
    s.frame_odds = o;
    const float P = clampf(o / (o + 1.0f), 0.0f, 1.0f);
    s.frame_prob = P;

    if (s.counter > 1) {
        const float count = (float)s.counter;
        if (c.tau_noise / dt <= count) {
            for (uint32_t k = s.first_bin; k <= s.last_bin; k++) {
                const float a = (1.0f - s.p[k]) * (1.0f - P) * dt / c.tau_noise;
                s.lambda[k] = (1.0f - a) * s.lambda[k] + a * s.Y[k];
            }
        } else {
            // Running mean of the first frames, before the time constant is reached.
            for (uint32_t k = s.first_bin; k <= s.last_bin; k++)
                s.lambda[k] = (1.0f - 1.0f / count) * s.lambda[k] + s.Y[k] / count;
        }
        for (uint32_t k = s.first_bin; k <= s.last_bin; k++) {
            const float b = s.p[k] * P * dt / c.tau_speech;
            s.S[k] = (1.0f - b) * s.S[k] + b * s.Y[k];
        }
    }
    s.counter++;

    float sum_snr = 0.0f;
    for (uint32_t k = s.first_bin; k <= s.last_bin; k++) {
        if (k >= lo && k <= hi) sum_snr += clampf(s.Y[k] / (s.lambda[k] + kEps), 1.0f, 20000.0f);
        const float q = s.xi[k] / (s.xi[k] + 1.0f);
        const float gu = s.Y[k] / (s.lambda[k] + kEps);
        s.gamma_upd[k] = gu;
        const float cc = s.p[k] * P * dt / c.tau_speech;
        s.xi[k] = (1.0f - cc) * s.xi[k] + cc * (q * q) * gu;
        s.Q[k] = (int32_t)((P * kQ30) * s.p[k]);
    }

    const float d = dt * P / 10.0f;
    s.snr = (1.0f - d) * s.snr + d * (sum_snr / n_band);

    for (uint32_t k = s.first_bin; k <= s.last_bin; k++) {
        const float gu = s.gamma_upd[k];
        s.post_snr[k] = gu;
        float excess = gu - 1.0f;
        if (excess < 0.0f) excess = 0.0f;
        const float xdd = clampf(c.dd_weight * s.A[k] + (1.0f - c.dd_weight) * excess, c.xi_min, c.xi_max);
        const float g = clampf(xdd / (xdd + 1.0f), 0.001f, 1.0f);
        const float gw = c.gain_floor + g * (1.0f - c.gain_floor);
        const float gp = (((1.0f - c.min_gain) / kQ30) * (float)s.Q[k] + c.min_gain) * gw;
        float gf = (1.0f - c.gain_smoothing) * s.g_prev[k] + c.gain_smoothing * gp;
        if (apply) {
            if (tone_bin > 0 && k == (uint32_t)tone_bin) gf = 1.0f;
            re[k] *= gf;
            im[k] *= gf;
        }
        s.g_final[k] = gf;
        s.g_prev[k] = gf;
        s.A[k] = gf * gf * gu;
    }
}

}  // namespace

extern "C" {

void orvela_msr_ns_cfg_init(orvela_msr_ns_cfg *cfg) {
    if (!cfg) return;
    cfg->tau_noise = 0.4f;
    cfg->tau_speech = 2.6817689f;
    cfg->xi_smoothing = 0.941634f;
    cfg->bin_p01 = 0.05f;
    cfg->bin_p10 = 0.99f;
    cfg->frame_p01 = 0.01f;
    cfg->frame_p10 = 0.870009f;
    cfg->min_gain = 0.2f;
    cfg->dd_weight = 0.79f;
    cfg->gain_floor = 0.001f;
    cfg->gain_smoothing = 0.85f;
    cfg->xi_min = 0.001f;
    cfg->xi_max = 1000.0f;
}

orvela_msr_ns *orvela_msr_ns_create(const orvela_msr_ns_cfg *cfg) {
    // Without a configuration there is no bin count or rate to build for.
    if (!cfg || !size_valid(*cfg)) return nullptr;
    orvela_msr_ns *h = (orvela_msr_ns *)std::calloc(1, sizeof *h);
    if (!h) return nullptr;
    h->cfg = *cfg;
    if (!orvela_msr_ns_alloc_state(h->cfg, &h->st)) {
        std::free(h);
        return nullptr;
    }
    return h;
}

void orvela_msr_ns_destroy(orvela_msr_ns *handle) {
    if (!handle) return;
    orvela_msr_ns_free_state(&handle->st);
    std::free(handle);
}

int orvela_msr_ns_reset(orvela_msr_ns *handle) {
    if (!handle) return -1;
    msr_state fresh;
    if (!orvela_msr_ns_alloc_state(handle->cfg, &fresh)) return -1;
    orvela_msr_ns_free_state(&handle->st);
    handle->st = fresh;
    return 0;
}

int orvela_msr_ns_process(orvela_msr_ns *handle, float *spectrum, uint32_t apply, int32_t tone_bin) {
    if (!handle || !spectrum) return -1;
    orvela_msr_ns_core(handle->cfg, handle->st, spectrum, apply, tone_bin);
    return 0;
}

int orvela_msr_ns_get_config(orvela_msr_ns *handle, orvela_msr_ns_cfg *out) {
    if (!handle || !out) return -1;
    *out = handle->cfg;
    return 0;
}

int orvela_msr_ns_set_config(orvela_msr_ns *handle, const orvela_msr_ns_cfg *in) {
    if (!handle || !in) return -1;
    handle->cfg = *in;
    return 0;
}

int orvela_msr_ns_get_frame_pres_prob(orvela_msr_ns *handle, float *out) {
    if (!handle || !out) return -1;
    *out = handle->st.frame_prob;
    return 0;
}

int orvela_msr_ns_get_snr(orvela_msr_ns *handle, float *out) {
    if (!handle || !out) return -1;
    *out = handle->st.snr;
    return 0;
}

int orvela_msr_ns_get_posterior_snr(orvela_msr_ns *handle, float **out) {
    if (!handle || !out) return -1;
    *out = handle->st.post_snr;
    return 0;
}

int orvela_msr_ns_get_speech_presence_prob(orvela_msr_ns *handle, float **out) {
    if (!handle || !out) return -1;
    *out = handle->st.p;
    return 0;
}

int orvela_msr_ns_get_final_gain(orvela_msr_ns *handle, float **out) {
    if (!handle || !out) return -1;
    *out = handle->st.g_final;
    return 0;
}

}  // extern "C"
