/* Audio input (AI): one capture device with a microphone channel group (0) and an echo
 * reference channel group (1), read one period at a time.
 * Codes: MI_DEF_ERR(E_MI_MODULE_ID_AI, reason). */
#ifndef MI_AI_H
#define MI_AI_H

#include "mi_audio.h"
#include "mi_common.h"
#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MI_U32 MI_AI_CHN;

/* Capture interface numbers for AttachIf and SetIfGain. */
typedef enum {
    E_MI_AI_IF_ADC_AB = 1, /* the analogue microphone input */
} MI_AI_If_e;

/* Channel groups of device 0. */
#define MI_AI_CHN_GRP_MIC 0
#define MI_AI_CHN_GRP_ECHO 1

typedef struct {
    MI_U32 enFormat;      /* 0: MI_AUDIO_BitWidth_e */
    MI_U32 enSoundMode;   /* 4: MI_AUDIO_SoundMode_e */
    MI_U32 enSampleRate;  /* 8: samples per second */
    MI_U32 u32PeriodSize; /* 12: samples per read, 1..4096 */
    MI_BOOL bInterleaved; /* 16 */
} MI_AI_Attr_t;
MI_LAYOUT_ASSERT(offsetof(MI_AI_Attr_t, u32PeriodSize) == 12, "ai attr period");
MI_LAYOUT_ASSERT(offsetof(MI_AI_Attr_t, bInterleaved) == 16, "ai attr interleave");
MI_LAYOUT_ASSERT(sizeof(MI_AI_Attr_t) == 20, "ai attr size");

/* One period of one channel group. apVirAddr[0] holds u32Byte[0] bytes the reader may read
 * and write until it hands the frame back with MI_AI_ReleaseData; the other seven slots are
 * NULL and 0. */
typedef struct {
    void *apVirAddr[8];
    MI_U32 u32Byte[8];
    MI_U64 u64TimeStamp; /* MI_SYS time stamp of the period's first sample, microseconds */
    MI_U64 u64Seq;       /* period number since capture started, from 0 */
} MI_AI_Frame_t;
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_AI_Frame_t, u32Byte) == 32, "ai frame bytes");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_AI_Frame_t, u64TimeStamp) == 64, "ai frame pts");
MI_LAYOUT_ASSERT(!MI_PTR32 || sizeof(MI_AI_Frame_t) == 80, "ai frame size");

/* Opens the device with its attributes (16-bit mono 16000 Hz only); GetAttr reads them back. */
MI_S32 MI_AI_Open(MI_AUDIO_DEV AiDevId, MI_AI_Attr_t *pstAttr);
MI_S32 MI_AI_GetAttr(MI_AUDIO_DEV AiDevId, MI_AI_Attr_t *pstAttr);
/* Attaches u32IfNum capture interfaces (only interface 1 exists). */
MI_S32 MI_AI_AttachIf(MI_AUDIO_DEV AiDevId, MI_U32 *penAiIf, MI_U32 u32IfNum);
/* Analogue gain of an interface in dB, -60..+30: the right side drives the microphone, the
 * left side the echo reference. Acts from the next sample captured. */
MI_S32 MI_AI_SetIfGain(MI_U32 enAiIf, MI_S8 s8LeftIfGain, MI_S8 s8RightIfGain);
/* Digital gain of a channel group in dB, -60..+30 (u32ChnCnt values, the first one used). */
MI_S32 MI_AI_SetGain(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId, MI_S8 *ps8ChnGain, MI_U32 u32ChnCnt);
MI_S32 MI_AI_EnableChnGroup(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId);
MI_S32 MI_AI_DisableChnGroup(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId);
/* Takes the oldest period waiting for the group. s32MilliSec: -1 waits forever, 0 never, n
 * at most n ms (MI_ERR_TIMEOUT). pstAecFrm must be NULL. */
MI_S32 MI_AI_Read(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId, MI_AI_Frame_t *pstChnFrm, MI_AI_Frame_t *pstAecFrm,
                  MI_S32 s32MilliSec);
MI_S32 MI_AI_ReleaseData(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId, MI_AI_Frame_t *pstChnFrm,
                         MI_AI_Frame_t *pstAecFrm);
/* Closes the device; every group must be disabled first. */
MI_S32 MI_AI_Close(MI_AUDIO_DEV AiDevId);

#ifdef __cplusplus
}
#endif
#endif
