// Audio input: not emulated yet, every call answers MI_ERR_NOT_SUPPORT.
#include "mi_ai.h"
#include "sim_internal.h"

namespace {
inline MI_S32 no() { return MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_NOT_SUPPORT); }
}  // namespace

extern "C" {
MI_S32 MI_AI_Open(MI_AUDIO_DEV, MI_AI_Attr_t *) { return no(); }
MI_S32 MI_AI_GetAttr(MI_AUDIO_DEV, MI_AI_Attr_t *) { return no(); }
MI_S32 MI_AI_AttachIf(MI_AUDIO_DEV, MI_U32 *, MI_U32) { return no(); }
MI_S32 MI_AI_SetIfGain(MI_U32, MI_S8, MI_S8) { return no(); }
MI_S32 MI_AI_SetGain(MI_AUDIO_DEV, MI_AI_CHN, MI_S8 *, MI_U32) { return no(); }
MI_S32 MI_AI_EnableChnGroup(MI_AUDIO_DEV, MI_AI_CHN) { return no(); }
MI_S32 MI_AI_DisableChnGroup(MI_AUDIO_DEV, MI_AI_CHN) { return no(); }
MI_S32 MI_AI_Read(MI_AUDIO_DEV, MI_AI_CHN, MI_AI_Frame_t *, MI_AI_Frame_t *, MI_S32) { return no(); }
MI_S32 MI_AI_ReleaseData(MI_AUDIO_DEV, MI_AI_CHN, MI_AI_Frame_t *, MI_AI_Frame_t *) { return no(); }
MI_S32 MI_AI_Close(MI_AUDIO_DEV) { return no(); }
}
