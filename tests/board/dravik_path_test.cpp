// Fixed paths are redirected under DRAVIK_ROOT; a path that does not fit names no file at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dravik_path.h"
#include "dravik_test.h"

TEST(DravikPath, PrefixesRootOrNothing) {
    char buf[64];
    unsetenv("DRAVIK_ROOT");
    EXPECT_STREQ(dravik_path("/mnt/data/ldc.config", buf, sizeof buf), "/mnt/data/ldc.config");
    setenv("DRAVIK_ROOT", "/tmp/r", 1);
    EXPECT_STREQ(dravik_path("/mnt/data/ldc.config", buf, sizeof buf), "/tmp/r/mnt/data/ldc.config");
    unsetenv("DRAVIK_ROOT");
}

TEST(DravikPath, TooLongGivesEmptyPathNotACutOne) {
    char buf[24];
    setenv("DRAVIK_ROOT", "/tmp/a-long-root", 1);
    // "/tmp/a-long-root/mnt/data/x" is 27 characters: cut to 23 it would be "/tmp/a-long-root/mnt/da".
    EXPECT_STREQ(dravik_path("/mnt/data/x", buf, sizeof buf), "");
    setenv("DRAVIK_ROOT", "/tmp/r", 1);
    EXPECT_STREQ(dravik_path("/mnt/data/x", buf, sizeof buf), "/tmp/r/mnt/data/x");
    unsetenv("DRAVIK_ROOT");
}

TEST(DravikPath, ANestedPrivateRootGivesTheEnclosingOneBack) {
    unsetenv("DRAVIK_ROOT");
    {
        dravik_test::TempRoot outer;
        {
            dravik_test::TempRoot inner;
            EXPECT_STREQ(getenv("DRAVIK_ROOT"), inner.dir().c_str());
        }
        // Still private: a fixed path must not fall through to the device's own folders.
        ASSERT_NE(getenv("DRAVIK_ROOT"), nullptr);
        EXPECT_STREQ(getenv("DRAVIK_ROOT"), outer.dir().c_str());
    }
    EXPECT_EQ(getenv("DRAVIK_ROOT"), nullptr);
}
