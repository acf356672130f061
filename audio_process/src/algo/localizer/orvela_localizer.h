// Sound-source localizer for a small microphone array (a line or a circle): GCC-PHAT
// cross-spectra between microphone 0 and each other microphone over a band below the array's
// spatial-aliasing frequency, smoothed over time, scanned over a fixed grid of directions.
// The strongest direction is the estimate; get_state judges whether a source stands near a
// target direction. A time-domain VAD on microphone 0 chooses the smoothing and gates get_state.
//
// Profile 1 (line): 0 degrees is broadside, positive angles lie on microphone 0's side.
// Profile 2 (circle): azimuths; 3, 4 and 6 microphones on the circle report the source's
// azimuth, 7 (one at the centre) the opposite one.
#ifndef ORVELA_LOCALIZER_H
#define ORVELA_LOCALIZER_H

#include <stdint.h>

#include "orvela_fft.h"
#include "orvela_time_vad.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_localizer_cfg {
    float phat_epsilon;      // added to the magnitude in the PHAT weighting (1e-4)
    int band_low_hz;         // kept only (1000)
    int band_high_hz;        // kept only (4000)
    float speech_smoothing;  // cross-spectrum smoothing on active hops (0.9)
    float noise_smoothing;   // on other hops (0.95)
    int num_directions;      // D, directions of the grid (72)
    float resolution_deg;    // half-width of get_state's target window (15)
    float sound_speed;       // m/s (346.287)
} orvela_localizer_cfg;

// {angle in degrees, level of the newest hop in dB, 0.1, 1.0, 1.0, voice activity 0/1}.
typedef float localizer_result[6];

// Callers use the functions below; the fields are laid out for inspection.
typedef struct orvela_localizer_state {
    float level_db;
    float angle_deg;
    float fixed[3];
    float vad;
    int32_t profile;
    int32_t num_mics;
    int32_t sample_rate;
    float sound_speed;
    float mic_distance;
    float bin_width;
    int32_t bin_low;
    int32_t bin_high;
    int32_t num_bins;
    uint8_t first_hop;
    int32_t hop;
    int32_t fft_size;
    int32_t half_fft;
    float smoothing;
    float *window;                  // 2 * hop
    orvela_fft_real *fft;
    float *history;                 // M x N
    float *frames;                  // M x N
    orvela_fft_complex *spectra;    // M x (N/2 + 1)
    orvela_fft_complex *steering;   // K x M x D, direction fastest
    float target_deg;
    int32_t target_index;
    float resolution_deg;
    int32_t half_width;
    int32_t hold_count;
    int32_t last_state;
    float *response;                // D
    orvela_fft_complex *cross;      // K x (M - 1)
    orvela_fft_complex *smoothed;   // K x (M - 1)
    orvela_fft_complex *phat;       // K x (M - 1)
    orvela_time_vad_state *vad_detector;
    int32_t channels;
    orvela_localizer_cfg cfg;
    int32_t num_directions;         // D as sized at create
    float *scratch[3];              // D each: accumulators and the sorted/wrapped copies
} orvela_localizer_state;

void orvela_localizer_cfg_init(orvela_localizer_cfg *cfg);
// NULL for a NULL record, hop < 1, 2 * hop above the FFT size (512 at 16 kHz, else 1024),
// sample_rate < 1, a profile/count other than line 2, 3, 4, 6 or circle 3, 4, 6, 7, a distance
// or sound speed not finite and positive, fewer than 2 directions, an empty band or no memory.
orvela_localizer_state *orvela_localizer_create(int profile, int hop, int num_mics, int sample_rate,
                                                const orvela_localizer_cfg *cfg,
                                                const orvela_time_vad_cfg *vad_cfg, float mic_distance);
// in: hop frames of M interleaved samples in [-1, 1]. Does nothing when an argument is NULL.
void orvela_localizer_process(orvela_localizer_state *loc, const float *in, localizer_result result);
// 1 when a source stands within resolution_deg of target (on a voiced hop, or held for 29 calls
// after one), 0 otherwise, -1 for NULL. Normalises the latest response in place.
int orvela_localizer_get_state(orvela_localizer_state *loc, float target_direction);
int orvela_localizer_reset(orvela_localizer_state *loc);
int orvela_localizer_get_config(const orvela_localizer_state *loc, orvela_localizer_cfg *out);
// -1 also for a different num_directions: the grid is sized at create.
int orvela_localizer_set_config(orvela_localizer_state *loc, const orvela_localizer_cfg *in);
void orvela_localizer_destroy(orvela_localizer_state *loc);

#ifdef __cplusplus
}
#endif

#endif
