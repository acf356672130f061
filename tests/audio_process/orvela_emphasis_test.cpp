// Pre- and de-emphasis: the worked examples, in place and out of place, shared memories,
// block splits, inverse pair, arguments.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "orvela_emphasis.h"

namespace {
// Releases the record through the library's destroy function. One record serves both pre- and
// de-emphasis, so the tests use this single pointer type for both directions.
struct EmphDeleter {
    void operator()(orvela_preemphasis *p) const { orvela_preemphasis_destroy(p); }
};
using EmphPtr = std::unique_ptr<orvela_preemphasis, EmphDeleter>;

// Builds a record with the given alpha; alphas such as 0.5 keep the expected values exact in
// float.
EmphPtr make(float alpha) {
    orvela_preemphasis_cfg cfg{alpha};
    return EmphPtr(orvela_preemphasis_create(&cfg));
}
}  // namespace

TEST(Emphasis, PreemphasisInt16ExampleInPlaceAndOutOfPlace) {
    orvela_preemphasis_cfg cfg;
    orvela_preemphasis_cfg_init(&cfg);
    EXPECT_FLOAT_EQ(cfg.alpha, 0.95f);
    EmphPtr e(orvela_preemphasis_create(&cfg));
    ASSERT_NE(e, nullptr);
    int16_t in[3] = {100, 100, 100}, out[3];
    ASSERT_EQ(orvela_preemphasis_process_int16(e.get(), in, out, 3), 0);
    EXPECT_EQ(out[0], 100);
    // Each output is the input minus alpha times the previous input: 100 - 0.95 * 100 = 5. The
    // first sample has a zero memory and passes unchanged.
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 5);
    // Without the reset the memory would still be 100 and the first output 5.
    orvela_preemphasis_reset(e.get());
    // In place, the previous input has to be saved before it is overwritten. Using the stored 5
    // instead would make the third sample 100 - 0.95 * 5 = 95.
    ASSERT_EQ(orvela_preemphasis_process_int16(e.get(), in, in, 3), 0);
    EXPECT_EQ(in[0], 100);
    EXPECT_EQ(in[1], 5);
    EXPECT_EQ(in[2], 5);
    // The memory is the previous input (100), not the output written in place.
    int16_t next[1] = {100};
    orvela_preemphasis_process_int16(e.get(), next, next, 1);
    EXPECT_EQ(next[0], 5);
}

TEST(Emphasis, DeemphasisFloatExampleAndMemoryInSampleScale) {
    EmphPtr e = make(0.5f);
    float x[3] = {0.5f, 0.0f, 0.0f};
    // De-emphasis feeds back its own output: 0.5, then 0.5 * 0.5 = 0.25, then 0.125.
    ASSERT_EQ(orvela_deemphasis_process_float(e.get(), x, x, 3), 0);
    EXPECT_FLOAT_EQ(x[0], 0.5f);
    EXPECT_FLOAT_EQ(x[1], 0.25f);
    EXPECT_FLOAT_EQ(x[2], 0.125f);
    // The next block starts from 0.125 * 32768 = 4096: the 16-bit de-emphasis sees it too.
    int16_t s[1] = {0}, o[1];
    orvela_deemphasis_process_int16(e.get(), s, o, 1);
    // 0 + 0.5 * 4096 = 2048, which becomes the memory for the float call below; that one halves it
    // again to 1024 and scales it back by 32768.
    EXPECT_EQ(o[0], 2048);
    float y[1] = {0.0f};
    orvela_deemphasis_process_float(e.get(), y, y, 1);
    EXPECT_FLOAT_EQ(y[0], 1024.0f / 32768.0f);
}

TEST(Emphasis, DirectionsKeepSeparateMemories) {
    // 16-bit pre-emphasis at the input and float de-emphasis at the output share one record.
    EmphPtr shared = make(0.95f), pre_only = make(0.95f), de_only = make(0.95f);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> d(-20000, 20000);
    // Several blocks are needed, since a memory mixed up between the directions would show only
    // from a later call on.
    for (int block = 0; block < 5; block++) {
        std::vector<int16_t> s(64), s2(64), o(64), o2(64);
        for (auto &v : s) v = (int16_t)d(rng);
        std::vector<float> f(64), f2(64);
        for (int i = 0; i < 64; i++) f[i] = f2[i] = (float)d(rng) / 65536.0f;
        orvela_preemphasis_process_int16(shared.get(), s.data(), o.data(), 64);
        orvela_deemphasis_process_float(shared.get(), f.data(), f.data(), 64);
        orvela_preemphasis_process_int16(pre_only.get(), s.data(), o2.data(), 64);
        orvela_deemphasis_process_float(de_only.get(), f2.data(), f2.data(), 64);
        // The shared record must give exactly what two separate records give, one per direction.
        EXPECT_EQ(o, o2);
        EXPECT_EQ(f, f2);
    }
}

