// Capture set-up without its settings file: the process ends with status 1 and its line, the
// host's exit handlers run, and no capture device call was made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "audio_setup.h"
#include "dravik.h"
#include "dravik_test.h"
#include "sim.h"

namespace {

// Registered in the dying process: shows that exit handlers ran and what the device saw.
void report_at_exit() {
    fprintf(stderr, "host atexit ran, capture device calls %ld\n", sim_trace_find("MI_AI_", 0));
}

class CaptureWithoutSettings : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sim_reset();
        sim_clock_set_manual(1);
    }
    void TearDown() override { sim_reset(); }
    dravik_test::TempRoot root_;  // no /mnt/data/audioCfg.txt in it
};

TEST_F(CaptureWithoutSettings, SetUpEndsTheProcessWithStatusOneBeforeTouchingTheDevice) {
    EXPECT_EXIT(
        {
            atexit(report_at_exit);
            Mstar_AI_init();
        },
        ::testing::ExitedWithCode(1), "Mstar_AI_init:exit\\(1\\).*host atexit ran, capture device calls -1");
}

TEST_F(CaptureWithoutSettings, TheSharedHelperNamesTheSetUpThatNeededTheFile) {
    EXPECT_EXIT(
        {
            atexit(report_at_exit);
            audio_load_config_or_exit("Mstar_AO_init");
        },
        ::testing::ExitedWithCode(1), "Mstar_AO_init:exit\\(1\\).*host atexit ran");
    // With the file it answers 0 and the process goes on.
    root_.write_file("/mnt/data/audioCfg.txt", "# defaults only\n");
    EXPECT_EQ(audio_load_config_or_exit("Mstar_AO_init"), 0);
    release_audio_config();
}

}  // namespace
