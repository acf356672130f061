// Sound-source localizer: band and refusals, directions of free-field sources on a line and a
// circle, the get_state window at the grid ends and across the circle's seam, hold and reset.
#include "orvela_localizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "free_field.h"

namespace {

using free_field::Array;

struct Loc {
    orvela_localizer_state *p = nullptr;
    Loc(int profile, int mics, float d, int hop = 256, int rate = 16000, const orvela_localizer_cfg *cfg = nullptr) {
        orvela_localizer_cfg c;
        orvela_localizer_cfg_init(&c);
        orvela_time_vad_cfg v;
        orvela_time_vad_cfg_init(&v);
        p = orvela_localizer_create(profile, hop, mics, rate, cfg ? cfg : &c, &v, d);
    }
    ~Loc() { orvela_localizer_destroy(p); }
};

// Angle reported on the last hop for a white source from `angle`, white noise 10 dB down.
float locate(const Loc &loc, const Array &a, double angle, size_t hops = 40) {
    const size_t n = hops * 256;
    auto ch = free_field::plane_wave(a, free_field::white(n, 0.1, 3), angle);
    free_field::add(ch, free_field::white_noise(a, n, 0.1 / std::sqrt(10.0), 9));
    const std::vector<float> x = free_field::interleave(ch);
    localizer_result r = {};
    for (size_t h = 0; h < hops; h++) orvela_localizer_process(loc.p, &x[h * 256 * a.mics()], r);
    return r[0];
}

TEST(OrvelaLocalizer, BandFromTheAliasingFrequency) {
    Loc four(1, 2, 0.04f);
    ASSERT_NE(four.p, nullptr);
    EXPECT_EQ(four.p->fft_size, 512);
    EXPECT_EQ(four.p->bin_low, 27);
    EXPECT_EQ(four.p->bin_high, 124);
    EXPECT_EQ(four.p->num_bins, 97);
    Loc other(1, 2, 0.04f, 256, 48000);
    ASSERT_NE(other.p, nullptr);
    EXPECT_EQ(other.p->fft_size, 1024);
    EXPECT_EQ(other.p->bin_low, (int)(0.2f * (346.287f / 0.08f) * 1024 / 48000));
    // Below 1.9 cm the band end would pass the spectrum: it stops at its last bin.
    Loc close(1, 2, 0.01f);
    ASSERT_NE(close.p, nullptr);
    EXPECT_EQ(close.p->bin_high, 257);
    EXPECT_LE(close.p->bin_low + close.p->num_bins, 257);
}

TEST(OrvelaLocalizer, CreateRefusals) {
    orvela_localizer_cfg c;
    orvela_localizer_cfg_init(&c);
    orvela_time_vad_cfg v;
    orvela_time_vad_cfg_init(&v);
    const struct {
        int profile, hop, mics, rate;
        float d;
        const char *why;
    } cases[] = {
        {1, 257, 2, 16000, 0.04f, "two hops above 512"}, {1, 0, 2, 16000, 0.04f, "hop 0"},
        {1, 256, 2, 0, 0.04f, "rate 0"},                 {1, 256, 5, 16000, 0.04f, "5 on a line"},
        {2, 256, 2, 16000, 0.04f, "2 on a circle"},      {3, 256, 2, 16000, 0.04f, "profile 3"},
        {1, 256, 2, 16000, 0.0f, "distance 0"},          {1, 256, 2, 16000, NAN, "distance NaN"},
        {1, 256, 2, 16000, INFINITY, "distance inf"},    {1, 256, 2, 16000, 10.0f, "empty band"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(orvela_localizer_create(k.profile, k.hop, k.mics, k.rate, &c, &v, k.d), nullptr);
    }
    orvela_localizer_cfg bad = c;
    bad.num_directions = 1;
    EXPECT_EQ(orvela_localizer_create(1, 256, 2, 16000, &bad, &v, 0.04f), nullptr);
    bad = c;
    bad.sound_speed = 0.0f;
    EXPECT_EQ(orvela_localizer_create(1, 256, 2, 16000, &bad, &v, 0.04f), nullptr);
    orvela_localizer_state *ok = orvela_localizer_create(1, 128, 2, 16000, &c, &v, 0.04f);
    ASSERT_NE(ok, nullptr);
    bad = c;
    bad.num_directions = 36;
    EXPECT_EQ(orvela_localizer_set_config(ok, &bad), -1);
    EXPECT_EQ(orvela_localizer_set_config(ok, &c), 0);
    EXPECT_EQ(orvela_localizer_get_config(ok, nullptr), -1);
    EXPECT_EQ(orvela_localizer_reset(nullptr), -1);
    EXPECT_EQ(orvela_localizer_get_state(nullptr, 0.0f), -1);
    orvela_localizer_process(ok, nullptr, nullptr);  // does nothing
    orvela_localizer_destroy(ok);
    orvela_localizer_destroy(nullptr);
}

TEST(OrvelaLocalizer, FindsSourcesOnALineWithTheirSign) {
    for (int mics : {2, 4}) {
        Loc loc(1, mics, 0.04f);
        ASSERT_NE(loc.p, nullptr);
        const Array a = Array::line(mics, 0.04);
        for (double angle = -60; angle <= 60; angle += 15) {
            SCOPED_TRACE(testing::Message() << mics << " mics, " << angle);
            orvela_localizer_reset(loc.p);
            EXPECT_NEAR(locate(loc, a, angle), angle, 2.5 + 1e-3);
        }
    }
}

TEST(OrvelaLocalizer, FindsTheAzimuthOnAFourMicCircle) {
    Loc loc(2, 4, 0.03f);
    ASSERT_NE(loc.p, nullptr);
    const Array a = Array::circle(4, 0.03);
    for (double az : {-150.0, -60.0, 0.0, 45.0, 120.0, 175.0}) {
        SCOPED_TRACE(az);
        orvela_localizer_reset(loc.p);
        float got = locate(loc, a, az);
        float diff = std::fabs(std::remainder(got - (float)az, 360.0f));
        EXPECT_LE(diff, 5.0f) << got;
    }
}

// get_state on a hand-made response: only voiced hops look, the window is clipped at the grid
// ends (profile 1) or wraps around (profile 2), and a detection holds for 29 calls.
TEST(OrvelaLocalizer, TargetWindowHoldAndReset) {
    Loc line(1, 2, 0.04f);
    auto peak_at = [](orvela_localizer_state *p, int j) {
        for (int i = 0; i < p->num_directions; i++) p->response[i] = 1.0f;
        p->response[j] = 50.0f;
        p->vad = 1.0f;
    };
    // A source at 80 degrees (direction 4) against an 80-degree target: the window 0..9 holds it.
    peak_at(line.p, 4);
    EXPECT_EQ(orvela_localizer_get_state(line.p, 80.0f), 1);
    EXPECT_EQ(line.p->target_index, 4);
    EXPECT_EQ(line.p->half_width, 6);
    EXPECT_EQ(line.p->response[0], 0.0f);  // normalised in place
    // Far from the target the state holds for 29 calls, then drops; silence does not look.
    peak_at(line.p, 40);
    for (int i = 0; i < 29; i++) ASSERT_EQ(orvela_localizer_get_state(line.p, 80.0f), 1) << i;
    EXPECT_EQ(orvela_localizer_get_state(line.p, 80.0f), 0);
    peak_at(line.p, 36);
    line.p->vad = 0.0f;
    EXPECT_EQ(orvela_localizer_get_state(line.p, 0.0f), 0);
    // Targets outside the grid (or not a number) select direction 0.
    for (float t : {95.0f, -90.0f, NAN, INFINITY}) {
        peak_at(line.p, 0);
        EXPECT_EQ(orvela_localizer_get_state(line.p, t), 1) << t;
        EXPECT_EQ(line.p->target_index, 0) << t;
    }
    EXPECT_EQ(orvela_localizer_reset(line.p), 0);
    EXPECT_EQ(orvela_localizer_get_state(line.p, 0.0f), 0);

    // The circle: target -180 looks at direction 0, wrapping into the last directions.
    Loc circle(2, 4, 0.03f);
    for (int j : {70, 71, 0, 1, 2}) {
        peak_at(circle.p, j);
        orvela_localizer_reset(circle.p);
        peak_at(circle.p, j);
        EXPECT_EQ(orvela_localizer_get_state(circle.p, -180.0f), 1) << j;
        EXPECT_EQ(circle.p->target_index, 0);
    }
    for (int j : {68, 3, 36}) {
        orvela_localizer_reset(circle.p);
        peak_at(circle.p, j);
        EXPECT_EQ(orvela_localizer_get_state(circle.p, -180.0f), 0) << j;
    }
}

TEST(OrvelaLocalizer, LevelAndFixedResults) {
    Loc loc(1, 2, 0.04f);
    std::vector<float> zeros(512, 0.0f), tone(512);
    localizer_result r;
    orvela_localizer_process(loc.p, zeros.data(), r);
    EXPECT_TRUE(std::isinf(r[1]) && r[1] < 0);
    EXPECT_EQ(r[0], 90.0f);  // equal responses: the lowest direction
    EXPECT_EQ(r[2], 0.1f);
    EXPECT_EQ(r[3], 1.0f);
    EXPECT_EQ(r[4], 1.0f);
    EXPECT_EQ(r[5], 0.0f);
    for (int i = 0; i < 256; i++) tone[2 * i] = tone[2 * i + 1] = 0.25f;
    orvela_localizer_process(loc.p, tone.data(), r);
    EXPECT_NEAR(r[1], 10 * std::log10(0.25), 1e-4);
}

}  // namespace
