// Beamformer: parameter conversions and limits, distortionless weights, the MVDR inverse
// against a double-precision one, a bin LAPACK cannot invert, covariance smoothing, the gain
// on silence, delay-and-sum as a pure delay, and refusals.
#include "orvela_beamforming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dravik_test.h"

namespace {

// Reference values are computed in double, so their own rounding stays far below the tolerances
// used against the float code under test.
typedef std::complex<double> cd;

// Owns one beamformer for the length of a scope. p stays null when creation is refused, so tests
// that expect a working instance check p before using it; the destructor hands p to destroy either
// way, and destroy accepts null.
struct Bf {
    orvela_beamforming_state *p = nullptr;
    Bf(int profile, int mics, int hop = 256, int rate = 16000, float d = 0.04f) {
        orvela_beamforming_cfg c;
        orvela_beamforming_cfg_init(&c);
        // The argument order differs from the constructor's: hop comes before the microphone count
        // here, while Bf takes the microphones first so that hop, rate and distance can be left at
        // their defaults.
        p = orvela_beamforming_create(profile, hop, mics, rate, &c, d);
    }
    ~Bf() { orvela_beamforming_destroy(p); }
};

TEST(OrvelaBeamforming, ConversionsMatchAndLimits) {
    Bf line(1, 2);
    ASSERT_NE(line.p, nullptr);
    const struct {
        float target;
        int index;
    } index_cases[] = {{0, 36}, {90, 0}, {-90, 0}, {95, 0}, {92, 0}, {45, 18}, {-87.5f, 71}, {NAN, 0}, {INFINITY, 0}};
    for (const auto &k : index_cases) {
        orvela_beamforming_set_parameters(line.p, 1, 0, -15, k.target, 0, 1, 30);
        EXPECT_EQ(line.p->direction_index, k.index) << k.target;
    }
    const struct {
        float source;
        float match;
    } match_cases[] = {{10, 1}, {-10, 1}, {17.5f, 0.5f}, {20, 0}, {40, 0}};
    for (const auto &k : match_cases) {
        orvela_beamforming_set_parameters(line.p, 7, 0, -15, 0, k.source, 1, 30);
        EXPECT_FLOAT_EQ(line.p->direction_match, k.match) << k.source;
    }
    Bf circle(2, 4);
    ASSERT_NE(circle.p, nullptr);
    orvela_beamforming_set_parameters(circle.p, 1, 0, -15, 0, 0, 1, 30);
    // The circular array stores target + 180 wrapped into one turn, with rows 5 degrees apart: 0
    // becomes 180 and row 36, while -200 becomes -20, wraps to 340 and takes row 68.
    EXPECT_EQ(circle.p->target_angle, 180.0f);
    EXPECT_EQ(circle.p->direction_index, 36);
    orvela_beamforming_set_parameters(circle.p, 1, 0, -15, -200, 0, 1, 30);
    EXPECT_EQ(circle.p->target_angle, 340.0f);
    EXPECT_EQ(circle.p->direction_index, 68);
    // Across the 0/360 seam.
    const struct {
        float target, source, match;
    } seam[] = {{170, -170, 0}, {170, -172.5f, 0.5f}, {175, -175, 1}, {-175, 167.5f, 0.5f}};
    for (const auto &k : seam) {
        orvela_beamforming_set_parameters(circle.p, 7, 0, -15, k.target, k.source, 1, 30);
        EXPECT_FLOAT_EQ(circle.p->direction_match, k.match) << k.target << " " << k.source;
    }
    const struct {
        int mode_in, mode;
        float sup_in, sup;
        float w_in, w;
    } limits[] = {{2, 1, -60, -50, 3, 2}, {3, 3, -3, -6, -1, 0}, {5, 5, -20, -20, 0.5f, 0.5f}, {7, 7, -6, -6, 1, 1}};
    for (const auto &k : limits) {
        orvela_beamforming_set_parameters(line.p, k.mode_in, 1, k.sup_in, 0, 0, k.w_in, 30);
        EXPECT_EQ(line.p->mode, k.mode);
        EXPECT_EQ(line.p->max_suppression_db, k.sup);
        EXPECT_EQ(line.p->direction_weight_clamped, k.w);
        // The weight is kept twice: the value as passed in here, and the limited one in
        // direction_weight_clamped.
        EXPECT_EQ(line.p->direction_weight, k.w_in);
    }
    // The single setters keep what the last application made.
    orvela_beamforming_set_parameters(line.p, 3, 0, -15, 30, -20, 1, 30);
    // The two mode changes must leave the converted angles alone. Target 30 is stored as 90 - 30 =
    // 60, row 24, and source -20 as 110; converting the stored 60 a second time would give 30 and
    // row 12.
    orvela_beamforming_set_mode(line.p, 5);
    orvela_beamforming_set_mode(line.p, 7);
    EXPECT_EQ(line.p->mode, 7);
    EXPECT_EQ(line.p->target_angle, 60.0f);
    EXPECT_EQ(line.p->source_angle, 110.0f);
    EXPECT_EQ(line.p->direction_index, 24);
    // The single setter applies the same lower limit as the full one, so -70 ends at -50.
    orvela_beamforming_set_max_suppression(line.p, -70);
    EXPECT_EQ(line.p->max_suppression_db, -50.0f);
    orvela_beamforming_set_target_direction(line.p, 0);
    EXPECT_EQ(line.p->direction_index, 36);
    EXPECT_EQ(orvela_beamforming_set_mode(nullptr, 1), -1);
    EXPECT_EQ(orvela_beamforming_set_parameters(nullptr, 1, 0, 0, 0, 0, 0, 30), -1);
}

// sum over microphones of conj(w) s is 1 in every bin, for the built-in two-microphone rows
// (made for 0.06 m) and for the s/M weights of the other arrays; index 36 weighs both
// microphones 0.5.
TEST(OrvelaBeamforming, DelayAndSumWeightsAreDistortionless) {
    const struct {
        int profile, mics;
    } arrays[] = {{1, 2}, {1, 3}, {1, 4}, {1, 6}, {2, 4}, {2, 6}, {2, 7}};
    for (const auto &a : arrays) {
        // The built-in two-microphone rows hold for 0.06 m only, so the steering vectors have to
        // be made for that spacing; with another distance the phases would not cancel in the sum.
        Bf bf(a.profile, a.mics, 256, 16000, a.mics == 2 ? 0.06f : 0.035f);
        ASSERT_NE(bf.p, nullptr);
        for (float target : {0.0f, 37.5f, -60.0f}) {
            orvela_beamforming_set_parameters(bf.p, 1, 0, -15, target, 0, 1, 30);
            const int B = bf.p->num_bins;
            for (int k = 0; k < B; k++) {
                cd sum = 0;
                for (int m = 0; m < a.mics; m++) {
                    // Weights and steering are stored microphone by microphone, B bins each, so
                    // bin k of microphone m is at m * B + k.
                    const auto w = bf.p->ds_weights[m * B + k], s = bf.p->steering[m * B + k];
                    sum += std::conj(cd(w.re, w.im)) * cd(s.re, s.im);
                }
                // A real part of 1 and an imaginary part of 0 mean that a plane wave from the
                // target keeps both its level and its phase. ASSERT stops at the first bad bin, so
                // a wrong row doesn't print hundreds of failures.
                ASSERT_NEAR(sum.real(), 1.0, 1e-5) << a.profile << "/" << a.mics << " " << target << " bin " << k;
                ASSERT_NEAR(sum.imag(), 0.0, 1e-5) << a.profile << "/" << a.mics << " " << target << " bin " << k;
            }
        }
    }
    for (int m = 0; m < 2; m++)
        for (int k = 0; k < 257; k++) {
            // The table is laid out as direction, microphone, bin: row 36 starts at 36 * 2 * 257 =
            // 18504 and its second microphone 257 entries later.
            const size_t at = 36 * 2 * 257 + m * 257 + k;
            // Only the magnitude is compared, since the phase may differ from bin to bin.
            ASSERT_NEAR(std::hypot(ds_weight_table_re[at], ds_weight_table_im[at]), 0.5, 1e-6);
        }
}

TEST(OrvelaBeamforming, InverseMatchesADoublePrecisionInverse) {
    std::mt19937 rng(17);
    std::normal_distribution<double> g(0.0, 1.0);
    // 2 to 10 covers the range of microphone counts that creation accepts; 1 and 11 are refused in
    // the last test.
    for (int M = 2; M <= 10; M++) {
        SCOPED_TRACE(M);
        Bf bf(1, M);
        ASSERT_NE(bf.p, nullptr);
        // A Hermitian positive definite matrix: A A^H + I, row-major.
        std::vector<cd> A(M * M), R(M * M, 0.0);
        for (cd &v : A) v = cd(g(rng), g(rng));
        for (int i = 0; i < M; i++)
            for (int j = 0; j < M; j++) {
                for (int k = 0; k < M; k++) R[i * M + j] += A[i * M + k] * std::conj(A[j * M + k]);
                // A A^H alone could come close to singular. Adding the identity keeps every
                // eigenvalue at 1 or more, so the float inverse stays well conditioned for any
                // random draw.
                if (i == j) R[i * M + j] += 1.0;
            }
        // The matrix goes in row by row, but the result is read back column by column. For a
        // Hermitian matrix a swap of the two orders is a conjugation, so a mix-up would show as
        // imaginary parts with the wrong sign.
        for (int e = 0; e < M * M; e++) bf.p->loaded_cov[e] = {(float)R[e].real(), (float)R[e].imag()};
        ASSERT_EQ(orvela_beamforming_inverse_bin_c(bf.p), 0);
        // Gauss-Jordan in double on the same matrix.
        std::vector<cd> a = R, inv(M * M, 0.0);
        for (int i = 0; i < M; i++) inv[i * M + i] = 1.0;
        for (int c = 0; c < M; c++) {
            // The pivot is copied first because the loop divides a[c][c] itself; reading it in
            // place would leave the later columns divided by 1. No row exchange is needed, as the
            // pivots of a positive definite matrix stay positive.
            const cd piv = a[c * M + c];
            for (int j = 0; j < M; j++) {
                a[c * M + j] /= piv;
                inv[c * M + j] /= piv;
            }
            for (int r = 0; r < M; r++) {
                if (r == c) continue;
                // Copied for the same reason: the pass over column c turns this entry into 0 while
                // the other columns still need the factor.
                const cd f = a[r * M + c];
                for (int j = 0; j < M; j++) {
                    a[r * M + j] -= f * a[c * M + j];
                    inv[r * M + j] -= f * inv[c * M + j];
                }
            }
        }
        double peak = 0;
        // The tolerance is taken relative to the largest entry, because float errors follow the
        // size of the whole matrix and a small entry could miss a tolerance relative to itself.
        for (const cd &v : inv) peak = std::max(peak, std::abs(v));
        for (int i = 0; i < M; i++)
            for (int j = 0; j < M; j++) {
                const auto got = bf.p->loaded_cov[i + j * M];  // column-major
                EXPECT_NEAR(got.re, inv[i * M + j].real(), 1e-4 * peak) << i << "," << j;
                EXPECT_NEAR(got.im, inv[i * M + j].imag(), 1e-4 * peak) << i << "," << j;
            }
    }
}

// Four microphones in mode 3: a NaN in one microphone's spectrum makes LAPACK refuse that bin,
// which prints its message and falls back to delay-and-sum; the other bins stay MVDR and finite.
TEST(OrvelaBeamforming, ABinWithoutAnInverseTakesDelayAndSum) {
    Bf bf(1, 4);
    orvela_beamforming_set_parameters(bf.p, 3, 0, -15, 0, 0, 1, 30);
    std::vector<float> in(4 * 256), out(2 * 256);
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 0.1f);
    for (float &v : in) v = g(rng);
    // One ordinary frame runs first, so the bad sample arrives after the covariances have been
    // seeded. Capturing stderr starts only afterwards and sees just the second frame.
    orvela_beamforming_process(bf.p, in.data(), out.data());
    const int B = bf.p->num_bins;
    testing::internal::CaptureStderr();
    for (float &v : in) v = g(rng);
    // Input is interleaved by microphone, so this is sample 10 of microphone 2.
    in[4 * 10 + 2] = NAN;
    orvela_beamforming_process(bf.p, in.data(), out.data());
    const std::string msg = testing::internal::GetCapturedStderr();
    int fallbacks = 0;
    for (int k = 0; k < B; k++) {
        bool same = true;
        for (int m = 0; m < 4; m++) {
            const auto w = bf.p->mvdr_weights[m * B + k], d = bf.p->ds_weights[m * B + k];
            EXPECT_TRUE(std::isfinite(w.re) && std::isfinite(w.im)) << k;
            // Exact comparison is intended: a fallback bin must hold the delay-and-sum weights
            // unchanged, and a NaN on either side would compare unequal and not be counted.
            same = same && w.re == d.re && w.im == d.im;
        }
        fallbacks += same;
    }
    EXPECT_EQ(fallbacks, B);  // a NaN sample spreads into every bin of its frame
    EXPECT_NE(msg.find("Error: chetrf_ failed with info = "), std::string::npos) << msg;
    EXPECT_NE(msg.find("audio_process/src/algo/beamforming/orvela_beamforming:"), std::string::npos) << msg;
}

