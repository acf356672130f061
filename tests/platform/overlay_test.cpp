// Overlay regions composited onto the frames of the ports they are attached to: palette
// colours where shown, nothing where index 0 or hidden, layers, alphas, clipping, formats.
#include <gtest/gtest.h>

#include <cmath>

#include "dravik_test.h"
#include "video_chain.h"

namespace {

using chain::P;

struct Yuv {
    int y, u, v;
};

// BT.601 limited range, in double precision.
Yuv ref_yuv(int r, int g, int b) {
    double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    double u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    double v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
    return Yuv{(int)std::lround(y), (int)std::lround(u), (int)std::lround(v)};
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        sim_clock_set_manual(1);
        chain::Options o;
        o.sub = o.jpeg = false;
        ASSERT_NO_FATAL_FAILURE(chain::build(o));
        ASSERT_NO_FATAL_FAILURE(chain::build_regions());
        pic_.resize(3840 * 2160 * 3 / 2);
    }
    void TearDown() override { sim_reset(); }

    // Steps one frame and keeps the composited picture of scaler port 0.
    void step() {
        ASSERT_EQ(sim_video_step(1), 1);
        uint32_t w, h, f;
        ASSERT_EQ(sim_video_picture(34, 0, 0, 0, pic_.data(), pic_.size(), &w, &h, &f), (long)pic_.size());
        chain::Got g;
        ASSERT_TRUE(chain::fetch(0, 0, &g));
        es_.insert(es_.end(), g.data.begin(), g.data.end());
    }
    Yuv at(int x, int y) const {
        const uint8_t *uv = pic_.data() + 3840 * 2160 + (size_t)(y / 2) * 3840 + (x & ~1);
        return Yuv{pic_[(size_t)y * 3840 + x], uv[0], uv[1]};
    }
    MI_RGN_CanvasInfo_t canvas(MI_U32 h) {
        MI_RGN_CanvasInfo_t c;
        memset(&c, 0, sizeof c);
        EXPECT_EQ(MI_RGN_GetCanvasInfo(0, h, &c), 0);
        return c;
    }
    void move(MI_U32 h, MI_U32 x, MI_U32 y, MI_U32 layer, bool show = true, uint8_t fg = 255) {
        MI_SYS_ChnPort_t p = P(34, 0, 0, 0);
        MI_RGN_ChnPortParam_t d = chain::display(x, y, layer);
        d.bShow = show;
        d.stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8FgAlpha = fg;
        ASSERT_EQ(MI_RGN_SetDisplayAttr(0, h, &p, &d), 0);
    }
    std::vector<uint8_t> pic_;
    std::vector<uint8_t> es_;
};

// Fills rows [y0, y1) and columns [x0, x1) of an I4 canvas with an index.
void fill_i4(const MI_RGN_CanvasInfo_t &c, int x0, int y0, int x1, int y1, uint8_t idx) {
    uint8_t *base = (uint8_t *)c.virtAddr;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            uint8_t &b = base[(size_t)y * c.u32Stride + x / 2];
            b = (x & 1) ? (uint8_t)((b & 0x0F) | idx << 4) : (uint8_t)((b & 0xF0) | idx);
        }
}

