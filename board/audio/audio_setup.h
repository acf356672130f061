// What the capture and playback set-ups share: loading the settings file (or ending the
// process), the processing chain set-up with its text dump, and the debug switch.
#ifndef AUDIO_SETUP_H
#define AUDIO_SETUP_H

#include <stddef.h>

#include "audio_algo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loads /mnt/data/audioCfg.txt and answers 0. Without a usable file the board cannot run:
// logs "<setup>:exit(1)\n" through log_info and ends the process with status 1 (the host's
// atexit handlers and stdio flushing run).
int audio_load_config_or_exit(const char *setup);

// The debug switch (key audio_debug), read by capture set-up; it also drives playback's dumps.
int audio_debug_enabled(void);
void audio_set_debug_enabled(int on);

// A vendor algorithm's working buffer: kept across start-ups, so a restart initialises again
// in the same memory (the vendor instances are never freed) instead of losing it.
typedef struct audio_algo_buffer {
    void *data;
    size_t size;
} audio_algo_buffer;
// Answers a buffer of at least size bytes: the old one while it fits, else a fresh one
// (the old one freed). NULL when size is 0 or memory runs out.
void *audio_algo_buffer_get(audio_algo_buffer *b, size_t size);

// How one chain set-up differs between capture ("ai_") and playback ("ao_").
typedef struct audio_apc_chain_params {
    const char *prefix;     // key prefix, "ai_" or "ao_"
    const char *func;       // name in the log lines, "audio_ai_apc_init" or "audio_ao_apc_init"
    const char *dump_path;  // text dump of the active configuration, "/tmp/ai_apc" or "/tmp/ao_apc"
    // Capture: tuning file /mnt/data/NrJson.json, band curves under ai_agc_freqcompratio_enable
    // and the optional second AGC. Playback: no tuning file, the three curves always applied
    // after a successful Config, no band and no second AGC.
    int capture;
    // Forget the handle when Config fails (playback: its chain then does not run).
    int drop_on_config_failure;
} audio_apc_chain_params;

// One chain: its handle (NULL when not made) and the second AGC's (capture only).
typedef struct audio_apc_chain {
    void *apc;
    void *agc2;
    audio_algo_buffer apc_buffer;
    audio_algo_buffer agc2_buffer;
} audio_apc_chain;

// Sets up the chain from the settings file (loaded): 0, or -1 after "APC init error\r" or
// "Config Error!". The handles are replaced on every call; the buffers are reused.
int audio_apc_chain_init(const audio_apc_chain_params *params, audio_apc_chain *chain);

// Second AGC's record from the ai_agc2_ keys over their defaults.
void fill_agc2_config(AudioAgcConfig *config);

#ifdef __cplusplus
}
#endif
#endif
