// Mel front ends: filter banks and whole-signal features against numpy, the streaming form
// against the whole-signal form, the presets' carried-sample arithmetic and the refusals.
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "augment_mel_stft.h"
#include "dravik_test.h"
#include "numpy_reference.h"

namespace {

// A unique_ptr calls its deleter only for a non-null pointer, so a refused init needs no special
// handling in the tests.
struct MelDeleter {
    void operator()(augment_mel_stft *m) const { augment_mel_stft_free(m); }
};
// The tests declare the stream after the front end it was made from. Locals are destroyed in
// reverse order, so the stream is freed first.
struct StreamDeleter {
    void operator()(streaming_mel_stft *s) const { streaming_mel_stft_free(s); }
};
using MelPtr = std::unique_ptr<augment_mel_stft, MelDeleter>;
using StreamPtr = std::unique_ptr<streaming_mel_stft, StreamDeleter>;

// Runs the numpy script once for the whole suite and shares its output files between the tests.
class MelReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ref_ = new NumpyReference;
        ok_ = ref_->run("mel_reference.py");
    }
    static void TearDownTestSuite() {
        delete ref_;
        ref_ = nullptr;
    }
    // A failed script is reported here because an ASSERT in SetUp skips the test body, so no test
    // goes on to load files that were not made.
    void SetUp() override { ASSERT_TRUE(ok_) << ref_->error(); }
    static NumpyReference *ref_;
    static bool ok_;
};
NumpyReference *MelReference::ref_ = nullptr;
bool MelReference::ok_ = false;

std::vector<std::vector<float>> basis_rows(int mels, float fmax, int scale) {
    // The value -1 marks what has not been written, which lets a test see that a refused call left
    // the rows alone.
    std::vector<std::vector<float>> rows(static_cast<size_t>(mels), std::vector<float>(258, -1.0f));
    std::vector<float *> ptrs;
    // create_mel_basis takes an array of row pointers. They stay valid because rows is not resized
    // after this.
    for (auto &r : rows) ptrs.push_back(r.data());
    create_mel_basis(ptrs.data(), mels, 512, 16000, 0.0f, fmax, scale);
    return rows;
}

// Returns the largest absolute difference. The reference is one flat array with 257 bins (512 / 2
// + 1) per band, so bin k of band m is at m * 257 + k.
double max_basis_diff(const std::vector<std::vector<float>> &rows, const std::vector<double> &ref) {
    double worst = 0.0;
    for (size_t m = 0; m < rows.size(); ++m)
        for (size_t k = 0; k < 257; ++k) worst = std::max(worst, std::fabs(rows[m][k] - ref[m * 257 + k]));
    return worst;
}

TEST_F(MelReference, FilterBanksMatchNumpy) {
    // The at_fmax0 row passes an upper limit of 0 and still has to give a filled bank, so 0 does
    // not mean an empty range.
    struct { const char *name; int mels; float fmax; int scale; } cases[] = {
        {"sed", 128, 7000.0f, 0}, {"at", 64, 8000.0f, 1}, {"at_fmax0", 64, 0.0f, 1},
        {"kaldi1", 1, 7000.0f, 0}, {"htk1", 1, 8000.0f, 1}, {"melaxis_htk", 40, 8000.0f, 2},
    };
    for (const auto &c : cases) {
        auto ref = ref_->load(std::string("basis_") + c.name + ".f64");
        // The size must be right before the comparison, which indexes the reference by the number
        // of bands and would run past a short file.
        ASSERT_EQ(ref.size(), static_cast<size_t>(c.mels) * 257) << c.name;
        auto rows = basis_rows(c.mels, c.fmax, c.scale);
        EXPECT_LE(max_basis_diff(rows, ref), 1e-6) << c.name;
        double total = 0;
        for (double v : ref) total += v;
        EXPECT_GT(total, 0.5) << c.name;  // a real bank, not an empty one
    }
    // The presets carry the same banks.
    MelPtr sed(create_model_mel()), at(create_model_mel_ced());
    ASSERT_TRUE(sed && at);
    auto to_rows = [](const augment_mel_stft *m) {
        std::vector<std::vector<float>> rows;
        for (int b = 0; b < m->mels; ++b) rows.emplace_back(m->mel_basis[b], m->mel_basis[b] + 257);
        return rows;
    };
    EXPECT_LE(max_basis_diff(to_rows(sed.get()), ref_->load("basis_sed.f64")), 1e-6);
    EXPECT_LE(max_basis_diff(to_rows(at.get()), ref_->load("basis_at.f64")), 1e-6);
}

