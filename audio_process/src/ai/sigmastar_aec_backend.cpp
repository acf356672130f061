// Echo-canceller backend on the neural unit: microphone and reference spectra in, the
// echo-free spectrum out; after a failed inference the microphone passes through until the
// front end makes a new context.
#include "sigmastar_backend.h"
#include "sigmastar_spectral.h"

namespace ss = sigmastar_spectral;

namespace {

constexpr int kStateShift = 2;  // output k feeds input k + 2

// Model inputs 0 ... 3: microphone real, imaginary, reference real, imaginary.
constexpr ss::Histories<sigmastar_aec_context, 4> kHistories = {
    &sigmastar_aec_context::mic_real_history, &sigmastar_aec_context::mic_imag_history,
    &sigmastar_aec_context::ref_real_history, &sigmastar_aec_context::ref_imag_history};

}  // namespace

extern "C" {

void *sigmastar_aec_create_context(int hop, int fft_size, const char *model_path, const ai_backend_config *config) {
    return ss::create_context(hop, fft_size, model_path, config, kHistories, kStateShift);
}

void sigmastar_aec_process_internal(void *context, const float *mic, const float *ref, float *out) {
    auto *c = static_cast<sigmastar_aec_context *>(context);
    if (!c || !mic || !ref || !out) return;
    const int bins = c->bins;
    ss::process(c, kHistories, {mic, mic + bins, ref, ref + bins}, mic, out, kStateShift);
}

void sigmastar_aec_destroy_context(void *context) {
    if (context) ss::free_context(static_cast<sigmastar_aec_context *>(context), kHistories);
}

const ai_backend_interface sigmastar_backend_interface = {sigmastar_aec_create_context,
                                                          sigmastar_aec_process_internal,
                                                          sigmastar_aec_destroy_context, ORVELA_AI_PLATFORM_SIGMASTAR};

}  // extern "C"
