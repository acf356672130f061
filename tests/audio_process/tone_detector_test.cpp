// Tone detector: frame timeline, layouts, edge bins, history handling, and real signals through
// a windowed transform.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "orvela_stft_processor.h"
#include "orvela_tone_detector.h"

namespace {

const int kBins = 257;  // a 512-point frame

// Split spectrum with the given power per bin (real part sqrt(P), imaginary part 0).
std::vector<float> split_from_power(const std::vector<float> &power) {
    const int n = (int)power.size();
    std::vector<float> s(2 * n, 0.0f);
    for (int i = 0; i < n; i++) s[i] = std::sqrt(power[i]);
    return s;
}

// A clean tone: power `peak` on `bin`, `floor` elsewhere.
std::vector<float> tone_power(int bin, float peak = 1.0f, float floor = 0.0001f) {
    std::vector<float> p(kBins, floor);
    p[bin] = peak;
    return p;
}

// A frame that misses while its peak stays on `bin` with the same power: a broad, flat spectrum.
std::vector<float> flat_power(int bin, float peak = 1.0f) {
    std::vector<float> p(kBins, 0.5f * peak);
    p[bin] = peak;
    return p;
}

struct Detector {
    orvela_tone_detector *d;
    explicit Detector(const orvela_tone_detector_cfg *cfg = nullptr, int bins = kBins)
        : d(orvela_tone_detector_create(cfg, bins)) {}
    ~Detector() { orvela_tone_detector_destroy(d); }
    std::pair<int, int> feed(const std::vector<float> &power) {
        auto s = split_from_power(power);
        EXPECT_EQ(0, orvela_tone_detector_process(d, s.data(), ORVELA_TONE_LAYOUT_SPLIT));
        int flag = -1, bin = -1;
        EXPECT_EQ(0, orvela_tone_detector_get_result(d, &flag, &bin));
        return {flag, bin};
    }
};

TEST(ToneDetector, DefaultsAndArguments) {
    orvela_tone_detector_cfg cfg;
    EXPECT_EQ(&cfg, orvela_tone_detector_cfg_init(&cfg));
    EXPECT_FLOAT_EQ(22.0f, cfg.peak_ratio_th);
    EXPECT_FLOAT_EQ(7.0f, cfg.peak_ratio_th_low);
    EXPECT_FLOAT_EQ(0.95f, cfg.stability_th);
    EXPECT_FLOAT_EQ(0.9f, cfg.local_energy_ratio_th);
    EXPECT_FLOAT_EQ(0.01f, cfg.min_peak_power);
    EXPECT_EQ(10, cfg.confirm_count);
    EXPECT_EQ(100, cfg.reset_count);
    EXPECT_EQ(2, cfg.hold_count);

    EXPECT_EQ(nullptr, orvela_tone_detector_create(&cfg, 0));
    EXPECT_EQ(nullptr, orvela_tone_detector_create(&cfg, -3));

    Detector det;
    ASSERT_NE(nullptr, det.d);
    EXPECT_EQ(kBins, det.d->bins);
    std::vector<float> s(2 * kBins, 0.0f);
    int flag, bin;
    orvela_tone_detector_cfg out;
    EXPECT_EQ(-1, orvela_tone_detector_process(nullptr, s.data(), 0));
    EXPECT_EQ(-1, orvela_tone_detector_process(det.d, nullptr, 0));
    EXPECT_EQ(-1, orvela_tone_detector_get_result(nullptr, &flag, &bin));
    EXPECT_EQ(-1, orvela_tone_detector_get_result(det.d, nullptr, &bin));
    EXPECT_EQ(-1, orvela_tone_detector_get_result(det.d, &flag, nullptr));
    EXPECT_EQ(-1, orvela_tone_detector_get_config(det.d, nullptr));
    EXPECT_EQ(-1, orvela_tone_detector_get_config(nullptr, &out));
    EXPECT_EQ(-1, orvela_tone_detector_set_config(det.d, nullptr));
    EXPECT_EQ(-1, orvela_tone_detector_set_config(nullptr, &cfg));
    EXPECT_EQ(-1, orvela_tone_detector_reset(nullptr));
    orvela_tone_detector_destroy(nullptr);
}

// The timeline of a steady tone on bin 20: four frames fill the ring, frame 5 is the first hit,
// frame 14 reports; after it two misses are held and the third releases.
TEST(ToneDetector, SteadyToneTimeline) {
    Detector det;
    for (int frame = 1; frame <= 20; frame++) {
        auto r = det.feed(tone_power(20));
        int expect_hits = frame >= 5 ? frame - 4 : 0;
        EXPECT_EQ(expect_hits, det.d->hit_count) << "frame " << frame;
        EXPECT_EQ(frame >= 5 ? 1 : 0, det.d->ring_full) << "frame " << frame;
        EXPECT_EQ(frame < 14 ? std::make_pair(0, 0) : std::make_pair(1, 20), r) << "frame " << frame;
    }
    EXPECT_FLOAT_EQ(1.0f, det.d->stability);
    EXPECT_GT(det.d->peak_ratio, 22.0f);

    struct Step { int flag, bin, hold; } steps[] = {{1, 20, 1}, {1, 20, 0}, {0, 0, 0}, {0, 0, 0}};
    int i = 0;
    for (const Step &s : steps) {
        auto r = det.feed(flat_power(20));
        EXPECT_EQ(std::make_pair(s.flag, s.bin), r) << "miss " << i + 1;
        EXPECT_EQ(s.hold, det.d->cfg.hold_count) << "miss " << i + 1;
        i++;
    }
    EXPECT_EQ(0, det.d->hit_count);
    EXPECT_EQ(2, det.d->miss_count);

    // The history survived the misses (the ring stays full): ten hits report the tone again.
    for (int frame = 1; frame <= 10; frame++) {
        auto r = det.feed(tone_power(20));
        EXPECT_EQ(frame == 10 ? std::make_pair(1, 20) : std::make_pair(0, 0), r) << "frame " << frame;
    }
}

TEST(ToneDetector, LowestReportableBin) {
    struct Case { int bin; bool reported; } cases[] = {{3, false}, {7, false}, {8, true}, {9, true}, {200, true}};
    for (const Case &c : cases) {
        Detector det;
        int first = 0;
        for (int frame = 1; frame <= 30; frame++) {
            auto r = det.feed(tone_power(c.bin));
            if (r.first && !first) {
                first = frame;
                EXPECT_EQ(c.bin, r.second);
            }
        }
        EXPECT_EQ(c.reported ? 14 : 0, first) << "bin " << c.bin;
    }
}

TEST(ToneDetector, AllZeroSpectrumClearsHistory) {
    Detector det;
    for (int frame = 0; frame < 8; frame++) det.feed(tone_power(30));
    EXPECT_EQ(1, det.d->ring_full);
    for (int frame = 0; frame < 3; frame++) {
        auto r = det.feed(std::vector<float>(kBins, 0.0f));
        EXPECT_EQ(std::make_pair(0, 0), r);
        EXPECT_EQ(0, det.d->ring_full);
        EXPECT_EQ(0, det.d->ring_pos);
        EXPECT_EQ(0, det.d->hit_count);
        EXPECT_FLOAT_EQ(0.0f, det.d->total_power);
    }
}

// A single weak frame forgets a reported tone at once; it then takes 14 frames again.
TEST(ToneDetector, WeakFrameRestartsCount) {
    Detector det;
    for (int frame = 0; frame < 16; frame++) det.feed(tone_power(50));
    EXPECT_EQ(std::make_pair(1, 50), det.feed(tone_power(50)));
    EXPECT_EQ(std::make_pair(0, 0), det.feed(tone_power(50, 0.009f, 0.0f)));
    EXPECT_EQ(0, det.d->ring_full);
    int first = 0;
    for (int frame = 1; frame <= 20 && !first; frame++)
        if (det.feed(tone_power(50)).first) first = frame;
    EXPECT_EQ(14, first);
}

// Before any confirmation a miss is still held (flag 1, bin 0) for two frames.
TEST(ToneDetector, HeldMissBeforeConfirmation) {
    Detector det;
    for (int frame = 1; frame <= 7; frame++) det.feed(tone_power(25));
    EXPECT_EQ(3, det.d->hit_count);
    EXPECT_EQ(std::make_pair(1, 0), det.feed(flat_power(25)));
    EXPECT_EQ(std::make_pair(1, 0), det.feed(flat_power(25)));
    EXPECT_EQ(std::make_pair(0, 0), det.feed(flat_power(25)));
    EXPECT_EQ(0, det.d->hit_count);
}

// The hold counter is the configuration's eighth field: reset keeps it, set_config replaces it,
// and a configured value counts only until the first hit re-arms it with 2.
TEST(ToneDetector, HoldCounterThroughResetAndSetConfig) {
    orvela_tone_detector_cfg cfg;
    orvela_tone_detector_cfg_init(&cfg);
    cfg.hold_count = 0;
    Detector det(&cfg);
    for (int frame = 0; frame < 4; frame++) det.feed(tone_power(40));
    // No hold configured: the first full-ring miss is not held.
    EXPECT_EQ(std::make_pair(0, 0), det.feed(flat_power(40)));
    EXPECT_EQ(1, det.d->miss_count);
    det.feed(tone_power(40));
    EXPECT_EQ(2, det.d->cfg.hold_count);
    det.feed(flat_power(40));
    EXPECT_EQ(1, det.d->cfg.hold_count);
    ASSERT_EQ(0, orvela_tone_detector_reset(det.d));
    orvela_tone_detector_cfg out;
    ASSERT_EQ(0, orvela_tone_detector_get_config(det.d, &out));
    EXPECT_EQ(1, out.hold_count);
    cfg.hold_count = 5;
    ASSERT_EQ(0, orvela_tone_detector_set_config(det.d, &cfg));
    ASSERT_EQ(0, orvela_tone_detector_get_config(det.d, &out));
    EXPECT_EQ(5, out.hold_count);
}

TEST(ToneDetector, ResetCountOfMissesClearsHistory) {
    orvela_tone_detector_cfg cfg;
    orvela_tone_detector_cfg_init(&cfg);
    cfg.reset_count = 6;
    cfg.hold_count = 0;
    Detector det(&cfg);
    for (int frame = 0; frame < 4; frame++) det.feed(flat_power(30));
    for (int miss = 1; miss <= 5; miss++) {
        det.feed(flat_power(30));
        EXPECT_EQ(miss, det.d->miss_count);
        EXPECT_EQ((4 + miss) % 5, det.d->ring_pos);
    }
    det.feed(flat_power(30));
    EXPECT_EQ(0, det.d->miss_count);
    EXPECT_EQ(0, det.d->ring_full);
    EXPECT_EQ(0, det.d->ring_pos);
}

// Neighbours beyond the top bin add nothing, but the ratio still divides by six.
TEST(ToneDetector, RatioAndConcentrationAtTopEdge) {
    Detector det;
    std::vector<float> p(kBins, 0.0f);
    p[255] = 2.0f;
    p[256] = 0.25f;
    p[254] = 0.5f;
    p[253] = 0.125f;
    p[252] = 0.125f;
    p[100] = 1.0f / 64.0f;
    for (int frame = 0; frame < 5; frame++) det.feed(p);
    const float side = 0.25f + 0.5f + 0.125f + 0.125f;
    EXPECT_FLOAT_EQ(2.0f / (side / 6.0f), det.d->peak_ratio);
    const float total = 2.0f + side + 1.0f / 64.0f;
    EXPECT_FLOAT_EQ((2.0f + 0.25f + 0.5f + 0.125f) / total, det.d->concentration);
    EXPECT_FLOAT_EQ(total, det.d->total_power);
}

// Stability follows the peak power's spread over the ring and never exceeds 1.
TEST(ToneDetector, StabilityOfRing) {
    Detector det;
    const float peaks[] = {1.0f, 1.2f, 0.8f, 1.1f, 0.9f};
    for (float pk : peaks) det.feed(tone_power(60, pk));
    double mean = 1.0, var = 0.0;
    for (float pk : peaks) var += (pk - mean) * (pk - mean);
    var /= 5.0;
    EXPECT_NEAR(std::exp(-var / (mean * mean)), det.d->stability, 1e-6);
    for (int frame = 0; frame < 5; frame++) det.feed(tone_power(60, 0.3f));
    EXPECT_LE(det.d->stability, 1.0f);
    EXPECT_NEAR(1.0f, det.d->stability, 1e-6f);
}

TEST(ToneDetector, SplitAndInterleavedAgree) {
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.0f, 0.05f);
    Detector split, inter;
    int reported = 0;
    for (int frame = 0; frame < 60; frame++) {
        std::vector<float> s(2 * kBins), il(2 * kBins);
        for (int i = 0; i < kBins; i++) {
            float re = g(rng), im = g(rng);
            if (i == 77 && frame % 23 < 18) re += 3.0f;  // a tone that comes and goes
            s[i] = re;
            s[kBins + i] = im;
            il[2 * i] = re;
            il[2 * i + 1] = im;
        }
        ASSERT_EQ(0, orvela_tone_detector_process(split.d, s.data(), ORVELA_TONE_LAYOUT_SPLIT));
        ASSERT_EQ(0, orvela_tone_detector_process(inter.d, il.data(), 3));
        EXPECT_EQ(split.d->tone_flag, inter.d->tone_flag) << frame;
        EXPECT_EQ(split.d->tone_bin, inter.d->tone_bin) << frame;
        EXPECT_EQ(split.d->hit_count, inter.d->hit_count) << frame;
        EXPECT_EQ(split.d->stability, inter.d->stability) << frame;
        EXPECT_EQ(split.d->total_power, inter.d->total_power) << frame;
        if (split.d->tone_bin == 77) reported++;
    }
    EXPECT_GT(reported, 0);
    EXPECT_LT(reported, 60 - 13);
}

