// Canvas writes and rectangle borders on emulated regions of every pixel format, compared
// pixel by pixel with a model that paints the borders from their geometry in pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dravik.h"
#include "dravik_test.h"
#include "mi_rgn.h"
#include "mi_sys.h"
#include "osd_setup.h"
#include "sim.h"

using dravik_test::HostLogCapture;
using dravik_test::StdoutCapture;

namespace {

// A canvas as pixels: palette indices, or ARGB1555 words for format 0, over every pixel a row's
// stride holds (the padding past the width included).
struct Model {
    uint32_t fmt, stride, rows, cols;
    std::vector<uint32_t> px;
    Model(uint32_t f, uint32_t s, uint32_t r) : fmt(f), stride(s), rows(r) {
        cols = f == 0 ? s / 2 : f == 2 ? s * 4 : f == 3 ? s * 2 : s;
        px.assign((size_t)cols * rows, 0);
    }
    void set(int64_t col, int64_t row, uint32_t v) {
        if (col >= 0 && col < cols && row >= 0 && row < rows) px[(size_t)row * cols + col] = v;
    }
    void hline(int64_t row, int64_t c0, int64_t c1, uint32_t v) {  // [c0, c1)
        for (int64_t c = c0; c < c1; c++) set(c, row, v);
    }
    void vband(int64_t r0, int64_t r1, int64_t c0, int64_t c1, uint32_t v) {
        for (int64_t r = r0; r < r1; r++) hline(r, c0, c1, v);
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((size_t)stride * rows, 0);
        for (uint32_t r = 0; r < rows; r++)
            for (uint32_t c = 0; c < cols; c++) {
                uint32_t v = px[(size_t)r * cols + c];
                uint8_t *row = &out[(size_t)r * stride];
                switch (fmt) {
                case 0: row[2 * c] = (uint8_t)v; row[2 * c + 1] = (uint8_t)(v >> 8); break;
                case 2: row[c / 4] |= (uint8_t)((v & 3) << (2 * (c % 4))); break;
                case 3: row[c / 2] |= (uint8_t)((v & 15) << (4 * (c % 2))); break;
                default: row[c] = (uint8_t)v;
                }
            }
        return out;
    }
};

// Paints one rectangle's border as the board draws it, in pixels.
void paint(Model &m, const osd_rect &r, int b, uint32_t v, bool erase_i8 = false) {
    const int64_t x = r.x, y = r.y, w = r.width, h = r.height, right = x + w, bottom = y + h;
    auto top_bottom = [&](int64_t c0, int64_t c1) {
        for (int t = 0; t < b; t++) {
            m.hline(y + t, c0, c1, v);
            m.hline(bottom - t, c0, c1, v);
        }
    };
    switch (m.fmt) {
    case 0:
        top_bottom(x, right);
        m.vband(y, bottom, x, x + b, v);
        m.vband(y, bottom, right - b + 1, right + 1, v);
        break;
    case 3:  // pairs of pixels; an odd border reaches one pixel further in on each side
        top_bottom(x, x + w / 2 * 2);
        m.vband(y, bottom, x, x + b, v);
        m.vband(y, bottom, right - b + 2, right + 2, v);
        break;
    case 2: {  // quads of pixels; a border not a multiple of 4 adds half a quad on each side
        top_bottom(x, x + w / 4 * 4);
        const int64_t in = 4 * (b / 4) + (b % 4 ? 2 : 0);
        m.vband(y, bottom, x, x + in, v);
        m.vband(y, bottom, right + 4 - in, right + 4, v);
        break;
    }
    case 4: {
        const int64_t L = std::min(w, h) / 8;
        for (int t = 0; t < b; t++)
            for (int64_t c = 0; c < w; c++)
                if (erase_i8 || c < L || c > w - L) {
                    m.set(x + c, y + t, v);
                    m.set(x + c, bottom - t, v);
                }
        for (int64_t rr = 0; rr < h; rr++)
            if (erase_i8 || rr < L || rr > h - L)
                for (int t = 0; t <= b; t++) {
                    if (t == b && b == 0) break;
                    m.set(x + t, y + rr, v);
                    m.set(right - t, y + rr, v);
                }
        break;
    }
    }
}

struct Region {
    uint32_t handle, fmt, width, height;
};

class OsdCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        ASSERT_EQ(MI_SYS_Init(0), 0);
        ST_OSD_Deinit();  // the engine is set up once per process; the emulator was reset
        ASSERT_EQ(ST_OSD_Init(), 0);
        const Region regions[] = {{0, 0, 200, 64}, {1, 2, 256, 64}, {2, 3, 256, 64}, {3, 4, 200, 64},
                                  {4, 3, 3840, 2160}};
        for (const Region &r : regions) {
            osd_region_attr a = {0, r.fmt, r.width, r.height};
            ASSERT_EQ(ST_OSD_Create(r.handle, &a), 0);
        }
        // The stores outlive the regions: empty both on a blank canvas.
        ASSERT_EQ(ST_OSD_DrawRect(2, nullptr, 0, 0, 0, 0), 0);
        ASSERT_EQ(ST_OSD_DrawRect(2, nullptr, 0, 0, 0, 1), 0);
    }
    void TearDown() override {
        sim_reset();
        ST_OSD_Deinit();
    }
    std::vector<uint8_t> canvas(uint32_t h, int published, uint32_t *stride = nullptr) {
        uint32_t s = 0;
        long n = sim_rgn_canvas(h, published, nullptr, 0, &s);
        std::vector<uint8_t> out(n > 0 ? (size_t)n : 0);
        sim_rgn_canvas(h, published, out.data(), out.size(), &s);
        if (stride) *stride = s;
        return out;
    }
    Model model(uint32_t h) {
        MI_RGN_CanvasInfo_t c;
        memset(&c, 0, sizeof c);
        EXPECT_EQ(MI_RGN_GetCanvasInfo(0, h, &c), 0);
        return Model(c.ePixelFmt, c.u32Stride, c.stSize.u32Height);
    }
    // Fills region h's working canvas with pixel value v everywhere (padding included) and
    // answers the model of that canvas.
    Model filled(uint32_t h, uint32_t v) {
        Model m = model(h);
        std::fill(m.px.begin(), m.px.end(), v);
        MI_RGN_CanvasInfo_t c;
        memset(&c, 0, sizeof c);
        EXPECT_EQ(MI_RGN_GetCanvasInfo(0, h, &c), 0);
        const std::vector<uint8_t> b = m.bytes();
        memcpy((void *)c.virtAddr, b.data(), b.size());
        return m;
    }
    size_t publishes(uint32_t h) {
        size_t n = 0;
        std::string want = "MI_RGN_UpdateCanvas(0," + std::to_string(h) + ")";
        for (const std::string &l : dravik_test::trace_lines()) n += l == want;
        return n;
    }
};

}  // namespace

