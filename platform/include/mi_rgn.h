/* Overlay regions (RGN): palette-indexed or ARGB1555 canvases composited onto the frames of
 * the ports they are attached to. Codes: MI_DEF_ERR(E_MI_MODULE_ID_RGN, reason). */
#ifndef MI_RGN_H
#define MI_RGN_H

#include "mi_common.h"
#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MI_U32 MI_RGN_HANDLE;

#define MI_RGN_MAX_HANDLE 1024
#define MI_RGN_PALETTE_SIZE 256

typedef enum {
    E_MI_RGN_TYPE_OSD = 0,
} MI_RGN_Type_e;

/* Canvas pixel formats. Within a byte the leftmost pixel takes the least significant bits. */
typedef enum {
    E_MI_RGN_PIXEL_FORMAT_ARGB1555 = 0, /* one 16-bit word: bit 15 alpha, 5 bits each R, G, B */
    E_MI_RGN_PIXEL_FORMAT_I2 = 2,
    E_MI_RGN_PIXEL_FORMAT_I4 = 3,
    E_MI_RGN_PIXEL_FORMAT_I8 = 4,
} MI_RGN_PixelFormat_e;

typedef struct {
    MI_U8 u8Alpha;
    MI_U8 u8Red;
    MI_U8 u8Green;
    MI_U8 u8Blue;
} MI_RGN_PaletteElement_t;

typedef struct {
    MI_RGN_PaletteElement_t astElement[MI_RGN_PALETTE_SIZE];
} MI_RGN_PaletteTable_t;
MI_LAYOUT_ASSERT(sizeof(MI_RGN_PaletteTable_t) == 1024, "rgn palette");

typedef struct {
    MI_U32 u32Width;
    MI_U32 u32Height;
} MI_RGN_Size_t;

typedef struct {
    MI_U32 ePixelFmt;        /* 4: MI_RGN_PixelFormat_e */
    MI_RGN_Size_t stSize;    /* 8 */
} MI_RGN_OsdInitParam_t;

typedef struct {
    MI_U32 eType;            /* 0: MI_RGN_Type_e */
    MI_RGN_OsdInitParam_t stOsdInitParam;
} MI_RGN_Attr_t;
MI_LAYOUT_ASSERT(sizeof(MI_RGN_Attr_t) == 16, "rgn attr");

typedef struct {
    MI_U32 u32X;
    MI_U32 u32Y;
} MI_RGN_Point_t;

typedef enum {
    E_MI_RGN_PIXEL_ALPHA = 0,    /* background and foreground alpha per pixel kind */
    E_MI_RGN_CONSTANT_ALPHA = 1,
} MI_RGN_AlphaMode_e;

typedef struct {
    MI_U8 u8BgAlpha;         /* 20: alpha of index-0 pixels (0: transparent) */
    MI_U8 u8FgAlpha;         /* 21: alpha of every other pixel */
    MI_U8 au8Pad[2];
} MI_RGN_OsdArgb1555Alpha_t;

typedef struct {
    MI_U32 eAlphaMode;       /* 16: MI_RGN_AlphaMode_e */
    union {
        MI_RGN_OsdArgb1555Alpha_t stArgb1555Alpha;
        MI_U8 u8ConstantAlpha;
    } stAlphaPara;
} MI_RGN_OsdAlphaAttr_t;

typedef struct {
    MI_U32 u32Layer;         /* 12: higher layers are drawn over lower ones */
    MI_RGN_OsdAlphaAttr_t stOsdAlphaAttr;
    MI_U32 u32Reserved;      /* 24 */
} MI_RGN_OsdChnPortParam_t;

/* Display attributes of one attachment. */
typedef struct {
    MI_U32 bShow;            /* 0 */
    MI_RGN_Point_t stPoint;  /* 4: top-left corner in the frame */
    MI_RGN_OsdChnPortParam_t stOsdChnPort; /* 12 */
} MI_RGN_ChnPortParam_t;
MI_LAYOUT_ASSERT(sizeof(MI_RGN_ChnPortParam_t) == 28, "rgn display");
MI_LAYOUT_ASSERT(offsetof(MI_RGN_ChnPortParam_t, stOsdChnPort.u32Layer) == 12, "rgn layer");
MI_LAYOUT_ASSERT(offsetof(MI_RGN_ChnPortParam_t, stOsdChnPort.stOsdAlphaAttr.eAlphaMode) == 16, "rgn alpha mode");
MI_LAYOUT_ASSERT(offsetof(MI_RGN_ChnPortParam_t, stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8BgAlpha) == 20,
                 "rgn bg alpha");
MI_LAYOUT_ASSERT(offsetof(MI_RGN_ChnPortParam_t, stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8FgAlpha) == 21,
                 "rgn fg alpha");

/* The working canvas of a region: the processor writes it, UpdateCanvas publishes it. */
typedef struct {
    MI_PHY phyAddr;          /* 0 */
    MI_VIRT virtAddr;        /* 8: 0 = no canvas */
    MI_RGN_Size_t stSize;    /* 12 (32-bit target): width, height in pixels */
    MI_U32 u32Stride;        /* 20 (32-bit target): bytes from one row to the next */
    MI_U32 ePixelFmt;        /* 24 (32-bit target) */
    MI_U32 u32Reserved;
} MI_RGN_CanvasInfo_t;
MI_LAYOUT_ASSERT(offsetof(MI_RGN_CanvasInfo_t, virtAddr) == 8, "rgn canvas addr");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_RGN_CanvasInfo_t, stSize) == 12, "rgn canvas size");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_RGN_CanvasInfo_t, u32Stride) == 20, "rgn canvas stride");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_RGN_CanvasInfo_t, ePixelFmt) == 24, "rgn canvas format");
MI_LAYOUT_ASSERT(!MI_PTR32 || sizeof(MI_RGN_CanvasInfo_t) == 32, "rgn canvas info");

/* Init takes the palette (copied) once; DeInit destroys every region. */
MI_S32 MI_RGN_Init(MI_U16 u16SocId, MI_RGN_PaletteTable_t *pstPaletteTable);
MI_S32 MI_RGN_DeInit(MI_U16 u16SocId);
MI_S32 MI_RGN_Create(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_RGN_Attr_t *pstRegion);
MI_S32 MI_RGN_Destroy(MI_U16 u16SocId, MI_RGN_HANDLE hHandle);
MI_S32 MI_RGN_GetAttr(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_RGN_Attr_t *pstRegion);
/* Attachments name a port by its ids; they stay valid while the port's channel is destroyed
 * and created again. */
MI_S32 MI_RGN_AttachToChn(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_SYS_ChnPort_t *pstChnPort,
                          MI_RGN_ChnPortParam_t *pstChnAttr);
MI_S32 MI_RGN_DetachFromChn(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_SYS_ChnPort_t *pstChnPort);
MI_S32 MI_RGN_SetDisplayAttr(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_SYS_ChnPort_t *pstChnPort,
                             MI_RGN_ChnPortParam_t *pstChnPortAttr);
MI_S32 MI_RGN_GetDisplayAttr(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_SYS_ChnPort_t *pstChnPort,
                             MI_RGN_ChnPortParam_t *pstChnPortAttr);
MI_S32 MI_RGN_GetCanvasInfo(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_RGN_CanvasInfo_t *pstCanvasInfo);
MI_S32 MI_RGN_UpdateCanvas(MI_U16 u16SocId, MI_RGN_HANDLE hHandle);

#ifdef __cplusplus
}
#endif
#endif
