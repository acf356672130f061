/* Sensor module: resolutions, frame rate, orientation and the pad and plane descriptions the
 * capture interface is set up from. Codes: MI_DEF_ERR(E_MI_MODULE_ID_SNR, reason). */
#ifndef MI_SENSOR_H
#define MI_SENSOR_H

#include "mi_common.h"
#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MI_U32 MI_SNR_PADID;

/* One selectable resolution. */
typedef struct {
    MI_SYS_WindowRect_t stCropRect;  /* 0 */
    MI_SYS_WindowSize_t stOutputSize; /* 8: output width, height */
    MI_U32 u32MaxFps;                /* 12 */
    MI_U32 u32MinFps;                /* 16 */
    char strResDesc[32];             /* 20 */
} MI_SNR_Res_t;
MI_LAYOUT_ASSERT(sizeof(MI_SNR_Res_t) == 52, "snr res");
MI_LAYOUT_ASSERT(offsetof(MI_SNR_Res_t, stOutputSize) == 8, "snr res size");
MI_LAYOUT_ASSERT(offsetof(MI_SNR_Res_t, u32MaxFps) == 12, "snr res max fps");
MI_LAYOUT_ASSERT(offsetof(MI_SNR_Res_t, u32MinFps) == 16, "snr res min fps");

/* Interface modes of a pad. Mode 0 is a parallel interface with a clock edge. */
typedef enum {
    E_MI_SNR_MODE_BT656 = 0,
    E_MI_SNR_MODE_DIGITAL_CAMERA = 1,
    E_MI_SNR_MODE_BT1120_STANDARD = 2,
    E_MI_SNR_MODE_MIPI = 5,
} MI_SNR_IntfMode_e;

typedef struct {
    MI_U32 u32Multiplex;     /* 12 */
    MI_U32 au32SyncCode[6];  /* 16 */
    MI_U32 eClkEdge;         /* 40 */
    MI_U32 au32Reserved[2];  /* 44 */
} MI_SNR_Bt656Attr_t;

typedef struct {
    MI_U32 u32LaneNum;       /* 12 */
    MI_U32 u32DataFormat;
    MI_U32 eDataYUVOrder;
    MI_U32 u32HsyncMode;
    MI_U32 u32SamplingDelay;
    MI_U32 eHdrType;
    MI_U32 u32HdrVirchnNum;
    MI_U32 au32Reserved[3];
} MI_SNR_MipiAttr_t;

typedef struct {
    MI_U32 u32PlaneCount;    /* 0 */
    MI_U32 eIntfMode;        /* 4: MI_SNR_IntfMode_e */
    MI_U32 eHDRMode;         /* 8 */
    union {                  /* 12 */
        MI_SNR_Bt656Attr_t stBt656Attr;
        MI_SNR_MipiAttr_t stMipiAttr;
        MI_U8 au8Raw[40];
    } unIntfAttr;
} MI_SNR_PADInfo_t;
MI_LAYOUT_ASSERT(sizeof(MI_SNR_PADInfo_t) == 52, "snr pad info");
MI_LAYOUT_ASSERT(offsetof(MI_SNR_PADInfo_t, eIntfMode) == 4, "snr pad mode");
MI_LAYOUT_ASSERT(offsetof(MI_SNR_PADInfo_t, unIntfAttr.stBt656Attr.eClkEdge) == 40, "snr pad clock edge");

typedef struct {
    MI_U32 u32PlaneID;          /* 0 */
    char s8SensorName[32];      /* 4 */
    MI_SYS_WindowRect_t stCapRect; /* 36: capture rectangle */
    MI_U32 eBayerId;            /* 44 */
    MI_U32 ePixPrecision;       /* 48 */
    MI_U32 eHdrSrc;             /* 52 */
    MI_U32 u32ShutterUs;        /* 56 */
    MI_U32 u32SensorGainX1024;  /* 60 */
    MI_U32 u32CompGain;         /* 64 */
    MI_U32 ePixel;              /* 68: pixel format when the bayer id is 12 or more */
} MI_SNR_PlaneInfo_t;
MI_LAYOUT_ASSERT(sizeof(MI_SNR_PlaneInfo_t) == 72, "snr plane info");
MI_LAYOUT_ASSERT(offsetof(MI_SNR_PlaneInfo_t, stCapRect) == 36, "snr plane rect");
MI_LAYOUT_ASSERT(offsetof(MI_SNR_PlaneInfo_t, eBayerId) == 44, "snr plane bayer");
MI_LAYOUT_ASSERT(offsetof(MI_SNR_PlaneInfo_t, ePixPrecision) == 48, "snr plane precision");
MI_LAYOUT_ASSERT(offsetof(MI_SNR_PlaneInfo_t, ePixel) == 68, "snr plane pixel");

/* Settings may be made in any order once the pad is known; frames start with Enable. */
MI_S32 MI_SNR_SetPlaneMode(MI_SNR_PADID ePADId, MI_BOOL bEnable);
MI_S32 MI_SNR_GetPlaneMode(MI_SNR_PADID ePADId, MI_BOOL *pbEnable);
MI_S32 MI_SNR_QueryResCount(MI_SNR_PADID ePADId, MI_U32 *pu32ResCount);
MI_S32 MI_SNR_GetRes(MI_SNR_PADID ePADId, MI_U32 u32ResIdx, MI_SNR_Res_t *pstRes);
MI_S32 MI_SNR_SetRes(MI_SNR_PADID ePADId, MI_U32 u32ResIdx);
MI_S32 MI_SNR_GetCurRes(MI_SNR_PADID ePADId, MI_U32 *pu32CurResIdx, MI_SNR_Res_t *pstCurRes);
MI_S32 MI_SNR_Enable(MI_SNR_PADID ePADId);
MI_S32 MI_SNR_Disable(MI_SNR_PADID ePADId);
MI_S32 MI_SNR_SetFps(MI_SNR_PADID ePADId, MI_U32 u32Fps);
MI_S32 MI_SNR_GetFps(MI_SNR_PADID ePADId, MI_U32 *pu32Fps);
MI_S32 MI_SNR_GetPadInfo(MI_SNR_PADID ePADId, MI_SNR_PADInfo_t *pstPadInfo);
MI_S32 MI_SNR_GetPlaneInfo(MI_SNR_PADID ePADId, MI_U32 u32PlaneID, MI_SNR_PlaneInfo_t *pstPlaneInfo);
/* Mirror turns the picture left to right, flip upside down; both: turned by 180 degrees. */
MI_S32 MI_SNR_SetOrien(MI_SNR_PADID ePADId, MI_BOOL bMirror, MI_BOOL bFlip);
MI_S32 MI_SNR_GetOrien(MI_SNR_PADID ePADId, MI_BOOL *pbMirror, MI_BOOL *pbFlip);

#ifdef __cplusplus
}
#endif
#endif
