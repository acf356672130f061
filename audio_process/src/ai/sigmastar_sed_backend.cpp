// Sound-event backend on the neural unit: mel frames gather in the feature buffer, and at each
// stride the newest window runs through the model; the class probabilities go to the callback.
// A failed inference is retried with the next frame.
#include <stdio.h>
#include <stdlib.h>

#include "sigmastar_backend.h"

namespace {

// The window the feature buffer writes must fill input 0 exactly, and output 0 must hold the
// probabilities the callback (and the median filter behind it) reads.
bool check_contract(const sigmastar_sed_context *c) {
    const MI_IPU_InOutDesc_t &d = c->helper->desc;
    int window = 0, mels = 0;
    sed_feature_buffer_get_info(c->features, &window, &mels);
    const uint64_t in_bytes = (uint64_t)window * (uint64_t)mels * 4u;
    if (d.u32InputTensorCount > 0 && d.astInputTensorDescs[0].u32DataSize != in_bytes) {
        fprintf(stderr, "Error: model input tensor 0 (%s) holds %u bytes, the window of %d frames x %d mels needs %llu.\n",
                d.astInputTensorDescs[0].szName, d.astInputTensorDescs[0].u32DataSize, window, mels,
                (unsigned long long)in_bytes);
        return false;
    }
    const uint64_t out_bytes = (uint64_t)(c->classes > 0 ? c->classes : 0) * (uint64_t)(c->output_frames > 0 ? c->output_frames : 0) * 4u;
    if (d.u32OutputTensorCount > 0 && d.astOutputTensorDescs[0].u32DataSize < out_bytes) {
        fprintf(stderr, "Error: model output tensor 0 (%s) holds %u bytes, %d classes x %d frames need %llu.\n",
                d.astOutputTensorDescs[0].szName, d.astOutputTensorDescs[0].u32DataSize, c->classes, c->output_frames,
                (unsigned long long)out_bytes);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void *sigmastar_sed_create_context(const char *model_path, const sed_config *config) {
    if (!model_path || !config) return nullptr;
    auto *c = static_cast<sigmastar_sed_context *>(calloc(1, sizeof(sigmastar_sed_context)));
    if (!c) return nullptr;
    c->helper = ipu_helper_init(model_path, config->ipu_variable_buffersize, nullptr);
    if (!c->helper) {
        free(c);
        return nullptr;
    }
    c->features = sed_feature_buffer_create(config);
    if (!c->features) {
        ipu_helper_destroy(c->helper);
        free(c);
        return nullptr;
    }
    c->output_frames = config->output_frames;
    c->classes = config->classes;
    if (!check_contract(c)) {
        sigmastar_sed_destroy_context(c);
        return nullptr;
    }
    return c;
}

int sigmastar_sed_run_inference(void *context) {
    auto *c = static_cast<sigmastar_sed_context *>(context);
    if (!c || !c->helper) return -1;
    ipu_context_t *ipu = c->helper;
    if (ipu->desc.u32InputTensorCount > 0) {
        void *in = ipu->inputs.astTensors[0].pVirAddr;
        sed_feature_buffer_get_inference_data(c->features, static_cast<float *>(in));
        int window = 0, mels = 0;
        sed_feature_buffer_get_info(c->features, &window, &mels);
        MI_SYS_FlushInvCache(in, (MI_U32)window * (MI_U32)mels * 4u);
    }
    int rc = ipu_helper_invoke(ipu);
    if (rc != 0) {
        fprintf(stderr, "Failed to invoke IPU, error: %d\n", rc);
        return -1;
    }
    if (c->callback && ipu->desc.u32OutputTensorCount > 0) {
        void *out = ipu->outputs.astTensors[0].pVirAddr;
        MI_SYS_FlushInvCache(out, (MI_U32)c->output_frames * (MI_U32)c->classes * 4u);
        c->callback(static_cast<float *>(out), c->classes, c->output_frames, c->user);
    }
    sed_feature_buffer_inference_done(c->features);
    return 1;
}

void sigmastar_sed_put_features(void *context, const float *frames, int count, int dim) {
    auto *c = static_cast<sigmastar_sed_context *>(context);
    if (!c || !frames || count <= 0) return;
    sed_feature_buffer_put(c->features, frames, count, dim, sigmastar_sed_run_inference, c);
}

void sigmastar_sed_set_callback(void *context, sed_inference_result_fn fn, void *user) {
    auto *c = static_cast<sigmastar_sed_context *>(context);
    if (!c) return;
    c->callback = fn;
    c->user = user;
}

void sigmastar_sed_destroy_context(void *context) {
    auto *c = static_cast<sigmastar_sed_context *>(context);
    if (!c) return;
    sed_feature_buffer_destroy(c->features);
    ipu_helper_destroy(c->helper);
    free(c);
}

const sed_backend_interface sigmastar_sed_backend_interface = {
    sigmastar_sed_create_context, sigmastar_sed_put_features, sigmastar_sed_set_callback,
    sigmastar_sed_destroy_context, ORVELA_AI_PLATFORM_SIGMASTAR};

const sed_backend_interface *const sed_backend_list[] = {&sigmastar_sed_backend_interface, nullptr};

}  // extern "C"
