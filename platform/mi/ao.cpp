// Audio output: not emulated yet, every call answers MI_ERR_NOT_SUPPORT.
#include "mi_ao.h"
#include "sim_internal.h"

namespace {
inline MI_S32 no() { return MI_DEF_ERR(E_MI_MODULE_ID_AO, MI_ERR_NOT_SUPPORT); }
}  // namespace

extern "C" {
MI_S32 MI_AO_Open(MI_AUDIO_DEV, MI_AO_Attr_t *) { return no(); }
MI_S32 MI_AO_AttachIf(MI_AUDIO_DEV, MI_U32, MI_U32) { return no(); }
MI_S32 MI_AO_SetVolume(MI_AUDIO_DEV, MI_S8, MI_S8, MI_U32) { return no(); }
MI_S32 MI_AO_SetMute(MI_AUDIO_DEV, MI_BOOL, MI_BOOL, MI_U32) { return no(); }
MI_S32 MI_AO_SetIfVolume(MI_U32, MI_S8, MI_S8) { return no(); }
MI_S32 MI_AO_Write(MI_AUDIO_DEV, const void *, MI_U32, MI_U64, MI_S32) { return no(); }
MI_S32 MI_AO_Start(MI_AUDIO_DEV) { return no(); }
MI_S32 MI_AO_Stop(MI_AUDIO_DEV) { return no(); }
MI_S32 MI_AO_Close(MI_AUDIO_DEV) { return no(); }
}
