// The overlays as the host sees them: the running chain's decoded main and sub streams and the
// snapshot show the time stamp, logos, rectangles, tracks and fences, and lose them when hidden.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "../platform/video_chain.h"
#include "dravik.h"
#include "dravik_test.h"
#include "osd_fixture.h"
#include "sim.h"

using dravik_test::TempRoot;

namespace {

// Luma of a palette colour as the emulator composites it (BT.601, limited range).
int luma_of(uint8_t index) {
    const dravik_palette_colour &p = g_stPaletteTable[index];
    return ((66 * p.red + 129 * p.green + 25 * p.blue + 128) >> 8) + 16;
}

struct Pic {
    int w = 0, h = 0;
    std::vector<uint8_t> y;
    double mean(int x0, int y0, int x1, int y1) const {  // [x0, x1) x [y0, y1)
        double s = 0;
        for (int r = y0; r < y1; r++)
            for (int c = x0; c < x1; c++) s += y[(size_t)r * w + c];
        return s / ((x1 - x0) * (y1 - y0));
    }
};

// Where character `i` of the video stamp paints its top bar, in main-stream pixels: the fixture's
// top bar spans columns x0 .. w - w/8 and rows y0 .. y0 + h/6 of the cell.
struct Box {
    int x0, y0, x1, y1;
    Box scaled(double sx, double sy) const {
        return Box{(int)std::ceil(x0 * sx), (int)std::ceil(y0 * sy), (int)std::floor(x1 * sx), (int)std::floor(y1 * sy)};
    }
};

int entry_of(char c) {
    const char *set = OSD_FIXTURE_CHARS;
    return (int)(strchr(set, c) - set);
}

Box char_top_bar(int i, char c) {
    const int s = entry_of(c) % 3, x = 174 + 60 * i, y = 44;
    return Box{x + 1 + 2 * s + 2, y + 1 + 2 * s + 3, x + 60 - 60 / 8 - 2, y + 1 + 2 * s + 131 / 6 - 2};
}

class OsdStreams : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DRAVIK_SLEEP_SCALE", "0.001", 1);
        setenv("TZ", "UTC", 1);
        tzset();
        setenv("DRAVIK_TIME", "1799132889", 1);  // 2027/01/05 07:08:09
        sim_reset();
        sim_clock_set_manual(1);
        root_.write_file("/mnt/data/ldc.config", "lens table");
        ASSERT_EQ(osd_fixture_write(root_.dir().c_str()), 0);
        ASSERT_EQ(mstar_sys_init(), 0);
        ASSERT_EQ(mstar_video_init(4), 0);
        sim_video_step(1);
        buf_.resize(4 << 20);
    }
    void TearDown() override {
        osd_display_polygon(nullptr, 0);
        ST_OSD_DrawRect(4, nullptr, 0, 0, 0, 0);
        Mstar_video_exit();
        Mstar_sys_exit();
        sim_reset();
        unsetenv("DRAVIK_TIME");
        unsetenv("DRAVIK_SLEEP_SCALE");
    }
    // Both streams' pictures after the same frames.
    void pictures(Pic *main, Pic *sub) {
        std::vector<uint8_t> es[2];
        video_frame_info info;
        for (int f = 0; f < 5; f++) {
            sim_video_step(1);
            for (uint32_t chn = 0; chn < 2; chn++)
                while (get_video_stream(chn, buf_.data(), (int)buf_.size(), &info) == 0)
                    streams_[chn].insert(streams_[chn].end(), buf_.begin(), buf_.begin() + info.length);
        }
        Pic *out[2] = {main, sub};
        for (int chn = 0; chn < 2; chn++) {
            std::vector<chain::Decoded> d = chain::decode_h265(streams_[chn]);
            ASSERT_FALSE(d.empty());
            out[chn]->w = d.back().width;
            out[chn]->h = d.back().height;
            out[chn]->y = d.back().luma;
        }
    }
    // The newest snapshot, decoded to RGB (640 x 360).
    std::vector<uint8_t> snapshot(const std::vector<uint8_t> &old_jpeg = {}) {
        std::vector<uint8_t> jpg(200000);
        video_frame_info info;
        for (int tries = 0; tries < 400; tries++) {
            sim_video_step(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (get_jpeg_snap(jpg.data(), (int)jpg.size(), &info) == 0 &&
                (old_jpeg.empty() || std::vector<uint8_t>(jpg.begin(), jpg.begin() + info.length) != old_jpeg)) {
                jpg.resize(info.length);
                last_jpeg_ = jpg;
                int w = 0, h = 0;
                std::vector<uint8_t> rgb;
                EXPECT_TRUE(chain::decode_jpeg(jpg, &w, &h, &rgb));
                EXPECT_EQ(w, 640);
                return rgb;
            }
        }
        ADD_FAILURE() << "no snapshot";
        return {};
    }
    static double channel(const std::vector<uint8_t> &rgb, int ch, int x0, int y0, int x1, int y1) {
        double s = 0;
        for (int r = y0; r < y1; r++)
            for (int c = x0; c < x1; c++) s += rgb[((size_t)r * 640 + c) * 3 + ch];
        return s / ((x1 - x0) * (y1 - y0));
    }
    TempRoot root_;
    std::vector<uint8_t> buf_;
    std::vector<uint8_t> streams_[2];
    std::vector<uint8_t> last_jpeg_;
};

}  // namespace

