// Time stamp, logos, tracking boxes, fence polygons and the line rasteriser on emulated
// regions of the board's layout, with the generated character set as the files.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dravik.h"
#include "dravik_test.h"
#include "mi_rgn.h"
#include "mi_sys.h"
#include "osd_fixture.h"
#include "osd_setup.h"
#include "sim.h"
#include "video_pipeline.h"

using dravik_test::HostLogCapture;
using dravik_test::StdoutCapture;
using dravik_test::TempRoot;

namespace {

const char kVideoDir[] = "/mnt/data/logo/vadrel/2160p/";
const char kJpegDir[] = "/mnt/data/logo/vadrel/360p/";

// Gives the file stem of a character. The fixture names its character files by word where the
// character is awkward in a path: '/' would otherwise split "2160p/" + "/" into an empty name.
// Digits fall through to the default, so '7' is read from "7.argb1555".
std::string name_of(char c) {
    switch (c) {
    case ' ': return "space";
    case '-': return "negative";
    case '/': return "slash";
    case ':': return "colon";
    default: return std::string(1, c);
    }
}

// Sets up five regions, a fixed clock and a temporary file tree for each test. Tests call the
// overlay functions, then read the regions back with pixels() and compare them with bitmaps built
// from the same fixture files.
class OsdStamp : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected strings are written in UTC, so the zone is pinned before anything formats a
        // time. tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        sim_reset();
        ASSERT_EQ(MI_SYS_Init(0), 0);
        ST_OSD_Deinit();
        ASSERT_EQ(ST_OSD_Init(), 0);
        // The handle is the index here. 0 and 2 hold the video and snapshot logos, 1 and 3 the two
        // time stamps, 4 the full canvas for boxes and polygons. The stamps are 19 characters
        // wide: 19 * 60 = 1140 and 19 * 8 = 152 pixels.
        const uint32_t size[5][2] = {{130, 130}, {1140, 131}, {16, 16}, {152, 17}, {3840, 2160}};
        for (uint32_t h = 0; h < 5; h++) {
            osd_region_attr a = {0, 3, size[h][0], size[h][1]};
            ASSERT_EQ(ST_OSD_Create(h, &a), 0);
        }
        ASSERT_EQ(ST_OSD_DrawRect(4, nullptr, 0, 0, 0, 0), 0);
        ASSERT_EQ(osd_fixture_write(root_.dir().c_str()), 0);
        video_init_flag.store(1);
        struct tm t = {};
        t.tm_year = 2027 - 1900;
        t.tm_mon = 0;
        t.tm_mday = 5;
        t.tm_hour = 7;
        t.tm_min = 8;
        t.tm_sec = 9;
        // timegm reads the fields as UTC and ignores TZ; the result is 1799132889.
        base_ = timegm(&t);
        set_time(base_);
    }
    void TearDown() override {
        // The polygon store outlives a call, so it is emptied first, while region 4 still has a
        // canvas to erase it from. After ST_OSD_Deinit there would be none.
        osd_display_polygon(nullptr, 0);
        video_init_flag.store(0);
        unsetenv("DRAVIK_TIME");
        sim_reset();
        ST_OSD_Deinit();
    }
    // Feeds the clock through the environment as decimal seconds. setenv may not run beside
    // threads that read the environment, so call this before starting threads.
    void set_time(time_t t) { setenv("DRAVIK_TIME", std::to_string((long long)t).c_str(), 1); }
    // A region's pixel bytes without the stride's padding.
    std::vector<uint8_t> pixels(uint32_t h, int published = 1) {
        uint32_t stride = 0;
        // With no buffer the call reports the size and the stride; the second call copies. The
        // region must exist, because a negative size cast to size_t would ask for an impossibly
        // large vector.
        long n = sim_rgn_canvas(h, published, nullptr, 0, &stride);
        std::vector<uint8_t> all((size_t)n);
        sim_rgn_canvas(h, published, all.data(), all.size(), &stride);
        MI_RGN_CanvasInfo_t c;
        MI_RGN_GetCanvasInfo(0, h, &c);
        // Two pixels share a byte, so region 0 has rows of 130 / 2 = 65 bytes and region 4 rows of
        // 1920.
        const uint32_t rb = c.stSize.u32Width / 2;
        std::vector<uint8_t> out;
        for (uint32_t r = 0; r < c.stSize.u32Height; r++)
            out.insert(out.end(), all.begin() + (size_t)r * stride, all.begin() + (size_t)r * stride + rb);
        return out;
    }
    // The text bitmap of `text` from the fixture files of one font, built row by row.
    std::vector<uint8_t> expected_text(const std::string &text, const char *dir, int b, int rows) {
        // `b` is the width of one character in bytes: 30 for the 60-pixel video font, 4 for the
        // 8-pixel snapshot font. Nineteen video characters make rows of 570 bytes.
        std::vector<uint8_t> out((size_t)b * text.size() * rows, 0);
        for (size_t i = 0; i < text.size(); i++) {
            // The file is read again for each character, so the expectation follows files that a
            // test has just replaced.
            std::vector<unsigned char> g = dravik_test::read_bytes(root_.path(dir + name_of(text[i]) + ".argb1555"));
            for (int r = 0; r < rows; r++)
                for (int k = 0; k < b; k++) {
                    size_t src = (size_t)r * b + k;
                    // Bytes past the end of a short file count as 0. With b = 30, a 100-byte file
                    // fills rows 0 to 2 and the first 10 bytes of row 3. For placement, character
                    // 2 at row 1 starts at 1 * 570 + 2 * 30 = 630.
                    out[(size_t)r * b * text.size() + i * b + k] = src < g.size() ? g[src] : 0;
                }
        }
        return out;
    }
    std::vector<uint8_t> file(const std::string &fixed) {
        std::vector<unsigned char> v = dravik_test::read_bytes(root_.path(fixed));
        return std::vector<uint8_t>(v.begin(), v.end());
    }
    std::vector<uint8_t> zeros(uint32_t h) { return std::vector<uint8_t>(pixels(h).size(), 0); }
    TempRoot root_;
    time_t base_ = 0;
};

}  // namespace

