// Sensor module: pads with a resolution list, frame rate and orientation. Its answers come
// from knobs so tests can play other sensors; the defaults are a 3840x2160 sensor.
#include <cstdio>
#include <cstring>

#include "video_hw.h"

namespace {

constexpr uint32_t kMod = E_MI_MODULE_ID_SNR;
inline int32_t err(int reason) { return mi::mod_err(kMod, reason); }

// The knob name is built from index and field, so index 1 with "width" reads "snr.res1.width". The
// names used here fit the buffer even with a ten-digit index.
int64_t res_knob(uint32_t idx, const char *what, int64_t dflt) {
    char name[64];
    snprintf(name, sizeof name, "snr.res%u.%s", idx, what);
    return sim_knob_get_int(name, dflt);
}

// Common entry checks; answers 0 with the pad's record, or a code.
int32_t pad_of(MI_SNR_PADID pad, mi::SensorPad **out) {
    // The caller must hold the video lock, since the record handed back is shared. Readiness is
    // tested before the pad number, so an unstarted system is reported first even for a bad pad.
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (pad >= mi::kSnrPads) return err(MI_ERR_INVALID_DEVID);
    *out = &mi::hw().snr[pad];
    return 0;
}

// The lock lasts to the end of the block that uses the macro, and a failed check returns from the
// calling function. Enable and Disable use it in an inner block to have the lock released before
// they notify the pipeline.
#define SNR_PAD(pad, p)                                      \
    std::lock_guard<std::mutex> guard__(mi::video_lock());   \
    mi::SensorPad *p = nullptr;                              \
    if (int32_t rc__ = pad_of(pad, &p)) return rc__

}  // namespace

namespace mi {

uint32_t snr_res_count() {
    int64_t n = sim_knob_get_int("snr.res_count", 1);
    // The count is held to 1 through 16: a knob of 0 or -3 gives 1, and 40 gives 16. Index 0
    // therefore always exists, which MI_SNR_Enable relies on.
    return n < 1 ? 1 : n > 16 ? 16 : (uint32_t)n;
}

// The entry is rebuilt from the knobs on each call and nothing is cached, so a changed knob shows
// at the next query. The index is not checked here; that is left to the callers.
MI_SNR_Res_t snr_res(uint32_t idx) {
    MI_SNR_Res_t r;
    memset(&r, 0, sizeof r);
    r.stOutputSize.u16Width = (MI_U16)res_knob(idx, "width", 3840);
    r.stOutputSize.u16Height = (MI_U16)res_knob(idx, "height", 2160);
    // The crop covers the whole output, starting at its top left corner.
    r.stCropRect = MI_SYS_WindowRect_t{0, 0, r.stOutputSize.u16Width, r.stOutputSize.u16Height};
    r.u32MaxFps = (MI_U32)res_knob(idx, "max_fps", 30);
    r.u32MinFps = (MI_U32)res_knob(idx, "min_fps", 5);
    // With the default knobs the text is "3840x2160@30fps". snprintf cuts a longer one to fit the
    // field.
    snprintf(r.strResDesc, sizeof r.strResDesc, "%ux%u@%ufps", r.stOutputSize.u16Width, r.stOutputSize.u16Height,
             r.u32MaxFps);
    return r;
}

}  // namespace mi

