/* Audio output (AO): one playback device driving a mono speaker.
 * Codes: MI_DEF_ERR(E_MI_MODULE_ID_AO, reason). */
#ifndef MI_AO_H
#define MI_AO_H

#include "mi_audio.h"
#include "mi_common.h"
#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Playback interface numbers for AttachIf and SetIfVolume. */
typedef enum {
    E_MI_AO_IF_DAC_AB = 1, /* the speaker output */
} MI_AO_If_e;

/* Volume changes take effect at once (no fading). */
typedef enum {
    E_MI_AO_GAIN_FADING_OFF = 0,
} MI_AO_GainFading_e;

typedef struct {
    MI_U32 enFormat;        /* 0: MI_AUDIO_BitWidth_e */
    MI_U32 enSoundMode;     /* 4: MI_AUDIO_SoundMode_e */
    MI_U32 enSampleRate;    /* 8 */
    MI_U32 u32PeriodSize;   /* 12: samples per period, 1..4096 */
    MI_U32 u32ChnCnt;       /* 16: 1 */
    MI_U32 enOutSampleRate; /* 20: 16000 (0 is taken as enSampleRate) */
} MI_AO_Attr_t;
MI_LAYOUT_ASSERT(sizeof(MI_AO_Attr_t) == 24, "ao attr size");

/* Opens the device (16-bit mono 16000 Hz, one channel) and leaves it playing. */
MI_S32 MI_AO_Open(MI_AUDIO_DEV AoDevId, MI_AO_Attr_t *pstAttr);
/* Attaches the playback interface (only 1 exists); the last argument is unused. */
MI_S32 MI_AO_AttachIf(MI_AUDIO_DEV AoDevId, MI_U32 enAoIf, MI_U32 u32Reserved);
/* Digital volume in dB, -60..+30; the speaker is the left side. */
MI_S32 MI_AO_SetVolume(MI_AUDIO_DEV AoDevId, MI_S8 s8LeftVolume, MI_S8 s8RightVolume, MI_U32 eFading);
/* Any non-zero value mutes that side. */
MI_S32 MI_AO_SetMute(MI_AUDIO_DEV AoDevId, MI_BOOL bLeftMute, MI_BOOL bRightMute, MI_U32 eFading);
/* Analogue volume of an interface in dB, -60..+30, on top of the digital volume. */
MI_S32 MI_AO_SetIfVolume(MI_U32 enAoIf, MI_S8 s8LeftVolume, MI_S8 s8RightVolume);
/* Queues u32Len bytes (an even count) of 16-bit samples and returns once the last one is
 * queued. s32MilliSec -1 waits as long as that takes, 0 queues what fits now, n waits at most
 * n ms; what did not fit answers MI_ERR_TIMEOUT (what was queued stays queued). A stopped
 * device answers MI_ERR_NOT_ENABLE at once. u64Pts is unused. */
MI_S32 MI_AO_Write(MI_AUDIO_DEV AoDevId, const void *pvData, MI_U32 u32Len, MI_U64 u64Pts, MI_S32 s32MilliSec);
/* Stop drops what is queued and wakes a waiting writer; Start resumes playing. */
MI_S32 MI_AO_Start(MI_AUDIO_DEV AoDevId);
MI_S32 MI_AO_Stop(MI_AUDIO_DEV AoDevId);
MI_S32 MI_AO_Close(MI_AUDIO_DEV AoDevId);

#ifdef __cplusplus
}
#endif
#endif
