// Lens-distortion correction: keeps its own copy of the correction table; while attached to
// an ISP output the frames pass through it (the emulated correction is the identity).
#include <cstring>

#include "video_hw.h"

namespace {

// Manages correction devices and channels in the shared mi::hw() tables, under the same video lock
// as the ISP. A channel is created with its table, then linked to one ISP output port; the link is
// recorded only on this side, and the ISP's own records are read but not changed. A device can be
// destroyed only once its channels are gone, while a channel can be destroyed with its link still
// in place. The two functions at the end let tests read back the table and the link state.
constexpr uint32_t kMod = E_MI_MODULE_ID_LDC;
inline int32_t err(int reason) { return mi::mod_err(kMod, reason); }

// The entry found is live shared state, so callers take the video lock before this and keep it
// while they use the pointer.
int32_t dev_of(uint32_t dev, mi::LdcDev **out) { return mi::find_dev(kMod, mi::hw().ldc, dev, out); }
int32_t chn_of(uint32_t dev, uint32_t chn, mi::LdcChn **out) { return mi::find_chn(kMod, mi::hw().ldc, dev, chn, out); }

// The ISP output the channel may work on: an existing ISP channel's port.
int32_t check_isp_port(const MI_SYS_ChnPort_t &p) {
    if (p.eModId != E_MI_MODULE_ID_ISP) return err(MI_ERR_ILLEGAL_PARAM);
    // All three ids are tested before any is used as an index. An id out of range gives
    // MI_ERR_ILLEGAL_PARAM, while a valid id whose device or channel does not exist yet gives
    // MI_ERR_NOT_PERM.
    if (p.u32DevId >= mi::kIspDevs || p.u32ChnId >= mi::kIspChns || p.u32PortId >= mi::kIspPorts)
        return err(MI_ERR_ILLEGAL_PARAM);
    const mi::IspDev &d = mi::hw().isp[p.u32DevId];
    // Only the channel has to exist; the port itself may still be unconfigured or disabled.
    if (!d.created || !d.chn[p.u32ChnId].created) return err(MI_ERR_NOT_PERM);
    return 0;
}

}  // namespace

