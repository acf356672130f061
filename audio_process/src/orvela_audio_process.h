// Public interface of the audio-processing library for outside callers: include this one
// header to get everything the library exports.
#ifndef ORVELA_AUDIO_PROCESS_H
#define ORVELA_AUDIO_PROCESS_H

#include <stdint.h>

#include "audio_process_config.h"
#include "audio_ring_buffer.h"
#include "augment_mel_stft.h"
#include "ooura_fft.h"
#include "orvela_afs.h"
#include "orvela_ai_aec.h"
#include "orvela_ai_ns.h"
#include "orvela_ai_sed.h"
#include "orvela_async_task_queue.h"
#include "orvela_beamforming.h"
#include "orvela_dc_notch.h"
#include "orvela_emphasis.h"
#include "orvela_fft.h"
#include "orvela_limiter.h"
#include "orvela_localizer.h"
#include "orvela_log.h"
#include "orvela_msr_ns.h"
#include "orvela_noise_gate.h"
#include "orvela_spl.h"
#include "orvela_stft_processor.h"
#include "orvela_time_vad.h"
#include "orvela_tone_detector.h"
#include "orvela_webrtc_agc.h"
#include "sed_events.h"
#include "sed_feature.h"

#ifdef __cplusplus
extern "C" {
#endif

// Answers of the processing instance.
#define ORVELA_AUDIO_PROCESS_OK 0
#define ORVELA_AUDIO_PROCESS_ERR_ARGUMENT (-2)          // bad callback type or NULL callback
#define ORVELA_AUDIO_PROCESS_ERR_NULL (-3)              // NULL handle, configuration or buffer
#define ORVELA_AUDIO_PROCESS_ERR_MEMORY (-4)            // out of memory, or the DC notch failed
#define ORVELA_AUDIO_PROCESS_ERR_NO_DETECTOR (-5)       // set_callback for a detector not made
#define ORVELA_AUDIO_PROCESS_ERR_CONFIG (-401)          // configuration refused (ERROR line names the key)
#define ORVELA_AUDIO_PROCESS_ERR_TASK_QUEUE (-606)      // the task queue could not be made

// Builds an instance from a key=value configuration: a file path (is_file non-zero) or the
// text itself. Returns NULL on failure; *error (when given) is 0 or the failure code.
void *orvela_audio_process_algo_init(const char *config, int is_file, int *error);
// One caller block of input_audio_framelen samples: mic and ref are read, out receives the
// enhanced block. ref may be NULL (silence). -3 for a NULL handle, mic or out, else 0.
int orvela_audio_process_algo_process(void *handle, const int16_t *mic, const int16_t *ref, int16_t *out);
// Stops the instance's worker, releases everything and switches logging off. -3 for NULL.
int orvela_audio_process_algo_uninit(void *handle);
const char *orvela_audio_process_algo_get_version(void);
int orvela_audio_process_algo_show_help(void);
// Changes nothing: -3 for a NULL handle or name, else 0.
int orvela_audio_process_algo_set_parameter(void *handle, const char *name, int value);
// "noise_meter" with the level meter on: "spl_db:%.1f,spl_max_db:%.1f,spl_min_db:%.1f",
// valid until the next call on this instance. Anything else: NULL.
const char *orvela_audio_process_algo_get_parameter(void *handle, const char *name);
// type 1 sound events, type 2 audio tags; the callback runs on the instance's worker thread.
int orvela_audio_process_algo_set_callback(void *handle, int type, audio_process_callback cb, void *user);
// Waits until the instance's worker has run the sound-event work of every block given so far
// and delivered the lines it found. A caller that feeds a file faster than real time calls it
// now and then (the worker's queue holds 1024 tasks) and before uninit, which drops what is
// still pending. -3 for a NULL handle; -1 when the queue is full, without waiting; else 0.
int orvela_audio_process_algo_drain(void *handle);

// Internal block length for a configuration: the caller's length, or a multiple of 128
// (160 with the feedback suppressor or pre-AGC) samples when re-blocking is needed. Each
// re-blocked stream lags by one internal block. 0 when the length would not fit an int.
int audio_process_block_length(const audio_process_config *config);
// Silence pre-loaded into the hop road so that it never runs dry: shift_size minus
// gcd(block length, shift_size), or 0 when the block is a multiple of the hop.
int audio_process_null_size(int block_length, int shift_size);
// The road's fixed delay in samples for a configuration: re-blocking, hop pre-load and STFT.
int audio_process_latency(const audio_process_config *config);

// 16-bit sample <-> float sample (1.0 = 32768); back: clamp, then nearest, ties to even.
float audio_process_sample_to_float(int16_t sample);
int16_t audio_process_float_to_sample(float value);

#ifdef __cplusplus
}
#endif
#endif