TEST_F(OsdStamp, RefreshWritesTheTimeInBothFontsAndBothLogos) {
    HostLogCapture log;
    // Drops the calls made by SetUp, so the counts below belong to the refresh alone.
    sim_trace_clear();
    osd_update_timestamp(0);
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0].text;
    const std::string text = "2027/01/05 07:08:09";
    EXPECT_EQ(pixels(1), expected_text(text, kVideoDir, 30, 131));
    EXPECT_EQ(pixels(3), expected_text(text, kJpegDir, 4, 17));
    EXPECT_EQ(pixels(0), file(std::string(kVideoDir) + "orvela.argb1555"));
    EXPECT_EQ(pixels(2), file(std::string(kJpegDir) + "orvela.argb1555"));
    // Four canvas writes, each published once, in this order.
    EXPECT_EQ(dravik_test::trace_calls({"MI_RGN_UpdateCanvas"}).size(), 4u);
    std::vector<std::string> lines = dravik_test::trace_lines();
    std::vector<std::string> order;
    // Other traced calls may lie between the updates, so the order is checked on the filtered
    // list: both stamps first, then both logos, video before snapshot each time.
    for (const std::string &l : lines)
        if (l.rfind("MI_RGN_UpdateCanvas", 0) == 0) order.push_back(l);
    EXPECT_EQ(order, (std::vector<std::string>{"MI_RGN_UpdateCanvas(0,1)", "MI_RGN_UpdateCanvas(0,3)",
                                               "MI_RGN_UpdateCanvas(0,0)", "MI_RGN_UpdateCanvas(0,2)"}));
    // A second later the seconds change.
    set_time(base_ + 1);
    osd_update_timestamp(0);
    EXPECT_EQ(pixels(1), expected_text("2027/01/05 07:08:10", kVideoDir, 30, 131));
}

