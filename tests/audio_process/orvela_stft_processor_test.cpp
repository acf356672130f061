// STFT processor: reconstruction, analysis against a DFT of the windowed history, reset,
// configuration rules and refusals.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dft_reference.h"
#include "orvela_stft_processor.h"

namespace {

// Pushes signals through the processor hop by hop and compares the output with the delayed input,
// and the spectra with a reference DFT. Forward takes one hop of new samples and yields a spectrum
// of frame + 2 floats; inverse turns that spectrum into one hop of output. Both keep state between
// calls, so hops must be fed in order, and a test that reuses a processor has to reset it or
// refill its history first.
struct StftDeleter {
    void operator()(orvela_stft_processor *p) const { orvela_stft_processor_destroy(p); }
};
using StftPtr = std::unique_ptr<orvela_stft_processor, StftDeleter>;

StftPtr make(int frame, int hop, uint8_t sq) {
    orvela_stft_processor_cfg cfg{frame, hop, sq};
    return StftPtr(orvela_stft_processor_create(&cfg));
}

// Alternates forward and inverse for each hop, the order overlap-add needs. The spectrum holds two
// values for each of the frame / 2 + 1 bins, hence frame + 2. Samples past the last whole hop are
// not processed and stay 0 in the output.
std::vector<float> run_through(orvela_stft_processor *p, const std::vector<float> &in, int frame, int hop) {
    std::vector<float> out(in.size(), 0.0f);
    std::vector<float> spec((size_t)frame + 2);
    for (size_t pos = 0; pos + hop <= in.size(); pos += hop) {
        EXPECT_EQ(orvela_stft_processor_forward(p, in.data() + pos, spec.data()), 0);
        EXPECT_EQ(orvela_stft_processor_inverse(p, spec.data(), out.data() + pos), 0);
    }
    return out;
}

}  // namespace

struct ReconCase {
    int frame, hop;
    uint8_t sq;
};

// The parameter is a frame, a hop and the window choice, so one test body covers different
// overlaps with both windows.
class StftReconstruction : public ::testing::TestWithParam<ReconCase> {};

TEST_P(StftReconstruction, ReturnsInputDelayedByOverlap) {
    const ReconCase c = GetParam();
    StftPtr p = make(c.frame, c.hop, c.sq);
    ASSERT_NE(p, nullptr);
    const std::vector<float> in = random_signal(c.hop * 40, 31u + c.frame + c.hop);
    const std::vector<float> out = run_through(p.get(), in, c.frame, c.hop);
    // An input sample is complete only when the last frame covering it has been added, which costs
    // the overlap: 256 samples for 512/256, but 1 for 16/15.
    const int delay = c.frame - c.hop;
    // Held to exact zero, unlike its neighbours: the history is still empty and the Hann window is
    // 0 at index 0.
    EXPECT_EQ(out[0], 0.0f);
    // The zero history comes back as zero up to the transform's rounding; in the first hop the
    // division by the first frame's tiny window sums (Hann: w[1]^2 ~ 1e-9 at 512) magnifies it.
    for (int i = 1; i < delay; i++) ASSERT_NEAR(out[i], 0.0f, i < c.hop ? 1e-3f : 2e-5f) << i;
    // Starting at delay keeps the unsigned index i - delay from wrapping. The last delay input
    // samples never come out, since no further hops follow.
    for (size_t i = delay; i < out.size(); i++) ASSERT_NEAR(out[i], in[i - delay], 2e-5f) << i;
}

// 512/200 has a hop that does not divide the frame, so the window sums differ along the hop. 16/15
// overlaps by one sample, which leaves the zero-history loop empty.
INSTANTIATE_TEST_SUITE_P(Configs, StftReconstruction,
                         ::testing::Values(ReconCase{512, 256, 1}, ReconCase{512, 128, 0}, ReconCase{8, 4, 1},
                                           ReconCase{8, 4, 0}, ReconCase{512, 200, 1}, ReconCase{16, 15, 0}));

