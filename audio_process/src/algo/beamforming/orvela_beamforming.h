// Microphone-array beamformer: M microphone channels in, one enhanced signal steered at a target
// direction out (as two identical interleaved channels). A fixed delay-and-sum or an adaptive
// MVDR beam, then a spectral post gain drawn from a noise tracker, a coherence post filter and
// the direction of the located source.
//
// Profile 1: a line of 2, 3, 4 or 6 microphones `mic_distance` apart; directions in degrees
// from broadside, positive on microphone 0's side. Profile 2: a circle of radius
// `mic_distance` with 4 or 6 microphones on it, or 7 with one at the centre; azimuths.
// Modes: 1 delay-and-sum without suppression, 3 MVDR with the noise gain, 5 delay-and-sum with
// the noise gain, 7 delay-and-sum with the direction-aware gain.
// Each call takes one hop; its output is the input of two calls earlier.
#ifndef ORVELA_BEAMFORMING_H
#define ORVELA_BEAMFORMING_H

#include <stdint.h>

#include "orvela_fft.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_beamforming_cfg {
    float mvdr_denominator_floor;        // 1e-8
    float power_smoothing;               // 0.5
    float speech_estimate_smoothing;     // 1.0; also the covariance factor while a source is held
    float covariance_smoothing;          // 0.99
    float covariance_release_smoothing;  // 0.5, first frame after the hold ends
    float post_filter_smoothing;         // 0.9
    float snr_smoothing;                 // 0.5
    float noise_floor;                   // 1e-7
    float power_floor;                   // 1e-9
    float diagonal_loading;              // 1e-4 (the loading itself is fixed at 1e-4)
    float snr_max;                       // 10
    float snr_min;                       // 0.1
    float max_suppression_upper_db;      // -6
    float max_suppression_lower_db;      // -50
    float direction_weight_max;          // 2
    float direction_weight_min;          // 0
    int32_t snr_band_first;              // 10
    int32_t snr_band_end;                // 256 (exclusive)
    int32_t noise_startup_frames;        // 5
} orvela_beamforming_cfg;

typedef orvela_fft_complex orvela_bf_complex;

// Callers use the functions below; the fields are laid out for inspection.
typedef struct orvela_beamforming_state {
    int32_t profile_id;
    int32_t hop_size;
    int32_t sample_rate;
    int32_t fft_size;
    int32_t half_fft;
    int32_t history_size;
    int32_t num_mics;
    int32_t num_outputs;
    int32_t frame_count;
    float max_suppression_db;
    int32_t mode;
    float direction_weight_clamped;
    float direction_weight;
    float direction_match;
    int32_t num_bins;
    orvela_beamforming_cfg cfg;
    float target_angle;
    int32_t direction_index;
    float source_angle;
    float target_direction;
    float source_direction;
    int32_t state;
    int32_t previous_state;
    float low_snr_weight;
    float mean_snr;
    float *window;                        // 2 * hop
    float *mono_frame;                    // fft_size
    orvela_bf_complex *mono_spectrum;     // num_bins
    float *stream_frame[2];               // fft_size each
    orvela_bf_complex *stream_spectrum[2];
    float *mono_history;                  // fft_size
    float *stream_history[2];
    float *mono_power;                    // num_bins
    float *stream_power[2];
    float *smoothed_power;
    float *noise_estimate;
    float *speech_estimate;
    float *snr_estimate;
    float *low_snr_bin_weight;
    float *stream_gain[2];
    float *stream_smoothed_gain[2];
    orvela_fft_real *analysis_fft;
    orvela_fft_real *mic_fft;
    float inv_fft_size;
    float *beam_hop;                      // hop
    float *mic_frame;                     // M x fft_size
    float *mic_history;                   // M x fft_size
    float *beam_synthesis;                // fft_size
    orvela_bf_complex *mic_spectrum;      // M x num_bins
    orvela_bf_complex *mic_steered;       // M x num_bins
    float *cross_power;
    float *output_power;
    float *smoothed_cross_power;
    float *smoothed_output_power;
    float *post_gain;
    float *beam_buffer;                   // M x hop (2 interleaved copies of the beam)
    float *beam_overlap;                  // hop
    orvela_bf_complex *instant_cov;       // M x M, row-major
    orvela_bf_complex *smoothed_cov;      // num_bins x M x M
    orvela_bf_complex *loaded_cov;        // M x M; after the inversion, the inverse column-major
    orvela_bf_complex *rinv_steering;     // M
    float *diffuse_coherence;             // num_bins x M x M
    orvela_bf_complex *steering;          // M x num_bins
    orvela_bf_complex *ds_weights;        // M x num_bins
    orvela_bf_complex *mvdr_weights;      // M x num_bins
    float *loading;                       // M x M
    float mic_distance;
    uint8_t first_frame;
    orvela_bf_complex lapack_matrix[100];
    orvela_bf_complex lapack_work[100];
    int32_t lapack_pivots[100];
    // Inputs of the last precomputation: a parameter application that changes none of them
    // keeps the vectors it made.
    int32_t baked;
    float baked_angle;
    int32_t baked_index;
} orvela_beamforming_state;

