// Noise-suppressor backend on the neural unit: one spectrum in, the cleaned spectrum out;
// after a failed inference the input passes through until the front end makes a new context.
#include "sigmastar_backend.h"
#include "sigmastar_spectral.h"

namespace ss = sigmastar_spectral;

namespace {

constexpr int kStateShift = 0;  // output k feeds input k

// Model inputs 0 and 1: real, imaginary.
constexpr ss::Histories<sigmastar_ns_context, 2> kHistories = {&sigmastar_ns_context::real_history,
                                                               &sigmastar_ns_context::imag_history};

}  // namespace

extern "C" {

void *sigmastar_ns_create_context(int hop, int fft_size, const char *model_path, const ai_backend_config *config) {
    return ss::create_context(hop, fft_size, model_path, config, kHistories, kStateShift);
}

void sigmastar_ns_process_internal(void *context, const float *in, float *out) {
    auto *c = static_cast<sigmastar_ns_context *>(context);
    if (!c || !in || !out) return;
    ss::process(c, kHistories, {in, in + c->bins}, in, out, kStateShift);
}

void sigmastar_ns_destroy_context(void *context) {
    if (context) ss::free_context(static_cast<sigmastar_ns_context *>(context), kHistories);
}

const ai_backend_interface ns_sigmastar_backend_interface = {sigmastar_ns_create_context,
                                                             sigmastar_ns_process_internal,
                                                             sigmastar_ns_destroy_context, ORVELA_AI_PLATFORM_SIGMASTAR};

}  // extern "C"