TEST(MelBasis, InvalidRangeOrCountPrintsAndLeavesTheRows) {
    dravik_test::StdoutCapture out;
    // At 16000 Hz the upper limit may not exceed 8000, so 8001 is just outside.
    auto rows = basis_rows(4, 8001.0f, 1);
    for (auto &r : rows)
        for (int k = 0; k < 257; ++k) ASSERT_EQ(r[k], -1.0f);  // left as they were
    basis_rows(0, 8000.0f, 1);
    std::string text = out.text();
    EXPECT_NE(text.find("频率范围无效: low-freq 0.000000, high-freq 8001.000000, nyquist 8000.000000\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Mel 滤波器数量必须至少为 1"), std::string::npos);

    // A front end made with that range has an all-zero bank and floors everywhere.
    MelPtr m(augment_mel_stft_init(64, 16000, 512, 160, 512, 0, 0, 1, 1, 1, 0.0f, 8001.0f));
    // A bad frequency range does not make init fail, unlike a band count of 0, which
    // InitRefusesUnsafeShapes expects to be refused.
    ASSERT_TRUE(m);
    for (int b = 0; b < 64; ++b)
        for (int k = 0; k < 257; ++k) ASSERT_EQ(m->mel_basis[b][k], 0.0f);
    // With a hop of 160, 2000 samples give at most 1 + 2000 / 160 = 13 frames, so room for 20 is
    // enough.
    std::vector<float> sig(2000, 0.5f), feat(64 * 20);
    int frames = augment_mel_stft_forward(m.get(), sig.data(), 2000, feat.data());
    ASSERT_GT(frames, 0);
    for (int i = 0; i < frames * 64; ++i) ASSERT_FLOAT_EQ(feat[i], -100.0f) << i;  // the dB floor
}

// Natural-log values (undoing each preset's scaling).
double to_ln(double v, bool sed) { return sed ? v * 5.0 - 4.5 : v * std::log(10.0) / 10.0; }

// The number of compared values goes with the worst difference, because a difference of 0 means
// nothing if no value was compared.
struct LogDiff {
    double worst = 0.0;
    size_t compared = 0;
};

// Compares the values within 40 dB of the signal's strongest band: further down, the rounding
// of a single-precision FFT (about 1e-7 of a frame's amplitude) is no longer small against the
// band itself, and a double-precision reference cannot be matched there.
LogDiff log_domain_diff(const std::vector<float> &got, const std::vector<double> &ref, bool sed) {
    LogDiff d;
    double peak = -1e30;
    for (double v : ref) peak = std::max(peak, to_ln(v, sed));
    // A power ratio of 1e4 is 40 dB, or about 9.21 in natural logs.
    const double floor = peak - std::log(1e4);
    for (size_t i = 0; i < ref.size(); ++i) {
        const double r = to_ln(ref[i], sed);
        // The selection looks at the reference and not at the output, so a badly wrong output
        // value cannot drop out of the comparison.
        if (r < floor) continue;
        d.worst = std::max(d.worst, std::fabs(to_ln(got[i], sed) - r));
        ++d.compared;
    }
    return d;
}

