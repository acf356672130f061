// Bring-up and teardown of the video chain against the emulator's call trace: the exact call
// order, a failure injected at every call (first failure answered, nothing undone), the
// teardown's stop at its first error, and the records the chain is built from.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dravik.h"
#include "dravik_test.h"
#include "mi_isp.h"
#include "mi_ldc.h"
#include "mi_rgn.h"
#include "mi_scl.h"
#include "mi_sensor.h"
#include "mi_sys.h"
#include "mi_venc.h"
#include "mi_vif.h"
#include "sim.h"

using dravik_test::HostLogCapture;
using dravik_test::StdoutCapture;
using dravik_test::TempRoot;

namespace {

const int32_t kFault = (int32_t)0xA0FF0016;

// The chain as the board builds it, one platform call per entry.
const std::vector<std::string> &bringup_calls() {
    static const std::vector<std::string> calls = {
        "MI_RGN_Init",
        // sensor
        "MI_SNR_SetPlaneMode", "MI_SNR_SetRes", "MI_SNR_Enable", "MI_SNR_GetRes", "MI_SNR_SetFps",
        // capture interface
        "MI_SNR_GetPadInfo", "MI_SNR_GetPlaneInfo", "MI_VIF_CreateDevGroup", "MI_VIF_SetDevAttr", "MI_VIF_EnableDev",
        "MI_VIF_SetOutputPortAttr", "MI_VIF_EnableOutputPort",
        // image processor, then VIF -> ISP
        "MI_ISP_CreateDevice", "MI_ISP_CreateChannel", "MI_ISP_SetChnParam", "MI_ISP_StartChannel",
        "MI_ISP_SetOutputPortParam", "MI_ISP_EnableOutputPort", "MI_SYS_BindChnPort2",
        // lens correction
        "MI_LDC_CreateDevice", "MI_LDC_CreateChannel", "MI_LDC_AttachToChn",
        // scaler: device, ring pool, channel, three ports (regions 0, 1, 4 on port 0), ISP -> SCL
        "MI_SCL_CreateDevice", "MI_SYS_ConfigPrivateMMAPool", "MI_SCL_CreateChannel", "MI_SCL_SetInputPortCrop",
        "MI_SCL_SetChnParam", "MI_SCL_StartChannel", "MI_SCL_SetOutputPortParam", "MI_SCL_EnableOutputPort",
        "MI_RGN_Create", "MI_RGN_AttachToChn", "MI_RGN_Create", "MI_RGN_AttachToChn", "MI_RGN_Create",
        "MI_RGN_AttachToChn", "MI_SCL_SetOutputPortParam", "MI_SCL_EnableOutputPort", "MI_SCL_SetOutputPortParam",
        "MI_SCL_EnableOutputPort", "MI_SYS_SetChnOutputPortDepth", "MI_SYS_BindChnPort2",
        // encoders: main, sub (ring pool of its own), snapshot with regions 2 and 3
        "MI_VENC_CreateDev", "MI_VENC_CreateChn", "MI_VENC_SetInputSourceConfig", "MI_VENC_StartRecvPic",
        "MI_SYS_BindChnPort2", "MI_SYS_ConfigPrivateMMAPool", "MI_VENC_CreateChn", "MI_VENC_StartRecvPic",
        "MI_SYS_BindChnPort2", "MI_VENC_CreateDev", "MI_VENC_CreateChn", "MI_VENC_StartRecvPic", "MI_SYS_BindChnPort2",
        "MI_RGN_Create", "MI_RGN_AttachToChn", "MI_RGN_Create", "MI_RGN_AttachToChn",
        // super-frame limits
        "MI_VENC_GetSuperFrameCfg", "MI_VENC_SetSuperFrameCfg", "MI_VENC_GetSuperFrameCfg", "MI_VENC_SetSuperFrameCfg",
        // normal orientation
        "MI_SNR_SetOrien", "MI_ISP_SkipFrame",
    };
    return calls;
}

const std::vector<std::string> &teardown_calls() {
    static const std::vector<std::string> calls = {
        "MI_LDC_DetachFromChn", "MI_LDC_DestroyChannel", "MI_LDC_DestroyDevice",
        // encoder inputs, ISP -> SCL, VIF -> ISP
        "MI_SYS_UnBindChnPort", "MI_SYS_UnBindChnPort", "MI_SYS_UnBindChnPort", "MI_SYS_UnBindChnPort",
        "MI_SYS_UnBindChnPort",
        "MI_VENC_StopRecvPic", "MI_VENC_DestroyChn", "MI_VENC_StopRecvPic", "MI_VENC_DestroyChn", "MI_VENC_StopRecvPic",
        "MI_VENC_DestroyChn", "MI_VENC_DestroyDev", "MI_VENC_DestroyDev",
        "MI_SCL_DisableOutputPort", "MI_SCL_DisableOutputPort", "MI_SCL_DisableOutputPort", "MI_SCL_StopChannel",
        "MI_SCL_DestroyChannel", "MI_SCL_DestroyDevice",
        "MI_ISP_DisableOutputPort", "MI_ISP_StopChannel", "MI_ISP_DestroyChannel", "MI_ISP_DestoryDevice",
        "MI_VIF_DisableOutputPort", "MI_VIF_DisableDev", "MI_VIF_DestroyDevGroup",
        "MI_SNR_Disable",
    };
    return calls;
}

// The snapshot thread's calls run beside start-up and teardown; they are not part of the order.
bool is_snapshot_thread_call(const std::string &name) {
    static const char *names[] = {"MI_VENC_GetFd", "MI_VENC_Query", "MI_VENC_GetStream", "MI_VENC_ReleaseStream",
                                  "MI_VENC_CloseFd"};
    for (const char *n : names)
        if (name == n) return true;
    return false;
}

// The video modules' calls, without the system module's start and stop (life cycle's own).
// The video calls: capture set-up follows video start-up, so its calls (from the first MI_AI
// one on, MI_SYS port depths included) are not video's.
std::vector<std::string> board_calls() {
    std::vector<std::string> out;
    const std::vector<std::string> video = {"MI_SNR", "MI_VIF", "MI_ISP", "MI_LDC", "MI_SCL", "MI_VENC", "MI_RGN", "MI_SYS"};
    bool capture = false;
    for (const auto &line : dravik_test::trace_lines()) {
        std::string n = line.substr(0, line.find('('));
        if (n.compare(0, 6, "MI_AI_") == 0) capture = true;
        if (n.compare(0, 6, "MI_AI_") == 0 || n.compare(0, 6, "MI_AO_") == 0) continue;
        if (capture && n == "MI_SYS_SetChnOutputPortDepth") continue;
        bool is_video = false;
        for (const auto &p : video) is_video = is_video || n.compare(0, p.size(), p) == 0;
        if (is_video && !is_snapshot_thread_call(n) && n != "MI_SYS_Init" && n != "MI_SYS_InitPtsBase" &&
            n != "MI_SYS_Exit")
            out.push_back(n);
    }
    return out;
}

int nth_of(const std::vector<std::string> &calls, size_t i) {
    return (int)std::count(calls.begin(), calls.begin() + (long)i + 1, calls[i]);
}

std::vector<std::string> prefix(const std::vector<std::string> &calls, size_t n) {
    return std::vector<std::string>(calls.begin(), calls.begin() + (long)n);
}

int entries_of(const char *dir) {
    int n = 0;
    DIR *d = opendir(dir);
    if (!d) return -1;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

int open_descriptors() { return entries_of("/proc/self/fd"); }

int thread_count() { return entries_of("/proc/self/task"); }

class VideoBringup : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DRAVIK_SLEEP_SCALE", "0.001", 1);
        sim_reset();
        sim_clock_set_manual(1);
        root_.write_file("/mnt/data/ldc.config", std::string("\x01\x02\x03\x04 lens table", 15));
        root_.write_file("/mnt/data/audioCfg.txt", "# audio at its defaults\n");  // start-up needs it
        ASSERT_EQ(mstar_sys_init(), 0);
        sim_trace_clear();
    }
    void TearDown() override {
        sim_fault_clear();
        Mstar_video_exit();
        Mstar_sys_exit();
        sim_reset();
        unsetenv("DRAVIK_SLEEP_SCALE");
    }
    TempRoot root_;
};

}  // namespace

