// Sound level meter: levels, history, refusals, growth through set_config, and the weighting
// and averaging objects it carries.
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "orvela_spl.h"

namespace {

// Feeds blocks with levels known in closed form to a meter and compares the current, maximum and
// minimum it reports with those figures. The helpers build a meter from edited defaults, make
// constant-magnitude input and read the three levels back. Within a test the order of blocks
// matters, because maximum and minimum come from a history that one block after another fills;
// each test creates its own meter, so nothing carries over between tests. The last two tests drive
// the weighting filter and the time averager directly, without a meter.
struct SplDeleter {
    void operator()(orvela_spl *m) const { orvela_spl_destroy(m); }
};
using SplPtr = std::unique_ptr<orvela_spl, SplDeleter>;

// Tests start from the library defaults and change just the fields they are about, so a refusal or
// a changed level can be traced to that edit.
orvela_spl_cfg defaults()
{
    orvela_spl_cfg c;
    orvela_spl_cfg_init(&c);
    return c;
}

// A refused configuration gives an empty pointer, which tests can compare with nullptr; unique_ptr
// does not run its deleter on null.
SplPtr make(const orvela_spl_cfg &c) { return SplPtr(orvela_spl_create(&c)); }

struct Levels {
    float cur, max, min;
};

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. The -1 start
// values keep the returned levels defined even if the call refuses.
Levels levels(orvela_spl *m)
{
    Levels l{-1, -1, -1};
    EXPECT_EQ(orvela_spl_get_data(m, &l.cur, &l.max, &l.min), 0);
    return l;
}

// A block whose level is 1.25 * 20 log10(amp / 32767) + 115 (constant magnitude).
std::vector<int16_t> square(int n, int amp)
{
    // Alternating signs keep the magnitude at amp in every sample, so the RMS equals amp for any
    // n, odd or even.
    std::vector<int16_t> x(n);
    for (int i = 0; i < n; i++)
        x[i] = (int16_t)(i % 2 ? -amp : amp);
    return x;
}

// For amp 1000, log10(1000 / 32767) is about -1.5154; times 25 that is -37.886, so the level is
// 77.114, the figure several tests use directly.
double level_of(double amp) { return 1.25 * 20.0 * std::log10(amp / 32767.0) + 115.0; }

}  // namespace

TEST(Spl, DefaultsAndFreshMeter)
{
    orvela_spl_cfg c = defaults();
    EXPECT_EQ(c.sample_rate, 16000);
    EXPECT_EQ(c.frame, 256);
    EXPECT_EQ(c.mic_sensitivity, -38);
    EXPECT_EQ(c.history_length, 10);
    EXPECT_EQ(c.weighting, 1);
    EXPECT_EQ(c.averaging, 0);
    // Null must be tolerated here; the call returns no status, so coming back at all is the check.
    orvela_spl_cfg_init(nullptr);

    SplPtr m = make(c);
    ASSERT_NE(m, nullptr);
    Levels l = levels(m.get());
    // Before any block all three levels read 60, although the history itself is filled with 30.
    // That fill shows up in the minimum only once a block has been measured, as the history test
    // relies on.
    EXPECT_EQ(l.cur, 60.0f);
    EXPECT_EQ(l.max, 60.0f);
    EXPECT_EQ(l.min, 60.0f);
    // Silence changes nothing.
    EXPECT_EQ(orvela_spl_process(m.get(), std::vector<int16_t>(256, 0).data(), 256), 0);
    l = levels(m.get());
    EXPECT_EQ(l.cur, 60.0f);
    EXPECT_EQ(l.max, 60.0f);
    EXPECT_EQ(l.min, 60.0f);
}

