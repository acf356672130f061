/* Video encoder (VENC): devices with channels that encode H.265 or JPEG from the frames bound
 * to their input port {2, device, channel, 0}. Codes: MI_DEF_ERR(E_MI_MODULE_ID_VENC, reason). */
#ifndef MI_VENC_H
#define MI_VENC_H

#include "mi_common.h"
#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MI_U32 MI_VENC_DEV;
typedef MI_U32 MI_VENC_CHN;

typedef enum {
    E_MI_VENC_MODTYPE_H264E = 2, /* not served by this emulator */
    E_MI_VENC_MODTYPE_H265E = 3,
    E_MI_VENC_MODTYPE_JPEGE = 4,
} MI_VENC_ModType_e;

typedef enum {
    E_MI_VENC_RC_MODE_MJPEGFIXQP = 9,  /* fixed quality factor */
    E_MI_VENC_RC_MODE_H265ABR = 11,    /* average bit rate within the QP bounds */
} MI_VENC_RcMode_e;

typedef struct {
    MI_U32 u32MaxWidth;
    MI_U32 u32MaxHeight;
} MI_VENC_InitParam_t;

typedef struct {
    MI_U32 u32MaxPicWidth;   /* 4 */
    MI_U32 u32MaxPicHeight;  /* 8 */
    MI_U32 u32BufSize;       /* 12: 0 = the encoder's choice */
    MI_U32 u32Profile;       /* 16 */
    MI_BOOL bByFrame;        /* 20 */
    MI_U8 au8Pad[3];
    MI_U32 u32PicWidth;      /* 24 */
    MI_U32 u32PicHeight;     /* 28 */
    MI_U32 u32RefNum;        /* 32 */
    MI_U32 u32Reserved;      /* 36 */
} MI_VENC_AttrH26x_t;

typedef struct {
    MI_U32 u32MaxPicWidth;   /* 4 */
    MI_U32 u32MaxPicHeight;  /* 8 */
    MI_U32 u32BufSize;       /* 12 */
    MI_U32 bByFrame;         /* 16 */
    MI_U32 u32PicWidth;      /* 20 */
    MI_U32 u32PicHeight;     /* 24 */
    MI_U32 au32Reserved[3];  /* 28 */
} MI_VENC_AttrJpeg_t;

typedef struct {
    MI_U32 eType;            /* 0: MI_VENC_ModType_e */
    union {
        MI_VENC_AttrH26x_t stAttrH265e; /* also the H.264 layout */
        MI_VENC_AttrJpeg_t stAttrJpeg;
    };
} MI_VENC_Attr_t;
MI_LAYOUT_ASSERT(sizeof(MI_VENC_Attr_t) == 40, "venc attr");

typedef struct {
    MI_U32 u32Gop;           /* 44: key frame every u32Gop pictures */
    MI_U32 u32StatTime;      /* 48 */
    MI_U32 u32SrcFrmRateNum; /* 52 */
    MI_U32 u32SrcFrmRateDen; /* 56 */
    MI_U32 u32BitRate;       /* 60: bits per second */
    MI_U32 u32MaxQp;         /* 64 */
    MI_U32 u32MinQp;         /* 68 */
} MI_VENC_H265Abr_t;

typedef struct {
    MI_U32 u32SrcFrmRateNum; /* 44 */
    MI_U32 u32SrcFrmRateDen; /* 48 */
    MI_U32 u32Qfactor;       /* 52: 1..99 */
    MI_U32 au32Reserved[4];
} MI_VENC_MjpegFixQp_t;

typedef struct {
    MI_U32 eRcMode;          /* 40: MI_VENC_RcMode_e */
    union {
        MI_VENC_H265Abr_t stAttrH265Abr;
        MI_VENC_MjpegFixQp_t stAttrMjpegFixQp;
    };
} MI_VENC_RcAttr_t;

