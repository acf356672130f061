/* Capture interface (VIF): a device group per sensor interface, devices and output ports.
 * Codes: MI_DEF_ERR(E_MI_MODULE_ID_VIF, reason). */
#ifndef MI_VIF_H
#define MI_VIF_H

#include "mi_common.h"
#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the records and calls that configure capture in three levels: a group, its device, and
   the device's output port. Each level has an attribute record passed by pointer, with one call
   that hands it in and a Get call that takes the same record type. Separate calls create and
   destroy a group, and enable and disable a device or port. The records hold no pointers, so the
   offsets asserted here apply to 32-bit and 64-bit targets alike. */
typedef MI_U32 MI_VIF_GROUP;
typedef MI_U32 MI_VIF_DEV;
typedef MI_U32 MI_VIF_PORT;

typedef enum {
    E_MI_VIF_CLK_EDGE_SINGLE_UP = 0,
    E_MI_VIF_CLK_EDGE_SINGLE_DOWN = 1,
    E_MI_VIF_CLK_EDGE_DOUBLE = 2,
} MI_VIF_ClkEdge_e;

/* Seven 32-bit words without padding, 7 x 4 = 28 bytes; adding, removing or resizing a field fails
   the size check below. */
typedef struct {
    MI_U32 eIntfMode;        /* 0: the sensor pad's interface mode */
    MI_U32 eWorkMode;        /* 4 */
    MI_U32 eHDRType;         /* 8 */
    MI_U32 eClkEdge;         /* 12: MI_VIF_ClkEdge_e */
    MI_U32 eMclk;            /* 16 */
    MI_U32 eScanMode;        /* 20 */
    MI_U32 u32GroupStitchMask; /* 24 */
} MI_VIF_GroupAttr_t;
MI_LAYOUT_ASSERT(sizeof(MI_VIF_GroupAttr_t) == 28, "vif group attr");

/* The rectangle is four 16-bit values and fills bytes 4 to 11, which puts eField at 12 and the
   total at 20. */
typedef struct {
    MI_U32 eInputPixel;             /* 0: pixel format */
    MI_SYS_WindowRect_t stInputRect; /* 4 */
    MI_U32 eField;                  /* 12 */
    MI_U32 bEnH2T1PMode;            /* 16 */
} MI_VIF_DevAttr_t;
MI_LAYOUT_ASSERT(sizeof(MI_VIF_DevAttr_t) == 20, "vif dev attr");
MI_LAYOUT_ASSERT(offsetof(MI_VIF_DevAttr_t, stInputRect) == 4, "vif dev rect");

/* Rectangle (8 bytes) and size (4 bytes) together end at 12, already a multiple of four, so
   ePixFormat follows without padding. */
typedef struct {
    MI_SYS_WindowRect_t stCapRect;  /* 0 */
    MI_SYS_WindowSize_t stDestSize; /* 8 */
    MI_U32 ePixFormat;              /* 12 */
    MI_U32 eFrameRate;              /* 16 */
    MI_U32 eCompressMode;           /* 20 */
} MI_VIF_OutputPortAttr_t;
MI_LAYOUT_ASSERT(sizeof(MI_VIF_OutputPortAttr_t) == 24, "vif port attr");
MI_LAYOUT_ASSERT(offsetof(MI_VIF_OutputPortAttr_t, ePixFormat) == 12, "vif port format");

/* Group g holds device g (one device per group in this emulator); each device has one
 * output port, port 0. */
MI_S32 MI_VIF_CreateDevGroup(MI_VIF_GROUP GroupId, MI_VIF_GroupAttr_t *pstGroupAttr);
MI_S32 MI_VIF_DestroyDevGroup(MI_VIF_GROUP GroupId);
MI_S32 MI_VIF_GetDevGroupAttr(MI_VIF_GROUP GroupId, MI_VIF_GroupAttr_t *pstGroupAttr);
MI_S32 MI_VIF_SetDevAttr(MI_VIF_DEV u32VifDev, MI_VIF_DevAttr_t *pstDevAttr);
MI_S32 MI_VIF_GetDevAttr(MI_VIF_DEV u32VifDev, MI_VIF_DevAttr_t *pstDevAttr);
MI_S32 MI_VIF_EnableDev(MI_VIF_DEV u32VifDev);
MI_S32 MI_VIF_DisableDev(MI_VIF_DEV u32VifDev);
MI_S32 MI_VIF_SetOutputPortAttr(MI_VIF_DEV u32VifDev, MI_VIF_PORT u32VifPort, MI_VIF_OutputPortAttr_t *pstAttr);
MI_S32 MI_VIF_GetOutputPortAttr(MI_VIF_DEV u32VifDev, MI_VIF_PORT u32VifPort, MI_VIF_OutputPortAttr_t *pstAttr);
MI_S32 MI_VIF_EnableOutputPort(MI_VIF_DEV u32VifDev, MI_VIF_PORT u32VifPort);
MI_S32 MI_VIF_DisableOutputPort(MI_VIF_DEV u32VifDev, MI_VIF_PORT u32VifPort);

#ifdef __cplusplus
}
#endif
#endif
