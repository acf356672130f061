// Capture state that set-up writes and the captured-frame road reads on every frame.
#ifndef AUDIO_CAPTURE_H
#define AUDIO_CAPTURE_H

#include "audio_settings.h"
#include "audio_setup.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_CAPTURE_DEV 0
#define AUDIO_CAPTURE_GRP_MIC 0
#define AUDIO_CAPTURE_GRP_ECHO 1
#define AUDIO_CAPTURE_BLOCK_SAMPLES 128  // one vendor block

typedef struct audio_capture_state {
    audio_capture_device_settings gains;  // interface-gain pairs (normal, motors), group gains
    void *aec;                            // echo canceller, NULL when not made
    audio_algo_buffer aec_buffer;
    audio_apc_chain chain;                // capture chain and second AGC
    void *instance;                       // audio-processing instance, NULL when not usable
} audio_capture_state;

// Written only by set-up and shut-down, which run while no capture call does.
extern audio_capture_state g_audio_capture;

#ifdef __cplusplus
}
#endif
#endif
