// Limiter: ceiling over random loud blocks, the worked examples, a golden trace from the
// independent float model in limiter_golden_model.py, configuration round trip.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "orvela_limiter.h"

namespace {
struct LimDeleter {
    void operator()(orvela_limiter *p) const { orvela_limiter_destroy(p); }
};
using LimPtr = std::unique_ptr<orvela_limiter, LimDeleter>;

orvela_limiter_cfg state_of(const orvela_limiter *l) {
    orvela_limiter_cfg c;
    EXPECT_EQ(orvela_limiter_get_config(l, &c), 0);
    return c;
}
}  // namespace

TEST(Limiter, NeverAboveCeilingOverRandomLoudBlocksInAllVoiceModes) {
    for (int voice : {-1, 0, 1}) {
        LimPtr l(orvela_limiter_create(nullptr));
        ASSERT_NE(l, nullptr);
        std::mt19937 rng(100 + voice);
        std::uniform_real_distribution<float> amp(0.0f, 8.0f);
        std::uniform_int_distribution<int> len(1, 400);
        std::uniform_int_distribution<int> quiet(0, 3);
        const float ceiling = state_of(l.get()).ceiling;
        for (int b = 0; b < 300; b++) {
            // Loud blocks between quiet ones let amp and the cap recover and overshoot.
            const float a = quiet(rng) == 0 ? 0.01f : amp(rng);
            std::uniform_real_distribution<float> d(-a, a);
            std::vector<float> x((size_t)len(rng));
            for (auto &v : x) v = d(rng);
            const std::vector<float> in = x;
            ASSERT_EQ(orvela_limiter_process(l.get(), x.data(), (int)x.size(), voice), 0);
            for (size_t i = 0; i < x.size(); i++) {
                ASSERT_LE(std::fabs(x[i]), ceiling) << "voice " << voice << " block " << b;
                if (in[i] != 0.0f) {
                    ASSERT_EQ(std::signbit(x[i]), std::signbit(in[i]));
                }
            }
        }
    }
}

TEST(Limiter, PeakOfTwoReducesAmpBeforeTheFirstSampleAndKeepsSigns) {
    LimPtr l(orvela_limiter_create(nullptr));
    std::vector<float> x = {0.5f, -2.0f, 1.0f, -0.25f};
    ASSERT_EQ(orvela_limiter_process(l.get(), x.data(), 4, 1), 0);
    const float amp0 = (float)((float)(0.9999f / (2.0f + 2.2204e-16)) * 0.98);
    // Loud samples decay amp from there on: the first sample saw amp0 exactly, gain 1.
    EXPECT_FLOAT_EQ(x[0], 0.5f * amp0);
    for (float v : x) EXPECT_LE(std::fabs(v), 0.9999f);
    EXPECT_LT(x[1], 0.0f);
    EXPECT_LT(x[3], 0.0f);
    EXPECT_LT(state_of(l.get()).amp, amp0);
}

TEST(Limiter, OverCeilingSampleLeavesWithItsOwnSign) {
    // amp can only pass ceiling/peak by recovering inside a block: with no smoothing and no quiet
    // count, each quiet voiced sample lifts amp by the recovery step: 2 + 0.2 + 9 * 0.18 (the step is bounded after its first use).
    orvela_limiter_cfg c;
    orvela_limiter_cfg_init(&c);
    c.amp_smoothing = 0.0f;
    c.quiet_count_threshold = 0.0f;
    LimPtr l(orvela_limiter_create(&c));
    std::vector<float> x = {0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, -0.3f};
    ASSERT_EQ(orvela_limiter_process(l.get(), x.data(), (int)x.size(), 1), 0);
    const orvela_limiter_cfg s = state_of(l.get());
    // -0.3 * 3.82 = -1.146 is beyond the ceiling; with attack 0 envelope and gain follow at once.
    EXPECT_FLOAT_EQ(s.envelope, 1.146f);
    EXPECT_FLOAT_EQ(s.output_gain, 0.9999f / 1.146f);
    EXPECT_EQ(x.back(), -0.9999f * s.output_gain);
}

