// The shell-command runner is internal to the library (not exported), so this test builds
// its source in.
#include <gtest/gtest.h>

#include <cstring>

#include "board_run_cmd.cpp"
#include "dravik_test.h"

using dravik_test::HostLogCapture;

TEST(RunCmd, CutsALineThatDoesNotFitAndLogsTheSize) {
    HostLogCapture log;
    char out[12];
    memset(out, 'x', sizeof out);
    run_cmd("echo abcdefghijklmnop", out, sizeof out);
    EXPECT_STREQ(out, "abcdefghijk");
    EXPECT_TRUE(log.contains("[run_cmd,", 1));
    EXPECT_TRUE(log.contains("] outsize (12) too small\n", 1));
}

TEST(RunCmd, KeepsWholeLinesWithTheirEndsAndStopsAtTheFirstCut) {
    struct Case {
        const char *cmd;
        uint32_t size;
        const char *want;
        bool cut;
    } cases[] = {
        {"printf 'ab\\ncd\\n'", 64, "ab\ncd\n", false},
        {"printf 'ab\\ncd\\n'", 7, "ab\ncd\n", false},     // exactly fits with the NUL
        {"printf 'ab\\ncdef\\ngh\\n'", 6, "ab\ncd", true},  // second line cut, third never read
        {"printf 'abc'", 4, "abc", false},                // last line without an end
        {"true", 8, "", false},
        {"echo hi", 1, "", true},                         // room for the NUL only
    };
    for (const Case &c : cases) {
        HostLogCapture log;
        std::vector<char> out(c.size, 'x');
        run_cmd(c.cmd, out.data(), c.size);
        EXPECT_STREQ(out.data(), c.want) << c.cmd << " size " << c.size;
        EXPECT_EQ(log.contains("too small"), c.cut) << c.cmd;
    }
}

TEST(RunCmd, WithoutABufferItWaitsForTheCommandAndDiscardsItsOutput) {
    dravik_test::TempRoot root;
    std::string mark = root.path("/tmp/ran");
    run_cmd(("sleep 0.05; echo done > " + mark).c_str(), nullptr, 0);
    EXPECT_EQ(root.read_file("/tmp/ran"), "done\n");  // finished before run_cmd returned
    char none[1] = {'x'};
    run_cmd("echo hi", none, 0);  // no room at all: nothing is written
    EXPECT_EQ(none[0], 'x');
}

TEST(RunCmd, AMissingCommandYieldsNoOutput) {
    // The shell itself starts, so the pipe opens; the command's absence shows as no output,
    // as with "factory get hid" on a PC.
    char out[32];
    memset(out, 'x', sizeof out);
    run_cmd("factory-command-that-does-not-exist get hid 2>/dev/null", out, sizeof out);
    EXPECT_STREQ(out, "");
}
