// Neural echo canceller front end.
#include "orvela_ai_aec.h"

#include "orvela_ai_frontend.h"
#include "sigmastar_backend.h"

namespace fe = orvela_ai_frontend;

namespace {
const char kName[] = "AI AEC";
}

extern "C" {

const ai_backend_interface *const aec_backend_list[] = {&sigmastar_backend_interface, nullptr};

int orvela_ai_aec_init_config(ai_backend_config *config, orvela_ai_platform platform) {
    if (!config) return -1;
    config->platform = (uint32_t)platform;
    config->ipu_variable_buffersize = 0;
    return 0;
}

ai_model_handle *orvela_ai_aec_create(int hop, int fft_size, const char *model_path, const ai_backend_config *config) {
    return fe::create(kName, aec_backend_list, hop, fft_size, model_path, config);
}

int orvela_ai_aec_process(ai_model_handle *h, const float *mic_spectrum, const float *ref_spectrum,
                          float *out_spectrum) {
    if (!h || !h->backend || !h->context || !mic_spectrum || !ref_spectrum || !out_spectrum) return -1;
    h->backend->process_internal.aec(h->context, mic_spectrum, ref_spectrum, out_spectrum);
    return 0;
}

int orvela_ai_aec_reset(ai_model_handle *h) { return fe::reset(kName, h); }
int orvela_ai_aec_get_config(ai_model_handle *h, ai_backend_config *out) { return fe::get_config(h, out); }
int orvela_ai_aec_set_config(ai_model_handle *h, const ai_backend_config *c) { return fe::set_config(kName, h, c); }
void orvela_ai_aec_destroy(ai_model_handle *h) { fe::destroy(kName, h); }

}  // extern "C"