TEST_F(OverlayTest, ShownI4RegionShowsItsPaletteColoursAndGoesWhenHidden) {
    // Region 0 moved away from the barcode and the moving bar.
    ASSERT_NO_FATAL_FAILURE(move(0, 2000, 1500, 1, false));
    ASSERT_NO_FATAL_FAILURE(step());
    Yuv bg_left = at(2010, 1510), bg_red = at(2080, 1510), bg_blue = at(2080, 1620);
    MI_RGN_CanvasInfo_t c = canvas(0);
    EXPECT_GT(c.u32Stride, 65u);  // wider than the 65 bytes of a 130-pixel I4 row
    fill_i4(c, 64, 0, 130, 100, 1);   // red
    fill_i4(c, 64, 100, 130, 130, 3); // blue
    // Written but not published: frames keep showing the published canvas.
    uint32_t stride = 0;
    std::vector<uint8_t> work(c.u32Stride * 130), shown(c.u32Stride * 130);
    ASSERT_EQ(sim_rgn_canvas(0, 0, work.data(), work.size(), &stride), (long)work.size());
    ASSERT_EQ(sim_rgn_canvas(0, 1, shown.data(), shown.size(), nullptr), (long)shown.size());
    EXPECT_EQ(stride, c.u32Stride);
    EXPECT_EQ(work[40], 0x11);
    EXPECT_EQ(shown[40], 0);
    MI_RGN_PaletteTable_t pal;
    ASSERT_EQ(sim_rgn_palette(&pal), 0);
    EXPECT_EQ(pal.astElement[5].u8Green, 112);
    ASSERT_NO_FATAL_FAILURE(move(0, 2000, 1500, 1, true));
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_EQ(at(2080, 1510).y, bg_red.y);
    ASSERT_EQ(MI_RGN_UpdateCanvas(0, 0), 0);
    ASSERT_NO_FATAL_FAILURE(step());
    Yuv red = ref_yuv(255, 0, 0), blue = ref_yuv(0, 0, 255);
    Yuv got = at(2080, 1510);
    EXPECT_NEAR(got.y, red.y, 1);
    EXPECT_NEAR(got.u, red.u, 1);
    EXPECT_NEAR(got.v, red.v, 1);
    got = at(2080, 1620);
    EXPECT_NEAR(got.y, blue.y, 1);
    EXPECT_NEAR(got.u, blue.u, 1);
    EXPECT_NEAR(got.v, blue.v, 1);
    EXPECT_EQ(at(2010, 1510).y, bg_left.y);  // index 0 with background alpha 0: transparent
    EXPECT_EQ(at(2010, 1510).u, bg_left.u);
    ASSERT_NO_FATAL_FAILURE(move(0, 2000, 1500, 1, false));
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_EQ(at(2080, 1510).y, bg_red.y);
    EXPECT_EQ(at(2080, 1620).y, bg_blue.y);
    // The same in the decoded stream: pictures 2 (shown) and 3 (hidden).
    auto pics = chain::decode_h265(es_);
    ASSERT_EQ(pics.size(), 4u);
    EXPECT_NEAR(pics[2].luma[(size_t)1510 * 3840 + 2080], red.y, 8);
    EXPECT_NEAR(pics[2].luma[(size_t)1620 * 3840 + 2080], blue.y, 8);
    EXPECT_NEAR(pics[3].luma[(size_t)1510 * 3840 + 2080], bg_red.y, 8);
}

TEST_F(OverlayTest, HigherLayersCoverLowerOnesAndRegionsAreClippedToTheFrame) {
    MI_RGN_CanvasInfo_t c0 = canvas(0), c1 = canvas(1);
    fill_i4(c0, 0, 0, 130, 130, 2);  // green
    fill_i4(c1, 0, 0, 1140, 131, 7); // white
    ASSERT_EQ(MI_RGN_UpdateCanvas(0, 0), 0);
    ASSERT_EQ(MI_RGN_UpdateCanvas(0, 1), 0);
    ASSERT_NO_FATAL_FAILURE(move(0, 2000, 1500, 1));
    ASSERT_NO_FATAL_FAILURE(move(1, 2050, 1550, 100));
    ASSERT_NO_FATAL_FAILURE(step());
    Yuv green = ref_yuv(0, 255, 0), white = ref_yuv(255, 255, 255);
    EXPECT_NEAR(at(2020, 1520).y, green.y, 1);
    EXPECT_NEAR(at(2100, 1600).y, white.y, 1);  // overlap: layer 100 on top
    ASSERT_NO_FATAL_FAILURE(move(0, 2000, 1500, 200));
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_NEAR(at(2100, 1600).y, green.y, 1);
    // Past the right and bottom edges: what is inside is drawn, nothing else is touched.
    ASSERT_NO_FATAL_FAILURE(move(0, 3800, 2100, 1));
    ASSERT_NO_FATAL_FAILURE(move(1, 5000, 5000, 100));
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_NEAR(at(3839, 2159).y, green.y, 1);
    EXPECT_NEAR(at(3800, 2100).y, green.y, 1);
    // A position beyond every frame by its unsigned value (here 16 short of 2^32) shows nothing,
    // rather than landing left of the frame's start.
    ASSERT_NO_FATAL_FAILURE(move(0, 0xFFFFFFF0u, 1000, 1));
    ASSERT_NO_FATAL_FAILURE(move(1, 1000, 0xFFFFFFF0u, 100));
    ASSERT_NO_FATAL_FAILURE(step());
    auto is = [](const Yuv &a, const Yuv &b) {
        return std::abs(a.y - b.y) <= 1 && std::abs(a.u - b.u) <= 1 && std::abs(a.v - b.v) <= 1;
    };
    EXPECT_FALSE(is(at(50, 1050), green));
    EXPECT_FALSE(is(at(3830, 998), green));
    EXPECT_FALSE(is(at(1100, 50), white));
}