TEST(Limiter, SilentBlockWithOwnDetectorCountsHangoverDown) {
    orvela_limiter_cfg c;
    orvela_limiter_cfg_init(&c);
    c.recovery_step = 0.05f;  // room below the 0.18 bound to see each rise
    LimPtr l(orvela_limiter_create(&c));
    std::vector<float> loud(64, 0.1f), silent(64, 0.0f);
    orvela_limiter_process(l.get(), loud.data(), 64, -1);  // hangover 5
    // Five silent blocks still count as voice: the first sample of each raises the recovery
    // step by 1.02 (envelope low, first sample); the sixth no longer does.
    float step = state_of(l.get()).recovery_step;
    for (int b = 0; b < 7; b++) {
        std::fill(silent.begin(), silent.end(), 0.0f);
        orvela_limiter_process(l.get(), silent.data(), 64, -1);
        for (float v : silent) EXPECT_EQ(v, 0.0f);
        const float now = state_of(l.get()).recovery_step;
        if (b < 5) {
            EXPECT_FLOAT_EQ(now, step * 1.02f) << b;
        } else {
            EXPECT_EQ(now, step) << b;
        }
        step = now;
    }
}

TEST(Limiter, NoVoiceQuietBlockGrowsCapToMaximumWithoutRecovery) {
    orvela_limiter_cfg c;
    orvela_limiter_cfg_init(&c);
    c.gain_cap = 2.0f;
    c.amp = 1.0f;
    LimPtr l(orvela_limiter_create(&c));
    std::vector<float> x(10, 0.01f);
    orvela_limiter_process(l.get(), x.data(), 10, 0);
    float cap = 2.0f;
    for (int i = 0; i < 10; i++) cap = std::min(cap * 1.01f, 32.0f);
    EXPECT_FLOAT_EQ(state_of(l.get()).gain_cap, cap);
    EXPECT_EQ(state_of(l.get()).amp, 1.0f);
    std::vector<float> y(1000, 0.01f);
    orvela_limiter_process(l.get(), y.data(), 1000, 0);
    EXPECT_EQ(state_of(l.get()).gain_cap, 32.0f);
    EXPECT_EQ(state_of(l.get()).amp, 1.0f);
}

TEST(Limiter, GoldenTraceFromIndependentFloatModel) {
    // Produced by limiter_golden_model.py (last 8 outputs of each block).
    const std::vector<std::pair<std::vector<float>, int>> blocks = {
        {{0.1f, -0.6f, 1.4f, -2.0f, 0.3f, 0.05f, -0.2f, 0.9f}, 1},
        {{0.01f, -0.02f, 0.015f, 0.0f, -0.005f, 0.02f, 0.01f, -0.01f}, 1},
        {{0.001f, -0.002f, 0.0015f, 0.0f, 0.0005f, -0.001f, 0.002f, 0.0f}, -1},
    };
    const float expect[4][8] = {
        {0.0489951f, -0.293970615f, 0.685931385f, -0.979901969f, 0.144383654f, 0.024063943f, -0.0962557718f,
         0.433150947f},
        {0.00481278822f, -0.00962557644f, 0.00721918233f, 0.0f, -0.00240639411f, 0.00962557644f, 0.00481278822f,
         -0.00481278822f},
        {0.000481278868f, -0.000962557737f, 0.000721918244f, 0.0f, 0.000240639434f, -0.000481278868f,
         0.000962557737f, 0.0f},
        {0.021000389f, 0.0236128606f, 0.0241162591f, 0.022465352f, 0.018807346f, 0.0134687675f, 0.00692631165f,
         -0.000235716856f},
    };
    LimPtr l(orvela_limiter_create(nullptr));
    for (int b = 0; b < 4; b++) {
        std::vector<float> x;
        int voice = 1;
        if (b < 3) {
            x = blocks[b].first;
            voice = blocks[b].second;
        } else {
            for (int i = 0; i < 200; i++) x.push_back((float)(0.05 * std::sin(0.3 * i)));
        }
        ASSERT_EQ(orvela_limiter_process(l.get(), x.data(), (int)x.size(), voice), 0);
        for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(x[x.size() - 8 + i], expect[b][i]) << b << " " << i;
    }
    const orvela_limiter_cfg s = state_of(l.get());
    EXPECT_FLOAT_EQ(s.envelope, 0.121428207f);
    EXPECT_FLOAT_EQ(s.output_gain, 1.0f);
    EXPECT_FLOAT_EQ(s.gain_cap, 12.8729935f);
    EXPECT_FLOAT_EQ(s.amp, 0.484077185f);
    EXPECT_FLOAT_EQ(s.recovery_step, 0.0122400001f);
}

