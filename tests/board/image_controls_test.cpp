// The board's image controls through the flat interface on the manual clock: day/night orders
// and their answers under injected failures, the picture at night and by day, WDR records and
// tables, WDR by exposure with its hysteresis, white balance and colour cast, the exposure
// readout and anti-flicker.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dravik.h"
#include "dravik_test.h"
#include "mi_isp.h"
#include "mi_sys.h"
#include "sim.h"

using dravik_test::HostLogCapture;
using dravik_test::StdoutCapture;
using dravik_test::TempRoot;

namespace {

const int32_t kFault = (int32_t)0xA0FF0016;
const uint32_t kKey = 0x4B565244;
const uint32_t W = 3840, H = 2160;
const uint32_t RW = 640, RH = 352;

std::string le32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }
std::string tuning(int32_t comp) { return le32(kKey) + le32((uint32_t)comp); }

const uint32_t kOnTable[16] = {0, 0, 0, 0, 100, 300, 400, 400, 400, 400, 400, 400, 400, 0, 0, 0};
const uint32_t kOffTable[16] = {0, 0, 0, 0, 100, 250, 300, 300, 250, 200, 150, 150, 150, 0, 0, 0};

// Means of R/G and B/G of an NV12 picture (BT.601 limited range), and of its luma.
struct Colour {
    double rg = 0, bg = 0, luma = 0;
};
Colour colour_of(const uint8_t *y, const uint8_t *uv, uint32_t w, uint32_t h) {
    double r = 0, g = 0, b = 0, l = 0;
    for (uint32_t row = 0; row < h; row += 2)
        for (uint32_t x = 0; x < w; x += 2) {
            double Y = 1.164 * (y[(size_t)row * w + x] - 16), U = uv[(size_t)row / 2 * w + x] - 128.0,
                   V = uv[(size_t)row / 2 * w + x + 1] - 128.0;
            r += std::max(0.0, Y + 1.596 * V);
            g += std::max(0.0, Y - 0.392 * U - 0.813 * V);
            b += std::max(0.0, Y + 2.017 * U);
            l += y[(size_t)row * w + x];
        }
    return Colour{r / g, b / g, l / ((double)w * h / 4)};
}

