// Echo-canceller backend on the neural unit: microphone and reference spectra in, the
// echo-free spectrum out; after a failed inference the microphone passes through until the
// front end makes a new context.
#include <stdlib.h>

#include "sigmastar_backend.h"
#include "sigmastar_spectral.h"

namespace ss = sigmastar_spectral;

namespace {

constexpr int kHistories = 4;  // microphone real, imaginary, reference real, imaginary
constexpr int kStateShift = 2; // output k feeds input k + 2

void free_context(sigmastar_aec_context *c) {
    ipu_helper_destroy(c->helper);
    free(c->mic_real_history);
    free(c->mic_imag_history);
    free(c->ref_real_history);
    free(c->ref_imag_history);
    free(c);
}

}  // namespace

extern "C" {

void *sigmastar_aec_create_context(int hop, int fft_size, const char *model_path, const ai_backend_config *config) {
    if (!model_path || !config || fft_size < 2) return nullptr;
    auto *c = static_cast<sigmastar_aec_context *>(calloc(1, sizeof(sigmastar_aec_context)));
    if (!c) return nullptr;
    c->hop = hop;
    c->fft_size = fft_size;
    c->bins = fft_size / 2 + 1;
    c->history_length = 3 * c->bins;
    c->mic_real_history = ss::alloc_history(c->bins);
    c->mic_imag_history = ss::alloc_history(c->bins);
    c->ref_real_history = ss::alloc_history(c->bins);
    c->ref_imag_history = ss::alloc_history(c->bins);
    if (!c->mic_real_history || !c->mic_imag_history || !c->ref_real_history || !c->ref_imag_history) {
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

void sigmastar_aec_process_internal(void *context, const float *mic, const float *ref, float *out) {
    auto *c = static_cast<sigmastar_aec_context *>(context);
    if (!c || !mic || !ref || !out) return;
    if (!c->helper) {
        ss::pass_through(mic, out, c->fft_size);
        return;
    }
    const int bins = c->bins;
    ss::push_history(c->mic_real_history, mic, bins);
    ss::push_history(c->mic_imag_history, mic + bins, bins);
    ss::push_history(c->ref_real_history, ref, bins);
    ss::push_history(c->ref_imag_history, ref + bins, bins);
    ss::load_history(c->helper, 0, c->mic_real_history, c->history_length);
    ss::load_history(c->helper, 1, c->mic_imag_history, c->history_length);
    ss::load_history(c->helper, 2, c->ref_real_history, c->history_length);
    ss::load_history(c->helper, 3, c->ref_imag_history, c->history_length);
    ss::feed_state(c->helper, kHistories, kStateShift);
    ss::infer(&c->helper, mic, out, c->fft_size);
}

void sigmastar_aec_destroy_context(void *context) {
    if (context) free_context(static_cast<sigmastar_aec_context *>(context));
}

const ai_backend_interface sigmastar_backend_interface = {sigmastar_aec_create_context,
                                                          sigmastar_aec_process_internal,
                                                          sigmastar_aec_destroy_context, ORVELA_AI_PLATFORM_SIGMASTAR};

}  // extern "C"