TEST_F(MelReference, WholeSignalFeaturesMatchNumpy) {
    MelPtr sed(create_model_mel()), at(create_model_mel_ced());
    ASSERT_TRUE(sed && at);
    for (const char *name : {"noise", "chirp", "tones", "odd"}) {
        auto sig = ref_->load_float(std::string("signal_") + name + ".f64");
        for (int preset = 0; preset < 2; ++preset) {
            augment_mel_stft *m = preset == 0 ? sed.get() : at.get();
            auto ref = ref_->load(std::string("feat_") + (preset == 0 ? "sed_" : "at_") + name + ".f64");
            int frames = augment_mel_stft_frame_count(m, static_cast<int>(sig.size()));
            // This ties the reference size to the frame count before the output buffer, sized from
            // the reference, is written to.
            ASSERT_EQ(ref.size(), static_cast<size_t>(frames) * m->mels) << name;
            std::vector<float> out(ref.size());
            ASSERT_EQ(augment_mel_stft_forward(m, sig.data(), static_cast<int>(sig.size()), out.data()), frames);
            LogDiff d = log_domain_diff(out, ref, preset == 0);
            EXPECT_LE(d.worst, 1e-4) << name << " preset " << preset;
            // Broadband signals are compared nearly everywhere, tones and the chirp in and
            // around their bands.
            const bool broadband = std::string(name) == "noise" || std::string(name) == "odd";
            // Noise must have more than three quarters of its values compared. Tones fill few
            // bands, so more than two per frame on average are enough.
            EXPECT_GT(d.compared, broadband ? ref.size() * 3 / 4 : static_cast<size_t>(2 * frames))
                << name << " preset " << preset;
        }
    }
}

TEST(MelFeatures, SilenceGivesExactFloors) {
    MelPtr sed(create_model_mel()), at(create_model_mel_ced());
    std::vector<float> sig(4000, 0.0f), out(128 * 40);
    int n = augment_mel_stft_forward(sed.get(), sig.data(), 4000, out.data());
    // The sed preset loses one sample to pre-emphasis: 3999 / 160 = 24, plus 1 makes 25 frames.
    // The other preset keeps all 4000 and gets 26.
    ASSERT_EQ(n, 25);
    // ln(1e-7) is about -16.118; adding 4.5 and dividing by 5 gives -2.3236. It is worked out in
    // single precision because the loop below compares for exact equality.
    const float sed_floor = (logf(1e-7f) + 4.5f) / 5.0f;
    EXPECT_NEAR(sed_floor, -2.3236, 1e-4);
    for (int i = 0; i < n * 128; ++i) ASSERT_EQ(out[i], sed_floor) << i;
    n = augment_mel_stft_forward(at.get(), sig.data(), 4000, out.data());
    ASSERT_EQ(n, 26);
    for (int i = 0; i < n * 64; ++i) ASSERT_NEAR(out[i], -100.0f, 1e-4) << i;
    // The loop above allows a small error around -100; this one requires that the floor is the
    // same number everywhere.
    for (int i = 1; i < n * 64; ++i) ASSERT_EQ(out[i], out[0]);
}

TEST(MelFeatures, OneKilohertzPeaksInTheNearestBand) {
    std::vector<float> sig(16000);
    for (int i = 0; i < 16000; ++i) sig[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 16000.0));
    for (int preset = 0; preset < 2; ++preset) {
        MelPtr m(preset == 0 ? create_model_mel() : create_model_mel_ced());
        const int mels = m->mels;
        // Band centres from the bank's own construction: the (m+1)-th of mels + 2 mel points.
        auto to_mel = preset == 0 ? kaldi_hz_to_mel : htk_hz_to_mel;
        auto to_hz = preset == 0 ? kaldi_mel_to_hz : htk_mel_to_hz;
        const float lo = to_mel(0.0f), hi = to_mel(m->fmax);
        int nearest = 0;
        double best = 1e9;
        for (int b = 0; b < mels; ++b) {
            // The mels + 2 points are evenly spaced on the mel scale, and the first and last are
            // the outer edges. Band b therefore has its centre at point b + 1, which is turned
            // back into hertz for the comparison.
            double c = to_hz((hi - lo) * static_cast<float>(b + 1) / static_cast<float>(mels + 1) + lo);
            if (std::fabs(c - 1000.0) < best) {
                best = std::fabs(c - 1000.0);
                nearest = b;
            }
        }
        const int frames = augment_mel_stft_frame_count(m.get(), 16000);
        std::vector<float> out(static_cast<size_t>(frames) * mels);
        ASSERT_EQ(augment_mel_stft_forward(m.get(), sig.data(), 16000, out.data()), frames);
        // These are sums over the frames; leaving out the division does not change which band is
        // largest.
        std::vector<double> mean(static_cast<size_t>(mels), 0.0);
        for (int f = 0; f < frames; ++f)
            for (int b = 0; b < mels; ++b) mean[b] += out[static_cast<size_t>(f) * mels + b];
        int peak = static_cast<int>(std::max_element(mean.begin(), mean.end()) - mean.begin());
        EXPECT_EQ(peak, nearest) << "preset " << preset;
    }
}

