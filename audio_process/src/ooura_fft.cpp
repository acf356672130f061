// Real and complex FFT core and the split-spectrum wrapper.
//
// The complex core is an in-place radix-2 decimation-in-time transform on interleaved
// (re, im) pairs after a bit-reversal permutation. A real n-point transform runs as an
// n/2-point complex transform of (x[2j], x[2j+1]) followed by the usual even/odd split.
//
// Tables: w[0 .. n/4-1] = cos(2*pi*k/n), w[n/4 .. n/2-1] = sin(2*pi*k/n). Every twiddle either
// transform needs is one of these or one of them turned by a quarter circle, so n/2 floats hold
// all of them. ip[0] records the size the tables were built for (0 = none).
//
// The multi-channel wrapper runs rdft below 32 points; from 32 points on it runs the vector
// path further down, which computes the same transform with its own per-context tables.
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


// ---- Fast path of the wrapper ----
// The wrapper's transforms run a Stockham (self-sorting) radix-4 complex transform, with a final
// radix-2 stage for odd powers of two, on interleaved pairs held four to an 8-float vector, and
// fuse the even/odd split with writing the split spectrum. Stockham needs a second buffer, and
// the wrapper has one (its work array) besides a scratch array of its own, so no bit reversal
// pass is needed. Twiddles are stored per stage, expanded for the vector complex product.
// Results agree with rdft to rounding; the tables are built once per context.
// On x86-64 the two entry points are also built for AVX2 and chosen when the processor has it;
// the vector code itself is plain GCC vector arithmetic.

// (Not under ThreadSanitizer, whose run-time is not up yet when the clone resolvers run.)
#ifndef FAST_CLONES
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define FAST_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FAST_CLONES
#endif
#endif
// The vectors never cross a call (everything below is inlined into the two entry points), so
// the 32-byte vector calling convention does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
#define FAST_INLINE inline __attribute__((always_inline))

typedef float vf __attribute__((vector_size(32)));
typedef int vi __attribute__((vector_size(32)));
constexpr int kLanes = 4;  // complex values per vector

FAST_INLINE vf ld(const float *p) {
    vf v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
FAST_INLINE void st(float *p, const vf &v) { std::memcpy(p, &v, sizeof v); }
FAST_INLINE vf swap_ri(const vf &a) { return __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6); }
FAST_INLINE vf reverse8(const vf &a) { return __builtin_shufflevector(a, a, 7, 6, 5, 4, 3, 2, 1, 0); }
// Lane-wise complex product with tr = (wr0, wr0, wr1, wr1, ..), ti = (-wi0, wi0, -wi1, wi1, ..).
FAST_INLINE vf cmul(const vf &a, const vf &tr, const vf &ti) { return a * tr + swap_ri(a) * ti; }
// Multiplies by sg*i: forward (sg = -1) (x, y) -> (y, -x), inverse (x, y) -> (-y, x).
FAST_INLINE vf rot(const vf &a, const vf &sgn) { return swap_ri(a) * sgn; }

struct FastPlan {
    int m;          // complex points, n/2
    int stages;     // radix-4 stages, then one radix-2 stage when `radix2`
    bool radix2;
    float *tw[2];   // per direction (0 forward e^-, 1 inverse e^+): every stage's twiddles
    float *c;       // cos(2*pi*k/n), k < n/4, for the even/odd split
    float *s;       // sin(2*pi*k/n)
    float *scratch; // n floats
};

struct CtxImpl {
    ooura_fft_ctx pub;  // first, so the public pointer is this record's
    FastPlan *plan;     // NULL for sizes below 32, which take rdft
};

void free_plan(FastPlan *p) {
    if (!p) return;
    std::free(p->tw[0]);
    std::free(p->tw[1]);
    std::free(p->c);
    std::free(p->s);
    std::free(p->scratch);
    std::free(p);
}

// Floats of stage twiddles: 48 per four k in each radix-4 stage past the first (Ns >= 4),
// 16 per four j in the radix-2 stage.
constexpr int kTw4 = 6 * 2 * kLanes;
constexpr int kTw2 = 2 * 2 * kLanes;
size_t twiddle_floats(int m) {
    size_t total = 0;
    int ns = 4;
    const int l = log2_of(m);
    for (int st4 = 1; st4 < l / 2; st4++, ns *= 4) total += (size_t)(ns / kLanes) * kTw4;
    if (l % 2) total += (size_t)(m / 2 / kLanes) * kTw2;
    return total;
}

void put_twiddle(float *tr, float *ti, int lane, double ang, int sg) {
    const float wr = (float)std::cos(ang), wi = (float)(sg * std::sin(ang));
    tr[2 * lane] = wr;
    tr[2 * lane + 1] = wr;
    ti[2 * lane] = -wi;
    ti[2 * lane + 1] = wi;
}