TEST_F(OverlayTest, AlphasAndEveryCanvasFormat) {
    MI_SYS_ChnPort_t p = P(34, 0, 0, 0);
    struct Fmt {
        MI_U32 handle, fmt, x;
    } fmts[] = {{10, E_MI_RGN_PIXEL_FORMAT_I2, 2400}, {11, E_MI_RGN_PIXEL_FORMAT_I8, 2500},
                {12, E_MI_RGN_PIXEL_FORMAT_ARGB1555, 2600}};
    for (const Fmt &f : fmts) {
        MI_RGN_Attr_t a{};
        a.stOsdInitParam.ePixelFmt = f.fmt;
        a.stOsdInitParam.stSize = MI_RGN_Size_t{8, 8};
        ASSERT_EQ(MI_RGN_Create(0, f.handle, &a), 0);
        MI_RGN_ChnPortParam_t d = chain::display(f.x, 1800, 10);
        ASSERT_EQ(MI_RGN_AttachToChn(0, f.handle, &p, &d), 0);
    }
    // I2: pixels 0..3 of a byte are bits 0-1, 2-3, 4-5, 6-7: indices 0, 1, 2, 3.
    MI_RGN_CanvasInfo_t c = canvas(10);
    for (int r = 0; r < 8; r++) ((uint8_t *)c.virtAddr)[(size_t)r * c.u32Stride] = 0xE4;
    // I8: index 4 (yellow) everywhere.
    c = canvas(11);
    for (int r = 0; r < 8; r++) memset((uint8_t *)c.virtAddr + (size_t)r * c.u32Stride, 4, 8);
    // ARGB1555: opaque pure blue on the left half, alpha bit clear (background alpha 0) on the right.
    c = canvas(12);
    for (int r = 0; r < 8; r++)
        for (int x = 0; x < 8; x++) {
            uint16_t px = x < 4 ? 0x801F : 0x7C00;
            uint8_t *q = (uint8_t *)c.virtAddr + (size_t)r * c.u32Stride + 2 * x;
            q[0] = (uint8_t)px;
            q[1] = (uint8_t)(px >> 8);
        }
    // The picture under the regions, taken while their canvases are still unpublished (empty).
    ASSERT_NO_FATAL_FAILURE(step());
    Yuv base_i2 = at(2400, 1800), base_argb = at(2606, 1800);
    for (const Fmt &f : fmts) ASSERT_EQ(MI_RGN_UpdateCanvas(0, f.handle), 0);
    ASSERT_NO_FATAL_FAILURE(step());
    Yuv red = ref_yuv(255, 0, 0), green = ref_yuv(0, 255, 0), blue = ref_yuv(0, 0, 255), yellow = ref_yuv(255, 255, 0);
    EXPECT_EQ(at(2400, 1800).y, base_i2.y);
    EXPECT_NEAR(at(2401, 1800).y, red.y, 1);
    EXPECT_NEAR(at(2402, 1800).y, green.y, 1);
    EXPECT_NEAR(at(2403, 1800).y, blue.y, 1);
    EXPECT_NEAR(at(2504, 1804).y, yellow.y, 1);
    EXPECT_NEAR(at(2504, 1804).u, yellow.u, 1);
    EXPECT_NEAR(at(2602, 1802).y, blue.y, 1);
    EXPECT_EQ(at(2606, 1800).y, base_argb.y);
    // Foreground alpha 128 blends half of the colour in.
    MI_RGN_CanvasInfo_t c0 = canvas(0);
    fill_i4(c0, 0, 0, 130, 130, 7);
    ASSERT_EQ(MI_RGN_UpdateCanvas(0, 0), 0);
    ASSERT_NO_FATAL_FAILURE(move(0, 2000, 1500, 1, false));
    ASSERT_NO_FATAL_FAILURE(step());
    int under = at(2050, 1550).y;
    ASSERT_NO_FATAL_FAILURE(move(0, 2000, 1500, 1, true, 128));
    ASSERT_NO_FATAL_FAILURE(step());
    double want = (ref_yuv(255, 255, 255).y * 128.0 + under * 127.0) / 255.0;
    EXPECT_NEAR(at(2050, 1550).y, want, 1.0);
}

