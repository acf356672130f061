// Noise gate: closing hold, closed-gain floor, reopening, holding open, counters at their limit.
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "orvela_noise_gate.h"

namespace {
struct GateDeleter {
    void operator()(orvela_noise_gate *p) const { orvela_noise_gate_destroy(p); }
};
using GatePtr = std::unique_ptr<orvela_noise_gate, GateDeleter>;

// Gains the gate applied, read back from unit-free quiet samples of value q.
std::vector<float> gains(orvela_noise_gate *g, int n, float q, int open) {
    std::vector<float> x((size_t)n, q);
    EXPECT_EQ(orvela_noise_gate_process(g, x.data(), n, open), 0);
    for (auto &v : x) v /= q;
    return x;
}
}  // namespace

TEST(NoiseGate, HoldsFor511QuietSamplesThenCloses) {
    GatePtr g(orvela_noise_gate_create(nullptr));
    ASSERT_NE(g, nullptr);
    const std::vector<float> k = gains(g.get(), 600, 0.001f, 0);
    for (int i = 0; i < 511; i++) ASSERT_EQ(k[i], 1.0f) << i;
    EXPECT_LT(k[511], 1.0f);
    EXPECT_FLOAT_EQ(k[511], 0.9983f + (1.0f - 0.9983f) * 0.1f);
    for (int i = 512; i < 600; i++) EXPECT_LT(k[i], k[i - 1]);
}

TEST(NoiseGate, LoudSampleRestartsHoldAndReopensAtOnce) {
    GatePtr g(orvela_noise_gate_create(nullptr));
    gains(g.get(), 500, 0.001f, 0);
    float loud[1] = {0.5f};
    orvela_noise_gate_process(g.get(), loud, 1, 0);
    EXPECT_EQ(loud[0], 0.5f);  // steady at 1: still open
    // The hold starts over: 511 more quiet samples at gain 1.
    std::vector<float> k = gains(g.get(), 600, 0.001f, 0);
    for (int i = 0; i < 511; i++) ASSERT_EQ(k[i], 1.0f) << i;
    EXPECT_LT(k[599], 0.9f);
    // Any loud sample starts reopening with the opening coefficient.
    const float before = k[599];
    float x[1] = {0.01f};
    orvela_noise_gate_process(g.get(), x, 1, 0);
    EXPECT_FLOAT_EQ(x[0] / 0.01f, 0.9662f * before + (1.0f - 0.9662f) * 1.0f);
}

TEST(NoiseGate, LongQuietRunApproachesButStaysAtOrAboveClosedGain) {
    GatePtr g(orvela_noise_gate_create(nullptr));
    const std::vector<float> k = gains(g.get(), 16000 * 5, 0.001f, 0);
    EXPECT_NEAR(k.back(), 0.1f, 1e-4f);
    for (float v : k) ASSERT_GE(v, 0.1f);
}

TEST(NoiseGate, ThresholdIsStrictlyGreater) {
    GatePtr g(orvela_noise_gate_create(nullptr));
    // Exactly at the threshold counts as quiet: the gate closes after the hold.
    const std::vector<float> k = gains(g.get(), 700, 0.0025f, 0);
    EXPECT_LT(k.back(), 1.0f);
    orvela_noise_gate_reset(g.get());
    const std::vector<float> o = gains(g.get(), 700, std::nextafter(0.0025f, 1.0f), 0);
    EXPECT_EQ(o.back(), 1.0f);
}

TEST(NoiseGate, OpenArgumentHoldsOpenNegativeDoesNot) {
    GatePtr g(orvela_noise_gate_create(nullptr));
    std::vector<float> k = gains(g.get(), 2000, 0.001f, 1);
    for (float v : k) ASSERT_EQ(v, 1.0f);
    k = gains(g.get(), 2000, 0.001f, 0);
    const float closed = k.back();
    ASSERT_LT(closed, 0.2f);
    // Held open again: quiet samples bring the gain back toward 1.
    k = gains(g.get(), 200, 0.001f, 1);
    EXPECT_FLOAT_EQ(k[0], 0.9662f * closed + (1.0f - 0.9662f));
    EXPECT_GT(k.back(), 0.99f);

    orvela_noise_gate_reset(g.get());
    k = gains(g.get(), 600, 0.001f, -1);
    EXPECT_LT(k.back(), 1.0f);
}

