// Radix-2 FFT: complex and real transforms against a double-precision DFT for every size,
// exact small cases, round trips, in-place use and refusals.
#include "orvela_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dft_reference.h"

namespace {

typedef std::complex<double> cd;

// Direct O(n²) sum with no scaling in either direction: sign -1 is the forward transform, +1 the
// inverse without its 1/n, the same convention the round-trip test relies on when it expects N
// times the input.
std::vector<cd> dft(const std::vector<cd> &x, int sign) {
    const size_t n = x.size();
    std::vector<cd> out(n);
    for (size_t k = 0; k < n; k++) {
        cd acc = 0;
        // Reducing j * k modulo n leaves the factor unchanged, since it repeats every n steps, and
        // keeps the angle within one turn so the reference stays accurate: for n = 8, j = 5, k =
        // 7, 35 % 8 = 3, so 3/8 of a turn instead of 35/8.
        for (size_t j = 0; j < n; j++) acc += x[j] * std::polar(1.0, sign * 2.0 * M_PI * (double)(j * k % n) / n);
        out[k] = acc;
    }
    return out;
}

double max_abs(const std::vector<cd> &x) {
    double m = 0;
    for (const cd &v : x) m = std::max(m, std::abs(v));
    return m;
}

TEST(OrvelaFft, ComplexBothDirectionsMatchTheDftForEverySize) {
    // n is the base-2 exponent, so this covers 2 to 1024 points; the single-point transform is
    // checked with the refusals below.
    for (unsigned n = 1; n <= 10; n++) {
        const int size = 1 << n;
        SCOPED_TRACE(size);
        orvela_fft *fft = orvela_fft_create(n);
        ASSERT_NE(fft, nullptr);
        const std::vector<float> r = random_signal(2 * size, 11 + n);
        std::vector<orvela_fft_complex> in(size), out(size);
        std::vector<cd> ref(size);
        for (int i = 0; i < size; i++) {
            in[i] = {r[2 * i], r[2 * i + 1]};
            ref[i] = cd(r[2 * i], r[2 * i + 1]);
        }
        // Both directions read the same input buffer, so the forward run must leave it unchanged
        // or the inverse would no longer match ref.
        for (int sign : {-1, +1}) {
            if (sign < 0)
                orvela_fft_run_fwd_fft(fft, in.data(), out.data());
            else
                orvela_fft_run_inv_fft(fft, in.data(), out.data());
            const std::vector<cd> want = dft(ref, sign);
            // The tolerance follows the largest bin, because float rounding error scales with the
            // whole signal; a limit relative to each bin would fail on bins that happen to be near
            // zero.
            const double tol = 1e-4 * max_abs(want);
            for (int k = 0; k < size; k++) {
                EXPECT_NEAR(out[k].re, want[k].real(), tol) << "sign " << sign << " bin " << k;
                EXPECT_NEAR(out[k].im, want[k].imag(), tol) << "sign " << sign << " bin " << k;
            }
        }
        orvela_fft_destroy(fft);
    }
}

TEST(OrvelaFft, RealForwardMatchesTheDftForEverySize) {
    for (unsigned n = 1; n <= 10; n++) {
        const int size = 1 << n;
        SCOPED_TRACE(size);
        orvela_fft_real *fft = orvela_fft_real_create(n);
        ASSERT_NE(fft, nullptr);
        const std::vector<float> x = random_signal(size, 3 + n);
        // Real input gives a conjugate-symmetric spectrum, so bins 0 to N/2 hold all of it: 5 bins
        // for 8 points.
        std::vector<orvela_fft_complex> out(size / 2 + 1);
        orvela_fft_real_run_fwd_fft(fft, x.data(), out.data());
        const std::vector<double> want = dft_split(x.data(), size);  // re 0..N/2, then im
        double peak = 0;
        for (double v : want) peak = std::max(peak, std::fabs(v));
        for (int k = 0; k <= size / 2; k++) {
            EXPECT_NEAR(out[k].re, want[k], 1e-4 * peak) << k;
            // The imaginary parts start after the N/2 + 1 real ones: for 8 points, bin 2 has its
            // imaginary part at index 4 + 1 + 2 = 7.
            EXPECT_NEAR(out[k].im, want[size / 2 + 1 + k], 1e-4 * peak) << k;
        }
        // Bins 0 and N/2 weight real samples only by +1 or -1, so their imaginary parts must be
        // exactly zero, not merely small.
        EXPECT_EQ(out[0].im, 0.0f);
        EXPECT_EQ(out[size / 2].im, 0.0f);
        orvela_fft_real_destroy(fft);
    }
}

TEST(OrvelaFft, ExactSmallCases) {
    orvela_fft_real *two = orvela_fft_real_create(1);
    const float x[2] = {3.0f, -1.25f};
    orvela_fft_complex out[2];
    orvela_fft_real_run_fwd_fft(two, x, out);
    // Two points reduce to a sum and a difference, 3 - 1.25 = 1.75 and 3 + 1.25 = 4.25; these
    // values are exact in float, so equality is fair.
    EXPECT_EQ(out[0].re, 1.75f);
    EXPECT_EQ(out[0].im, 0.0f);
    EXPECT_EQ(out[1].re, 4.25f);
    EXPECT_EQ(out[1].im, 0.0f);
    orvela_fft_real_destroy(two);

    orvela_fft_real *fft = orvela_fft_real_create(9);
    std::vector<float> impulse(512, 0.0f), ones(512, 1.0f);
    impulse[0] = 1.0f;
    std::vector<orvela_fft_complex> spec(257);
    // With the impulse at index 0, each bin gets the factor 1 once, so the spectrum is flat at 1 +
    // 0i.
    orvela_fft_real_run_fwd_fft(fft, impulse.data(), spec.data());
    for (int k = 0; k <= 256; k++) {
        EXPECT_NEAR(spec[k].re, 1.0f, 1e-6f) << k;
        EXPECT_NEAR(spec[k].im, 0.0f, 1e-6f) << k;
    }
    orvela_fft_real_run_fwd_fft(fft, ones.data(), spec.data());
    // Adding 512 ones is exact in float, while the other bins only cancel to within rounding and
    // get a magnitude bound instead.
    EXPECT_EQ(spec[0].re, 512.0f);
    for (int k = 1; k <= 256; k++) EXPECT_LT(std::hypot(spec[k].re, spec[k].im), 1e-3f) << k;
    orvela_fft_real_destroy(fft);
}

// Forward then inverse gives N times the input; the inverse reads no imaginary part of bins 0
// and N/2 and leaves its input alone; the complex transform works in place.
TEST(OrvelaFft, RoundTripsScaleByNAndWorkInPlace) {
    for (unsigned n : {1u, 4u, 9u, 10u}) {
        const int size = 1 << n;
        SCOPED_TRACE(size);
        orvela_fft_real *rf = orvela_fft_real_create(n);
        const std::vector<float> x = random_signal(size, 40 + n);
        std::vector<orvela_fft_complex> spec(size / 2 + 1);
        orvela_fft_real_run_fwd_fft(rf, x.data(), spec.data());
        // Junk goes into the two imaginary parts the inverse has to ignore; the copy is taken
        // afterwards so that the later comparison covers the junk as well.
        spec[0].im = 123.0f;
        spec[size / 2].im = -77.0f;
        const std::vector<orvela_fft_complex> kept = spec;
        std::vector<float> back(size);
        orvela_fft_real_run_inv_fft(rf, spec.data(), back.data());
        // The output is N times larger than the input, so the tolerance grows with it and stays at
        // 1e-4 in input units.
        for (int i = 0; i < size; i++) EXPECT_NEAR(back[i], size * x[i], 1e-4 * size) << i;
        for (int k = 0; k <= size / 2; k++) {
            EXPECT_EQ(spec[k].re, kept[k].re);
            EXPECT_EQ(spec[k].im, kept[k].im);
        }
        orvela_fft_real_destroy(rf);

        orvela_fft *cf = orvela_fft_create(n);
        std::vector<orvela_fft_complex> buf(size), orig(size);
        // Different real and imaginary parts make a swap or a lost sign visible; orig is needed
        // because the transforms overwrite buf.
        for (int i = 0; i < size; i++) buf[i] = orig[i] = {x[i], -0.5f * x[size - 1 - i]};
        orvela_fft_run_fwd_fft(cf, buf.data(), buf.data());
        orvela_fft_run_inv_fft(cf, buf.data(), buf.data());
        for (int i = 0; i < size; i++) {
            EXPECT_NEAR(buf[i].re, size * orig[i].re, 1e-4 * size) << i;
            EXPECT_NEAR(buf[i].im, size * orig[i].im, 1e-4 * size) << i;
        }
        orvela_fft_destroy(cf);
    }
}

TEST(OrvelaFft, CreateRefusesSizesItCannotHold) {
    // The argument is an exponent: 32 would ask for 2^32 points, more than a 32-bit int can count.
    EXPECT_EQ(orvela_fft_create(32), nullptr);
    EXPECT_EQ(orvela_fft_create(40), nullptr);
    // Exponent 0 is refused for the real transform but accepted by the complex one, so the
    // smallest real size is two points.
    EXPECT_EQ(orvela_fft_real_create(0), nullptr);
    EXPECT_EQ(orvela_fft_real_create(33), nullptr);
    orvela_fft *one = orvela_fft_create(0);  // a single point is its own transform
    ASSERT_NE(one, nullptr);
    orvela_fft_complex v{2.5f, -1.0f};
    orvela_fft_run_fwd_fft(one, &v, &v);
    EXPECT_EQ(v.re, 2.5f);
    EXPECT_EQ(v.im, -1.0f);
    orvela_fft_destroy(one);
    orvela_fft_destroy(nullptr);
    orvela_fft_real_destroy(nullptr);
}

}  // namespace
