// Time-domain VAD: coefficients and level scale, frame by frame against an independent model
// on bursts (first onset vetoed, steady veto, states 0 -> 1 -> 3 -> 1), stride, configuration
// and refusals.
#include "orvela_time_vad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

const int kFrame = 256;

// The detector as a plain model: p, level, trackers, steadiness, runs.
struct Model {
    float cf, cp, cl;
    int init, steady;
    float level = -10, peak = 0, floor = 0;
    int count = 0, steady_count = 0, speech = 0, silence = 0, state = 0;
    orvela_time_vad_cfg c;
    explicit Model(const orvela_time_vad_cfg &cfg, float fs = 16000, int F = kFrame) : c(cfg) {
        const double r = fs / F;
        cf = (float)(1 - std::exp(-1 / (c.floor_time_const * r)));
        cp = (float)(1 - std::exp(-1 / (c.peak_time_const * r)));
        cl = (float)(1 - std::exp(-1 / (c.level_time_const * r)));
        init = (int)std::lround(c.init_time * fs / F);
        steady = (int)std::lround(c.steady_time * fs / F);
    }
    int decide(const float *x, int stride) {
        float p = 5.9605e-8f;
        for (int i = 0; i < kFrame; i++) p = std::max(p, x[i * stride] * x[i * stride]);
        level = (1 - cl) * level + cl * (std::log(p) / 0.6931472f * 3.3219f);
        if (count <= init) {
            peak = floor = level;
            count++;
        } else {
            peak = level > peak ? level : (1 - cp) * peak + cp * level;
            floor = level > floor ? (1 - cf) * floor + cf * level : level;
        }
        const float span = peak - floor, rel = level - floor;
        bool on = rel > c.speech_ratio * span && peak >= c.min_peak && span >= c.min_span;
        if (span - rel < c.steady_margin) {
            if (steady_count >= steady)
                on = false;
            else
                steady_count++;
        } else {
            steady_count = 0;
        }
        return on;
    }
    int get_state(const float *x, int stride) {
        if (decide(x, stride)) {
            speech++;
            silence = 0;
        } else {
            silence++;
            speech = 0;
        }
        if (speech > c.start_frames) state = 1;
        if (state == 1 && silence > c.end_frames) state = 3;
        return state;
    }
};

// Frames of noise with loud bursts: `pattern` lists (frames, amplitude) pieces.
std::vector<float> bursts(const std::vector<std::pair<int, float>> &pattern, int stride, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x;
    for (const auto &piece : pattern)
        for (int i = 0; i < piece.first * kFrame; i++) {
            x.push_back(piece.second * u(rng));
            for (int s = 1; s < stride; s++) x.push_back(0.9f * u(rng));  // other channels: loud
        }
    return x;
}

TEST(OrvelaTimeVad, CoefficientsAndTheLevelScale) {
    orvela_time_vad_cfg cfg;
    orvela_time_vad_cfg_init(&cfg);
    orvela_time_vad_state *vad = orvela_time_vad_create(kFrame, 1, 16000, &cfg);
    ASSERT_NE(vad, nullptr);
    EXPECT_NEAR(vad->coefs->c_floor, 0.005319f, 1e-6f);
    EXPECT_NEAR(vad->coefs->c_peak, 0.005698f, 1e-6f);
    EXPECT_NEAR(vad->coefs->c_level, 0.3935f, 1e-4f);
    EXPECT_EQ(vad->coefs->init_frames, 50);
    EXPECT_EQ(vad->coefs->steady_frames, 28);
    EXPECT_EQ(vad->trackers->level, -10.0f);
    // Zeros settle at the floor of the scale; the first 51 frames answer 0 whatever they hold.
    std::vector<float> zeros(kFrame, 0.0f), loud = bursts({{1, 0.8f}}, 1, 1);
    for (int f = 0; f < 51; f++) EXPECT_EQ(orvela_time_vad_process(vad, f % 2 ? loud.data() : zeros.data()), 0.0f);
    // One frame of zeros from the start level: L = -79.73 weighted by c_level.
    orvela_time_vad_reset(vad);
    orvela_time_vad_process(vad, zeros.data());
    EXPECT_NEAR(vad->trackers->level, (1.0f - 0.3935f) * -10.0f + 0.3935f * -79.73f, 0.01f);
    for (int f = 0; f < 300; f++) orvela_time_vad_process(vad, zeros.data());
    EXPECT_NEAR(vad->trackers->level, -79.73f, 0.01f);
    // Start-up lasts exactly 51 frames: both trackers follow a rising level through frame 51 and
    // part on frame 52. Start-up also runs the steady count up (span 0 is "close to the peak"),
    // so that first onset is vetoed.
    orvela_time_vad_reset(vad);
    for (int f = 0; f < 51; f++)
        EXPECT_EQ(orvela_time_vad_process(vad, f < 49 ? zeros.data() : loud.data()), 0.0f) << f;
    EXPECT_EQ(vad->trackers->peak, vad->trackers->floor);
    EXPECT_EQ(vad->trackers->peak, vad->trackers->level);
    EXPECT_EQ(orvela_time_vad_process(vad, loud.data()), 0.0f);
    EXPECT_EQ(vad->trackers->peak, vad->trackers->level);
    EXPECT_GT(vad->trackers->peak, vad->trackers->floor + 10.0f);
    EXPECT_EQ(vad->trackers->steady_count, 28);
    orvela_time_vad_destroy(vad);
}