TEST_F(OsdStreams, StreamsAndSnapshotShowEveryOverlayUntilHidden) {
    osd_update_timestamp(0);
    osd_rect big = {2000, 1200, 400, 300};
    ASSERT_EQ(ST_OSD_DrawRect(4, &big, 1, 32, 7, 2), 0);  // white, no store
    int x1[] = {100}, y1[] = {50}, x2[] = {160}, y2[] = {90};
    ASSERT_EQ(osd_display_track(x1, y1, x2, y2, 1), 0);
    const int32_t fence[12] = {1000, 1600, 1600, 1600, 1700, 1800, 1600, 2000, 1000, 2000, 900, 1800};
    osd_display_polygon(fence, 1);

    Pic main, sub;
    pictures(&main, &sub);
    ASSERT_EQ(main.w, 3840);
    ASSERT_EQ(sub.w, 848);
    const double sx = 848.0 / 3840, sy = 480.0 / 2160;
    const std::string stamp = "2027/01/05 07:08:09";
    // Every character's top bar in its own colour, in the main stream; the wider ones in the sub.
    for (int i = 0; i < 19; i++) {
        Box b = char_top_bar(i, stamp[i]);
        const int want = luma_of(osd_fixture_index(entry_of(stamp[i])));
        EXPECT_NEAR(main.mean(b.x0, b.y0, b.x1, b.y1), want, 12) << "main char " << i;
        Box s = b.scaled(sx, sy);
        EXPECT_NEAR(sub.mean(s.x0, s.y0, s.x1, s.y1), want, 30) << "sub char " << i;
    }
    // The logo's top bar (region 0 at 44, 44; the fixture's logo is entry 14, shape shift 2).
    const int logo = luma_of(osd_fixture_index(OSD_FIXTURE_LOGO));
    Box lb = {44 + 5 + 2, 44 + 5 + 3, 44 + 130 - 16 - 2, 44 + 5 + 21 - 2};
    EXPECT_NEAR(main.mean(lb.x0, lb.y0, lb.x1, lb.y1), logo, 12);
    Box ls = lb.scaled(sx, sy);
    EXPECT_NEAR(sub.mean(ls.x0, ls.y0, ls.x1, ls.y1), logo, 25);
    // The 32-pixel white border's top band and left band, in both streams.
    EXPECT_NEAR(main.mean(2040, 1204, 2360, 1228), 235, 10);
    EXPECT_NEAR(main.mean(2004, 1240, 2028, 1460), 235, 10);
    Box top = Box{2040, 1204, 2360, 1228}.scaled(sx, sy);
    EXPECT_NEAR(sub.mean(top.x0, top.y0, top.x1, top.y1), 235, 25);
    // The track's green border at {600, 306, 360, 245} and the fence's bottom edge in index 15.
    EXPECT_NEAR(main.mean(640, 307, 920, 309), luma_of(2), 20);
    EXPECT_NEAR(main.mean(1050, 1992, 1550, 1996), luma_of(15), 15);

    // The snapshot: the small logo and the small stamp (tens of seconds: '0', red).
    std::vector<uint8_t> rgb = snapshot();
    ASSERT_FALSE(rgb.empty());
    EXPECT_GT(channel(rgb, 2, 12, 9, 15, 17), 200);  // logo stem (128, 107, 255) at 11 .. 15
    const int tens = 22 + 17 * 8;
    EXPECT_GT(channel(rgb, 0, tens + 1, 7, tens + 4, 14) - channel(rgb, 1, tens + 1, 7, tens + 4, 14), 80);

    // A second later the seconds change in all three pictures: '0' (red) becomes '1' (green).
    setenv("DRAVIK_TIME", "1799132890", 1);
    osd_update_timestamp(0);
    pictures(&main, &sub);
    Box t = char_top_bar(17, '1');
    EXPECT_NEAR(main.mean(t.x0, t.y0, t.x1, t.y1), luma_of(2), 12);
    Box ts = t.scaled(sx, sy);
    EXPECT_NEAR(sub.mean(ts.x0, ts.y0, ts.x1, ts.y1), luma_of(2), 30);
    rgb = snapshot(last_jpeg_);
    ASSERT_FALSE(rgb.empty());
    EXPECT_GT(channel(rgb, 1, tens + 1, 7, tens + 4, 14) - channel(rgb, 0, tens + 1, 7, tens + 4, 14), 80);

    // Hidden: the main stream shows the scene there, as the image processor delivered it.
    EXPECT_EQ(disable_osd(), 0);
    osd_clean_polygon();
    pictures(&main, &sub);
    std::vector<uint8_t> isp(3840 * 2160 * 3 / 2);
    uint32_t w = 0, h = 0, fmt = 0;
    ASSERT_GT(sim_video_picture(33, 0, 0, 0, isp.data(), isp.size(), &w, &h, &fmt), 0);
    Pic scene{3840, 2160, std::vector<uint8_t>(isp.begin(), isp.begin() + 3840 * 2160)};
    const Box spots[] = {char_top_bar(17, '1'), lb, {2040, 1204, 2360, 1228}, {640, 307, 920, 309},
                         {1050, 1992, 1550, 1996}};
    for (const Box &b : spots)
        EXPECT_NEAR(main.mean(b.x0, b.y0, b.x1, b.y1), scene.mean(b.x0, b.y0, b.x1, b.y1), 12) << b.x0 << "," << b.y0;
    rgb = snapshot(last_jpeg_);
    ASSERT_FALSE(rgb.empty());
    EXPECT_LT(std::fabs(channel(rgb, 1, tens + 1, 7, tens + 4, 14) - channel(rgb, 0, tens + 1, 7, tens + 4, 14)), 60);
}