// An infinite spectrum value inverts without a LAPACK error (inf on the diagonal, NaN beside
// it) but leaves weights that are not numbers: the bin takes delay-and-sum and one line says so.
TEST(OrvelaBeamforming, NonFiniteWeightsTakeDelayAndSumWithAMessage) {
    Bf bf(1, 2);
    orvela_beamforming_set_parameters(bf.p, 3, 0, -15, 0, 0, 1, 30);
    const int B = bf.p->num_bins, k = 40;
    // Fills the spectra of both microphones by hand with a small constant, then makes one bin of
    // microphone 0 infinite. The MVDR step is called directly, because a full process call would
    // overwrite the spectra from its input.
    for (int i = 0; i < 2 * B; i++) bf.p->mic_spectrum[i] = {0.01f, 0.0f};
    bf.p->mic_spectrum[k] = {INFINITY, 0.0f};
    testing::internal::CaptureStderr();
    orvela_beamforming_mvdr_c(bf.p);
    const std::string msg = testing::internal::GetCapturedStderr();
    for (int m = 0; m < 2; m++) {
        const auto w = bf.p->mvdr_weights[m * B + k], d = bf.p->ds_weights[m * B + k];
        EXPECT_EQ(w.re, d.re);
        EXPECT_EQ(w.im, d.im);
        // The neighbouring bin must stay finite, which shows that the bad value doesn't leak from
        // one bin's matrix into the next.
        const auto other = bf.p->mvdr_weights[m * B + k + 1];
        EXPECT_TRUE(std::isfinite(other.re) && std::isfinite(other.im));
    }
    // No factorization message may appear here, which separates this path from the one in the test
    // above; the count in the expected line is exactly the one bin that was spoiled.
    EXPECT_EQ(msg.find("chetrf_"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Error: MVDR weights not finite in 1 bins, delay-and-sum taken in "
                       "audio_process/src/algo/beamforming/orvela_beamforming:"),
              std::string::npos)
        << msg;
}

