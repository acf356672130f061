// Real and complex FFT core and the split-spectrum wrapper.
//
// The complex core is an in-place radix-2 decimation-in-time transform on interleaved
// (re, im) pairs after a bit-reversal permutation. A real n-point transform runs as an
// n/2-point complex transform of (x[2j], x[2j+1]) followed by the usual even/odd split.
//
// Tables: w[0 .. n/4-1] = cos(2*pi*k/n), w[n/4 .. n/2-1] = sin(2*pi*k/n). Every twiddle either
// transform needs is one of these or one of them turned by a quarter circle, so n/2 floats hold
// all of them. ip[0] records the size the tables were built for (0 = none).
#include "ooura_fft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Core state kept in ip: [0] size whose tables w holds, [1] that table's quarter length.
constexpr int kIpLen = 2;

bool is_pow2(int n) { return n > 0 && (n & (n - 1)) == 0; }

int log2_of(int n) {
    int l = 0;
    while ((1 << l) < n) l++;
    return l;
}

struct Rev8 {
    unsigned char v[256];
    constexpr Rev8() : v() {
        for (int i = 0; i < 256; i++) {
            int r = 0;
            for (int b = 0; b < 8; b++)
                if (i & (1 << b)) r |= 1 << (7 - b);
            v[i] = (unsigned char)r;
        }
    }
};
constexpr Rev8 kRev8;

inline unsigned bit_reverse(unsigned j, int bits) {
    unsigned r = ((unsigned)kRev8.v[j & 255] << 24) | ((unsigned)kRev8.v[(j >> 8) & 255] << 16) |
                 ((unsigned)kRev8.v[(j >> 16) & 255] << 8) | (unsigned)kRev8.v[(j >> 24) & 255];
    return r >> (32 - bits);
}

// Builds the quarter-wave tables of an n-point transform in w when they are not there yet.
void make_tables(int n, int *ip, float *w) {
    if (ip[0] == n && ip[1] == n / 4) return;
    const int q = n / 4;
    // The angle step is formed in single precision; each cosine and sine in double.
    const float delta = 6.28318530717958647692f / (float)n;
    for (int k = 0; k < q; k++) {
        const double ang = (double)delta * (double)k;
        w[k] = (float)std::cos(ang);
        w[q + k] = (float)std::sin(ang);
    }
    ip[0] = n;
    ip[1] = q;
}

// In-place m-point complex transform of interleaved pairs, unscaled.
// sg = -1: exp(-2*pi*i*jk/m); sg = +1: exp(+2*pi*i*jk/m).
// c, s: cos and sin of 2*pi*k/(2m) for k < m/2.
void cfft(int m, float *a, int sg, const float *c, const float *s) {
    if (m < 2) return;
    const int bits = log2_of(m);
    for (int j = 1; j < m - 1; j++) {
        const int r = (int)bit_reverse((unsigned)j, bits);
        if (r > j) {
            float t0 = a[2 * j], t1 = a[2 * j + 1];
            a[2 * j] = a[2 * r];
            a[2 * j + 1] = a[2 * r + 1];
            a[2 * r] = t0;
            a[2 * r + 1] = t1;
        }
    }
    // Span 2: twiddle 1.
    for (int b = 0; b < m; b += 2) {
        float *p = a + 2 * b;
        const float ur = p[0], ui = p[1], vr = p[2], vi = p[3];
        p[0] = ur + vr;
        p[1] = ui + vi;
        p[2] = ur - vr;
        p[3] = ui - vi;
    }
    const float fsg = (float)sg;
    // Span 2h: twiddle exp(sg*2*pi*i*k/(2h)) = table entry k*(m/h) for k < h/2; the second
    // half of the k range is the first turned by sg*i.
    for (int h = 2; h < m; h <<= 1) {
        const int stride = m / h;
        const int hh = h / 2;
        for (int k = 0; k < hh; k++) {
            const float cr = c[k * stride];
            const float si = s[k * stride];
            const float w1r = cr, w1i = fsg * si;    // direct
            const float w2r = -si, w2i = fsg * cr;   // turned a quarter circle
            for (int b = 0; b < m; b += 2 * h) {
                float *p = a + 2 * (b + k);
                float *q = p + 2 * h;
                float vr = q[0] * w1r - q[1] * w1i;
                float vi = q[0] * w1i + q[1] * w1r;
                float ur = p[0], ui = p[1];
                p[0] = ur + vr;
                p[1] = ui + vi;
                q[0] = ur - vr;
                q[1] = ui - vi;
                p += 2 * hh;
                q += 2 * hh;
                vr = q[0] * w2r - q[1] * w2i;
                vi = q[0] * w2i + q[1] * w2r;
                ur = p[0];
                ui = p[1];
                p[0] = ur + vr;
                p[1] = ui + vi;
                q[0] = ur - vr;
                q[1] = ui - vi;
            }
        }
    }
}

