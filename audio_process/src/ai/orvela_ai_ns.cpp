// Neural noise suppressor front end.
#include "orvela_ai_ns.h"

#include "orvela_ai_frontend.h"
#include "sigmastar_backend.h"

namespace fe = orvela_ai_frontend;

namespace {
const char kName[] = "AI NS";
}

extern "C" {

const ai_backend_interface *const ns_backend_list[] = {&ns_sigmastar_backend_interface, nullptr};

ai_model_handle *orvela_ai_ns_create(int hop, int fft_size, const char *model_path, const ai_backend_config *config) {
    return fe::create(kName, ns_backend_list, hop, fft_size, model_path, config);
}

int orvela_ai_ns_process(ai_model_handle *h, const float *spectrum, float *out_spectrum) {
    if (!h || !h->backend || !h->context || !spectrum || !out_spectrum) return -1;
    h->backend->process_internal.ns(h->context, spectrum, out_spectrum);
    return 0;
}

int orvela_ai_ns_reset(ai_model_handle *h) { return fe::reset(kName, h); }
int orvela_ai_ns_get_config(ai_model_handle *h, ai_backend_config *out) { return fe::get_config(h, out); }
int orvela_ai_ns_set_config(ai_model_handle *h, const ai_backend_config *c) { return fe::set_config(kName, h, c); }
void orvela_ai_ns_destroy(ai_model_handle *h) { fe::destroy(kName, h); }

}  // extern "C"