FastPlan *make_plan(int n) {
    if (n < 32) return nullptr;  // the vector loops need at least 16 complex points
    FastPlan *p = (FastPlan *)std::calloc(1, sizeof(FastPlan));
    if (!p) return nullptr;
    const int m = n / 2;
    const int l = log2_of(m);
    p->m = m;
    p->stages = l / 2;
    p->radix2 = (l % 2) != 0;
    const size_t ntw = twiddle_floats(m) + 8;
    p->tw[0] = (float *)std::calloc(ntw, sizeof(float));
    p->tw[1] = (float *)std::calloc(ntw, sizeof(float));
    p->c = (float *)std::calloc((size_t)n / 4, sizeof(float));
    p->s = (float *)std::calloc((size_t)n / 4, sizeof(float));
    p->scratch = (float *)std::calloc((size_t)n, sizeof(float));
    if (!p->tw[0] || !p->tw[1] || !p->c || !p->s || !p->scratch) {
        free_plan(p);
        return nullptr;
    }
    const float delta = 6.28318530717958647692f / (float)n;
    for (int k = 0; k < n / 4; k++) {
        const double ang = (double)delta * (double)k;
        p->c[k] = (float)std::cos(ang);
        p->s[k] = (float)std::sin(ang);
    }
    for (int dir = 0; dir < 2; dir++) {
        const int sg = dir == 0 ? -1 : 1;
        float *t = p->tw[dir];
        int ns = 4;
        for (int st4 = 1; st4 < p->stages; st4++, ns *= 4) {
            for (int k = 0; k < ns; k += kLanes) {
                for (int r = 1; r <= 3; r++) {
                    float *tr = t + (r - 1) * 4 * kLanes;
                    for (int lane = 0; lane < kLanes; lane++)
                        put_twiddle(tr, tr + 2 * kLanes, lane, 2.0 * M_PI * r * (k + lane) / (4.0 * ns), sg);
                }
                t += kTw4;
            }
        }
        if (p->radix2) {
            for (int j = 0; j < m / 2; j += kLanes) {
                for (int lane = 0; lane < kLanes; lane++)
                    put_twiddle(t, t + 2 * kLanes, lane, 2.0 * M_PI * (j + lane) / m, sg);
                t += kTw2;
            }
        }
    }
    return p;
}

// First radix-4 stage (sub-transforms of 1 point): twiddles 1, outputs of j at 4j..4j+3.
FAST_INLINE void stage4_first(int m, const float *x, float *y, const vf &sgn) {
    const int q = m / 4;
    for (int j = 0; j < q; j += kLanes) {
        const vf a0 = ld(x + 2 * j), a1 = ld(x + 2 * (j + q));
        const vf a2 = ld(x + 2 * (j + 2 * q)), a3 = ld(x + 2 * (j + 3 * q));
        const vf t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, t3 = rot(a1 - a3, sgn);
        const vf x0 = t0 + t2, x2 = t0 - t2, x1 = t1 + t3, x3 = t1 - t3;
        // 4 x 4 complex transpose: output j + i is (x0, x1, x2, x3) of lane i.
        const vf a = __builtin_shufflevector(x0, x1, 0, 1, 8, 9, 4, 5, 12, 13);
        const vf b = __builtin_shufflevector(x0, x1, 2, 3, 10, 11, 6, 7, 14, 15);
        const vf c = __builtin_shufflevector(x2, x3, 0, 1, 8, 9, 4, 5, 12, 13);
        const vf d = __builtin_shufflevector(x2, x3, 2, 3, 10, 11, 6, 7, 14, 15);
        float *o = y + 8 * j;
        st(o, __builtin_shufflevector(a, c, 0, 1, 2, 3, 8, 9, 10, 11));
        st(o + 8, __builtin_shufflevector(b, d, 0, 1, 2, 3, 8, 9, 10, 11));
        st(o + 16, __builtin_shufflevector(a, c, 4, 5, 6, 7, 12, 13, 14, 15));
        st(o + 24, __builtin_shufflevector(b, d, 4, 5, 6, 7, 12, 13, 14, 15));
    }
}

