// Radix-2 complex FFT (decimation in frequency, output reordered by a bit-reversal table) and
// the real FFT on top of it (a half-size complex transform plus a split step).
#include "orvela_fft.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

typedef orvela_fft_complex cpx;

inline cpx cmul(cpx a, cpx b) { return cpx{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Largest order whose tables the address space can hold (the size itself is a u32).
bool order_fits(unsigned n) {
    if (n >= 32) return false;
    const size_t size = (size_t)1 << n;
    return size <= SIZE_MAX / sizeof(cpx);
}

}  // namespace

extern "C" {

static uint32_t fft_bit_reverse(uint32_t index, unsigned bits) {
    uint32_t r = 0;
    for (unsigned b = 0; b < bits; b++) {
        r = (r << 1) | (index & 1u);
        index >>= 1;
    }
    return r;
}

// sigma -1 forward, +1 inverse. The input is copied first, so in and out may coincide. Each
// stage computes one cosine/sine pair and advances the twiddle by complex multiplication.
static void fft_transform(orvela_fft *fft, const void *in, void *out, int sigma) {
    const uint32_t size = fft->size;
    cpx *w = fft->work;
    memcpy(w, in, sizeof(cpx) * size);
    for (uint32_t s = 0; s < fft->n; s++) {
        const float theta = (float)((double)sigma * 2.0 * M_PI * (double)(1u << s) / (double)size);
        const cpx step{(float)cos((double)theta), (float)sin((double)theta)};
        const uint32_t block = size >> s;
        const uint32_t half = block >> 1;
        for (uint32_t b = 0; b < size; b += block) {
            cpx tw{1.0f, 0.0f};
            for (uint32_t k = 0; k < half; k++) {
                const cpx u = w[b + k];
                const cpx v = w[b + k + half];
                w[b + k] = cpx{u.re + v.re, u.im + v.im};
                w[b + k + half] = cmul(cpx{u.re - v.re, u.im - v.im}, tw);
                tw = cmul(tw, step);
            }
        }
    }
    unsigned char *dst = static_cast<unsigned char *>(out);
    for (uint32_t i = 0; i < size; i++) memcpy(dst + sizeof(cpx) * i, &w[fft->bit_reverse[i]], sizeof(cpx));
}

static void fft_real_make_twiddles(orvela_fft_real *fft) {
    const uint32_t h = fft->half;
    for (uint32_t k = 0; k < h; k++) {
        const float phi = (-3.1415927f / (float)h) * (float)k;
        fft->sine[k] = (float)sin((double)phi);
        fft->cosine[k] = (float)cos((double)phi);
    }
}

// forward: z (the half-size spectrum of the packed pairs) -> bins 0..h of the real signal.
// inverse: bins 0..h in z -> twice the half-size spectrum of the packed pairs in out.
static void fft_real_split(const orvela_fft_real *fft, const cpx *z, cpx *out, int inverse) {
    const uint32_t h = fft->half;
    if (!inverse) {
        const cpx z0 = z[0];
        out[0] = cpx{z0.re + z0.im, 0.0f};
        out[h] = cpx{z0.re - z0.im, 0.0f};
    } else {
        const float a0 = z[0].re, ah = z[h].re;
        out[0] = cpx{a0 + ah, a0 - ah};
    }
    // k and h - k together; the middle bin h/2 is computed twice with the same value.
    for (uint32_t k = 1; k <= h / 2; k++) {
        const uint32_t idx[2] = {k, h - k};
        cpx res[2];
        for (int p = 0; p < 2; p++) {
            const uint32_t a = idx[p], b = h - a;
            const cpx za = z[a];
            const cpx zb{z[b].re, -z[b].im};  // conj
            const cpx sum{za.re + zb.re, za.im + zb.im};
            const cpx diff{za.re - zb.re, za.im - zb.im};
            const cpx tw{fft->cosine[a], inverse ? -fft->sine[a] : fft->sine[a]};
            const cpx t = cmul(tw, diff);  // W * diff (conj(W) for the inverse)
            // j * t = (-t.im, t.re)
            if (!inverse)
                res[p] = cpx{0.5f * sum.re + 0.5f * t.im, 0.5f * sum.im - 0.5f * t.re};
            else
                res[p] = cpx{sum.re - t.im, sum.im + t.re};
        }
        out[idx[0]] = res[0];
        out[idx[1]] = res[1];
    }
}

orvela_fft *orvela_fft_create(unsigned n) {
    if (!order_fits(n)) return nullptr;
    const uint32_t size = 1u << n;
    orvela_fft *fft = static_cast<orvela_fft *>(calloc(1, sizeof(orvela_fft)));
    if (!fft) return nullptr;
    fft->n = n;
    fft->size = size;
    fft->work = static_cast<cpx *>(calloc(size, sizeof(cpx)));
    fft->bit_reverse = static_cast<uint32_t *>(calloc(size, sizeof(uint32_t)));
    if (!fft->work || !fft->bit_reverse) {
        orvela_fft_destroy(fft);
        return nullptr;
    }
    for (uint32_t i = 0; i < size; i++) fft->bit_reverse[i] = fft_bit_reverse(i, n);
    return fft;
}

void orvela_fft_destroy(orvela_fft *fft) {
    if (!fft) return;
    free(fft->work);
    free(fft->bit_reverse);
    free(fft);
}

void orvela_fft_run_fwd_fft(orvela_fft *fft, const orvela_fft_complex *in, orvela_fft_complex *out) {
    fft_transform(fft, in, out, -1);
}

void orvela_fft_run_inv_fft(orvela_fft *fft, const orvela_fft_complex *in, orvela_fft_complex *out) {
    fft_transform(fft, in, out, +1);
}

orvela_fft_real *orvela_fft_real_create(unsigned n) {
    if (n == 0 || !order_fits(n)) return nullptr;
    orvela_fft_real *fft = static_cast<orvela_fft_real *>(calloc(1, sizeof(orvela_fft_real)));
    if (!fft) return nullptr;
    fft->half = 1u << (n - 1);
    fft->half_fft = orvela_fft_create(n - 1);
    fft->work = static_cast<cpx *>(calloc(fft->half + 1, sizeof(cpx)));
    fft->sine = static_cast<float *>(calloc(fft->half, sizeof(float)));
    fft->cosine = static_cast<float *>(calloc(fft->half, sizeof(float)));
    if (!fft->half_fft || !fft->work || !fft->sine || !fft->cosine) {
        orvela_fft_real_destroy(fft);
        return nullptr;
    }
    fft_real_make_twiddles(fft);
    return fft;
}

void orvela_fft_real_destroy(orvela_fft_real *fft) {
    if (!fft) return;
    orvela_fft_destroy(fft->half_fft);
    free(fft->work);
    free(fft->sine);
    free(fft->cosine);
    free(fft);
}

void orvela_fft_real_run_fwd_fft(orvela_fft_real *fft, const float *in, orvela_fft_complex *out) {
    fft_transform(fft->half_fft, in, fft->work, -1);
    fft_real_split(fft, fft->work, out, 0);
}

void orvela_fft_real_run_inv_fft(orvela_fft_real *fft, const orvela_fft_complex *in, float *out) {
    fft_real_split(fft, in, fft->work, 1);
    fft_transform(fft->half_fft, fft->work, out, +1);
}

}  // extern "C"