TEST(MelFrontEnd, InitRefusesUnsafeShapes) {
    // For a 512-point transform a hop of 1 to 512 and a window of 1 to 512 are the limits tried: 0
    // and 513 are refused for both. The 500-point row fails although its window and hop would fit,
    // so the transform length has a rule of its own.
    struct { int mels, win, hop, n_fft; bool ok; } cases[] = {
        {64, 512, 160, 512, true}, {64, 512, 512, 512, true}, {64, 1, 160, 512, true},
        {64, 512, 0, 512, false},  {64, 512, -1, 512, false}, {64, 512, 513, 512, false},
        {64, 0, 160, 512, false},  {64, 513, 160, 512, false}, {64, 400, 160, 500, false},
        {0, 512, 160, 512, false}, {-3, 512, 160, 512, false},
    };
    for (const auto &c : cases) {
        MelPtr m(augment_mel_stft_init(c.mels, 16000, c.win, c.hop, c.n_fft, 0, 0, 1, 1, 1, 0.0f, 8000.0f));
        EXPECT_EQ(m != nullptr, c.ok) << c.mels << " " << c.win << " " << c.hop << " " << c.n_fft;
    }
    // No bands: refused with the bank builder's message.
    {
        // The inner scope ends the capture before the remaining checks.
        dravik_test::StdoutCapture out;
        MelPtr none(augment_mel_stft_init(0, 16000, 512, 160, 512, 0, 0, 1, 1, 1, 0.0f, 8000.0f));
        EXPECT_EQ(none, nullptr);
        EXPECT_NE(out.text().find("Mel 滤波器数量必须至少为 1"), std::string::npos) << out.text();
    }
    // A one-point window is centred and passes its sample.
    MelPtr m(augment_mel_stft_init(8, 16000, 1, 160, 512, 0, 0, 0, 1, 1, 0.0f, 8000.0f));
    ASSERT_TRUE(m);
    // The single point sits at (512 - 1) / 2 = 255 after integer division, and the rest of the
    // window is zero.
    for (int j = 0; j < 512; ++j) EXPECT_EQ(m->window[j], j == 255 ? 1.0f : 0.0f) << j;
}

TEST(MelFrontEnd, ForwardRefusesWhatReflectionCannotPad) {
    MelPtr sed(create_model_mel()), at(create_model_mel_ced());
    std::vector<float> sig(600, 0.1f), out(128 * 8);
    // Padding reflects 256 samples on each side without repeating the edge sample, so it reads as
    // far as index 256 and needs 257 samples. The sed preset loses one to pre-emphasis first and
    // so needs 258.
    EXPECT_EQ(augment_mel_stft_forward(sed.get(), sig.data(), 257, out.data()), -1);  // 256 after emphasis
    // The 257 samples left after emphasis give 257 / 160 + 1 = 2 frames.
    EXPECT_EQ(augment_mel_stft_forward(sed.get(), sig.data(), 258, out.data()), 2);
    EXPECT_EQ(augment_mel_stft_forward(at.get(), sig.data(), 256, out.data()), -1);
    EXPECT_EQ(augment_mel_stft_forward(at.get(), sig.data(), 257, out.data()), 2);
    EXPECT_EQ(augment_mel_stft_forward(at.get(), nullptr, 300, out.data()), -1);
    EXPECT_EQ(augment_mel_stft_forward(at.get(), sig.data(), 300, nullptr), -1);
    EXPECT_EQ(augment_mel_stft_forward(nullptr, sig.data(), 300, out.data()), -1);
    EXPECT_EQ(augment_mel_stft_forward(at.get(), sig.data(), -5, out.data()), -1);
}

