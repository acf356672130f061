// What the ISP's image-control records do to its output, with MI calls alone: exposure
// compensation from the tuning file, WDR, white balance and grey against independent models,
// the tuning-file format, the statistics measured from the picture, and the records it refuses.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dravik_test.h"
#include "video_chain.h"

namespace {

constexpr MI_S32 E(int reason) { return MI_DEF_ERR(E_MI_MODULE_ID_ISP, reason); }
const uint32_t W = 3840, H = 2160;
const uint32_t kKey = 0x4B565244;

struct Picture {
    std::vector<uint8_t> px;
    const uint8_t *y() const { return px.data(); }
    const uint8_t *uv() const { return px.data() + (size_t)W * H; }
};

// A scene file: one NV12 frame of the sensor's size, luma and chroma from functions.
void write_scene(const std::string &path, const std::function<uint8_t(uint32_t, uint32_t)> &luma, uint8_t u,
                 uint8_t v) {
    std::vector<uint8_t> f((size_t)W * H * 3 / 2);
    for (uint32_t r = 0; r < H; r++)
        for (uint32_t x = 0; x < W; x++) f[(size_t)r * W + x] = luma(x, r);
    for (size_t i = 0; i < (size_t)W * H / 2; i += 2) {
        f[(size_t)W * H + i] = u;
        f[(size_t)W * H + i + 1] = v;
    }
    FILE *out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fwrite(f.data(), 1, f.size(), out), f.size());
    fclose(out);
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &b) {
    FILE *out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    if (!b.empty()) fwrite(b.data(), 1, b.size(), out);  // an empty vector's data() may be NULL
    fclose(out);
}

std::vector<uint8_t> le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

std::vector<uint8_t> tuning(int32_t comp) {
    std::vector<uint8_t> b = le32(kKey), c = le32((uint32_t)comp);
    b.insert(b.end(), c.begin(), c.end());
    return b;
}

class IspEffects : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        sim_clock_set_manual(1);
        chain::Options o;
        o.main = o.sub = o.jpeg = false;
        ASSERT_NO_FATAL_FAILURE(chain::build(o));
    }
    void TearDown() override {
        unsetenv("DRAVIK_SCENE_FILE");
        sim_reset();
    }
    // One frame through the chain: what the ISP took in (the VIF's output) and put out.
    void step(Picture *in, Picture *out) {
        ASSERT_EQ(sim_video_step(1), 1);
        in->px.assign((size_t)W * H * 3 / 2, 0);
        out->px.assign((size_t)W * H * 3 / 2, 0);
        ASSERT_GT(sim_video_picture(6, 0, 0, 0, in->px.data(), in->px.size(), nullptr, nullptr, nullptr), 0);
        ASSERT_GT(sim_video_picture(33, 0, 0, 0, out->px.data(), out->px.size(), nullptr, nullptr, nullptr), 0);
    }
    void use_scene(const std::string &name, const std::function<uint8_t(uint32_t, uint32_t)> &luma, uint8_t u = 128,
                   uint8_t v = 128) {
        std::string path = root_.dir() + "/" + name;
        ASSERT_NO_FATAL_FAILURE(write_scene(path, luma, u, v));
        setenv("DRAVIK_SCENE_FILE", path.c_str(), 1);
    }
    int32_t load(const std::string &name, const std::vector<uint8_t> &bytes) {
        std::string path = root_.dir() + "/" + name;
        write_bytes(path, bytes);
        return MI_ISP_ApiCmdLoadBinFile(0, 0, path.c_str(), kKey);
    }
    dravik_test::TempRoot root_;
};

// The luma model of the records: compensation c, then the WDR curve on 16..235.
uint8_t luma_model(int y, int comp, bool wdr) {
    double v = y;
    if (comp && y > 16) v = std::min(255.0, 16 + (y - 16) * std::pow(2.0, comp / 10.0));
    if (wdr && v >= 16 && v <= 235) v = 16 + 219 * std::pow((v - 16) / 219, 0.7);
    return (uint8_t)std::lround(v);
}

size_t luma_mismatches(const Picture &in, const Picture &out, int comp, bool wdr) {
    size_t bad = 0;
    for (size_t i = 0; i < (size_t)W * H; i++) bad += out.y()[i] != luma_model(in.y()[i], comp, wdr);
    return bad;
}

