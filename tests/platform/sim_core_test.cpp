// The emulator's control core: fault injection counts calls, the trace keeps order, reset clears.
#include <gtest/gtest.h>

#include "dravik_test.h"
#include "sim_internal.h"

TEST(SimCore, NthCallFailsOnceAndEveryCallWithZero) {
    sim_reset();
    // Calls are counted per name from the injection on: the second MI_X_Do gives the code, while
    // the first and third give 0.
    sim_fault_inject("MI_X_Do", 2, 0x1234);
    EXPECT_EQ(sim_enter("MI_X_Do", "%d", 1), 0);
    EXPECT_EQ(sim_enter("MI_X_Do", "%d", 2), 0x1234);
    EXPECT_EQ(sim_enter("MI_X_Do", "%d", 3), 0);
    // A count of 0 replaces the earlier rule and fails each MI_X_Do until sim_fault_clear, while
    // MI_Y_Do still succeeds.
    sim_fault_inject("MI_X_Do", 0, 7);
    EXPECT_EQ(sim_enter("MI_X_Do", nullptr), 7);
    EXPECT_EQ(sim_enter("MI_X_Do", nullptr), 7);
    EXPECT_EQ(sim_enter("MI_Y_Do", nullptr), 0);
    sim_fault_clear();
    EXPECT_EQ(sim_enter("MI_X_Do", nullptr), 0);
    auto lines = dravik_test::trace_lines();
    // Failed calls are traced too and clearing faults keeps the trace, so all seven sim_enter
    // calls since the reset are here.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "MI_X_Do(1)");
    EXPECT_EQ(lines[5], "MI_Y_Do()");
    EXPECT_EQ(sim_trace_find("MI_Y", 0), 5);
    EXPECT_EQ(sim_trace_find("MI_Y", 6), -1);
}

TEST(SimCore, ManualClockStepsOnlyWhenTold) {
    sim_reset();
    sim_clock_set_manual(1);
    uint64_t t0 = sim_clock_now_us();
    EXPECT_EQ(sim_clock_now_us(), t0);
    sim_clock_advance_us(50000);
    EXPECT_EQ(sim_clock_now_us(), t0 + 50000);
    sim_reset();
    EXPECT_EQ(sim_clock_is_manual(), 0);
}

static int g_hook_calls = 0;
static void hook() { g_hook_calls++; }

TEST(SimCore, ResetRunsHooksOnceAndClearsKnobs) {
    sim_register_reset(hook);
    sim_register_reset(hook);
    sim_knob_set_int("snr.fps", 30);
    // Zeroed after both registrations, so a result of 1 means the duplicate registration was
    // merged.
    g_hook_calls = 0;
    sim_reset();
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(sim_knob_get_int("snr.fps", 20), 20);
    char buf[8];
    // An unset text knob answers -1 but still fills the buffer with the default.
    EXPECT_EQ(sim_knob_get_str("scene", buf, sizeof buf, "bars"), -1);
    EXPECT_STREQ(buf, "bars");
}