TEST_F(VideoBringup, StartUpMakesEveryCallInOrderAndTeardownUndoesIt) {
    StdoutCapture out;
    ASSERT_EQ(mstar_video_init(20), 0);
    EXPECT_EQ(board_calls(), bringup_calls());
    EXPECT_EQ(req_IDR(), 0);  // the mark is set
    // The overlay driver's canvas limit for region 4 went through the fixed /proc path.
    EXPECT_EQ(root_.read_file("/proc/mi_modules/mi_rgn/mi_rgn0"), "setMaxCanvasForHandle 4 1\n");
    EXPECT_NE(out.text().find("kx test>>venc u32MaxNum: 3\n"), std::string::npos);

    sim_trace_clear();
    EXPECT_EQ(Mstar_video_exit(), 0);
    EXPECT_EQ(board_calls(), teardown_calls());
    EXPECT_EQ(req_IDR(), -2);
    // The snapshot thread closed its descriptor before the encoders went away.
    auto all = dravik_test::trace_calls({"MI_"});
    auto close_at = std::find(all.begin(), all.end(), "MI_VENC_CloseFd");
    auto destroy_at = std::find(all.begin(), all.end(), "MI_VENC_DestroyChn");
    ASSERT_NE(close_at, all.end());
    EXPECT_LT(close_at - all.begin(), destroy_at - all.begin());
}

