// Settings of one sound-event or audio-tagging service: 17 fields of 32 bits.
#ifndef ORVELA_AI_SED_CONFIG_H
#define ORVELA_AI_SED_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sed_config {
    uint32_t platform;        // backend platform number (orvela_ai_platform)
    int model_type;           // 1 sound events, 2 tagging
    int sample_rate;          // Hz
    int window_length;        // samples (fixed by the mel preset)
    int hop;                  // samples
    int fft_size;
    int mels;
    int median_length;        // output frames
    int stride_ms;            // inference stride
    float fmin, fmax;         // Hz
    float threshold;          // detection threshold
    int window_frames;        // mel frames per inference
    float frame_ms;           // length of one mel frame
    int output_frames;        // model output frames
    int classes;
    uint32_t ipu_variable_buffersize;  // bytes, 0 = scan the model directory
} sed_config;

#ifdef __cplusplus
}
#endif
#endif
