// Scaler: devices, channels and their three output ports.
#include <cstring>

#include "video_hw.h"

namespace {

constexpr uint32_t kMod = E_MI_MODULE_ID_SCL;
inline int32_t err(int reason) { return mi::mod_err(kMod, reason); }

// Both lookups return 0 and fill the pointer, or return an error code for the caller to pass on.
// The pointer leads into the shared mi::hw() record, so it may be used only while the video lock
// is held.
int32_t dev_of(uint32_t dev, mi::SclDev **out) { return mi::find_dev(kMod, mi::hw().scl, dev, out); }
int32_t chn_of(uint32_t dev, uint32_t chn, mi::SclChn **out, mi::SclDev **dout = nullptr) {
    return mi::find_chn(kMod, mi::hw().scl, dev, chn, out, dout);
}

// The guard is declared in the caller's own block, so the lock lasts until that block ends, and a
// failed lookup returns from the calling function. It expands to several statements, so it needs a
// braced block and can appear once per scope.
#define SCL_CHN(dev, chn, c)                                \
    std::lock_guard<std::mutex> guard__(mi::video_lock());  \
    mi::SclChn *c = nullptr;                                \
    if (int32_t rc__ = chn_of(dev, chn, &c)) return rc__

// The system module calls this when a port is bound, given a depth or read by a user. It takes the
// non-recursive video lock itself, so the calling thread must not hold that lock already.
int32_t check_port(const MI_SYS_ChnPort_t &p, mi::PortUse use) {
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::SclChn *c = nullptr;
    if (int32_t rc = chn_of(p.u32DevId, p.u32ChnId, &c)) return rc;
    return mi::check_out_port(kMod, c->port_enabled, p, use);
}

// The constructor runs during static initialisation, so the checker is in place before main. That
// works in any initialisation order because the system module builds its state on first use.
struct Registrar {
    Registrar() { mi::sys_register_port_checker(kMod, check_port); }
} registrar;

}  // namespace

