/* Neural processing unit (IPU) of the vendor multimedia interface: one device with a variable
 * buffer, channels made from offline model files, tensor descriptors and inference on tensors
 * that live in the system module's contiguous memory. Every call answers MI_SUCCESS (0) or an
 * MI_DEF_ERR(E_MI_MODULE_ID_IPU, reason) code.
 *
 * Tensors hold 32-bit floats. The device reads an input as it stood at the last
 * MI_SYS_FlushInvCache over its bytes; it writes its outputs where the processor reads them. */
#ifndef MI_IPU_H
#define MI_IPU_H

#include "mi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MI_IPU_MAX_TENSORS 60      /* per direction */
#define MI_IPU_MAX_TENSOR_DIMS 8
#define MI_IPU_TENSOR_NAME_SIZE 64 /* NUL included */
#define MI_IPU_TENSOR_ALIGN 64     /* aligned sizes are data sizes rounded up to this */

typedef MI_U32 MI_IPU_CHN;

/* Reads size bytes at offset of a model held elsewhere; this emulator reads files only and
 * answers MI_ERR_NOT_SUPPORT to any call that passes one. */
typedef int (*MI_IPU_ReadFunc)(void *dst, MI_U32 offset, MI_U32 size, char *ctx);

/* What a model file needs of the device, read without loading the model. */
typedef struct {
    MI_U32 u32VariableBufferSize; /* 0: bytes of variable buffer the model needs */
    MI_U32 u32InputCount;         /* 4 */
    MI_U32 u32OutputCount;        /* 8 */
} MI_IPU_OfflineModelStaticInfo_t;
MI_LAYOUT_ASSERT(sizeof(MI_IPU_OfflineModelStaticInfo_t) == 12, "ipu static info");

typedef struct {
    MI_U32 u32MaxVariableBufSize; /* 0: the largest variable buffer any channel may need */
    MI_U32 au32Reserved[7];
} MI_IPU_DevAttr_t;
MI_LAYOUT_ASSERT(sizeof(MI_IPU_DevAttr_t) == 32, "ipu device attributes");

typedef struct {
    MI_U32 u32SubNetId;
    MI_U32 u32InputBufDepth;
    MI_U32 u32OutputBufDepth;
    MI_U32 au32Reserved[5];
} MI_IPU_ChnAttr_t;
MI_LAYOUT_ASSERT(sizeof(MI_IPU_ChnAttr_t) == 32, "ipu channel attributes");

typedef struct {
    MI_U32 u32Dims;                                   /* 0: used entries of au32Shape */
    MI_U32 au32Shape[MI_IPU_MAX_TENSOR_DIMS];         /* 4 */
    char szName[MI_IPU_TENSOR_NAME_SIZE];             /* 36 */
    MI_U32 u32DataSize;                               /* 100: 4 x elements */
    MI_U32 u32AlignedBufSize;                         /* 104: u32DataSize rounded up to 64 */
} MI_IPU_TensorDesc_t;
MI_LAYOUT_ASSERT(sizeof(MI_IPU_TensorDesc_t) == 108, "ipu tensor descriptor");

typedef struct {
    MI_U32 u32InputTensorCount;
    MI_U32 u32OutputTensorCount;
    MI_IPU_TensorDesc_t astInputTensorDescs[MI_IPU_MAX_TENSORS];
    MI_IPU_TensorDesc_t astOutputTensorDescs[MI_IPU_MAX_TENSORS];
} MI_IPU_InOutDesc_t;
MI_LAYOUT_ASSERT(sizeof(MI_IPU_InOutDesc_t) == 8 + 2 * 60 * 108, "ipu in/out description");

/* One tensor buffer: the processor's mapping and the block's physical address. */
typedef struct {
    void *pVirAddr;
    MI_PHY phyAddr;
} MI_IPU_Tensor_t;

typedef struct {
    MI_U32 u32TensorCount;
    MI_IPU_Tensor_t astTensors[MI_IPU_MAX_TENSORS];
} MI_IPU_TensorVector_t;

/* The header of a model file (its variable buffer size first). */
MI_S32 MI_IPU_GetOfflineModeStaticInfo(MI_IPU_ReadFunc pReadFunc, const char *pszModelPath,
                                       MI_IPU_OfflineModelStaticInfo_t *pstInfo);
/* The device is shared: every successful create adds a reference, every destroy drops one, and
 * the first create's u32MaxVariableBufSize sizes it. The last destroy takes its channels too.
 * pszFirmwarePath NULL or "" selects the built-in firmware. */
MI_S32 MI_IPU_CreateDevice(MI_IPU_DevAttr_t *pstDevAttr, MI_IPU_ReadFunc pReadFunc, const char *pszFirmwarePath,
                           MI_U32 u32FirmwareSize);
MI_S32 MI_IPU_DestroyDevice(void);
/* A channel from a model file; refused when the model needs more variable buffer than the
 * device has. */
MI_S32 MI_IPU_CreateCHN(MI_IPU_CHN *pChn, MI_IPU_ChnAttr_t *pstChnAttr, MI_IPU_ReadFunc pReadFunc,
                        const char *pszModelPath);
MI_S32 MI_IPU_DestroyCHN(MI_IPU_CHN chn);
MI_S32 MI_IPU_GetInOutTensorDesc(MI_IPU_CHN chn, MI_IPU_InOutDesc_t *pstDesc);
/* One inference. Each vector holds exactly the model's tensors in index order, each in a live
 * contiguous block holding its aligned size, mapped at pVirAddr; otherwise nothing is written. */
MI_S32 MI_IPU_Invoke(MI_IPU_CHN chn, MI_IPU_TensorVector_t *pstInputs, MI_IPU_TensorVector_t *pstOutputs);

#ifdef __cplusplus
}
#endif
#endif
