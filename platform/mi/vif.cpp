// Capture interface: device groups, devices and their one output port.
#include <cstring>

#include "video_hw.h"

namespace {

// Keeps the capture devices in hw().vif and walks each through its setup, with video_lock() held
// from lookup to return. Creating a group is what makes the device of the same number exist. After
// that the device and its port each need attributes before they can be enabled, and the two
// enabled flags are set independently of each other. check_port reads the port's flag to decide
// whether buffers may be taken.
constexpr uint32_t kMod = E_MI_MODULE_ID_VIF;
inline int32_t err(int reason) { return mi::mod_err(kMod, reason); }

// Device d exists once group d was created.
int32_t dev_of(uint32_t dev, mi::VifDev **out) {
    // The flag has to be named: find_dev defaults to Dev::created, which VifDev doesn't have.
    return mi::find_dev(kMod, mi::hw().vif, dev, out, &mi::VifDev::group_created);
}

// Holds the lock to the end of the caller's scope and returns from the caller when the lookup
// fails. Null checks come before it, so a bad pointer is refused without taking the lock.
#define VIF_DEV(dev, d)                                     \
    std::lock_guard<std::mutex> guard__(mi::video_lock());  \
    mi::VifDev *d = nullptr;                                \
    if (int32_t rc__ = dev_of(dev, &d)) return rc__

int32_t check_port(const MI_SYS_ChnPort_t &p, mi::PortUse use) {
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::VifDev *d = nullptr;
    if (int32_t rc = dev_of(p.u32DevId, &d)) return rc;
    if (p.u32ChnId != 0) return err(MI_ERR_INVALID_CHNID);
    if (p.u32PortId != 0) return err(MI_ERR_INVALID_PORTID);
    if (use == mi::PORT_USE_BIND_DST) return err(MI_ERR_NOT_SUPPORT);  // a capture interface has no input port
    // Only taking a buffer needs the port enabled; a depth request, for example, passes while it
    // is off.
    if (use == mi::PORT_USE_TAKE && !d->port_enabled) return err(MI_ERR_NOT_ENABLE);
    return 0;
}

struct Registrar {
    // Runs during static initialisation, so the checker is in place without any call from the
    // entry points.
    Registrar() { mi::sys_register_port_checker(kMod, check_port); }
} registrar;

}  // namespace

