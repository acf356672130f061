// Real FFT: split spectrum against a double-precision DFT, core packing, round trips, refusals.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dft_reference.h"
#include "ooura_fft.h"

namespace {

// Compares a real FFT with sums worked out directly in double precision, both through a context
// that transforms several channels in place and through the core routines rdft and cdft, whose
// tables the caller owns. A context's buffer gives each channel n + 2 floats: the real parts of
// bins 0 to n/2, then the imaginary parts of the same bins. The forward call turns n samples into
// that layout and the inverse puts n samples back. The core packs its spectrum differently and
// leaves its inverse unscaled, so its tests use other slots and factors.
struct FftDeleter {
    // Hands the context back when an FftPtr goes out of scope, also when an ASSERT leaves the test
    // early.
    void operator()(ooura_fft_ctx *c) const { ooura_fft_uinit(c); }
};
using FftPtr = std::unique_ptr<ooura_fft_ctx, FftDeleter>;

}  // namespace

TEST(OouraFft, ForwardMatchesDoubleDftAllSizesAndChannels) {
    for (int n = 4; n <= 4096; n *= 2) {
        for (int channels = 1; channels <= 3; channels++) {
            FftPtr ctx(ooura_fft_init(n, channels));
            ASSERT_NE(ctx, nullptr) << n;
            const int stride = n + 2;
            std::vector<float> data((size_t)stride * channels, 0.0f);
            std::vector<std::vector<float>> inputs;
            for (int c = 0; c < channels; c++) {
                // Different amplitude per channel so a mix-up between channels shows.
                inputs.push_back(random_signal(n, 1000u * n + c, 1.0f + 3.0f * c));
                std::copy(inputs[c].begin(), inputs[c].end(), data.begin() + (size_t)c * stride);
            }
            ooura_fft_fft(ctx.get(), data.data());
            for (int c = 0; c < channels; c++) {
                const float maxabs = 1.0f + 3.0f * c;
                // The allowed error grows with the size and with the channel's peak: for n = 1024
                // and channel 2, whose amplitude is 7, it is 1e-6 * 1024 * 7, about 0.007.
                const double tol = 1e-6 * n * maxabs;
                const std::vector<double> ref = dft_split(inputs[c].data(), n);
                double worst = 0;
                for (int i = 0; i < stride; i++)
                    worst = std::max(worst, std::fabs(ref[i] - data[(size_t)c * stride + i]));
                EXPECT_LE(worst, tol) << "n=" << n << " channel " << c;
                // Bins 0 and n/2 of a real signal have no imaginary part, and these two slots must
                // be exactly zero, not just small. With n = 8 they are slots 5 and 9 of the
                // channel.
                EXPECT_EQ(data[(size_t)c * stride + n / 2 + 1], 0.0f);
                EXPECT_EQ(data[(size_t)c * stride + n + 1], 0.0f);
            }
        }
    }
}

TEST(OouraFft, RoundTripPerChannelAndTailLeftAsSpectrum) {
    for (int n = 4; n <= 4096; n *= 2) {
        const int channels = 3;
        FftPtr ctx(ooura_fft_init(n, channels));
        ASSERT_NE(ctx, nullptr);
        const int stride = n + 2;
        std::vector<float> data = random_signal(stride * channels, 77u + n, 2.0f);
        const std::vector<float> orig = data;
        ooura_fft_fft(ctx.get(), data.data());
        const std::vector<float> spec = data;
        ooura_fft_ifft(ctx.get(), data.data());
        for (int c = 0; c < channels; c++) {
            for (int j = 0; j < n; j++)
                ASSERT_NEAR(data[(size_t)c * stride + j], orig[(size_t)c * stride + j], 2e-6 * std::log2(n) * 2.0f)
                    << "n=" << n << " c=" << c << " j=" << j;
            // The inverse writes n samples into a stride of n + 2, so the last two floats still
            // hold the imaginary parts of bins n/2 - 1 and n/2. A caller must not take them for
            // samples.
            EXPECT_EQ(data[(size_t)c * stride + n], spec[(size_t)c * stride + n]);
            EXPECT_EQ(data[(size_t)c * stride + n + 1], spec[(size_t)c * stride + n + 1]);
        }
    }
}