TEST_F(OsdStamp, BeforeStartUpNothingIsReadOrDrawn) {
    video_init_flag.store(0);
    // With the files gone, an attempt to load one would leave an error in the log, so the empty
    // log below shows that none was tried.
    std::filesystem::remove_all(root_.path("/mnt/data/logo"));
    HostLogCapture log;
    StdoutCapture out;
    sim_trace_clear();
    osd_update_timestamp(0);
    EXPECT_EQ(enable_video_osd(), 0);
    EXPECT_EQ(enable_jpeg_osd(), -2);
    EXPECT_EQ(disable_rect_osd(), 0);
    // The whole output is compared, so the numbers in brackets are part of the expected text, as
    // are the order and the repeats.
    EXPECT_EQ(out.text(),
              "Mstar_osd_display_time(2582), video is not init \n"
              "Master_osd_set(2717), video is not init \n"
              "Master_osd_set(2717), video is not init \n"
              "Mstar_jpeg_osd_set(2783), video is not init \n"
              "Master_osd_set(2717), video is not init \n");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(dravik_test::trace_lines().empty());
}

TEST_F(OsdStamp, CharacterAndLogoFileCases) {
    osd_update_timestamp(0);
    const std::vector<uint8_t> video_time = pixels(1);
    // The clock moves on so that a region that kept its text (…:09) can be told from one that was
    // redrawn (…:10).
    set_time(base_ + 1);
    {
        // No video colon: region 1 keeps its text, the log names ':', the rest is refreshed.
        std::filesystem::remove(root_.path(std::string(kVideoDir) + "colon.argb1555"));
        HostLogCapture log;
        osd_update_timestamp(0);
        EXPECT_TRUE(log.contains("[osd] load file error: open /mnt/data/logo/vadrel/2160p/colon.argb1555 failed"));
        EXPECT_TRUE(log.contains("[osd] Mstar_osd_load time character failed: (:)"));
        EXPECT_TRUE(log.contains("[osd] Mstar_osd_load_str video time failed: 2027/01/05 07:08:10"));
        EXPECT_EQ(pixels(1), video_time);
        EXPECT_EQ(pixels(3), expected_text("2027/01/05 07:08:10", kJpegDir, 4, 17));
    }
    // The load buffer takes 3931 bytes, one more than the 30 * 131 = 3930 that the bitmap uses. A
    // longer or an empty file is refused; a shorter one loads and leaves the remainder at 0.
    struct Case {
        const char *what;
        size_t bytes;
        const char *line;  // nullptr: loads
    } cases[] = {
        {"longer than the buffer", 4000, "[osd] bufsize(3931) < filesize(4000)"},
        {"empty", 0, "[osd] Mstar_osd_load time character failed: (:)"},
        {"exactly the buffer", 3931, nullptr},
        {"short", 100, nullptr},
    };
    // The order of the cases matters. The failing ones compare region 1 with the text of the first
    // refresh, and the first case that loads replaces that text for good.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes(c.bytes, '\x5a');
        root_.write_file(std::string(kVideoDir) + "colon.argb1555", bytes);
        HostLogCapture log;
        osd_update_timestamp(0);
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
            EXPECT_EQ(pixels(1), video_time);
        } else {
            EXPECT_TRUE(log.lines().empty());
            EXPECT_EQ(pixels(1), expected_text("2027/01/05 07:08:10", kVideoDir, 30, 131));
        }
    }
    // A 100-byte logo fills the first 100 bytes of the bitmap; the rest shows index 0.
    root_.write_file(std::string(kVideoDir) + "orvela.argb1555", std::string(100, '\x77'));
    std::filesystem::remove(root_.path(std::string(kJpegDir) + "orvela.argb1555"));
    const std::vector<uint8_t> jpeg_logo = pixels(2);
    HostLogCapture log;
    osd_update_timestamp(0);
    // A logo row is 65 bytes, so the 100 bytes cover row 0 and the first 35 bytes of row 1.
    std::vector<uint8_t> logo(65 * 130, 0);
    memset(logo.data(), 0x77, 100);
    EXPECT_EQ(pixels(0), logo);
    EXPECT_TRUE(log.contains("[osd] Mstar_osd_load jpg logo failed"));
    EXPECT_EQ(pixels(2), jpeg_logo);
}

