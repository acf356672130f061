// Histories, state feedback and tensor contract of the spectral backends.
#include "sigmastar_spectral.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace sigmastar_spectral {

bool check_contract(const ipu_context_t *ipu, int bins, int histories, int state_shift) {
    const MI_IPU_InOutDesc_t &d = ipu->desc;
    const uint32_t inputs = d.u32InputTensorCount, outputs = d.u32OutputTensorCount;
    const uint32_t need_in = (uint32_t)histories;
    uint32_t need_out = inputs > (uint32_t)state_shift ? inputs - (uint32_t)state_shift : 0;
    if (need_out < 2) need_out = 2;
    if (inputs < need_in || outputs < need_out) {
        fprintf(stderr, "Error: model has %u input and %u output tensors, needs at least %u inputs and %u outputs.\n",
                inputs, outputs, need_in, need_out);
        return false;
    }
    const uint32_t history_bytes = 3u * (uint32_t)bins * 4u, spectrum_bytes = (uint32_t)bins * 4u;
    for (uint32_t i = 0; i < need_in; i++)
        if (d.astInputTensorDescs[i].u32DataSize != history_bytes) {
            fprintf(stderr, "Error: model input tensor %u (%s) holds %u bytes, expected %u.\n", i,
                    d.astInputTensorDescs[i].szName, d.astInputTensorDescs[i].u32DataSize, history_bytes);
            return false;
        }
    for (uint32_t i = 0; i < 2; i++)
        if (d.astOutputTensorDescs[i].u32DataSize != spectrum_bytes) {
            fprintf(stderr, "Error: model output tensor %u (%s) holds %u bytes, expected %u.\n", i,
                    d.astOutputTensorDescs[i].szName, d.astOutputTensorDescs[i].u32DataSize, spectrum_bytes);
            return false;
        }
    for (uint32_t i = need_in; i < inputs; i++) {
        const MI_IPU_TensorDesc_t &in = d.astInputTensorDescs[i], &out = d.astOutputTensorDescs[i - state_shift];
        if (in.u32DataSize != out.u32DataSize) {
            fprintf(stderr, "Error: model state input tensor %u (%s) holds %u bytes, its output tensor %u (%s) %u.\n", i,
                    in.szName, in.u32DataSize, i - state_shift, out.szName, out.u32DataSize);
            return false;
        }
    }
    return true;
}

void push_history(float *h, const float *value, int bins) {
    for (int k = 0; k < bins; k++) {
        h[3 * k] = h[3 * k + 1];
        h[3 * k + 1] = h[3 * k + 2];
        h[3 * k + 2] = value[k];
    }
}

void load_history(ipu_context_t *ipu, int index, const float *history, int length) {
    void *dst = ipu->inputs.astTensors[index].pVirAddr;
    memcpy(dst, history, sizeof(float) * (size_t)length);
    MI_SYS_FlushInvCache(dst, (MI_U32)(sizeof(float) * (size_t)length));
}

void feed_state(ipu_context_t *ipu, int first_state, int state_shift) {
    for (uint32_t i = (uint32_t)first_state; i < ipu->desc.u32InputTensorCount; i++) {
        const uint32_t from = i - (uint32_t)state_shift;
        const uint32_t bytes = ipu->desc.astOutputTensorDescs[from].u32DataSize;
        void *dst = ipu->inputs.astTensors[i].pVirAddr;
        memcpy(dst, ipu->outputs.astTensors[from].pVirAddr, bytes);
        MI_SYS_FlushInvCache(dst, bytes);
    }
}

void read_spectrum(const ipu_context_t *ipu, float *out, int bins) {
    memcpy(out, ipu->outputs.astTensors[0].pVirAddr, sizeof(float) * (size_t)bins);
    memcpy(out + bins, ipu->outputs.astTensors[1].pVirAddr, sizeof(float) * (size_t)bins);
}

float *alloc_history(int bins) { return static_cast<float *>(calloc((size_t)(3 * bins + 2), sizeof(float))); }

ipu_context_t *open_model(const char *model_path, uint32_t buffer_size, const char *firmware_path, int bins,
                          int histories, int state_shift) {
    ipu_context_t *ipu = ipu_helper_init(model_path, buffer_size, firmware_path);
    if (ipu && !check_contract(ipu, bins, histories, state_shift)) {
        ipu_helper_destroy(ipu);
        return nullptr;
    }
    return ipu;
}

void pass_through(const float *in, float *out, int fft_size) {
    if (out != in) memmove(out, in, sizeof(float) * (size_t)(fft_size + 2));
}

void infer(ipu_context_t **helper, const float *in, float *out, int fft_size) {
    if (ipu_helper_invoke(*helper) != 0) {
        ipu_helper_destroy(*helper);
        *helper = nullptr;
        pass_through(in, out, fft_size);
        return;
    }
    read_spectrum(*helper, out, fft_size / 2 + 1);
}

}  // namespace sigmastar_spectral