TEST(StftProcessor, ForwardIsDftOfWindowedHistoryAndHannWindowValues) {
    const int frame = 8, hop = 4;
    StftPtr p = make(frame, hop, 0);
    ASSERT_NE(p, nullptr);
    // Hann window of frame 8 read back from an impulse train: the spectrum of w[j]*1 at bin 0
    // is the window sum; check the window itself by feeding unit samples and one DFT per frame.
    const double hann[8] = {0, 0.1464, 0.5, 0.8536, 1, 0.8536, 0.5, 0.1464};
    const std::vector<float> in = random_signal(hop * 5, 3);
    std::vector<float> history(frame, 0.0f), spec(frame + 2);
    for (int h = 0; h < 5; h++) {
        ASSERT_EQ(orvela_stft_processor_forward(p.get(), in.data() + h * hop, spec.data()), 0);
        // Mirrors the processor's input history: the oldest hop drops out and the newest goes to
        // the end. In the first round this gives four zeros followed by four samples.
        history.erase(history.begin(), history.begin() + hop);
        history.insert(history.end(), in.begin() + h * hop, in.begin() + (h + 1) * hop);
        double windowed[frame];
        for (int j = 0; j < frame; j++) windowed[j] = history[j] * hann[j];
        const std::vector<double> ref = dft_split(windowed, frame);
        for (int k = 0; k <= frame / 2; k++) {
            // Window given to four decimals: tolerance covers that rounding.
            EXPECT_NEAR(spec[k], ref[k], 4e-4) << h << " " << k;
            EXPECT_NEAR(spec[frame / 2 + 1 + k], ref[frame / 2 + 1 + k], 4e-4) << h << " " << k;
        }
    }
}

TEST(StftProcessor, ResetEqualsFresh) {
    const int frame = 64, hop = 16;
    StftPtr a = make(frame, hop, 1);
    StftPtr b = make(frame, hop, 1);
    ASSERT_NE(a, nullptr);
    const std::vector<float> noise = random_signal(hop * 9, 8);
    // Fills the processor's state with an unrelated signal. The overlap is 48 samples, so anything
    // the reset left behind would disturb the first frames of the next run.
    run_through(a.get(), noise, frame, hop);
    ASSERT_EQ(orvela_stft_processor_reset(a.get()), 0);
    const std::vector<float> in = random_signal(hop * 12, 9);
    const std::vector<float> oa = run_through(a.get(), in, frame, hop);
    const std::vector<float> ob = run_through(b.get(), in, frame, hop);
    // Exact equality is intended: the same operations from the same state must give identical
    // floats, so no tolerance is needed.
    EXPECT_EQ(oa, ob);
}