TEST(NoiseGate, OpeningHoldDelaysReopeningAndClosingStartsItOver) {
    orvela_noise_gate_cfg c;
    orvela_noise_gate_cfg_init(&c);
    c.closing_hold = 4;
    c.opening_hold = 3;
    GatePtr g(orvela_noise_gate_create(&c));
    ASSERT_NE(g, nullptr);
    std::vector<float> k = gains(g.get(), 50, 0.001f, 0);
    const float closed = k.back();
    ASSERT_LT(closed, 1.0f);
    // Loud samples: the first two keep the gain, the third starts opening.
    k = gains(g.get(), 4, 0.5f, 0);
    EXPECT_EQ(k[0], closed);
    EXPECT_EQ(k[1], closed);
    EXPECT_FLOAT_EQ(k[2], 0.9662f * closed + (1.0f - 0.9662f));
    EXPECT_GT(k[3], k[2]);
    // Closing again (past its hold) clears the opening count: three loud samples are needed anew.
    k = gains(g.get(), 6, 0.001f, 0);
    const float again = k.back();
    ASSERT_LT(again, k[3]);
    k = gains(g.get(), 3, 0.5f, 0);
    EXPECT_EQ(k[0], again);
    EXPECT_EQ(k[1], again);
    EXPECT_GT(k[2], again);
}

TEST(NoiseGate, CountersPresetNearIntMaxDoNotOverflow) {
    GatePtr g(orvela_noise_gate_create(nullptr));
    // Closing count after ~37 hours of silence: still closing, still counting as past the hold.
    gains(g.get(), 1000, 0.001f, 0);
    g->closing_count = INT_MAX - 5;
    const float before = g->prev_gain;
    std::vector<float> k = gains(g.get(), 20, 0.001f, 0);
    EXPECT_EQ(g->closing_count, INT_MAX);
    EXPECT_LT(k.back(), before);
    for (int i = 1; i < 20; i++) EXPECT_LT(k[i], k[i - 1]);

    // Opening count after ~37 hours of sound or of a held gate: stays at its limit, gate open.
    orvela_noise_gate_reset(g.get());
    g->opening_count = INT_MAX - 5;
    k = gains(g.get(), 20, 0.5f, 0);
    EXPECT_EQ(g->opening_count, INT_MAX);
    for (float v : k) EXPECT_EQ(v, 1.0f);
    k = gains(g.get(), 20, 0.001f, 1);
    EXPECT_EQ(g->opening_count, INT_MAX);
    // With an opening hold the saturated count still counts as past it.
    orvela_noise_gate_cfg c;
    orvela_noise_gate_get_config(g.get(), &c);
    c.opening_hold = INT_MAX;
    orvela_noise_gate_set_config(g.get(), &c);
    g->prev_gain = 0.5f;
    k = gains(g.get(), 2, 0.5f, 0);
    EXPECT_GT(k[0], 0.5f);
}

TEST(NoiseGate, ConfigDefaultsRoundTripAndArguments) {
    orvela_noise_gate_cfg d;
    orvela_noise_gate_cfg_init(&d);
    EXPECT_FLOAT_EQ(d.threshold, 0.0025f);
    EXPECT_FLOAT_EQ(d.closing_smoothing, 0.9983f);
    EXPECT_FLOAT_EQ(d.opening_smoothing, 0.9662f);
    EXPECT_FLOAT_EQ(d.closed_gain, 0.1f);
    EXPECT_EQ(d.closing_hold, 512);
    EXPECT_EQ(d.opening_hold, 0);

    GatePtr g(orvela_noise_gate_create(&d));
    gains(g.get(), 700, 0.001f, 0);
    const float gain = g->gain;
    orvela_noise_gate_cfg c = {0.01f, 0.9f, 0.8f, 0.3f, 10, 2};
    ASSERT_EQ(orvela_noise_gate_set_config(g.get(), &c), 0);
    EXPECT_EQ(g->gain, gain);  // state untouched
    orvela_noise_gate_cfg back;
    ASSERT_EQ(orvela_noise_gate_get_config(g.get(), &back), 0);
    EXPECT_EQ(back.threshold, c.threshold);
    EXPECT_EQ(back.closing_hold, 10);
    EXPECT_EQ(back.opening_hold, 2);
    ASSERT_EQ(orvela_noise_gate_reset(g.get()), 0);
    EXPECT_EQ(g->gain, 1.0f);
    EXPECT_EQ(g->prev_gain, 1.0f);
    EXPECT_EQ(g->closing_count, 0);
    EXPECT_EQ(g->opening_count, 0);

    float x[1] = {0.001f};
    EXPECT_EQ(orvela_noise_gate_process(g.get(), x, 0, 0), -1);
    EXPECT_EQ(orvela_noise_gate_process(nullptr, x, 1, 0), -1);
    EXPECT_EQ(orvela_noise_gate_process(g.get(), nullptr, 1, 0), -1);
    EXPECT_EQ(orvela_noise_gate_get_config(nullptr, &back), -1);
    EXPECT_EQ(orvela_noise_gate_get_config(g.get(), nullptr), -1);
    EXPECT_EQ(orvela_noise_gate_set_config(nullptr, &c), -1);
    EXPECT_EQ(orvela_noise_gate_set_config(g.get(), nullptr), -1);
    EXPECT_EQ(orvela_noise_gate_reset(nullptr), -1);
    orvela_noise_gate_destroy(nullptr);
}