// One band per bin: entry b is (b, b).
extern const int32_t band_table[513][2];

// Built-in delay-and-sum weights of two microphones 0.06 m apart at 16 kHz (512 points), per
// direction index i (2.5 degrees * i), microphone and bin, at i * 2 * 257 + m * 257 + k. Filled
// on first use by orvela_beamforming_create (once per process, from any thread).
extern float ds_weight_table_re[72 * 2 * 257];
extern float ds_weight_table_im[72 * 2 * 257];

void orvela_beamforming_cfg_init(orvela_beamforming_cfg *cfg);
// NULL for a NULL cfg, num_mics outside 2..10, hop_size < 1, 2 * hop_size above the FFT size
// (512 at exactly 16 kHz, else 1024), sample_rate < 1, a distance not finite and positive, two
// microphones of a line off 16 kHz, an empty or out-of-range SNR band, or no memory.
orvela_beamforming_state *orvela_beamforming_create(int profile_id, int hop_size, int num_mics, int sample_rate,
                                                    const orvela_beamforming_cfg *cfg, float mic_distance);
int orvela_beamforming_set_parameters(orvela_beamforming_state *bf, int mode, int state, float max_suppression_db,
                                      float target_direction, float source_direction, float direction_weight,
                                      float beam_width);
int orvela_beamforming_set_target_direction(orvela_beamforming_state *bf, float target_direction);
int orvela_beamforming_set_max_suppression(orvela_beamforming_state *bf, float max_suppression_db);
int orvela_beamforming_set_mode(orvela_beamforming_state *bf, int mode);
void orvela_beamforming_apply_parameters(orvela_beamforming_state *bf, int mode, int state, float max_suppression_db,
                                         float target_direction, float source_direction, float direction_weight,
                                         float beam_width);
void orvela_beamforming_prebake_steer_vector(orvela_beamforming_state *bf);
int orvela_beamforming_reset(orvela_beamforming_state *bf);
int orvela_beamforming_get_config(const orvela_beamforming_state *bf, orvela_beamforming_cfg *out);
// -1 also for an SNR band that is empty or leaves the bins.
int orvela_beamforming_set_config(orvela_beamforming_state *bf, const orvela_beamforming_cfg *in);
void orvela_beamforming_destroy(orvela_beamforming_state *bf);

// in: hop_size frames of M interleaved samples; out: 2 * hop_size floats (two channels).
// 0, or -1 for a NULL pointer or a profile or microphone count that has no beam (the output
// then holds zeros).
int orvela_beamforming_process(orvela_beamforming_state *bf, const float *in, float *out);
int orvela_beamforming_process_frame(orvela_beamforming_state *bf, const float *in, float *out);
void orvela_beamforming_prepare(orvela_beamforming_state *bf, const float *in, float *out, int stream);
void orvela_beamforming_overlap_plus_pre(orvela_beamforming_state *bf, int stream);
void orvela_beamforming_gain_estimator(orvela_beamforming_state *bf);
void orvela_beamforming_noise_spectrum_estimator(orvela_beamforming_state *bf);
void orvela_beamforming_vocal_spectrum_estimator(orvela_beamforming_state *bf);
void orvela_beamforming_snr_estimator(orvela_beamforming_state *bf);
void orvela_beamforming_delay_sum(orvela_beamforming_state *bf, const float *in);
void orvela_beamforming_mvdr_c(orvela_beamforming_state *bf);
// Inverts loaded_cov in place (column-major on return). 0, or the LAPACK info of the failure.
int orvela_beamforming_inverse_bin_c(orvela_beamforming_state *bf);
void orvela_beamforming_post_filter(orvela_beamforming_state *bf);
void orvela_beamforming_gain_estimator_ch_opt(orvela_beamforming_state *bf, int stream);
void orvela_beamforming_overlap_plus_post(orvela_beamforming_state *bf, float *out, int stream);
void orvela_beamforming_gain_estimator_ch(orvela_beamforming_state *bf, int stream);

#ifdef __cplusplus
}
#endif

#endif