// Covariances seed on the first MVDR frame, then smooth with 0.99; while the localizer holds a
// source they stay; the first frame after it lets go smooths with 0.5.
TEST(OrvelaBeamforming, CovarianceSmoothingFollowsTheState) {
    Bf bf(1, 2);
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.0f, 0.1f);
    std::vector<float> in(2 * 256), out(2 * 256);
    auto frame = [&](int state) {
        orvela_beamforming_set_parameters(bf.p, 3, state, -15, 0, 0, 1, 30);
        for (float &v : in) v = g(rng);
        // Copies the covariances, 257 bins of 2 x 2 entries, before the frame updates them, so
        // that the caller can work out the expected recursion from the old values.
        std::vector<orvela_fft_complex> before(bf.p->smoothed_cov, bf.p->smoothed_cov + 257 * 4);
        orvela_beamforming_process(bf.p, in.data(), out.data());
        return before;
    };
    // Instantaneous matrix of bin k from the spectra the frame left.
    auto instant = [&](int k, int e) {
        // The spectra are weighted in place: transform the frames again.
        std::vector<orvela_fft_complex> X0(257), X1(257);
        orvela_fft_real *f = orvela_fft_real_create(9);
        orvela_fft_real_run_fwd_fft(f, bf.p->mic_frame, X0.data());
        // Order 9 is a 512-point transform with 257 bins, and the second microphone's time frame
        // follows the first 512 samples later.
        orvela_fft_real_run_fwd_fft(f, bf.p->mic_frame + 512, X1.data());
        orvela_fft_real_destroy(f);
        const cd a(X0[k].re, X0[k].im), b(X1[k].re, X1[k].im);
        // Entries are in row order: 0 and 3 are the powers of the two microphones, 1 and 2 the
        // cross terms, conjugates of each other.
        const cd R[4] = {a * std::conj(a), a * std::conj(b), b * std::conj(a), b * std::conj(b)};
        return R[e];
    };
    frame(0);
    EXPECT_EQ(bf.p->first_frame, 0);
    // On the seeding frame the covariance is the instantaneous matrix itself, with no smoothing
    // against the earlier contents.
    EXPECT_NEAR(bf.p->smoothed_cov[40 * 4 + 1].re, instant(40, 1).real(), 1e-4 * std::abs(instant(40, 1)) + 1e-9);
    const struct {
        int state;
        double lambda;
    } steps[] = {{0, 0.99}, {1, 1.0}, {1, 1.0}, {0, 0.5}, {0, 0.99}};
    for (const auto &s : steps) {
        const auto before = frame(s.state);
        for (int k : {5, 60, 200})
            for (int e = 0; e < 4; e++) {
                // With lambda 0.99 the expected entry is 0.99 of the old value plus 0.01 of the
                // new one. At lambda 1.0 the second term has weight 0, so a held frame must return
                // the old value.
                const cd want = s.lambda * cd(before[k * 4 + e].re, before[k * 4 + e].im) +
                                (1 - s.lambda) * (s.state ? cd((e == 0 || e == 3) ? 1.01 : 0, 0) : instant(k, e));
                const auto got = bf.p->smoothed_cov[k * 4 + e];
                EXPECT_NEAR(got.re, want.real(), 1e-4 * std::abs(want) + 1e-7) << s.state << " " << s.lambda;
                EXPECT_NEAR(got.im, want.imag(), 1e-4 * std::abs(want) + 1e-7) << s.state << " " << s.lambda;
            }
    }
    EXPECT_EQ(orvela_beamforming_reset(bf.p), 0);
    EXPECT_EQ(bf.p->first_frame, 1);
    EXPECT_NE(bf.p->smoothed_cov[5 * 4].re, 0.0f);  // reset keeps the covariances
}