TEST(Spl, LevelsOfReferenceBlocks)
{
    // 1000 Hz at 16000 samples per second is 16 samples a period, so 256 samples hold 16 whole
    // periods and the mean square is half of full scale. That is -3.01 dB, times 1.25 gives
    // -3.763, hence 111.237.
    std::vector<int16_t> sine(256);
    for (int i = 0; i < 256; i++)
        sine[i] = (int16_t)std::lround(32767.0 * std::sin(2.0 * M_PI * 1000.0 * i / 16000.0));
    struct Case {
        const char *name;
        std::vector<int16_t> x;
        double level;
        // The tolerance is tightest for -32768: its level lies only about 0.00033 above full
        // scale, and 5e-5 is narrow enough to fail if the sample were measured as 32767.
        double tol;
    } cases[] = {
        {"full scale", std::vector<int16_t>(256, 32767), 115.0, 1e-4},
        {"full-scale sine", sine, 111.237, 1e-3},
        {"square 1000", square(256, 1000), 77.114, 1e-3},
        {"constant -32768", std::vector<int16_t>(256, -32768), 115.0003, 5e-5},
        {"single sample", std::vector<int16_t>(1, 100), level_of(100), 1e-3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new meter for each case keeps an earlier block's level from standing in for a missing
        // update.
        SplPtr m = make(defaults());
        ASSERT_EQ(orvela_spl_process(m.get(), c.x.data(), (uint16_t)c.x.size()), 0);
        EXPECT_NEAR(levels(m.get()).cur, c.level, c.tol);
    }
}

TEST(Spl, ShortBlockMeasuresOnlyItsSamples)
{
    // The configured frame of 256 is an upper limit, not a required block size. If the 156 samples
    // of 30000 were averaged in, the level would be about 111.4 instead of 77.114.
    SplPtr m = make(defaults());
    std::vector<int16_t> x = square(256, 1000);
    for (int i = 100; i < 256; i++)
        x[i] = 30000;  // beyond n: must not count
    ASSERT_EQ(orvela_spl_process(m.get(), x.data(), 100), 0);
    EXPECT_NEAR(levels(m.get()).cur, 77.114, 1e-3);
}

TEST(Spl, HistoryHoldsMaximumAndMinimum)
{
    orvela_spl_cfg c = defaults();
    // Four slots let a handful of blocks replace the whole history.
    c.history_length = 4;
    SplPtr m = make(c);
    const std::vector<int16_t> loud = square(256, 8000), quiet = square(256, 200);
    // These come to about 99.69 and 59.64, both well above the fill of 30, so a leftover fill slot
    // cannot be mistaken for a measured block.
    const float l_loud = (float)level_of(8000), l_quiet = (float)level_of(200);

    ASSERT_EQ(orvela_spl_process(m.get(), loud.data(), 256), 0);
    Levels l = levels(m.get());
    EXPECT_NEAR(l.cur, l_loud, 1e-3);
    EXPECT_NEAR(l.max, l_loud, 1e-3);
    EXPECT_EQ(l.min, 30.0f);  // the rest of the history still holds the creation fill

    // With the first block this makes four loud ones, which overwrites the last slot holding the
    // fill.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(orvela_spl_process(m.get(), loud.data(), 256), 0);
    l = levels(m.get());
    EXPECT_NEAR(l.min, l_loud, 1e-3);

    // One quiet block: it becomes the minimum; the loud ones leave after four more blocks.
    ASSERT_EQ(orvela_spl_process(m.get(), quiet.data(), 256), 0);
    l = levels(m.get());
    EXPECT_NEAR(l.cur, l_quiet, 1e-3);
    EXPECT_NEAR(l.max, l_loud, 1e-3);
    EXPECT_NEAR(l.min, l_quiet, 1e-3);
    ASSERT_EQ(orvela_spl_process(m.get(), std::vector<int16_t>(256, 0).data(), 256), 0);
    l = levels(m.get());
    EXPECT_NEAR(l.cur, l_quiet, 1e-3);  // silence froze everything
    // Together with the earlier quiet block these fill all four slots with quiet levels, so the
    // loud maximum is gone.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(orvela_spl_process(m.get(), quiet.data(), 256), 0);
    l = levels(m.get());
    EXPECT_NEAR(l.max, l_quiet, 1e-3);

    // reset_data: all three equal to the current level until the next block.
    ASSERT_EQ(orvela_spl_process(m.get(), loud.data(), 256), 0);
    ASSERT_EQ(orvela_spl_reset_data(m.get()), 0);
    l = levels(m.get());
    EXPECT_EQ(l.max, l.cur);
    EXPECT_EQ(l.min, l.cur);
    ASSERT_EQ(orvela_spl_process(m.get(), loud.data(), 256), 0);
    // The reset replaces the reported maximum and minimum but leaves the history alone. Two quiet
    // slots are still there after this block, so the minimum falls back to the quiet level.
    EXPECT_NEAR(levels(m.get()).min, l_quiet, 1e-3);
}

TEST(Spl, Refusals)
{
    // One sample more than the default frame, so the refused count of 257 still describes memory
    // the vector really holds.
    const std::vector<int16_t> x = square(257, 1000);
    float a, b, c;
    orvela_spl_cfg out;
    SplPtr m = make(defaults());
    EXPECT_EQ(orvela_spl_process(nullptr, x.data(), 10), -1);
    EXPECT_EQ(orvela_spl_process(m.get(), nullptr, 10), -1);
    EXPECT_EQ(orvela_spl_process(m.get(), x.data(), 0), -1);
    EXPECT_EQ(orvela_spl_process(m.get(), x.data(), 257), -1);
    // The refused blocks must not have moved the level from its starting value.
    EXPECT_EQ(levels(m.get()).cur, 60.0f);
    EXPECT_EQ(orvela_spl_get_data(nullptr, &a, &b, &c), -1);
    EXPECT_EQ(orvela_spl_get_data(m.get(), nullptr, &b, &c), -1);
    EXPECT_EQ(orvela_spl_reset_data(nullptr), -1);
    EXPECT_EQ(orvela_spl_set_mic_sensitivity(nullptr, -30), -1);
    EXPECT_EQ(orvela_spl_set_weighting(nullptr, 0), -1);
    EXPECT_EQ(orvela_spl_set_averaging(nullptr, 0), -1);
    EXPECT_EQ(orvela_spl_get_config(nullptr, &out), -1);
    EXPECT_EQ(orvela_spl_get_config(m.get(), nullptr), -1);
    EXPECT_EQ(orvela_spl_set_config(nullptr, &out), -1);
    EXPECT_EQ(orvela_spl_set_config(m.get(), nullptr), -1);
    orvela_spl_destroy(nullptr);

    EXPECT_EQ(orvela_spl_create(nullptr), nullptr);
    // Each entry spoils one field of the defaults. The lambdas capture nothing, which is what lets
    // them convert to plain function pointers.
    struct Bad {
        const char *name;
        void (*edit)(orvela_spl_cfg &);
    } bad[] = {
        {"weighting 3", [](orvela_spl_cfg &c) { c.weighting = 3; }},
        {"weighting -1", [](orvela_spl_cfg &c) { c.weighting = -1; }},
        {"history 0", [](orvela_spl_cfg &c) { c.history_length = 0; }},
        {"frame 0", [](orvela_spl_cfg &c) { c.frame = 0; }},
        // Sizes from a configuration that no meter can use: refused before anything is filled
        // (the 2^30 + 1 ones would wrap the byte count on a 32-bit target).
        {"frame past a 16-bit count", [](orvela_spl_cfg &c) { c.frame = 65536; }},
        {"frame 2^30 + 1", [](orvela_spl_cfg &c) { c.frame = (1 << 30) + 1; }},
        {"history past a million", [](orvela_spl_cfg &c) { c.history_length = (1 << 20) + 1; }},
        {"history 2^30 + 1", [](orvela_spl_cfg &c) { c.history_length = (1 << 30) + 1; }},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        orvela_spl_cfg c = defaults();
        b.edit(c);
        EXPECT_EQ(orvela_spl_create(&c), nullptr);
        // set_config refuses the sizes below 1 as create does (weighting is only stored).
        if (c.history_length < 1 || c.frame < 1) {
            EXPECT_EQ(orvela_spl_set_config(m.get(), &c), -1);
            // A refused set_config must leave the old sizes in force, so the default 10 and 256
            // are read back after each attempt.
            ASSERT_EQ(orvela_spl_get_config(m.get(), &out), 0);
            EXPECT_EQ(out.history_length, 10);
            EXPECT_EQ(out.frame, 256);
        }
    }
    // The largest accepted sizes, each one below an entry refused above: 65535 against 65536 for
    // the frame and 2^20 against 2^20 + 1 for the history.
    orvela_spl_cfg largest = defaults();
    largest.frame = 65535;
    largest.history_length = 1 << 20;
    EXPECT_NE(make(largest).get(), nullptr);
}

TEST(Spl, FailedWeightingLeavesTheMeterAsItWas)
{
    SplPtr m = make(defaults());
    // Moves away from the default of 1 first, so the later read of 0 shows that the refused call
    // kept the last accepted type and did not fall back to the default.
    ASSERT_EQ(orvela_spl_set_weighting(m.get(), 0), 0);
    EXPECT_EQ(orvela_spl_set_weighting(m.get(), 3), -1);
    orvela_spl_cfg out;
    ASSERT_EQ(orvela_spl_get_config(m.get(), &out), 0);
    EXPECT_EQ(out.weighting, 0);
    // And the meter still works and still changes weighting.
    const std::vector<int16_t> x = square(256, 1000);
    ASSERT_EQ(orvela_spl_process(m.get(), x.data(), 256), 0);
    EXPECT_NEAR(levels(m.get()).cur, 77.114, 1e-3);
    ASSERT_EQ(orvela_spl_set_weighting(m.get(), 2), 0);
    ASSERT_EQ(orvela_spl_get_config(m.get(), &out), 0);
    EXPECT_EQ(out.weighting, 2);
}

TEST(Spl, SettersStoreWithoutTouchingTheLevel)
{
    SplPtr m = make(defaults());
    const std::vector<int16_t> x = square(256, 1000);
    ASSERT_EQ(orvela_spl_set_mic_sensitivity(m.get(), -26), 0);
    ASSERT_EQ(orvela_spl_set_averaging(m.get(), 1), 0);
    ASSERT_EQ(orvela_spl_set_weighting(m.get(), 0), 0);
    orvela_spl_cfg out;
    ASSERT_EQ(orvela_spl_get_config(m.get(), &out), 0);
    EXPECT_EQ(out.mic_sensitivity, -26);
    EXPECT_EQ(out.averaging, 1);
    EXPECT_EQ(out.weighting, 0);
    ASSERT_EQ(orvela_spl_process(m.get(), x.data(), 256), 0);
    // The same 77.114 as under the defaults: none of the three stored settings shifts the level
    // that process reports.
    EXPECT_NEAR(levels(m.get()).cur, 77.114, 1e-3);
}

TEST(Spl, SetConfigGrowsAndShrinksTheBuffers)
{
    SplPtr m = make(defaults());
    orvela_spl_cfg c = defaults();
    c.frame = 1024;
    c.history_length = 40;
    ASSERT_EQ(orvela_spl_set_config(m.get(), &c), 0);
    orvela_spl_cfg out;
    ASSERT_EQ(orvela_spl_get_config(m.get(), &out), 0);
    EXPECT_EQ(out.frame, 1024);
    EXPECT_EQ(out.history_length, 40);

    const std::vector<int16_t> big = square(1024, 1000);
    const float l = (float)level_of(1000);
    ASSERT_EQ(orvela_spl_process(m.get(), big.data(), 1024), 0);
    EXPECT_EQ(levels(m.get()).min, 30.0f);
    // 39 blocks plus the one before fill the 40 slots exactly; one fewer would leave a slot at 30
    // and the minimum with it.
    for (int i = 0; i < 39; i++)
        ASSERT_EQ(orvela_spl_process(m.get(), big.data(), 1024), 0);
    EXPECT_NEAR(levels(m.get()).min, l, 1e-3);  // all 40 slots written

    // Shrink, then grow within the held buffer: newly active slots start at the fill again.
    c.history_length = 3;
    ASSERT_EQ(orvela_spl_set_config(m.get(), &c), 0);
    ASSERT_EQ(orvela_spl_process(m.get(), big.data(), 1024), 0);
    // The minimum stays at the measured level after one block, so shrinking keeps the levels in
    // the three remaining slots and does not refill them.
    EXPECT_NEAR(levels(m.get()).min, l, 1e-3);
    c.history_length = 20;
    c.frame = 128;
    ASSERT_EQ(orvela_spl_set_config(m.get(), &c), 0);
    // The limit follows the configured frame of 128, even though this meter accepted blocks of
    // 1024 before.
    EXPECT_EQ(orvela_spl_process(m.get(), big.data(), 129), -1);
    ASSERT_EQ(orvela_spl_process(m.get(), big.data(), 128), 0);
    EXPECT_EQ(levels(m.get()).min, 30.0f);
}

// Gains are relative to the input in dB. Type 2 has no sections and passes the signal unchanged,
// hence its much smaller tolerance.
TEST(SplWeighting, CurvesAtReferenceFrequencies)
{
    struct Case {
        int type;
        int sections;
        double f, db, tol;
    } cases[] = {
        {0, 3, 1000, 0.0, 0.01},  {0, 3, 100, -19.1, 0.1},  {0, 3, 4000, 1.0, 0.15},
        {1, 2, 1000, 0.0, 0.01},  {1, 2, 100, -0.3, 0.1},   {1, 2, 31.5, -3.0, 0.1},  {1, 2, 4000, -0.8, 0.15},
        {2, 0, 100, 0.0, 1e-6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " at " << c.f);
        spl_weighting_filter *w = spl_weighting_filter_create(c.type);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(spl_weighting_filter_sections(w), c.sections);
        // Steady-state gain of a sine at 48 kHz after the transient has died away.
        const int n = 48000;
        std::vector<float> x(n);
        for (int i = 0; i < n; i++)
            x[i] = (float)std::sin(2.0 * M_PI * c.f * i / 48000.0);
        // Filters in place, so from here x holds the output and the input is gone.
        ASSERT_EQ(spl_weighting_filter_process(w, x.data(), n), 0);
        double s = 0;
        for (int i = n / 2; i < n; i++)
            s += (double)x[i] * x[i];
        // A unit sine has a mean square of 0.5, so dividing by it makes 0 dB mean unchanged. Only
        // the second half of the samples is summed, which leaves the first half second for the
        // transient.
        const double db = 10.0 * std::log10(s / (n / 2) / 0.5);
        EXPECT_NEAR(db, c.db, c.tol);
        spl_weighting_filter_destroy(w);
    }
    EXPECT_EQ(spl_weighting_filter_create(3), nullptr);
    EXPECT_EQ(spl_weighting_filter_process(nullptr, nullptr, 1), -1);
}

TEST(SplWeighting, AveragerFollowsItsTimeConstant)
{
    // 256 samples at 16000 per second last 0.016 s, the update interval of a default meter.
    const float dt = 256.0f / 16000.0f;
    for (int type : {0, 1}) {
        const float tau = type == 0 ? 0.12f : 1.0f;
        spl_time_averager *a = spl_time_averager_create(type, dt, 60.0f);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(spl_time_averager_value(a), 60.0f);
        const float alpha = 1.0f - std::exp(-dt / tau);
        // One update moves the value by alpha times the distance to the input. For type 0 alpha is
        // about 0.125, so 60 goes to about 62.5; for type 1 it is about 0.0159, giving about
        // 60.32.
        EXPECT_NEAR(spl_time_averager_update(a, 80.0f), 60.0f + 20.0f * alpha, 1e-4);
        spl_time_averager_destroy(a);
        // A step: after k frames 1 - exp(-k dt / tau) of it is reached.
        a = spl_time_averager_create(type, dt, 0.0f);
        float v = 0;
        const int steps = (int)std::lround(tau / dt);
        for (int i = 0; i < steps; i++)
            v = spl_time_averager_update(a, 1.0f);
        // tau / dt is about 7.5 or 62.5, not a whole number, so the expected value uses the
        // rounded step count and not simply 1 - 1/e.
        EXPECT_NEAR(v, 1.0 - std::exp(-steps * dt / tau), 1e-4);
        spl_time_averager_destroy(a);
    }
}