TEST_F(OsdStamp, TextRenderingLimitsAndArguments) {
    static uint8_t out[160550];
    osd_font_row video = {"", "/mnt/data/logo/vadrel/2160p/%s.argb1555", 130, 130, 60, 131};
    HostLogCapture log;
    // Each character takes 3931 bytes of the limit. Forty need 157240 and would fit in 160550;
    // forty-one need 161171, so the text is refused as a whole and 0 is returned.
    EXPECT_EQ(Mstar_osd_load_str(std::string(41, '1').c_str(), &video, out, sizeof out), 0u);
    EXPECT_TRUE(log.contains("[osd] bufsize(160550) < total(161171)"));
    // The return value is the byte total, 11793 here. The '-' also goes through the mapping to a
    // named file.
    EXPECT_EQ(Mstar_osd_load_str("2-1", &video, out, sizeof out), 3u * 3931);
    EXPECT_EQ(Mstar_osd_load_str(nullptr, &video, out, sizeof out), 0u);
    EXPECT_EQ(Mstar_osd_load("/mnt/data/logo/vadrel/2160p/1.argb1555", nullptr, 10), 0u);
    EXPECT_TRUE(log.contains("[osd] load file error: outbuf is null"));
    char path[64];
    // A size of 20 leaves room for 19 characters and the terminator, so the path is cut in the
    // middle of a name.
    mstar_osd_char_path('/', &video, path, 20);
    EXPECT_STREQ(path, "/mnt/data/logo/vadr");
    // SetUp creates handles 0 to 4, so 5 is the first one that does not exist. The next call has a
    // valid handle but a height of 0.
    EXPECT_EQ(mstar_osd_set_rgn_data(5, out, 16, 16), -1);
    EXPECT_EQ(mstar_osd_set_rgn_data(2, out, 16, 0), -1);
    EXPECT_TRUE(log.contains("kx test>>>>in parameter is error,osd_handle=2,16,0\n"));
    // A clock past the year 9999 is cut to 19 characters, not written past the buffer.
    set_time(253402300800LL);  // 10000/01/01 00:00:00
    log.clear();
    osd_update_timestamp(0);
    EXPECT_EQ(pixels(1), expected_text("10000/01/01 00:00:0", kVideoDir, 30, 131));
}

TEST_F(OsdStamp, TrackBoxesAreScaledToTheCanvas) {
    int x1[] = {100}, y1[] = {50}, x2[] = {160}, y2[] = {90};
    EXPECT_EQ(osd_display_track(x1, y1, x2, y2, 1), 0);
    const std::vector<uint8_t> track = pixels(4);
    // A count of 0 wipes the boxes, so the match below comes from the second drawing and not from
    // pixels left by the track.
    ASSERT_EQ(ST_OSD_DrawRect(4, nullptr, 0, 4, 2, 0), 0);
    EXPECT_EQ(pixels(4), zeros(4));
    // The box from (100, 50) to (160, 90) grows by 6 across, giving 600 and 360. Down, the factor
    // is slightly above 6.12 and fractions are dropped, so 50 becomes 306 and the height of 40
    // becomes 245.
    osd_rect want = {600, 306, 360, 245};
    ASSERT_EQ(ST_OSD_DrawRect(4, &want, 1, 4, 2, 2), 0);
    EXPECT_EQ(pixels(4), track);
    // Byte 300 of row 306 holds pixels 600 and 601, the box's top left corner, both in index 2.
    EXPECT_EQ(track[306 * 1920 + 300], 0x22);
    // Negative coordinates count by magnitude; INT_MIN's magnitude does not overflow.
    int nx1[] = {-100, INT_MIN}, ny1[] = {-50, 0}, nx2[] = {-160, 0}, ny2[] = {-90, 0};
    EXPECT_EQ(osd_display_track(nx1, ny1, nx2, ny2, 1), 0);
    EXPECT_EQ(osd_display_track(nx1, ny1, nx2, ny2, 2), 0);
    // Refused: negative count, missing arrays; nothing changes.
    ST_OSD_DrawRect(4, &want, 1, 4, 2, 0);
    const std::vector<uint8_t> before = pixels(4);
    // Refused calls return 0 just as good ones do, so the unchanged pixels are what proves the
    // refusal.
    EXPECT_EQ(osd_display_track(x1, y1, x2, y2, -1), 0);
    EXPECT_EQ(osd_display_track(nullptr, y1, x2, y2, 1), 0);
    EXPECT_EQ(Mstar_osd_draw_rect(nullptr, 0x80000000u), 0);
    EXPECT_EQ(pixels(4), before);
}