TEST_F(VideoBringup, RecordsCarryTheBuiltInTables) {
    ASSERT_EQ(mstar_video_init(25), 0);

    struct PortRow {
        uint32_t port, width, height, format, compress;
    } ports[] = {{0, 3840, 2160, 11, 6}, {1, 640, 360, 0, 0}, {2, 640, 352, 11, 0}};
    for (const auto &p : ports) {
        MI_SCL_OutPortParam_t pp{};
        ASSERT_EQ(MI_SCL_GetOutputPortParam(0, 0, p.port, &pp), 0);
        EXPECT_EQ(pp.stSCLOutputSize.u16Width, p.width) << p.port;
        EXPECT_EQ(pp.stSCLOutputSize.u16Height, p.height) << p.port;
        EXPECT_EQ(pp.ePixelFormat, p.format) << p.port;
        EXPECT_EQ(pp.eCompressMode, p.compress) << p.port;
    }

    struct ChnRow {
        uint32_t dev, chn, codec, rc, width, height, bufsize;
    } chns[] = {{0, 0, 3, 11, 3840, 2160, 3342336}, {0, 1, 3, 11, 848, 480, 0}, {8, 2, 4, 9, 640, 360, 131072}};
    for (const auto &c : chns) {
        MI_VENC_ChnAttr_t a{};
        ASSERT_EQ(MI_VENC_GetChnAttr(c.dev, c.chn, &a), 0);
        EXPECT_EQ(a.stVeAttr.eType, c.codec) << c.chn;
        EXPECT_EQ(a.stRcAttr.eRcMode, c.rc) << c.chn;
        if (c.codec == 3) {
            EXPECT_EQ(a.stVeAttr.stAttrH265e.u32PicWidth, c.width);
            EXPECT_EQ(a.stVeAttr.stAttrH265e.u32PicHeight, c.height);
            EXPECT_EQ(a.stVeAttr.stAttrH265e.u32BufSize, c.bufsize);
            EXPECT_EQ(a.stRcAttr.stAttrH265Abr.u32Gop, 25u);
            EXPECT_EQ(a.stRcAttr.stAttrH265Abr.u32MaxQp, 48u);
            EXPECT_EQ(a.stRcAttr.stAttrH265Abr.u32MinQp, 30u);
            EXPECT_EQ(a.stRcAttr.stAttrH265Abr.u32BitRate, c.chn == 0 ? 3200000u : 300000u);
        } else {
            EXPECT_EQ(a.stVeAttr.stAttrJpeg.u32PicWidth, c.width);
            EXPECT_EQ(a.stVeAttr.stAttrJpeg.u32PicHeight, c.height);
            EXPECT_EQ(a.stVeAttr.stAttrJpeg.u32BufSize, c.bufsize);
            EXPECT_EQ(a.stRcAttr.stAttrMjpegFixQp.u32Qfactor, 50u);
        }
    }

    // Regions: 4-bit palette canvases at their places, shown, on the ports of the table.
    struct RegionRow {
        uint32_t handle, width, height, mod, dev, chn, x, y, layer;
    } regions[] = {{0, 130, 130, 34, 0, 0, 44, 44, 1},    {1, 1140, 131, 34, 0, 0, 174, 44, 100},
                   {2, 16, 16, 2, 8, 2, 6, 6, 1},         {3, 152, 17, 2, 8, 2, 22, 6, 100},
                   {4, 3840, 2160, 34, 0, 0, 0, 0, 0}};
    for (const auto &r : regions) {
        MI_RGN_Attr_t attr{};
        ASSERT_EQ(MI_RGN_GetAttr(0, r.handle, &attr), 0) << r.handle;
        EXPECT_EQ(attr.stOsdInitParam.ePixelFmt, (uint32_t)E_MI_RGN_PIXEL_FORMAT_I4);
        EXPECT_EQ(attr.stOsdInitParam.stSize.u32Width, r.width) << r.handle;
        EXPECT_EQ(attr.stOsdInitParam.stSize.u32Height, r.height) << r.handle;
        MI_SYS_ChnPort_t port{r.mod, r.dev, r.chn, 0};
        MI_RGN_ChnPortParam_t disp{};
        ASSERT_EQ(MI_RGN_GetDisplayAttr(0, r.handle, &port, &disp), 0) << r.handle;
        EXPECT_EQ(disp.bShow, 1u);
        EXPECT_EQ(disp.stPoint.u32X, r.x) << r.handle;
        EXPECT_EQ(disp.stPoint.u32Y, r.y) << r.handle;
        EXPECT_EQ(disp.stOsdChnPort.u32Layer, r.layer) << r.handle;
        EXPECT_EQ(disp.stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8FgAlpha, 255);
        EXPECT_EQ(disp.stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8BgAlpha, 0);
    }
}

