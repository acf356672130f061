// The neural unit's backends: the echo canceller and the noise suppressor (three-frame spectrum
// histories, recurrent state fed back from outputs to inputs) and the sound-event backend (mel
// frames collected in the feature buffer, one inference per stride).
#ifndef SIGMASTAR_BACKEND_H
#define SIGMASTAR_BACKEND_H

#include "ipu_helper.h"
#include "orvela_ai_backend.h"
#include "sed_feature.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIGMASTAR_FIRMWARE_PATH_SIZE 256

typedef struct sigmastar_aec_context {
    int hop;
    int fft_size;
    int bins;            // fft_size / 2 + 1
    int history_length;  // 3 x bins
    ipu_context_t *helper;  // NULL after a failed inference: the microphone passes through
    char firmware_path[SIGMASTAR_FIRMWARE_PATH_SIZE];
    float *mic_real_history;  // each 3 x bins + 2 floats, bin after bin, oldest frame first
    float *mic_imag_history;
    float *ref_real_history;
    float *ref_imag_history;
} sigmastar_aec_context;

typedef struct sigmastar_ns_context {
    int hop;
    int fft_size;
    int bins;
    int history_length;
    ipu_context_t *helper;
    char firmware_path[SIGMASTAR_FIRMWARE_PATH_SIZE];
    float *real_history;
    float *imag_history;
} sigmastar_ns_context;

typedef struct sigmastar_sed_context {
    ipu_context_t *helper;
    sed_feature_buffer *features;
    int output_frames;
    int classes;
    sed_inference_result_fn callback;
    void *user;
} sigmastar_sed_context;

void *sigmastar_aec_create_context(int hop, int fft_size, const char *model_path, const ai_backend_config *config);
void sigmastar_aec_process_internal(void *context, const float *mic, const float *ref, float *out);
void sigmastar_aec_destroy_context(void *context);

void *sigmastar_ns_create_context(int hop, int fft_size, const char *model_path, const ai_backend_config *config);
void sigmastar_ns_process_internal(void *context, const float *in, float *out);
void sigmastar_ns_destroy_context(void *context);

void *sigmastar_sed_create_context(const char *model_path, const sed_config *config);
void sigmastar_sed_put_features(void *context, const float *frames, int count, int dim);
void sigmastar_sed_set_callback(void *context, sed_inference_result_fn fn, void *user);
void sigmastar_sed_destroy_context(void *context);
// The feature buffer's runner: 1 when an inference ran, -1 when it failed.
int sigmastar_sed_run_inference(void *context);

#ifdef __cplusplus
}
#endif
#endif
