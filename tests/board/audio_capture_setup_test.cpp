// Capture set-up without its settings file: the process ends with status 1 and its line, the
// host's exit handlers run, and no capture device call was made; also at board start-up, with
// video (and its snapshot thread) running.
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

// Registered in the dying process: shows that the host's exit handlers ran after video came up.
void report_exit_after_video() {
    fprintf(stderr, "host atexit ran, encoders receiving: %s, capture device opened: %s\n",
            sim_trace_find("MI_VENC_StartRecvPic", 0) >= 0 ? "yes" : "no",
            sim_trace_find("MI_AI_Open", 0) >= 0 ? "yes" : "no");
}

// Not among the threaded tests: the emulated encoders' x265 worker threads and libnuma's own exit
// handler race inside those libraries, whoever ends the process.
TEST_F(CaptureWithoutSettings, BoardStartUpEndsTheProcessWithStatusOneWhileVideoRuns) {
    setenv("DRAVIK_SLEEP_SCALE", "0.01", 0);
    root_.write_file("/mnt/data/ldc.config", "lens table");
    // The snapshot thread is alive when capture set-up ends the process: exit(1) runs the host's
    // handlers and destroys nothing that thread still uses.
    EXPECT_EXIT(
        {
            atexit(report_exit_after_video);
            board_system_init(0, 0, 20);
        },
        ::testing::ExitedWithCode(1),
        "Mstar_AI_init:exit\\(1\\).*host atexit ran, encoders receiving: yes, capture device opened: no");
}

}  // namespace