TEST_F(OsdCanvas, BordersOfEveryFormatMatchTheModelAndArePublishedOnce) {
    struct Case {
        uint32_t handle;
        std::vector<osd_rect> rects;
        uint8_t border;
        int32_t colour;
    };
    const Case cases[] = {
        {0, {{10, 4, 40, 20}, {150, 30, 45, 30}}, 3, 0x7C1F},  // ARGB1555, odd border, right edge past the width
        {1, {{8, 4, 40, 24}, {200, 30, 48, 30}}, 5, 2},        // I2, border 5: a full and a half byte each side
        {2, {{10, 4, 40, 20}, {220, 40, 30, 20}}, 3, 9},       // I4, border 3: one full and one half byte
        {2, {{0, 0, 20, 10}}, 4, 15},                          // I4 at the corner, even border
        {3, {{10, 10, 80, 40}}, 2, 200},                       // I8: L = 5, corner marks only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("handle " + std::to_string(c.handle));
        ASSERT_EQ(ST_OSD_DrawRect(c.handle, nullptr, 0, 0, 0, 2), 0);
        ST_OSD_Clear(c.handle, 0);
        sim_trace_clear();
        std::vector<osd_rect> rects = c.rects;
        ASSERT_EQ(ST_OSD_DrawRect(c.handle, rects.data(), (uint32_t)rects.size(), c.border, c.colour, 2), 0);
        Model m = model(c.handle);
        for (const osd_rect &r : c.rects) paint(m, r, c.border, (uint32_t)c.colour & (m.fmt == 0 ? 0xFFFF : 0xFF));
        EXPECT_EQ(canvas(c.handle, 0), m.bytes());
        EXPECT_EQ(canvas(c.handle, 1), m.bytes());
        EXPECT_EQ(publishes(c.handle), 1u);
    }
    // The I8 top band at relative columns 0-4 and 76-79 only.
    uint32_t stride = 0;
    std::vector<uint8_t> px = canvas(3, 0, &stride);
    for (int c = 0; c < 80; c++) EXPECT_EQ(px[10 * stride + 10 + c], (c < 5 || c >= 76) ? 200 : 0) << c;
}

