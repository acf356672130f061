/* Image signal processor (ISP): device, channels, output port, and the image-control records
 * (colour to grey, WDR, exposure, white balance, anti-flicker, tuning files).
 * Codes: MI_DEF_ERR(E_MI_MODULE_ID_ISP, reason). */
#ifndef MI_ISP_H
#define MI_ISP_H

#include "mi_common.h"
#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MI_U32 MI_ISP_DEV;
typedef MI_U32 MI_ISP_CHANNEL;
typedef MI_U32 MI_ISP_PORT;

typedef struct {
    MI_U32 u32DevStitchMask;
} MI_ISP_DevAttr_t;

typedef struct {
    MI_U32 u32SensorBindId;     /* 0: bit mask of sensor pads (1: pad 0, 4: pad 2) */
    MI_U32 au32Reserved[18];    /* 4 */
    MI_U32 u32Sync3AType;       /* 76 */
} MI_ISP_ChannelAttr_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_ChannelAttr_t) == 80, "isp chn attr");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_ChannelAttr_t, u32Sync3AType) == 76, "isp chn sync");

typedef struct {
    MI_U32 eHDRType;     /* 0 */
    MI_U32 e3DNRLevel;   /* 4 */
    MI_BOOL bMirror;     /* 8 */
    MI_BOOL bFlip;       /* 9 */
    MI_U8 au8Pad[2];
    MI_U32 eRot;         /* 12 */
    MI_U32 u32Reserved;  /* 16 */
} MI_ISP_ChnParam_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_ChnParam_t) == 20, "isp chn param");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_ChnParam_t, bFlip) == 9, "isp chn flip");

typedef struct {
    MI_SYS_WindowRect_t stCropRect; /* 0: all zero = no crop */
    MI_U32 ePixelFormat;            /* 8 */
    MI_U32 eCompressMode;           /* 12 */
} MI_ISP_OutPortParam_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_OutPortParam_t) == 16, "isp port param");

/* Image-control records (device 0, channel 0). Only the fields the board uses are named.
 *
 * What the records do to the ISP's output, after mirror/flip, in this order:
 *  1. Luma, one table: the tuning file's exposure compensation c (tenths of an EV) scales luma
 *     above 16 by 2^(c/10), clamped to 255; then, with WDR words 0 and 1 both 1, luma on
 *     16..235 maps through y' = 16 + 219 ((y - 16) / 219)^0.7. The LTM record is stored only.
 *  2. White balance: AWB value (byte 4) 0 is automatic, and the emulated light is neutral, so
 *     nothing changes; 2000..10000 is the colour temperature in kelvin the ISP balances for:
 *     red gain T / 5000, blue gain 5000 / T, scaled so each pixel's luma stays (the chroma
 *     plane alone changes).
 *  3. Grey: colour-to-grey 1 makes every chroma byte 128.
 * With the power-on records a frame passes untouched and uncopied.
 *
 * Validation: grey, WDR and LTM words 0-1, AWB word 0, anti-flicker bEnable, enOpType and
 * eFlickerType above 1, or an AWB value outside {0, 2000..10000}: MI_ERR_ILLEGAL_PARAM and the
 * record stays as it was. The exposure strategy and anti-flicker records are stored for
 * read-back. */
typedef struct {
    MI_U32 bEnable;              /* 1 = grey picture */
} MI_ISP_IQ_ColorToGray_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_IQ_ColorToGray_t) == 4, "isp grey");

typedef struct {
    MI_U32 bEnable;              /* 0 */
    MI_U32 enOpType;             /* 4: 1 on, 0 off */
    MI_U8 au8Reserved[1904];
} MI_ISP_IQ_WdrType_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_IQ_WdrType_t) == 1912, "isp wdr");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_IQ_WdrType_t, enOpType) == 4, "isp wdr word 1");

typedef struct {
    MI_U32 bEnable;              /* 0 */
    MI_U32 enOpType;             /* 4: 1 on, 0 off */
    MI_U8 au8Reserved[136];
} MI_ISP_IQ_WdrLtmType_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_IQ_WdrLtmType_t) == 144, "isp wdr ltm");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_IQ_WdrLtmType_t, enOpType) == 4, "isp wdr ltm word 1");

typedef struct {
    MI_U32 au32Head[3];          /* 0 */
    MI_U32 au32Table[16];        /* 12: exposure-strategy table */
    MI_U8 au8Reserved[220];
} MI_ISP_AE_StrategyType_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_AE_StrategyType_t) == 296, "isp ae strategy");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_StrategyType_t, au32Table) == 12, "isp ae strategy table");