TEST_F(OsdStamp, LineSegmentsPixelExact) {
    MI_RGN_CanvasInfo_t c;
    ASSERT_EQ(MI_RGN_GetCanvasInfo(0, 4, &c), 0);
    const uint32_t stride = c.u32Stride;
    // The low half of a byte is the even pixel and the high half the odd one, so x = 101 is the
    // high half of byte 50.
    auto pixel = [&](int x, int y) {
        uint8_t b = ((uint8_t *)c.virtAddr)[(size_t)y * stride + x / 2];
        return x % 2 ? b >> 4 : b & 15;
    };
    struct Case {
        const char *what;
        int32_t seg[4];
        // At width 10 a line at y = 200 covers rows 196 to 205, and its last word starts at x =
        // 300 and ends at 307. A vertical line covers 12 pixels from x - 2 and leaves out its last
        // row. An empty range such as 1 to 0 means that nothing is drawn.
        int x0, x1, y0, y1;  // the pixels set: [x0, x1] x [y0, y1]
    } cases[] = {
        {"horizontal", {100, 200, 300, 200}, 100, 307, 196, 205},
        {"vertical", {100, 200, 100, 400}, 98, 109, 200, 399},
        {"one point", {100, 200, 100, 200}, 1, 0, 1, 0},
        {"negative vertex", {-10, 100, 50, 100}, 0, 57, 96, 105},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ST_OSD_Clear(4, 0);
        ASSERT_EQ(Mstar_display_line(&c, k.seg, 0xFFFFFFFFu, 10), 0);
        // Mismatches are counted over a window larger than the segments, so stray pixels fail the
        // case without a report for each one.
        int wrong = 0;
        for (int y = 0; y < 600; y++)
            for (int x = 0; x < 600; x++) wrong += pixel(x, y) != ((x >= k.x0 && x <= k.x1 && y >= k.y0 && y <= k.y1) ? 15 : 0);
        EXPECT_EQ(wrong, 0);
    }
    // A word at the end of a row stays in its row.
    ST_OSD_Clear(4, 0);
    // Both ends lie beyond the 3840 visible pixels, in bytes 1930 to 1935 of the row. A word
    // written there without a limit would reach the first bytes of the next row, which are checked
    // below.
    int32_t edge[4] = {3860, 100, 3871, 100};
    Mstar_display_line(&c, edge, 0xFFFFFFFFu, 10);
    const uint8_t *p = (const uint8_t *)c.virtAddr;
    for (int y = 90; y < 110; y++)
        for (int b = 0; b < 8; b++) EXPECT_EQ(p[(size_t)y * stride + b], 0) << y;
    EXPECT_EQ(p[(size_t)100 * stride + stride - 1], 0xFF);
    // Hostile vertices return at once and stay inside the canvas.
    const int32_t hostile[][4] = {{-2000000000, 5, 2000000000, 7},  {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
                                  {0, -2000000000, 3, 2000000000}, {INT_MIN, 0, INT_MAX, 1},
                                  {5, INT_MAX, 5, INT_MIN}};
    for (const auto &h : hostile) {
        EXPECT_EQ(Mstar_display_line(&c, h, 0xFFFFFFFFu, 255), 0);
        // Colour 0 erases and covers different pixels from drawing, so each segment is tried both
        // ways.
        EXPECT_EQ(Mstar_display_line(&c, h, 0, 255), 0);
    }
    EXPECT_EQ(Mstar_display_line(nullptr, edge, 1, 1), -1);
    EXPECT_EQ(Mstar_display_line(&c, nullptr, 1, 1), -1);
}

TEST_F(OsdStamp, PolygonsReplaceEachOtherAndEraseTracksUnderTheirEdges) {
    const int32_t hexagon[12] = {1000, 1000, 1200, 1000, 1300, 1150, 1200, 1300, 1000, 1300, 900, 1150};
    // A track box whose top edge runs under the hexagon's first edge.
    osd_rect box = {960, 996, 300, 100};
    ASSERT_EQ(ST_OSD_DrawRect(4, &box, 1, 4, 2, 0), 0);
    StdoutCapture out;
    sim_trace_clear();
    osd_display_polygon(hexagon, 1);
    EXPECT_NE(out.text().find("MI_RGN_GetCanvas ok:0,handle:4,0x"), std::string::npos);
    // Six edges are drawn but the canvas is published once, so viewers never get a partly drawn
    // polygon from this call.
    EXPECT_EQ(dravik_test::trace_calls({"MI_RGN_UpdateCanvas"}).size(), 1u);
    const std::vector<uint8_t> drawn = pixels(4);
    EXPECT_EQ(drawn[(size_t)996 * 1920 + 550], 0xFF);  // the edge (index 15) over the box's border
    // Count 0 erases the polygon (and the box pixels under its edges) and publishes.
    osd_display_polygon(nullptr, 0);
    std::vector<uint8_t> after = pixels(4);
    EXPECT_EQ(after[(size_t)996 * 1920 + 550], 0);
    EXPECT_EQ(after[(size_t)1050 * 1920 + 480], 0x22);  // the box's left border, away from every edge
    // Refused: more than the store holds, a negative count, a missing array; a canvas failure.
    osd_display_polygon(hexagon, 1);
    const std::vector<uint8_t> one = pixels(4);
    // Five polygons of six x, y pairs each, 60 values in all.
    std::vector<int32_t> five(60, 10);
    HostLogCapture log;
    osd_display_polygon(five.data(), 5);
    osd_display_polygon(five.data(), -1);
    osd_display_polygon(nullptr, 2);
    // The request that follows is valid and fails only at the canvas. pixels() makes the same
    // platform call, so the fault has to be used up before the comparison.
    sim_fault_inject("MI_RGN_GetCanvasInfo", 1, 0x2a0003);
    osd_display_polygon(five.data(), 1);
    // Passing 0 in place of the usual 1 selects the other canvas, so a change that was drawn but
    // not published would show up too.
    EXPECT_EQ(pixels(4, 0), one);
    EXPECT_TRUE(log.contains("polygon count 5"));
    osd_display_polygon(nullptr, 0);  // the hexagon is still the stored one
    EXPECT_EQ(pixels(4), after);
}

TEST_F(OsdStamp, RefreshTracksAndPolygonsOnThreeThreads) {
    const int32_t hexagon[12] = {1000, 1000, 1200, 1000, 1300, 1150, 1200, 1300, 1000, 1300, 900, 1150};
    std::thread stamp([] {
        for (int i = 0; i < 10; i++) osd_update_timestamp(0);
    });
    std::thread tracks([] {
        for (int i = 0; i < 30; i++) {
            int x1[] = {10 + i, 300}, y1[] = {10, 200}, x2[] = {100 + i, 400}, y2[] = {80, 300};
            osd_display_track(x1, y1, x2, y2, 2);
        }
    });
    std::thread fences([&] {
        // Alternates between erasing (count 0) and drawing one polygon, while the track thread
        // draws on the same region 4.
        for (int i = 0; i < 30; i++) osd_display_polygon(hexagon, i % 2);
    });
    stamp.join();
    tracks.join();
    fences.join();
    // Only the stamp is compared. The clock stands still, so all ten refreshes give the same text,
    // whereas the final content of region 4 depends on how the threads interleaved.
    EXPECT_EQ(pixels(1), expected_text("2027/01/05 07:08:09", kVideoDir, 30, 131));
}

namespace {

// The pixels of a segment as the rasteriser sets them, computed in double precision from the
// vertices taken as signed numbers: shallow lines `width` rows above trunc(x k + b + 6), one
// 8-pixel word from the even pixel at or below x; steep lines 12 pixels from trunc(y k + b - 2).
std::vector<uint8_t> segment_model(const int32_t s[4], int width, int cols, int rows) {
    std::vector<uint8_t> on((size_t)cols * rows, 0);
    auto set = [&](long long x, long long y) {
        if (x >= 0 && x < cols && y >= 0 && y < rows) on[(size_t)y * cols + x] = 1;
    };
    // The conversion to double comes before the subtraction, so distant vertices cannot overflow.
    // Equal differences take the steep branch.
    const double dx = (double)s[0] - s[2], dy = (double)s[1] - s[3];
    if (std::fabs(dx) > std::fabs(dy)) {
        // For {50, 100, -10, 130}, k = -30 / 60 = -0.5 and b = 130 - 5 = 125. At x = 50 the line
        // is at 100, y0 is 106, and width 10 sets rows 96 to 105.
        const double k = dy / dx, b = s[3] - s[2] * k;
        for (long long x = std::min(s[0], s[2]); x <= std::max(s[0], s[2]); x++) {
            // Integer division rounds toward zero, so x = -7 starts its word at -6 and still
            // reaches pixels 0 and 1; set() drops the part left of the canvas.
            const long long y0 = (long long)std::trunc(x * k + b + 6.0), first = 2 * (x / 2);
            for (long long y = y0 - width; y < y0; y++)
                for (long long p = first; p < first + 8; p++) set(p, y);
        }
    } else if (dy != 0) {
        // For {140, 300, 40, -100}, k = 0.25 and b = 40 + 25 = 65, so row 0 starts at 63 and sets
        // 63 to 74. The larger y is left out, unlike the larger x of a shallow line. A single
        // point has dy = 0 and sets nothing.
        const double k = dx / dy, b = s[2] - s[3] * k;
        for (long long y = std::min(s[1], s[3]); y < std::max(s[1], s[3]); y++) {
            const long long x0 = (long long)std::trunc(y * k + b - 2.0);
            for (long long p = x0; p < x0 + 12; p++) set(p, y);
        }
    }
    return on;
}

}  // namespace

TEST_F(OsdStamp, SlopedSegmentsWithNegativeVerticesOrColoursAndEraseWholeWords) {
    MI_RGN_CanvasInfo_t c;
    ASSERT_EQ(MI_RGN_GetCanvasInfo(0, 4, &c), 0);
    uint8_t *base = (uint8_t *)c.virtAddr;
    const uint32_t stride = c.u32Stride;
    const int cols = 400, rows = 400;
    auto pixel = [&](int x, int y) {
        uint8_t b = base[(size_t)y * stride + x / 2];
        return x % 2 ? b >> 4 : b & 15;
    };
    // Slopes that single precision holds exactly, so the double model is the same line; the
    // second vertex negative, where taking it as unsigned would move the whole line.
    struct Case {
        const char *what;
        int32_t seg[4];
        // This matters for shallow lines alone; steep ones are 12 pixels wide whatever is passed,
        // as the last case with width 1 shows.
        int width;
    } cases[] = {
        {"shallow, x2 negative", {50, 100, -10, 130}, 10},
        {"shallow, odd steps", {300, 40, 20, 110}, 3},
        {"steep, y2 negative, odd and even x0", {140, 300, 40, -100}, 10},
        {"steep, b negative", {20, 50, 120, 250}, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ST_OSD_Clear(4, 0);
        // Index 2 everywhere in the window: a colour of index 1 is ORed to 3 over it.
        for (int y = 0; y < rows; y++) memset(base + (size_t)y * stride, 0x22, cols / 2);
        // The colour word carries the index once for each of its eight pixels.
        ASSERT_EQ(Mstar_display_line(&c, k.seg, 0x11111111u, (uint8_t)k.width), 0);
        const std::vector<uint8_t> on = segment_model(k.seg, k.width, cols, rows);
        int wrong = 0, set = 0;
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++) {
                set += on[(size_t)y * cols + x];
                wrong += pixel(x, y) != (on[(size_t)y * cols + x] ? 3 : 2);
            }
        // Guards the comparison itself: if the model marked nothing, a rasteriser that drew
        // nothing would pass.
        EXPECT_GT(set, 100);
        EXPECT_EQ(wrong, 0);
    }
    // Erasing a steep line clears whole words: 16 pixels from the even pixel at or below x0.
    ST_OSD_Clear(4, 0);
    for (int y = 0; y < rows; y++) memset(base + (size_t)y * stride, 0xFF, cols / 2);
    // Drawing would set 101 to 112, which lies in the two 8-pixel words starting at 100. Erasing
    // clears both words completely, pixels 100 to 115, on rows 10 to 19.
    const int32_t steep[4] = {103, 10, 103, 20};  // x0 = 101 on every row
    ASSERT_EQ(Mstar_display_line(&c, steep, 0, 10), 0);
    for (int y = 5; y < 25; y++)
        for (int x = 90; x < 130; x++)
            EXPECT_EQ(pixel(x, y), (y >= 10 && y < 20 && x >= 100 && x < 116) ? 0 : 15) << x << "," << y;
}