TEST_F(VideoBringup, BindingsPoolsAndDevicesCarryTheirTableValues) {
    ASSERT_EQ(mstar_video_init(20), 0);
    auto pick = [](const std::vector<std::string> &prefixes) {
        std::vector<std::string> out;
        for (const auto &l : dravik_test::trace_lines())
            for (const auto &p : prefixes)
                if (l.rfind(p + "(", 0) == 0) out.push_back(l);
        return out;
    };
    // Real-time bindings into the image processor, the scaler and the snapshot encoder (which
    // takes 5 of the scaler's 20 frames a second); ring bindings, each backed by its private
    // ring pool, into the main and sub encoders.
    EXPECT_EQ(pick({"MI_ISP_CreateDevice", "MI_SCL_CreateDevice", "MI_SYS_BindChnPort2", "MI_SYS_ConfigPrivateMMAPool",
                    "MI_SYS_SetChnOutputPortDepth", "MI_VENC_CreateDev", "MI_VENC_SetInputSourceConfig",
                    "MI_LDC_CreateChannel", "MI_LDC_AttachToChn", "MI_VENC_SetSuperFrameCfg"}),
              (std::vector<std::string>{
                  "MI_ISP_CreateDevice(0,1)",
                  "MI_SYS_BindChnPort2(0,{6,0,0,0},{33,0,0,0},20,20,4,0)",
                  "MI_LDC_CreateChannel(0,0,1,15)",
                  "MI_LDC_AttachToChn(0,0,{33,0,0,0})",
                  "MI_SCL_CreateDevice(0,0x7)",
                  "MI_SYS_ConfigPrivateMMAPool(0,{4,1,34,0,3840,2160,1080})",
                  "MI_SYS_SetChnOutputPortDepth(0,{34,0,0,2},3,4)",
                  "MI_SYS_BindChnPort2(0,{33,0,0,0},{34,0,0,0},20,20,4,0)",
                  "MI_VENC_CreateDev(0,3840x2160)",
                  "MI_VENC_SetInputSourceConfig(0,0,4)",
                  "MI_SYS_BindChnPort2(0,{34,0,0,0},{2,0,0,0},20,20,16,0)",
                  "MI_SYS_ConfigPrivateMMAPool(0,{4,1,2,0,848,480,480})",
                  "MI_SYS_BindChnPort2(0,{2,0,0,0},{2,0,1,0},20,20,16,0)",
                  "MI_VENC_CreateDev(8,1280x720)",
                  "MI_SYS_BindChnPort2(0,{34,0,0,1},{2,8,2,0},20,5,4,0)",
                  "MI_VENC_SetSuperFrameCfg(0,0,1,4096000,4096000)",
                  "MI_VENC_SetSuperFrameCfg(0,1,1,1600000,1600000)",
              }));
    sim_trace_clear();
    ASSERT_EQ(Mstar_video_exit(), 0);
    EXPECT_EQ(pick({"MI_SYS_UnBindChnPort", "MI_VENC_DestroyDev"}),
              (std::vector<std::string>{
                  "MI_SYS_UnBindChnPort(0,{34,0,0,0},{2,0,0,0})",
                  "MI_SYS_UnBindChnPort(0,{2,0,0,0},{2,0,1,0})",
                  "MI_SYS_UnBindChnPort(0,{34,0,0,1},{2,8,2,0})",
                  "MI_SYS_UnBindChnPort(0,{33,0,0,0},{34,0,0,0})",
                  "MI_SYS_UnBindChnPort(0,{6,0,0,0},{33,0,0,0})",
                  "MI_VENC_DestroyDev(0)",
                  "MI_VENC_DestroyDev(8)",
              }));
}

TEST_F(VideoBringup, SuperFrameLimitsAndChannelZeroFailureTolerated) {
    {
        // Channel 0's limit is only logged; channel 1's failure fails start-up with its code.
        HostLogCapture log;
        sim_fault_inject("MI_VENC_SetSuperFrameCfg", 1, kFault);
        ASSERT_EQ(mstar_video_init(20), 0);
        EXPECT_TRUE(log.contains("set super frame:set venc0 ,ret=" + std::to_string(kFault) + ",0xa0ff0016\n", 2));
        EXPECT_TRUE(log.contains("test>>>init super ret=0\n", 1));
        EXPECT_FALSE(log.contains("init_venc_super_frame error", 0));
        ASSERT_EQ(Mstar_video_exit(), 0);
        log.clear();
        sim_fault_inject("MI_VENC_SetSuperFrameCfg", 2, kFault);
        EXPECT_EQ(mstar_video_init(20), kFault);
        EXPECT_TRUE(log.contains("init_venc_super_frame error,ret=0xa0ff0016\n", 0));
        sim_fault_clear();
        ASSERT_EQ(Mstar_video_exit(), 0);
    }
    ASSERT_EQ(mstar_video_init(20), 0);
    MI_VENC_SuperFrameCfg_t cfg{};
    ASSERT_EQ(MI_VENC_GetSuperFrameCfg(0, 0, &cfg), 0);
    EXPECT_EQ(cfg.eSuperFrameMode, 1u);
    EXPECT_EQ(cfg.u32SuperIFrmBitsThr, 4096000u);
    EXPECT_EQ(cfg.u32SuperPFrmBitsThr, 4096000u);
    ASSERT_EQ(MI_VENC_GetSuperFrameCfg(0, 1, &cfg), 0);
    EXPECT_EQ(cfg.eSuperFrameMode, 1u);
    EXPECT_EQ(cfg.u32SuperIFrmBitsThr, 1600000u);
    EXPECT_EQ(cfg.u32SuperPFrmBitsThr, 1600000u);
}