// The inverse meets processed spectra, not only forward outputs: on arbitrary split spectra it
// is the exact inverse DFT of the Hermitian spectrum they describe, and the imaginary parts of
// bins 0 and N/2 (which a real signal cannot have) are ignored.
TEST(OouraFft, InverseOfArbitrarySpectrumIsExactInverseDftIgnoringEdgeImaginaryParts) {
    for (int n = 4; n <= 2048; n *= 2) {
        const int channels = 2, stride = n + 2, half = n / 2;
        FftPtr ctx(ooura_fft_init(n, channels));
        ASSERT_NE(ctx, nullptr);
        std::vector<float> data = random_signal(stride * channels, 300u + n);
        const std::vector<float> spec = data;
        ooura_fft_ifft(ctx.get(), data.data());
        for (int c = 0; c < channels; c++) {
            const float *re = spec.data() + (size_t)c * stride, *im = re + half + 1;
            double worst = 0;
            for (int j = 0; j < n; j++) {
                // Bins 0 and n/2 count once, the latter with alternating sign; the bins between
                // count twice because of their mirrored conjugates. im[0] and im[half] hold random
                // values that this sum leaves out, so an inverse that used them would miss the
                // limit.
                double acc = re[0] + (j % 2 ? -re[half] : re[half]);
                for (int k = 1; k < half; k++) {
                    // j * k is reduced modulo n as an integer, which keeps the angle below one
                    // turn and its rounding small: 2047 * 1023 becomes 1025 for n = 2048.
                    const double ang = 2.0 * M_PI * (double)((long)j * k % n) / n;
                    acc += 2.0 * (re[k] * std::cos(ang) - im[k] * std::sin(ang));
                }
                worst = std::max(worst, std::fabs(acc / n - data[(size_t)c * stride + j]));
            }
            EXPECT_LE(worst, 1e-6) << "n=" << n << " channel " << c;
        }
    }
}

TEST(OouraFft, ImpulseConstantCosineSine) {
    const int n = 64, half = n / 2;
    FftPtr ctx(ooura_fft_init(n, 1));
    ASSERT_NE(ctx, nullptr);
    std::vector<float> d((size_t)n + 2, 0.0f);

    d[0] = 1.0f;
    ooura_fft_fft(ctx.get(), d.data());
    for (int k = 0; k <= half; k++) {
        EXPECT_NEAR(d[k], 1.0f, 1e-6f) << k;
        EXPECT_NEAR(d[half + 1 + k], 0.0f, 1e-6f) << k;
    }

    std::fill(d.begin(), d.end(), 0.0f);
    std::fill(d.begin(), d.begin() + n, 1.0f);
    ooura_fft_fft(ctx.get(), d.data());
    EXPECT_NEAR(d[0], (float)n, 1e-5f);
    for (int i = 1; i < n + 2; i++) EXPECT_NEAR(d[i], 0.0f, 1e-5f) << i;

    for (int j = 0; j < n; j++) d[j] = (float)std::cos(2.0 * M_PI * j / n);
    ooura_fft_fft(ctx.get(), d.data());
    // One cosine period over 64 samples splits between bin 1 and its mirror, so bin 1 gets half of
    // 64, which is 32. Its imaginary part sits at half + 1 + 1, slot 34.
    EXPECT_NEAR(d[1], half, 1e-4f);
    EXPECT_NEAR(d[half + 2], 0.0f, 1e-4f);
    EXPECT_NEAR(d[2], 0.0f, 1e-4f);

    for (int j = 0; j < n; j++) d[j] = (float)std::sin(2.0 * M_PI * j / n);
    ooura_fft_fft(ctx.get(), d.data());
    // The minus sign pins down the direction of the forward transform: its exponent is negative,
    // so a sine lands in the imaginary part as -32. Code that reads phases depends on this.
    EXPECT_NEAR(d[half + 2], -half, 1e-4f);
    EXPECT_NEAR(d[1], 0.0f, 1e-4f);
}

// The context takes powers of two from 4 up; 2 is refused here although the core routine rdft runs
// at that size.
TEST(OouraFft, RefusesBadSizesAndIgnoresNull) {
    for (int n : {-8, 0, 1, 2, 3, 6, 12, 100, 1000, 4095})
        EXPECT_EQ(ooura_fft_init(n, 1), nullptr) << n;
    EXPECT_EQ(ooura_fft_init(16, 0), nullptr);
    EXPECT_EQ(ooura_fft_init(16, -1), nullptr);
    FftPtr ctx(ooura_fft_init(16, 1));
    ASSERT_NE(ctx, nullptr);
    std::vector<float> d(18, 1.0f);
    ooura_fft_fft(nullptr, d.data());
    ooura_fft_ifft(nullptr, d.data());
    ooura_fft_fft(ctx.get(), nullptr);
    ooura_fft_ifft(ctx.get(), nullptr);
    for (float v : d) EXPECT_EQ(v, 1.0f);
    ooura_fft_uinit(nullptr);
}

