// The emulated video chain built with MI calls alone: real H.265, JPEG and NV12 come out of a
// complete chain, nothing comes out of an incomplete one.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>

#include "dravik_test.h"
#include "video_chain.h"

namespace {

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        sim_clock_set_manual(1);
    }
    void TearDown() override { sim_reset(); }
};

TEST_F(ChainTest, MainAndSubStreamsDecodeWithKeyFramesEveryGopAndOnRequest) {
    chain::Options o;
    o.gop = 4;
    o.jpeg = false;
    ASSERT_NO_FATAL_FAILURE(chain::build(o));
    std::vector<uint8_t> main_es, sub_es;
    std::vector<uint32_t> main_types, sub_types;
    std::vector<size_t> main_sizes;
    const int frames = 7;
    for (int i = 0; i < frames; i++) {
        if (i == 5) {
            ASSERT_EQ(MI_VENC_RequestIdr(0, 0, 1), 0);
        }
        ASSERT_EQ(sim_video_step(1), 1);
        chain::Got g;
        ASSERT_TRUE(chain::fetch(0, 0, &g)) << "main frame " << i;
        EXPECT_EQ(g.seq, (uint32_t)i);
        main_types.push_back(g.type);
        main_sizes.push_back(g.data.size());
        main_es.insert(main_es.end(), g.data.begin(), g.data.end());
        ASSERT_TRUE(chain::fetch(0, 1, &g)) << "sub frame " << i;
        sub_types.push_back(g.type);
        sub_es.insert(sub_es.end(), g.data.begin(), g.data.end());
    }
    // IDR (19) at 0 and 4 by the GOP, at 5 by request; 1 otherwise.
    std::vector<uint32_t> want_main = {19, 1, 1, 1, 19, 19, 1};
    std::vector<uint32_t> want_sub = {19, 1, 1, 1, 19, 1, 1};
    EXPECT_EQ(main_types, want_main);
    EXPECT_EQ(sub_types, want_sub);
    auto dm = chain::decode_h265(main_es);
    ASSERT_EQ(dm.size(), (size_t)frames);
    EXPECT_EQ(dm[0].width, 3840);
    EXPECT_EQ(dm[0].height, 2160);
    for (int i = 0; i < frames; i++)
        EXPECT_EQ(sim_video_read_barcode(dm[i].luma.data(), 3840, 2160, 3840), i) << "main picture " << i;
    // Closed GOPs with the headers on every key frame: the stream decodes from picture 4 on.
    size_t from4 = 0;
    for (int i = 0; i < 4; i++) from4 += main_sizes[i];
    auto tail = chain::decode_h265(std::vector<uint8_t>(main_es.begin() + from4, main_es.end()));
    ASSERT_EQ(tail.size(), (size_t)frames - 4);
    EXPECT_EQ(sim_video_read_barcode(tail[0].luma.data(), 3840, 2160, 3840), 4);
    // No encoder-settings message in the stream.
    const std::string banner = "x265 (build";
    EXPECT_EQ(std::search(main_es.begin(), main_es.end(), banner.begin(), banner.end()), main_es.end());
    auto ds = chain::decode_h265(sub_es);
    ASSERT_EQ(ds.size(), (size_t)frames);
    EXPECT_EQ(ds[0].width, 848);
    EXPECT_EQ(ds[0].height, 480);
    EXPECT_EQ(sim_video_read_barcode(ds[6].luma.data(), 848, 480, 848), 6);
}

TEST_F(ChainTest, SnapshotAtFivePerSecondDecodesAtItsSize) {
    chain::Options o;
    o.main = o.sub = false;
    ASSERT_NO_FATAL_FAILURE(chain::build(o));
    ASSERT_EQ(sim_video_step(8), 8);
    uint64_t encoded = 0;
    ASSERT_EQ(sim_venc_counters(8, 2, &encoded, nullptr), 0);
    EXPECT_EQ(encoded, 2u);  // 20 -> 5: frames 0 and 4
    chain::Got g;
    ASSERT_TRUE(chain::fetch(8, 2, &g));
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(chain::decode_jpeg(g.data, &w, &h, &rgb));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    ASSERT_TRUE(chain::fetch(8, 2, &g));
    EXPECT_FALSE(chain::fetch(8, 2, &g));
}