TEST_F(OsdCanvas, ClippingAdjustsTheCallersArrayInBothModes) {
    struct Case {
        uint32_t mode;
        osd_rect in;
        uint8_t border;
        uint16_t width, height;
    };
    const Case cases[] = {
        {0, {3834, 100, 6, 10}, 4, 2, 10},       // reaches the right edge: 3840 - 3834 - 4
        {0, {3000, 100, 100, 10}, 4, 100, 10},   // inside: unchanged
        {0, {100, 2150, 10, 20}, 4, 10, 6},      // bottom edge: 2160 - 2150 - 4
        {0, {3838, 0, 10, 10}, 4, 0, 10},        // closer to the edge than the border: nothing left
        {1, {600, 10, 100, 10}, 4, 36, 10},      // 640 - (600 + 4)
        {1, {640, 350, 10, 20}, 4, 0, 6},        // past the frame: nothing left
        {1, {65536 + 600, 0, 100, 10}, 4, 36, 10},  // x taken modulo 65536
        {7, {5000, 5000, 100, 100}, 4, 100, 100},   // other modes do not clip
    };
    HostLogCapture log;
    for (const Case &c : cases) {
        osd_rect r = c.in;
        EXPECT_EQ(ST_OSD_DrawRect(4, &r, 1, c.border, 1, c.mode), 0);
        EXPECT_EQ(r.width, c.width) << c.in.x << " mode " << c.mode;
        EXPECT_EQ(r.height, c.height) << c.in.y << " mode " << c.mode;
        EXPECT_EQ(r.x, c.in.x);
    }
    // An emptied rectangle was neither drawn nor does it draw a column at the frame's edge.
    log.clear();
    osd_rect thin = {100, 100, 8, 40};
    EXPECT_EQ(ST_OSD_DrawRect(4, &thin, 1, 5, 1, 2), 0);
    EXPECT_TRUE(log.contains("invalid border width"));
}

TEST_F(OsdCanvas, ANewSetErasesThePreviousOneWithItsOwnBorder) {
    osd_rect a[2] = {{100, 100, 200, 100}, {1000, 500, 64, 64}};
    ASSERT_EQ(ST_OSD_DrawRect(4, a, 2, 8, 5, 0), 0);
    // A mode-1 set on the same canvas stays: stores are per mode.
    osd_rect other = {20, 20, 40, 40};
    ASSERT_EQ(ST_OSD_DrawRect(4, &other, 1, 2, 3, 1), 0);
    osd_rect b = {400, 300, 100, 50};
    ASSERT_EQ(ST_OSD_DrawRect(4, &b, 1, 2, 6, 0), 0);
    Model m = model(4);
    paint(m, other, 2, 3);
    paint(m, b, 2, 6);
    EXPECT_EQ(canvas(4, 1), m.bytes());
    // Count 0 without an array erases the set and publishes.
    sim_trace_clear();
    ASSERT_EQ(ST_OSD_DrawRect(4, nullptr, 0, 2, 6, 0), 0);
    Model only_other = model(4);
    paint(only_other, other, 2, 3);
    EXPECT_EQ(canvas(4, 1), only_other.bytes());
    EXPECT_EQ(publishes(4), 1u);
}