typedef struct {
    MI_U16 au16Reserved[6];      /* 0 */
    MI_U16 u16BrightPercent;     /* 12 */
} MI_ISP_AE_StrategyExInfoType_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_AE_StrategyExInfoType_t) == 14, "isp ae strategy ex");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_StrategyExInfoType_t, u16BrightPercent) == 12, "isp ae bright percent");

/* Exposure information, measured on the frames the ISP measures (the first, then every fourth):
 * average luma (40) of its output; scene luma (560) and highlight ratio (568: 100 x mean of the
 * brightest 5% of luma over the mean) of its input; shutter 10000 us and gains 1024 at
 * compensation 0, the factor 2^(c/10) taken by the shutter up to the frame period, then by the
 * sensor gain; target luma 128. The strategy information's bright percent (12) is the percent
 * of input luma samples >= 200. Knobs "isp.ae_*" override their words. */
typedef struct {
    MI_U32 bIsStable;            /* 0 */
    MI_U32 bIsReachBoundary;     /* 4 */
    MI_U32 u32LVx10;             /* 8 */
    MI_U32 u32ShutterUs;         /* 12 */
    MI_U32 u32SensorGainX1024;   /* 16 */
    MI_U32 u32IspGainX1024;      /* 20 */
    MI_U32 au32Reserved0[4];     /* 24 */
    MI_U32 u32AvgY;              /* 40 */
    MI_U32 au32Reserved1[129];   /* 44 */
    MI_U32 u32SceneLuma;         /* 560 */
    MI_U32 u32TargetLuma;        /* 564 */
    MI_U32 u32HighLightRatio;    /* 568 */
} MI_ISP_AE_ExpoInfoType_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_AE_ExpoInfoType_t) == 572, "isp ae expo");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_ExpoInfoType_t, u32AvgY) == 40, "isp ae avg");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_ExpoInfoType_t, u32ShutterUs) == 12, "isp ae shutter");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_ExpoInfoType_t, u32SensorGainX1024) == 16, "isp ae sensor gain");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_ExpoInfoType_t, u32IspGainX1024) == 20, "isp ae isp gain");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_ExpoInfoType_t, u32SceneLuma) == 560, "isp ae 560");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_ExpoInfoType_t, u32TargetLuma) == 564, "isp ae 564");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_ExpoInfoType_t, u32HighLightRatio) == 568, "isp ae 568");

typedef struct {
    MI_U32 bEnable;              /* 0 */
    MI_U32 eOpType;              /* 4: the board's white-balance value */
    MI_U8 au8Reserved[1456];
} MI_ISP_AWB_AttrType_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_AWB_AttrType_t) == 1464, "isp awb attr");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AWB_AttrType_t, eOpType) == 4, "isp awb value");

#define MI_ISP_AWB_STAT_ROWS 90
#define MI_ISP_AWB_STAT_COLS 128
typedef struct {
    MI_U8 u8AvgR;
    MI_U8 u8AvgG;
    MI_U8 u8AvgB;
} MI_ISP_AWB_AvgBlk_t;

/* Block averages measured from the picture: block (row i, column j) is
 * nAvg[MI_ISP_AWB_STAT_COLS * i + j]. */
typedef struct {
    MI_U32 u32BlkCols;           /* 0 */
    MI_U32 u32BlkRows;           /* 4 */
    MI_ISP_AWB_AvgBlk_t nAvg[MI_ISP_AWB_STAT_ROWS * MI_ISP_AWB_STAT_COLS]; /* 8 */
} MI_ISP_AWB_HW_AvgStats_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_AWB_HW_AvgStats_t) == 34568, "isp awb stats");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AWB_HW_AvgStats_t, nAvg) == 8, "isp awb blocks");
MI_LAYOUT_ASSERT(sizeof(MI_ISP_AWB_AvgBlk_t) == 3, "isp awb block");

typedef struct {
    MI_U32 bEnable;              /* 0 */
    MI_U32 enOpType;             /* 4 */
    MI_U8 u8AmpSensitivity;      /* 8 */
    MI_U8 u8ScoreThd;            /* 9 */
    MI_U8 uRefreshCycles;        /* 10 */
    MI_U8 u8ValidTimesThd;       /* 11 */
    MI_U32 eFlickerType;         /* 12 */
} MI_ISP_AE_FlickerExType_t;
MI_LAYOUT_ASSERT(sizeof(MI_ISP_AE_FlickerExType_t) == 16, "isp flicker");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_FlickerExType_t, u8AmpSensitivity) == 8, "isp flicker sensitivity");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_FlickerExType_t, u8ValidTimesThd) == 11, "isp flicker valid times");
MI_LAYOUT_ASSERT(offsetof(MI_ISP_AE_FlickerExType_t, eFlickerType) == 12, "isp flicker type");

/* Device, channel and output port. Settings are accepted once the channel exists, also after
 * it was started. */
