// G.711 A-law against a table built from the conversion rules, and the stage dumps.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik.h"
#include "dravik_test.h"

namespace {

// The encoding rules restated with the exponent from the magnitude's leading bit.
unsigned char reference_encode(int sample) {
    int sign = sample >= 0 ? 0x80 : 0;
    int mag = sample >= 0 ? sample : -sample;
    if (mag > 32635) mag = 32635;
    int code;
    if (mag < 256) {
        code = mag >> 4;
    } else {
        int top = 0;
        while ((mag >> (top + 1)) != 0) ++top;  // position of the leading bit, 8..14
        int exponent = top - 7;
        code = exponent * 16 + ((mag >> (exponent + 3)) & 0x0F);
    }
    return static_cast<unsigned char>(code ^ (sign ^ 0x55));
}

int decode_one(unsigned char code) {
    unsigned char out[2];
    EXPECT_EQ(g711a_decode(&code, 12345, 1, out), 2);
    return static_cast<int16_t>(out[0] | (out[1] << 8));
}

TEST(G711a, KnownValues) {
    struct { short in; unsigned char code; } enc[] = {
        {0, 0xD5}, {-1, 0x55}, {32767, 0xAA}, {-32767, 0x2A}, {-32768, 0x2A}, {15, 0xD5}, {16, 0xD4},
        {256, 0xC5}, {-256, 0x45},
    };
    for (const auto &c : enc) EXPECT_EQ(linearToALawSample(c.in), c.code) << c.in;
    struct { unsigned char code; int value; } dec[] = {{0xD5, 8}, {0x55, -8}, {0xAA, 32256}, {0x2A, -32256}};
    for (const auto &c : dec) EXPECT_EQ(decode_one(c.code), c.value) << int(c.code);
    unsigned char two[2] = {0xD5, 0x55}, out[4];
    EXPECT_EQ(g711a_decode(two, 0, 2, out), 4);
    EXPECT_EQ(out[0], 0x08);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0xF8);
    EXPECT_EQ(out[3], 0xFF);
}

TEST(G711a, FullSweepMatchesTheRulesAndRoundTripsWithinHalfAStep) {
    std::vector<unsigned char> pcm(65536 * 2), coded(65536);
    for (int i = 0; i < 65536; ++i) {
        auto v = static_cast<uint16_t>(i - 32768);
        pcm[2 * i] = static_cast<unsigned char>(v & 0xFF);
        pcm[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    ASSERT_EQ(orv_g711a_encode(pcm.data(), 0, static_cast<int>(pcm.size()), coded.data()), 65536);
    std::vector<unsigned char> back(65536 * 2);
    ASSERT_EQ(g711a_decode(coded.data(), 0, 65536, back.data()), 131072);
    int mismatches = 0, too_far = 0;
    for (int i = 0; i < 65536; ++i) {
        int s = i - 32768;
        if (coded[i] != reference_encode(s)) ++mismatches;
        EXPECT_EQ(linearToALawSample(static_cast<short>(s)), coded[i]);
        int mag = std::min(s < 0 ? -s : s, 32767);
        int segment = 0;  // 0 below 256, 1 for 256-511, ... 7 from 16384
        for (int m = mag; m >= 256; m >>= 1) ++segment;
        int half_step = segment <= 1 ? 8 : (16 << (segment - 1)) / 2;
        int decoded = static_cast<int16_t>(back[2 * i] | (back[2 * i + 1] << 8));
        if (std::abs(decoded - s) > half_step) ++too_far;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(too_far, 0);
}

TEST(G711a, DecodeTableIsTheCentreOfEachStep) {
    // For each code, the positive or negative magnitudes that encode to it span one step.
    std::vector<int> lo(256, 1 << 20), hi(256, -(1 << 20));
    for (int s = -32635; s <= 32635; ++s) {
        unsigned char c = reference_encode(s);
        lo[c] = std::min(lo[c], s);
        hi[c] = std::max(hi[c], s);
    }
    for (int c = 0; c < 256; ++c) {
        int a = lo[c], b = hi[c];
        if (c == 0xAA) b = 32767;   // the clipped top step spans to full scale
        if (c == 0x2A) a = -32767;
        int centre = a >= 0 ? (a + b + 1) / 2 : -((-b + -a + 1) / 2);
        EXPECT_EQ(decode_one(static_cast<unsigned char>(c)), centre) << c;
    }
}

TEST(G711a, OddStartAndLength) {
    // One stray byte first, three samples, then one byte that is not a whole sample.
    const unsigned char src[] = {0x99, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0x42};
    unsigned char dst[5] = {0, 0, 0, 0x11, 0x11};
    EXPECT_EQ(g711a_Encode(src, 1, 7, dst), 3);
    EXPECT_EQ(dst[0], 0xD5);
    EXPECT_EQ(dst[1], 0xAA);
    EXPECT_EQ(dst[2], 0x2A);
    EXPECT_EQ(dst[3], 0x11);
    EXPECT_EQ(g711a_Encode(src, 0, 1, dst), 0);
    EXPECT_EQ(g711a_Encode(src, 0, -3, dst), -1);
    EXPECT_EQ(g711a_Encode(nullptr, 0, 4, dst), -1);
    EXPECT_EQ(g711a_decode(src, 0, -1, dst), -1);
    EXPECT_EQ(g711a_decode(nullptr, 0, 0, nullptr), 0);
}

class AudioDump : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto &row : audio_debug) {
            if (row.file) fclose(row.file);
            row.file = nullptr;
        }
    }
    std::string contents(const char *fixed) {
        for (auto &row : audio_debug)
            if (row.file) fflush(row.file);
        return root_.read_file(fixed);
    }
    dravik_test::TempRoot root_;
    dravik_test::HostLogCapture log_;
};

