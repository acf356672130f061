// The speaker amplifier's calls, the GPIO value write and the volume-setting conversion.
#include <string>

#include <gtest/gtest.h>

#include "dravik.h"
#include "dravik_host.h"
#include "dravik_test.h"

namespace {

TEST(Speaker, OnAndOffReachTheHostAndAnswerItsResults) {
    host_clear_speaker_history();
    host_set_speaker_answers(0, 0, 0);
    EXPECT_EQ(enable_speaker(), 0);
    EXPECT_EQ(host_speaker_state(), 1);
    EXPECT_EQ(disable_speaker(), 0);
    EXPECT_EQ(host_speaker_state(), 0);
    host_set_speaker_answers(0, 7, -3);
    EXPECT_EQ(Mstar_enable_speaker(), 7);
    EXPECT_EQ(Mstar_disable_speaker(), -3);
    EXPECT_EQ(std::string(host_speaker_history()), "1010");
    host_set_speaker_answers(0, 0, 0);
}

TEST(Gpio, WritesTheWholeDecimalTextOfAnyValue) {
    dravik_test::TempRoot root;
    struct { int gpio, value; const char *text; } cases[] = {
        {12, 1, "1"}, {12, 123456, "123456"}, {7, -1000, "-1000"}, {12, -2147483647 - 1, "-2147483648"},
    };
    for (const auto &c : cases) {
        std::string fixed = "/sys/class/gpio/gpio" + std::to_string(c.gpio) + "/value";
        root.write_file(fixed, "stale text longer than any value");
        EXPECT_EQ(GPIO_set_value(c.gpio, c.value), 0) << c.value;
        EXPECT_EQ(root.read_file(fixed), c.text);  // no NUL, the old text gone
    }
}

TEST(Gpio, AMissingGpioIsLoggedAndRefused) {
    dravik_test::TempRoot root;
    dravik_test::HostLogCapture log;
    EXPECT_EQ(GPIO_set_value(99, 1), -1);
    EXPECT_TRUE(log.contains("fail to open value device!\n", 0));
    EXPECT_FALSE(root.exists("/sys/class/gpio/gpio99/value"));
}

TEST(CustomVolume, SinglePrecisionTable) {
    // 70 and 100 tell single precision from double (which gives 2 and 29).
    struct { int volume, db; } cases[] = {
        {0, -60}, {1, -59}, {50, -15}, {70, 3}, {80, 12}, {90, 21}, {100, 30}, {-10, -69},
    };
    for (const auto &c : cases) EXPECT_EQ(custom_volume_to_actual(c.volume), c.db) << c.volume;
}

}  // namespace
