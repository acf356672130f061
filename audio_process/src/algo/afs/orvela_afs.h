// Acoustic feedback (howling) suppressor: finds narrow spectral peaks that persist from analysis
// to analysis in 1024-point spectra of the signal and puts a notch on each such bin. Samples are
// the 16-bit values as unscaled floats; the suppressor runs on 160-sample hops at 16000 Hz.
#ifndef ORVELA_AFS_H
#define ORVELA_AFS_H

#include <stdint.h>
#include <stdio.h>

#include "howling_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AFS_FFT_SIZE 1024
#define AFS_BINS 513
#define AFS_TRACK_CAPACITY 1024
#define AFS_BANDS 5
#define AFS_PEAK_SLOTS 12
#define AFS_LOG_PATH_SIZE 256
#define AFS_MAX_HOP 160

typedef struct orvela_afs_cfg {
    int32_t sample_rate;  // Hz, 16000
    int32_t frame_len;    // samples per call, 160
    uint8_t enable_log;   // non-zero: write the analysis log
    char log_path[AFS_LOG_PATH_SIZE];  // NUL-terminated
} orvela_afs_cfg;

// Storage of one track list: five parallel arrays.
typedef struct afs_track_storage {
    float magn[AFS_TRACK_CAPACITY];
    int32_t pin[AFS_TRACK_CAPACITY];
    int32_t num[AFS_TRACK_CAPACITY];
    int32_t freeze[AFS_TRACK_CAPACITY];
    int32_t offset[AFS_TRACK_CAPACITY];
} afs_track_storage;

// A track list over one storage; PREV and CURR exchange their storage after every analysis.
typedef struct afs_track_list {
    float *magn;       // smoothed magnitude of the entry's bin
    int32_t *pin;      // the bin
    int32_t *num;      // hit count
    int32_t *freeze;   // analyses carried while weak; -1: a PREV entry continued by a peak
    int32_t *offset;   // drift in bins from where the track was seeded
    int32_t count;
} afs_track_list;

typedef struct afs_peak {
    int32_t bin;
    float magn;
    int32_t lower;
    int32_t upper;
    float level_db;  // against the reference level
} afs_peak;

typedef struct afs_core_state {
    int32_t sample_rate;
    float frame[AFS_FFT_SIZE];   // latest 1024 samples that passed the quiet gate, unwindowed
    float accum[AFS_FFT_SIZE];   // hops collected until the next analysis
    float mag[AFS_BINS];         // magnitude spectrum of the latest analysis (each + 1)
    const float *window;         // the shared window table
    int32_t n_fft;
    int32_t bins;
    int32_t hop;
    int32_t low_bin;             // first bin of the reference level
    afs_track_list prev;
    afs_track_list curr;
    afs_track_storage track_storage[2];
    int32_t history[AFS_BINS];   // bins flagged until the next speech frame
    int32_t history_count;       // stays 0
    int32_t result[AFS_BINS];    // per-bin scores of the latest analysis
    int32_t result_count;        // stays 0
    int32_t tracked_count;       // entries the previous analysis left
    HowlingFPool *pool;
    int32_t quiet;               // 1 when the latest hop was quiet
    int32_t restart;             // 1: the next band energies are taken unsmoothed
    int32_t fft_ip[512];         // transform work areas; the tables are built on the first transform
    float fft_w[512];
    int32_t hop_counter;
    int32_t hops_per_analysis;
    int32_t analysis_count;
    int32_t initialised;
    float reference;             // reference (noise) level of the latest analysis
    float spread;                // spectral spread, bins^2
    float centroid;              // spectral centroid, bins
    float band_energy[AFS_BANDS];  // smoothed
    int32_t band_edge[AFS_BANDS];  // upper edges in bins
    int32_t peaks_allowed[AFS_BANDS];
    int32_t frame_class;         // 0 speech, 1 howling, 2 speech and howling, 3 noise, 4 unknown, 5 background

    // Scratch of one analysis and one hop, kept here so nothing is allocated per hop.
    float windowed[AFS_FFT_SIZE];
    float hop_scratch[AFS_MAX_HOP];
    afs_peak peaks[AFS_PEAK_SLOTS];
    int32_t peak_count;
    int64_t dropped_entries;     // track entries that did not fit a full list, since set-up
} afs_core_state;

// The suppressor record behind the front end's handle.
typedef struct orvela_afs {
    orvela_afs_cfg cfg;
    afs_core_state *core;  // owned; NULL after a reset that failed
    FILE *log;             // owned; NULL without a log
} orvela_afs;

// Front end.
void orvela_afs_cfg_init(orvela_afs_cfg *cfg);
// NULL for a NULL cfg, a frame length other than 160 or a rate other than 16000.
orvela_afs *orvela_afs_create(const orvela_afs_cfg *cfg);
void orvela_afs_destroy(orvela_afs *afs);
// A freshly set-up core in place of the old one; -1 (and no core from then on) when that fails.
int orvela_afs_reset(orvela_afs *afs);
// One hop; in and out may be the same buffer.
int orvela_afs_process(orvela_afs *afs, const float *in, float *out);
int orvela_afs_get_config(orvela_afs *afs, orvela_afs_cfg *out);
// Changes only the log switch and path (reopening the log when either differs).
int orvela_afs_set_config(orvela_afs *afs, const orvela_afs_cfg *cfg);

// Core.
int afs_create_core(afs_core_state **out);
int afs_init_core(afs_core_state *core, int sample_rate);
int afs_analyze_core(afs_core_state *core, const float *hop, FILE *log);
int afs_process_core(afs_core_state *core, const float *in, float *out);
int afs_free_core(afs_core_state *core);

// Steps of one analysis, exposed for the tests.
int afs_is_quiet_frame(const float *hop, int n);
void afs_shift_in(const float *src, int n, int total, float *buffer);
void afs_apply_window(const float *frame, const float *window, float *out, int n);
int afs_compute_spectrum(afs_core_state *core);
int afs_classify_frame(afs_core_state *core);
int afs_estimate_noise_floor(afs_core_state *core);
int afs_track_peaks(afs_core_state *core);
int afs_merge_tracks(afs_core_state *core);
int afs_update_result(afs_core_state *core);
// The shared 1024-point window.
const float *afs_window(void);

#ifdef __cplusplus
}
#endif

#endif