// Radix-4 stage joining sub-transforms of ns points (ns >= 4).
FAST_INLINE void stage4(int m, int ns, const float *x, float *y, const float *tw, const vf &sgn) {
    const int q = m / 4;
    for (int j = 0; j < q; j += kLanes) {
        const int k = j & (ns - 1);
        const int base = (j - k) * 4 + k;
        const float *t = tw + (k / kLanes) * kTw4;
        const vf a0 = ld(x + 2 * j);
        const vf a1 = cmul(ld(x + 2 * (j + q)), ld(t), ld(t + 8));
        const vf a2 = cmul(ld(x + 2 * (j + 2 * q)), ld(t + 16), ld(t + 24));
        const vf a3 = cmul(ld(x + 2 * (j + 3 * q)), ld(t + 32), ld(t + 40));
        const vf t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, t3 = rot(a1 - a3, sgn);
        st(y + 2 * base, t0 + t2);
        st(y + 2 * (base + ns), t1 + t3);
        st(y + 2 * (base + 2 * ns), t0 - t2);
        st(y + 2 * (base + 3 * ns), t1 - t3);
    }
}

// Final radix-2 stage joining two halves of m/2 points.
FAST_INLINE void stage2_last(int m, const float *x, float *y, const float *tw) {
    const int h = m / 2;
    for (int j = 0; j < h; j += kLanes) {
        const float *t = tw + (j / kLanes) * kTw2;
        const vf a0 = ld(x + 2 * j);
        const vf a1 = cmul(ld(x + 2 * (j + h)), ld(t), ld(t + 8));
        st(y + 2 * j, a0 + a1);
        st(y + 2 * (j + h), a0 - a1);
    }
}

// m-point complex transform from src, through the two buffers a and b, into dst (dst may be
// src's buffer only when it is neither a nor b). dir 0: e^-, 1: e^+.
FAST_INLINE void fast_cfft(const FastPlan *p, int dir, const float *src, float *a, float *b, float *dst) {
    const vf sgn = dir == 0 ? (vf){1, -1, 1, -1, 1, -1, 1, -1} : (vf){-1, 1, -1, 1, -1, 1, -1, 1};
    const int total = p->stages + (p->radix2 ? 1 : 0);
    const float *tw = p->tw[dir];
    const float *in = src;
    int done = 0;
    auto next_out = [&](const float *cur) -> float * {
        if (done == total - 1) return dst;
        return cur == a ? b : a;
    };
    float *out = next_out(in);
    stage4_first(p->m, in, out, sgn);
    in = out;
    done++;
    for (int ns = 4; done < p->stages; ns *= 4) {
        out = next_out(in);
        stage4(p->m, ns, in, out, tw, sgn);
        tw += (size_t)(ns / kLanes) * kTw4;
        in = out;
        done++;
    }
    if (p->radix2) {
        out = next_out(in);
        stage2_last(p->m, in, out, tw);
    }
}

FAST_CLONES void fast_forward(const FastPlan *p, float *data, float *work) {
    const int m = p->m;
    // Z = sum z[j] e^-, z[j] = x[2j] + i x[2j+1]; left in work or scratch, never in data.
    const int total = p->stages + (p->radix2 ? 1 : 0);
    float *z = (total % 2) ? work : p->scratch;
    fast_cfft(p, 0, data, work, p->scratch, z);
    float *re = data, *im = data + m + 1;
    const float z0r = z[0], z0i = z[1];
    re[0] = z0r + z0i;
    re[m] = z0r - z0i;
    im[0] = 0.0f;
    im[m] = 0.0f;
    // Eight bins k..k+7 and their mirrors m-k..m-k-7 at a time, bins 1..7 on their own.
    auto one = [&](int k) {
        const int j = m - k;
        const float zr1 = z[2 * k], zi1 = z[2 * k + 1];
        const float zr2 = z[2 * j], zi2 = z[2 * j + 1];
        const float er = 0.5f * (zr1 + zr2), ei = 0.5f * (zi1 - zi2);
        const float orr = 0.5f * (zi1 + zi2), oi = -0.5f * (zr1 - zr2);
        const float c = p->c[k], s = p->s[k];
        const float tr = c * orr + s * oi;
        const float ti = c * oi - s * orr;
        re[k] = er + tr;
        im[k] = ei + ti;
        re[j] = er - tr;
        im[j] = ti - ei;
    };
    for (int k = 1; k < 8; k++) one(k);
    const vf half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    for (int k = 8; k < m / 2; k += 8) {
        const int j = m - k - 7;  // lowest of the eight mirrors
        const vf a = ld(z + 2 * k), b = ld(z + 2 * k + 8);
        const vf cc = ld(z + 2 * j), d = ld(z + 2 * j + 8);
        const vf zr1 = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        const vf zi1 = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
        const vf zr2 = __builtin_shufflevector(cc, d, 14, 12, 10, 8, 6, 4, 2, 0);
        const vf zi2 = __builtin_shufflevector(cc, d, 15, 13, 11, 9, 7, 5, 3, 1);
        const vf er = half * (zr1 + zr2), ei = half * (zi1 - zi2);
        const vf orr = half * (zi1 + zi2), oi = -half * (zr1 - zr2);
        const vf c = ld(p->c + k), s = ld(p->s + k);
        const vf tr = c * orr + s * oi;
        const vf ti = c * oi - s * orr;
        st(re + k, er + tr);
        st(im + k, ei + ti);
        st(re + j, reverse8(er - tr));
        st(im + j, reverse8(ti - ei));
    }
    re[m / 2] = z[m];
    im[m / 2] = -z[m + 1];
}