TEST_F(OsdCanvas, CountsAboveTheLimitAreCutAfterEveryEntryIsClipped) {
    std::vector<osd_rect> rects(150);
    for (int i = 0; i < 150; i++) rects[i] = osd_rect{(uint32_t)(i % 10) * 300, (uint32_t)(i / 10) * 120, 3900, 40};
    HostLogCapture log;
    ASSERT_EQ(ST_OSD_DrawRect(4, rects.data(), 150, 2, 4, 0), 0);
    EXPECT_TRUE(log.contains("[ST_OSD_DrawRect][339]rect num is 150, too much, force use 100"));
    for (int i = 0; i < 150; i++) EXPECT_EQ(rects[i].width, 3840 - rects[i].x - 2) << i;
    Model m = model(4);
    for (int i = 0; i < 100; i++) paint(m, rects[i], 2, 4);
    EXPECT_EQ(canvas(4, 1), m.bytes());
    // The stored set is the first 100: the next call leaves nothing behind.
    ASSERT_EQ(ST_OSD_DrawRect(4, nullptr, 0, 2, 4, 0), 0);
    EXPECT_EQ(canvas(4, 1), Model(m.fmt, m.stride, m.rows).bytes());
}

TEST_F(OsdCanvas, RefusedCallsChangeNothing) {
    osd_rect kept = {40, 40, 100, 60};
    ASSERT_EQ(ST_OSD_DrawRect(4, &kept, 1, 4, 7, 0), 0);
    const std::vector<uint8_t> before = canvas(4, 1);
    osd_rect one = {101, 10, 20, 20};  // odd x: misaligned on I4
    osd_rect pair[2] = {{10, 10, 20, 20}, {101, 10, 20, 20}};
    struct Case {
        const char *what;
        osd_rect *rects;
        uint32_t count;
        int ret;
        const char *line;
    } cases[] = {
        {"count 2^31", &one, 0x80000000u, -1, "refused"},
        {"count -1", &one, 0xFFFFFFFFu, -1, "refused"},
        {"NULL array", nullptr, 3, -1, "refused"},
        {"misaligned second rect", pair, 2, -1, nullptr},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        osd_rect copy = one;
        HostLogCapture log;
        StdoutCapture out;
        sim_trace_clear();
        EXPECT_EQ(ST_OSD_DrawRect(4, c.rects, c.count, 4, 7, 0), c.ret);
        if (c.line) EXPECT_TRUE(log.contains(c.line));
        else EXPECT_NE(out.text().find("invalid rect position\n"), std::string::npos);
        EXPECT_EQ(publishes(4), 0u);
        EXPECT_EQ(canvas(4, 0), before);
        EXPECT_EQ(one.width, copy.width);
    }
    // The store still holds `kept`: erasing it leaves a blank canvas.
    ASSERT_EQ(ST_OSD_DrawRect(4, nullptr, 0, 4, 7, 0), 0);
    EXPECT_EQ(canvas(4, 1), Model(3, (uint32_t)(before.size() / 2160), 2160).bytes());
}

