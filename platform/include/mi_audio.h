/* What capture (AI) and playback (AO) share: the device number, sample format, sound mode
 * and rate. */
#ifndef MI_AUDIO_H
#define MI_AUDIO_H

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MI_U32 MI_AUDIO_DEV;

/* Sample formats, sound modes and rates shared by capture and playback. */
typedef enum {
    E_MI_AUDIO_BIT_WIDTH_16 = 0, /* signed 16-bit little-endian samples */
} MI_AUDIO_BitWidth_e;

typedef enum {
    E_MI_AUDIO_SOUND_MODE_MONO = 1,
} MI_AUDIO_SoundMode_e;

typedef enum {
    E_MI_AUDIO_SAMPLE_RATE_16000 = 16000,
} MI_AUDIO_SampleRate_e;

#ifdef __cplusplus
}
#endif

#endif