class ImageControls : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DRAVIK_SLEEP_SCALE", "0.001", 1);
        sim_reset();
        sim_clock_set_manual(1);
        wdr_on_flag = 0;
        wdr_ev_state = -1;
        root_.write_file("/mnt/data/day.bin", tuning(0));
        root_.write_file("/mnt/data/night.bin", tuning(10));
        root_.write_file("/mnt/data/ne_cali.data", "calibration");
    }
    void TearDown() override {
        Mstar_video_exit();
        Mstar_sys_exit();
        unsetenv("DRAVIK_SCENE_FILE");
        sim_reset();
        unsetenv("DRAVIK_SLEEP_SCALE");
    }
    void start(bool with_ldc = true) {
        if (with_ldc) root_.write_file("/mnt/data/ldc.config", "lens table");
        ASSERT_EQ(mstar_sys_init(), 0);
        ASSERT_EQ(mstar_video_init(4), with_ldc ? 0 : -1);
        if (with_ldc) sim_video_step(1);  // start-up's orientation call drops one frame
        sim_trace_clear();
    }
    // A scene file of the sensor's size: luma and chroma of each 2 x 2 block from a function.
    void use_scene(const std::string &name, const std::function<void(uint32_t, uint32_t, uint8_t *)> &yuv) {
        std::vector<uint8_t> f((size_t)W * H * 3 / 2);
        uint8_t px[3];
        for (uint32_t r = 0; r < H; r += 2)
            for (uint32_t x = 0; x < W; x += 2) {
                yuv(x, r, px);
                f[(size_t)r * W + x] = f[(size_t)r * W + x + 1] = px[0];
                f[(size_t)(r + 1) * W + x] = f[(size_t)(r + 1) * W + x + 1] = px[0];
                f[(size_t)W * H + (size_t)r / 2 * W + x] = px[1];
                f[(size_t)W * H + (size_t)r / 2 * W + x + 1] = px[2];
            }
        std::string path = root_.dir() + "/" + name;
        FILE *out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fwrite(f.data(), 1, f.size(), out), f.size());
        fclose(out);
        setenv("DRAVIK_SCENE_FILE", path.c_str(), 1);
    }
    void grey_scene() {
        use_scene("grey.nv12", [](uint32_t x, uint32_t, uint8_t *p) {
            p[0] = (uint8_t)(40 + x * 160 / W);
            p[1] = p[2] = 128;
        });
    }
    // Frames through the chain (a multiple of four, so the ISP measures the last one's
    // predecessor set), then the newest whole raw frame.
    void frames(std::vector<uint8_t> *nv12, unsigned n = 8) {
        sim_video_step(n);
        nv12->assign((size_t)RW * RH * 3 / 2, 0);
        std::vector<uint8_t> tmp(nv12->size());
        raw_frame_info ri{};
        int got = 0;
        while (get_raw_frame_by_id(0, tmp.data(), (int)tmp.size(), &ri, 0) == 0) {
            *nv12 = tmp;
            got++;
        }
        ASSERT_GT(got, 0);
    }
    Colour raw_colour(const std::vector<uint8_t> &nv12) {
        return colour_of(nv12.data(), nv12.data() + (size_t)RW * RH, RW, RH);
    }
    // A snapshot taken after `old` (the thread refreshes it in the background), decoded to
    // planes: luma 640x360, chroma at the JPEG's subsampling.
    struct Snap {
        int w = 0, h = 0, cw = 0, ch = 0;
        std::vector<uint8_t> y, u, v;
        std::vector<uint8_t> jpg;
    };
    void snapshot(Snap *s, const Snap *old = nullptr) {
        std::vector<uint8_t> buf(200000);
        video_frame_info info{};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool fresh = false;
        while (!fresh && std::chrono::steady_clock::now() < deadline) {
            sim_video_step(4);
            for (int i = 0; i < 50 && !fresh; i++) {
                if (get_jpeg_snap(buf.data(), (int)buf.size(), &info) == 0 &&
                    (!old || old->jpg.size() != info.length || memcmp(old->jpg.data(), buf.data(), info.length) != 0))
                    fresh = true;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        ASSERT_TRUE(fresh);
        s->jpg.assign(buf.begin(), buf.begin() + info.length);
        tjhandle tj = tjInitDecompress();
        int sub = 0, cs = 0;
        ASSERT_EQ(tjDecompressHeader3(tj, s->jpg.data(), s->jpg.size(), &s->w, &s->h, &sub, &cs), 0);
        s->cw = tjPlaneWidth(1, s->w, sub);
        s->ch = tjPlaneHeight(1, s->h, sub);
        s->y.resize((size_t)s->w * s->h);
        s->u.resize((size_t)s->cw * s->ch);
        s->v.resize(s->u.size());
        unsigned char *planes[3] = {s->y.data(), s->u.data(), s->v.data()};
        int strides[3] = {s->w, s->cw, s->cw};
        ASSERT_EQ(tjDecompressToYUVPlanes(tj, s->jpg.data(), s->jpg.size(), planes, s->w, strides, s->h, 0), 0);
        tjDestroy(tj);
    }
    // Mean R/G and B/G of a decoded snapshot.
    Colour snap_colour(const Snap &s) {
        double r = 0, g = 0, b = 0;
        for (int row = 0; row < s.h; row++)
            for (int x = 0; x < s.w; x++) {
                int cx = x * s.cw / s.w, cy = row * s.ch / s.h;
                double Y = s.y[(size_t)row * s.w + x], U = s.u[(size_t)cy * s.cw + cx] - 128.0,
                       V = s.v[(size_t)cy * s.cw + cx] - 128.0;
                r += std::max(0.0, Y + 1.402 * V);
                g += std::max(0.0, Y - 0.344 * U - 0.714 * V);
                b += std::max(0.0, Y + 1.772 * U);
            }
        return Colour{r / g, b / g, 0};
    }
    MI_ISP_IQ_WdrType_t wdr() {
        MI_ISP_IQ_WdrType_t w{};
        EXPECT_EQ(MI_ISP_IQ_GetWdr(0, 0, &w), 0);
        return w;
    }
    MI_ISP_IQ_WdrLtmType_t ltm() {
        MI_ISP_IQ_WdrLtmType_t l{};
        EXPECT_EQ(MI_ISP_IQ_GetWdrLtm(0, 0, &l), 0);
        return l;
    }
    bool table_is(const uint32_t *t) {
        MI_ISP_AE_StrategyType_t st{};
        EXPECT_EQ(MI_ISP_AE_GetStrategy(0, 0, &st), 0);
        return memcmp(st.au32Table, t, sizeof st.au32Table) == 0;
    }
    TempRoot root_;
};

std::vector<std::string> isp_calls() { return dravik_test::trace_calls({"MI_ISP_"}); }

std::string trace_line(const char *prefix) {
    long i = sim_trace_find(prefix, 0);
    if (i < 0) return "";
    char buf[512];
    sim_trace_get((size_t)i, buf, sizeof buf);
    return buf;
}

TEST_F(ImageControls, NightAndDayOrdersAgainstTheTrace) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(enable_wdr(), 0);  // by day: WDR on, and it comes back after the night
    sim_trace_clear();
    HostLogCapture log;
    ASSERT_EQ(set_isp_dnmode(1), 0);
    EXPECT_EQ(isp_calls(), (std::vector<std::string>{"MI_ISP_IQ_GetColorToGray", "MI_ISP_IQ_SetColorToGray",
                                                     "MI_ISP_ApiCmdLoadCaliData", "MI_ISP_ApiCmdLoadBinFile",
                                                     "MI_ISP_SkipFrame"}));
    EXPECT_EQ(trace_line("MI_ISP_ApiCmdLoadCaliData"), "MI_ISP_ApiCmdLoadCaliData(0,0,7," + root_.path("/mnt/data/ne_cali.data") + ")");
    EXPECT_EQ(trace_line("MI_ISP_ApiCmdLoadBinFile"), "MI_ISP_ApiCmdLoadBinFile(0,0," + root_.path("/mnt/data/night.bin") + ",0x4b565244)");
    EXPECT_EQ(trace_line("MI_ISP_SkipFrame"), "MI_ISP_SkipFrame(0,0,1)");
    EXPECT_TRUE(log.contains("[Mstar_set_isp_dnmode][3710]MI_ISP_ApiCmdLoadCaliData success", 1));
    EXPECT_TRUE(log.contains("[Mstar_loadbinfile] s_hdr_flag=0, filepath=" + root_.path("/mnt/data/night.bin"), 1));
    EXPECT_TRUE(log.contains("Load " + root_.path("/mnt/data/night.bin") + " ok\n", 1));
    uint32_t mode = 7;
    ASSERT_EQ(get_isp_dnmode(&mode), 0);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(wdr().enOpType, 1u);  // untouched at night
    sim_trace_clear();
    ASSERT_EQ(set_isp_dnmode(0), 0);
    EXPECT_EQ(isp_calls(),
              (std::vector<std::string>{"MI_ISP_IQ_GetColorToGray", "MI_ISP_ApiCmdLoadCaliData", "MI_ISP_ApiCmdLoadBinFile",
                                        "MI_ISP_IQ_SetColorToGray", "MI_ISP_IQ_GetColorToGray", "MI_ISP_IQ_GetWdr",
                                        "MI_ISP_IQ_SetWdr", "MI_ISP_IQ_GetWdrLtm", "MI_ISP_IQ_SetWdrLtm",
                                        "MI_ISP_AE_GetStrategy", "MI_ISP_AE_SetStrategy", "MI_ISP_SkipFrame"}));
    EXPECT_EQ(trace_line("MI_ISP_ApiCmdLoadBinFile"), "MI_ISP_ApiCmdLoadBinFile(0,0," + root_.path("/mnt/data/day.bin") + ",0x4b565244)");
    ASSERT_EQ(get_isp_dnmode(&mode), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_TRUE(table_is(kOnTable));
    // A mode without a tuning file changes nothing.
    sim_trace_clear();
    EXPECT_EQ(set_isp_dnmode(2), -1);
    EXPECT_EQ(sim_trace_count(), 0u);
}

TEST_F(ImageControls, DayNightAnswersTheLastProducingStepAndLogsEarlierFailures) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int32_t failed = MI_DEF_ERR(E_MI_MODULE_ID_ISP, MI_ERR_FAILED);
    const int32_t illegal = MI_DEF_ERR(E_MI_MODULE_ID_ISP, MI_ERR_ILLEGAL_PARAM);
    struct Case {
        uint32_t mode;
        bool wdr_on;
        const char *fault;       // call made to fail once (nullptr: none)
        const char *night_file;  // replaces night.bin (nullptr: keep; "" removes it)
        int32_t answer;
        const char *logged;
    } cases[] = {
        {1, false, "MI_ISP_ApiCmdLoadBinFile", nullptr, kFault, "[Mstar_set_isp_dnmode] Mstar_loadbinfile failed: %CODE%"},
        {1, false, "MI_ISP_IQ_SetColorToGray", nullptr, 0, "[Mstar_set_isp_dnmode] MI_ISP_IQ_SetColorToGray failed: %CODE%"},
        {1, false, "MI_ISP_ApiCmdLoadCaliData", nullptr, 0, "[Mstar_set_isp_dnmode][3706]MI_ISP_ApiCmdLoadCaliData error,rc=%CODE%"},
        {1, false, nullptr, "", failed, "Load %ROOT%/mnt/data/night.bin fail\n"},
        {1, false, nullptr, "ABCDxxxx", illegal, "Load %ROOT%/mnt/data/night.bin fail\n"},
        {0, false, "MI_ISP_IQ_SetColorToGray", nullptr, kFault, "[Mstar_set_isp_dnmode] MI_ISP_IQ_SetColorToGray failed: %CODE%"},
        {0, false, "MI_ISP_ApiCmdLoadBinFile", nullptr, 0, "[Mstar_set_isp_dnmode] Mstar_loadbinfile failed: %CODE%"},
        {0, true, "MI_ISP_IQ_SetWdr", nullptr, -1, "[Mstar_wdr_control] MI_ISP_IQ_SetWdr failed"},
        {0, false, "MI_ISP_IQ_GetColorToGray", nullptr, 0, "[Mstar_set_isp_dnmode] MI_ISP_IQ_GetColorToGray failed: %CODE%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fault ? c.fault : c.night_file) + " mode " + std::to_string(c.mode));
        root_.write_file("/mnt/data/night.bin", tuning(10));
        if (c.night_file && !*c.night_file) remove(root_.path("/mnt/data/night.bin").c_str());
        if (c.night_file && *c.night_file) root_.write_file("/mnt/data/night.bin", c.night_file);
        ASSERT_EQ(set_isp_dnmode(c.mode ? 0 : 1), 0);  // from the other mode
        wdr_on_flag = c.wdr_on;
        HostLogCapture log;
        sim_fault_clear();
        if (c.fault) sim_fault_inject(c.fault, 1, kFault);
        EXPECT_EQ(set_isp_dnmode(c.mode), c.answer);
        sim_fault_clear();
        std::string want = c.logged;
        size_t at = want.find("%ROOT%");
        if (at != std::string::npos) want.replace(at, 6, root_.dir());
        at = want.find("%CODE%");
        if (at != std::string::npos) want.replace(at, 6, std::to_string(kFault));
        EXPECT_TRUE(log.contains(want, 0)) << want;
    }
    // A failed grey query at night: the word stays 0, so colour is written, and the night file
    // follows the mode.
    ASSERT_EQ(set_isp_dnmode(0), 0);
    sim_trace_clear();
    sim_fault_inject("MI_ISP_IQ_GetColorToGray", 1, kFault);
    EXPECT_EQ(set_isp_dnmode(1), 0);
    EXPECT_EQ(trace_line("MI_ISP_ApiCmdLoadBinFile"), "MI_ISP_ApiCmdLoadBinFile(0,0," + root_.path("/mnt/data/night.bin") + ",0x4b565244)");
    uint32_t mode = 7;
    ASSERT_EQ(get_isp_dnmode(&mode), 0);
    EXPECT_EQ(mode, 0u);
}

TEST_F(ImageControls, NightIsGreyAndBrighterInRawFramesAndSnapshotsAndDayBringsColourBack) {
    // A still, coloured scene: by day every frame is the same.
    ASSERT_NO_FATAL_FAILURE(use_scene("colour.nv12", [](uint32_t x, uint32_t y, uint8_t *p) {
        p[0] = (uint8_t)(40 + x * 160 / W);
        p[1] = (uint8_t)(90 + y * 60 / H);
        p[2] = 170;
    }));
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<uint8_t> before, night, day;
    Snap s_day0, s_night, s_day;
    ASSERT_NO_FATAL_FAILURE(frames(&before));
    ASSERT_NO_FATAL_FAILURE(snapshot(&s_day0));
    ASSERT_EQ(set_isp_dnmode(1), 0);
    ASSERT_NO_FATAL_FAILURE(frames(&night));
    ASSERT_NO_FATAL_FAILURE(snapshot(&s_night, &s_day0));
    size_t off = 0;
    for (size_t i = (size_t)RW * RH; i < night.size(); i++) off += std::abs(night[i] - 128) > 1;
    EXPECT_EQ(off, 0u);
    off = 0;
    for (int r = 0; r < s_night.ch; r++)
        for (int x = 0; x < s_night.cw; x++) {
            // The snapshot's overlays (time stamp and logo) sit in the top-left corner.
            if (r * s_night.h / s_night.ch < 32 && x * s_night.w / s_night.cw < 200) continue;
            size_t k = (size_t)r * s_night.cw + x;
            off += std::abs(s_night.u[k] - 128) > 2 || std::abs(s_night.v[k] - 128) > 2;
        }
    EXPECT_EQ(off, 0u);
    // night.bin's +1 EV raises the mean luma; day.bin (no compensation) restores it.
    EXPECT_GT(raw_colour(night).luma, raw_colour(before).luma + 20);
    ASSERT_EQ(set_isp_dnmode(0), 0);
    ASSERT_NO_FATAL_FAILURE(frames(&day));
    ASSERT_NO_FATAL_FAILURE(snapshot(&s_day, &s_night));
    EXPECT_TRUE(before == day);
    size_t coloured = 0;
    for (size_t k = 0; k < s_day.u.size(); k++) coloured += std::abs(s_day.u[k] - 128) > 8;
    EXPECT_GT(coloured, s_day.u.size() / 4);
}

TEST_F(ImageControls, GatedEntryPointsBeforeVideoStartUp) {
    uint32_t mode = 0, wb = 0, ev[6];
    int32_t cast[4];
    struct Case {
        const char *line;
        std::function<int()> call;
    } cases[] = {
        {"Mstar_set_isp_dnmode(3674), video is not init \n", [] { return set_isp_dnmode(1); }},
        {"Mstar_get_isp_dnmode(3530), video is not init \n", [&] { return get_isp_dnmode(&mode); }},
        {"Mstar_enable_wdr(3859), video is not init \n", [] { return enable_wdr(); }},
        {"Mstar_wdr_control(3801), video is not init \n", [] { return disable_wdr(); }},
        {"Msatr_set_isp_wb(3910), video is not init \n", [&] { return set_isp_wb(&wb); }},
        {"Msatr_get_isp_wb(3942), video is not init \n", [&] { return get_isp_wb(cast); }},
        {"Mstar_get_isp_ev(3993), video is not init \n", [&] { return get_isp_ev(ev); }},
        {"Msatr_get_isp_wb(3942), video is not init \n", [] { return get_isp_wb(nullptr); }},
    };
    for (const Case &c : cases) {
        StdoutCapture out;
        EXPECT_EQ(c.call(), -2) << c.line;
        EXPECT_EQ(out.text(), c.line);
    }
    EXPECT_EQ(sim_trace_count(), 0u);  // nothing reached the ISP, no strategy write
    // Anti-flicker has no gate: the platform answers for itself.
    EXPECT_EQ(orv_set_flicker("1"), MI_DEF_ERR(E_MI_MODULE_ID_ISP, MI_ERR_SYS_NOTREADY));
    // After start-up the pointer checks answer -1.
    ASSERT_NO_FATAL_FAILURE(start());
    HostLogCapture log;
    EXPECT_EQ(get_isp_dnmode(nullptr), -1);
    EXPECT_EQ(get_isp_wb(nullptr), -1);
    EXPECT_EQ(get_isp_ev(nullptr), -1);
    EXPECT_EQ(set_isp_wb(nullptr), -1);
    EXPECT_TRUE(log.contains("set wb param is null, error", 0));
    EXPECT_EQ(orv_set_flicker(nullptr), -1);
    EXPECT_EQ(isp_calls().size(), 0u);
}

TEST_F(ImageControls, WdrRecordsTablesNightLineAndFailedWrites) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(enable_wdr(), 0);
    EXPECT_EQ(wdr().bEnable, 1u);
    EXPECT_EQ(wdr().enOpType, 1u);
    EXPECT_EQ(ltm().enOpType, 1u);
    EXPECT_TRUE(table_is(kOnTable));
    EXPECT_EQ(wdr_on_flag, 1);
    ASSERT_EQ(disable_wdr(), 0);
    EXPECT_EQ(wdr().bEnable, 1u);
    EXPECT_EQ(wdr().enOpType, 0u);
    EXPECT_EQ(ltm().enOpType, 0u);
    EXPECT_TRUE(table_is(kOffTable));
    EXPECT_EQ(wdr_on_flag, 0);
    // At night: the night line, 0, WDR as it was, the table written all the same.
    ASSERT_EQ(set_isp_dnmode(1), 0);
    {
        HostLogCapture log;
        sim_trace_clear();
        EXPECT_EQ(enable_wdr(), 0);
        EXPECT_TRUE(log.contains(" Now is night mode, do not open wdr! \n", 1));
        EXPECT_EQ(wdr().enOpType, 0u);
        EXPECT_EQ(wdr_on_flag, 0);
        EXPECT_TRUE(table_is(kOnTable));
    }
    ASSERT_EQ(set_isp_dnmode(0), 0);
    struct Case {
        const char *fault;
        const char *logged;
        uint32_t wdr_after, ltm_after;  // enOpType of each record after a failed switch on
        const char *not_called;
    } cases[] = {
        {"MI_ISP_IQ_GetWdr", "[Mstar_wdr_control] MI_ISP_IQ_GetWdr failed", 0, 0, "MI_ISP_IQ_SetWdr"},
        {"MI_ISP_IQ_SetWdr", "[Mstar_wdr_control] MI_ISP_IQ_SetWdr failed", 0, 0, "MI_ISP_IQ_GetWdrLtm"},
        {"MI_ISP_IQ_GetWdrLtm", "[Mstar_wdr_control] MI_ISP_IQ_GetWdrLtm failed", 1, 0, "MI_ISP_IQ_SetWdrLtm"},
        {"MI_ISP_IQ_SetWdrLtm", "[Mstar_wdr_control] MI_ISP_IQ_SetWdrLtm failed", 1, 0, "MI_ISP_AE_GetStrategy"},
        {"MI_ISP_IQ_GetColorToGray", "Mstar_get_isp_dnmode failed!\n", 1, 1, "no such call"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(disable_wdr(), 0);
        HostLogCapture log;
        sim_trace_clear();
        sim_fault_inject(c.fault, 1, kFault);
        EXPECT_EQ(enable_wdr(), c.wdr_after == 1 && c.ltm_after == 1 ? 0 : -1);
        sim_fault_clear();
        EXPECT_TRUE(log.contains(c.logged, 0));
        EXPECT_EQ(sim_trace_find(c.not_called, 0), -1);
        EXPECT_EQ(wdr().enOpType, c.wdr_after);
        EXPECT_EQ(ltm().enOpType, c.ltm_after);
        EXPECT_EQ(wdr_on_flag, c.ltm_after);  // only a full switch sets it
    }
    // A strategy record that cannot be read is not written back.
    ASSERT_EQ(disable_wdr(), 0);
    sim_trace_clear();
    sim_fault_inject("MI_ISP_AE_GetStrategy", 1, kFault);
    EXPECT_EQ(enable_wdr(), 0);
    EXPECT_EQ(sim_trace_find("MI_ISP_AE_SetStrategy", 0), -1);
    EXPECT_TRUE(table_is(kOffTable));
}

TEST_F(ImageControls, EnableWdrLiftsTheDarkestDecileMoreThanTheBrightest) {
    ASSERT_NO_FATAL_FAILURE(grey_scene());
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<uint8_t> off, on;
    ASSERT_NO_FATAL_FAILURE(frames(&off));
    ASSERT_EQ(enable_wdr(), 0);
    ASSERT_NO_FATAL_FAILURE(frames(&on));
    auto deciles = [](std::vector<uint8_t> luma, double *low, double *high) {
        luma.resize((size_t)RW * RH);
        std::sort(luma.begin(), luma.end());
        size_t n = luma.size() / 10;
        double lo = 0, hi = 0;
        for (size_t i = 0; i < n; i++) {
            lo += luma[i];
            hi += luma[luma.size() - 1 - i];
        }
        *low = lo / n;
        *high = hi / n;
    };
    double lo_off, hi_off, lo_on, hi_on;
    deciles(off, &lo_off, &hi_off);
    deciles(on, &lo_on, &hi_on);
    EXPECT_GT(lo_on - lo_off, hi_on - hi_off + 5);
    EXPECT_GT(lo_on - lo_off, 10);
}

TEST_F(ImageControls, WdrByExposureHysteresisAcrossStartUps) {
    // Start-up without the lens table: the ISP exists, video is not marked up, so the switch
    // refuses while the state follows the thresholds.
    ASSERT_NO_FATAL_FAILURE(start(false));
    struct Step {
        int e, s;
        int32_t state;
        const char *logged;  // nullptr: nothing switched
    };
    auto run = [](const std::vector<Step> &steps) {
        for (const Step &st : steps) {
            SCOPED_TRACE("E " + std::to_string(st.e) + " S " + std::to_string(st.s));
            sim_knob_set_int("isp.ae_highlight", st.e);
            sim_knob_set_int("isp.ae_bright_percent", st.s);
            HostLogCapture log;
            set_wdr_according_to_ev();
            EXPECT_EQ(wdr_ev_state, st.state);
            if (st.logged)
                EXPECT_TRUE(log.contains(st.logged, 1));
            else
                EXPECT_TRUE(log.lines().empty());
        }
    };
    {
        StdoutCapture out;
        run({{300, 30, 1, "[Mstar_set_wdr_according_to_ev][4527]this is type 1"}});
        EXPECT_NE(out.text().find("Mstar_wdr_control(3801), video is not init \n"), std::string::npos);
    }
    EXPECT_EQ(wdr_on_flag, 0);
    Mstar_video_exit();
    Mstar_sys_exit();
    ASSERT_NO_FATAL_FAILURE(start());
    run({{300, 30, 1, nullptr},
         {280, 50, 1, nullptr},
         {250, 31, 0, "[Mstar_set_wdr_according_to_ev][4533]this is type 2"},
         {250, 31, 0, nullptr},
         {200, 30, 0, nullptr},
         {300, 30, 1, "[Mstar_set_wdr_according_to_ev][4527]this is type 1"}});
    EXPECT_EQ(wdr().enOpType, 1u);
    EXPECT_EQ(wdr_on_flag, 1);
    EXPECT_FALSE(table_is(kOnTable));  // the switch alone: no strategy write
    // A failing switch still moves the state.
    sim_fault_inject("MI_ISP_IQ_SetWdr", 0, kFault);
    run({{250, 31, 0, "[Mstar_set_wdr_according_to_ev][4533]this is type 2"}});
    sim_fault_clear();
    EXPECT_EQ(wdr().enOpType, 1u);
    EXPECT_EQ(wdr_on_flag, 1);
}

TEST_F(ImageControls, WhiteBalanceTintsRawFramesAndSnapshotsAndTheCastFollows) {
    ASSERT_NO_FATAL_FAILURE(grey_scene());
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<uint8_t> raw0;
    Snap s0;
    ASSERT_NO_FATAL_FAILURE(frames(&raw0));
    ASSERT_NO_FATAL_FAILURE(snapshot(&s0));
    Colour c0 = raw_colour(raw0), j0 = snap_colour(s0);
    int32_t cast[4] = {9, 9, 9, 9};
    ASSERT_EQ(get_isp_wb(cast), 0);
    EXPECT_EQ(cast[0], 0);
    EXPECT_EQ(cast[1], 0);
    EXPECT_EQ(cast[2], 9);  // not written
    EXPECT_EQ(cast[3], 0);
    struct Case {
        uint32_t kelvin;
        int sign;  // of the change of R/G; B/G moves the other way
    } cases[] = {{3000, -1}, {8000, +1}, {0, 0}};
    Snap last = s0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kelvin);
        ASSERT_EQ(set_isp_wb(&c.kelvin), 0);
        std::vector<uint8_t> raw;
        Snap s;
        ASSERT_NO_FATAL_FAILURE(frames(&raw));
        ASSERT_NO_FATAL_FAILURE(snapshot(&s, c.sign ? &last : nullptr));
        last = s;
        Colour c1 = raw_colour(raw), j1 = snap_colour(s);
        ASSERT_EQ(get_isp_wb(cast), 0);
        if (c.sign == 0) {
            EXPECT_TRUE(raw == raw0);
            EXPECT_NEAR(j1.rg, j0.rg, 0.01);
            EXPECT_EQ(cast[1], 0);
            EXPECT_EQ(cast[3], 0);
            continue;
        }
        EXPECT_GT(c.sign * (c1.rg - c0.rg), 0.1);
        EXPECT_LT(c.sign * (c1.bg - c0.bg), -0.1);
        EXPECT_GT(c.sign * (j1.rg - j0.rg), 0.1);
        EXPECT_LT(c.sign * (j1.bg - j0.bg), -0.1);
        EXPECT_GT(c.sign * cast[1], 0);
        EXPECT_LT(c.sign * cast[3], 0);
    }
    // A value the ISP refuses, and an attribute that cannot be read (not written back).
    const uint32_t bad = 1234;
    EXPECT_EQ(set_isp_wb(&bad), MI_DEF_ERR(E_MI_MODULE_ID_ISP, MI_ERR_ILLEGAL_PARAM));
    sim_trace_clear();
    sim_fault_inject("MI_ISP_AWB_GetAttr", 1, kFault);
    const uint32_t warm = 3000;
    EXPECT_EQ(set_isp_wb(&warm), kFault);
    EXPECT_EQ(sim_trace_find("MI_ISP_AWB_SetAttr", 0), -1);
}