TEST_F(IspEffects, PowerOnRecordsLeaveFramesByteIdentical) {
    Picture in, out;
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    EXPECT_TRUE(in.px == out.px);
    // The same records written back explicitly, a neutral white balance and LTM alone change
    // nothing either.
    MI_ISP_IQ_ColorToGray_t g{};
    MI_ISP_IQ_WdrType_t w{};
    MI_ISP_IQ_WdrLtmType_t l{};
    l.bEnable = l.enOpType = 1;
    MI_ISP_AWB_AttrType_t a{};
    ASSERT_EQ(MI_ISP_IQ_SetColorToGray(0, 0, &g), 0);
    ASSERT_EQ(MI_ISP_IQ_SetWdr(0, 0, &w), 0);
    ASSERT_EQ(MI_ISP_IQ_SetWdrLtm(0, 0, &l), 0);
    ASSERT_EQ(MI_ISP_AWB_SetAttr(0, 0, &a), 0);
    ASSERT_EQ(load("zero.bin", le32(kKey)), 0);
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    EXPECT_TRUE(in.px == out.px);
}

TEST_F(IspEffects, GreyMakesEveryChromaByte128AndKeepsLuma) {
    MI_ISP_IQ_ColorToGray_t g{1};
    ASSERT_EQ(MI_ISP_IQ_SetColorToGray(0, 0, &g), 0);
    Picture in, out;
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    EXPECT_EQ(memcmp(in.y(), out.y(), (size_t)W * H), 0);
    size_t not_grey = 0, coloured_in = 0;
    for (size_t i = 0; i < (size_t)W * H / 2; i++) {
        not_grey += out.uv()[i] != 128;
        coloured_in += in.uv()[i] != 128;
    }
    EXPECT_EQ(not_grey, 0u);
    EXPECT_GT(coloured_in, (size_t)W * H / 4);  // the scene has colour to lose
}