TEST_F(VideoBringup, SensorRateIsSetOnlyStrictlyInsideItsRange) {
    struct Case {
        int min_fps, max_fps;
        bool set;
    } cases[] = {{15, 30, true}, {20, 30, false}, {10, 20, false}, {5, 21, true}};
    for (const Case &c : cases) {
        sim_knob_set_int("snr.res0.min_fps", c.min_fps);
        sim_knob_set_int("snr.res0.max_fps", c.max_fps);
        sim_trace_clear();
        ASSERT_EQ(mstar_video_init(20), 0) << c.min_fps << ".." << c.max_fps;
        auto calls = board_calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_SNR_SetFps"), c.set ? 1 : 0) << c.min_fps << ".." << c.max_fps;
        ASSERT_EQ(Mstar_video_exit(), 0);
    }
}

TEST_F(VideoBringup, CapturePixelFormatFollowsBayerIdAndPrecision) {
    struct Case {
        int bayer, precision, pixel;
        uint32_t expect;
    } cases[] = {{3, 2, 0, 47}, {0, 1, 0, 32}, {12, 2, 11, 11}};
    for (const Case &c : cases) {
        sim_knob_set_int("snr.bayer_id", c.bayer);
        sim_knob_set_int("snr.precision", c.precision);
        sim_knob_set_int("snr.pixel", c.pixel);
        ASSERT_EQ(mstar_video_init(20), 0) << c.bayer;
        MI_VIF_DevAttr_t dev{};
        ASSERT_EQ(MI_VIF_GetDevAttr(0, &dev), 0);
        EXPECT_EQ(dev.eInputPixel, c.expect) << c.bayer << "/" << c.precision;
        MI_VIF_OutputPortAttr_t port{};
        ASSERT_EQ(MI_VIF_GetOutputPortAttr(0, 0, &port), 0);
        EXPECT_EQ(port.ePixFormat, c.expect);
        EXPECT_EQ(port.stDestSize.u16Width, 3840);  // the capture rectangle's size
        EXPECT_EQ(port.stDestSize.u16Height, 2160);
        ASSERT_EQ(Mstar_video_exit(), 0);
    }
}

