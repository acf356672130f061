// Control plane of the video modules: distinct codes for never-created, created-twice, unknown
// ids and disabled ports; settings accepted in the board's order; records read back; every
// injected failure answered; restart rules.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dravik_test.h"
#include "video_chain.h"

namespace {

using chain::P;

// Every test gets a freshly reset simulator with a manual clock and an initialised system, so no
// objects, knobs or counters of one test reach the next through this fixture. A test that loops
// over cases has to repeat the same steps by hand, because SetUp runs once per test and not once
// per case.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        sim_clock_set_manual(1);
        // A fatal failure here makes gtest skip the test body, so the tests may take an
        // initialised system for granted.
        ASSERT_EQ(MI_SYS_Init(0), 0);
    }
    // TearDown also runs when a test body stopped at an ASSERT, so a half-built chain is reset as
    // well.
    void TearDown() override { sim_reset(); }
};

// The module is part of the expected code, so the right reason coming from the wrong module still
// fails a comparison.
constexpr MI_S32 E(MI_U32 mod, int reason) { return MI_DEF_ERR(mod, reason); }

TEST_F(ControlTest, EveryModuleRefusesWorkBeforeSysInit) {
    // SetUp has already initialised the system, so this test first undoes that. The creation
    // attributes below are the same ones the next test uses successfully, which leaves the missing
    // initialisation as the reason for each refusal.
    ASSERT_EQ(MI_SYS_Exit(0), 0);
    MI_SNR_Res_t res;
    MI_VIF_GroupAttr_t ga{};
    MI_ISP_DevAttr_t ida{1};
    MI_SCL_DevAttr_t sda{7};
    MI_VENC_InitParam_t vip{1280, 720};
    MI_LDC_DevAttr_t lda{0};
    MI_RGN_PaletteTable_t pal = chain::palette();
    EXPECT_EQ(MI_SNR_GetRes(0, 0, &res), E(E_MI_MODULE_ID_SNR, MI_ERR_SYS_NOTREADY));
    EXPECT_EQ(MI_VIF_CreateDevGroup(0, &ga), E(E_MI_MODULE_ID_VIF, MI_ERR_SYS_NOTREADY));
    EXPECT_EQ(MI_ISP_CreateDevice(0, &ida), E(E_MI_MODULE_ID_ISP, MI_ERR_SYS_NOTREADY));
    EXPECT_EQ(MI_SCL_CreateDevice(0, &sda), E(E_MI_MODULE_ID_SCL, MI_ERR_SYS_NOTREADY));
    EXPECT_EQ(MI_VENC_CreateDev(8, &vip), E(E_MI_MODULE_ID_VENC, MI_ERR_SYS_NOTREADY));
    EXPECT_EQ(MI_LDC_CreateDevice(0, &lda), E(E_MI_MODULE_ID_LDC, MI_ERR_SYS_NOTREADY));
    EXPECT_EQ(MI_RGN_Init(0, &pal), E(E_MI_MODULE_ID_RGN, MI_ERR_SYS_NOTREADY));
}

