// Sound-event features: PCM to mel frames (extractor), and the ring of the newest mel frames
// that decides when an inference is due and hands the window out in mel-major order.
#ifndef SED_FEATURE_H
#define SED_FEATURE_H

#include <stdint.h>

#include "augment_mel_stft.h"
#include "orvela_ai_sed_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sed_feature_extractor {
    augment_mel_stft *mel;        // the model type's preset
    streaming_mel_stft *stream;
    int mels;
    int16_t *pcm;
    int pcm_capacity;
    int pcm_count;
    float *features;
    int feature_capacity;         // floats
    float *samples;               // the buffered PCM as floats, handed to the stream
    int sample_capacity;
} sed_feature_extractor;

// model_type 1 sound events (128 mels), 2 tagging (64 mels); the presets run at 16000 Hz, so
// any other rate, or a mel count other than the preset's, gives NULL.
sed_feature_extractor *sed_feature_extractor_init(int sample_rate, int mels, int model_type);
int sed_feature_extractor_putdata(sed_feature_extractor *ex, const int16_t *pcm, int n);
int sed_feature_extractor_process(sed_feature_extractor *ex, float **frames, int *count);
int sed_feature_extractor_get_feature_dim(const sed_feature_extractor *ex);
void sed_feature_extractor_reset(sed_feature_extractor *ex);
void sed_feature_extractor_free(sed_feature_extractor *ex);

typedef struct sed_feature_buffer {
    float *ring;        // capacity frames of mels floats
    int ring_length;    // capacity x mels
    int mels;
    int capacity;       // frames
    int write_index;    // slot of the next frame
    int window;         // frames per inference
    int hop;            // frames between inferences
    int since_last;     // frames put since the last completed inference
    int total;          // frames put since creation
} sed_feature_buffer;

typedef int (*sed_inference_runner)(void *arg);

// NULL for a NULL configuration, mels < 1, a frame length <= 0 or a failed allocation.
sed_feature_buffer *sed_feature_buffer_create(const sed_config *config);
void sed_feature_buffer_destroy(sed_feature_buffer *b);
void sed_feature_buffer_put(sed_feature_buffer *b, const float *frames, int count, int dim,
                            sed_inference_runner runner, void *runner_arg);
int sed_feature_buffer_should_run_inference(const sed_feature_buffer *b);
void sed_feature_buffer_get_inference_data(const sed_feature_buffer *b, float *out);
void sed_feature_buffer_inference_done(sed_feature_buffer *b);
void sed_feature_buffer_get_info(const sed_feature_buffer *b, int *window, int *mels);

#ifdef __cplusplus
}
#endif
#endif