FAST_CLONES void fast_inverse(const FastPlan *p, float *data, float *work) {
    const int m = p->m;
    const float *re = data, *im = data + m + 1;
    // Z from the split spectrum, already divided by m so that the unscaled e^+ transform
    // returns the samples themselves.
    const float h = 0.5f / (float)m;
    float *z = work;
    z[0] = h * (re[0] + re[m]);
    z[1] = h * (re[0] - re[m]);
    auto one = [&](int k) {
        const int j = m - k;
        const float er = h * (re[k] + re[j]), ei = h * (im[k] - im[j]);
        const float tr = h * (re[k] - re[j]), ti = h * (im[k] + im[j]);
        const float c = p->c[k], s = p->s[k];
        const float orr = tr * c - ti * s;
        const float oi = tr * s + ti * c;
        z[2 * k] = er - oi;
        z[2 * k + 1] = ei + orr;
        z[2 * j] = er + oi;
        z[2 * j + 1] = orr - ei;
    };
    for (int k = 1; k < 8; k++) one(k);
    const vf hv = {h, h, h, h, h, h, h, h};
    for (int k = 8; k < m / 2; k += 8) {
        const int j = m - k - 7;
        const vf rk = ld(re + k), ik = ld(im + k);
        const vf rj = reverse8(ld(re + j)), ij = reverse8(ld(im + j));
        const vf er = hv * (rk + rj), ei = hv * (ik - ij);
        const vf tr = hv * (rk - rj), ti = hv * (ik + ij);
        const vf c = ld(p->c + k), s = ld(p->s + k);
        const vf orr = tr * c - ti * s;
        const vf oi = tr * s + ti * c;
        const vf zr1 = er - oi, zi1 = ei + orr;
        const vf zr2 = er + oi, zi2 = orr - ei;  // lane l is bin m-k-l
        st(z + 2 * k, __builtin_shufflevector(zr1, zi1, 0, 8, 1, 9, 2, 10, 3, 11));
        st(z + 2 * k + 8, __builtin_shufflevector(zr1, zi1, 4, 12, 5, 13, 6, 14, 7, 15));
        st(z + 2 * j, __builtin_shufflevector(zr2, zi2, 7, 15, 6, 14, 5, 13, 4, 12));
        st(z + 2 * j + 8, __builtin_shufflevector(zr2, zi2, 3, 11, 2, 10, 1, 9, 0, 8));
    }
    z[m] = 2.0f * h * re[m / 2];
    z[m + 1] = -2.0f * h * im[m / 2];
    fast_cfft(p, 1, z, p->scratch, work, data);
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
    CtxImpl *impl = (CtxImpl *)std::calloc(1, sizeof(CtxImpl));
    if (!impl) return nullptr;
    ooura_fft_ctx *ctx = &impl->pub;
    ctx->channels = channels;
    ctx->size = n;
    ctx->work = (float **)std::calloc((size_t)channels, sizeof(float *));
    ctx->tables = (float **)std::calloc((size_t)channels, sizeof(float *));
    ctx->ip = (int **)std::calloc((size_t)channels, sizeof(int *));
    if (!ctx->work || !ctx->tables || !ctx->ip) {
        ooura_fft_uinit(ctx);
        return nullptr;
    }
    impl->plan = make_plan(n);
    if (n >= 32 && !impl->plan) {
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
    CtxImpl *impl = reinterpret_cast<CtxImpl *>(ctx);
    free_plan(impl->plan);
    std::free(impl);
}

void ooura_fft_fft(ooura_fft_ctx *ctx, float *data) {
    if (!ctx || !data) return;
    const int n = ctx->size;
    const int half = n / 2;
    const FastPlan *plan = reinterpret_cast<CtxImpl *>(ctx)->plan;
    for (int ch = 0; ch < ctx->channels; ch++) {
        float *x = data + (size_t)ch * (size_t)(n + 2);
        float *wk = ctx->work[ch];
        if (plan) {
            fast_forward(plan, x, wk);
            continue;
        }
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
    const FastPlan *plan = reinterpret_cast<CtxImpl *>(ctx)->plan;
    for (int ch = 0; ch < ctx->channels; ch++) {
        float *x = data + (size_t)ch * (size_t)(n + 2);
        float *wk = ctx->work[ch];
        if (plan) {
            fast_inverse(plan, x, wk);
            continue;
        }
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
