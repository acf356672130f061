// Backends of the neural front ends and of the sound-event service: the records a front end
// chooses by platform number, their configuration, and the lists they are chosen from.
#ifndef ORVELA_AI_BACKEND_H
#define ORVELA_AI_BACKEND_H

#include <stdint.h>

#include "audio_process_config.h"
#include "orvela_ai_sed_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ai_backend_config {
    uint32_t platform;                 // orvela_ai_platform
    uint32_t ipu_variable_buffersize;  // platform 2 only; 0: the largest over the model's directory
} ai_backend_config;

typedef void (*ai_aec_process_fn)(void *context, const float *mic_spectrum, const float *ref_spectrum,
                                  float *out_spectrum);
typedef void (*ai_ns_process_fn)(void *context, const float *spectrum, float *out_spectrum);

// The processing slot: the echo canceller's records fill aec, the noise suppressor's ns.
typedef union ai_backend_process_fn {
    ai_aec_process_fn aec;
    ai_ns_process_fn ns;
#ifdef __cplusplus
    constexpr ai_backend_process_fn(ai_aec_process_fn f) : aec(f) {}
    constexpr ai_backend_process_fn(ai_ns_process_fn f) : ns(f) {}
#endif
} ai_backend_process_fn;

// Spectra are split: fft_size / 2 + 1 real parts, then as many imaginary parts.
typedef struct ai_backend_interface {
    void *(*create_context)(int hop, int fft_size, const char *model_path, const ai_backend_config *config);
    ai_backend_process_fn process_internal;
    void (*destroy_context)(void *context);
    uint32_t platform;
} ai_backend_interface;

// Class probabilities of one inference, [class][frame], in the model's output buffer; the
// receiver may change them in place.
typedef void (*sed_inference_result_fn)(float *probabilities, int classes, int frames, void *user);

typedef struct sed_backend_interface {
    void *(*create)(const char *model_path, const sed_config *config);
    void (*put_features)(void *context, const float *frames, int count, int dim);
    void (*set_callback)(void *context, sed_inference_result_fn fn, void *user);
    void (*destroy)(void *context);
    uint32_t platform;
} sed_backend_interface;

#define AI_MODEL_PATH_SIZE 512

// The handle of either neural front end.
typedef struct ai_model_handle {
    ai_backend_config config;
    int hop;       // samples per hop
    int fft_size;  // STFT frame size
    char model_path[AI_MODEL_PATH_SIZE];  // at most 511 characters kept
    void *context;                        // the backend's, NULL when there is none
    const ai_backend_interface *backend;
} ai_model_handle;

// The neural unit's records (platform 2).
extern const ai_backend_interface sigmastar_backend_interface;
extern const ai_backend_interface ns_sigmastar_backend_interface;
extern const sed_backend_interface sigmastar_sed_backend_interface;

// NULL-terminated, searched front to back for the first record of the wanted platform.
extern const ai_backend_interface *const aec_backend_list[];
extern const ai_backend_interface *const ns_backend_list[];
extern const sed_backend_interface *const sed_backend_list[];

#ifdef __cplusplus
}
#endif
#endif
