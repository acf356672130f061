// The set-up trace lines and the scalable fixed wait that every board step relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "board_sleep.h"
#include "board_trace.h"
#include "dravik_test.h"

using dravik_test::StdoutCapture;

TEST(BoardTrace, PrintsPassAndFailFormsAndAnswersTheCode) {
    StdoutCapture out;
    EXPECT_EQ(board_trace("mstar_video_init", 120, 0), 0);
    EXPECT_EQ(board_trace("mstar_video_init", 121, (int32_t)0xA0220005), (int32_t)0xA0220005);
    EXPECT_EQ(board_trace_paren("orv_init_sensor", 7, 0), 0);
    EXPECT_EQ(board_trace_paren("orv_init_sensor", 8, -1), -1);
    EXPECT_EQ(out.text(),
              "[mstar_video_init 120]exec function pass\n"
              "[mstar_video_init 121]exec function failed, error:a0220005\n"
              "(orv_init_sensor 7)exec function pass\n"
              "[orv_init_sensor 8]exec function failed, error:ffffffff\n");
}

static int32_t traced_step() { return BOARD_TRACE(0x42); }

TEST(BoardTrace, MacroNamesTheEnclosingFunction) {
    StdoutCapture out;
    EXPECT_EQ(traced_step(), 0x42);
    EXPECT_NE(out.text().find("[traced_step "), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("]exec function failed, error:42\n"), std::string::npos);
}

struct ScaleCase {
    const char *text;  // nullptr: unset
    double scale;
};

class SleepScale : public ::testing::TestWithParam<ScaleCase> {
protected:
    void SetUp() override {
        const char *old = getenv("DRAVIK_SLEEP_SCALE");
        had_ = old != nullptr;
        if (had_) old_ = old;
    }
    void TearDown() override {
        if (had_)
            setenv("DRAVIK_SLEEP_SCALE", old_.c_str(), 1);
        else
            unsetenv("DRAVIK_SLEEP_SCALE");
    }
    bool had_ = false;
    std::string old_;
};

TEST_P(SleepScale, OnlyAValidFactorFromZeroToOneShortensTheWait) {
    if (GetParam().text)
        setenv("DRAVIK_SLEEP_SCALE", GetParam().text, 1);
    else
        unsetenv("DRAVIK_SLEEP_SCALE");
    EXPECT_DOUBLE_EQ(board_sleep_scale(), GetParam().scale);
}

INSTANTIATE_TEST_SUITE_P(Settings, SleepScale,
                         ::testing::Values(ScaleCase{nullptr, 1.0}, ScaleCase{"", 1.0},
                                           ScaleCase{"0", 0.0}, ScaleCase{"0.01", 0.01},
                                           ScaleCase{"1", 1.0}, ScaleCase{"2", 1.0},
                                           ScaleCase{"-0.5", 1.0}, ScaleCase{"fast", 1.0},
                                           ScaleCase{"0.5x", 1.0}, ScaleCase{"nan", 1.0}));

TEST_F(SleepScale, ZeroFactorSkipsEvenALongWait) {
    setenv("DRAVIK_SLEEP_SCALE", "0", 1);
    auto t0 = std::chrono::steady_clock::now();
    board_sleep_us(3600ull * 1000000ull);  // an hour, unscaled
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