extern "C" {

MI_S32 MI_SNR_SetPlaneMode(MI_SNR_PADID ePADId, MI_BOOL bEnable) {
    SIM_ENTER("MI_SNR_SetPlaneMode", "%u,%u", ePADId, bEnable);
    SNR_PAD(ePADId, p);
    // The mode is only recorded here. It later decides whether MI_SNR_GetPadInfo and
    // MI_SNR_GetPlaneInfo report one plane or two.
    p->hdr_plane = bEnable != 0;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetPlaneMode(MI_SNR_PADID ePADId, MI_BOOL *pbEnable) {
    SIM_ENTER("MI_SNR_GetPlaneMode", "%u", ePADId);
    if (!pbEnable) return err(MI_ERR_NULL_PTR);
    SNR_PAD(ePADId, p);
    *pbEnable = p->hdr_plane;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_QueryResCount(MI_SNR_PADID ePADId, MI_U32 *pu32ResCount) {
    SIM_ENTER("MI_SNR_QueryResCount", "%u", ePADId);
    if (!pu32ResCount) return err(MI_ERR_NULL_PTR);
    // The pad is looked up only for its checks; the resolution list is the same for all pads.
    SNR_PAD(ePADId, p);
    (void)p;
    *pu32ResCount = mi::snr_res_count();
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetRes(MI_SNR_PADID ePADId, MI_U32 u32ResIdx, MI_SNR_Res_t *pstRes) {
    SIM_ENTER("MI_SNR_GetRes", "%u,%u", ePADId, u32ResIdx);
    if (!pstRes) return err(MI_ERR_NULL_PTR);
    SNR_PAD(ePADId, p);
    (void)p;
    if (u32ResIdx >= mi::snr_res_count()) return err(MI_ERR_ILLEGAL_PARAM);
    *pstRes = mi::snr_res(u32ResIdx);
    return MI_SUCCESS;
}

MI_S32 MI_SNR_SetRes(MI_SNR_PADID ePADId, MI_U32 u32ResIdx) {
    SIM_ENTER("MI_SNR_SetRes", "%u,%u", ePADId, u32ResIdx);
    SNR_PAD(ePADId, p);
    if (u32ResIdx >= mi::snr_res_count()) return err(MI_ERR_ILLEGAL_PARAM);
    // Choosing the current index again is allowed on an enabled pad. With index 0 active, 0
    // succeeds and 1 gives MI_ERR_NOT_PERM.
    if (p->enabled && p->res_idx != u32ResIdx) return err(MI_ERR_NOT_PERM);  // not while streaming
    p->res_chosen = true;
    p->res_idx = u32ResIdx;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetCurRes(MI_SNR_PADID ePADId, MI_U32 *pu32CurResIdx, MI_SNR_Res_t *pstCurRes) {
    SIM_ENTER("MI_SNR_GetCurRes", "%u", ePADId);
    // Both results are required, so a caller cannot ask for the index alone.
    if (!pu32CurResIdx || !pstCurRes) return err(MI_ERR_NULL_PTR);
    SNR_PAD(ePADId, p);
    *pu32CurResIdx = p->res_idx;
    *pstCurRes = mi::snr_res(p->res_idx);
    return MI_SUCCESS;
}

MI_S32 MI_SNR_Enable(MI_SNR_PADID ePADId) {
    SIM_ENTER("MI_SNR_Enable", "%u", ePADId);
    {
        SNR_PAD(ePADId, p);
        // A repeated enable changes nothing: the rate set since then and the frame count are kept,
        // and the pipeline is not notified again.
        if (p->enabled) return MI_SUCCESS;
        // The count comes from a knob and may have shrunk since the index was chosen. An index of
        // 2 with only one resolution left falls back to 0.
        if (p->res_idx >= mi::snr_res_count()) p->res_idx = 0;
        MI_SNR_Res_t r = mi::snr_res(p->res_idx);
        // The pad starts at 20 fps, or the nearest rate its resolution offers.
        p->fps = 20;
        // The upper limit is applied first, so the lower one wins if they conflict. A range of 5
        // to 30 keeps 20, a maximum of 15 gives 15, and a range of 25 to 60 gives 25.
        if (p->fps > r.u32MaxFps) p->fps = r.u32MaxFps;
        if (p->fps < r.u32MinFps) p->fps = r.u32MinFps;
        // If both limits are 0 the steps above leave 0, and this keeps the rate at 1 or more.
        if (p->fps == 0) p->fps = 1;
        p->enabled = true;
        p->frames = 0;
    }
    // The pipeline is told only after the new state is complete and the inner block has released
    // the video lock.
    mi::pipeline_sensor_changed();
    return MI_SUCCESS;
}

MI_S32 MI_SNR_Disable(MI_SNR_PADID ePADId) {
    SIM_ENTER("MI_SNR_Disable", "%u", ePADId);
    {
        SNR_PAD(ePADId, p);
        // Unlike a repeated enable, a repeated disable is an error.
        if (!p->enabled) return err(MI_ERR_NOT_ENABLE);
        p->enabled = false;
    }
    mi::pipeline_sensor_changed();
    return MI_SUCCESS;
}

// The rate is checked against the selected resolution, and this also works on a disabled pad.
// MI_SNR_Enable then starts again from 20, so a rate meant to last has to be set after enabling.
MI_S32 MI_SNR_SetFps(MI_SNR_PADID ePADId, MI_U32 u32Fps) {
    SIM_ENTER("MI_SNR_SetFps", "%u,%u", ePADId, u32Fps);
    SNR_PAD(ePADId, p);
    MI_SNR_Res_t r = mi::snr_res(p->res_idx);
    // Zero is refused on its own because the minimum knob may itself be 0. With the default range
    // of 5 to 30, 30 passes and 31 does not.
    if (u32Fps == 0 || u32Fps < r.u32MinFps || u32Fps > r.u32MaxFps) return err(MI_ERR_ILLEGAL_PARAM);
    p->fps = u32Fps;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetFps(MI_SNR_PADID ePADId, MI_U32 *pu32Fps) {
    SIM_ENTER("MI_SNR_GetFps", "%u", ePADId);
    if (!pu32Fps) return err(MI_ERR_NULL_PTR);
    SNR_PAD(ePADId, p);
    *pu32Fps = p->fps;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetPadInfo(MI_SNR_PADID ePADId, MI_SNR_PADInfo_t *pstPadInfo) {
    SIM_ENTER("MI_SNR_GetPadInfo", "%u", ePADId);
    if (!pstPadInfo) return err(MI_ERR_NULL_PTR);
    SNR_PAD(ePADId, p);
    memset(pstPadInfo, 0, sizeof *pstPadInfo);
    pstPadInfo->u32PlaneCount = p->hdr_plane ? 2 : 1;
    pstPadInfo->eIntfMode = (MI_U32)sim_knob_get_int("snr.intf_mode", E_MI_SNR_MODE_MIPI);
    pstPadInfo->eHDRMode = p->hdr_plane ? 1 : 0;
    // The attributes are a union, so only the member that matches the interface mode may be
    // filled. The memset above leaves the rest at zero.
    if (pstPadInfo->eIntfMode == E_MI_SNR_MODE_BT656) {
        pstPadInfo->unIntfAttr.stBt656Attr.eClkEdge = (MI_U32)sim_knob_get_int("snr.clk_edge", 0);
    } else {
        pstPadInfo->unIntfAttr.stMipiAttr.u32LaneNum = 4;
    }
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetPlaneInfo(MI_SNR_PADID ePADId, MI_U32 u32PlaneID, MI_SNR_PlaneInfo_t *pstPlaneInfo) {
    SIM_ENTER("MI_SNR_GetPlaneInfo", "%u,%u", ePADId, u32PlaneID);
    if (!pstPlaneInfo) return err(MI_ERR_NULL_PTR);
    SNR_PAD(ePADId, p);
    // Plane 0 always exists, and plane 1 only while the plane mode is on.
    if (u32PlaneID >= (p->hdr_plane ? 2u : 1u)) return err(MI_ERR_ILLEGAL_PARAM);
    MI_SNR_Res_t r = mi::snr_res(p->res_idx);
    memset(pstPlaneInfo, 0, sizeof *pstPlaneInfo);
    pstPlaneInfo->u32PlaneID = u32PlaneID;
    snprintf(pstPlaneInfo->s8SensorName, sizeof pstPlaneInfo->s8SensorName, "EMUL_SNR%u", ePADId);
    // The capture area follows the pad's selected resolution, so it changes after MI_SNR_SetRes.
    pstPlaneInfo->stCapRect = r.stCropRect;
    pstPlaneInfo->eBayerId = (MI_U32)sim_knob_get_int("snr.bayer_id", 0);
    pstPlaneInfo->ePixPrecision = (MI_U32)sim_knob_get_int("snr.precision", 1);
    pstPlaneInfo->ePixel = (MI_U32)sim_knob_get_int("snr.pixel", E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420);
    pstPlaneInfo->u32ShutterUs = 10000;
    pstPlaneInfo->u32SensorGainX1024 = 1024;
    pstPlaneInfo->u32CompGain = 1024;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_SetOrien(MI_SNR_PADID ePADId, MI_BOOL bMirror, MI_BOOL bFlip) {
    SIM_ENTER("MI_SNR_SetOrien", "%u,%u,%u", ePADId, bMirror, bFlip);
    SNR_PAD(ePADId, p);
    // Any nonzero value counts as true. Both settings are replaced together, so a caller changing
    // one has to pass the current value of the other.
    p->mirror = bMirror != 0;
    p->flip = bFlip != 0;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetOrien(MI_SNR_PADID ePADId, MI_BOOL *pbMirror, MI_BOOL *pbFlip) {
    SIM_ENTER("MI_SNR_GetOrien", "%u", ePADId);
    if (!pbMirror || !pbFlip) return err(MI_ERR_NULL_PTR);
    SNR_PAD(ePADId, p);
    *pbMirror = p->mirror;
    *pbFlip = p->flip;
    return MI_SUCCESS;
}

}  // extern "C"
