// Noise-suppressor backend on the neural unit: one spectrum in, the cleaned spectrum out;
// after a failed inference the input passes through until the front end makes a new context.
#include <stdlib.h>

#include "sigmastar_backend.h"
#include "sigmastar_spectral.h"

namespace ss = sigmastar_spectral;

namespace {

constexpr int kHistories = 2;  // real, imaginary
constexpr int kStateShift = 0; // output k feeds input k

void free_context(sigmastar_ns_context *c) {
    ipu_helper_destroy(c->helper);
    free(c->real_history);
    free(c->imag_history);
    free(c);
}

}  // namespace

extern "C" {

void *sigmastar_ns_create_context(int hop, int fft_size, const char *model_path, const ai_backend_config *config) {
    if (!model_path || !config || fft_size < 2) return nullptr;
    auto *c = static_cast<sigmastar_ns_context *>(calloc(1, sizeof(sigmastar_ns_context)));
    if (!c) return nullptr;
    c->hop = hop;
    c->fft_size = fft_size;
    c->bins = fft_size / 2 + 1;
    c->history_length = 3 * c->bins;
    c->real_history = ss::alloc_history(c->bins);
    c->imag_history = ss::alloc_history(c->bins);
    if (!c->real_history || !c->imag_history) {
        free_context(c);
        return nullptr;
    }
    c->helper = ss::open_model(model_path, config->ipu_variable_buffersize, c->firmware_path, c->bins, kHistories,
                               kStateShift);
    if (!c->helper) {
        free_context(c);
        return nullptr;
    }
    return c;
}

void sigmastar_ns_process_internal(void *context, const float *in, float *out) {
    auto *c = static_cast<sigmastar_ns_context *>(context);
    if (!c || !in || !out) return;
    if (!c->helper) {
        ss::pass_through(in, out, c->fft_size);
        return;
    }
    const int bins = c->bins;
    ss::push_history(c->real_history, in, bins);
    ss::push_history(c->imag_history, in + bins, bins);
    ss::load_history(c->helper, 0, c->real_history, c->history_length);
    ss::load_history(c->helper, 1, c->imag_history, c->history_length);
    ss::feed_state(c->helper, kHistories, kStateShift);
    ss::infer(&c->helper, in, out, c->fft_size);
}

void sigmastar_ns_destroy_context(void *context) {
    if (context) free_context(static_cast<sigmastar_ns_context *>(context));
}

const ai_backend_interface ns_sigmastar_backend_interface = {sigmastar_ns_create_context,
                                                             sigmastar_ns_process_internal,
                                                             sigmastar_ns_destroy_context, ORVELA_AI_PLATFORM_SIGMASTAR};

}  // extern "C"