// After a loud, fluctuating stretch the statistics of a later quiet tone must not carry any of
// it: the quiet tone is reported on its 14th frame, as from an empty history.
TEST(ToneDetector, QuietToneAfterLoudStretch) {
    Detector det;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(1e3f, 1e6f);
    const int loud = 4 + 50;  // fills the ring, then 50 misses (fewer than the reset count)
    for (int frame = 0; frame < loud; frame++) {
        auto r = det.feed(flat_power(90, u(rng)));
        EXPECT_EQ(0, r.second);
    }
    EXPECT_EQ(50 - 2, det.d->miss_count);  // the first two misses were held
    int first = 0;
    for (int frame = 1; frame <= 40 && !first; frame++) {
        auto r = det.feed(tone_power(120, 0.05f, 1e-6f));
        if (r.first) {
            first = frame;
            EXPECT_EQ(120, r.second);
        }
    }
    EXPECT_EQ(14, first);
    EXPECT_FLOAT_EQ(1.0f, det.d->stability);
    EXPECT_GE(det.d->ring_sum_sq, 0.0f);
}

// --- Real signals through the STFT the DSP chain uses: 512 points, square-root Hann, hop 256 ---

class Transform {
public:
    Transform() {
        orvela_stft_processor_cfg cfg = {512, 256, 1};
        p_ = orvela_stft_processor_create(&cfg);
    }
    ~Transform() { orvela_stft_processor_destroy(p_); }
    // Takes 256 new samples and returns the split spectrum of the latest frame.
    std::vector<float> forward(const double *hop) {
        std::vector<float> in(hop, hop + 256), s(514, 0.0f);
        EXPECT_EQ(0, orvela_stft_processor_forward(p_, in.data(), s.data()));
        return s;
    }
private:
    orvela_stft_processor *p_;
};