TEST_F(VideoBringup, WithoutLensTableStartUpFailsAndEveryGateHolds) {
    std::remove(root_.path("/mnt/data/ldc.config").c_str());
    {
        StdoutCapture out;
        HostLogCapture log;
        EXPECT_EQ(board_system_init(0, 0, 20), -1);
        EXPECT_TRUE(log.contains("board_system_init error,ret=0xffffffff\n", 0));
        std::string text = out.text();
        EXPECT_NE(text.find("Read file not exit:(" + root_.path("/mnt/data/ldc.config") + ") !\n"), std::string::npos);
    }
    auto calls = board_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "MI_LDC_CreateDevice");  // the table read comes right after

    // Every gated entry point refuses with its own name on the line.
    std::vector<uint8_t> buf(1 << 20);
    video_frame_info vi{};
    raw_frame_info ri{};
    struct Gate {
        const char *name;
        int (*call)(void *, video_frame_info *, raw_frame_info *);
    } gates[] = {
        {"Mstar_get_video_stream", [](void *b, video_frame_info *v, raw_frame_info *) { return get_video_stream(0, b, 1 << 20, v); }},
        {"Mstar_get_jpeg_snap", [](void *b, video_frame_info *v, raw_frame_info *) { return get_jpeg_snap(b, 1 << 20, v); }},
        {"Mstar_get_raw_frame", [](void *b, video_frame_info *, raw_frame_info *r) { return get_raw_frame(b, 1 << 20, r, 0); }},
        {"Mstar_get_raw_frame_by_id", [](void *b, video_frame_info *, raw_frame_info *r) { return get_raw_frame_by_id(2, b, 1 << 20, r, 0); }},
        {"Mstar_req_IDR", [](void *, video_frame_info *, raw_frame_info *) { return req_IDR(); }},
        {"Mstar_req_IDR_one", [](void *, video_frame_info *, raw_frame_info *) { return req_IDR_one(0); }},
        {"Mstar_set_video_Vflip", [](void *, video_frame_info *, raw_frame_info *) { return set_video_Vflip(); }},
        {"Mstar_set_video_normal", [](void *, video_frame_info *, raw_frame_info *) { return set_video_normal(); }},
        {"Mstar_flip_enable", [](void *, video_frame_info *, raw_frame_info *) { return Mstar_flip_enable(1); }},
        {"Mstar_enable_ldc", [](void *, video_frame_info *, raw_frame_info *) { return enable_ldc(); }},
        {"Mstar_disable_ldc", [](void *, video_frame_info *, raw_frame_info *) { return disable_ldc(); }},
    };
    for (const auto &g : gates) {
        sim_trace_clear();
        StdoutCapture out;
        EXPECT_EQ(g.call(buf.data(), &vi, &ri), -2) << g.name;
        std::string text = out.text();
        EXPECT_EQ(text.rfind(std::string(g.name) + "(", 0), 0u) << text;
        EXPECT_NE(text.find("), video is not init \n"), std::string::npos) << text;
        EXPECT_EQ(sim_trace_count(), 0u) << g.name << ": no platform call behind a closed gate";
    }
    // Arguments are checked before the gate where there are any.
    {
        StdoutCapture out;
        HostLogCapture log;
        EXPECT_EQ(get_video_stream(0, nullptr, 100, &vi), -1);
        EXPECT_EQ(get_video_stream(1, buf.data(), 0, &vi), -1);
        EXPECT_EQ(get_video_stream(0, buf.data(), 100, nullptr), -1);
        EXPECT_EQ(get_jpeg_snap(buf.data(), 100, nullptr), -1);
        EXPECT_EQ(get_jpeg_snap(buf.data(), -5, &vi), -1);
        EXPECT_EQ(out.text(), "parameters are error,enc_chn=0\nparameters are error,enc_chn=1\n"
                              "parameters are error,enc_chn=0\n");
        EXPECT_TRUE(log.contains("Mstar_get_jpeg_snap parameters are error\n", 0));
    }
    // The raw readers have the gate first: missing pointers still get its answer.
    EXPECT_EQ(get_raw_frame(nullptr, 1 << 20, nullptr, 0), -2);
    EXPECT_EQ(get_raw_frame_by_id(2, nullptr, 1 << 20, nullptr, 0), -2);

    // The teardown that follows stops at its first failing step: the encoders were never bound.
    sim_trace_clear();
    EXPECT_EQ(board_system_exit(), 0);
    EXPECT_EQ(board_calls(), prefix(teardown_calls(), 4));
    EXPECT_EQ(dravik_test::trace_calls().back(), "MI_SYS_Exit");
}

TEST_F(VideoBringup, ShutDownBeforeStartUpTouchesNoMissingRecord) {
    EXPECT_NE(Mstar_video_exit(), 0);
    EXPECT_EQ(board_calls(), prefix(teardown_calls(), 4));
}

TEST_F(VideoBringup, ReleasedRecordIsToleratedByOrientationAndTeardown) {
    ASSERT_EQ(mstar_video_init(20), 0);
    ST_UnLoadIni();
    EXPECT_EQ(set_video_Vflip(), 0);
    MI_BOOL mirror = 0, flip = 0;
    ASSERT_EQ(MI_SNR_GetOrien(0, &mirror, &flip), 0);
    EXPECT_EQ(mirror, 1);
    EXPECT_EQ(flip, 1);
    sim_trace_clear();
    EXPECT_EQ(Mstar_video_exit(), 0);
    EXPECT_EQ(board_calls(), teardown_calls());
    EXPECT_EQ(mstar_video_init(20), 0);  // everything came down, so it comes up again
}

TEST_F(VideoBringup, RestartKeepsRegionsAndLeavesOneSnapshotThread) {
    int threads_after_first = -1, fds_after_first = -1;
    for (int cycle = 0; cycle < 20; cycle++) {
        sim_trace_clear();
        ASSERT_EQ(mstar_video_init(20), 0) << "cycle " << cycle;
        auto calls = board_calls();
        if (cycle > 0) {
            // Regions outlive teardown: a restart neither re-creates nor re-attaches them, and
            // the overlay engine is set up only once.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_RGN_Create"), 0);
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_RGN_AttachToChn"), 0);
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_RGN_Init"), 0);
        }
        ASSERT_EQ(Mstar_video_exit(), 0) << "cycle " << cycle;
        // Nothing the video side started is left running or open after a teardown.
        if (cycle == 0) {
            threads_after_first = thread_count();
            fds_after_first = open_descriptors();
        }
        EXPECT_EQ(thread_count(), threads_after_first) << "cycle " << cycle;
        EXPECT_EQ(open_descriptors(), fds_after_first) << "cycle " << cycle;
    }
}

