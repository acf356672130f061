/* System module of the vendor multimedia interface: start and stop, time stamps, contiguous
 * memory, bindings between module ports, port buffer depths and user access to port buffers.
 * Every call answers MI_SUCCESS (0) or an MI_DEF_ERR(E_MI_MODULE_ID_SYS, reason) code. */
#ifndef MI_SYS_H
#define MI_SYS_H

#include <stddef.h>
#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Layout checks for records whose bytes the callers rely on. */
#ifdef __cplusplus
#define MI_LAYOUT_ASSERT(cond, what) static_assert(cond, what)
#else
#define MI_LAYOUT_ASSERT(cond, what) _Static_assert(cond, what)
#endif
/* Offsets of records that carry pointers hold as given on a 32-bit target only; on a 64-bit
 * host the same fields follow in the same order. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define MI_PTR32 1
#else
#define MI_PTR32 0
#endif

/* A processor address of a mapped block, as an integer. */
typedef uintptr_t MI_VIRT;

/* Rectangles and sizes in pixels, shared by the video modules. */
typedef struct {
    MI_U16 u16X;
    MI_U16 u16Y;
    MI_U16 u16Width;
    MI_U16 u16Height;
} MI_SYS_WindowRect_t;
MI_LAYOUT_ASSERT(sizeof(MI_SYS_WindowRect_t) == 8, "window rect");

typedef struct {
    MI_U16 u16Width;
    MI_U16 u16Height;
} MI_SYS_WindowSize_t;
MI_LAYOUT_ASSERT(sizeof(MI_SYS_WindowSize_t) == 4, "window size");

/* Pixel formats of frames. Value 0 is, in this emulator, packed 4:2:2 with the byte order
 * Y0 U Y1 V (two bytes per pixel): the snapshot port's format. Values 20 and up are the raw
 * bayer formats, 20 + 12 x precision + bayer id. */
typedef enum {
    E_MI_SYS_PIXEL_FRAME_YUV422_YUYV = 0,
    E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 = 11, /* NV12: luma plane, then interleaved U,V */
    E_MI_SYS_PIXEL_FRAME_RGB_BAYER_BASE = 20,
    E_MI_SYS_PIXEL_FRAME_RGB_BAYER_NUM = 12,
} MI_SYS_PixelFormat_e;

typedef enum {
    E_MI_SYS_BIND_TYPE_FRAME_BASE = 1,   /* frames handed over through buffers */
    E_MI_SYS_BIND_TYPE_SW_LOW_LATENCY = 2,
    E_MI_SYS_BIND_TYPE_REALTIME = 4,     /* frames flow as the source produces them */
    E_MI_SYS_BIND_TYPE_HW_AUTOSYNC = 8,
    E_MI_SYS_BIND_TYPE_HW_RING = 16,     /* ring buffer of a private ring pool */
} MI_SYS_BindType_e;

typedef struct {
    MI_U8 u8Version[128];
} MI_SYS_Version_t;

/* Private memory pools. Only the per-device ring pool (type 4) is served: a ring of
 * u16RingLine lines of a u16MaxWidth x u16MaxHeight picture, for a module and device. */
typedef enum {
    E_MI_SYS_VPE_TO_VENC_PRIVATE_RING_POOL = 0,
    E_MI_SYS_PER_CHN_PRIVATE_POOL = 1,
    E_MI_SYS_PER_DEV_PRIVATE_POOL = 2,
    E_MI_SYS_PER_CHN_PORT_OUTPUT_POOL = 3,
    E_MI_SYS_PER_DEV_PRIVATE_RING_POOL = 4,
} MI_SYS_InsidePrivatePoolType_e;

typedef struct {
    MI_U32 eConfigType;     /* 0: MI_SYS_InsidePrivatePoolType_e */
    MI_BOOL bCreate;        /* 4: 1 create, 0 release */
    MI_U8 au8Pad[3];
    MI_U32 eModule;         /* 8: module id */
    MI_U32 u32Devid;        /* 12 */
    MI_U16 u16MaxWidth;     /* 16 */
    MI_U16 u16MaxHeight;    /* 18 */
    MI_U16 u16RingLine;     /* 20 */
    MI_U16 u16Reserved;
    MI_U32 au32Reserved[9]; /* 24..59 */
} MI_SYS_GlobalPrivPoolConfig_t;
MI_LAYOUT_ASSERT(sizeof(MI_SYS_GlobalPrivPoolConfig_t) == 60, "pool config size");
MI_LAYOUT_ASSERT(offsetof(MI_SYS_GlobalPrivPoolConfig_t, eModule) == 8, "pool module");
MI_LAYOUT_ASSERT(offsetof(MI_SYS_GlobalPrivPoolConfig_t, u16MaxWidth) == 16, "pool width");
MI_LAYOUT_ASSERT(offsetof(MI_SYS_GlobalPrivPoolConfig_t, u16RingLine) == 20, "pool ring lines");

/* Buffers taken from a port by the user. */
typedef MI_S32 MI_SYS_BUF_HANDLE;
#define MI_HANDLE_NULL ((MI_SYS_BUF_HANDLE)0)

typedef enum {
    E_MI_SYS_BUFDATA_RAW = 0,
    E_MI_SYS_BUFDATA_FRAME = 1,
    E_MI_SYS_BUFDATA_META = 2,
} MI_SYS_BufDataType_e;

/* One frame. Plane 0 is the luma plane; for NV12 plane 1 (interleaved chroma) follows it
 * directly in the same block, so u32BufSize bytes from pVirAddr[0] are the whole frame. */