TEST(StftProcessor, SetConfigRules) {
    StftPtr p = make(16, 8, 0);
    ASSERT_NE(p, nullptr);
    orvela_stft_processor_cfg cfg;
    ASSERT_EQ(orvela_stft_processor_get_config(p.get(), &cfg), 0);
    EXPECT_EQ(cfg.frame_size, 16);
    EXPECT_EQ(cfg.hop_size, 8);
    EXPECT_EQ(cfg.sqrt_window, 0);

    std::vector<float> ones(8, 1.0f), spec(18);
    // Two hops of 8 fill the whole frame of 16 with ones, whatever the history held before, so no
    // reset is needed between uses. The first spectrum still contains old samples and is
    // overwritten.
    auto bin0_of_ones = [&](orvela_stft_processor *q) {
        orvela_stft_processor_forward(q, ones.data(), spec.data());
        orvela_stft_processor_forward(q, ones.data(), spec.data());
        return spec[0];  // the window's sum
    };

    orvela_stft_processor_cfg other = cfg;
    other.hop_size = 4;
    // Changes the window together with the hop, so the reads below show that a refused
    // configuration is dropped whole and its acceptable part is not applied.
    other.sqrt_window = 1;
    EXPECT_EQ(orvela_stft_processor_set_config(p.get(), &other), -1);
    other = cfg;
    other.frame_size = 32;
    EXPECT_EQ(orvela_stft_processor_set_config(p.get(), &other), -1);
    ASSERT_EQ(orvela_stft_processor_get_config(p.get(), &other), 0);
    EXPECT_EQ(other.sqrt_window, 0);
    EXPECT_NEAR(bin0_of_ones(p.get()), 8.0f, 1e-5f);  // Hann of 16 sums to 8

    // With the sizes unchanged, switching the window is accepted on an existing processor and must
    // take effect in the next spectra.
    cfg.sqrt_window = 1;
    ASSERT_EQ(orvela_stft_processor_set_config(p.get(), &cfg), 0);
    // The square root of the Hann window is sin(pi i / 16), which sums to about 10.15, far enough
    // from 8 to tell the two windows apart.
    double sqrt_sum = 0;
    for (int i = 0; i < 16; i++) sqrt_sum += std::sqrt((1 - std::cos(2 * M_PI * i / 16)) * 0.5);
    EXPECT_NEAR(bin0_of_ones(p.get()), sqrt_sum, 1e-5);
    ASSERT_EQ(orvela_stft_processor_get_config(p.get(), &other), 0);
    EXPECT_EQ(other.sqrt_window, 1);

    EXPECT_EQ(orvela_stft_processor_set_config(p.get(), nullptr), -1);
    EXPECT_EQ(orvela_stft_processor_set_config(nullptr, &cfg), -1);
    EXPECT_EQ(orvela_stft_processor_get_config(nullptr, &cfg), -1);
    EXPECT_EQ(orvela_stft_processor_get_config(p.get(), nullptr), -1);
}

TEST(StftProcessor, DefaultsRefusalsAndNullArguments) {
    orvela_stft_processor_cfg cfg;
    orvela_stft_processor_cfg_init(&cfg);
    EXPECT_EQ(cfg.frame_size, 256);
    EXPECT_EQ(cfg.hop_size, 128);
    EXPECT_EQ(cfg.sqrt_window, 0);
    orvela_stft_processor_cfg_init(nullptr);

    EXPECT_EQ(orvela_stft_processor_create(nullptr), nullptr);
    // Covers a zero or negative frame, a zero hop, and hops equal to or above the frame, which
    // leave no overlap. 12 is not a power of two, and 2 is refused although it is one.
    const orvela_stft_processor_cfg bad[] = {{0, 1, 0}, {16, 0, 0}, {16, 16, 0}, {16, 32, 1},
                                            {-4, 2, 0}, {12, 6, 0}, {2, 1, 0}};
    for (const auto &b : bad) EXPECT_EQ(orvela_stft_processor_create(&b), nullptr) << b.frame_size << "/" << b.hop_size;

    StftPtr p = make(16, 8, 1);
    ASSERT_NE(p, nullptr);
    // 18 floats are enough for a frame of 16 as a spectrum and more than enough for a hop of 8, so
    // one buffer serves in every role.
    std::vector<float> buf(18, 0.0f);
    EXPECT_EQ(orvela_stft_processor_forward(nullptr, buf.data(), buf.data()), -1);
    EXPECT_EQ(orvela_stft_processor_forward(p.get(), nullptr, buf.data()), -1);
    EXPECT_EQ(orvela_stft_processor_forward(p.get(), buf.data(), nullptr), -1);
    EXPECT_EQ(orvela_stft_processor_inverse(nullptr, buf.data(), buf.data()), -1);
    EXPECT_EQ(orvela_stft_processor_inverse(p.get(), nullptr, buf.data()), -1);
    EXPECT_EQ(orvela_stft_processor_inverse(p.get(), buf.data(), nullptr), -1);
    EXPECT_EQ(orvela_stft_processor_reset(nullptr), -1);
    // Called directly because the smart pointer never passes null to its deleter; destroy reports
    // null with -1.
    EXPECT_EQ(orvela_stft_processor_destroy(nullptr), -1);
}
