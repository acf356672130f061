/* Scaler (SCL): a device with channels, each with up to three output ports of their own size
 * and pixel format. Codes: MI_DEF_ERR(E_MI_MODULE_ID_SCL, reason). */
#ifndef MI_SCL_H
#define MI_SCL_H

#include "mi_common.h"
#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the scaler's control calls and the records they take. Settings sit at three levels: the
   device record holds a mask of output ports, a channel holds one rotation and one input crop, and
   each output port holds its own crop, size, mirror, flip and format. The three id types are all
   plain MI_U32, so the compiler does not catch swapped device, channel and port arguments. */
typedef MI_U32 MI_SCL_DEV;
typedef MI_U32 MI_SCL_CHANNEL;
typedef MI_U32 MI_SCL_PORT;

#define MI_SCL_MAX_OUTPUT_PORTS 3

typedef struct {
    /* With ports numbered 0 to 2, using ports 0 and 2 gives 1 | 4 = 5. */
    MI_U32 u32NeedUseHWOutPortMask; /* bit j: output port j in use */
} MI_SCL_DevAttr_t;

typedef struct {
    MI_U32 u32Reserved;
} MI_SCL_ChannelAttr_t;

typedef struct {
    /* Rotation belongs to the channel, so its ports cannot be given different turns, whereas
       mirror and flip are set per port. */
    MI_U32 eRot;                    /* 0, 1, 2, 3: quarter turns */
} MI_SCL_ChnParam_t;

typedef struct {
    MI_SYS_WindowRect_t stSCLOutCropRect; /* 0: all zero = no crop */
    MI_SYS_WindowSize_t stSCLOutputSize;  /* 8 */
    MI_BOOL bMirror;                      /* 12 */
    MI_BOOL bFlip;                        /* 13 */
    /* Fills bytes 14 and 15 after the two one-byte flags, so that ePixelFormat starts on the
       4-byte boundary at 16. */
    MI_U8 au8Pad[2];
    MI_U32 ePixelFormat;                  /* 16: MI_SYS_PixelFormat_e (0 or 11) */
    MI_U32 eCompressMode;                 /* 20 */
} MI_SCL_OutPortParam_t;
MI_LAYOUT_ASSERT(sizeof(MI_SCL_OutPortParam_t) == 24, "scl port param");
MI_LAYOUT_ASSERT(offsetof(MI_SCL_OutPortParam_t, stSCLOutputSize) == 8, "scl port size");
MI_LAYOUT_ASSERT(offsetof(MI_SCL_OutPortParam_t, ePixelFormat) == 16, "scl port format");

MI_S32 MI_SCL_CreateDevice(MI_SCL_DEV DevId, MI_SCL_DevAttr_t *pstDevAttr);
MI_S32 MI_SCL_DestroyDevice(MI_SCL_DEV DevId);
MI_S32 MI_SCL_CreateChannel(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_ChannelAttr_t *pstChnAttr);
MI_S32 MI_SCL_DestroyChannel(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId);
/* Takes no port id: this crop is set once per channel, unlike stSCLOutCropRect, which each output
   port has for itself. */
MI_S32 MI_SCL_SetInputPortCrop(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SYS_WindowRect_t *pstCropInfo);
MI_S32 MI_SCL_GetInputPortCrop(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SYS_WindowRect_t *pstCropInfo);
MI_S32 MI_SCL_SetChnParam(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_ChnParam_t *pstChnParam);
MI_S32 MI_SCL_GetChnParam(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_ChnParam_t *pstChnParam);
MI_S32 MI_SCL_StartChannel(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId);
MI_S32 MI_SCL_StopChannel(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId);
MI_S32 MI_SCL_SetOutputPortParam(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_PORT PortId,
                                 MI_SCL_OutPortParam_t *pstOutPortParam);
MI_S32 MI_SCL_GetOutputPortParam(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_PORT PortId,
                                 MI_SCL_OutPortParam_t *pstOutPortParam);
MI_S32 MI_SCL_EnableOutputPort(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_PORT PortId);
MI_S32 MI_SCL_DisableOutputPort(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_PORT PortId);

#ifdef __cplusplus
}
#endif
#endif