TEST(MelBlocks, WindowEmphasisAndPadding) {
    float w[512];
    // With a last argument of 0 the window is symmetric: it divides by 399, so both ends are zero.
    create_hann_window(w, 400, 0);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[399], 0.0f, 1e-7);
    EXPECT_NEAR(w[100], 0.5 * (1 - std::cos(2 * M_PI * 100 / 399)), 1e-7);
    // The periodic form divides by 512 instead, which puts the peak exactly at index 256 and the
    // half value at 128.
    create_hann_window(w, 512, 1);
    EXPECT_EQ(w[256], 1.0f);
    EXPECT_NEAR(w[128], 0.5f, 1e-7);
    // A symmetric window of one point would divide by 1 - 1 = 0, so its value is fixed at 1.
    create_hann_window(w, 1, 0);
    EXPECT_EQ(w[0], 1.0f);
    // Overwritten so that the 0 expected next must come from the call.
    w[0] = 0.5f;
    create_hann_window(w, 1, 1);  // periodic: 0.5 (1 - cos 0)
    EXPECT_EQ(w[0], 0.0f);

    const float x[5] = {1, 2, 3, 4, 5};
    float y[8];
    // The first sample has no predecessor and yields no output, so five samples give four; the
    // first result is 2 - 0.97 = 1.03.
    EXPECT_EQ(apply_preemphasis(y, x, 5, -0.97f), 4);
    EXPECT_FLOAT_EQ(y[0], 2 - 0.97f * 1);
    EXPECT_FLOAT_EQ(y[3], 5 - 0.97f * 4);
    // The frame form is given the sample before the chunk, here 10, so it keeps all five: the
    // first result is 1 - 9.7 = -8.7.
    EXPECT_EQ(apply_preemphasis_frame(y, x, 5, -0.97f, 10.0f), 5);
    EXPECT_FLOAT_EQ(y[0], 1 - 0.97f * 10);
    EXPECT_FLOAT_EQ(y[4], 5 - 0.97f * 4);

    // p = 2: left x[2], x[1]; right x[n-2], x[n-3].
    float pad[9];
    // A transform length of 4 adds 2 samples on each side, so 5 become 9.
    EXPECT_EQ(apply_center_padding(pad, x, 5, 4), 9);
    const float want[9] = {3, 2, 1, 2, 3, 4, 5, 4, 3};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pad[i], want[i]) << i;
    // The frame form pads on the left only, giving 5 + 2 = 7, since more of the signal may still
    // follow on the right.
    EXPECT_EQ(apply_center_padding_frame(pad, x, 5, 4), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pad[i], want[i]) << i;

    float norm[2] = {-4.5f, 0.5f};
    // Source and destination are the same array, so the function must work in place. The formula
    // is (v + 4.5) / 5, which takes 0.5 to 1.
    apply_fast_norm(norm, norm, 2);
    EXPECT_EQ(norm[0], 0.0f);
    EXPECT_EQ(norm[1], 1.0f);
    // The factor is 10 and not 20: 10 * log10(100) = 20, so the argument is treated as a power.
    EXPECT_FLOAT_EQ(single_amplitude_to_db(100.0f), 20.0f);
}

TEST(MelBlocks, PrinterShowsThePartialBank) {
    MelPtr at(create_model_mel_ced());
    dravik_test::StdoutCapture out;
    print_mel_basis(at->mel_basis, 64, 257, 2, 3);
    std::string text = out.text();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the heading.
    EXPECT_EQ(text.rfind("\nMel 滤波器组 (部分):", 0), 0u) << text;
    EXPECT_NE(text.find("0.0000 "), std::string::npos);
    EXPECT_NE(text.find("..."), std::string::npos);
}

// One first chunk and the state expected after it; events selects the sed preset.
struct NeedCase {
    bool events;
    int need0, first_chunk, frames, count_after, need_after;
};