extern "C" {

MI_S32 MI_LDC_CreateDevice(MI_LDC_DEV DevId, MI_LDC_DevAttr_t *pstDevAttr) {
    SIM_ENTER("MI_LDC_CreateDevice", "%u", DevId);
    // The attributes must be present, but nothing in them is read or stored.
    if (!pstDevAttr) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(mi::video_lock());
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (DevId >= mi::kLdcDevs) return err(MI_ERR_INVALID_DEVID);
    mi::LdcDev &d = mi::hw().ldc[DevId];
    if (d.created) return err(MI_ERR_EXIST);
    d = mi::LdcDev{};
    d.created = true;
    return MI_SUCCESS;
}

MI_S32 MI_LDC_DestroyDevice(MI_LDC_DEV DevId) {
    SIM_ENTER("MI_LDC_DestroyDevice", "%u", DevId);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::LdcDev *d = nullptr;
    if (int32_t rc = dev_of(DevId, &d)) return rc;
    for (const mi::LdcChn &c : d->chn)
        if (c.created) return err(MI_ERR_BUSY);
    *d = mi::LdcDev{};
    return MI_SUCCESS;
}

MI_S32 MI_LDC_CreateChannel(MI_LDC_DEV DevId, MI_LDC_CHN ChnId, MI_LDC_ChnAttr_t *pstChnAttr) {
    SIM_ENTER("MI_LDC_CreateChannel", "%u,%u,%u,%u", DevId, ChnId, pstChnAttr ? pstChnAttr->eWorkMode : 0,
              pstChnAttr ? pstChnAttr->u32ConfigSize : 0);
    if (!pstChnAttr) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::LdcDev *d = nullptr;
    if (int32_t rc = dev_of(DevId, &d)) return rc;
    if (ChnId >= mi::kLdcChns) return err(MI_ERR_INVALID_CHNID);
    mi::LdcChn &c = d->chn[ChnId];
    if (c.created) return err(MI_ERR_EXIST);
    if (pstChnAttr->eWorkMode != E_MI_LDC_WORKMODE_LDC) return err(MI_ERR_NOT_SUPPORT);
    // A size of 0 with no address is accepted and gives an empty table; only a size without an
    // address is refused.
    if (pstChnAttr->u32ConfigSize && !pstChnAttr->pConfigAddr) return err(MI_ERR_NULL_PTR);
    c = mi::LdcChn{};
    c.created = true;
    c.attr = *pstChnAttr;
    const uint8_t *t = (const uint8_t *)pstChnAttr->pConfigAddr;
    // Copies the bytes while the caller's buffer is still valid. With a size of 0 the range is
    // empty and nothing is read.
    c.table.assign(t, t + pstChnAttr->u32ConfigSize);
    c.attr.pConfigAddr = nullptr;  // the caller's buffer is gone after this call
    return MI_SUCCESS;
}

// No detach is needed first, since resetting the record drops the link along with the table.
MI_S32 MI_LDC_DestroyChannel(MI_LDC_DEV DevId, MI_LDC_CHN ChnId) {
    SIM_ENTER("MI_LDC_DestroyChannel", "%u,%u", DevId, ChnId);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::LdcChn *c = nullptr;
    if (int32_t rc = chn_of(DevId, ChnId, &c)) return rc;
    *c = mi::LdcChn{};
    return MI_SUCCESS;
}

MI_S32 MI_LDC_AttachToChn(MI_LDC_DEV DevId, MI_LDC_CHN ChnId, MI_SYS_ChnPort_t *pstChnPort) {
    // The null case is handled apart because the normal SIM_ENTER line below reads the port's
    // fields.
    if (!pstChnPort) {
        SIM_ENTER("MI_LDC_AttachToChn", "%u,%u,NULL", DevId, ChnId);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &p = *pstChnPort;
    SIM_ENTER("MI_LDC_AttachToChn", "%u,%u,{%u,%u,%u,%u}", DevId, ChnId, p.eModId, p.u32DevId, p.u32ChnId, p.u32PortId);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::LdcChn *c = nullptr;
    if (int32_t rc = chn_of(DevId, ChnId, &c)) return rc;
    if (int32_t rc = check_isp_port(p)) return rc;
    // A channel holds one link at a time. Attaching again fails even for the same port, so moving
    // it means detaching first.
    if (c->attached) return err(MI_ERR_EXIST);
    c->attached = true;
    c->attached_to = p;
    return MI_SUCCESS;
}

MI_S32 MI_LDC_DetachFromChn(MI_LDC_DEV DevId, MI_LDC_CHN ChnId, MI_SYS_ChnPort_t *pstChnPort) {
    if (!pstChnPort) {
        SIM_ENTER("MI_LDC_DetachFromChn", "%u,%u,NULL", DevId, ChnId);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &p = *pstChnPort;
    SIM_ENTER("MI_LDC_DetachFromChn", "%u,%u,{%u,%u,%u,%u}", DevId, ChnId, p.eModId, p.u32DevId, p.u32ChnId,
              p.u32PortId);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::LdcChn *c = nullptr;
    if (int32_t rc = chn_of(DevId, ChnId, &c)) return rc;
    // The caller must name the very port it attached to; a different one is refused and the link
    // stays.
    if (!c->attached || !mi::same_port(c->attached_to, p)) return err(MI_ERR_UNEXIST);
    // attached_to keeps its old value, so it means something only while attached is true.
    c->attached = false;
    return MI_SUCCESS;
}

}  // extern "C"

// ---- test inspectors ----
extern "C" long sim_ldc_table(unsigned dev, unsigned chn, void *buf, size_t size) {
    // Always reports the full table size, whatever was copied. A null buf just asks for the size,
    // and a short buffer gets the beginning: with a 100-byte table and size 40, 40 bytes are
    // copied and 100 is returned.
    std::lock_guard<std::mutex> g(mi::video_lock());
    if (dev >= mi::kLdcDevs || chn >= mi::kLdcChns) return -1;
    const mi::LdcChn &c = mi::hw().ldc[dev].chn[chn];
    if (!c.created) return -1;
    if (buf) memcpy(buf, c.table.data(), std::min(size, c.table.size()));
    return (long)c.table.size();
}

extern "C" int sim_ldc_attached(unsigned dev, unsigned chn) {
    std::lock_guard<std::mutex> g(mi::video_lock());
    // Ids out of range answer 0, the same as a channel with no link, where sim_ldc_table answers
    // -1.
    if (dev >= mi::kLdcDevs || chn >= mi::kLdcChns) return 0;
    return mi::hw().ldc[dev].chn[chn].attached ? 1 : 0;
}