typedef struct {
    MI_VENC_Attr_t stVeAttr;  /* 0 */
    MI_VENC_RcAttr_t stRcAttr; /* 40 */
} MI_VENC_ChnAttr_t;
MI_LAYOUT_ASSERT(sizeof(MI_VENC_ChnAttr_t) == 72, "venc chn attr");
MI_LAYOUT_ASSERT(offsetof(MI_VENC_ChnAttr_t, stVeAttr.stAttrH265e.bByFrame) == 20, "venc by frame");
MI_LAYOUT_ASSERT(offsetof(MI_VENC_ChnAttr_t, stVeAttr.stAttrH265e.u32PicHeight) == 28, "venc pic h");
MI_LAYOUT_ASSERT(offsetof(MI_VENC_ChnAttr_t, stVeAttr.stAttrJpeg.u32PicHeight) == 24, "venc jpeg h");
MI_LAYOUT_ASSERT(offsetof(MI_VENC_ChnAttr_t, stRcAttr.stAttrH265Abr.u32BitRate) == 60, "venc bit rate");
MI_LAYOUT_ASSERT(offsetof(MI_VENC_ChnAttr_t, stRcAttr.stAttrH265Abr.u32MinQp) == 68, "venc min qp");
MI_LAYOUT_ASSERT(offsetof(MI_VENC_ChnAttr_t, stRcAttr.stAttrMjpegFixQp.u32Qfactor) == 52, "venc qfactor");

typedef enum {
    E_MI_VENC_INPUT_MODE_NORMAL_FRMBASE = 0,
    E_MI_VENC_INPUT_MODE_RING_UNIFIED_DMA = 4, /* the scaler's ring feeds the encoder */
} MI_VENC_InputSrcBufferMode_e;

typedef struct {
    MI_U32 eInputSrcBufferMode;
} MI_VENC_InputSourceConfig_t;

typedef struct {
    MI_U32 u32LeftPics;          /* 0 */
    MI_U32 u32LeftStreamBytes;   /* 4 */
    MI_U32 u32LeftStreamFrames;  /* 8: frames waiting */
    MI_U32 u32LeftStreamMillisec; /* 12 */
    MI_U32 u32CurPacks;          /* 16: packs of the next frame (0: nothing to fetch) */
    MI_U32 u32LeftRecvPics;      /* 20 */
    MI_U32 u32LeftEncPics;       /* 24 */
    MI_U32 u32FrmRateNum;        /* 28 */
    MI_U32 u32FrmRateDen;        /* 32 */
    MI_U32 u32BitRate;           /* 36 */
} MI_VENC_ChnStat_t;
MI_LAYOUT_ASSERT(sizeof(MI_VENC_ChnStat_t) == 40, "venc stat");
MI_LAYOUT_ASSERT(offsetof(MI_VENC_ChnStat_t, u32CurPacks) == 16, "venc cur packs");

/* Pack data types. H.265: 19 an IDR access unit, 1 any other picture. JPEG: 5, a picture. */
typedef enum {
    E_MI_VENC_H265E_NALU_PSLICE = 1,
    E_MI_VENC_H265E_NALU_ISLICE = 19,
    E_MI_VENC_JPEGE_PACK_PIC = 5,
} MI_VENC_PackType_e;

typedef struct {
    MI_PHY phyAddr;           /* 0 */
    MI_U8 *pu8Addr;           /* 8: the pack's data */
    MI_U32 u32Len;            /* 12 (32-bit target): bytes at pu8Addr */
    MI_U64 u64PTS;            /* 16 (32-bit target): capture time stamp, microseconds */
    MI_U32 bFrameEnd;         /* 24 */
    MI_U32 u32DataType;       /* 28: MI_VENC_PackType_e */
    MI_U32 u32Offset;         /* 32: the payload starts at pu8Addr + u32Offset */
    MI_U32 u32DataNum;        /* 36 */
    MI_U32 au32Reserved[36];  /* 40 */
} MI_VENC_Pack_t;
MI_LAYOUT_ASSERT(offsetof(MI_VENC_Pack_t, pu8Addr) == 8, "venc pack addr");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_VENC_Pack_t, u32Len) == 12, "venc pack len");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_VENC_Pack_t, u64PTS) == 16, "venc pack pts");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_VENC_Pack_t, u32DataType) == 28, "venc pack type");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_VENC_Pack_t, u32Offset) == 32, "venc pack offset");
MI_LAYOUT_ASSERT(!MI_PTR32 || sizeof(MI_VENC_Pack_t) == 184, "venc pack size");