TEST(Emphasis, ClampsAndBlockSplitsEqualOnePass) {
    EmphPtr a = make(0.95f), b = make(0.95f);
    int16_t s[2] = {-32768, 32767}, o[2];
    orvela_preemphasis_process_int16(a.get(), s, o, 2);
    EXPECT_EQ(o[1], 32767);  // 32767 + 0.95 * 32768 saturates
    float f[2] = {-1.0f, 1.0f};
    orvela_preemphasis_reset(a.get());
    orvela_preemphasis_process_float(a.get(), f, f, 2);
    // 1 + 0.95 = 1.95 is held at 1, the float counterpart of the 16-bit limit.
    EXPECT_FLOAT_EQ(f[1], 1.0f);
    float g[2] = {0.9f, 0.9f};
    orvela_preemphasis_reset(a.get());
    orvela_deemphasis_process_float(a.get(), g, g, 2);
    // De-emphasis reaches the limit through its feedback: 0.9 + 0.95 * 0.9 = 1.755.
    EXPECT_FLOAT_EQ(g[1], 1.0f);
    // The same at the lower ends.
    int16_t sn[2] = {32767, -32768};
    orvela_preemphasis_reset(a.get());
    orvela_preemphasis_process_int16(a.get(), sn, sn, 2);
    EXPECT_EQ(sn[1], -32768);
    float fn[2] = {1.0f, -1.0f};
    orvela_preemphasis_reset(a.get());
    orvela_preemphasis_process_float(a.get(), fn, fn, 2);
    EXPECT_FLOAT_EQ(fn[1], -1.0f);
    float gn[2] = {-0.9f, -0.9f};
    orvela_preemphasis_reset(a.get());
    orvela_deemphasis_process_float(a.get(), gn, gn, 2);
    EXPECT_FLOAT_EQ(gn[1], -1.0f);

    std::mt19937 rng(6);
    // Inputs within 0.5 keep the pre-emphasised values below 0.5 + 0.95 * 0.5 = 0.975, so nothing
    // clamps. A clamped sample could not be recovered by the de-emphasis.
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> x(2000);
    for (auto &v : x) v = d(rng);
    orvela_preemphasis_reset(a.get());
    std::vector<float> one(x.size()), two = x;
    // Here the whole signal goes through pre-emphasis before de-emphasis starts, while the split
    // run alternates the two on each block. The results can be equal only because each direction
    // keeps its own memory.
    orvela_preemphasis_process_float(a.get(), x.data(), one.data(), (int)x.size());
    orvela_deemphasis_process_float(a.get(), one.data(), one.data(), (int)x.size());
    std::uniform_int_distribution<int> len(1, 200);
    for (size_t pos = 0; pos < x.size();) {
        const int l = std::min<int>(len(rng), (int)(x.size() - pos));
        orvela_preemphasis_process_float(b.get(), two.data() + pos, two.data() + pos, l);
        orvela_deemphasis_process_float(b.get(), two.data() + pos, two.data() + pos, l);
        pos += l;
    }
    EXPECT_EQ(one, two);
    // Pre then de-emphasis with the same alpha gives the input back.
    for (size_t i = 0; i < x.size(); i++) ASSERT_NEAR(one[i], x[i], 1e-5f) << i;
}