TEST_F(OsdCanvas, HandlesAndCanvasesThatCannotBeDrawn) {
    osd_rect kept = {40, 40, 100, 60};
    ASSERT_EQ(ST_OSD_DrawRect(4, &kept, 1, 4, 7, 0), 0);
    const std::vector<uint8_t> before = canvas(4, 1);
    {
        // No canvas: -3, the array clipped all the same, the store unchanged.
        HostLogCapture log;
        sim_fault_inject("MI_RGN_GetCanvasInfo", 1, 0x12345);
        osd_rect r = {3830, 0, 40, 40};
        EXPECT_EQ(ST_OSD_DrawRect(4, &r, 1, 4, 7, 0), -3);
        EXPECT_EQ(r.width, 6);
        EXPECT_TRUE(log.contains("osd_handle=4,osd virtaddr is null\n"));
        sim_knob_set_int("rgn.no_canvas", 4);
        EXPECT_EQ(ST_OSD_DrawRect(4, &r, 1, 4, 7, 0), -3);
        uint8_t bitmap[64] = {1};
        EXPECT_EQ(mstar_set_rgn_canvas_data(4, bitmap, 16, 4), -1);
        EXPECT_TRUE(log.contains("osd_handle=4,ret=0x-1,osd virtaddr is null\n") ||
                    log.contains("osd_handle=4,ret=0xffffffff,osd virtaddr is null\n"));
        sim_knob_clear();
        EXPECT_EQ(canvas(4, 1), before);
    }
    // Format 1 in the table: nothing drawn, 0; the old set leaves the store, though no
    // geometry of format 1 reaches its pixels.
    osd_handle_table[4].pixel_format = 1;
    StdoutCapture out;
    osd_rect r = {400, 400, 20, 20};
    EXPECT_EQ(ST_OSD_DrawRect(4, &r, 1, 4, 7, 0), 0);
    EXPECT_NE(out.text().find("format not support\n"), std::string::npos);
    osd_handle_table[4].pixel_format = 3;
    EXPECT_EQ(canvas(4, 1), before);
    ASSERT_EQ(ST_OSD_DrawRect(4, &kept, 1, 4, 7, 0), 0);  // redrawn over itself, then erased
    ASSERT_EQ(ST_OSD_DrawRect(4, nullptr, 0, 4, 7, 0), 0);
    EXPECT_EQ(canvas(4, 1), Model(3, (uint32_t)(before.size() / 2160), 2160).bytes());
    // A free entry: drawing and publishing refuse it; the canvas write copies without publishing.
    osd_handle_table[2].handle = -1;
    HostLogCapture log;
    EXPECT_EQ(ST_OSD_DrawRect(2, &r, 1, 4, 7, 0), -1);
    EXPECT_TRUE(log.contains("ST_OSD_DrawRect 277 invalid handle 2\n"));
    EXPECT_EQ(ST_OSD_DrawRect(5, &r, 1, 4, 7, 0), -1);
    EXPECT_EQ(ST_OSD_Update(2), 1);
    EXPECT_EQ(ST_OSD_Update(5), 1);
    uint8_t bitmap[128 * 2];
    memset(bitmap, 0x35, sizeof bitmap);
    sim_trace_clear();
    EXPECT_EQ(mstar_set_rgn_canvas_data(2, bitmap, 256, 2), 0);
    EXPECT_EQ(publishes(2), 0u);
    EXPECT_EQ(canvas(2, 0)[0], 0x35);
    EXPECT_EQ(canvas(2, 1)[0], 0);
}

