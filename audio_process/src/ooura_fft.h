// Real FFT of the spectral code: a packed real/complex transform core (rdft, cdft) and a
// multi-channel wrapper that produces the split spectrum layout.
//
// Split spectrum of an N-point frame: N + 2 floats per channel, real parts of bins 0..N/2
// followed by the imaginary parts of the same bins. Bin k is sum_j x[j] * exp(-2*pi*i*j*k/N),
// unscaled; the imaginary parts of bins 0 and N/2 are 0. Channels lie one after the other.
#ifndef OOURA_FFT_H
#define OOURA_FFT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ooura_fft_ctx {
    int channels;
    int size;        // N: a power of two, at least 4
    float **work;    // per channel: N floats, the buffer the core transforms in place
    float **tables;  // per channel: N floats for the core's cosine/sine tables
    int **ip;        // per channel: the core's table state and work area (ooura_fft_ip_len(N) ints)
} ooura_fft_ctx;

// Number of ints the core needs in ip for an n-point transform.
int ooura_fft_ip_len(int n);

// A context for n-point transforms of `channels` channels, or NULL when n is not a power of two,
// n < 4, channels < 1 or memory runs out.
ooura_fft_ctx *ooura_fft_init(int n, int channels);
// Forward transform of every channel in place: N samples in, split spectrum (N + 2 floats) out.
void ooura_fft_fft(ooura_fft_ctx *ctx, float *data);
// Inverse of ooura_fft_fft in place: split spectrum in, N samples out (scaled so that
// ifft(fft(x)) = x); the two floats behind each channel's N samples are left as they were.
void ooura_fft_ifft(ooura_fft_ctx *ctx, float *data);
// Frees the context and everything it holds; NULL and partly built contexts are taken.
void ooura_fft_uinit(ooura_fft_ctx *ctx);

// Core real transform of a[0..n-1] in place (n a power of two, at least 2).
// isgn = 1: a[2k] = sum_j a[j]*cos(2*pi*j*k/n), a[2k+1] = sum_j a[j]*sin(2*pi*j*k/n) for
//           0 < k < n/2; a[0] = sum of all samples, a[1] = alternating sum (bin n/2).
// isgn = -1: takes that packing back; rdft(1) followed by rdft(-1) gives the input times n/2.
// ip: at least ooura_fft_ip_len(n) ints; w: at least n/2 floats. ip[0] = 0 makes the core
// rebuild its tables in w (they are also rebuilt when w holds the tables of another size).
void rdft(int n, int isgn, float *a, int *ip, float *w);
// Core complex transform of n/2 complex values a[2j] + i*a[2j+1] in place (n a power of two,
// at least 2): isgn = 1 gives X[k] = sum_j x[j]*exp(2*pi*i*j*k/(n/2)), isgn = -1 the same with
// exp(-2*pi*i*j*k/(n/2)); neither direction is scaled. ip and w as for rdft.
void cdft(int n, int isgn, float *a, int *ip, float *w);

#ifdef __cplusplus
}
#endif

#endif
