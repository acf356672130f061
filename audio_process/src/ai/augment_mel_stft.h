// Log-mel spectrogram front ends of the sound-event and audio-tagging models: a Hann window
// centred in the FFT frame, a triangular mel filter bank (Kaldi or HTK scale), optional
// pre-emphasis, natural-log or decibel compression and a fixed normalisation. Whole signals
// (reflect padding at both ends) or streams (reflect padding at the start, samples carried).
// Features are written frame after frame, mels floats per frame.
#ifndef AUGMENT_MEL_STFT_H
#define AUGMENT_MEL_STFT_H

#include <stddef.h>
#include <stdint.h>

#include "ooura_fft.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct augment_mel_stft {
    int mels;
    int sample_rate;
    int win_length;
    int hop;
    int n_fft;
    float fmin, fmax;
    uint8_t normalise;
    uint8_t preemphasis;
    uint8_t periodic;
    float *window;           // n_fft floats
    float **mel_basis;       // mels rows of n_fft/2 + 2 floats (weights of bins 0..n_fft/2)
    float preemphasis_coef;  // -0.97, added: y[i] = x[i] + coef * x[i-1]
    ooura_fft_ctx *fft;
    float *frame;            // n_fft + 2 floats
    float *power;            // n_fft/2 + 1 floats
    float *mel;              // mels floats
    uint8_t decibel;         // 10 log10 (1) or natural log (0)
    // Each band's non-zero weights lie in bins band_first[m] .. band_last[m] (empty: first > last).
    int *band_first;
    int *band_last;
} augment_mel_stft;

typedef struct streaming_mel_stft {
    augment_mel_stft *mel;  // not owned
    float *buffer;          // carried samples
    int capacity;           // n_fft
    int count;
    uint8_t first;          // 1 until the first chunk has been processed
    float last_sample;      // previous chunk's last raw sample (pre-emphasis across chunks)
    int need;               // fewest samples the next chunk may hold
    int total_frames;
    float *scratch;           // one chunk's pre-emphasised and padded samples, kept between chunks
    size_t scratch_capacity;  // floats
} streaming_mel_stft;

// mel_scale 0 Kaldi, 1 HTK (any other value: HTK conversions with triangles on the mel axis).
// NULL for a hop outside 1..n_fft, a win_length outside 1..n_fft, mels < 1 (printing the bank
// builder's message), an n_fft that is not a power of two of at least 4, or a failed allocation.
augment_mel_stft *augment_mel_stft_init(int mels, int sample_rate, int win_length, int hop, int n_fft,
                                        uint8_t normalise, uint8_t preemphasis, uint8_t periodic,
                                        uint8_t decibel, int mel_scale, float fmin, float fmax);
void augment_mel_stft_free(augment_mel_stft *mel);
// Frames of a whole signal into out (frames x mels floats); -1 for a NULL argument or a signal
// shorter than n_fft/2 + 1 samples (after pre-emphasis, which drops one).
int augment_mel_stft_forward(augment_mel_stft *mel, const float *signal, int n, float *out);
// Number of frames forward makes of n samples (0 when it would refuse them).
int augment_mel_stft_frame_count(const augment_mel_stft *mel, int n);

augment_mel_stft *create_model_mel(void);      // sound events: 128 Kaldi mels, 0..7000 Hz
augment_mel_stft *create_model_mel_ced(void);  // tagging: 64 HTK mels, 0..8000 Hz, dB

streaming_mel_stft *streaming_mel_stft_init(augment_mel_stft *mel);
int streaming_mel_stft_getneedinfo(streaming_mel_stft *s, int *need, int n, int *out_floats);
int streaming_mel_stft_process_frame(streaming_mel_stft *s, const float *in, int n, float *out);
int streaming_mel_stft_flush(streaming_mel_stft *s, float *out);
void streaming_mel_stft_free(streaming_mel_stft *s);

// Building blocks.
void create_hann_window(float *w, int n, uint8_t periodic);
float kaldi_hz_to_mel(float hz);
float kaldi_mel_to_hz(float mel);
float htk_hz_to_mel(float hz);
float htk_mel_to_hz(float mel);
void create_mel_basis(float **rows, int mels, int n_fft, int sample_rate, float fmin, float fmax,
                      int mel_scale);
void print_mel_basis(float **rows, int mels, int bins, int max_rows, int max_cols);
int apply_preemphasis(float *out, const float *in, int n, float alpha);
int apply_preemphasis_frame(float *out, const float *in, int n, float alpha, float previous);
void apply_mel_filter(float *out, const float *power, const augment_mel_stft *mel);
void apply_mel_filter_fbank(float *out, const float *power, const augment_mel_stft *mel);
float single_amplitude_to_db(float value);
void apply_fast_norm(float *out, const float *in, int n);
int apply_center_padding(float *out, const float *in, int n, int n_fft);
int apply_center_padding_frame(float *out, const float *in, int n, int n_fft);

#ifdef __cplusplus
}
#endif
#endif
