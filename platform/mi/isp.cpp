// Image signal processor: devices, channels, output ports and the image-control records.
// The records are validated and stored here; their effect on the picture and the statistics
// measured from it live in platform/media (isp_effects.cpp).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "video_hw.h"

namespace {

// Holds the ISP's state machine in the shared mi::hw() tables: a call finds its device and channel
// there under the video lock, checks its arguments, and only then changes the stored record, so a
// refused call leaves state untouched. The order of use is device, channel, port parameters, then
// port enable; teardown runs the other way, with channels destroyed before their device. Creating
// or destroying resets a whole record, so nothing carries over into the next life of the same id.
// The query calls at the end derive exposure figures from the stored compensation and hand out
// what was last measured on the channel.
constexpr uint32_t kMod = E_MI_MODULE_ID_ISP;
inline int32_t err(int reason) { return mi::mod_err(kMod, reason); }

// Returns 0 or a ready-made error code that callers pass straight on. The pointer it hands back
// refers to the live table entry, so the video lock must be held for as long as it is used.
int32_t dev_of(uint32_t dev, mi::IspDev **out) { return mi::find_dev(kMod, mi::hw().isp, dev, out); }
int32_t chn_of(uint32_t dev, uint32_t chn, mi::IspChn **out) { return mi::find_chn(kMod, mi::hw().isp, dev, chn, out); }

// Declares the lock guard and c in the caller's own scope and returns from the calling function
// when the lookup fails. The lock therefore lasts until the enclosing block ends. Use it once per
// scope and never with the video lock already held, because std::mutex is not recursive.
#define ISP_CHN(dev, chn, c)                                \
    std::lock_guard<std::mutex> guard__(mi::video_lock());  \
    mi::IspChn *c = nullptr;                                \
    if (int32_t rc__ = chn_of(dev, chn, &c)) return rc__

// Called by the system module, not from here. It takes the video lock itself, so whoever calls it
// must not hold that lock.
int32_t check_port(const MI_SYS_ChnPort_t &p, mi::PortUse use) {
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::IspChn *c = nullptr;
    if (int32_t rc = chn_of(p.u32DevId, p.u32ChnId, &c)) return rc;
    return mi::check_out_port(kMod, c->port_enabled, p, use);
}

struct Registrar {
    // The object exists for this side effect: constructing the static instance registers the
    // checker, so no init call has to do it.
    Registrar() { mi::sys_register_port_checker(kMod, check_port); }
} registrar;

}  // namespace