// The core's own packing: cosine and sine sums, rdft(1) then rdft(-1) = input * n/2,
// a fresh ip[0] = 0 builds the tables, and a table of another size is rebuilt.
TEST(OouraFftCore, RdftPackingScaleAndTableRebuild) {
    std::vector<int> ip(64, 0);
    std::vector<float> w(2048, 0.0f);
    for (int n : {8, 256, 32, 1024}) {  // sizes change under the same ip/w
        const std::vector<float> x = random_signal(n, 5u + n);
        std::vector<float> a = x;
        rdft(n, 1, a.data(), ip.data(), w.data());
        // The core puts the cosine sum of bin k in a[2k] and its sine sum, not negated, in a[2k +
        // 1]. The sine sum of bin 0 would be zero, so a[1] carries the alternating sum of bin n/2
        // instead.
        for (int k = 0; k < n / 2; k++) {
            double cs = 0, sn = 0;
            for (int j = 0; j < n; j++) {
                const double ang = 2.0 * M_PI * (double)((long)j * k % n) / n;
                cs += x[j] * std::cos(ang);
                sn += x[j] * std::sin(ang);
            }
            if (k == 0) {  // bin 0 only has its cosine sum
                EXPECT_NEAR(a[0], cs, 1e-6 * n);
            } else {
                EXPECT_NEAR(a[2 * k], cs, 1e-6 * n) << n << " " << k;
                EXPECT_NEAR(a[2 * k + 1], sn, 1e-6 * n) << n << " " << k;
            }
        }
        double alt = 0;
        for (int j = 0; j < n; j++) alt += (j % 2 ? -1.0 : 1.0) * x[j];
        EXPECT_NEAR(a[1], alt, 1e-6 * n);
        // Nothing is scaled back by the core: for n = 8 the round trip returns four times the
        // input.
        rdft(n, -1, a.data(), ip.data(), w.data());
        for (int j = 0; j < n; j++) EXPECT_NEAR(a[j], x[j] * n / 2, 1e-5 * n) << n << " " << j;
    }
}

TEST(OouraFftCore, CdftBothSigns) {
    for (int n : {4, 16, 512}) {
        // n counts floats, so there are n/2 complex points with real and imaginary parts
        // interleaved: n = 4 is a transform of two points.
        const int m = n / 2;
        std::vector<int> ip(ooura_fft_ip_len(n), 0);
        std::vector<float> w((size_t)n / 2, 0.0f);
        const std::vector<float> x = random_signal(n, 9u + n);
        for (int isgn : {1, -1}) {
            std::vector<float> a = x;
            cdft(n, isgn, a.data(), ip.data(), w.data());
            for (int k = 0; k < m; k++) {
                double re = 0, im = 0;
                for (int j = 0; j < m; j++) {
                    const double ang = isgn * 2.0 * M_PI * (double)((long)j * k % m) / m;
                    re += x[2 * j] * std::cos(ang) - x[2 * j + 1] * std::sin(ang);
                    im += x[2 * j] * std::sin(ang) + x[2 * j + 1] * std::cos(ang);
                }
                EXPECT_NEAR(a[2 * k], re, 1e-6 * n) << n << " " << isgn << " " << k;
                EXPECT_NEAR(a[2 * k + 1], im, 1e-6 * n) << n << " " << isgn << " " << k;
            }
        }
    }
}

// The core stays inside ip[ooura_fft_ip_len(n)] and w[n/2] at every size (AddressSanitizer
// sees any access past them); the feedback suppressor's int32[512]/float[512] at 1024 included.
TEST(OouraFftCore, ExactlySizedWorkAreasAtEverySize) {
    for (int n = 2; n <= 4096; n *= 2) {
        std::vector<int> ip((size_t)ooura_fft_ip_len(n), 0);
        std::vector<float> w((size_t)std::max(1, n / 2), 0.0f);
        const std::vector<float> x = random_signal(n, 40u + n);
        std::vector<float> a = x;
        rdft(n, 1, a.data(), ip.data(), w.data());
        double sum = 0;
        for (float v : x) sum += v;
        EXPECT_NEAR(a[0], sum, 1e-6 * n) << n;
        rdft(n, -1, a.data(), ip.data(), w.data());
        for (int j = 0; j < n; j++) ASSERT_NEAR(a[j] * 2.0f / n, x[j], 1e-5) << n << " " << j;
        std::vector<float> b = x;
        // The complex transform takes over the tables that rdft filled. It handles n/2 points, so
        // its round trip also grows by n/2 and the same factor 2/n brings it back.
        cdft(n, 1, b.data(), ip.data(), w.data());
        cdft(n, -1, b.data(), ip.data(), w.data());
        for (int j = 0; j < n; j++) ASSERT_NEAR(b[j] * 2.0f / n, x[j], 1e-5) << n << " " << j;
    }
    std::vector<int> ip(512, 0);
    std::vector<float> w(512, 0.0f);
    std::vector<float> a = random_signal(1024, 3);
    const std::vector<float> x = a;
    rdft(1024, 1, a.data(), ip.data(), w.data());
    rdft(1024, -1, a.data(), ip.data(), w.data());
    for (int j = 0; j < 1024; j++) ASSERT_NEAR(a[j] / 512.0f, x[j], 1e-5) << j;
}
