// State of the emulated video hardware, shared by the control plane (one source per module)
// and the data plane (platform/media). Everything here is guarded by video_lock().
#ifndef DRAVIK_VIDEO_HW_H
#define DRAVIK_VIDEO_HW_H

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mi_internal.h"
#include "mi_isp.h"
#include "mi_ldc.h"
#include "mi_rgn.h"
#include "mi_scl.h"
#include "mi_sensor.h"
#include "mi_venc.h"
#include "mi_vif.h"

namespace mi {

std::mutex &video_lock();

inline int32_t mod_err(uint32_t module, int reason) { return MI_DEF_ERR(module, reason); }

constexpr uint32_t kSnrPads = 4;
constexpr uint32_t kVifDevs = 4;
constexpr uint32_t kIspDevs = 2;
constexpr uint32_t kIspChns = 16;
constexpr uint32_t kIspPorts = 2;
constexpr uint32_t kLdcDevs = 2;
constexpr uint32_t kLdcChns = 4;
constexpr uint32_t kSclDevs = 4;
constexpr uint32_t kSclChns = 16;
constexpr uint32_t kVencDevs = 16;
constexpr uint32_t kVencChns = 16;
constexpr uint32_t kRgnHandles = MI_RGN_MAX_HANDLE;

struct SensorPad {
    bool hdr_plane = false;
    bool res_chosen = false;
    uint32_t res_idx = 0;
    bool enabled = false;
    uint32_t fps = 20;
    bool mirror = false;
    bool flip = false;
    uint64_t frames = 0;  // frames produced since the pad was enabled
};

struct VifDev {
    bool group_created = false;  // group g holds device g
    MI_VIF_GroupAttr_t group{};
    bool attr_set = false;
    MI_VIF_DevAttr_t attr{};
    bool enabled = false;
    bool port_set = false;
    MI_VIF_OutputPortAttr_t port{};
    bool port_enabled = false;
};

struct IspIq {
    MI_ISP_IQ_ColorToGray_t gray{};
    MI_ISP_IQ_WdrType_t wdr{};
    MI_ISP_IQ_WdrLtmType_t wdr_ltm{};
    MI_ISP_AE_StrategyType_t strategy{};
    MI_ISP_AE_FlickerExType_t flicker{};
    MI_ISP_AWB_AttrType_t awb{};
    uint32_t cali_loads = 0;
    std::string bin_file;  // last tuning file taken
    int32_t ev_comp = 0;   // its exposure compensation, tenths of an EV
};

// Exposure statistics of the ISP's input, measured with the white-balance blocks.
struct IspInputStats {
    uint32_t scene_luma = 0;      // mean luma
    uint32_t bright_percent = 0;  // percent of luma samples >= 200
    uint32_t highlight = 0;       // 100 x mean of the brightest 5% over the mean
};

struct IspChn {
    bool created = false;
    MI_ISP_ChannelAttr_t attr{};
    MI_ISP_ChnParam_t param{};
    bool started = false;
    std::array<bool, kIspPorts> port_set{};
    std::array<MI_ISP_OutPortParam_t, kIspPorts> port{};
    std::array<bool, kIspPorts> port_enabled{};
    uint32_t skip = 0;  // frames still to drop
    IspIq iq;
    std::shared_ptr<std::vector<MI_ISP_AWB_AvgBlk_t>> awb_stats;  // measured from the last frame
    uint32_t avg_y = 0;                                            // likewise; 0 before the first
    IspInputStats input;                                           // likewise, of the input
};

// The sensor pad an ISP channel takes its frames from: the lowest bit of its bind mask.
inline uint32_t isp_sensor_pad(const IspChn &c) {
    for (uint32_t p = 0; p < kSnrPads; p++)
        if (c.attr.u32SensorBindId & (1u << p)) return p;
    return 0;
}

// White-balance values the ISP takes: 0 (automatic) or a colour temperature of 2000..10000 K.
bool isp_awb_value_valid(uint32_t value);

struct IspDev {
    bool created = false;
    MI_ISP_DevAttr_t attr{};
    std::array<IspChn, kIspChns> chn;
};

struct LdcChn {
    bool created = false;
    MI_LDC_ChnAttr_t attr{};
    std::vector<uint8_t> table;  // our own copy: the caller frees its buffer at once
    bool attached = false;
    MI_SYS_ChnPort_t attached_to{};
};

struct LdcDev {
    bool created = false;
    std::array<LdcChn, kLdcChns> chn;
};

struct SclChn {
    bool created = false;
    MI_SYS_WindowRect_t crop{};
    MI_SCL_ChnParam_t param{};
    bool started = false;
    std::array<bool, MI_SCL_MAX_OUTPUT_PORTS> port_set{};
    std::array<MI_SCL_OutPortParam_t, MI_SCL_MAX_OUTPUT_PORTS> port{};
    std::array<bool, MI_SCL_MAX_OUTPUT_PORTS> port_enabled{};
};

struct SclDev {
    bool created = false;
    MI_SCL_DevAttr_t attr{};
    std::array<SclChn, kSclChns> chn;
};

class EncoderChannel;  // platform/media/encoder.h

struct VencChn {
    bool created = false;
    MI_VENC_ChnAttr_t attr{};
    MI_VENC_InputSourceConfig_t input{};
    MI_VENC_SuperFrameCfg_t super{};
    bool receiving = false;
    std::shared_ptr<EncoderChannel> enc;
};

struct VencDev {
    bool created = false;
    MI_VENC_InitParam_t init{};
    std::array<VencChn, kVencChns> chn;
};

struct RgnAttach {
    MI_SYS_ChnPort_t port;
    MI_RGN_ChnPortParam_t disp;
};

// A published canvas with the rows that hold any non-zero byte marked, so compositing skips
// the empty ones (region 4 is a whole 4K canvas, mostly zero).
struct PublishedCanvas {
    std::vector<uint8_t> px;
    std::vector<uint8_t> row_used;
    bool any = false;
    static std::shared_ptr<const PublishedCanvas> of(const std::vector<uint8_t> &canvas, uint32_t stride, uint32_t rows);
};

struct Region {
    bool created = false;
    MI_RGN_Attr_t attr{};
    uint32_t stride = 0;
    std::vector<uint8_t> canvas;                        // the processor writes this one
    std::shared_ptr<const PublishedCanvas> published;   // what frames show
    std::vector<RgnAttach> attach;
};

struct VideoHw {
    std::array<SensorPad, kSnrPads> snr;
    std::array<VifDev, kVifDevs> vif;
    std::array<IspDev, kIspDevs> isp;
    std::array<LdcDev, kLdcDevs> ldc;
    std::array<SclDev, kSclDevs> scl;
    std::array<VencDev, kVencDevs> venc;
    bool rgn_ready = false;
    MI_RGN_PaletteTable_t palette{};
    std::vector<Region> rgn = std::vector<Region>(kRgnHandles);
};

// The one instance; callers hold video_lock().
VideoHw &hw();

// The lookups the device/channel modules begin their calls with (callers hold video_lock()):
// the system module is up, the number is in range and the device, then the channel, exists.
// Each answers 0 or the module's own code. A device that exists under another name of the
// flag (a capture group) names it.
template <class Dev, size_t N>
int32_t find_dev(uint32_t module, std::array<Dev, N> &devs, uint32_t dev, Dev **out, bool Dev::*exists = &Dev::created) {
    if (!sys_ready()) return mod_err(module, MI_ERR_SYS_NOTREADY);
    if (dev >= N) return mod_err(module, MI_ERR_INVALID_DEVID);
    if (!(devs[dev].*exists)) return mod_err(module, MI_ERR_UNEXIST);
    *out = &devs[dev];
    return 0;
}

template <class Dev, size_t N, class Chn>
int32_t find_chn(uint32_t module, std::array<Dev, N> &devs, uint32_t dev, uint32_t chn, Chn **out, Dev **dout = nullptr) {
    Dev *d = nullptr;
    if (int32_t rc = find_dev(module, devs, dev, &d)) return rc;
    if (chn >= d->chn.size()) return mod_err(module, MI_ERR_INVALID_CHNID);
    if (!d->chn[chn].created) return mod_err(module, MI_ERR_UNEXIST);
    *out = &d->chn[chn];
    if (dout) *dout = d;
    return 0;
}

// Port check of a channel with one input port and output ports each enabled on its own.
template <size_t Ports>
int32_t check_out_port(uint32_t module, const std::array<bool, Ports> &enabled, const MI_SYS_ChnPort_t &p, PortUse use) {
    if (p.u32PortId >= (use == PORT_USE_BIND_DST ? 1u : Ports)) return mod_err(module, MI_ERR_INVALID_PORTID);
    if (use == PORT_USE_TAKE && !enabled[p.u32PortId]) return mod_err(module, MI_ERR_NOT_ENABLE);
    return 0;
}

// Sensor resolutions from the knobs (with defaults for a 3840x2160 sensor).
uint32_t snr_res_count();
MI_SNR_Res_t snr_res(uint32_t idx);

// Regions attached to a port, in layer order (lowest first), with their published canvases;
// taken under video_lock() and used after it is released.
struct OverlayItem {
    MI_RGN_Attr_t attr;
    uint32_t stride;
    MI_RGN_ChnPortParam_t disp;
    std::shared_ptr<const PublishedCanvas> pixels;
};
std::vector<OverlayItem> rgn_overlays_for(const MI_SYS_ChnPort_t &port);

// Data plane hooks called by the control plane (platform/media/pipeline.cpp).
void pipeline_sensor_changed();  // a pad was enabled or disabled
// The system module's exit: every device and channel goes, the overlay module (its palette,
// regions and their attachments) stays, as regions live as long as the process.
void pipeline_release_for_exit();

}  // namespace mi

#endif
