// What the echo-canceller and noise-suppressor backends share: the model's tensor contract,
// the three-frame histories, the state feedback and the output spectrum.
#ifndef SIGMASTAR_SPECTRAL_H
#define SIGMASTAR_SPECTRAL_H

#include "ipu_helper.h"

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

}  // namespace sigmastar_spectral

#endif