extern "C" {

MI_S32 MI_VIF_CreateDevGroup(MI_VIF_GROUP GroupId, MI_VIF_GroupAttr_t *pstGroupAttr) {
    SIM_ENTER("MI_VIF_CreateDevGroup", "%u", GroupId);
    if (!pstGroupAttr) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(mi::video_lock());
    // Checked by hand because the usual lookup would refuse a group that doesn't exist yet.
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (GroupId >= mi::kVifDevs) return err(MI_ERR_INVALID_DEVID);
    mi::VifDev &d = mi::hw().vif[GroupId];
    if (d.group_created) return err(MI_ERR_EXIST);
    // Clears attributes and enabled flags, so a new group starts unconfigured.
    d = mi::VifDev{};
    d.group_created = true;
    d.group = *pstGroupAttr;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_DestroyDevGroup(MI_VIF_GROUP GroupId) {
    SIM_ENTER("MI_VIF_DestroyDevGroup", "%u", GroupId);
    // An enabled device or port doesn't hold this back: attributes and flags all go with the
    // group.
    VIF_DEV(GroupId, d);
    *d = mi::VifDev{};
    return MI_SUCCESS;
}

MI_S32 MI_VIF_GetDevGroupAttr(MI_VIF_GROUP GroupId, MI_VIF_GroupAttr_t *pstGroupAttr) {
    SIM_ENTER("MI_VIF_GetDevGroupAttr", "%u", GroupId);
    if (!pstGroupAttr) return err(MI_ERR_NULL_PTR);
    VIF_DEV(GroupId, d);
    *pstGroupAttr = d->group;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_SetDevAttr(MI_VIF_DEV u32VifDev, MI_VIF_DevAttr_t *pstDevAttr) {
    SIM_ENTER("MI_VIF_SetDevAttr", "%u", u32VifDev);
    if (!pstDevAttr) return err(MI_ERR_NULL_PTR);
    VIF_DEV(u32VifDev, d);
    // Refused before anything is stored, so earlier attributes stay in force.
    if (pstDevAttr->stInputRect.u16Width == 0 || pstDevAttr->stInputRect.u16Height == 0) return err(MI_ERR_ILLEGAL_PARAM);
    d->attr = *pstDevAttr;
    d->attr_set = true;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_GetDevAttr(MI_VIF_DEV u32VifDev, MI_VIF_DevAttr_t *pstDevAttr) {
    SIM_ENTER("MI_VIF_GetDevAttr", "%u", u32VifDev);
    if (!pstDevAttr) return err(MI_ERR_NULL_PTR);
    VIF_DEV(u32VifDev, d);
    // Without the flag, a device that was never configured would read back as all zeros.
    if (!d->attr_set) return err(MI_ERR_NOT_CONFIG);
    *pstDevAttr = d->attr;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_EnableDev(MI_VIF_DEV u32VifDev) {
    SIM_ENTER("MI_VIF_EnableDev", "%u", u32VifDev);
    VIF_DEV(u32VifDev, d);
    if (!d->attr_set) return err(MI_ERR_NOT_CONFIG);
    d->enabled = true;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_DisableDev(MI_VIF_DEV u32VifDev) {
    SIM_ENTER("MI_VIF_DisableDev", "%u", u32VifDev);
    VIF_DEV(u32VifDev, d);
    if (!d->enabled) return err(MI_ERR_NOT_ENABLE);
    // The attributes stay set, so the device can be enabled again without another SetDevAttr.
    d->enabled = false;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_SetOutputPortAttr(MI_VIF_DEV u32VifDev, MI_VIF_PORT u32VifPort, MI_VIF_OutputPortAttr_t *pstAttr) {
    SIM_ENTER("MI_VIF_SetOutputPortAttr", "%u,%u", u32VifDev, u32VifPort);
    if (!pstAttr) return err(MI_ERR_NULL_PTR);
    VIF_DEV(u32VifDev, d);
    // Tested after the device lookup, so a missing device is reported ahead of a bad port number.
    if (u32VifPort != 0) return err(MI_ERR_INVALID_PORTID);
    if (pstAttr->stCapRect.u16Width == 0 || pstAttr->stCapRect.u16Height == 0) return err(MI_ERR_ILLEGAL_PARAM);
    // Allowed while the port is enabled too; the new attributes simply replace the old ones.
    d->port = *pstAttr;
    d->port_set = true;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_GetOutputPortAttr(MI_VIF_DEV u32VifDev, MI_VIF_PORT u32VifPort, MI_VIF_OutputPortAttr_t *pstAttr) {
    SIM_ENTER("MI_VIF_GetOutputPortAttr", "%u,%u", u32VifDev, u32VifPort);
    if (!pstAttr) return err(MI_ERR_NULL_PTR);
    VIF_DEV(u32VifDev, d);
    if (u32VifPort != 0) return err(MI_ERR_INVALID_PORTID);
    if (!d->port_set) return err(MI_ERR_NOT_CONFIG);
    *pstAttr = d->port;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_EnableOutputPort(MI_VIF_DEV u32VifDev, MI_VIF_PORT u32VifPort) {
    SIM_ENTER("MI_VIF_EnableOutputPort", "%u,%u", u32VifDev, u32VifPort);
    VIF_DEV(u32VifDev, d);
    if (u32VifPort != 0) return err(MI_ERR_INVALID_PORTID);
    // Depends only on the port's own attributes: the device itself needn't be enabled first.
    if (!d->port_set) return err(MI_ERR_NOT_CONFIG);
    d->port_enabled = true;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_DisableOutputPort(MI_VIF_DEV u32VifDev, MI_VIF_PORT u32VifPort) {
    SIM_ENTER("MI_VIF_DisableOutputPort", "%u,%u", u32VifDev, u32VifPort);
    VIF_DEV(u32VifDev, d);
    if (u32VifPort != 0) return err(MI_ERR_INVALID_PORTID);
    // Unlike enabling, which can be repeated, disabling a port that is already off is an error.
    if (!d->port_enabled) return err(MI_ERR_NOT_ENABLE);
    d->port_enabled = false;
    return MI_SUCCESS;
}

}  // extern "C"