TEST_F(ChainTest, RawFramesCarryTheirIndexAndTheSamePtsAsTheStreams) {
    ASSERT_NO_FATAL_FAILURE(chain::build());
    ASSERT_EQ(sim_video_step(2), 2);
    MI_SYS_ChnPort_t port = chain::P(34, 0, 0, 2);
    MI_SYS_BufInfo_t bi;
    MI_SYS_BUF_HANDLE h1, h2;
    ASSERT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &bi, &h1), 0);
    EXPECT_EQ(bi.eBufType, 1u);
    EXPECT_EQ(bi.stFrameData.u16Width, 640);
    EXPECT_EQ(bi.stFrameData.u16Height, 352);
    EXPECT_EQ(bi.stFrameData.u32BufSize, 640u * 352 * 3 / 2);
    EXPECT_EQ(bi.stFrameData.u32Stride[0], 640u);
    EXPECT_EQ((uint8_t *)bi.stFrameData.pVirAddr[1], (uint8_t *)bi.stFrameData.pVirAddr[0] + 640 * 352);
    EXPECT_EQ(sim_video_read_barcode((const uint8_t *)bi.stFrameData.pVirAddr[0], 640, 352, 640), 0);
    uint64_t pts0 = bi.u64Pts;
    chain::Got main0, sub0;
    ASSERT_TRUE(chain::fetch(0, 0, &main0));
    ASSERT_TRUE(chain::fetch(0, 1, &sub0));
    chain::Got jpg0;
    ASSERT_TRUE(chain::fetch(8, 2, &jpg0));
    EXPECT_EQ(main0.pts, pts0);
    EXPECT_EQ(sub0.pts, pts0);
    EXPECT_EQ(jpg0.pts, pts0);
    ASSERT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &bi, &h2), 0);
    EXPECT_EQ(sim_video_read_barcode((const uint8_t *)bi.stFrameData.pVirAddr[0], 640, 352, 640), 1);
    EXPECT_EQ(bi.u64Pts - pts0, 50000u);  // one frame at 20 fps
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h1), 0);
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h2), 0);
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h2), MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &bi, &h1), MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_BUF_EMPTY));
    // Port 3 does not exist.
    MI_SYS_ChnPort_t p3 = chain::P(34, 0, 0, 3);
    EXPECT_EQ(MI_SYS_ChnOutputPortGetBuf(&p3, &bi, &h1), MI_DEF_ERR(E_MI_MODULE_ID_SCL, MI_ERR_INVALID_PORTID));
}

TEST_F(ChainTest, RawPortHoldsAndDropsByItsDepths) {
    chain::Options o;
    o.main = o.sub = o.jpeg = false;
    ASSERT_NO_FATAL_FAILURE(chain::build(o));
    ASSERT_EQ(sim_video_step(6), 6);  // queue depth 4: frames 2..5 wait
    MI_SYS_ChnPort_t port = chain::P(34, 0, 0, 2);
    MI_SYS_BufInfo_t bi;
    MI_SYS_BUF_HANDLE h[4];
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &bi, &h[i]), 0);
        EXPECT_EQ(sim_video_read_barcode((const uint8_t *)bi.stFrameData.pVirAddr[0], 640, 352, 640), 2 + i);
    }
    // User depth 3: a fourth hold is refused until one is put back.
    EXPECT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &bi, &h[3]), MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_NOBUF));
    ASSERT_EQ(MI_SYS_ChnOutputPortPutBuf(h[0]), 0);
    ASSERT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &bi, &h[3]), 0);
    EXPECT_EQ(sim_video_read_barcode((const uint8_t *)bi.stFrameData.pVirAddr[0], 640, 352, 640), 5);
    for (int i = 1; i < 4; i++) EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h[i]), 0);
}

TEST_F(ChainTest, NothingFlowsWhenOneBindIsMissing) {
    struct Case {
        const char *name;
        void (*edit)(chain::Options &);
        bool main_frames, sub_frames, jpeg_frames, raw_frames;
    } cases[] = {
        {"vif-isp", [](chain::Options &o) { o.bind_vif_isp = false; }, false, false, false, false},
        {"isp-scl", [](chain::Options &o) { o.bind_isp_scl = false; }, false, false, false, false},
        {"scl-main", [](chain::Options &o) { o.bind_main = false; }, false, false, true, true},
        {"main-sub", [](chain::Options &o) { o.bind_sub = false; }, true, false, true, true},
        {"scl-jpeg", [](chain::Options &o) { o.bind_jpeg = false; }, true, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_reset();
        sim_clock_set_manual(1);
        chain::Options o;
        c.edit(o);
        ASSERT_NO_FATAL_FAILURE(chain::build(o));
        ASSERT_EQ(sim_video_step(1), 1);
        chain::Got g;
        EXPECT_EQ(chain::fetch(0, 0, &g), c.main_frames);
        EXPECT_EQ(chain::fetch(0, 1, &g), c.sub_frames);
        EXPECT_EQ(chain::fetch(8, 2, &g), c.jpeg_frames);
        EXPECT_EQ(sim_video_port_frames(34, 0, 0, 2) > 0, c.raw_frames);
        EXPECT_EQ(chain::teardown(o), 0);
    }
}

// The raw port's luma plane of the newest waiting frame (taken and put back).
std::vector<uint8_t> raw_luma() {
    MI_SYS_ChnPort_t port = chain::P(34, 0, 0, 2);
    MI_SYS_BufInfo_t bi;
    MI_SYS_BUF_HANDLE h;
    std::vector<uint8_t> last;
    while (MI_SYS_ChnOutputPortGetBuf(&port, &bi, &h) == 0) {
        const uint8_t *y = (const uint8_t *)bi.stFrameData.pVirAddr[0];
        last.assign(y, y + 640 * 352);
        EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h), 0);
    }
    return last;
}