/* Stream record: the caller points pstPack at room for u32PackCount packs; GetStream fills up
 * to that many of the next frame's packs and sets u32PackCount to the number filled. */
typedef struct {
    MI_VENC_Pack_t *pstPack;  /* 0 */
    MI_U32 u32PackCount;      /* 4 (32-bit target) */
    MI_U32 u32Seq;            /* 8: frame sequence number of the channel */
    MI_U32 u32Handle;         /* 12: the encoder's own, for ReleaseStream */
    MI_U32 au32Info[9];       /* 16 */
    MI_U32 u32StreamCode;     /* 52: stream code word */
    MI_U32 au32Reserved[4];   /* 56 */
} MI_VENC_Stream_t;
MI_LAYOUT_ASSERT(offsetof(MI_VENC_Stream_t, pstPack) == 0, "venc stream packs");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_VENC_Stream_t, u32PackCount) == 4, "venc stream count");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_VENC_Stream_t, u32Seq) == 8, "venc stream seq");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_VENC_Stream_t, u32StreamCode) == 52, "venc stream code");
MI_LAYOUT_ASSERT(!MI_PTR32 || sizeof(MI_VENC_Stream_t) == 72, "venc stream size");

typedef struct {
    MI_U32 eSuperFrameMode;      /* 0: 0 none, 1 drop, 2 re-encode */
    MI_U32 u32SuperIFrmBitsThr;  /* 4 */
    MI_U32 u32SuperPFrmBitsThr;  /* 8 */
    MI_U32 u32SuperBFrmBitsThr;  /* 12 */
} MI_VENC_SuperFrameCfg_t;
MI_LAYOUT_ASSERT(sizeof(MI_VENC_SuperFrameCfg_t) == 16, "venc super frame");

MI_S32 MI_VENC_CreateDev(MI_VENC_DEV VeDev, MI_VENC_InitParam_t *pstInitParam);
MI_S32 MI_VENC_DestroyDev(MI_VENC_DEV VeDev);
MI_S32 MI_VENC_CreateChn(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_ChnAttr_t *pstAttr);
MI_S32 MI_VENC_DestroyChn(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn);
MI_S32 MI_VENC_GetChnAttr(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_ChnAttr_t *pstAttr);
MI_S32 MI_VENC_SetInputSourceConfig(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_InputSourceConfig_t *pstInputSourceConfig);
MI_S32 MI_VENC_StartRecvPic(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn);
MI_S32 MI_VENC_StopRecvPic(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn);
MI_S32 MI_VENC_Query(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_ChnStat_t *pstStat);
/* Waits at most s32MilliSec (-1: without limit) for a frame; MI_ERR_BUF_EMPTY when none came.
 * The packs' memory stays valid until ReleaseStream. */
MI_S32 MI_VENC_GetStream(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_Stream_t *pstStream, MI_S32 s32MilliSec);
MI_S32 MI_VENC_ReleaseStream(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_Stream_t *pstStream);
/* A descriptor that poll() and select() see readable while a frame is waiting. */
MI_S32 MI_VENC_GetFd(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn);
MI_S32 MI_VENC_CloseFd(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn);
/* The next picture the channel encodes is an IDR picture. */
MI_S32 MI_VENC_RequestIdr(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_BOOL bInstant);
MI_S32 MI_VENC_GetSuperFrameCfg(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_SuperFrameCfg_t *pstSuperFrmParam);
MI_S32 MI_VENC_SetSuperFrameCfg(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_SuperFrameCfg_t *pstSuperFrmParam);

#ifdef __cplusplus
}
#endif
#endif