extern "C" {

MI_S32 MI_SCL_CreateDevice(MI_SCL_DEV DevId, MI_SCL_DevAttr_t *pstDevAttr) {
    // The entry is logged before the null check, so a null attribute is logged as mask 0 instead
    // of being read.
    SIM_ENTER("MI_SCL_CreateDevice", "%u,0x%x", DevId, pstDevAttr ? pstDevAttr->u32NeedUseHWOutPortMask : 0);
    if (!pstDevAttr) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(mi::video_lock());
    // sys_ready takes the system lock while the video lock is held. That order, video first and
    // system second, has to be kept everywhere.
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (DevId >= mi::kSclDevs) return err(MI_ERR_INVALID_DEVID);
    mi::SclDev &d = mi::hw().scl[DevId];
    if (d.created) return err(MI_ERR_EXIST);
    // At least one port must be asked for, and no bit may lie beyond the last port. With three
    // ports 0x7 >> 3 is 0 and passes, while 0x8 >> 3 is 1 and is refused.
    if (pstDevAttr->u32NeedUseHWOutPortMask == 0 || pstDevAttr->u32NeedUseHWOutPortMask >> MI_SCL_MAX_OUTPUT_PORTS)
        return err(MI_ERR_ILLEGAL_PARAM);
    // The reset has to come before the two assignments, or it would wipe them again.
    d = mi::SclDev{};
    d.created = true;
    d.attr = *pstDevAttr;
    return MI_SUCCESS;
}

MI_S32 MI_SCL_DestroyDevice(MI_SCL_DEV DevId) {
    SIM_ENTER("MI_SCL_DestroyDevice", "%u", DevId);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::SclDev *d = nullptr;
    if (int32_t rc = dev_of(DevId, &d)) return rc;
    // Channels have to be destroyed first, because the reset below would otherwise drop live ones
    // together with the device.
    for (const mi::SclChn &c : d->chn)
        if (c.created) return err(MI_ERR_BUSY);
    *d = mi::SclDev{};
    return MI_SUCCESS;
}

MI_S32 MI_SCL_CreateChannel(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_ChannelAttr_t *pstChnAttr) {
    SIM_ENTER("MI_SCL_CreateChannel", "%u,%u", DevId, ChnId);
    if (!pstChnAttr) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::SclDev *d = nullptr;
    if (int32_t rc = dev_of(DevId, &d)) return rc;
    if (ChnId >= mi::kSclChns) return err(MI_ERR_INVALID_CHNID);
    mi::SclChn &c = d->chn[ChnId];
    if (c.created) return err(MI_ERR_EXIST);
    // A new channel starts from the default record, so its ports have to be configured and enabled
    // again even if an earlier channel had the same id.
    c = mi::SclChn{};
    c.created = true;
    return MI_SUCCESS;
}

MI_S32 MI_SCL_DestroyChannel(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId) {
    SIM_ENTER("MI_SCL_DestroyChannel", "%u,%u", DevId, ChnId);
    {
        // The inner block releases the video lock before the flush. A channel that is still
        // started can be destroyed directly.
        SCL_CHN(DevId, ChnId, c);
        *c = mi::SclChn{};
    }
    // This drops frames still waiting on the channel's ports. Port depths stay set, and frames a
    // user already took remain valid until they are put back.
    mi::sys_port_flush(kMod, DevId, ChnId);
    return MI_SUCCESS;
}

MI_S32 MI_SCL_SetInputPortCrop(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SYS_WindowRect_t *pstCropInfo) {
    SIM_ENTER("MI_SCL_SetInputPortCrop", "%u,%u", DevId, ChnId);
    if (!pstCropInfo) return err(MI_ERR_NULL_PTR);
    SCL_CHN(DevId, ChnId, c);
    c->crop = *pstCropInfo;
    return MI_SUCCESS;
}

MI_S32 MI_SCL_GetInputPortCrop(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SYS_WindowRect_t *pstCropInfo) {
    SIM_ENTER("MI_SCL_GetInputPortCrop", "%u,%u", DevId, ChnId);
    if (!pstCropInfo) return err(MI_ERR_NULL_PTR);
    SCL_CHN(DevId, ChnId, c);
    *pstCropInfo = c->crop;
    return MI_SUCCESS;
}

MI_S32 MI_SCL_SetChnParam(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_ChnParam_t *pstChnParam) {
    SIM_ENTER("MI_SCL_SetChnParam", "%u,%u", DevId, ChnId);
    if (!pstChnParam) return err(MI_ERR_NULL_PTR);
    SCL_CHN(DevId, ChnId, c);
    // Values 0 to 3 are accepted. A refused call leaves the earlier parameters in force.
    if (pstChnParam->eRot > 3) return err(MI_ERR_ILLEGAL_PARAM);
    c->param = *pstChnParam;
    return MI_SUCCESS;
}

MI_S32 MI_SCL_GetChnParam(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_ChnParam_t *pstChnParam) {
    SIM_ENTER("MI_SCL_GetChnParam", "%u,%u", DevId, ChnId);
    if (!pstChnParam) return err(MI_ERR_NULL_PTR);
    SCL_CHN(DevId, ChnId, c);
    *pstChnParam = c->param;
    return MI_SUCCESS;
}

// Starting a started channel succeeds again, whereas stopping one that is not started gives
// MI_ERR_NOT_ENABLE.
MI_S32 MI_SCL_StartChannel(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId) {
    SIM_ENTER("MI_SCL_StartChannel", "%u,%u", DevId, ChnId);
    SCL_CHN(DevId, ChnId, c);
    c->started = true;
    return MI_SUCCESS;
}

MI_S32 MI_SCL_StopChannel(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId) {
    SIM_ENTER("MI_SCL_StopChannel", "%u,%u", DevId, ChnId);
    {
        SCL_CHN(DevId, ChnId, c);
        if (!c->started) return err(MI_ERR_NOT_ENABLE);
        c->started = false;
    }
    // Frames queued before the stop are discarded, so a user does not receive them after a
    // restart.
    mi::sys_port_flush(kMod, DevId, ChnId);
    return MI_SUCCESS;
}

MI_S32 MI_SCL_SetOutputPortParam(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_PORT PortId,
                                 MI_SCL_OutPortParam_t *pstOutPortParam) {
    // Null gets its own log line because the normal one reads the size and format through the
    // pointer.
    if (!pstOutPortParam) {
        SIM_ENTER("MI_SCL_SetOutputPortParam", "%u,%u,%u,NULL", DevId, ChnId, PortId);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SCL_OutPortParam_t &pp = *pstOutPortParam;
    SIM_ENTER("MI_SCL_SetOutputPortParam", "%u,%u,%u,%ux%u,%u", DevId, ChnId, PortId, pp.stSCLOutputSize.u16Width,
              pp.stSCLOutputSize.u16Height, pp.ePixelFormat);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::SclChn *c = nullptr;
    mi::SclDev *d = nullptr;
    // The device is fetched as well as the channel, since its port mask decides which ports may be
    // used.
    if (int32_t rc = chn_of(DevId, ChnId, &c, &d)) return rc;
    // This check must precede the shift and the array accesses below, which rely on PortId being
    // in range.
    if (PortId >= MI_SCL_MAX_OUTPUT_PORTS) return err(MI_ERR_INVALID_PORTID);
    // Only ports named when the device was created can be configured. With mask 0x5, ports 0 and 2
    // pass and port 1 gives MI_ERR_NOT_SUPPORT.
    if (!(d->attr.u32NeedUseHWOutPortMask & (1u << PortId))) return err(MI_ERR_NOT_SUPPORT);
    uint32_t w = pp.stSCLOutputSize.u16Width, h = pp.stSCLOutputSize.u16Height;
    // Both sides must be even and at least 16: 1920x1080 passes, 1921x1080 and 8x8 do not. Both
    // accepted formats share chroma between neighbouring pixels, so an odd width would leave half
    // a sample.
    if (w < 16 || h < 16 || (w & 1) || (h & 1)) return err(MI_ERR_ILLEGAL_PARAM);
    if (pp.ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 && pp.ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV422_YUYV)
        return err(MI_ERR_NOT_SUPPORT);
    c->port[PortId] = pp;
    // This flag unlocks reading the parameters back and enabling the port. Parameters may also be
    // replaced while the port is enabled.
    c->port_set[PortId] = true;
    return MI_SUCCESS;
}

MI_S32 MI_SCL_GetOutputPortParam(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_PORT PortId,
                                 MI_SCL_OutPortParam_t *pstOutPortParam) {
    SIM_ENTER("MI_SCL_GetOutputPortParam", "%u,%u,%u", DevId, ChnId, PortId);
    if (!pstOutPortParam) return err(MI_ERR_NULL_PTR);
    SCL_CHN(DevId, ChnId, c);
    if (PortId >= MI_SCL_MAX_OUTPUT_PORTS) return err(MI_ERR_INVALID_PORTID);
    if (!c->port_set[PortId]) return err(MI_ERR_NOT_CONFIG);
    *pstOutPortParam = c->port[PortId];
    return MI_SUCCESS;
}

MI_S32 MI_SCL_EnableOutputPort(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_PORT PortId) {
    SIM_ENTER("MI_SCL_EnableOutputPort", "%u,%u,%u", DevId, ChnId, PortId);
    SCL_CHN(DevId, ChnId, c);
    if (PortId >= MI_SCL_MAX_OUTPUT_PORTS) return err(MI_ERR_INVALID_PORTID);
    // Parameters have to be set before a port is enabled. The port_enabled flag set below is what
    // check_port hands on when the system module asks about this port.
    if (!c->port_set[PortId]) return err(MI_ERR_NOT_CONFIG);
    c->port_enabled[PortId] = true;
    return MI_SUCCESS;
}

MI_S32 MI_SCL_DisableOutputPort(MI_SCL_DEV DevId, MI_SCL_CHANNEL ChnId, MI_SCL_PORT PortId) {
    SIM_ENTER("MI_SCL_DisableOutputPort", "%u,%u,%u", DevId, ChnId, PortId);
    SCL_CHN(DevId, ChnId, c);
    if (PortId >= MI_SCL_MAX_OUTPUT_PORTS) return err(MI_ERR_INVALID_PORTID);
    if (!c->port_enabled[PortId]) return err(MI_ERR_NOT_ENABLE);
    // The parameters and port_set stay, so the port can be enabled again without a new
    // configuration.
    c->port_enabled[PortId] = false;
    return MI_SUCCESS;
}

}  // extern "C"