MI_S32 MI_ISP_CreateDevice(MI_ISP_DEV DevId, MI_ISP_DevAttr_t *pstDevAttr);
MI_S32 MI_ISP_DestoryDevice(MI_ISP_DEV DevId);
MI_S32 MI_ISP_CreateChannel(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_ChannelAttr_t *pstChnAttr);
MI_S32 MI_ISP_DestroyChannel(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId);
MI_S32 MI_ISP_SetChnParam(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_ChnParam_t *pstChnParam);
MI_S32 MI_ISP_GetChnParam(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_ChnParam_t *pstChnParam);
MI_S32 MI_ISP_StartChannel(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId);
MI_S32 MI_ISP_StopChannel(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId);
MI_S32 MI_ISP_SetOutputPortParam(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_PORT PortId,
                                 MI_ISP_OutPortParam_t *pstOutPortParam);
MI_S32 MI_ISP_GetOutputPortParam(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_PORT PortId,
                                 MI_ISP_OutPortParam_t *pstOutPortParam);
MI_S32 MI_ISP_EnableOutputPort(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_PORT PortId);
MI_S32 MI_ISP_DisableOutputPort(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_PORT PortId);
/* Drops the next u32FrameNum frames of the channel. */
MI_S32 MI_ISP_SkipFrame(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_U32 u32FrameNum);

/* Image controls. */
MI_S32 MI_ISP_IQ_GetColorToGray(MI_U32 DevId, MI_U32 Channel, MI_ISP_IQ_ColorToGray_t *data);
MI_S32 MI_ISP_IQ_SetColorToGray(MI_U32 DevId, MI_U32 Channel, MI_ISP_IQ_ColorToGray_t *data);
MI_S32 MI_ISP_IQ_GetWdr(MI_U32 DevId, MI_U32 Channel, MI_ISP_IQ_WdrType_t *data);
MI_S32 MI_ISP_IQ_SetWdr(MI_U32 DevId, MI_U32 Channel, MI_ISP_IQ_WdrType_t *data);
MI_S32 MI_ISP_IQ_GetWdrLtm(MI_U32 DevId, MI_U32 Channel, MI_ISP_IQ_WdrLtmType_t *data);
MI_S32 MI_ISP_IQ_SetWdrLtm(MI_U32 DevId, MI_U32 Channel, MI_ISP_IQ_WdrLtmType_t *data);
MI_S32 MI_ISP_AE_GetStrategy(MI_U32 DevId, MI_U32 Channel, MI_ISP_AE_StrategyType_t *data);
MI_S32 MI_ISP_AE_SetStrategy(MI_U32 DevId, MI_U32 Channel, MI_ISP_AE_StrategyType_t *data);
MI_S32 MI_ISP_AE_QueryExposureInfo(MI_U32 DevId, MI_U32 Channel, MI_ISP_AE_ExpoInfoType_t *data);
MI_S32 MI_ISP_AE_QueryStrategyExInfo(MI_U32 DevId, MI_U32 Channel, MI_ISP_AE_StrategyExInfoType_t *data);
MI_S32 MI_ISP_AE_GetFlickerEx(MI_U32 DevId, MI_U32 Channel, MI_ISP_AE_FlickerExType_t *data);
MI_S32 MI_ISP_AE_SetFlickerEx(MI_U32 DevId, MI_U32 Channel, MI_ISP_AE_FlickerExType_t *data);
MI_S32 MI_ISP_AWB_GetAttr(MI_U32 DevId, MI_U32 Channel, MI_ISP_AWB_AttrType_t *data);
MI_S32 MI_ISP_AWB_SetAttr(MI_U32 DevId, MI_U32 Channel, MI_ISP_AWB_AttrType_t *data);
MI_S32 MI_ISP_AWB_GetAwbHwAvgStats(MI_U32 DevId, MI_U32 Channel, MI_ISP_AWB_HW_AvgStats_t *data);

/* Tuning files. Calibration item 7 is the board's calibration data (the file must be readable).
 * A tuning file is the key (4 bytes, little-endian), optionally followed by a signed 32-bit
 * little-endian exposure compensation in tenths of an EV, -20..20 (key alone: 0); bytes after
 * it are not read. A file whose key differs from u32Key, that ends inside the compensation or
 * holds one out of range answers MI_ERR_ILLEGAL_PARAM, an unreadable one MI_ERR_FAILED, and
 * neither is taken. The last file taken holds until the channel is destroyed. */
MI_S32 MI_ISP_ApiCmdLoadCaliData(MI_U32 DevId, MI_U32 Channel, MI_U32 eCaliItem, const char *filepath);
MI_S32 MI_ISP_ApiCmdLoadBinFile(MI_U32 DevId, MI_U32 Channel, const char *filepath, MI_U32 u32Key);

#ifdef __cplusplus
}
#endif
#endif
