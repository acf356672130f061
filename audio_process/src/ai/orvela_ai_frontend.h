// What the neural echo canceller and noise suppressor front ends share: choosing a record,
// making, re-making and dropping its context, and the configuration calls. `name` is the
// front end's line prefix ("AI AEC", "AI NS").
#ifndef ORVELA_AI_FRONTEND_H
#define ORVELA_AI_FRONTEND_H

#include "orvela_ai_backend.h"

namespace orvela_ai_frontend {

ai_model_handle *create(const char *name, const ai_backend_interface *const *list, int hop, int fft_size,
                        const char *model_path, const ai_backend_config *config);
int reset(const char *name, ai_model_handle *handle);
int get_config(const ai_model_handle *handle, ai_backend_config *out);
int set_config(const char *name, ai_model_handle *handle, const ai_backend_config *config);
void destroy(const char *name, ai_model_handle *handle);

}  // namespace orvela_ai_frontend

#endif
