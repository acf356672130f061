// Neural noise suppressor: a backend model between the STFT analysis and synthesis cleans one
// microphone spectrum (split layout, fft_size + 2 floats). The caller fills the configuration
// itself. Answers: 0 success, -1 failure.
#ifndef ORVELA_AI_NS_H
#define ORVELA_AI_NS_H

#include "orvela_ai_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

ai_model_handle *orvela_ai_ns_create(int hop, int fft_size, const char *model_path, const ai_backend_config *config);
int orvela_ai_ns_process(ai_model_handle *handle, const float *spectrum, float *out_spectrum);
int orvela_ai_ns_reset(ai_model_handle *handle);
int orvela_ai_ns_get_config(ai_model_handle *handle, ai_backend_config *out);
int orvela_ai_ns_set_config(ai_model_handle *handle, const ai_backend_config *config);
void orvela_ai_ns_destroy(ai_model_handle *handle);

#ifdef __cplusplus
}
#endif
#endif