typedef struct {
    MI_U32 eTileMode;           /* 24 */
    MI_U32 ePixelFormat;        /* 28: MI_SYS_PixelFormat_e */
    MI_U32 eCompressMode;       /* 32 */
    MI_U32 eFrameScanMode;      /* 36 */
    MI_U32 eFieldType;          /* 40 */
    MI_U16 u16Width;            /* 44 */
    MI_U16 u16Height;           /* 46 */
    MI_U32 u32BufSize;          /* 48: bytes of the whole frame */
    MI_U32 au32Reserved[2];     /* 52 */
    void *pVirAddr[2];          /* 60 (32-bit target): plane addresses */
    MI_U32 u32Stride[2];        /* bytes from one row to the next, per plane */
    MI_U32 u32Reserved2;
    MI_PHY phyAddr[2];
} MI_SYS_FrameData_t;

typedef struct {
    MI_U64 u64Pts;              /* 0: capture time stamp in microseconds */
    MI_U64 u64SidebandMsg;      /* 8 */
    MI_U32 eBufType;            /* 16: MI_SYS_BufDataType_e */
    MI_U32 bEndOfStream;        /* 20 */
    MI_SYS_FrameData_t stFrameData; /* 24 */
} MI_SYS_BufInfo_t;
MI_LAYOUT_ASSERT(offsetof(MI_SYS_BufInfo_t, u64Pts) == 0, "buf pts");
MI_LAYOUT_ASSERT(offsetof(MI_SYS_BufInfo_t, eBufType) == 16, "buf type");
MI_LAYOUT_ASSERT(offsetof(MI_SYS_BufInfo_t, stFrameData) == 24, "buf frame");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_SYS_BufInfo_t, stFrameData.pVirAddr) == 60, "buf plane 0");
MI_LAYOUT_ASSERT(!MI_PTR32 || sizeof(MI_SYS_BufInfo_t) == 96, "buf size");

/* Start and stop. Init may be called again (it then does nothing); Exit releases every
 * block, binding, pool and buffer the module holds. */
MI_S32 MI_SYS_Init(MI_U16 u16SocId);
MI_S32 MI_SYS_Exit(MI_U16 u16SocId);
MI_S32 MI_SYS_GetVersion(MI_U16 u16SocId, MI_SYS_Version_t *pstVersion);

/* Time stamps in microseconds. InitPtsBase makes the current time stamp u64PtsBase (later
 * ones count on from it); SyncPts sets the current time stamp without changing its pace. */
MI_S32 MI_SYS_InitPtsBase(MI_U16 u16SocId, MI_U64 u64PtsBase);
MI_S32 MI_SYS_SyncPts(MI_U16 u16SocId, MI_U64 u64Pts);
MI_S32 MI_SYS_GetCurPts(MI_U16 u16SocId, MI_U64 *pu64Pts);

/* The chip's unique identifier. */
MI_S32 MI_SYS_ReadUuid(MI_U16 u16SocId, MI_U64 *pu64Uuid);

/* Contiguous memory. Alloc reserves u32BlkSize bytes (heap name NULL: the default heap) and
 * gives its physical address; Mmap maps (part of) a live block; Munmap takes a mapping back;
 * Free releases a block (its mappings die with it). FlushInvCache is valid on a mapped range
 * of a live block. */
MI_S32 MI_SYS_MMA_Alloc(MI_U16 u16SocId, const MI_U8 *pstMMAHeapName, MI_U32 u32BlkSize, MI_PHY *phyAddr);
MI_S32 MI_SYS_MMA_Free(MI_U16 u16SocId, MI_PHY phyAddr);
MI_S32 MI_SYS_Mmap(MI_PHY phyAddr, MI_U32 u32Size, void **ppVirtualAddress, MI_BOOL bCache);
MI_S32 MI_SYS_Munmap(void *pVirtualAddress, MI_U32 u32Size);
MI_S32 MI_SYS_FlushInvCache(void *pVirtualAddress, MI_U32 u32Length);

/* Bindings: frames of the source output port flow to the destination input port without the
 * caller; of every u32SrcFrmrate source frames, u32DstFrmrate reach the destination. */
MI_S32 MI_SYS_BindChnPort2(MI_U16 u16SocId, MI_SYS_ChnPort_t *pstSrcChnPort, MI_SYS_ChnPort_t *pstDstChnPort,
                           MI_U32 u32SrcFrmrate, MI_U32 u32DstFrmrate, MI_U32 eBindType, MI_U32 u32BindParam);
MI_S32 MI_SYS_UnBindChnPort(MI_U16 u16SocId, MI_SYS_ChnPort_t *pstSrcChnPort, MI_SYS_ChnPort_t *pstDstChnPort);

/* Output port buffers: the user may hold up to u32UserFrameDepth frames taken with GetBuf;
 * the port keeps at most u32BufQueueDepth frames waiting (the oldest is dropped). */
MI_S32 MI_SYS_SetChnOutputPortDepth(MI_U16 u16SocId, MI_SYS_ChnPort_t *pstChnPort, MI_U32 u32UserFrameDepth,
                                    MI_U32 u32BufQueueDepth);
MI_S32 MI_SYS_ConfigPrivateMMAPool(MI_U16 u16SocId, MI_SYS_GlobalPrivPoolConfig_t *pstGlobalPrivPoolConf);

/* Takes the oldest waiting frame of an output port (MI_ERR_BUF_EMPTY when there is none);
 * the buffer stays valid until it is put back. */
MI_S32 MI_SYS_ChnOutputPortGetBuf(MI_SYS_ChnPort_t *pstChnPort, MI_SYS_BufInfo_t *pstBufInfo,
                                  MI_SYS_BUF_HANDLE *phHandle);
MI_S32 MI_SYS_ChnOutputPortPutBuf(MI_SYS_BUF_HANDLE hHandle);

#ifdef __cplusplus
}
#endif
#endif