// Silence past start-up, a first burst (vetoed: the level sits on the peak it set), a gap, a
// long burst (active until the steady veto), a gap that ends speech, and a burst that starts
// it again. Both entry points, at stride 1 and at stride 3 of interleaved input.
TEST(OrvelaTimeVad, FollowsTheModelFrameByFrame) {
    const std::vector<std::pair<int, float>> pattern = {{70, 0.002f}, {20, 0.5f}, {30, 0.002f}, {80, 0.5f},
                                                        {40, 0.002f}, {25, 0.4f}, {20, 0.002f}};
    for (int stride : {1, 3}) {
        SCOPED_TRACE(stride);
        const std::vector<float> x = bursts(pattern, stride, 5);
        orvela_time_vad_cfg cfg;
        orvela_time_vad_cfg_init(&cfg);
        orvela_time_vad_state *a = orvela_time_vad_create(kFrame, stride, 16000, &cfg);
        orvela_time_vad_state *b = orvela_time_vad_create(kFrame, stride, 16000, &cfg);
        Model ma(cfg), mb(cfg);
        std::vector<int> decisions, states;
        const int frames = (int)(x.size() / ((size_t)kFrame * stride));
        for (int f = 0; f < frames; f++) {
            const float *frame = &x[(size_t)f * kFrame * stride];
            const float d = orvela_time_vad_process(a, frame);
            ASSERT_EQ(d, (float)ma.decide(frame, stride)) << "frame " << f;
            EXPECT_EQ(a->decision, (int)d);
            const int s = orvela_time_vad_get_state(b, frame);
            ASSERT_EQ(s, mb.get_state(frame, stride)) << "frame " << f;
            decisions.push_back((int)d);
            states.push_back(s);
        }
        // The first burst (frames 70..89) is vetoed; the second (120..199) starts active and
        // is vetoed once steady.
        EXPECT_EQ(std::count(decisions.begin() + 70, decisions.begin() + 90, 1), 0);
        EXPECT_EQ(decisions[121], 1);
        EXPECT_EQ(decisions[199], 0);
        std::vector<int> seq;
        for (int s : states)
            if (seq.empty() || seq.back() != s) seq.push_back(s);
        EXPECT_EQ(seq, (std::vector<int>{0, 1, 3, 1, 3}));
        orvela_time_vad_destroy(a);
        orvela_time_vad_destroy(b);
    }
}

TEST(OrvelaTimeVad, SetConfigTakesEffectWithoutRestartingAndBothCallsAdvance) {
    orvela_time_vad_cfg cfg;
    orvela_time_vad_cfg_init(&cfg);
    orvela_time_vad_state *vad = orvela_time_vad_create(kFrame, 1, 16000, &cfg);
    const std::vector<float> zeros(kFrame, 0.0f);
    orvela_time_vad_process(vad, zeros.data());
    orvela_time_vad_get_state(vad, zeros.data());
    EXPECT_EQ(vad->trackers->frame_count, 2);
    cfg.level_time_const = 0.064f;
    cfg.start_frames = 3;
    EXPECT_EQ(orvela_time_vad_set_config(vad, &cfg), 0);
    EXPECT_NEAR(vad->coefs->c_level, 1 - std::exp(-1 / (0.064 * 62.5)), 1e-6);
    EXPECT_EQ(vad->start_frames, 3);
    EXPECT_EQ(vad->trackers->frame_count, 2);
    orvela_time_vad_cfg back;
    EXPECT_EQ(orvela_time_vad_get_config(vad, &back), 0);
    EXPECT_EQ(back.level_time_const, 0.064f);
    orvela_time_vad_set(vad);
    EXPECT_EQ(orvela_time_vad_reset(vad), 0);
    EXPECT_EQ(vad->trackers->frame_count, 0);
    EXPECT_EQ(vad->trackers->level, -10.0f);
    orvela_time_vad_destroy(vad);
}

TEST(OrvelaTimeVad, Refusals) {
    orvela_time_vad_cfg cfg;
    orvela_time_vad_cfg_init(&cfg);
    EXPECT_EQ(orvela_time_vad_create(0, 1, 16000, &cfg), nullptr);
    EXPECT_EQ(orvela_time_vad_create(-5, 1, 16000, &cfg), nullptr);
    EXPECT_EQ(orvela_time_vad_create(256, 0, 16000, &cfg), nullptr);
    EXPECT_EQ(orvela_time_vad_create(256, 1, 0, &cfg), nullptr);
    EXPECT_EQ(orvela_time_vad_create(256, 1, 16000, nullptr), nullptr);
    const float x[4] = {};
    EXPECT_EQ(orvela_time_vad_process(nullptr, x), 0.0f);
    EXPECT_EQ(orvela_time_vad_get_state(nullptr, x), -1);
    orvela_time_vad_state *vad = orvela_time_vad_create(4, 1, 16000, &cfg);
    EXPECT_EQ(orvela_time_vad_process(vad, nullptr), 0.0f);
    EXPECT_EQ(orvela_time_vad_get_state(vad, nullptr), -1);
    EXPECT_EQ(vad->trackers->frame_count, 0);
    EXPECT_EQ(orvela_time_vad_reset(nullptr), -1);
    EXPECT_EQ(orvela_time_vad_get_config(vad, nullptr), -1);
    EXPECT_EQ(orvela_time_vad_set_config(nullptr, &cfg), -1);
    orvela_time_vad_destroy(vad);
    orvela_time_vad_destroy(nullptr);
}

}  // namespace