TEST_F(VideoBringup, LensCorrectionSwitchesAndEmptyTable) {
    root_.write_file("/mnt/data/ldc.config", "");
    ASSERT_EQ(mstar_video_init(20), 0);  // a zero-length table reaches the engine with size 0
    EXPECT_NE(sim_trace_find("MI_LDC_CreateChannel(0,0,1,0)", 0), -1);
    sim_trace_clear();
    EXPECT_EQ(disable_ldc(), 0);
    sim_fault_inject("MI_LDC_DetachFromChn", 1, kFault);
    EXPECT_EQ(disable_ldc(), 0);  // callers rely on 0 whatever the engine answered
    EXPECT_EQ(enable_ldc(), 0);
    sim_fault_inject("MI_LDC_AttachToChn", 1, kFault);
    EXPECT_EQ(enable_ldc(), kFault);
    EXPECT_EQ(board_calls(),
              (std::vector<std::string>{"MI_LDC_DetachFromChn", "MI_LDC_DetachFromChn", "MI_LDC_AttachToChn",
                                        "MI_LDC_AttachToChn"}));
}

TEST(VideoReadBuf, ReadsWholeFilesAndRefusesMissingOnes) {
    TempRoot root;
    root.write_file("/mnt/data/t.bin", std::string("abc\0def", 7));
    uint8_t *buf = (uint8_t *)1;
    uint32_t size = 99;
    ASSERT_EQ(ReadBufFromFile(root.path("/mnt/data/t.bin").c_str(), &buf, &size), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(std::string((char *)buf, 7), std::string("abc\0def", 7));
    free(buf);

    root.write_file("/mnt/data/empty.bin", "");
    ASSERT_EQ(ReadBufFromFile(root.path("/mnt/data/empty.bin").c_str(), &buf, &size), 0);
    EXPECT_EQ(size, 0u);
    free(buf);

    buf = (uint8_t *)1;
    EXPECT_EQ(ReadBufFromFile(root.path("/mnt/data/none.bin").c_str(), &buf, &size), -1);
    EXPECT_EQ(buf, nullptr);
}

TEST(VideoReadBuf, ShortReadIsRefusedAndReleasesWhatItTook) {
    // A kernel attribute file reports a page as its size but holds a few bytes: fewer arrive
    // than the size promised. The file must not stay open.
    const char *path = "/sys/devices/system/cpu/online";
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size < 64) GTEST_SKIP() << "no kernel attribute file here";
    StdoutCapture out;
    int fds_before = open_descriptors();
    uint8_t *buf = (uint8_t *)1;
    uint32_t size = 99;
    EXPECT_EQ(ReadBufFromFile(path, &buf, &size), -1);
    EXPECT_EQ(open_descriptors(), fds_before);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, 99u);
    EXPECT_NE(out.text().find(std::string("Failede to malloc buf:") + path + " !\n"), std::string::npos);
}

TEST_F(VideoBringup, SnapshotThreadWithoutDescriptorEndsAndARestartStartsAnother) {
    sim_fault_inject("MI_VENC_GetFd", 1, kFault);
    {
        StdoutCapture out;
        ASSERT_EQ(mstar_video_init(20), 0);
        const std::string line = "Unable to get FD:" + std::to_string(kFault) + " for 8:2\n";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.text().find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_NE(out.text().find(line), std::string::npos);
    }
    sim_trace_clear();
    ASSERT_EQ(Mstar_video_exit(), 0);
    EXPECT_EQ(sim_trace_find("MI_VENC_CloseFd", 0), -1);  // the thread never had a descriptor

    // The thread that ended on its own does not keep the next start-up from starting one.
    sim_trace_clear();
    ASSERT_EQ(mstar_video_init(20), 0);
    ASSERT_EQ(Mstar_video_exit(), 0);
    auto all = dravik_test::trace_calls({"MI_VENC_GetFd", "MI_VENC_CloseFd"});
    EXPECT_EQ(all, (std::vector<std::string>{"MI_VENC_GetFd", "MI_VENC_CloseFd"}));
}

// ---- a failure injected at each call of start-up ----

class VideoBringupFault : public VideoBringup, public ::testing::WithParamInterface<size_t> {};

