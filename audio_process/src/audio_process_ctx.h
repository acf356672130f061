// The processing instance record, shared by the instance's set-up and its block road.
#ifndef AUDIO_PROCESS_CTX_H
#define AUDIO_PROCESS_CTX_H

#include <stdint.h>

#include "audio_process_config.h"
#include "audio_ring_buffer.h"
#include "orvela_async_task_queue.h"
#include "orvela_dc_notch.h"
#include "orvela_emphasis.h"
#include "orvela_limiter.h"
#include "orvela_msr_ns.h"
#include "orvela_noise_gate.h"
#include "orvela_stft_processor.h"
#include "orvela_tone_detector.h"
#include "orvela_audio_process.h"
#include "orvela_beamforming.h"
#include "orvela_localizer.h"

#define AUDIO_PROCESS_PARAMETER_TEXT_SIZE 1024
#define AUDIO_PROCESS_AFS_FRAME 160
#define AUDIO_PROCESS_LOCALIZER_RESULT 6

// Stages whose modules are not part of this build keep their place in the record as opaque
// handles; init refuses a configuration that switches them on, so they stay NULL.
typedef struct audio_process_ctx {
    audio_process_config config;
    orvela_stft_processor *mic_stft;
    orvela_stft_processor *ref_stft;
    orvela_stft_processor *synthesis_stft;
    float *mic_spectrum;
    float *ref_spectrum;
    float *aec_spectrum;
    float *ns_spectrum;
    void *ai_aec;
    void *ai_ns;
    orvela_afs *afs;
    float *afs_buffer;
    orvela_dc_notch *dc_notch;
    orvela_preemphasis *emphasis;
    orvela_limiter *limiter;
    orvela_noise_gate *noise_gate1;
    orvela_noise_gate *noise_gate2;
    audio_ring_buffer mic_hop_ring;
    audio_ring_buffer ref_hop_ring;
    audio_ring_buffer out_hop_ring;
    audio_ring_buffer mic_block_ring;
    audio_ring_buffer ref_block_ring;
    audio_ring_buffer out_block_ring;
    int16_t *mic_hop_samples;
    int16_t *ref_hop_samples;
    float *mic_hop;
    float *ref_hop;
    float *out_hop;
    orvela_tone_detector *tone_detector;
    orvela_msr_ns *msr_ns;
    void *pre_agc;
    int algo_process_len;
    int16_t *mic_block;
    int16_t *ref_block;
    int16_t *out_block;
    void *spl;
    float spl_current;
    float spl_max;
    float spl_min;
    char parameter_text[AUDIO_PROCESS_PARAMETER_TEXT_SIZE];
    void *sed;
    orvela_async_task_queue *task_queue;
    void *at;
    orvela_beamforming_state *beamformer;
    orvela_localizer_state *localizer;
    float *bf_output;
    float localizer_result[AUDIO_PROCESS_LOCALIZER_RESULT];

    // Beyond the record's specified fields: what the road needs so that it never allocates.
    int channels;
    int reblocking;
    int null_size;
    float *tail_block;        // the block tail's float samples, algo_process_len
    int16_t *silent_ref;      // stands in for a missing echo reference, input_audio_framelen
    int transform_error_logged;
    int16_t *detector_block;  // channel 0 of an interleaved array block, for the detectors
} audio_process_ctx;

#ifdef __cplusplus
extern "C" {
#endif

// The pre-AGC and the level meter (audio_process_block_stages.cpp). The create functions leave
// the handle NULL on failure; run and release take a NULL handle. They work on the instance's
// own record, so they stay inside the library.
#pragma GCC visibility push(hidden)
void audio_process_create_pre_agc(audio_process_ctx *ctx);
void audio_process_create_level_meter(audio_process_ctx *ctx);
void audio_process_run_level_meter(audio_process_ctx *ctx, const int16_t *block);
void audio_process_run_pre_agc(audio_process_ctx *ctx, const int16_t *in, int16_t *out);
void audio_process_release_level_meter(audio_process_ctx *ctx);
void audio_process_release_pre_agc(audio_process_ctx *ctx);
#pragma GCC visibility pop

// The microphone array (audio_process_mic_array.cpp): the key its configuration fails on (its
// ERROR line logged) or NULL; set-up (handles NULL on failure); the hop's frame function; release.
const char *audio_process_check_mic_array(const audio_process_config *config);
void audio_process_create_mic_array(audio_process_ctx *ctx);
void audio_process_mic_array_frame(audio_process_ctx *ctx);
void audio_process_release_mic_array(audio_process_ctx *ctx);

#ifdef __cplusplus
}
#endif
#endif