TEST(MelStreaming, PresetArithmetic) {
    // In the first row emphasis leaves 639 of 640 samples and 256 reflected ones go in front,
    // making 895. Frames of 512 at a hop of 160 fit 1 + 383 / 160 = 3 times and use up 480, so 415
    // stay behind and 512 - 415 = 97 are needed for the next frame. Without emphasis the second
    // row keeps one more sample and needs one fewer.
    const NeedCase cases[] = {
        {true, 258, 640, 3, 415, 97},
        {false, 257, 640, 3, 416, 96},
        {false, 257, 416, 2, 352, 160},
    };
    for (const auto &c : cases) {
        MelPtr m(c.events ? create_model_mel() : create_model_mel_ced());
        StreamPtr s(streaming_mel_stft_init(m.get()));
        ASSERT_TRUE(s);
        int need = 0, floats = -1;
        // The query gives the size of the output before anything is processed, so the caller can
        // allocate the buffer from it.
        ASSERT_EQ(streaming_mel_stft_getneedinfo(s.get(), &need, c.first_chunk, &floats), 0);
        EXPECT_EQ(need, c.need0);
        EXPECT_EQ(floats, c.frames * m->mels);
        std::vector<float> in(static_cast<size_t>(c.first_chunk), 0.25f), out(static_cast<size_t>(floats));
        // One sample short of need is refused and changes nothing.
        EXPECT_EQ(streaming_mel_stft_process_frame(s.get(), in.data(), c.need0 - 1, out.data()), -1);
        EXPECT_EQ(s->first, 1);
        EXPECT_EQ(s->count, 0);
        EXPECT_EQ(streaming_mel_stft_process_frame(s.get(), in.data(), c.first_chunk, out.data()), c.frames);
        EXPECT_EQ(s->count, c.count_after);
        EXPECT_EQ(s->need, c.need_after);
        EXPECT_EQ(s->total_frames, c.frames);
        // Flush returns -1 even for a valid stream that still holds samples.
        EXPECT_EQ(streaming_mel_stft_flush(s.get(), out.data()), -1);
        EXPECT_EQ(s->count, c.count_after);  // flush drops nothing
        EXPECT_EQ(streaming_mel_stft_flush(nullptr, out.data()), -1);
        EXPECT_EQ(streaming_mel_stft_getneedinfo(s.get(), &need, c.need_after - 1, &floats), 0);
        EXPECT_EQ(floats, 0);  // too short a chunk yields nothing
    }
    EXPECT_EQ(streaming_mel_stft_init(nullptr), nullptr);
    EXPECT_EQ(streaming_mel_stft_getneedinfo(nullptr, nullptr, 0, nullptr), -1);
}

// Cuts the same noise into random chunks and expects exactly the frames of the whole-signal call.
// The streamed result is shorter because samples left at the end are not processed and the stream
// adds no reflected padding on the right.
TEST(MelStreaming, ChunkedOutputIsTheWholeSignalPrefix) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> sig(24000);
    for (auto &v : sig) v = noise(rng);
    for (int preset = 0; preset < 2; ++preset) {
        MelPtr m(preset == 0 ? create_model_mel() : create_model_mel_ced());
        const int mels = m->mels;
        const int whole_frames = augment_mel_stft_frame_count(m.get(), static_cast<int>(sig.size()));
        std::vector<float> whole(static_cast<size_t>(whole_frames) * mels);
        ASSERT_EQ(augment_mel_stft_forward(m.get(), sig.data(), static_cast<int>(sig.size()), whole.data()),
                  whole_frames);
        for (int trial = 0; trial < 4; ++trial) {
            StreamPtr s(streaming_mel_stft_init(m.get()));
            std::vector<float> streamed;
            size_t pos = 0;
            while (true) {
                int need = 0;
                streaming_mel_stft_getneedinfo(s.get(), &need, 0, nullptr);
                // The chunk has at least the needed number of samples and up to 899 more, so a
                // call may yield one frame or several.
                int n = need + static_cast<int>(rng() % 900);
                if (pos + static_cast<size_t>(n) > sig.size()) break;
                int floats = 0;
                // Either result pointer of the query may be null when the caller does not want
                // that value.
                streaming_mel_stft_getneedinfo(s.get(), nullptr, n, &floats);
                std::vector<float> out(static_cast<size_t>(floats));
                int frames = streaming_mel_stft_process_frame(s.get(), sig.data() + pos, n, out.data());
                ASSERT_EQ(frames * mels, floats);
                streamed.insert(streamed.end(), out.begin(), out.end());
                pos += static_cast<size_t>(n);
            }
            ASSERT_GT(streamed.size(), 0u);
            ASSERT_LE(streamed.size(), whole.size());
            EXPECT_EQ(s->total_frames * mels, static_cast<int>(streamed.size()));
            // Exact equality is asked for, not a tolerance, so both forms must do the same
            // arithmetic on the same samples. An emphasis sample or a remainder carried over
            // wrongly between chunks would show here.
            for (size_t i = 0; i < streamed.size(); ++i) ASSERT_EQ(streamed[i], whole[i]) << "preset " << preset << " at " << i;
        }
    }
}

}  // namespace
