// Neural echo canceller: a backend model between the STFT analysis and synthesis turns the
// microphone and echo-reference spectra (split layout, fft_size + 2 floats) into an echo-free
// spectrum. Answers: 0 success, -1 failure.
#ifndef ORVELA_AI_AEC_H
#define ORVELA_AI_AEC_H

#include "orvela_ai_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

int orvela_ai_aec_init_config(ai_backend_config *config, orvela_ai_platform platform);
// NULL when no record serves config->platform (only the neural unit's, 2, exists) or the
// backend cannot load the model.
ai_model_handle *orvela_ai_aec_create(int hop, int fft_size, const char *model_path, const ai_backend_config *config);
int orvela_ai_aec_process(ai_model_handle *handle, const float *mic_spectrum, const float *ref_spectrum,
                          float *out_spectrum);
// Drops and re-makes the backend context (a new buffer size from set_config applies here).
int orvela_ai_aec_reset(ai_model_handle *handle);
int orvela_ai_aec_get_config(ai_model_handle *handle, ai_backend_config *out);
// Only the stored platform is accepted.
int orvela_ai_aec_set_config(ai_model_handle *handle, const ai_backend_config *config);
void orvela_ai_aec_destroy(ai_model_handle *handle);

#ifdef __cplusplus
}
#endif
#endif