TEST_F(ChainTest, SensorOrientationScalerRotationAndASkippedFrame) {
    chain::Options o;
    o.main = o.sub = o.jpeg = false;
    ASSERT_NO_FATAL_FAILURE(chain::build(o));
    ASSERT_EQ(MI_SNR_SetOrien(0, 1, 1), 0);
    ASSERT_EQ(MI_ISP_SkipFrame(0, 0, 1), 0);
    ASSERT_EQ(sim_video_step(1), 1);
    EXPECT_EQ(sim_video_port_frames(34, 0, 0, 2), 0u);  // the skipped frame
    ASSERT_EQ(sim_video_step(1), 1);
    std::vector<uint8_t> y = raw_luma();
    ASSERT_EQ(y.size(), 640u * 352);
    // Turned by 180 degrees: the barcode is at the bottom, read right to left.
    EXPECT_EQ(sim_video_read_barcode(y.data(), 640, 352, 640), -1);
    std::vector<uint8_t> turned(y.rbegin(), y.rend());
    EXPECT_EQ(sim_video_read_barcode(turned.data(), 640, 352, 640), 1);
    // The marker near the top-left is now near the bottom-right.
    EXPECT_GT(turned[(size_t)(352 / 8 + 4) * 640 + 640 / 32 + 4], 200);
    EXPECT_LT(y[(size_t)(352 / 8 + 4) * 640 + 640 / 32 + 4], 200);
    ASSERT_EQ(MI_SNR_SetOrien(0, 0, 0), 0);
    ASSERT_EQ(sim_video_step(1), 1);
    y = raw_luma();
    EXPECT_EQ(sim_video_read_barcode(y.data(), 640, 352, 640), 2);
    // The scaler's rotation: a half turn, then a quarter turn (ports take the turned sizes).
    MI_SCL_ChnParam_t half{2};
    ASSERT_EQ(MI_SCL_SetChnParam(0, 0, &half), 0);
    ASSERT_EQ(sim_video_step(1), 1);
    y = raw_luma();
    std::vector<uint8_t> back(y.rbegin(), y.rend());
    EXPECT_EQ(sim_video_read_barcode(back.data(), 640, 352, 640), 3);
    MI_SCL_ChnParam_t quarter{1};
    ASSERT_EQ(MI_SCL_SetChnParam(0, 0, &quarter), 0);
    ASSERT_EQ(sim_video_step(1), 1);
    std::vector<uint8_t> pic(640 * 352 * 3 / 2);
    ASSERT_GT(sim_video_picture(34, 0, 0, 2, pic.data(), pic.size(), nullptr, nullptr, nullptr), 0);
    // Turned clockwise, the top rows (the barcode) stand as the rightmost columns with cell 0
    // at the top. Frame 4: only cell 29 (bit 2) is white.
    auto at = [&](int x, int yy) { return pic[(size_t)yy * 640 + x]; };
    const int cell = 352 / 32;
    EXPECT_GT(at(636, 29 * cell + cell / 2), 190);
    EXPECT_LT(at(636, 28 * cell + cell / 2), 60);
    EXPECT_LT(at(636, 30 * cell + cell / 2), 60);
    EXPECT_LT(at(636, 2 * cell), 60);
}