// Runs hops of a signal through the transform and the detector; answers the bins reported.
template <class Gen>
std::vector<int> detect(Gen gen, int hops) {
    Transform t;
    Detector det;
    std::vector<int> reported;
    std::vector<double> hop(256);
    for (int h = 0; h < hops; h++) {
        for (int i = 0; i < 256; i++) hop[i] = gen(h * 256 + i);
        auto s = t.forward(hop.data());
        orvela_tone_detector_process(det.d, s.data(), ORVELA_TONE_LAYOUT_SPLIT);
        int flag, bin;
        orvela_tone_detector_get_result(det.d, &flag, &bin);
        reported.push_back(flag ? bin : 0);
    }
    return reported;
}

TEST(ToneDetector, ToneInWhiteNoiseThroughTransform) {
    std::mt19937 rng(11);
    const double amp = 0.3, noise_rms = amp / std::sqrt(2.0) / 10.0;  // 20 dB SNR
    std::normal_distribution<double> g(0.0, noise_rms);
    auto rep = detect([&](int n) { return amp * std::sin(2.0 * M_PI * 1000.0 * n / 16000.0) + g(rng); }, 60);
    int first = 0;
    for (int h = 0; h < 60; h++) {
        if (rep[h] && !first) first = h + 1;
        if (first) { EXPECT_EQ(32, rep[h]) << "hop " << h; }
    }
    // The first hop holds half a frame of silence, so the tone is steady from hop 2 on.
    EXPECT_GE(first, 14);
    EXPECT_LE(first, 16);
}

TEST(ToneDetector, NoiseAndHarmonicSignalsNeverReported) {
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 0.1);
    auto white = detect([&](int) { return g(rng); }, 300);
    for (int h = 0; h < 300; h++) ASSERT_EQ(0, white[h]) << "white noise, hop " << h;

    // Voiced-speech-like: harmonics of a gliding pitch under a syllable-rate envelope.
    double phase = 0.0;
    auto voiced = detect([&](int n) {
        double t = n / 16000.0;
        double f0 = 150.0 + 40.0 * std::sin(2.0 * M_PI * 1.3 * t);
        phase += 2.0 * M_PI * f0 / 16000.0;
        double env = 0.55 + 0.45 * std::sin(2.0 * M_PI * 4.0 * t);
        double x = 0.0;
        for (int h = 1; h <= 20; h++) x += std::sin(h * phase) / h;
        return 0.2 * env * x + g(rng) * 0.01;
    }, 300);
    for (int h = 0; h < 300; h++) ASSERT_EQ(0, voiced[h]) << "harmonic signal, hop " << h;
}

}  // namespace
