// DC notch: DC rejection, passband gain, saturation, block independence, arguments.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "orvela_dc_notch.h"

namespace {
// Lets unique_ptr release the notch through the library's own destroy function. unique_ptr skips
// the deleter for a null pointer, so a refused creation needs no special case.
struct NotchDeleter {
    void operator()(orvela_dc_notch *p) const { orvela_dc_notch_destroy(p); }
};
using NotchPtr = std::unique_ptr<orvela_dc_notch, NotchDeleter>;

// Builds a notch from the library's default configuration, so the numbers below depend on the
// default radius of 0.95, which the first test checks.
NotchPtr make_default() {
    orvela_dc_notch_cfg cfg;
    orvela_dc_notch_cfg_init(&cfg);
    return NotchPtr(orvela_dc_notch_create(&cfg));
}

// Double-precision model of the recurrence, for a cross-check of the float path.
std::vector<double> model(const std::vector<float> &x, double r) {
    // For r = 0.95 this is 0.9025 + 0.7 * 0.0025 = 0.90425.
    const double den = r * r + 0.7 * (1 - r) * (1 - r);
    double m0 = 0, m1 = 0;
    std::vector<double> y;
    for (float xs : x) {
        const double v = xs + m0;
        // m0 takes the old m1, so it has to be updated before m1 is. With a first sample of 7: v =
        // 7, the output is 6.65, m0 becomes 2 * (6.65 - 7) = -0.7 and m1 becomes 7 - 6.32975 =
        // 0.67025.
        m0 = m1 + 2 * (r * v - xs);
        m1 = xs - den * v;
        y.push_back(r * v);
    }
    return y;
}
}  // namespace

TEST(DcNotch, ConstantDecaysAlternatingPassesBothVariants) {
    orvela_dc_notch_cfg cfg;
    orvela_dc_notch_cfg_init(&cfg);
    EXPECT_FLOAT_EQ(cfg.radius, 0.95f);
    NotchPtr f = make_default(), s = make_default();
    ASSERT_NE(f, nullptr);
    const int n = 4000;
    std::vector<float> fin(n, 1000.0f), fout(n);
    std::vector<int16_t> sin(n, 1000), sout(n);
    ASSERT_EQ(orvela_dc_notch_process_float(f.get(), fin.data(), fout.data(), n), 0);
    ASSERT_EQ(orvela_dc_notch_process_int16(s.get(), sin.data(), sout.data(), n), 0);
    // The memories start at zero, so the first output is 0.95 * 1000 = 950.
    EXPECT_GT(std::fabs(fout[0]), 500.0f);  // the step passes at first
    for (int i = n - 100; i < n; i++) {
        EXPECT_LT(std::fabs(fout[i]), 1e-2f) << i;
        // The 16-bit path must reach exactly 0, because a remainder below one step is truncated
        // away.
        EXPECT_EQ(sout[i], 0) << i;
    }

    // Clears what the constant left behind, so the alternating signal starts from zero memories in
    // both variants.
    orvela_dc_notch_reset(f.get());
    orvela_dc_notch_reset(s.get());
    for (int i = 0; i < n; i++) {
        fin[i] = (i % 2) ? -1000.0f : 1000.0f;
        sin[i] = (int16_t)fin[i];
    }
    orvela_dc_notch_process_float(f.get(), fin.data(), fout.data(), n);
    orvela_dc_notch_process_int16(s.get(), sin.data(), sout.data(), n);
    // Gain at Nyquist: r * 4 / (1 + 2r + den) = 0.99949 for r = 0.95.
    for (int i = n - 100; i < n; i++) {
        EXPECT_NEAR(fout[i] / fin[i], 0.9995f, 1e-3f) << i;
        // Truncation can take off almost a full step, hence the wider tolerance than in the float
        // path.
        EXPECT_NEAR(sout[i], fin[i] * 0.9995f, 1.5f) << i;
    }
}

