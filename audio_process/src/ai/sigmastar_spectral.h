// What the echo-canceller and noise-suppressor backends share: the model's tensor contract,
// the three-frame histories, the state feedback and the output spectrum.
#ifndef SIGMASTAR_SPECTRAL_H
#define SIGMASTAR_SPECTRAL_H

#include <stddef.h>
#include <stdlib.h>

#include "ipu_helper.h"
#include "orvela_ai_backend.h"

namespace sigmastar_spectral {

// The model's tensors against what the backend writes and reads: `histories` inputs of
// 3 x bins floats, outputs 0 and 1 of bins floats, and state input i fed from output
// i - state_shift of the same size. A mismatch prints a line naming the tensor and sizes.
bool check_contract(const ipu_context_t *ipu, int bins, int histories, int state_shift);
// Moves each bin's three frames one place toward the oldest and puts value[k] in the newest.
void push_history(float *history, const float *value, int bins);
// History into input tensor `index`, flushed so that the device sees it.
void load_history(ipu_context_t *ipu, int index, const float *history, int length);
// Inputs first_state .. count - 1 take output i - state_shift (its data size), flushed.
void feed_state(ipu_context_t *ipu, int first_state, int state_shift);
// out real = output 0, out imaginary = output 1.
void read_spectrum(const ipu_context_t *ipu, float *out, int bins);
float *alloc_history(int bins);
// The helper for a model file, or NULL when it cannot be opened or breaks the contract above.
ipu_context_t *open_model(const char *model_path, uint32_t buffer_size, const char *firmware_path, int bins,
                          int histories, int state_shift);
// One inference on the loaded inputs, its spectrum read into out. A failed inference releases
// and clears the helper and passes `in` through, as every later call then does.
void infer(ipu_context_t **helper, const float *in, float *out, int fft_size);
// in (fft_size + 2 floats) to out, unless they are the same buffer.
void pass_through(const float *in, float *out, int fft_size);

// A backend's context differs from the others only in its history buffers, one per model
// input in input order; the backend lists them as members and the functions below make, run
// and free every context the same way. The context has hop, fft_size, bins, history_length,
// helper and firmware_path.
template <class Context, size_t N>
using Histories = float *Context::*const[N];

template <class Context, size_t N>
void free_context(Context *c, const Histories<Context, N> &histories) {
    ipu_helper_destroy(c->helper);
    for (float *Context::*h : histories) free(c->*h);
    free(c);
}

// A zeroed context with its histories and the model's helper, or NULL when an argument is
// missing, an allocation fails or the model cannot be used.
template <class Context, size_t N>
Context *create_context(int hop, int fft_size, const char *model_path, const ai_backend_config *config,
                        const Histories<Context, N> &histories, int state_shift) {
    if (!model_path || !config || fft_size < 2) return nullptr;
    auto *c = static_cast<Context *>(calloc(1, sizeof(Context)));
    if (!c) return nullptr;
    c->hop = hop;
    c->fft_size = fft_size;
    c->bins = fft_size / 2 + 1;
    c->history_length = 3 * c->bins;
    bool allocated = true;
    for (float *Context::*h : histories) allocated = (c->*h = alloc_history(c->bins)) != nullptr && allocated;
    if (!allocated) {
        free_context(c, histories);
        return nullptr;
    }
    c->helper = open_model(model_path, config->ipu_variable_buffersize, c->firmware_path, c->bins, (int)N,
                           state_shift);
    if (!c->helper) {
        free_context(c, histories);
        return nullptr;
    }
    return c;
}

// One frame: frames[i] (bins floats) goes into history i, and the spectrum the model makes
// from them into out; without a helper `in` passes through.
template <class Context, size_t N>
void process(Context *c, const Histories<Context, N> &histories, const float *const (&frames)[N], const float *in,
             float *out, int state_shift) {
    if (!c->helper) {
        pass_through(in, out, c->fft_size);
        return;
    }
    for (size_t i = 0; i < N; i++) {
        push_history(c->*histories[i], frames[i], c->bins);
        load_history(c->helper, (int)i, c->*histories[i], c->history_length);
    }
    feed_state(c->helper, (int)N, state_shift);
    infer(&c->helper, in, out, c->fft_size);
}

}  // namespace sigmastar_spectral

#endif