TEST_F(AudioDump, UnwritablePathLeavesItsRowClosedAndOthersWork) {
    std::filesystem::create_directories(root_.path("/mnt/sdcard/echo_ori_dump.pcm"));
    audio_dump_init();
    EXPECT_TRUE(log_.contains("[audio_dump_init ", 0));
    EXPECT_TRUE(log_.contains(" fopen " + root_.path("/mnt/sdcard/echo_ori_dump.pcm") + " err\n", 0));
    EXPECT_TRUE(log_.contains("] done\n", 1));
    EXPECT_EQ(audio_debug[1].file, nullptr);
    for (int i = 0; i < AUDIO_DUMP_STREAMS; ++i)
        if (i != 1) {
            EXPECT_NE(audio_debug[i].file, nullptr) << audio_debug[i].name;
        }

    const char a[] = "AB", b[] = "CD";
    EXPECT_EQ(audio_dump_write("echo_ori", a, 2), 0);
    EXPECT_EQ(audio_dump_write("echo_ori", a, 2), 0);  // skipped at every write
    EXPECT_EQ(audio_dump_write("ao_apc", a, 2), 1);
    EXPECT_EQ(audio_dump_write("ao_apc", b, 2), 1);
    EXPECT_EQ(contents("/mnt/sdcard/ao_apc_dump.pcm"), "ABCD");
    EXPECT_EQ(contents("/mnt/sdcard/ai_ori_dump.pcm"), "");
}

TEST_F(AudioDump, NamesMatchByPrefixFirstRowWins) {
    root_.write_file("/mnt/sdcard/aec_dump.pcm", "old contents");
    audio_dump_init();
    EXPECT_EQ(contents("/mnt/sdcard/aec_dump.pcm"), "");  // emptied when opened
    struct { const char *name; int written; const char *file; } cases[] = {
        {"ai", 1, "/mnt/sdcard/ai_ori_dump.pcm"},       // ai_ori comes before ai_nr and ai_apc
        {"ai_nr", 1, "/mnt/sdcard/ai_nr_dump.pcm"},
        {"aec", 1, "/mnt/sdcard/aec_dump.pcm"},
        {"ao", 1, "/mnt/sdcard/ao_dump.pcm"},
        {"orvela", 1, "/mnt/sdcard/orvela_aec_out.pcm"},
        {"orvela_aec_out_longer", 0, nullptr},
        {"ai_orix", 0, nullptr},
        {"nothing", 0, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(audio_dump_write(c.name, c.name, 2), c.written) << c.name;
        if (c.file) {
            EXPECT_EQ(contents(c.file), std::string(c.name, 2)) << c.name;
        }
    }
    EXPECT_EQ(audio_dump_write(nullptr, "x", 1), 0);
    EXPECT_EQ(audio_dump_write("ai_apc", "x", 0), 0);  // nothing written
    // A second start-up opens the files anew.
    audio_dump_init();
    EXPECT_EQ(contents("/mnt/sdcard/ai_ori_dump.pcm"), "");
    EXPECT_EQ(audio_dump_write("ai_ori", "zz", 2), 1);
    EXPECT_EQ(contents("/mnt/sdcard/ai_ori_dump.pcm"), "zz");
}

TEST(AudioDumpClosed, WritesNothingBeforeInit) {
    EXPECT_EQ(audio_dump_write("ai_ori", "x", 1), 0);
}

}  // namespace