// Each row: a call on something never created, its code; then the call after creation.
TEST_F(ControlTest, NeverCreatedCreatedTwiceUnknownIdAndDisabledPortAreDistinct) {
    // The blocks of this test build on each other: what the middle block creates is what the later
    // ones find disabled, unconfigured or busy. Moving a call to another block changes the code it
    // should return.
    const MI_U32 VIF = E_MI_MODULE_ID_VIF, ISP = E_MI_MODULE_ID_ISP, SCL = E_MI_MODULE_ID_SCL, VENC = E_MI_MODULE_ID_VENC;
    const MI_U32 LDC = E_MI_MODULE_ID_LDC, RGN = E_MI_MODULE_ID_RGN, SNR = E_MI_MODULE_ID_SNR;
    MI_VIF_GroupAttr_t ga{};
    MI_VIF_DevAttr_t da{};
    da.stInputRect = MI_SYS_WindowRect_t{0, 0, 3840, 2160};
    MI_ISP_DevAttr_t ida{1};
    MI_ISP_ChannelAttr_t ica{};
    MI_SCL_DevAttr_t sda{7};
    MI_SCL_ChannelAttr_t sca{0};
    MI_VENC_InitParam_t vip{1280, 720};
    MI_VENC_ChnAttr_t ja = chain::jpeg_attr(640, 360);
    MI_LDC_DevAttr_t lda{0};
    MI_LDC_ChnAttr_t lca{};
    lca.eWorkMode = E_MI_LDC_WORKMODE_LDC;
    MI_RGN_PaletteTable_t pal = chain::palette();
    MI_SNR_Res_t res;

    // Unknown ids.
    EXPECT_EQ(MI_SNR_GetRes(7, 0, &res), E(SNR, MI_ERR_INVALID_DEVID));
    // The two indices are judged differently: an unknown sensor is a bad device id, while an
    // unknown resolution of a known sensor is a bad parameter.
    EXPECT_EQ(MI_SNR_GetRes(0, 9, &res), E(SNR, MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_VIF_CreateDevGroup(99, &ga), E(VIF, MI_ERR_INVALID_DEVID));
    EXPECT_EQ(MI_ISP_CreateDevice(99, &ida), E(ISP, MI_ERR_INVALID_DEVID));
    EXPECT_EQ(MI_SCL_CreateDevice(99, &sda), E(SCL, MI_ERR_INVALID_DEVID));
    EXPECT_EQ(MI_VENC_CreateDev(99, &vip), E(VENC, MI_ERR_INVALID_DEVID));
    EXPECT_EQ(MI_LDC_CreateDevice(99, &lda), E(LDC, MI_ERR_INVALID_DEVID));

    // Never created.
    EXPECT_EQ(MI_VIF_EnableDev(0), E(VIF, MI_ERR_UNEXIST));
    EXPECT_EQ(MI_ISP_StartChannel(0, 0), E(ISP, MI_ERR_UNEXIST));
    EXPECT_EQ(MI_SCL_StartChannel(0, 0), E(SCL, MI_ERR_UNEXIST));
    EXPECT_EQ(MI_VENC_StartRecvPic(8, 2), E(VENC, MI_ERR_UNEXIST));
    EXPECT_EQ(MI_LDC_DestroyChannel(0, 0), E(LDC, MI_ERR_UNEXIST));
    // The null pointer is reported even though MI_RGN_Init has not run. With valid attributes the
    // same call gets NOT_PERM instead, so the pointer check comes first.
    EXPECT_EQ(MI_RGN_Create(0, 0, nullptr), E(RGN, MI_ERR_NULL_PTR));
    MI_RGN_Attr_t ra{};
    ra.stOsdInitParam.ePixelFmt = 3;
    ra.stOsdInitParam.stSize = MI_RGN_Size_t{16, 16};
    EXPECT_EQ(MI_RGN_Create(0, 0, &ra), E(RGN, MI_ERR_NOT_PERM));  // before MI_RGN_Init

    // Created, then created twice.
    ASSERT_EQ(MI_VIF_CreateDevGroup(0, &ga), 0);
    EXPECT_EQ(MI_VIF_CreateDevGroup(0, &ga), E(VIF, MI_ERR_EXIST));
    ASSERT_EQ(MI_ISP_CreateDevice(0, &ida), 0);
    EXPECT_EQ(MI_ISP_CreateDevice(0, &ida), E(ISP, MI_ERR_EXIST));
    EXPECT_EQ(MI_ISP_StartChannel(0, 0), E(ISP, MI_ERR_UNEXIST));  // the device exists, the channel not
    // A channel id out of range has its own code, unlike channel 0 on the line above, which is a
    // usable id that merely has not been created yet.
    EXPECT_EQ(MI_ISP_CreateChannel(0, 99, &ica), E(ISP, MI_ERR_INVALID_CHNID));
    ASSERT_EQ(MI_ISP_CreateChannel(0, 0, &ica), 0);
    EXPECT_EQ(MI_ISP_CreateChannel(0, 0, &ica), E(ISP, MI_ERR_EXIST));
    ASSERT_EQ(MI_SCL_CreateDevice(0, &sda), 0);
    ASSERT_EQ(MI_SCL_CreateChannel(0, 0, &sca), 0);
    EXPECT_EQ(MI_SCL_CreateChannel(0, 0, &sca), E(SCL, MI_ERR_EXIST));
    ASSERT_EQ(MI_VENC_CreateDev(8, &vip), 0);
    EXPECT_EQ(MI_VENC_CreateDev(8, &vip), E(VENC, MI_ERR_EXIST));
    ASSERT_EQ(MI_VENC_CreateChn(8, 2, &ja), 0);
    EXPECT_EQ(MI_VENC_CreateChn(8, 2, &ja), E(VENC, MI_ERR_EXIST));
    ASSERT_EQ(MI_LDC_CreateDevice(0, &lda), 0);
    ASSERT_EQ(MI_LDC_CreateChannel(0, 0, &lca), 0);
    EXPECT_EQ(MI_LDC_CreateChannel(0, 0, &lca), E(LDC, MI_ERR_EXIST));
    ASSERT_EQ(MI_RGN_Init(0, &pal), 0);
    ASSERT_EQ(MI_RGN_Create(0, 0, &ra), 0);
    EXPECT_EQ(MI_RGN_Create(0, 0, &ra), E(RGN, MI_ERR_EXIST));
    // The region module is ready and the attributes were accepted two lines earlier, so only the
    // handle 5000 can be the cause.
    EXPECT_EQ(MI_RGN_Create(0, 5000, &ra), E(RGN, MI_ERR_ILLEGAL_PARAM));

    // Disabled ports and unset attributes.
    EXPECT_EQ(MI_VIF_EnableDev(0), E(VIF, MI_ERR_NOT_CONFIG));
    ASSERT_EQ(MI_VIF_SetDevAttr(0, &da), 0);
    EXPECT_EQ(MI_VIF_EnableDev(0), 0);
    EXPECT_EQ(MI_VIF_DisableOutputPort(0, 0), E(VIF, MI_ERR_NOT_ENABLE));
    EXPECT_EQ(MI_VIF_EnableOutputPort(0, 1), E(VIF, MI_ERR_INVALID_PORTID));
    EXPECT_EQ(MI_ISP_DisableOutputPort(0, 0, 0), E(ISP, MI_ERR_NOT_ENABLE));
    // Port 0 is a valid id whose parameters were never set, while port 3 on the next line is no
    // valid id, so the two refusals differ.
    EXPECT_EQ(MI_SCL_EnableOutputPort(0, 0, 0), E(SCL, MI_ERR_NOT_CONFIG));
    EXPECT_EQ(MI_SCL_EnableOutputPort(0, 0, 3), E(SCL, MI_ERR_INVALID_PORTID));
    ASSERT_EQ(MI_SCL_StartChannel(0, 0), 0);
    MI_SCL_OutPortParam_t sp{};
    sp.stSCLOutputSize = MI_SYS_WindowSize_t{640, 352};
    sp.ePixelFormat = 11;
    ASSERT_EQ(MI_SCL_SetOutputPortParam(0, 0, 2, &sp), 0);
    MI_SYS_ChnPort_t scl2 = P(34, 0, 0, 2);
    MI_SYS_BufInfo_t bi;
    MI_SYS_BUF_HANDLE h;
    // Two modules can answer this call. While the port is disabled the scaler refuses; once it is
    // enabled but holds no frame, the system module reports an empty queue. Both calls fail, so
    // the buffer record and the handle are never used.
    EXPECT_EQ(MI_SYS_ChnOutputPortGetBuf(&scl2, &bi, &h), E(SCL, MI_ERR_NOT_ENABLE));
    ASSERT_EQ(MI_SCL_EnableOutputPort(0, 0, 2), 0);
    EXPECT_EQ(MI_SYS_SetChnOutputPortDepth(0, &scl2, 3, 4), 0);  // after enabling: accepted
    EXPECT_EQ(MI_SYS_ChnOutputPortGetBuf(&scl2, &bi, &h), E(E_MI_MODULE_ID_SYS, MI_ERR_BUF_EMPTY));

    // Busy: a device with channels is not destroyed.
    EXPECT_EQ(MI_SCL_DestroyDevice(0), E(SCL, MI_ERR_BUSY));
    EXPECT_EQ(MI_VENC_DestroyDev(8), E(VENC, MI_ERR_BUSY));
    EXPECT_EQ(MI_ISP_DestoryDevice(0), E(ISP, MI_ERR_BUSY));
}

TEST_F(ControlTest, SensorAnswersComeFromKnobs) {
    // start_fps is the rate expected right after enabling, which is 20 moved into the range: 5 to
    // 30 gives 20, 25 to 30 gives 25, and 1 to 15 gives 15. set20 is the answer to asking for 20
    // afterwards. That request is not clamped: the last two rows refuse it because 20 lies outside
    // their range.
    struct Case {
        int64_t min_fps, max_fps;
        MI_U32 start_fps;
        MI_S32 set20;
    } cases[] = {{5, 30, 20, 0}, {15, 30, 20, 0}, {25, 30, 25, E(E_MI_MODULE_ID_SNR, MI_ERR_ILLEGAL_PARAM)}, {1, 15, 15, E(E_MI_MODULE_ID_SNR, MI_ERR_ILLEGAL_PARAM)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.min_fps);
        // The previous row left the sensor enabled, so each row starts again from a reset system.
        sim_reset();
        sim_clock_set_manual(1);
        ASSERT_EQ(MI_SYS_Init(0), 0);
        sim_knob_set_int("snr.res0.min_fps", c.min_fps);
        sim_knob_set_int("snr.res0.max_fps", c.max_fps);
        MI_SNR_Res_t r;
        ASSERT_EQ(MI_SNR_GetRes(0, 0, &r), 0);
        EXPECT_EQ(r.stOutputSize.u16Width, 3840);
        EXPECT_EQ(r.stOutputSize.u16Height, 2160);
        EXPECT_EQ(r.u32MinFps, (MI_U32)c.min_fps);
        EXPECT_EQ(r.u32MaxFps, (MI_U32)c.max_fps);
        ASSERT_EQ(MI_SNR_Enable(0), 0);
        MI_U32 fps = 0;
        ASSERT_EQ(MI_SNR_GetFps(0, &fps), 0);
        EXPECT_EQ(fps, c.start_fps);
        EXPECT_EQ(MI_SNR_SetFps(0, 20), c.set20);  // after enabling: accepted when in range
    }
    // There is no reset after the loop: the system and the sensor are still up from the last row.
    // The queries below must therefore pick up knobs that change while the sensor is enabled.
    sim_knob_set_int("snr.res_count", 2);
    sim_knob_set_int("snr.res1.width", 1920);
    sim_knob_set_int("snr.bayer_id", 3);
    sim_knob_set_int("snr.precision", 2);
    sim_knob_set_int("snr.intf_mode", 0);
    sim_knob_set_int("snr.clk_edge", 1);
    MI_U32 n = 0;
    ASSERT_EQ(MI_SNR_QueryResCount(0, &n), 0);
    EXPECT_EQ(n, 2u);
    MI_SNR_Res_t r;
    ASSERT_EQ(MI_SNR_GetRes(0, 1, &r), 0);
    EXPECT_EQ(r.stOutputSize.u16Width, 1920);
    MI_SNR_PlaneInfo_t pl;
    ASSERT_EQ(MI_SNR_GetPlaneInfo(0, 0, &pl), 0);
    EXPECT_EQ(pl.eBayerId, 3u);
    EXPECT_EQ(pl.ePixPrecision, 2u);
    // Only resolution 1 was narrowed to 1920, so the plane still shows the full width of 3840.
    EXPECT_EQ(pl.stCapRect.u16Width, 3840);
    MI_SNR_PADInfo_t pad;
    ASSERT_EQ(MI_SNR_GetPadInfo(0, &pad), 0);
    EXPECT_EQ(pad.eIntfMode, 0u);
    EXPECT_EQ(pad.unIntfAttr.stBt656Attr.eClkEdge, 1u);
}

TEST_F(ControlTest, RecordsReadBackAsStored) {
    // An ASSERT inside a helper returns only from that helper. The wrapper turns such a failure
    // into a stop of this test, which would otherwise go on with an incomplete chain.
    ASSERT_NO_FATAL_FAILURE(chain::build());
    MI_VENC_ChnAttr_t a;
    ASSERT_EQ(MI_VENC_GetChnAttr(0, 0, &a), 0);
    EXPECT_EQ(a.stVeAttr.stAttrH265e.u32BufSize, 3342336u);
    EXPECT_EQ(a.stRcAttr.stAttrH265Abr.u32BitRate, 3200000u);
    // The record read back starts as zeros and so differs from the one stored. A getter that
    // reported success without filling it would fail the comparison.
    MI_VENC_SuperFrameCfg_t sf{1, 4096000, 4096000, 0}, back{};
    ASSERT_EQ(MI_VENC_SetSuperFrameCfg(0, 0, &sf), 0);  // after start and bind: accepted
    ASSERT_EQ(MI_VENC_GetSuperFrameCfg(0, 0, &back), 0);
    EXPECT_EQ(memcmp(&sf, &back, sizeof sf), 0);
    MI_SCL_OutPortParam_t sp;
    ASSERT_EQ(MI_SCL_GetOutputPortParam(0, 0, 1, &sp), 0);
    EXPECT_EQ(sp.stSCLOutputSize.u16Width, 640);
    EXPECT_EQ(sp.ePixelFormat, 0u);
    MI_ISP_IQ_ColorToGray_t grey{1}, gback{0};
    ASSERT_EQ(MI_ISP_IQ_SetColorToGray(0, 0, &grey), 0);
    ASSERT_EQ(MI_ISP_IQ_GetColorToGray(0, 0, &gback), 0);
    EXPECT_EQ(gback.bEnable, 1u);
    MI_ISP_AE_FlickerExType_t fl{}, fback{};
    fl.bEnable = 1;
    fl.u8AmpSensitivity = 70;
    fl.eFlickerType = 1;
    ASSERT_EQ(MI_ISP_AE_SetFlickerEx(0, 0, &fl), 0);
    ASSERT_EQ(MI_ISP_AE_GetFlickerEx(0, 0, &fback), 0);
    EXPECT_EQ(memcmp(&fl, &fback, sizeof fl), 0);
    // Statistics come from the picture: none before the first frame.
    static MI_ISP_AWB_HW_AvgStats_t stats;
    // Before any step there is no picture to measure, and the call says so instead of returning
    // zeros. One step is enough for the same call to succeed.
    EXPECT_EQ(MI_ISP_AWB_GetAwbHwAvgStats(0, 0, &stats), E(E_MI_MODULE_ID_ISP, MI_ERR_BUF_EMPTY));
    ASSERT_EQ(sim_video_step(1), 1);
    ASSERT_EQ(MI_ISP_AWB_GetAwbHwAvgStats(0, 0, &stats), 0);
    EXPECT_EQ(stats.u32BlkCols, 128u);
    // The barcode's first cells are black (index 0), the gradient below is not.
    EXPECT_LT(stats.nAvg[0].u8AvgG, 40);
    // With 128 blocks per row, as checked above, index 128 * 45 + 64 = 5824 is row 45 at the
    // middle column.
    EXPECT_GT(stats.nAvg[128 * 45 + 64].u8AvgG, 60);
    MI_ISP_AE_ExpoInfoType_t ev;
    ASSERT_EQ(MI_ISP_AE_QueryExposureInfo(0, 0, &ev), 0);
    EXPECT_GT(ev.u32AvgY, 60u);  // the gradient's mean luma, measured
    EXPECT_LT(ev.u32AvgY, 160u);
    // The knob takes effect on the next query, without another frame being stepped.
    sim_knob_set_int("isp.ae_highlight", 300);
    ASSERT_EQ(MI_ISP_AE_QueryExposureInfo(0, 0, &ev), 0);
    EXPECT_EQ(ev.u32HighLightRatio, 300u);
}

TEST_F(ControlTest, LensCorrectionCopiesItsTableAndAttachesToTheIsp) {
    ASSERT_NO_FATAL_FAILURE(chain::build());
    MI_LDC_DevAttr_t lda{0};
    ASSERT_EQ(MI_LDC_CreateDevice(0, &lda), 0);
    // The table lives on the heap so that it can be deleted straight after the channel is created.
    // If the module kept the pointer instead of a copy, the read-back below would reach freed
    // memory.
    std::vector<uint8_t> *table = new std::vector<uint8_t>{1, 2, 3, 4, 5};
    MI_LDC_ChnAttr_t lca{};
    lca.eWorkMode = 1;
    lca.pConfigAddr = table->data();
    lca.u32ConfigSize = 5;
    ASSERT_EQ(MI_LDC_CreateChannel(0, 0, &lca), 0);
    delete table;  // the board frees its copy at once
    uint8_t back[8] = {0};
    // The buffer has room for 8 bytes, so the result 5 is the stored size and not a limit set by
    // the caller. Checking the last entry shows that the copy is complete.
    EXPECT_EQ(sim_ldc_table(0, 0, back, sizeof back), 5);
    EXPECT_EQ(back[4], 5);
    MI_SYS_ChnPort_t isp0 = P(33, 0, 0, 0), isp9 = P(33, 0, 9, 0);
    EXPECT_EQ(MI_LDC_AttachToChn(0, 0, &isp9), E(E_MI_MODULE_ID_LDC, MI_ERR_NOT_PERM));
    ASSERT_EQ(MI_LDC_AttachToChn(0, 0, &isp0), 0);
    // Attaching twice is an error, not a silent success, and so is detaching twice further down.
    EXPECT_EQ(MI_LDC_AttachToChn(0, 0, &isp0), E(E_MI_MODULE_ID_LDC, MI_ERR_EXIST));
    ASSERT_EQ(sim_video_step(1), 1);
    EXPECT_EQ(sim_video_port_frames(43, 0, 0, 0), 1u);
    chain::Got g;
    EXPECT_TRUE(chain::fetch(0, 0, &g));  // frames pass through the correction
    ASSERT_EQ(MI_LDC_DetachFromChn(0, 0, &isp0), 0);
    EXPECT_EQ(MI_LDC_DetachFromChn(0, 0, &isp0), E(E_MI_MODULE_ID_LDC, MI_ERR_UNEXIST));
    ASSERT_EQ(sim_video_step(1), 1);
    // A second frame has run, yet the count is still 1: after the detach, frames no longer pass
    // through the correction channel.
    EXPECT_EQ(sim_video_port_frames(43, 0, 0, 0), 1u);
    // A table of no bytes is the module's to judge: it takes it.
    MI_LDC_ChnAttr_t empty{};
    empty.eWorkMode = 1;
    EXPECT_EQ(MI_LDC_CreateChannel(0, 1, &empty), 0);
}

TEST_F(ControlTest, EveryInjectedFailureIsAnsweredAndChangesNothing) {
    // Each call fails once with its own code; building the chain must report exactly it.
    const char *calls[] = {"MI_SNR_Enable", "MI_VIF_CreateDevGroup", "MI_ISP_CreateChannel", "MI_SCL_SetOutputPortParam",
                           "MI_SYS_ConfigPrivateMMAPool", "MI_VENC_CreateChn", "MI_SYS_BindChnPort2",
                           "MI_SYS_SetChnOutputPortDepth"};
    // Each pass arms one fault and builds the chain from nothing. The reset at the top also clears
    // what the broken build of the previous pass left behind.
    for (const char *fn : calls) {
        SCOPED_TRACE(fn);
        sim_reset();
        sim_clock_set_manual(1);
        sim_fault_inject(fn, 1, 0x0EEE0001);
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter rep(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                            &failures);
            // The chain reports trouble through gtest assertions. The reporter above collects them
            // on this thread, so the expected failure does not fail this test. Its scope ends
            // before the checks below, which must reach the real reporter.
            chain::build();
        }
        // Exactly one failure means the fault was noticed and the build did not go on to report
        // follow-up errors.
        ASSERT_EQ(failures.size(), 1);
        // The message is searched for the code in decimal: 0x0EEE0001 appears as 250478593.
        EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find(std::to_string(0x0EEE0001)), std::string::npos)
            << failures.GetTestPartResult(0).message();
        // A result of zero or more means the call is in the trace, so a call that was made to fail
        // is still recorded.
        EXPECT_GE(sim_trace_find(fn, 0), 0);
    }
    // Run-time calls.
    sim_reset();
    sim_clock_set_manual(1);
    ASSERT_NO_FATAL_FAILURE(chain::build());
    ASSERT_EQ(sim_video_step(1), 1);
    // Faults are held per function. Both are armed here, but the queries below use up only their
    // own, and this one waits until MI_VENC_GetStream is called.
    sim_fault_inject("MI_VENC_GetStream", 1, 0x0EEE0002);
    sim_fault_inject("MI_VENC_Query", 1, 0x0EEE0003);
    MI_VENC_ChnStat_t st;
    EXPECT_EQ(MI_VENC_Query(0, 0, &st), 0x0EEE0003);
    // The fault was good for one call, so the repeated query reaches the encoder and finds the
    // pack of the single step.
    ASSERT_EQ(MI_VENC_Query(0, 0, &st), 0);
    EXPECT_EQ(st.u32CurPacks, 1u);
    MI_VENC_Pack_t pk[2];
    MI_VENC_Stream_t s{};
    // The caller supplies the pack array, and the count passed is the one the query has just
    // reported.
    s.pstPack = pk;
    s.u32PackCount = 1;
    EXPECT_EQ(MI_VENC_GetStream(0, 0, &s, 40), 0x0EEE0002);
    ASSERT_EQ(MI_VENC_Query(0, 0, &st), 0);
    EXPECT_EQ(st.u32CurPacks, 1u);  // the failed fetch took nothing
    sim_fault_inject("MI_SYS_ChnOutputPortGetBuf", 1, 0x0EEE0004);
    MI_SYS_ChnPort_t scl2 = P(34, 0, 0, 2);
    MI_SYS_BufInfo_t bi;
    MI_SYS_BUF_HANDLE h;
    EXPECT_EQ(MI_SYS_ChnOutputPortGetBuf(&scl2, &bi, &h), 0x0EEE0004);
    // The failed attempt did not consume the frame, so the retry gets it. The buffer then has to
    // be given back through its handle.
    EXPECT_EQ(MI_SYS_ChnOutputPortGetBuf(&scl2, &bi, &h), 0);
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h), 0);
    sim_fault_inject("MI_RGN_UpdateCanvas", 1, 0x0EEE0005);
    // The injected code comes back although this test has not called chain::build_regions.
    EXPECT_EQ(MI_RGN_UpdateCanvas(0, 4), 0x0EEE0005);
    EXPECT_EQ(chain::teardown(), 0);
}