TEST_F(IspEffects, LumaFollowsCompensationAndWdrCurveExactly) {
    struct Case {
        int32_t comp;
        uint32_t wdr_enable, wdr_on;
    } cases[] = {{10, 0, 0}, {-20, 0, 0}, {0, 1, 1}, {20, 1, 1}, {0, 1, 0}, {0, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("comp " + std::to_string(c.comp) + " wdr " + std::to_string(c.wdr_enable) + "," +
                     std::to_string(c.wdr_on));
        ASSERT_EQ(load("t.bin", tuning(c.comp)), 0);
        MI_ISP_IQ_WdrType_t w{};
        w.bEnable = c.wdr_enable;
        w.enOpType = c.wdr_on;
        ASSERT_EQ(MI_ISP_IQ_SetWdr(0, 0, &w), 0);
        Picture in, out;
        ASSERT_NO_FATAL_FAILURE(step(&in, &out));
        EXPECT_EQ(luma_mismatches(in, out, c.comp, c.wdr_enable == 1 && c.wdr_on == 1), 0u);
        if (c.comp == 0) {
            EXPECT_EQ(memcmp(in.uv(), out.uv(), (size_t)W * H / 2), 0);  // luma only
        }
    }
}

TEST_F(IspEffects, WdrLiftsShadowsMoreThanHighlights) {
    MI_ISP_IQ_WdrType_t w{};
    w.bEnable = w.enOpType = 1;
    ASSERT_EQ(MI_ISP_IQ_SetWdr(0, 0, &w), 0);
    Picture in, out;
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    // The darkest and the brightest tenth of the scene's gradient: the darker gains more.
    int dark = -1, bright = -1;
    for (size_t i = 0; i < (size_t)W * H && (dark < 0 || bright < 0); i++) {
        if (in.y()[i] == 60) dark = out.y()[i] - 60;
        if (in.y()[i] == 180) bright = out.y()[i] - 180;
    }
    ASSERT_GE(dark, 0);
    ASSERT_GE(bright, 0);
    EXPECT_GT(dark, bright + 10) << dark << " " << bright;
}

TEST_F(IspEffects, TuningFileFormatAndCodes) {
    const int32_t illegal = E(MI_ERR_ILLEGAL_PARAM);
    ASSERT_EQ(load("good.bin", tuning(10)), 0);
    std::vector<uint8_t> partial = le32(kKey);
    partial.push_back(5);
    partial.push_back(0);
    std::vector<uint8_t> trailing = tuning(-10);
    trailing.insert(trailing.end(), 100, 0x7F);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t code;
    } cases[] = {
        {"wrong_key.bin", tuning(0), 0},  // key replaced below
        {"short.bin", {0x44, 0x52, 0x56}, illegal},
        {"partial.bin", partial, illegal},
        {"high.bin", tuning(21), illegal},
        {"low.bin", tuning(-21), illegal},
    };
    cases[0].bytes[0] ^= 1;
    cases[0].code = illegal;
    for (const Case &c : cases) EXPECT_EQ(load(c.name, c.bytes), c.code) << c.name;
    EXPECT_EQ(MI_ISP_ApiCmdLoadBinFile(0, 0, (root_.dir() + "/missing.bin").c_str(), kKey), E(MI_ERR_FAILED));
    EXPECT_EQ(MI_ISP_ApiCmdLoadBinFile(0, 0, root_.dir().c_str(), kKey), E(MI_ERR_FAILED));  // a folder
    // The calibration file likewise must be readable; its content is the ISP's own business.
    write_bytes(root_.dir() + "/cali.data", {});
    EXPECT_EQ(MI_ISP_ApiCmdLoadCaliData(0, 0, 7, (root_.dir() + "/cali.data").c_str()), 0);
    EXPECT_EQ(MI_ISP_ApiCmdLoadCaliData(0, 0, 7, (root_.dir() + "/missing.data").c_str()), E(MI_ERR_FAILED));
    EXPECT_EQ(MI_ISP_ApiCmdLoadCaliData(0, 0, 7, root_.dir().c_str()), E(MI_ERR_FAILED));
    // None of the refused files was taken: the good one's +1 EV still holds.
    Picture in, out;
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    EXPECT_EQ(luma_mismatches(in, out, 10, false), 0u);
    // Bytes after the compensation are not read; the key alone means 0.
    ASSERT_EQ(load("trailing.bin", trailing), 0);
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    EXPECT_EQ(luma_mismatches(in, out, -10, false), 0u);
    ASSERT_EQ(load("key.bin", le32(kKey)), 0);
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    EXPECT_TRUE(in.px == out.px);
    // The channel going takes the file with it.
    ASSERT_EQ(load("good.bin", tuning(10)), 0);
    ASSERT_EQ(MI_ISP_DisableOutputPort(0, 0, 0), 0);
    ASSERT_EQ(MI_ISP_StopChannel(0, 0), 0);
    ASSERT_EQ(MI_ISP_DestroyChannel(0, 0), 0);
    MI_ISP_ChannelAttr_t ica{};
    ica.u32SensorBindId = 1;
    ASSERT_EQ(MI_ISP_CreateChannel(0, 0, &ica), 0);
    ASSERT_EQ(MI_ISP_StartChannel(0, 0), 0);
    MI_ISP_OutPortParam_t iop{};
    iop.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    ASSERT_EQ(MI_ISP_SetOutputPortParam(0, 0, 0, &iop), 0);
    ASSERT_EQ(MI_ISP_EnableOutputPort(0, 0, 0), 0);
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    EXPECT_TRUE(in.px == out.px);
}

// Mean R/G and B/G of the ISP's white-balance blocks.
void colour_ratios(double *rg, double *bg) {
    static MI_ISP_AWB_HW_AvgStats_t st;
    ASSERT_EQ(MI_ISP_AWB_GetAwbHwAvgStats(0, 0, &st), 0);
    double r = 0, g = 0, b = 0;
    for (const MI_ISP_AWB_AvgBlk_t &k : st.nAvg) {
        r += k.u8AvgR;
        g += k.u8AvgG;
        b += k.u8AvgB;
    }
    *rg = r / g;
    *bg = b / g;
}

TEST_F(IspEffects, WhiteBalanceShiftsChromaOnlyAndKeepsLuma) {
    // A grey scene from dark to bright.
    ASSERT_NO_FATAL_FAILURE(use_scene("grey.nv12", [](uint32_t x, uint32_t) { return (uint8_t)(40 + x * 160 / W); }));
    Picture in, out;
    double rg0, bg0;
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    ASSERT_NO_FATAL_FAILURE(colour_ratios(&rg0, &bg0));
    EXPECT_NEAR(rg0, 1.0, 0.01);
    EXPECT_NEAR(bg0, 1.0, 0.01);
    struct Case {
        uint32_t kelvin;
        int sign;  // of the change of R/G; B/G goes the other way
    } cases[] = {{3000, -1}, {8000, +1}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kelvin);
        MI_ISP_AWB_AttrType_t a{};
        a.eOpType = c.kelvin;
        ASSERT_EQ(MI_ISP_AWB_SetAttr(0, 0, &a), 0);
        // Statistics are measured on every fourth frame.
        for (int i = 0; i < 4; i++) ASSERT_NO_FATAL_FAILURE(step(&in, &out));
        double rg, bg;
        ASSERT_NO_FATAL_FAILURE(colour_ratios(&rg, &bg));
        EXPECT_EQ(memcmp(in.y(), out.y(), (size_t)W * H), 0);
        if (c.sign == 0) {
            EXPECT_TRUE(in.px == out.px);
        } else {
            EXPECT_GT(c.sign * (rg - rg0), 0.1);
            EXPECT_LT(c.sign * (bg - bg0), -0.1);
        }
    }
}