extern "C" {

MI_S32 MI_ISP_CreateDevice(MI_ISP_DEV DevId, MI_ISP_DevAttr_t *pstDevAttr) {
    SIM_ENTER("MI_ISP_CreateDevice", "%u,%u", DevId, pstDevAttr ? pstDevAttr->u32DevStitchMask : 0);
    if (!pstDevAttr) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(mi::video_lock());
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    // The range is checked by hand because dev_of is for devices that already exist, while here an
    // existing one is the error case.
    if (DevId >= mi::kIspDevs) return err(MI_ERR_INVALID_DEVID);
    mi::IspDev &d = mi::hw().isp[DevId];
    if (d.created) return err(MI_ERR_EXIST);
    // Reset before filling in, so channels and settings of an earlier device under this id cannot
    // show through.
    d = mi::IspDev{};
    d.created = true;
    d.attr = *pstDevAttr;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_DestoryDevice(MI_ISP_DEV DevId) {
    SIM_ENTER("MI_ISP_DestoryDevice", "%u", DevId);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::IspDev *d = nullptr;
    if (int32_t rc = dev_of(DevId, &d)) return rc;
    // The reset below wipes the channel records too, so a channel still in use would disappear
    // without its waiting frames being flushed.
    for (const mi::IspChn &c : d->chn)
        if (c.created) return err(MI_ERR_BUSY);  // channels first
    *d = mi::IspDev{};
    return MI_SUCCESS;
}

MI_S32 MI_ISP_CreateChannel(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_ChannelAttr_t *pstChnAttr) {
    SIM_ENTER("MI_ISP_CreateChannel", "%u,%u", DevId, ChnId);
    if (!pstChnAttr) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::IspDev *d = nullptr;
    if (int32_t rc = dev_of(DevId, &d)) return rc;
    if (ChnId >= mi::kIspChns) return err(MI_ERR_INVALID_CHNID);
    mi::IspChn &c = d->chn[ChnId];
    if (c.created) return err(MI_ERR_EXIST);
    c = mi::IspChn{};
    c.created = true;
    c.attr = *pstChnAttr;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_DestroyChannel(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId) {
    SIM_ENTER("MI_ISP_DestroyChannel", "%u,%u", DevId, ChnId);
    {
        // The inner braces bound the lock taken by this macro, which is released before the flush.
        ISP_CHN(DevId, ChnId, c);
        *c = mi::IspChn{};
    }
    // Keep this outside the locked block: the system module calls back into check_port, which
    // takes the same lock.
    mi::sys_port_flush(kMod, DevId, ChnId);
    return MI_SUCCESS;
}

MI_S32 MI_ISP_SetChnParam(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_ChnParam_t *pstChnParam) {
    SIM_ENTER("MI_ISP_SetChnParam", "%u,%u", DevId, ChnId);
    if (!pstChnParam) return err(MI_ERR_NULL_PTR);
    ISP_CHN(DevId, ChnId, c);
    // Values 0 to 3 pass and 4 is refused. The check comes before the copy, so a bad value leaves
    // the whole old record in place.
    if (pstChnParam->eRot > 3) return err(MI_ERR_ILLEGAL_PARAM);
    c->param = *pstChnParam;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_GetChnParam(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_ChnParam_t *pstChnParam) {
    SIM_ENTER("MI_ISP_GetChnParam", "%u,%u", DevId, ChnId);
    if (!pstChnParam) return err(MI_ERR_NULL_PTR);
    ISP_CHN(DevId, ChnId, c);
    *pstChnParam = c->param;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_StartChannel(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId) {
    SIM_ENTER("MI_ISP_StartChannel", "%u,%u", DevId, ChnId);
    ISP_CHN(DevId, ChnId, c);
    // Starting a channel that already runs succeeds and changes nothing, whereas stopping one that
    // is not running is an error.
    c->started = true;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_StopChannel(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId) {
    SIM_ENTER("MI_ISP_StopChannel", "%u,%u", DevId, ChnId);
    {
        ISP_CHN(DevId, ChnId, c);
        // Returning from inside the block releases the lock and also skips the flush, as nothing
        // was stopped.
        if (!c->started) return err(MI_ERR_NOT_ENABLE);
        c->started = false;
    }
    mi::sys_port_flush(kMod, DevId, ChnId);
    return MI_SUCCESS;
}

MI_S32 MI_ISP_SetOutputPortParam(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_PORT PortId,
                                 MI_ISP_OutPortParam_t *pstOutPortParam) {
    SIM_ENTER("MI_ISP_SetOutputPortParam", "%u,%u,%u", DevId, ChnId, PortId);
    if (!pstOutPortParam) return err(MI_ERR_NULL_PTR);
    ISP_CHN(DevId, ChnId, c);
    if (PortId >= mi::kIspPorts) return err(MI_ERR_INVALID_PORTID);
    // The two accepted formats are the ones mi::Frame describes a layout for: semiplanar 4:2:0 and
    // packed 4:2:2.
    if (pstOutPortParam->ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 &&
        pstOutPortParam->ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV422_YUYV)
        return err(MI_ERR_NOT_SUPPORT);
    c->port[PortId] = *pstOutPortParam;
    // This mark is what the getter and the enable call test. It stays set until the channel record
    // is reset, so an enabled port always has parameters.
    c->port_set[PortId] = true;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_GetOutputPortParam(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_PORT PortId,
                                 MI_ISP_OutPortParam_t *pstOutPortParam) {
    SIM_ENTER("MI_ISP_GetOutputPortParam", "%u,%u,%u", DevId, ChnId, PortId);
    if (!pstOutPortParam) return err(MI_ERR_NULL_PTR);
    ISP_CHN(DevId, ChnId, c);
    if (PortId >= mi::kIspPorts) return err(MI_ERR_INVALID_PORTID);
    // Without this test the caller would get a default record that looks like a real setting.
    if (!c->port_set[PortId]) return err(MI_ERR_NOT_CONFIG);
    *pstOutPortParam = c->port[PortId];
    return MI_SUCCESS;
}

MI_S32 MI_ISP_EnableOutputPort(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_PORT PortId) {
    SIM_ENTER("MI_ISP_EnableOutputPort", "%u,%u,%u", DevId, ChnId, PortId);
    ISP_CHN(DevId, ChnId, c);
    if (PortId >= mi::kIspPorts) return err(MI_ERR_INVALID_PORTID);
    if (!c->port_set[PortId]) return err(MI_ERR_NOT_CONFIG);
    c->port_enabled[PortId] = true;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_DisableOutputPort(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_ISP_PORT PortId) {
    SIM_ENTER("MI_ISP_DisableOutputPort", "%u,%u,%u", DevId, ChnId, PortId);
    ISP_CHN(DevId, ChnId, c);
    if (PortId >= mi::kIspPorts) return err(MI_ERR_INVALID_PORTID);
    // Disabling twice is an error, although enabling twice is not.
    if (!c->port_enabled[PortId]) return err(MI_ERR_NOT_ENABLE);
    // The parameters and their mark are kept, so the port can be enabled again without configuring
    // it anew.
    c->port_enabled[PortId] = false;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_SkipFrame(MI_ISP_DEV DevId, MI_ISP_CHANNEL ChnId, MI_U32 u32FrameNum) {
    SIM_ENTER("MI_ISP_SkipFrame", "%u,%u,%u", DevId, ChnId, u32FrameNum);
    ISP_CHN(DevId, ChnId, c);
    // Requests add up instead of replacing each other: a call with 3 followed by one with 2 adds 5
    // frames in total.
    c->skip += u32FrameNum;
    return MI_SUCCESS;
}

// Image-control records: stored whole for read-back, once their switches hold values the ISP
// knows (a refused record leaves the stored one as it was).
static bool flag_ok(MI_U32 v) { return v <= 1; }
static bool gray_ok(const MI_ISP_IQ_ColorToGray_t &r) { return flag_ok(r.bEnable); }
static bool wdr_ok(const MI_ISP_IQ_WdrType_t &r) { return flag_ok(r.bEnable) && flag_ok(r.enOpType); }
static bool ltm_ok(const MI_ISP_IQ_WdrLtmType_t &r) { return flag_ok(r.bEnable) && flag_ok(r.enOpType); }
// Accepts everything; it exists because ISP_IQ_PAIR needs a validator for each record type.
static bool any_ok(const MI_ISP_AE_StrategyType_t &) { return true; }
static bool flicker_ok(const MI_ISP_AE_FlickerExType_t &r) {
    return flag_ok(r.bEnable) && flag_ok(r.enOpType) && flag_ok(r.eFlickerType);
}
// The operation type is not limited to 0 and 1 here, so its check is left to the shared helper.
static bool awb_ok(const MI_ISP_AWB_AttrType_t &r) {
    return flag_ok(r.bEnable) && mi::isp_awb_value_valid(r.eOpType);
}

// Expands to a getter and a setter for one member of c->iq. Errors have a fixed order: null
// pointer first, then a bad device or channel, then a value the validator refuses. Both copies
// happen under the lock, so a reader cannot see a half-written record.
#define ISP_IQ_PAIR(GetName, SetName, Type, field, valid)                   \
    MI_S32 GetName(MI_U32 DevId, MI_U32 Channel, Type *data) {              \
        SIM_ENTER(#GetName, "%u,%u", DevId, Channel);                       \
        if (!data) return err(MI_ERR_NULL_PTR);                             \
        ISP_CHN(DevId, Channel, c);                                         \
        *data = c->iq.field;                                                \
        return MI_SUCCESS;                                                  \
    }                                                                       \
    MI_S32 SetName(MI_U32 DevId, MI_U32 Channel, Type *data) {              \
        SIM_ENTER(#SetName, "%u,%u", DevId, Channel);                       \
        if (!data) return err(MI_ERR_NULL_PTR);                             \
        ISP_CHN(DevId, Channel, c);                                         \
        if (!valid(*data)) return err(MI_ERR_ILLEGAL_PARAM);                \
        c->iq.field = *data;                                                \
        return MI_SUCCESS;                                                  \
    }

// For example, setting gray with bEnable = 2 fails flag_ok and returns MI_ERR_ILLEGAL_PARAM, and
// the getter still answers the previous record.
ISP_IQ_PAIR(MI_ISP_IQ_GetColorToGray, MI_ISP_IQ_SetColorToGray, MI_ISP_IQ_ColorToGray_t, gray, gray_ok)
ISP_IQ_PAIR(MI_ISP_IQ_GetWdr, MI_ISP_IQ_SetWdr, MI_ISP_IQ_WdrType_t, wdr, wdr_ok)
ISP_IQ_PAIR(MI_ISP_IQ_GetWdrLtm, MI_ISP_IQ_SetWdrLtm, MI_ISP_IQ_WdrLtmType_t, wdr_ltm, ltm_ok)
ISP_IQ_PAIR(MI_ISP_AE_GetStrategy, MI_ISP_AE_SetStrategy, MI_ISP_AE_StrategyType_t, strategy, any_ok)
ISP_IQ_PAIR(MI_ISP_AE_GetFlickerEx, MI_ISP_AE_SetFlickerEx, MI_ISP_AE_FlickerExType_t, flicker, flicker_ok)
ISP_IQ_PAIR(MI_ISP_AWB_GetAttr, MI_ISP_AWB_SetAttr, MI_ISP_AWB_AttrType_t, awb, awb_ok)

// Exposure state. The measured words come from the last measured frame (mi_isp.h); the
// shutter and gains follow the tuning file's compensation: the factor goes into the shutter
// up to the frame period, the rest into the sensor gain. Knobs "isp.ae_*" override each word.
MI_S32 MI_ISP_AE_QueryExposureInfo(MI_U32 DevId, MI_U32 Channel, MI_ISP_AE_ExpoInfoType_t *data) {
    SIM_ENTER("MI_ISP_AE_QueryExposureInfo", "%u,%u", DevId, Channel);
    if (!data) return err(MI_ERR_NULL_PTR);
    ISP_CHN(DevId, Channel, c);
    const uint32_t fps = mi::hw().snr[mi::isp_sensor_pad(*c)].fps;
    // A sensor rate of 0 falls back to 20 fps, a period of 50000 us, which avoids dividing by
    // zero. The compensation counts tenths of a stop: 10 doubles the exposure, and -10 halves it.
    const double period = 1e6 / (fps ? fps : 20), factor = std::pow(2.0, c->iq.ev_comp / 10.0);
    double shutter = 10000.0 * factor, sensor_gain = 1024.0;
    // The gain must be worked out before the shutter is clamped, since it uses the excess. With
    // compensation 20 the factor is 4 and the shutter 40000 us: at 20 fps that fits and the gain
    // stays 1024, while at 30 fps it is cut to 33333 us and the gain becomes 1228.8, reported as
    // 1229.
    if (shutter > period) {
        sensor_gain = 1024.0 * shutter / period;
        shutter = period;
    }
    // Clears the fields that are not filled in below, so the caller does not read leftovers from
    // its own buffer.
    memset(data, 0, sizeof *data);
    data->bIsStable = 1;
    data->u32LVx10 = (MI_U32)sim_knob_get_int("isp.ae_lv", 80);
    data->u32ShutterUs = (MI_U32)sim_knob_get_int("isp.ae_shutter_us", std::lround(shutter));
    data->u32SensorGainX1024 = (MI_U32)sim_knob_get_int("isp.ae_sensor_gain", std::lround(sensor_gain));
    data->u32IspGainX1024 = (MI_U32)sim_knob_get_int("isp.ae_isp_gain", 1024);
    data->u32AvgY = (MI_U32)sim_knob_get_int("isp.ae_avg_y", c->avg_y);
    data->u32SceneLuma = (MI_U32)sim_knob_get_int("isp.ae_scene_luma", c->input.scene_luma);
    data->u32TargetLuma = (MI_U32)sim_knob_get_int("isp.ae_target_luma", 128);
    data->u32HighLightRatio = (MI_U32)sim_knob_get_int("isp.ae_highlight", c->input.highlight);
    return MI_SUCCESS;
}

MI_S32 MI_ISP_AE_QueryStrategyExInfo(MI_U32 DevId, MI_U32 Channel, MI_ISP_AE_StrategyExInfoType_t *data) {
    SIM_ENTER("MI_ISP_AE_QueryStrategyExInfo", "%u,%u", DevId, Channel);
    if (!data) return err(MI_ERR_NULL_PTR);
    ISP_CHN(DevId, Channel, c);
    memset(data, 0, sizeof *data);
    data->u16BrightPercent = (MI_U16)sim_knob_get_int("isp.ae_bright_percent", c->input.bright_percent);
    return MI_SUCCESS;
}

MI_S32 MI_ISP_AWB_GetAwbHwAvgStats(MI_U32 DevId, MI_U32 Channel, MI_ISP_AWB_HW_AvgStats_t *data) {
    SIM_ENTER("MI_ISP_AWB_GetAwbHwAvgStats", "%u,%u", DevId, Channel);
    if (!data) return err(MI_ERR_NULL_PTR);
    ISP_CHN(DevId, Channel, c);
    if (!c->awb_stats) return err(MI_ERR_BUF_EMPTY);  // no frame measured yet
    data->u32BlkCols = MI_ISP_AWB_STAT_COLS;
    data->u32BlkRows = MI_ISP_AWB_STAT_ROWS;
    // The size comes from the caller's array, so the stored statistics must be at least that
    // large. Copying under the lock keeps a new measurement from mixing in.
    memcpy(data->nAvg, c->awb_stats->data(), sizeof data->nAvg);
    return MI_SUCCESS;
}

MI_S32 MI_ISP_ApiCmdLoadCaliData(MI_U32 DevId, MI_U32 Channel, MI_U32 eCaliItem, const char *filepath) {
    SIM_ENTER("MI_ISP_ApiCmdLoadCaliData", "%u,%u,%u,%s", DevId, Channel, eCaliItem, filepath ? filepath : "NULL");
    if (!filepath) return err(MI_ERR_NULL_PTR);
    // The lock stays held through the file access, so other video calls wait until the file is
    // closed.
    ISP_CHN(DevId, Channel, c);
    // Readable means its bytes can be read: a folder opens but does not read.
    FILE *f = fopen(filepath, "rb");
    if (!f) return err(MI_ERR_FAILED);
    uint8_t b;
    (void)fread(&b, 1, 1, f);
    // Tells a read error from a plain end of file, so an empty file counts as readable. It has to
    // be asked before fclose ends the stream.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return err(MI_ERR_FAILED);
    // Only the number of successful loads is kept; neither the contents nor eCaliItem is stored.
    c->iq.cali_loads++;
    return MI_SUCCESS;
}

// A tuning file: the product key, then optionally the exposure compensation (mi_isp.h).
MI_S32 MI_ISP_ApiCmdLoadBinFile(MI_U32 DevId, MI_U32 Channel, const char *filepath, MI_U32 u32Key) {
    SIM_ENTER("MI_ISP_ApiCmdLoadBinFile", "%u,%u,%s,0x%x", DevId, Channel, filepath ? filepath : "NULL", u32Key);
    if (!filepath) return err(MI_ERR_NULL_PTR);
    ISP_CHN(DevId, Channel, c);
    FILE *f = fopen(filepath, "rb");
    if (!f) return err(MI_ERR_FAILED);
    // Room for the key and the compensation, four bytes each; anything after them in the file is
    // not looked at.
    uint8_t b[8];
    size_t n = fread(b, 1, sizeof b, f);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return err(MI_ERR_FAILED);
    // Builds the value byte by byte, so the result does not depend on the host's byte order. The
    // casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow an
    // int.
    auto le32 = [](const uint8_t *p) {
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    };
    // The length is tested first so that le32 never reads bytes that fread did not fill.
    if (n < 4 || le32(b) != u32Key) return err(MI_ERR_ILLEGAL_PARAM);
    // A file with only the key sets the compensation back to 0; it does not keep the one from an
    // earlier file.
    int32_t comp = 0;
    if (n > 4) {
        if (n < 8) return err(MI_ERR_ILLEGAL_PARAM);  // ends inside the compensation
        // The cast restores the sign: bytes F6 FF FF FF give -10.
        comp = (int32_t)le32(b + 4);
        // The limits are two stops either way, a factor from 0.25 to 4 in the exposure query.
        if (comp < -20 || comp > 20) return err(MI_ERR_ILLEGAL_PARAM);
    }
    // Both fields are written after the last check, so a refused file leaves the earlier tuning in
    // force.
    c->iq.bin_file = filepath;
    c->iq.ev_comp = comp;
    return MI_SUCCESS;
}

}  // extern "C"