TEST_F(ControlTest, TheChainComesBackAfterTeardownWithItsRegionsAndPools) {
    // Regions are built before the chain and only once. The second start-up below calls
    // chain::build alone, so region 3 must have outlived the teardown.
    ASSERT_NO_FATAL_FAILURE(chain::build_regions());
    ASSERT_NO_FATAL_FAILURE(chain::build());
    ASSERT_EQ(chain::teardown(), 0);
    // Second start-up: same pools configured again, regions still attached.
    ASSERT_NO_FATAL_FAILURE(chain::build());
    MI_RGN_CanvasInfo_t c;
    ASSERT_EQ(MI_RGN_GetCanvasInfo(0, 3, &c), 0);
    // The byte 0x11 holds index 1 in both halves. Stride times height covers whole rows, including
    // bytes past the visible width.
    memset((void *)c.virtAddr, 0x11, c.u32Stride * c.stSize.u32Height);  // index 1: red
    // The canvas has to be written before the update, and the update has to come before the step,
    // for the next picture to show it.
    ASSERT_EQ(MI_RGN_UpdateCanvas(0, 3), 0);
    ASSERT_EQ(sim_video_step(1), 1);
    uint32_t w, h, fmt;
    std::vector<uint8_t> pic(640 * 360 * 2);
    // Two bytes per pixel make 640 * 360 * 2 = 460800 bytes, and the call must deliver all of
    // them.
    ASSERT_EQ(sim_video_picture(2, 8, 2, 0, pic.data(), pic.size(), &w, &h, &fmt), (long)pic.size());
    EXPECT_EQ(fmt, 0u);
    // Region 3 at (22, 6): packed 4:2:2, luma at even bytes, red's luma is 82.
    EXPECT_EQ(pic[(size_t)10 * 640 * 2 + 30 * 2], 82);
    // The snapshot shows it: red at the region's place, the scene elsewhere.
    chain::Got g;
    ASSERT_TRUE(chain::fetch(8, 2, &g));
    int jw = 0, jh = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(chain::decode_jpeg(g.data, &jw, &jh, &rgb));
    // Three bytes per pixel: this is column 60 of row 12. JPEG is lossy, so the colour is checked
    // against limits and not exact values.
    const uint8_t *px = &rgb[((size_t)12 * jw + 60) * 3];
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[1], 60);
    EXPECT_LT(px[2], 60);
    px = &rgb[((size_t)200 * jw + 300) * 3];
    // All three conditions together mean red, so the scene may meet one or two of them and still
    // pass.
    EXPECT_FALSE(px[0] > 200 && px[1] < 60 && px[2] < 60);
    ASSERT_EQ(chain::teardown(), 0);
}

}  // namespace