TEST(DcNotch, FloatMatchesDoubleModelAndBlockSplitsEqualOnePass) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-20000.0f, 20000.0f);
    std::vector<float> x(3000);
    // The offset of 3000 gives the noise a DC part, so the notch has something to remove.
    for (auto &v : x) v = d(rng) + 3000.0f;
    // The radius is passed as a float widened to double, which gives the model the same rounded
    // 0.95 as the code under test.
    const std::vector<double> ref = model(x, 0.95f);

    NotchPtr one = make_default(), split = make_default();
    std::vector<float> y1(x.size()), y2(x.size());
    orvela_dc_notch_process_float(one.get(), x.data(), y1.data(), (int)x.size());
    for (size_t i = 0; i < x.size(); i++) ASSERT_NEAR(y1[i], ref[i], 1.0) << i;
    // Random block lengths, in place.
    y2 = x;
    std::uniform_int_distribution<int> len(1, 300);
    for (size_t pos = 0; pos < x.size();) {
        // The last block is cut to what is left, so the split run covers exactly the same samples.
        const int l = std::min<int>(len(rng), (int)(x.size() - pos));
        ASSERT_EQ(orvela_dc_notch_process_float(split.get(), y2.data() + pos, y2.data() + pos, l), 0);
        pos += l;
    }
    // Exact equality is required: the memories must carry over between calls without loss, and
    // writing in place must not disturb samples still to be read.
    EXPECT_EQ(y1, y2);

    std::vector<int16_t> s(x.size()), o1(x.size()), o2(x.size());
    // Samples reach 23000 * 1.5 = 34500 at the top but only -17000 * 1.5 = -25500 at the bottom,
    // so one upper limit is enough to fit 16 bits.
    for (size_t i = 0; i < x.size(); i++) s[i] = (int16_t)(x[i] * 1.5f > 32767 ? 32767 : x[i] * 1.5f);
    // Both notches still hold the end of the float run and must start the 16-bit run from the same
    // state.
    orvela_dc_notch_reset(one.get());
    orvela_dc_notch_reset(split.get());
    orvela_dc_notch_process_int16(one.get(), s.data(), o1.data(), (int)s.size());
    for (size_t pos = 0; pos < s.size();) {
        const int l = std::min<int>(len(rng), (int)(s.size() - pos));
        orvela_dc_notch_process_int16(split.get(), s.data() + pos, o2.data() + pos, l);
        pos += l;
    }
    EXPECT_EQ(o1, o2);
}

TEST(DcNotch, Int16SaturatesAndTruncatesTowardZero) {
    NotchPtr p = make_default();
    // A full-scale step from -32768 to +32767 overshoots: r * (x - 0) on the first sample after a
    // long negative run is about 0.95 * 65535.
    std::vector<int16_t> in(2000, -32768), out(2000);
    // The first 1000 samples let the memory settle near +32768, so the step gives v of about 65535
    // and an output of about 62258, far above the 16-bit range.
    for (int i = 1000; i < 2000; i++) in[i] = 32767;
    ASSERT_EQ(orvela_dc_notch_process_int16(p.get(), in.data(), out.data(), 2000), 0);
    EXPECT_EQ(out[1000], 32767);

    // Truncation: first output is r * x = 0.95 * 7 = 6.65 -> 6; -0.95 * 7 -> -6.
    NotchPtr q = make_default();
    int16_t a[1] = {7}, b[1];
    orvela_dc_notch_process_int16(q.get(), a, b, 1);
    EXPECT_EQ(b[0], 6);
    // Without the reset the memory of -0.7 would remain, and 0.95 * (-7 - 0.7) = -7.315 would
    // truncate to -7 instead of -6.
    orvela_dc_notch_reset(q.get());
    a[0] = -7;
    orvela_dc_notch_process_int16(q.get(), a, b, 1);
    EXPECT_EQ(b[0], -6);
}

TEST(DcNotch, ArgumentsAndNullTolerance) {
    EXPECT_EQ(orvela_dc_notch_create(nullptr), nullptr);
    NotchPtr p = make_default();
    int16_t s[2] = {1000, 1000};
    float f[2] = {1, 1};
    // Each call breaks one argument only; lengths of 0 and -1 are both refused.
    EXPECT_EQ(orvela_dc_notch_process_int16(nullptr, s, s, 2), -1);
    EXPECT_EQ(orvela_dc_notch_process_int16(p.get(), nullptr, s, 2), -1);
    EXPECT_EQ(orvela_dc_notch_process_int16(p.get(), s, nullptr, 2), -1);
    EXPECT_EQ(orvela_dc_notch_process_int16(p.get(), s, s, 0), -1);
    EXPECT_EQ(orvela_dc_notch_process_float(nullptr, f, f, 2), -1);
    EXPECT_EQ(orvela_dc_notch_process_float(p.get(), f, nullptr, 2), -1);
    EXPECT_EQ(orvela_dc_notch_process_float(p.get(), nullptr, f, 2), -1);
    EXPECT_EQ(orvela_dc_notch_process_float(p.get(), f, f, -1), -1);
    // The refused calls left the memories alone: output equals a fresh notch's.
    NotchPtr fresh = make_default();
    int16_t o1[2], o2[2];
    orvela_dc_notch_process_int16(p.get(), s, o1, 2);
    // A refused call that had touched the memories would shift the first output of p away from
    // that of the fresh notch.
    orvela_dc_notch_process_int16(fresh.get(), s, o2, 2);
    EXPECT_EQ(o1[0], o2[0]);
    EXPECT_EQ(o1[1], o2[1]);
    orvela_dc_notch_reset(nullptr);
    orvela_dc_notch_destroy(nullptr);
}