// The balanced chroma of one 2 x 2 block in double precision: RGB of the block's mean luma
// (after the luma table) and its chroma, red x T / 5000 and blue x 5000 / T, scaled back to
// the block's luma; black blocks keep their chroma. False on the edge between black and not
// black, where single and double precision may take different sides.
bool wb_model(int ysum, int u, int v, double kelvin, int *nu, int *nv) {
    const double yy = 1.164 * (ysum / 4.0 - 16), uu = u - 128, vv = v - 128;
    const double r = (yy + 1.596 * vv) * kelvin / 5000, g = yy - 0.392 * uu - 0.813 * vv,
                 b = (yy + 2.017 * uu) * 5000 / kelvin;
    const double l = 0.299 * r + 0.587 * g + 0.114 * b;
    if (std::fabs(yy) < 1e-3 || std::fabs(l) < 1e-2) return false;
    if (yy < 0 || l < 0) {
        *nu = u, *nv = v;
        return true;
    }
    auto chroma = [](double c) { return (int)std::min(255.0, std::max(0.0, std::floor(c + 128.5))); };
    *nu = chroma((yy / l * b - yy) / 2.017);
    *nv = chroma((yy / l * r - yy) / 1.596);
    return true;
}

TEST_F(IspEffects, WhiteBalanceMatchesAModelOnEveryBlockOfARandomPicture) {
    // Random bytes reach every corner: black blocks, saturated colours, chroma at both ends.
    std::vector<uint8_t> scene((size_t)W * H * 3 / 2);
    std::mt19937 rng(11);
    for (uint8_t &b : scene) b = (uint8_t)rng();
    write_bytes(root_.dir() + "/random.nv12", scene);
    setenv("DRAVIK_SCENE_FILE", (root_.dir() + "/random.nv12").c_str(), 1);
    // With compensation and WDR the balance works on the luma the table put out.
    ASSERT_EQ(load("plus.bin", tuning(10)), 0);
    MI_ISP_IQ_WdrType_t w{};
    w.bEnable = w.enOpType = 1;
    ASSERT_EQ(MI_ISP_IQ_SetWdr(0, 0, &w), 0);
    for (uint32_t kelvin : {3000u, 8000u, 2000u, 10000u}) {
        SCOPED_TRACE(kelvin);
        MI_ISP_AWB_AttrType_t a{};
        a.eOpType = kelvin;
        ASSERT_EQ(MI_ISP_AWB_SetAttr(0, 0, &a), 0);
        Picture in, out;
        ASSERT_NO_FATAL_FAILURE(step(&in, &out));
        ASSERT_EQ(luma_mismatches(in, out, 10, true), 0u);
        size_t off = 0, edge = 0, changed = 0;
        for (uint32_t r = 0; r < H / 2; r++)
            for (uint32_t x = 0; x < W; x += 2) {
                const uint8_t *l0 = out.y() + (size_t)2 * r * W + x, *l1 = l0 + W;
                const size_t k = (size_t)r * W + x;
                int nu, nv;
                if (!wb_model(l0[0] + l0[1] + l1[0] + l1[1], in.uv()[k], in.uv()[k + 1], kelvin, &nu, &nv)) {
                    edge++;
                    continue;
                }
                off += std::abs(out.uv()[k] - nu) > 1 || std::abs(out.uv()[k + 1] - nv) > 1;
                changed += out.uv()[k] != in.uv()[k] || out.uv()[k + 1] != in.uv()[k + 1];
            }
        EXPECT_EQ(off, 0u);
        EXPECT_LT(edge, (size_t)W * H / 4 / 1000);
        EXPECT_GT(changed, (size_t)W * H / 8);
    }
}