TEST_F(OsdCanvas, CanvasWriteCopiesRowsAtTheStrideAndBoundsOversizedBitmaps) {
    // Region 4 (I4, 3840 wide): a 1140 x 131 bitmap is 131 rows of 570 bytes.
    std::vector<uint8_t> bmp(570 * 131);
    for (size_t i = 0; i < bmp.size(); i++) bmp[i] = (uint8_t)(i * 7 + 1);
    ASSERT_EQ(mstar_set_rgn_canvas_data(4, bmp.data(), 1140, 131), 0);
    uint32_t stride = 0;
    std::vector<uint8_t> px = canvas(4, 1, &stride);
    for (int r = 0; r < 132; r++)
        for (int b = 0; b < 572; b++)
            ASSERT_EQ(px[(size_t)r * stride + b], (r < 131 && b < 570) ? bmp[(size_t)r * 570 + b] : 0) << r << "," << b;
    // ARGB1555 (2 bytes a pixel) and I8 (1): a bitmap wider and taller than the canvas is cut.
    for (uint32_t h : {0u, 3u}) {
        SCOPED_TRACE(h);
        MI_RGN_CanvasInfo_t c;
        MI_RGN_GetCanvasInfo(0, h, &c);
        const uint32_t row_bytes = h == 0 ? 2 * 1000 : 1000;
        std::vector<uint8_t> big((size_t)row_bytes * 100, 0xA5);
        ASSERT_EQ(mstar_set_rgn_canvas_data(h, big.data(), 1000, 100), 0);
        std::vector<uint8_t> got = canvas(h, 1);
        EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0xA5));
    }
    // I2 canvases are not written; a height of 0 checks no format and publishes.
    HostLogCapture log;
    EXPECT_EQ(mstar_set_rgn_canvas_data(1, bmp.data(), 256, 4), -1);
    EXPECT_TRUE(log.contains("ePixelFmt need your support"));
    EXPECT_EQ(mstar_set_rgn_canvas_data(1, bmp.data(), 256, 0), 0);
    EXPECT_EQ(mstar_set_rgn_canvas_data(4, nullptr, 16, 1), -1);
    // Clearing zeroes every row.
    EXPECT_EQ(ST_OSD_Clear(4, 0), 0);
    px = canvas(4, 1);
    EXPECT_EQ(px, std::vector<uint8_t>(px.size(), 0));
}

TEST_F(OsdCanvas, ReplacingASetErasesItsWholeFrameInEveryFormat) {
    // The canvas starts full, so every pixel the erase reaches shows as a 0, and each first set
    // has a wider border than the set that replaces it.
    struct Case {
        uint32_t handle, full;
        osd_rect first;
        uint8_t b1;
        int32_t c1;
        osd_rect second;
        uint8_t b2;
        int32_t c2;
    };
    const Case cases[] = {
        {0, 0xFFFF, {10, 4, 40, 20}, 5, 0x7C1F, {120, 20, 50, 30}, 2, 0x03E0},
        {1, 3, {8, 4, 40, 24}, 5, 2, {120, 20, 48, 32}, 4, 1},
        {2, 15, {10, 4, 40, 20}, 3, 9, {100, 30, 60, 20}, 2, 5},
        {3, 255, {10, 10, 80, 40}, 3, 200, {120, 5, 60, 50}, 2, 77},  // I8: erased without the gaps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("handle " + std::to_string(c.handle));
        ASSERT_EQ(ST_OSD_DrawRect(c.handle, nullptr, 0, 0, 0, 0), 0);
        Model m = filled(c.handle, c.full);
        osd_rect first = c.first, second = c.second;
        ASSERT_EQ(ST_OSD_DrawRect(c.handle, &first, 1, c.b1, c.c1, 0), 0);
        sim_trace_clear();
        ASSERT_EQ(ST_OSD_DrawRect(c.handle, &second, 1, c.b2, c.c2, 0), 0);
        const uint32_t mask = m.fmt == 0 ? 0xFFFF : 0xFF;
        paint(m, c.first, c.b1, (uint32_t)c.c1 & mask);
        paint(m, c.first, c.b1, 0, true);
        paint(m, c.second, c.b2, (uint32_t)c.c2 & mask);
        EXPECT_EQ(canvas(c.handle, 1), m.bytes());
        EXPECT_EQ(publishes(c.handle), 1u);
    }
}