TEST_F(OverlayTest, ARegionAttachedToTheIspShowsOnEveryPortAfterIt) {
    MI_RGN_Attr_t a{};
    a.stOsdInitParam.ePixelFmt = E_MI_RGN_PIXEL_FORMAT_I4;
    a.stOsdInitParam.stSize = MI_RGN_Size_t{64, 64};
    ASSERT_EQ(MI_RGN_Create(0, 20, &a), 0);
    MI_SYS_ChnPort_t isp = P(33, 0, 0, 0);
    MI_RGN_ChnPortParam_t d = chain::display(2400, 1600, 1);
    ASSERT_EQ(MI_RGN_AttachToChn(0, 20, &isp, &d), 0);
    fill_i4(canvas(20), 0, 0, 64, 64, 3);  // blue
    ASSERT_EQ(MI_RGN_UpdateCanvas(0, 20), 0);
    ASSERT_NO_FATAL_FAILURE(step());
    Yuv blue = ref_yuv(0, 0, 255), got = at(2430, 1630);
    EXPECT_NEAR(got.y, blue.y, 1);
    EXPECT_NEAR(got.u, blue.u, 1);
    EXPECT_NEAR(got.v, blue.v, 1);
}

TEST_F(OverlayTest, RegionsOutliveTheirChannelAndApplyToItsSuccessor) {
    MI_RGN_CanvasInfo_t c0 = canvas(0);
    fill_i4(c0, 0, 0, 130, 130, 1);
    ASSERT_EQ(MI_RGN_UpdateCanvas(0, 0), 0);
    ASSERT_NO_FATAL_FAILURE(move(0, 2000, 1500, 1));
    chain::Options o;
    o.sub = o.jpeg = false;
    ASSERT_EQ(chain::teardown(o), 0);
    MI_RGN_ChnPortParam_t d;
    MI_SYS_ChnPort_t p = P(34, 0, 0, 0);
    ASSERT_EQ(MI_RGN_GetDisplayAttr(0, 0, &p, &d), 0);  // still attached
    EXPECT_EQ(d.stPoint.u32X, 2000u);
    ASSERT_NO_FATAL_FAILURE(chain::build(o));
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_NEAR(at(2050, 1550).y, ref_yuv(255, 0, 0).y, 1);
    // Regions go only with MI_RGN_Destroy / MI_RGN_DeInit.
    ASSERT_EQ(MI_RGN_Destroy(0, 0), 0);
    EXPECT_EQ(MI_RGN_GetDisplayAttr(0, 0, &p, &d), MI_DEF_ERR(E_MI_MODULE_ID_RGN, MI_ERR_UNEXIST));
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_NE(at(2050, 1550).y, ref_yuv(255, 0, 0).y);
    ASSERT_EQ(MI_RGN_DeInit(0), 0);
    EXPECT_EQ(MI_RGN_GetCanvasInfo(0, 1, &c0), MI_DEF_ERR(E_MI_MODULE_ID_RGN, MI_ERR_NOT_PERM));
}

}  // namespace