TEST(Limiter, SecondGoldenTraceOnPathsTheDefaultsLeaveAlone) {
    // Produced by limiter_golden_model.py ("second trace"): amp starting above the cap, recovery
    // inside a reduced block, loud count threshold 2, loud samples without voice, attack 0.2,
    // the cap decaying to its minimum.
    auto ramp = [](int n, double scale) {
        std::vector<float> v;
        for (int i = 0; i < n; i++) v.push_back((float)(scale * ((i * 7) % 13 - 6) / 6.0));
        return v;
    };
    auto alternating = [](int n, float a) {
        std::vector<float> v;
        for (int i = 0; i < n; i++) v.push_back(i % 2 ? a : -a);
        return v;
    };
    auto cat = [](std::vector<float> a, const std::vector<float> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::pair<std::vector<float>, int>> blocks = {
        {ramp(40, 0.01), 1},
        {cat({0.9f}, ramp(60, 0.01)), 1},
        {ramp(20, 0.01), 1},
        {cat({0.9f, -0.8f, 0.85f, -0.9f}, ramp(30, 0.01)), 0},
        {ramp(40, 0.01), 1},
        {std::vector<float>(20, 0.0f), -1},
        {alternating(300, 0.7f), 1},
    };
    // Per block: its last 4 outputs, then envelope, output gain, cap, amp, recovery step.
    const float expect[7][2][5] = {
        {{-0.00370758306f, 0.0222467724f, 0.0f, -0.0222493242f},
         {0.0218550712f, 1.0f, 3.27549887f, 2.22505999f, 0.050999999f}},
        {{-0.00725853397f, 0.00544389989f, -0.00544389989f, 0.00725853397f},
         {0.0419662446f, 1.0f, 5.12143517f, 1.08878005f, 0.0120000001f}},
        {{0.00363089726f, -0.00726199802f, 0.00544665148f, -0.00544680469f},
         {0.0188401882f, 1.0f, 6.24912262f, 1.08939147f, 0.0122400001f}},
        {{-0.010701092f, 0.00178351544f, -0.00891757756f, 0.00356703089f},
         {0.212002158f, 1.0f, 8.7648735f, 1.07010925f, 0.0122400001f}},
        {{-0.00178538729f, 0.0107126357f, 0.0f, -0.0107132588f},
         {0.0323949493f, 1.0f, 13.0496988f, 1.07135713f, 0.0124848001f}},
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0116131287f, 1.0f, 15.9231091f, 1.07135713f, 0.0124848001f}},
        {{-0.756168067f, 0.756189108f, -0.756210148f, 0.75623107f},
         {0.756225884f, 1.0f, 2.0f, 1.08036017f, 0.0120000001f}},
    };
    orvela_limiter_cfg c;
    orvela_limiter_cfg_init(&c);
    c.attack = 0.2f;
    c.release = 0.95f;
    c.loud_count_threshold = 2.0f;
    c.quiet_count_threshold = 16.0f;
    c.amp = 3.0f;
    c.gain_cap = 2.2f;
    c.recovery_step = 0.05f;
    LimPtr l(orvela_limiter_create(&c));
    ASSERT_NE(l, nullptr);
    for (int b = 0; b < 7; b++) {
        std::vector<float> x = blocks[b].first;
        ASSERT_EQ(orvela_limiter_process(l.get(), x.data(), (int)x.size(), blocks[b].second), 0);
        for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(x[x.size() - 4 + i], expect[b][0][i]) << b << " " << i;
        const orvela_limiter_cfg s = state_of(l.get());
        const float got[5] = {s.envelope, s.output_gain, s.gain_cap, s.amp, s.recovery_step};
        for (int k = 0; k < 5; k++) EXPECT_FLOAT_EQ(got[k], expect[b][1][k]) << b << " state " << k;
    }
}

