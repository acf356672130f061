/* Lens-distortion correction (LDC): a device with one channel that works on an ISP output
 * once attached to it. Codes: MI_DEF_ERR(E_MI_MODULE_ID_LDC, reason). */
#ifndef MI_LDC_H
#define MI_LDC_H

#include "mi_common.h"
#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MI_U32 MI_LDC_DEV;
typedef MI_U32 MI_LDC_CHN;

typedef struct {
    MI_U32 u32Reserved;
} MI_LDC_DevAttr_t;

typedef enum {
    E_MI_LDC_WORKMODE_LDC = 1,
} MI_LDC_WorkMode_e;

/* The correction table is copied at creation: the caller may free it right after. */
typedef struct {
    MI_U32 eWorkMode;          /* 0: MI_LDC_WorkMode_e */
    MI_U32 au32Reserved0[11];  /* 4 */
    void *pConfigAddr;         /* 48: the table bytes */
    MI_U32 u32ConfigSize;      /* 52 (32-bit target): table size in bytes */
    MI_U32 au32Reserved1[5];
} MI_LDC_ChnAttr_t;
MI_LAYOUT_ASSERT(offsetof(MI_LDC_ChnAttr_t, pConfigAddr) == 48, "ldc table pointer");
MI_LAYOUT_ASSERT(!MI_PTR32 || offsetof(MI_LDC_ChnAttr_t, u32ConfigSize) == 52, "ldc table size");
MI_LAYOUT_ASSERT(!MI_PTR32 || sizeof(MI_LDC_ChnAttr_t) == 76, "ldc chn attr");

MI_S32 MI_LDC_CreateDevice(MI_LDC_DEV DevId, MI_LDC_DevAttr_t *pstDevAttr);
MI_S32 MI_LDC_DestroyDevice(MI_LDC_DEV DevId);
MI_S32 MI_LDC_CreateChannel(MI_LDC_DEV DevId, MI_LDC_CHN ChnId, MI_LDC_ChnAttr_t *pstChnAttr);
MI_S32 MI_LDC_DestroyChannel(MI_LDC_DEV DevId, MI_LDC_CHN ChnId);
/* Attaches the channel to an ISP output port ({33, dev, chn, port}); while attached the
 * ISP's frames pass through the correction on their way on. */
MI_S32 MI_LDC_AttachToChn(MI_LDC_DEV DevId, MI_LDC_CHN ChnId, MI_SYS_ChnPort_t *pstChnPort);
MI_S32 MI_LDC_DetachFromChn(MI_LDC_DEV DevId, MI_LDC_CHN ChnId, MI_SYS_ChnPort_t *pstChnPort);

#ifdef __cplusplus
}
#endif
#endif