bool core_args_ok(int n, const float *a, const int *ip, const float *w) {
    return a != nullptr && ip != nullptr && w != nullptr && n >= 2 && is_pow2(n);
}

}  // namespace

extern "C" {

int ooura_fft_ip_len(int n) {
    // Room for the core's own state and the classic sqrt(n/2) bit-reversal work area.
    if (n < 2) return kIpLen;
    return kIpLen + (int)std::sqrt((double)(n / 2)) + 1;
}

void cdft(int n, int isgn, float *a, int *ip, float *w) {
    if (!core_args_ok(n, a, ip, w)) return;
    const int m = n / 2;
    if (m < 2) return;  // one complex value: its own transform
    make_tables(n, ip, w);
    cfft(m, a, isgn >= 0 ? 1 : -1, w, w + n / 4);
}

void rdft(int n, int isgn, float *a, int *ip, float *w) {
    if (!core_args_ok(n, a, ip, w)) return;
    if (n == 2) {
        const float x0 = a[0], x1 = a[1];
        if (isgn >= 0) {
            a[0] = x0 + x1;
            a[1] = x0 - x1;
        } else {
            a[0] = 0.5f * (x0 + x1);
            a[1] = 0.5f * (x0 - x1);
        }
        return;
    }
    make_tables(n, ip, w);
    const int m = n / 2;
    const float *c = w;
    const float *s = w + n / 4;
    if (isgn >= 0) {
        // Z = sum z[j] e^{+}, z[j] = a[2j] + i a[2j+1]; then Y[k] = E[k] + e^{+2 pi i k/n} O[k].
        cfft(m, a, 1, c, s);
        const float z0r = a[0], z0i = a[1];
        a[0] = z0r + z0i;
        a[1] = z0r - z0i;
        for (int k = 1; k < m / 2; k++) {
            const int j = m - k;
            const float zr1 = a[2 * k], zi1 = a[2 * k + 1];
            const float zr2 = a[2 * j], zi2 = a[2 * j + 1];
            const float er = 0.5f * (zr1 + zr2), ei = 0.5f * (zi1 - zi2);
            const float orr = 0.5f * (zi1 + zi2), oi = -0.5f * (zr1 - zr2);
            const float wr = c[k], wi = s[k];
            const float tr = wr * orr - wi * oi;
            const float ti = wr * oi + wi * orr;
            a[2 * k] = er + tr;
            a[2 * k + 1] = ei + ti;
            a[2 * j] = er - tr;
            a[2 * j + 1] = ti - ei;
        }
        // Bin m/2 (a quarter of n): E + i*O = Z[m/2] itself, already in place.
    } else {
        const float y0 = a[0], ym = a[1];
        a[0] = 0.5f * (y0 + ym);
        a[1] = 0.5f * (y0 - ym);
        for (int k = 1; k < m / 2; k++) {
            const int j = m - k;
            const float yr1 = a[2 * k], yi1 = a[2 * k + 1];
            const float yr2 = a[2 * j], yi2 = a[2 * j + 1];
            const float er = 0.5f * (yr1 + yr2), ei = 0.5f * (yi1 - yi2);
            const float tr = 0.5f * (yr1 - yr2), ti = 0.5f * (yi1 + yi2);
            const float wr = c[k], wi = s[k];
            const float orr = tr * wr + ti * wi;
            const float oi = ti * wr - tr * wi;
            a[2 * k] = er - oi;
            a[2 * k + 1] = ei + orr;
            a[2 * j] = er + oi;
            a[2 * j + 1] = orr - ei;
        }
        cfft(m, a, -1, c, s);
    }
}

ooura_fft_ctx *ooura_fft_init(int n, int channels) {
    if (n < 4 || !is_pow2(n) || channels < 1) return nullptr;
    ooura_fft_ctx *ctx = (ooura_fft_ctx *)std::calloc(1, sizeof(ooura_fft_ctx));
    if (!ctx) return nullptr;
    ctx->channels = channels;
    ctx->size = n;
    ctx->work = (float **)std::calloc((size_t)channels, sizeof(float *));
    ctx->tables = (float **)std::calloc((size_t)channels, sizeof(float *));
    ctx->ip = (int **)std::calloc((size_t)channels, sizeof(int *));
    if (!ctx->work || !ctx->tables || !ctx->ip) {
        ooura_fft_uinit(ctx);
        return nullptr;
    }
    const int iplen = ooura_fft_ip_len(n);
    for (int ch = 0; ch < channels; ch++) {
        ctx->work[ch] = (float *)std::calloc((size_t)n, sizeof(float));
        ctx->tables[ch] = (float *)std::calloc((size_t)n, sizeof(float));
        ctx->ip[ch] = (int *)std::calloc((size_t)iplen, sizeof(int));
        if (!ctx->work[ch] || !ctx->tables[ch] || !ctx->ip[ch]) {
            ooura_fft_uinit(ctx);
            return nullptr;
        }
        // Tables are built once here; every later transform of this size reuses them.
        make_tables(n, ctx->ip[ch], ctx->tables[ch]);
    }
    return ctx;
}

void ooura_fft_uinit(ooura_fft_ctx *ctx) {
    if (!ctx) return;
    for (int ch = 0; ch < ctx->channels; ch++) {
        if (ctx->work) std::free(ctx->work[ch]);
        if (ctx->tables) std::free(ctx->tables[ch]);
        if (ctx->ip) std::free(ctx->ip[ch]);
    }
    std::free(ctx->work);
    std::free(ctx->tables);
    std::free(ctx->ip);
    std::free(ctx);
}

void ooura_fft_fft(ooura_fft_ctx *ctx, float *data) {
    if (!ctx || !data) return;
    const int n = ctx->size;
    const int half = n / 2;
    for (int ch = 0; ch < ctx->channels; ch++) {
        float *x = data + (size_t)ch * (size_t)(n + 2);
        float *wk = ctx->work[ch];
        std::memcpy(wk, x, sizeof(float) * (size_t)n);
        rdft(n, 1, wk, ctx->ip[ch], ctx->tables[ch]);
        float *re = x;
        float *im = x + half + 1;
        re[0] = wk[0];
        re[half] = wk[1];
        for (int k = 1; k < half; k++) re[k] = wk[2 * k];
        // The core's sine sums are the negated imaginary parts of exp(-i..) bins.
        for (int k = 1; k < half; k++) im[k] = -wk[2 * k + 1];
        im[0] = 0.0f;
        im[half] = 0.0f;
    }
}

void ooura_fft_ifft(ooura_fft_ctx *ctx, float *data) {
    if (!ctx || !data) return;
    const int n = ctx->size;
    const int half = n / 2;
    const float scale = 2.0f / (float)n;
    for (int ch = 0; ch < ctx->channels; ch++) {
        float *x = data + (size_t)ch * (size_t)(n + 2);
        float *wk = ctx->work[ch];
        const float *re = x;
        const float *im = x + half + 1;
        for (int k = 0; k < half; k++) {
            wk[2 * k] = re[k];
            wk[2 * k + 1] = -im[k];
        }
        wk[1] = re[half];
        rdft(n, -1, wk, ctx->ip[ch], ctx->tables[ch]);
        for (int j = 0; j < n; j++) x[j] = wk[j] * scale;
    }
}

}  // extern "C"
