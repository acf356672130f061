// Streaming short-time Fourier transform with weighted overlap-add synthesis.
// Each forward call takes one hop of samples and gives the split spectrum (frame + 2 floats) of
// the windowed last frame of input; each inverse call takes such a spectrum and gives one hop
// of output, normalised by the accumulated squared window, delayed by frame - hop samples.
#ifndef ORVELA_STFT_PROCESSOR_H
#define ORVELA_STFT_PROCESSOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_stft_processor_cfg {
    int frame_size;       // frame length in samples (a power of two, at least 4); default 256
    int hop_size;         // hop length in samples, 1 .. frame_size - 1; default 128
    uint8_t sqrt_window;  // 1: square-root periodic Hann, 0: periodic Hann; default 0
} orvela_stft_processor_cfg;

typedef struct orvela_stft_processor orvela_stft_processor;

void orvela_stft_processor_cfg_init(orvela_stft_processor_cfg *cfg);
// NULL when cfg is NULL, frame or hop < 1, hop >= frame, the frame is no FFT size or memory runs out.
orvela_stft_processor *orvela_stft_processor_create(const orvela_stft_processor_cfg *cfg);
int orvela_stft_processor_destroy(orvela_stft_processor *p);
int orvela_stft_processor_reset(orvela_stft_processor *p);
// hop_in: hop samples; spectrum: frame + 2 floats out.
int orvela_stft_processor_forward(orvela_stft_processor *p, const float *hop_in, float *spectrum);
// spectrum (frame + 2 floats) is consumed and overwritten; hop_out: hop samples out.
int orvela_stft_processor_inverse(orvela_stft_processor *p, float *spectrum, float *hop_out);
int orvela_stft_processor_get_config(const orvela_stft_processor *p, orvela_stft_processor_cfg *cfg_out);
// Only the window flag may change (the window is rebuilt); another frame or hop answers -1.
int orvela_stft_processor_set_config(orvela_stft_processor *p, const orvela_stft_processor_cfg *cfg);

#ifdef __cplusplus
}
#endif

#endif