TEST_F(OsdCanvas, ZeroSizesKeepTheirBandsButRectanglesClippedAwayAreNeitherDrawnNorErased) {
    // A width or height of 0 from the caller still draws the bands the geometry gives it.
    ST_OSD_Clear(2, 0);
    osd_rect flat[2] = {{20, 10, 0, 30}, {60, 20, 40, 0}};
    ASSERT_EQ(ST_OSD_DrawRect(2, flat, 2, 3, 9, 2), 0);
    Model m2 = model(2);
    paint(m2, flat[0], 3, 9);
    paint(m2, flat[1], 3, 9);
    EXPECT_EQ(canvas(2, 1), m2.bytes());
    EXPECT_NE(m2.bytes(), Model(m2.fmt, m2.stride, m2.rows).bytes());
    {
        StdoutCapture out;
        osd_rect odd = {21, 10, 0, 30};
        EXPECT_EQ(ST_OSD_DrawRect(2, &odd, 1, 3, 9, 2), -1);
        EXPECT_NE(out.text().find("invalid rect position\n"), std::string::npos);
    }
    // On region 4 in mode 0: a marker (mode 2, not stored) where the bands of a rectangle at
    // x 3839 would fall; that rectangle is cut to nothing (and its odd x is not checked), one at
    // 3836 is cut to exactly 0 and keeps its side bands.
    osd_rect marker = {3824, 96, 12, 20};
    ASSERT_EQ(ST_OSD_DrawRect(4, &marker, 1, 2, 5, 2), 0);
    osd_rect edge[2] = {{3839, 100, 10, 10}, {3836, 200, 10, 10}};
    ASSERT_EQ(ST_OSD_DrawRect(4, edge, 2, 4, 7, 0), 0);
    EXPECT_EQ(edge[0].width, 0);
    EXPECT_EQ(edge[1].width, 0);
    Model m4 = model(4);
    paint(m4, marker, 2, 5);
    const std::vector<uint8_t> marker_only = m4.bytes();
    paint(m4, edge[1], 4, 7);
    EXPECT_EQ(canvas(4, 1), m4.bytes());
    ASSERT_EQ(ST_OSD_DrawRect(4, nullptr, 0, 4, 7, 0), 0);
    EXPECT_EQ(canvas(4, 1), marker_only);
}

TEST_F(OsdCanvas, MisalignedI2AndI4RectanglesAreRefusedWholesale) {
    struct Case {
        uint32_t handle;
        osd_rect r;
        uint8_t border;
        int ret;
    };
    const Case cases[] = {
        {1, {8, 4, 40, 24}, 6, 0},     // I2: border at the quarter of the height
        {1, {10, 4, 40, 24}, 2, -1},   // x not a multiple of 4
        {1, {8, 4, 42, 24}, 2, -1},    // right not a multiple of 4
        {1, {8, 4, 40, 24}, 11, -1},   // border above a quarter of the width
        {1, {8, 4, 40, 24}, 7, -1},    // border above a quarter of the height
        {2, {100, 10, 21, 20}, 2, -1}, // I4: right odd
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.handle) + " x " + std::to_string(c.r.x) + " border " + std::to_string(c.border));
        ASSERT_EQ(ST_OSD_DrawRect(c.handle, nullptr, 0, 0, 0, 1), 0);
        ST_OSD_Clear(c.handle, 0);
        osd_rect kept = {40, 8, 16, 16};
        ASSERT_EQ(ST_OSD_DrawRect(c.handle, &kept, 1, 1, 3, 1), 0);
        const std::vector<uint8_t> before = canvas(c.handle, 1);
        osd_rect pair[2] = {{120, 8, 48, 44}, c.r};  // the first fits every border here
        StdoutCapture out;
        sim_trace_clear();
        EXPECT_EQ(ST_OSD_DrawRect(c.handle, pair, 2, c.border, 2, 1), c.ret);
        EXPECT_EQ(out.text().find("invalid rect position\n") != std::string::npos, c.ret != 0);
        if (c.ret != 0) {
            EXPECT_EQ(publishes(c.handle), 0u);
            EXPECT_EQ(canvas(c.handle, 0), before);  // not even the aligned first one is drawn
            ASSERT_EQ(ST_OSD_DrawRect(c.handle, nullptr, 0, 0, 0, 1), 0);  // the store still holds `kept`
            EXPECT_EQ(canvas(c.handle, 1), model(c.handle).bytes());
        }
    }
}
