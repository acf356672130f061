// What the emulated MI modules share among themselves (never seen by the board layer).
#ifndef DRAVIK_MI_INTERNAL_H
#define DRAVIK_MI_INTERNAL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mi_sys.h"
#include "sim_internal.h"

namespace mi {

// One picture travelling between modules. NV12 and the packed 4:2:2 format are stored in one
// contiguous block: NV12 luma (stride = width) followed by the chroma plane.
struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    uint32_t stride = 0;         // bytes per row of plane 0
    uint64_t pts = 0;            // capture time stamp, microseconds
    uint64_t index = 0;          // sensor frame index
    std::vector<uint8_t> data;

    uint8_t *y() { return data.data(); }
    const uint8_t *y() const { return data.data(); }
    uint8_t *uv() { return data.data() + (size_t)stride * height; }
    const uint8_t *uv() const { return data.data() + (size_t)stride * height; }
    static std::shared_ptr<Frame> make(uint32_t w, uint32_t h, uint32_t fmt);
};
using FramePtr = std::shared_ptr<const Frame>;

inline bool same_port(const MI_SYS_ChnPort_t &a, const MI_SYS_ChnPort_t &b) {
    return a.eModId == b.eModId && a.u32DevId == b.u32DevId && a.u32ChnId == b.u32ChnId && a.u32PortId == b.u32PortId;
}

// ---- system module services for the other modules ----

// MI_SYS_Init has been called (and not undone by MI_SYS_Exit).
bool sys_ready();
// The system module's time stamp at a given emulator clock time.
uint64_t sys_pts_at(uint64_t clock_us);

struct Binding {
    MI_SYS_ChnPort_t src;
    MI_SYS_ChnPort_t dst;
    uint32_t src_rate;
    uint32_t dst_rate;
    uint32_t type;
    uint32_t param;
};
// Bindings leaving an output port (or the whole channel when port < 0 is not wanted: exact).
std::vector<Binding> sys_bindings_from(const MI_SYS_ChnPort_t &src);
// The binding that feeds an input port; false when none.
bool sys_binding_to(const MI_SYS_ChnPort_t &dst, Binding *out);
// Counts one source frame on the binding src -> dst and answers whether it passes the rate
// conversion (20 -> 5: the first and then every fourth).
bool sys_binding_pass(const MI_SYS_ChnPort_t &src, const MI_SYS_ChnPort_t &dst);

// Output ports whose depth was set keep a queue of frames for MI_SYS_ChnOutputPortGetBuf.
void sys_port_offer(const MI_SYS_ChnPort_t &port, const FramePtr &frame);
// Drops the frames waiting at every port of a module's channel (it stopped or went away).
void sys_port_flush(uint32_t module, uint32_t dev, uint32_t chn);

// The depths MI_SYS_SetChnOutputPortDepth gave a port; false when none was set.
bool sys_port_depth(const MI_SYS_ChnPort_t &port, uint32_t *user, uint32_t *queue);

// MI_SYS_Exit closes the audio devices (a waiting reader or writer wakes).
void audio_release_for_exit();

// Modules tell the system module whether one of their ports exists (and is enabled, for
// PORT_USE_TAKE): the checker answers 0 or the module's own code.
enum PortUse { PORT_USE_BIND_SRC, PORT_USE_BIND_DST, PORT_USE_DEPTH, PORT_USE_TAKE };
using PortChecker = int32_t (*)(const MI_SYS_ChnPort_t &port, PortUse use);
void sys_register_port_checker(uint32_t module, PortChecker checker);

// Private ring pool configured for a module's device (type 4); false when none.
bool sys_ring_pool(uint32_t module, uint32_t dev, MI_SYS_GlobalPrivPoolConfig_t *out);

// ---- contiguous memory as the neural unit sees it ----
// A tensor buffer passes when [phys, phys + size) lies in one live block and virt is a live
// mapping of those same bytes; 0 or the system module's code.
int32_t sys_device_check(uint64_t phys, const void *virt, uint32_t size);
// What the device reads: the bytes as of their last MI_SYS_FlushInvCache.
int32_t sys_device_read(uint64_t phys, const void *virt, uint32_t size, void *dst);
// What the device writes lands where the processor reads it.
int32_t sys_device_write(uint64_t phys, void *virt, uint32_t size, const void *src);

// MI_SYS_Exit takes the neural unit's channels and device down.
void ipu_release_for_exit();

}  // namespace mi

#endif