TEST_F(IspEffects, FramesStillHeldAreNotWrittenAgain) {
    // The ISP's output frames are reused once let go of: one held by a user must keep its bytes
    // while later frames pass.
    MI_SYS_ChnPort_t isp = chain::P(33, 0, 0, 0);
    ASSERT_EQ(MI_SYS_SetChnOutputPortDepth(0, &isp, 2, 3), 0);
    ASSERT_EQ(load("plus.bin", tuning(10)), 0);
    MI_ISP_IQ_ColorToGray_t g{1};
    ASSERT_EQ(MI_ISP_IQ_SetColorToGray(0, 0, &g), 0);
    ASSERT_EQ(sim_video_step(1), 1);
    MI_SYS_BufInfo_t held;
    MI_SYS_BUF_HANDLE h;
    ASSERT_EQ(MI_SYS_ChnOutputPortGetBuf(&isp, &held, &h), 0);
    const uint8_t *p = (const uint8_t *)held.stFrameData.pVirAddr[0];
    const std::vector<uint8_t> copy(p, p + held.stFrameData.u32BufSize);
    size_t differ = 0;
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(sim_video_step(1), 1);
        MI_SYS_BufInfo_t bi;
        MI_SYS_BUF_HANDLE hh;
        while (MI_SYS_ChnOutputPortGetBuf(&isp, &bi, &hh) == 0) {
            // Later frames differ (the scene moves), so a reused held frame would show.
            differ += memcmp(bi.stFrameData.pVirAddr[0], copy.data(), copy.size()) != 0;
            MI_SYS_ChnOutputPortPutBuf(hh);
        }
    }
    EXPECT_GE(differ, 5u);
    EXPECT_EQ(memcmp(p, copy.data(), copy.size()), 0);
    MI_SYS_ChnOutputPortPutBuf(h);
}

TEST_F(IspEffects, RefusedRecordsAnswerIllegalParamAndStayAsTheyWere) {
    const int32_t illegal = E(MI_ERR_ILLEGAL_PARAM);
    MI_ISP_IQ_ColorToGray_t g{2};
    EXPECT_EQ(MI_ISP_IQ_SetColorToGray(0, 0, &g), illegal);
    for (int word = 0; word < 2; word++) {
        MI_ISP_IQ_WdrType_t w{};
        MI_ISP_IQ_WdrLtmType_t l{};
        (word ? w.enOpType : w.bEnable) = 2;
        (word ? l.enOpType : l.bEnable) = 2;
        EXPECT_EQ(MI_ISP_IQ_SetWdr(0, 0, &w), illegal) << word;
        EXPECT_EQ(MI_ISP_IQ_SetWdrLtm(0, 0, &l), illegal) << word;
    }
    for (uint32_t kelvin : {1u, 1999u, 10001u}) {
        MI_ISP_AWB_AttrType_t a{};
        a.eOpType = kelvin;
        EXPECT_EQ(MI_ISP_AWB_SetAttr(0, 0, &a), illegal) << kelvin;
    }
    MI_ISP_AWB_AttrType_t a{};
    a.bEnable = 2;
    EXPECT_EQ(MI_ISP_AWB_SetAttr(0, 0, &a), illegal);
    for (int field = 0; field < 3; field++) {
        MI_ISP_AE_FlickerExType_t f{};
        (field == 0 ? f.bEnable : field == 1 ? f.enOpType : f.eFlickerType) = 2;
        EXPECT_EQ(MI_ISP_AE_SetFlickerEx(0, 0, &f), illegal) << field;
    }
    // The limits themselves pass; what was refused left the stored records alone.
    for (uint32_t kelvin : {2000u, 10000u}) {
        a = MI_ISP_AWB_AttrType_t{};
        a.eOpType = kelvin;
        EXPECT_EQ(MI_ISP_AWB_SetAttr(0, 0, &a), 0) << kelvin;
    }
    MI_ISP_AWB_AttrType_t bad{};
    bad.eOpType = 1;
    EXPECT_EQ(MI_ISP_AWB_SetAttr(0, 0, &bad), illegal);
    MI_ISP_AWB_AttrType_t back{};
    ASSERT_EQ(MI_ISP_AWB_GetAttr(0, 0, &back), 0);
    EXPECT_EQ(back.eOpType, 10000u);
    MI_ISP_IQ_WdrType_t wback{};
    ASSERT_EQ(MI_ISP_IQ_GetWdr(0, 0, &wback), 0);
    EXPECT_EQ(wback.bEnable, 0u);
    MI_ISP_IQ_ColorToGray_t gback{};
    ASSERT_EQ(MI_ISP_IQ_GetColorToGray(0, 0, &gback), 0);
    EXPECT_EQ(gback.bEnable, 0u);
    // Strategy words take any value.
    MI_ISP_AE_StrategyType_t st{};
    st.au32Table[5] = 0xFFFFFFFF;
    EXPECT_EQ(MI_ISP_AE_SetStrategy(0, 0, &st), 0);
}