TEST_P(VideoBringupFault, FirstFailureIsAnsweredAndNothingUndone) {
    const auto &calls = bringup_calls();
    size_t i = GetParam();
    const std::string &name = calls[i];
    int nth = nth_of(calls, i);
    // Results the start-up only shows or ignores: region 0's and region 2's attachments, the
    // super-frame reads, channel 0's super-frame limit, and the orientation after the mark.
    bool ignored = (name == "MI_RGN_AttachToChn" && (nth == 1 || nth == 4)) || name == "MI_VENC_GetSuperFrameCfg" ||
                   (name == "MI_VENC_SetSuperFrameCfg" && nth == 1) || name == "MI_SNR_SetOrien" ||
                   name == "MI_ISP_SkipFrame";
    sim_fault_inject(name.c_str(), nth, kFault);
    StdoutCapture out;
    int ret = mstar_video_init(20);
    sim_fault_clear();
    if (name == "MI_RGN_AttachToChn" && ignored) {
        EXPECT_NE(out.text().find("kx test>>>>MI_RGN_AttachToChn=" + std::to_string(kFault) + "\n"), std::string::npos);
    }
    if (ignored) {
        EXPECT_EQ(ret, 0) << name << " #" << nth;
        EXPECT_EQ(board_calls(), calls);
        EXPECT_EQ(req_IDR(), 0);
    } else {
        EXPECT_EQ(ret, kFault) << name << " #" << nth;
        EXPECT_EQ(board_calls(), prefix(calls, i + 1)) << name << " #" << nth;
        EXPECT_EQ(req_IDR(), -2);  // the mark stays clear
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, VideoBringupFault, ::testing::Range<size_t>(0, 66));

TEST(VideoBringupTable, CoversEveryCall) { EXPECT_EQ(bringup_calls().size(), 66u); }

// ---- a failure injected at each call of teardown ----

class VideoTeardownFault : public VideoBringup, public ::testing::WithParamInterface<size_t> {};

TEST_P(VideoTeardownFault, StopsAtFirstErrorButIgnoresLensCorrection) {
    ASSERT_EQ(mstar_video_init(20), 0);
    const auto &calls = teardown_calls();
    size_t i = GetParam();
    const std::string &name = calls[i];
    int nth = nth_of(calls, i);
    sim_trace_clear();
    sim_fault_inject(name.c_str(), nth, kFault);
    int ret = Mstar_video_exit();
    sim_fault_clear();
    if (name.rfind("MI_LDC_", 0) == 0) {
        EXPECT_EQ(ret, 0) << name;
        EXPECT_EQ(board_calls(), calls);
    } else {
        EXPECT_EQ(ret, kFault) << name << " #" << nth;
        EXPECT_EQ(board_calls(), prefix(calls, i + 1)) << name << " #" << nth;
    }
    EXPECT_EQ(req_IDR(), -2);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, VideoTeardownFault, ::testing::Range<size_t>(0, 30));

TEST(VideoTeardownTable, CoversEveryCall) { EXPECT_EQ(teardown_calls().size(), 30u); }

// ---- the vendor-style routines exported beside the entry points ----

TEST_F(VideoBringup, OverlayEngineIsSetUpOnceEvenWhenItsFirstSetUpFailed) {
    sim_fault_inject("MI_RGN_Init", 1, kFault);
    EXPECT_EQ(ST_OSD_Init(), kFault);
    EXPECT_EQ(ST_OSD_Init(), 0);  // not retried
    auto calls = board_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_RGN_Init"), 1);
    sim_trace_clear();
    EXPECT_NE(ST_OSD_Deinit(), 0);  // the engine never came up: the platform's answer
    EXPECT_EQ(ST_OSD_Deinit(), 0);  // only the first asks the engine
    EXPECT_EQ(board_calls(), (std::vector<std::string>{"MI_RGN_DeInit"}));
}

TEST_F(VideoBringup, DestroyedRegionIsMadeAgainByTheNextStartUp) {
    ASSERT_EQ(mstar_video_init(20), 0);
    ASSERT_EQ(Mstar_video_exit(), 0);
    EXPECT_EQ(ST_OSD_Destroy(4), 0);
    EXPECT_NE(ST_OSD_Destroy(4), 0);  // the platform's answer for a region that is gone
    sim_trace_clear();
    ASSERT_EQ(mstar_video_init(20), 0);
    auto calls = board_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_RGN_Create"), 1);  // region 4 only
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_RGN_AttachToChn"), 1);
}

TEST_F(VideoBringup, SystemRoutinesStopAtTheirFirstFailure) {
    struct Case {
        const char *fail;
        size_t calls;
    } cases[] = {{"", 5},
                 {"MI_SYS_Init", 1},
                 {"MI_SYS_GetVersion", 2},
                 {"MI_SYS_GetCurPts", 3},
                 {"MI_SYS_InitPtsBase", 4},
                 {"MI_SYS_SyncPts", 5}};
    for (const Case &c : cases) {
        sim_trace_clear();
        if (*c.fail) sim_fault_inject(c.fail, 1, kFault);
        StdoutCapture out;
        EXPECT_EQ(ST_Sys_Init(), *c.fail ? kFault : 0) << c.fail;
        EXPECT_EQ(dravik_test::trace_calls().size(), c.calls) << c.fail;
    }
    sim_trace_clear();
    ST_SetVifOutputBufDepth(1, 2, 3, 2, 3);
    ST_SetIspOutputBufDepth(0, 0, 0, 1, 4);
    auto lines = dravik_test::trace_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "MI_SYS_SetChnOutputPortDepth(0,{6,1,2,3},2,3)");
    EXPECT_EQ(lines[1], "MI_SYS_SetChnOutputPortDepth(0,{33,0,0,0},1,4)");
    uint32_t words[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(ST_OSDUpdateInit(words), 0);
    for (uint32_t w : words) EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_EQ(ST_Sys_Exit(), 0);
}
