// The front ends' common part: the backend record chosen by platform, its context kept and
// re-made on reset.
#include "orvela_ai_frontend.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace orvela_ai_frontend {

ai_model_handle *create(const char *name, const ai_backend_interface *const *list, int hop, int fft_size,
                        const char *model_path, const ai_backend_config *config) {
    if (!config || !model_path) {
        fprintf(stderr, "%s Error: Invalid config or model_path provided.\n", name);
        return nullptr;
    }
    const ai_backend_interface *backend = nullptr;
    for (const ai_backend_interface *const *r = list; *r; ++r)
        if ((*r)->platform == config->platform) {
            backend = *r;
            break;
        }
    if (!backend) {
        fprintf(stderr, "%s Error: Backend type %d not available or not compiled.\n", name, (int)config->platform);
        return nullptr;
    }
    auto *h = static_cast<ai_model_handle *>(calloc(1, sizeof(ai_model_handle)));
    if (!h) {
        fprintf(stderr, "%s Error: Failed to allocate memory for handle.\n", name);
        return nullptr;
    }
    h->config = *config;
    h->hop = hop;
    h->fft_size = fft_size;
    snprintf(h->model_path, sizeof h->model_path, "%s", model_path);
    h->backend = backend;
    // The backend opens the caller's path whole; only a reset opens the kept copy.
    h->context = backend->create_context(hop, fft_size, model_path, config);
    if (!h->context) {
        fprintf(stderr, "%s Error: Failed to initialize backend type %d.\n", name, (int)backend->platform);
        free(h);
        return nullptr;
    }
    printf("%s Info: Initialized successfully with backend type %d.\n", name, (int)backend->platform);
    return h;
}

int reset(const char *name, ai_model_handle *h) {
    if (!h || !h->backend) return -1;
    if (h->context) {
        h->backend->destroy_context(h->context);
        h->context = nullptr;
    }
    h->context = h->backend->create_context(h->hop, h->fft_size, h->model_path, &h->config);
    if (!h->context) {
        fprintf(stderr, "%s Error: Failed to reset (reinitialize backend).\n", name);
        return -1;
    }
    printf("%s Info: Reset successfully.\n", name);
    return 0;
}

int get_config(const ai_model_handle *h, ai_backend_config *out) {
    if (!h || !out) return -1;
    *out = h->config;
    return 0;
}

int set_config(const char *name, ai_model_handle *h, const ai_backend_config *config) {
    if (!h || !config) return -1;
    if (config->platform != h->config.platform) {
        fprintf(stderr, "%s Error: Cannot change platform type dynamically.\n", name);
        return -1;
    }
    h->config = *config;
    return 0;
}

void destroy(const char *name, ai_model_handle *h) {
    if (!h) return;
    if (h->backend && h->context) h->backend->destroy_context(h->context);
    free(h);
    printf("%s Info: Destroyed successfully.\n", name);
}

}  // namespace orvela_ai_frontend