struct Expo {
    MI_ISP_AE_ExpoInfoType_t ev;
    MI_ISP_AE_StrategyExInfoType_t s;
};
void query(Expo *e) {
    ASSERT_EQ(MI_ISP_AE_QueryExposureInfo(0, 0, &e->ev), 0);
    ASSERT_EQ(MI_ISP_AE_QueryStrategyExInfo(0, 0, &e->s), 0);
}

TEST_F(IspEffects, ExposureStatisticsFollowTheScene) {
    // Flat and dark: mean 60, nothing bright, highlights at the mean.
    ASSERT_NO_FATAL_FAILURE(use_scene("dark.nv12", [](uint32_t, uint32_t) { return (uint8_t)60; }));
    Picture in, out;
    ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    Expo dark;
    ASSERT_NO_FATAL_FAILURE(query(&dark));
    EXPECT_EQ(dark.ev.u32SceneLuma, 60u);
    EXPECT_EQ(dark.ev.u32AvgY, 60u);
    EXPECT_EQ(dark.ev.u32HighLightRatio, 100u);
    EXPECT_EQ(dark.s.u16BrightPercent, 0u);
    EXPECT_EQ(dark.ev.u32TargetLuma, 128u);
    EXPECT_EQ(dark.ev.u32ShutterUs, 10000u);
    EXPECT_EQ(dark.ev.u32SensorGainX1024, 1024u);
    EXPECT_EQ(dark.ev.u32IspGainX1024, 1024u);
    // A dark room with a bright window (the right 10% at 230): few bright samples, highlights
    // far above the mean. The output's mean follows the compensation, the input's does not.
    ASSERT_NO_FATAL_FAILURE(use_scene("window.nv12", [](uint32_t x, uint32_t) { return (uint8_t)(x >= W * 9 / 10 ? 230 : 40); }));
    ASSERT_EQ(load("plus.bin", tuning(10)), 0);
    for (int i = 0; i < 4; i++) ASSERT_NO_FATAL_FAILURE(step(&in, &out));
    Expo win;
    ASSERT_NO_FATAL_FAILURE(query(&win));
    EXPECT_EQ(win.ev.u32SceneLuma, 59u);  // 0.9 x 40 + 0.1 x 230
    EXPECT_EQ(win.s.u16BrightPercent, 10u);
    EXPECT_EQ(win.ev.u32HighLightRatio, 390u);  // 100 x 230 / 59
    EXPECT_EQ(win.ev.u32AvgY, 83u);             // 0.9 x 64 + 0.1 x 255 (clamped)
    EXPECT_EQ(win.ev.u32ShutterUs, 20000u);
    EXPECT_EQ(win.ev.u32SensorGainX1024, 1024u);
    // At 30 fps +2 EV no longer fits the frame period: the sensor gain takes the rest.
    ASSERT_EQ(MI_SNR_SetFps(0, 30), 0);
    ASSERT_EQ(load("plus2.bin", tuning(20)), 0);
    Expo fast;
    ASSERT_NO_FATAL_FAILURE(query(&fast));
    EXPECT_EQ(fast.ev.u32ShutterUs, 33333u);
    EXPECT_EQ(fast.ev.u32SensorGainX1024, 1229u);  // 1024 x 40000 / 33333
    // Knobs override their words.
    sim_knob_set_int("isp.ae_highlight", 300);
    sim_knob_set_int("isp.ae_bright_percent", 30);
    sim_knob_set_int("isp.ae_shutter_us", 777);
    sim_knob_set_int("isp.ae_scene_luma", 5);
    Expo k;
    ASSERT_NO_FATAL_FAILURE(query(&k));
    EXPECT_EQ(k.ev.u32HighLightRatio, 300u);
    EXPECT_EQ(k.s.u16BrightPercent, 30u);
    EXPECT_EQ(k.ev.u32ShutterUs, 777u);
    EXPECT_EQ(k.ev.u32SceneLuma, 5u);
}

}  // namespace