TEST_F(ChainTest, SceneFramesComeFromTheNamedFile) {
    dravik_test::TempRoot root;
    const size_t bytes = 320 * 176 * 3 / 2;
    root.write_file("/scene.nv12", std::string(bytes, (char)77) + std::string(bytes, (char)150));
    // Y4M at another size (stretched to the sensor's): 4:2:0 planes after "FRAME" lines.
    std::string y4m = "YUV4MPEG2 W160 H88 F20:1 C420jpeg\n";
    for (int v : {40, 200}) y4m += "FRAME\n" + std::string(160 * 88, (char)v) + std::string(160 * 88 / 2, (char)128);
    root.write_file("/scene.y4m", y4m);
    struct Case {
        const char *file;
        int want[3];
    } cases[] = {{"/scene.nv12", {77, 150, 77}}, {"/scene.y4m", {40, 200, 40}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        sim_reset();
        sim_clock_set_manual(1);
        sim_knob_set_int("snr.res0.width", 320);
        sim_knob_set_int("snr.res0.height", 176);
        std::string path = root.path(c.file);
        setenv("DRAVIK_SCENE_FILE", path.c_str(), 1);
        chain::Options o;
        o.main = o.sub = o.jpeg = false;
        ASSERT_NO_FATAL_FAILURE(chain::build(o));
        for (int v : c.want) {
            ASSERT_EQ(sim_video_step(1), 1);
            std::vector<uint8_t> y = raw_luma();
            ASSERT_EQ(y.size(), 640u * 352);
            EXPECT_EQ(y[100 * 640 + 100], v);
        }
    }
    unsetenv("DRAVIK_SCENE_FILE");
}

TEST_F(ChainTest, RepeatedBuildAndTeardownLeavesNothingBehind) {
    chain::Options o;
    o.gop = 2;
    for (int cycle = 0; cycle < 3; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_NO_FATAL_FAILURE(chain::build(o));
        if (cycle == 0) {
            ASSERT_NO_FATAL_FAILURE(chain::build_regions());
        }
        ASSERT_EQ(sim_video_step(1), 1);
        chain::Got g;
        ASSERT_TRUE(chain::fetch(0, 0, &g));
        EXPECT_EQ(g.type, (uint32_t)E_MI_VENC_H265E_NALU_ISLICE);  // a new channel starts with an IDR
        // Frames left in the queues and a held raw buffer go with the chain.
        MI_SYS_ChnPort_t port = chain::P(34, 0, 0, 2);
        MI_SYS_BufInfo_t bi;
        MI_SYS_BUF_HANDLE h;
        ASSERT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &bi, &h), 0);
        ASSERT_EQ(chain::teardown(o), 0);
        EXPECT_EQ(sim_sys_binding_count(), 0u);
        EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h), 0);
    }
    EXPECT_EQ(MI_SYS_Exit(0), 0);
}

TEST_F(ChainTest, SystemExitTakesDownAChainThatWasNeverTornDown) {
    chain::Options o;
    o.main = o.sub = false;
    ASSERT_NO_FATAL_FAILURE(chain::build(o));
    ASSERT_NO_FATAL_FAILURE(chain::build_regions());
    ASSERT_EQ(sim_video_step(1), 1);
    ASSERT_EQ(MI_SYS_Exit(0), 0);
    // Nothing of the old chain is left: no sensor produces, no encoder remains. The overlay
    // regions stay, as they live as long as the process.
    EXPECT_EQ(sim_video_step(1), 0);
    MI_VENC_ChnStat_t st;
    MI_RGN_CanvasInfo_t c;
    ASSERT_EQ(MI_SYS_Init(0), 0);
    EXPECT_EQ(MI_VENC_Query(8, 2, &st), MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_UNEXIST));
    EXPECT_EQ(MI_RGN_GetCanvasInfo(0, 2, &c), 0);
    // So the same chain is built again without its regions, and frames flow through it.
    ASSERT_NO_FATAL_FAILURE(chain::build(o));
    ASSERT_EQ(sim_video_step(1), 1);
    chain::Got g;
    EXPECT_TRUE(chain::fetch(8, 2, &g));
}

TEST_F(ChainTest, ScalerCropsItsInputBeforeScaling) {
    chain::Options o;
    o.main = o.sub = o.jpeg = false;
    ASSERT_NO_FATAL_FAILURE(chain::build(o));
    // The marker near the top-left spans x 120..480, y 270..405 of the 4K picture.
    ASSERT_EQ(sim_video_step(1), 1);
    std::vector<uint8_t> y = raw_luma();
    ASSERT_EQ(y.size(), 640u * 352);
    EXPECT_LT(y[(size_t)110 * 640 + 100], 200);  // (600, 675) of the whole picture: the gradient
    MI_SYS_WindowRect_t quarter{0, 0, 1920, 1080};
    ASSERT_EQ(MI_SCL_SetInputPortCrop(0, 0, &quarter), 0);
    ASSERT_EQ(sim_video_step(1), 1);
    y = raw_luma();
    EXPECT_GT(y[(size_t)110 * 640 + 100], 200);  // (300, 337) of the quarter: the marker
    MI_SYS_WindowRect_t back;
    ASSERT_EQ(MI_SCL_GetInputPortCrop(0, 0, &back), 0);
    EXPECT_EQ(back.u16Width, 1920);
}

}  // namespace