TEST(OrvelaBeamforming, SilenceFallsToTheLowestGain) {
    for (int mode : {3, 5, 7}) {
        Bf bf(1, 2);
        orvela_beamforming_set_parameters(bf.p, mode, 0, -15, 0, 90, 1, 30);
        std::vector<float> in(2 * 256, 0.0f), out(2 * 256);
        // 200 hops are 3.2 s at 16 kHz, enough for smoothed values to settle; the checks say
        // nothing about how fast the gain falls.
        for (int f = 0; f < 200; f++) orvela_beamforming_process(bf.p, in.data(), out.data());
        // Zero input leaves power and noise at small positive floors, not at 0, so ratios between
        // them remain defined.
        EXPECT_EQ(bf.p->mono_power[100], 1e-9f);
        EXPECT_EQ(bf.p->noise_estimate[100], 1e-7f);
        // The -15 dB limit as an amplitude is 10^(-15/20) = 0.1778.
        for (int k = 0; k < 257; k += 32) EXPECT_NEAR(bf.p->stream_gain[0][k], 0.1778f, 1e-3f) << mode << " " << k;
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
}

// Mode 1 with the same signal on both microphones at target 0: the beam is the microphone
// spectrum up to a phase in every bin, the stream gain stays 1 and both channels agree.
TEST(OrvelaBeamforming, DelayAndSumAtBroadsideKeepsEveryBin) {
    // Both hops work on the same 512-sample frame, so 256 moves it by half and 128 by a quarter.
    for (int hop : {256, 128}) {
        Bf bf(1, 2, hop);
        orvela_beamforming_set_parameters(bf.p, 1, 0, -15, 0, 0, 1, 30);
        std::mt19937 rng(8);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        std::vector<float> in(2 * hop), out(2 * hop);
        orvela_fft_real *f = orvela_fft_real_create(9);
        std::vector<orvela_fft_complex> X(257);
        for (int h = 0; h < 8; h++) {
            for (int i = 0; i < hop; i++) in[2 * i] = in[2 * i + 1] = u(rng);
            ASSERT_EQ(orvela_beamforming_process(bf.p, in.data(), out.data()), 0);
            for (int i = 0; i < hop; i++) ASSERT_EQ(out[2 * i], out[2 * i + 1]);
            // mic_frame still holds the time signal of the last frame, while mic_spectrum has been
            // overwritten with the beam. Transforming the first microphone's frame again gives the
            // reference, and it stands for both since their samples are equal.
            orvela_fft_real_run_fwd_fft(f, bf.p->mic_frame, X.data());
            for (int k = 0; k < 257; k++) {
                const double want = std::hypot(X[k].re, X[k].im);
                const double got = std::hypot(bf.p->mic_spectrum[k].re, bf.p->mic_spectrum[k].im);
                // The relative part follows the bin's level; the added 1e-6 covers bins that
                // happen to be nearly empty.
                ASSERT_NEAR(got, want, 1e-5 * want + 1e-6) << hop << " bin " << k;
                ASSERT_EQ(bf.p->stream_gain[0][k], 1.0f);
            }
        }
        EXPECT_EQ(bf.p->frame_count, 8);
        orvela_fft_real_destroy(f);
    }
}

TEST(OrvelaBeamforming, CreateAndProcessRefusals) {
    orvela_beamforming_cfg c;
    orvela_beamforming_cfg_init(&c);
    const struct {
        int profile, hop, mics, rate;
        float d;
        const char *why;
    } cases[] = {
        {1, 256, 1, 16000, 0.04f, "one mic"},        {1, 256, 11, 16000, 0.04f, "11 mics"},
        {1, 0, 2, 16000, 0.04f, "hop 0"},            {1, 257, 2, 16000, 0.04f, "two hops above 512"},
        {1, 256, 4, 0, 0.04f, "rate 0"},             {1, 256, 2, 48000, 0.04f, "two mics off 16 kHz"},
        {1, 256, 2, 16000, 0.0f, "distance 0"},      {1, 256, 2, 16000, NAN, "distance NaN"},
        {1, 256, 2, 16000, -1.0f, "distance < 0"},   {1, 256, 2, 16000, INFINITY, "distance inf"},
    };
    // All rows share one valid configuration, so a refusal can come only from the listed argument.
    // A hop of 257 fails because two hops are 514 samples, more than the 512-sample frame.
    for (const auto &k : cases) EXPECT_EQ(orvela_beamforming_create(k.profile, k.hop, k.mics, k.rate, &c, k.d), nullptr) << k.why;
    orvela_beamforming_cfg band = c;
    // The end of the band is exclusive, so first = end = 20 is an empty band and refused.
    band.snr_band_first = band.snr_band_end = 20;
    EXPECT_EQ(orvela_beamforming_create(1, 256, 2, 16000, &band, 0.04f), nullptr);
    band = c;
    // One past the 257 bins of a 512-point transform. The same band is used again below, where the
    // limit depends on the instance.
    band.snr_band_end = 258;
    EXPECT_EQ(orvela_beamforming_create(1, 256, 2, 16000, &band, 0.04f), nullptr);
    Bf wide(1, 4, 256, 48000);
    ASSERT_NE(wide.p, nullptr);
    EXPECT_EQ(wide.p->fft_size, 1024);
    EXPECT_EQ(wide.p->num_bins, 513);
    EXPECT_EQ(orvela_beamforming_set_config(wide.p, &band), 0);  // 258 fits 513 bins
    Bf bf(1, 2);
    EXPECT_EQ(orvela_beamforming_set_config(bf.p, &band), -1);
    EXPECT_EQ(orvela_beamforming_get_config(bf.p, nullptr), -1);
    EXPECT_EQ(orvela_beamforming_reset(nullptr), -1);
    // Arrays without a beam answer -1 with silence.
    testing::internal::CaptureStdout();
    // Creation succeeds for an array that has no beam; it is process that refuses. What creation
    // prints on stdout is captured and dropped to keep the test log short.
    Bf five(1, 5);
    Bf odd(3, 4);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(five.p, nullptr);
    // The output starts at 7 so that the zeros must have been written by the refused call. The
    // input is sized for five microphones, which also covers the four of the second instance.
    std::vector<float> in(5 * 256, 0.3f), out(2 * 256, 7.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(orvela_beamforming_process(five.p, in.data(), out.data()), -1);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    out.assign(out.size(), 7.0f);
    EXPECT_EQ(orvela_beamforming_process(odd.p, in.data(), out.data()), -1);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: Unsupported channel number for profileID 1 in "), std::string::npos) << err;
    EXPECT_NE(err.find("Error: Unsupported profileID in "), std::string::npos) << err;
    // A refused call must not advance the frame counter.
    EXPECT_EQ(five.p->frame_count, 0);
    EXPECT_EQ(orvela_beamforming_process(bf.p, nullptr, out.data()), -1);
    orvela_beamforming_destroy(nullptr);
}

}  // namespace
