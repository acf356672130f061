// Radix-2 FFT of the microphone-array code (beamformer and localizer): a complex transform of
// N = 2^n points (decimation in frequency, single precision) and a real transform of N points
// built on a complex one of N/2 points.
//
// Spectra are interleaved (real, imaginary) pairs; the real forward transform gives bins
// 0..N/2, bin k = sum_j x[j] * exp(-2*pi*i*j*k/N). Neither direction scales: forward then
// inverse multiplies the signal by N.
#ifndef ORVELA_FFT_H
#define ORVELA_FFT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_fft_complex {
    float re;
    float im;
} orvela_fft_complex;

typedef struct orvela_fft {
    orvela_fft_complex *work;  // N values
    uint32_t *bit_reverse;     // N entries: i with its low n bits reversed
    uint32_t n;                // log2 of the size
    uint32_t size;             // N
} orvela_fft;

typedef struct orvela_fft_real {
    orvela_fft *half_fft;      // complex transform of N/2 points
    uint32_t half;             // N/2
    orvela_fft_complex *work;  // N/2 values
    float *sine;               // N/2 entries: sin(-2*pi*k/N)
    float *cosine;             // N/2 entries: cos(-2*pi*k/N)
} orvela_fft_real;

// A transform of 2^n points, or NULL when 2^n does not fit the address space or memory runs out.
orvela_fft *orvela_fft_create(unsigned n);
void orvela_fft_destroy(orvela_fft *fft);
// N values in, N out; in and out may be the same array.
void orvela_fft_run_fwd_fft(orvela_fft *fft, const orvela_fft_complex *in, orvela_fft_complex *out);
void orvela_fft_run_inv_fft(orvela_fft *fft, const orvela_fft_complex *in, orvela_fft_complex *out);

// A real transform of 2^n points (n >= 1), or NULL for n = 0, a size too large or no memory.
orvela_fft_real *orvela_fft_real_create(unsigned n);
void orvela_fft_real_destroy(orvela_fft_real *fft);
// N reals in, N/2 + 1 bins out.
void orvela_fft_real_run_fwd_fft(orvela_fft_real *fft, const float *in, orvela_fft_complex *out);
// N/2 + 1 bins in (left unchanged; the imaginary parts of bins 0 and N/2 are not read), N reals out.
void orvela_fft_real_run_inv_fft(orvela_fft_real *fft, const orvela_fft_complex *in, float *out);

#ifdef __cplusplus
}
#endif

#endif