TEST(Emphasis, Int16TruncatesTowardZeroAndRecursOnTheStoredOutput) {
    // Pre-emphasis, alpha 0.95: 21 - 9.5 = 11.5 -> 11, -30 - 19.95 = -49.95 -> -49.
    EmphPtr p = make(0.95f);
    int16_t x[3] = {10, 21, -30}, y[3];
    orvela_preemphasis_process_int16(p.get(), x, y, 3);
    EXPECT_EQ(y[0], 10);
    EXPECT_EQ(y[1], 11);
    EXPECT_EQ(y[2], -49);
    // De-emphasis, alpha 0.75, on a run of 1s: each 1 + 0.75 = 1.75 is stored as 1 and the next
    // sample builds on that 1 (the unrounded 1.75 would reach 2 at the third sample).
    EmphPtr d = make(0.75f);
    int16_t u[5] = {1, 1, 1, 1, 1}, v[5] = {-1, -1, -1, -1, -1};
    orvela_deemphasis_process_int16(d.get(), u, u, 5);
    // Rounding to nearest would turn 1.75 into 2, so a steady 1 also shows truncation.
    for (int i = 0; i < 5; i++) EXPECT_EQ(u[i], 1) << i;
    // The reset must clear the de-emphasis memory too: with 1 left in it, the first sample would
    // be -1 + 0.75 = -0.25 and truncate to 0.
    orvela_preemphasis_reset(d.get());
    orvela_deemphasis_process_int16(d.get(), v, v, 5);
    // -1.75 must become -1; rounding down would give -2.
    for (int i = 0; i < 5; i++) EXPECT_EQ(v[i], -1) << i;
}

TEST(Emphasis, Int16PreThenDeReturnsInputWithinTruncation) {
    EmphPtr e = make(0.95f);
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> d(-1500, 1500);
    std::vector<int16_t> x(1000), y(1000);
    for (auto &v : x) v = (int16_t)d(rng);
    int16_t acc = 0;
    for (auto &v : x) {  // a slowly wandering signal keeps the pre-emphasised values in range
        // With the walk held within 20000 and steps of at most 1500, a pre-emphasised value stays
        // within about 0.05 * 20000 + 1500 = 2500, far from the 16-bit limits.
        acc = (int16_t)std::max(-20000, std::min(20000, acc + v));
        v = acc;
    }
    orvela_preemphasis_process_int16(e.get(), x.data(), y.data(), 1000);
    orvela_deemphasis_process_int16(e.get(), y.data(), y.data(), 1000);
    // Each truncation loses under one step; the de-emphasis sums them with weights 0.95^k.
    for (int i = 0; i < 1000; i++) ASSERT_NEAR(y[i], x[i], 20) << i;
}

TEST(Emphasis, ArgumentsLeaveMemoriesUnchanged) {
    EXPECT_EQ(orvela_preemphasis_create(nullptr), nullptr);
    EmphPtr e = make(0.5f);
    int16_t s[1] = {1000};
    float f[1] = {0.5f};
    orvela_preemphasis_process_int16(e.get(), s, s, 1);  // pre memory 1000
    orvela_deemphasis_process_float(e.get(), f, f, 1);    // de memory 16384
    int16_t s2[1] = {7};
    float f2[1] = {0.1f};
    // From here on, refused calls try both directions and both sample types, with values that
    // differ from the memories set above.
    EXPECT_EQ(orvela_preemphasis_process_int16(e.get(), s2, s2, 0), -1);
    EXPECT_EQ(orvela_preemphasis_process_float(e.get(), f2, f2, 0), -1);
    EXPECT_EQ(orvela_deemphasis_process_int16(e.get(), s2, s2, 0), -1);
    EXPECT_EQ(orvela_deemphasis_process_float(e.get(), f2, f2, 0), -1);
    EXPECT_EQ(orvela_preemphasis_process_int16(nullptr, s2, s2, 1), -1);
    EXPECT_EQ(orvela_preemphasis_process_float(e.get(), nullptr, f2, 1), -1);
    EXPECT_EQ(orvela_deemphasis_process_int16(e.get(), s2, nullptr, 1), -1);
    EXPECT_EQ(orvela_deemphasis_process_float(nullptr, f2, f2, 1), -1);
    // The buffers must come back untouched, even though most of these calls were given the same
    // array as input and output.
    EXPECT_EQ(s2[0], 7);
    EXPECT_EQ(f2[0], 0.1f);
    int16_t z[1] = {0};
    orvela_preemphasis_process_int16(e.get(), z, z, 1);
    // A zero input exposes the memory: 0 - 0.5 * 1000 = -500. Had a refused call stored the 7,
    // this would be -3.
    EXPECT_EQ(z[0], -500);
    float zf[1] = {0.0f};
    orvela_deemphasis_process_float(e.get(), zf, zf, 1);
    // 0.5 * 16384 / 32768 = 0.25, so the de-emphasis memory has also survived the refused calls.
    EXPECT_FLOAT_EQ(zf[0], 0.25f);
    orvela_preemphasis_reset(nullptr);
    orvela_preemphasis_destroy(nullptr);
}
