// Pieces shared by the beamformer's set-up and its processing.
#ifndef ORVELA_BEAMFORMING_INTERNAL_H
#define ORVELA_BEAMFORMING_INTERNAL_H

#include "orvela_beamforming.h"

// The path the beamformer's messages name.
#define BF_SOURCE_PATH "audio_process/src/algo/beamforming/orvela_beamforming"

// Wave number of bin k, 2 pi f_k / c with f_k = (k + 1) fs / N.
float bf_wave_number(int k, int sample_rate, int fft_size);
// Steering of microphone m of a line of `mics` toward the converted angle (degrees from the axis).
orvela_bf_complex bf_line_steering(float kappa, float distance, float angle_deg, int m, int mics);
// The counts each profile forms a beam for.
bool bf_supported_count(int profile, int mics);

#endif