TEST(Limiter, ConfigRoundTripResetAndArguments) {
    orvela_limiter_cfg d;
    orvela_limiter_cfg_init(&d);
    EXPECT_FLOAT_EQ(d.ceiling, 0.9999f);
    EXPECT_FLOAT_EQ(d.amp_decay, 0.9823f);
    EXPECT_FLOAT_EQ(d.threshold_ratio, 0.55f);
    LimPtr l(orvela_limiter_create(nullptr));
    orvela_limiter_cfg c;
    float *f = reinterpret_cast<float *>(&c);
    for (int i = 0; i < 18; i++) f[i] = 0.5f + (float)i;
    ASSERT_EQ(orvela_limiter_set_config(l.get(), &c), 0);
    orvela_limiter_cfg back = state_of(l.get());
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
    ASSERT_EQ(orvela_limiter_reset(l.get()), 0);
    back = state_of(l.get());
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);

    // Reset zeroes the quiet counter: with voice, 128 quiet samples after a reset do not recover
    // amp, while the same samples following 128 earlier ones do.
    LimPtr a(orvela_limiter_create(nullptr)), b(orvela_limiter_create(nullptr));
    std::vector<float> q(128, 0.001f);
    orvela_limiter_process(a.get(), q.data(), 128, 1);
    orvela_limiter_process(b.get(), q.data(), 128, 1);
    orvela_limiter_reset(b.get());
    const float amp_a = state_of(a.get()).amp, amp_b = state_of(b.get()).amp;
    EXPECT_EQ(amp_a, amp_b);
    std::fill(q.begin(), q.end(), 0.001f);
    orvela_limiter_process(a.get(), q.data(), 1, 1);
    orvela_limiter_process(b.get(), q.data(), 1, 1);
    EXPECT_GT(state_of(a.get()).amp, amp_a);
    EXPECT_EQ(state_of(b.get()).amp, amp_b);

    // It zeroes the loud counter too: with a loud count threshold of 2, a third loud sample
    // decays amp, but not when a reset came after the first two.
    orvela_limiter_cfg lc;
    orvela_limiter_cfg_init(&lc);
    lc.loud_count_threshold = 2.0f;
    lc.amp = 1.0f;
    LimPtr u(orvela_limiter_create(&lc)), v(orvela_limiter_create(&lc));
    float loud2[2] = {0.95f, 0.95f}, loud2b[2] = {0.95f, 0.95f}, one_u[1] = {0.95f}, one_v[1] = {0.95f};
    orvela_limiter_process(u.get(), loud2, 2, 1);
    orvela_limiter_process(v.get(), loud2b, 2, 1);
    ASSERT_EQ(state_of(u.get()).amp, 1.0f);
    orvela_limiter_reset(v.get());
    orvela_limiter_process(u.get(), one_u, 1, 1);
    orvela_limiter_process(v.get(), one_v, 1, 1);
    EXPECT_LT(state_of(u.get()).amp, 1.0f);
    EXPECT_EQ(state_of(v.get()).amp, 1.0f);

    float x[2] = {0.1f, 0.2f};
    EXPECT_EQ(orvela_limiter_process(l.get(), x, 0, 1), -1);
    EXPECT_EQ(orvela_limiter_process(nullptr, x, 2, 1), -1);
    EXPECT_EQ(orvela_limiter_process(l.get(), nullptr, 2, 1), -1);
    EXPECT_EQ(x[0], 0.1f);
    EXPECT_EQ(orvela_limiter_get_config(nullptr, &c), -1);
    EXPECT_EQ(orvela_limiter_get_config(l.get(), nullptr), -1);
    EXPECT_EQ(orvela_limiter_set_config(nullptr, &c), -1);
    EXPECT_EQ(orvela_limiter_set_config(l.get(), nullptr), -1);
    EXPECT_EQ(orvela_limiter_reset(nullptr), -1);
    orvela_limiter_destroy(nullptr);
}