TEST_F(ImageControls, ColourCastFixtures) {
    struct Case {
        const char *name;
        std::function<void(uint32_t, uint32_t, uint8_t *)> yuv;
        int32_t red, blue;
    } cases[] = {
        // R = G = B everywhere.
        {"uniform", [](uint32_t, uint32_t, uint8_t *p) { p[0] = 128, p[1] = 128, p[2] = 128; }, 0, 0},
        // Block (0, 0) at R = 10, G = 0, B = 0, the rest grey: 9 and -1 of it, times 1024.
        {"block",
         [](uint32_t x, uint32_t y, uint8_t *p) {
             bool in = x < 30 && y < 24;
             p[0] = in ? 16 : 128, p[1] = 128, p[2] = in ? 134 : 128;
         },
         9216, -1024},
        // Pure red everywhere: 254 x 11520 blocks x 1024 is past the i32 range.
        {"red", [](uint32_t, uint32_t, uint8_t *p) { p[0] = 81, p[1] = 90, p[2] = 240; }, INT_MAX, -11520 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(use_scene(std::string(c.name) + ".nv12", c.yuv));
        ASSERT_NO_FATAL_FAILURE(start());
        sim_video_step(4);
        int32_t cast[4] = {5, 5, 5, 5};
        ASSERT_EQ(get_isp_wb(cast), 0);
        EXPECT_EQ(cast[0], 0);
        EXPECT_EQ(cast[1], c.red);
        EXPECT_EQ(cast[2], 5);
        EXPECT_EQ(cast[3], c.blue);
        // Statistics that cannot be read leave the result alone.
        int32_t keep[4] = {5, 5, 5, 5};
        sim_fault_inject("MI_ISP_AWB_GetAwbHwAvgStats", 1, kFault);
        EXPECT_EQ(get_isp_wb(keep), -1);
        EXPECT_EQ(keep[1], 5);
        Mstar_video_exit();
        Mstar_sys_exit();
        sim_reset();
        sim_clock_set_manual(1);
    }
}

TEST_F(ImageControls, ExposureReadoutOrderAndMeasuredLuma) {
    uint32_t avg[2], scene[2];
    const char *names[2] = {"dark.nv12", "bright.nv12"};
    const uint8_t lumas[2] = {50, 200};
    for (int k = 0; k < 2; k++) {
        uint8_t l = lumas[k];
        ASSERT_NO_FATAL_FAILURE(use_scene(names[k], [l](uint32_t, uint32_t, uint8_t *p) { p[0] = l, p[1] = p[2] = 128; }));
        ASSERT_NO_FATAL_FAILURE(start());
        sim_video_step(4);
        uint32_t ev[6] = {0};
        ASSERT_EQ(get_isp_ev(ev), 0);
        scene[k] = ev[0];
        avg[k] = ev[3];
        EXPECT_EQ(ev[1], 128u);
        EXPECT_EQ(ev[2], 1024u);
        EXPECT_EQ(ev[4], 10000u);
        EXPECT_EQ(ev[5], 1024u);
        if (k == 0) {
            Mstar_video_exit();
            Mstar_sys_exit();
            sim_reset();
            sim_clock_set_manual(1);
        }
    }
    EXPECT_EQ(scene[0], 50u);
    EXPECT_EQ(avg[0], 50u);
    EXPECT_EQ(scene[1], 200u);
    EXPECT_EQ(avg[1], 200u);
    // The words in their order: 560, 564, 20, 40, 12, 16.
    const char *knobs[6] = {"isp.ae_scene_luma", "isp.ae_target_luma", "isp.ae_isp_gain",
                            "isp.ae_avg_y",      "isp.ae_shutter_us",  "isp.ae_sensor_gain"};
    for (int i = 0; i < 6; i++) sim_knob_set_int(knobs[i], 11 + i);
    uint32_t ev[6];
    ASSERT_EQ(get_isp_ev(ev), 0);
    for (int i = 0; i < 6; i++) EXPECT_EQ(ev[i], (uint32_t)(11 + i)) << knobs[i];
    uint32_t keep[6] = {1, 1, 1, 1, 1, 1};
    sim_fault_inject("MI_ISP_AE_QueryExposureInfo", 1, kFault);
    EXPECT_EQ(get_isp_ev(keep), kFault);
    EXPECT_EQ(keep[0], 1u);
}

TEST_F(ImageControls, FlickerModesReadBackTheLastRecord) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char *text;
        MI_ISP_AE_FlickerExType_t want;  // bEnable, enOpType, sensitivity, score, refresh, valid, type
    } cases[] = {
        {"0", {0, 0, 70, 50, 3, 2, 0}},
        {"1", {0, 1, 70, 50, 3, 2, 1}},
        {"2", {1, 1, 70, 50, 3, 2, 0}},
        {"3", {1, 1, 70, 50, 3, 2, 0}},  // bEnable and type as read
        {"abc", {1, 0, 70, 50, 3, 2, 0}},  // atoi: mode 0
    };
    MI_ISP_AE_FlickerExType_t last{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        HostLogCapture log;
        EXPECT_EQ(orv_set_flicker(c.text), 0);
        char cur[256];
        snprintf(cur, sizeof cur,
                 "[Mstar_set_flicker][4468]current:[bEnable=%d][enOpType=%d][u8AmpSensitivity=%d][u8ScoreThd=%d],"
                 "[uRefreshCycles=%d],[u8ValidTimesThd=%d],[eFlickerType=%d]",
                 (int)last.bEnable, (int)last.enOpType, last.u8AmpSensitivity, last.u8ScoreThd, last.uRefreshCycles,
                 last.u8ValidTimesThd, (int)last.eFlickerType);
        EXPECT_TRUE(log.contains(cur, 1)) << cur;
        EXPECT_TRUE(log.contains("[Mstar_set_flicker][4503]new:", 1));
        EXPECT_TRUE(log.contains("MI_ISP_AE_SetFlickerEx ret = 0\n", 1));
        MI_ISP_AE_FlickerExType_t got{};
        ASSERT_EQ(MI_ISP_AE_GetFlickerEx(0, 0, &got), 0);
        EXPECT_EQ(memcmp(&got, &c.want, sizeof got), 0)
            << got.bEnable << " " << got.enOpType << " " << (int)got.u8AmpSensitivity << " " << got.eFlickerType;
        last = got;
    }
    // A record that cannot be read is not written: the read's code comes back.
    sim_trace_clear();
    sim_fault_inject("MI_ISP_AE_GetFlickerEx", 1, kFault);
    EXPECT_EQ(orv_set_flicker("2"), kFault);
    EXPECT_EQ(sim_trace_find("MI_ISP_AE_SetFlickerEx", 0), -1);
}

}  // namespace
