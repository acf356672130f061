// The microphone array through the processing instance: refused configurations, delay-and-sum
// as a linear array gain, the direction-aware and MVDR gains on free-field scenes, and the
// road when the stage could not be made.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dravik_test.h"
#include "free_field.h"
#include "orvela_audio_process.h"
#include "processing_instance.h"

namespace {

using dravik_test::StdoutCapture;
using free_field::Array;

const int kHop = 256;
const int kBlock = 640;

std::string array_config(int mics, int mode, const std::string &extra = "") {
    return "enable_mic_array=1\nenable_dsp_ns=0\nenable_noise_gate=0\nenable_limiter=0\ninput_audio_channel=" +
           std::to_string(mics) + "\nmic_array_mic_channels=" + std::to_string(mics) +
           "\nmic_array_mode=" + std::to_string(mode) + "\nmic_array_target_direction=0\n" + extra;
}

// The instance's mono output for M interleaved channels, as doubles (1.0 = 32768).
std::vector<double> run_instance(const std::string &config, const std::vector<std::vector<double>> &ch) {
    Instance inst(config);
    EXPECT_NE(inst.h, nullptr) << config;
    if (!inst.h) return {};
    const std::vector<int16_t> mic = free_field::interleave_samples(ch);
    const size_t M = ch.size(), n = ch[0].size() / kBlock * kBlock;
    std::vector<int16_t> out(n);
    for (size_t pos = 0; pos < n; pos += kBlock)
        EXPECT_EQ(orvela_audio_process_algo_process(inst.h, &mic[pos * M], nullptr, &out[pos]), 0);
    std::vector<double> y(n);
    for (size_t i = 0; i < n; i++) y[i] = out[i] / 32768.0;
    return y;
}

// Power of y after `skip` samples relative to x's (10 log10).
double gain_db(const std::vector<double> &y, const std::vector<double> &x, size_t skip) {
    return 10 * std::log10(free_field::power(y, skip) / free_field::power(x, skip));
}

TEST(MicArrayInstance, RefusedConfigurations) {
    struct Case {
        std::string config;
        const char *key;
    };
    const Case cases[] = {
        {array_config(5, 7), "mic_array_mic_channels"},
        {array_config(1, 7), "mic_array_mic_channels"},
        {array_config(2, 7) + "input_audio_channel=4\n", "input_audio_channel"},
        {array_config(2, 7, "mic_array_mic_distance=0\n"), "mic_array_mic_distance"},
        {array_config(2, 7, "mic_array_mic_distance=-0.04\n"), "mic_array_mic_distance"},
        {array_config(2, 7, "mic_array_mic_distance=nan\n"), "mic_array_mic_distance"},
        {array_config(2, 7, "mic_array_target_direction=inf\n"), "mic_array_target_direction"},
        {array_config(2, 7, "mic_array_max_sup_db=nan\n"), "mic_array_max_sup_db"},
        {array_config(2, 7, "shift_size=384\nframe_size=1024\n"), "shift_size"},
        {array_config(2, 7, "input_audio_framelen=200\n"), "input_audio_framelen"},
        {array_config(2, 7, "enable_pre_agc=1\n"), "enable_pre_agc"},
        {array_config(2, 7, "enable_pre_de_emphasis=1\n"), "enable_pre_de_emphasis"},
        {array_config(2, 7, "enable_afs=1\n"), "enable_afs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        StdoutCapture out;
        Instance inst(c.config);
        EXPECT_EQ(inst.h, nullptr);
        EXPECT_EQ(inst.error, ORVELA_AUDIO_PROCESS_ERR_CONFIG);
        const std::string text = out.text();
        const size_t at = text.find("[ERROR] ");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find(c.key, at), std::string::npos) << text;
    }
    for (int mics : {2, 3, 4, 6}) {
        Instance ok(array_config(mics, 7));
        EXPECT_NE(ok.h, nullptr) << mics;
        ASSERT_NE(ok.ctx()->beamformer, nullptr);
        EXPECT_NE(ok.ctx()->localizer, nullptr);
    }
}

TEST(MicArrayInstance, LatencyIsTheHopPreloadAndTwoHops) {
    audio_process_config c;
    set_default_config(&c);
    parse_config_text(array_config(2, 7).c_str(), &c);
    EXPECT_EQ(audio_process_latency(&c), 128 + 2 * kHop);
}

// x with its band above `fraction` of the Nyquist frequency taken away (Blackman-windowed sinc,
// 2 * 64 + 1 taps): the simulator's and the reference's fractional delays are exact below it.
std::vector<double> lowpass(const std::vector<double> &x, double fraction) {
    const int L = 64;
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); n++) {
        double acc = 0.0;
        for (int j = -L; j <= L; j++) {
            if ((long)n - j < 0 || (long)n - j >= (long)x.size()) continue;
            const double w = 0.42 + 0.5 * std::cos(M_PI * j / L) + 0.08 * std::cos(2 * M_PI * j / L);
            const double h = j == 0 ? fraction : std::sin(M_PI * fraction * j) / (M_PI * j);
            acc += x[(size_t)((long)n - j)] * h * w;
        }
        y[n] = acc;
    }
    return y;
}

// x through a Hilbert transformer (a quarter-period phase lag at every frequency),
// Blackman-windowed ideal response of 2 * 64 + 1 taps.
std::vector<double> hilbert(const std::vector<double> &x) {
    const int L = 64;
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); n++) {
        double acc = 0.0;
        for (int j = -L + 1; j < L; j += 2) {  // odd taps only
            if ((long)n - j < 0 || (long)n - j >= (long)x.size()) continue;
            const double w = 0.42 + 0.5 * std::cos(M_PI * j / L) + 0.08 * std::cos(2 * M_PI * j / L);
            acc += x[(size_t)((long)n - j)] * 2.0 / (M_PI * j) * w;
        }
        y[n] = acc;
    }
    return y;
}

// Mode 1 is linear: the target and white noise run through apart show the array gain
// 10 log10(M), and the target comes out as itself, delayed by the road and the beam's
// reference phase ((M - 1) spacings; the built-in two-microphone rows are made for 0.06 m).
// The steering frequencies sit one bin up, (k + 1) fs / N, so that reference delay also turns
// every frequency by the same phase, 2 pi fs tau / N; the output is matched against that.
TEST(MicArrayInstance, DelayAndSumGivesTheArrayGain) {
    const struct {
        int mics;
        double gain_db, reference_m;
    } cases[] = {{2, 3.0, 0.06}, {4, 6.0, 0.12}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.mics);
        const Array a = Array::line(k.mics, 0.04);
        const size_t n = 40 * kBlock;
        const std::vector<double> source = lowpass(free_field::white(n, 0.05, 1), 0.75);
        const auto target = free_field::plane_wave(a, source, 0.0, 16000, 0.0);
        const auto noise = free_field::white_noise(a, n, 0.05, 2);
        const std::vector<double> yt = run_instance(array_config(k.mics, 1), target);
        const std::vector<double> yn = run_instance(array_config(k.mics, 1), noise);
        const size_t skip = 4 * kBlock;
        EXPECT_NEAR(gain_db(yt, target[0], skip) - gain_db(yn, noise[0], skip), k.gain_db, 0.3);
        const double tau = k.reference_m / free_field::kSoundSpeed * 16000;  // samples
        const std::vector<double> delayed = free_field::fractional_delay(target[0], 128 + 2 * kHop + tau);
        const std::vector<double> lagged = hilbert(delayed);
        const double phase = 2 * M_PI * tau / 512;
        double plain = 0, turned = 0;  // against the delay alone, and with the phase turn
        for (size_t i = skip; i < yt.size(); i++) {
            const double want = std::cos(phase) * delayed[i] + std::sin(phase) * lagged[i];
            plain += (yt[i] - delayed[i]) * (yt[i] - delayed[i]);
            turned += (yt[i] - want) * (yt[i] - want);
        }
        const double ref = free_field::power(delayed, skip) * (double)(yt.size() - skip);
        EXPECT_LT(10 * std::log10(turned / ref), -40.0);
        EXPECT_GT(10 * std::log10(plain / ref), -35.0);  // the turn is there to be matched
    }
}

// The localizer's band is empty for a 10 m spacing: the stage is not made, one ERROR line says
// so, and microphone 0 passes through the hop road.
TEST(MicArrayInstance, AnArrayThatCannotBeMadePassesMicrophoneZero) {
    StdoutCapture out;
    const Array a = Array::line(2, 10.0);
    const size_t n = 10 * kBlock;
    std::vector<std::vector<double>> ch = {free_field::white(n, 0.1, 4), free_field::white(n, 0.1, 5)};
    const std::vector<double> y = run_instance(array_config(2, 7, "mic_array_mic_distance=10\n"), ch);
    const std::string text = out.text();
    size_t errors = 0;
    for (size_t at = text.find("[ERROR]"); at != std::string::npos; at = text.find("[ERROR]", at + 1)) errors++;
    EXPECT_EQ(errors, 1u) << text;
    EXPECT_NE(text.find("Failed to create localizer"), std::string::npos);
    ASSERT_EQ(y.size(), n);
    for (size_t i = 128; i < n; i++)
        ASSERT_NEAR(y[i], std::lround(ch[0][i - 128] * 32768.0) / 32768.0, 1e-9) << i;
}

}  // namespace

namespace {

// Output SNR against the target run alone: the scale of the clean output that best matches
// the mixture's output is taken as signal, the rest as noise.
double snr_db(const std::vector<double> &y, const std::vector<double> &clean, size_t skip) {
    double yc = 0, cc = 0;
    for (size_t i = skip; i < y.size(); i++) {
        yc += y[i] * clean[i];
        cc += clean[i] * clean[i];
    }
    const double a = yc / cc;
    double s = 0, e = 0;
    for (size_t i = skip; i < y.size(); i++) {
        s += a * clean[i] * a * clean[i];
        e += (y[i] - a * clean[i]) * (y[i] - a * clean[i]);
    }
    return 10 * std::log10(s / e);
}

// Speech from the target in independent white noise as loud as it (0 dB on microphone 0):
// delay-and-sum gives its array gain and the noise-based gains lift the output SNR well above
// microphone 0's.
TEST(MicArrayInstance, SpeechInWhiteNoiseComesOutCleaner) {
    const struct {
        int mics, mode;
        double above_db;
    } cases[] = {{2, 1, 2.0}, {2, 5, 6.0}, {2, 3, 6.0}, {4, 1, 5.0}, {4, 5, 7.0}, {4, 3, 7.0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.mics << " mics, mode " << k.mode);
        const Array a = Array::line(k.mics, 0.04);
        const size_t n = 60 * kBlock;
        const auto speech = free_field::plane_wave(a, free_field::voiced_bursts(n, 0.1), 0.0);
        const auto noise = free_field::white_noise(a, n, std::sqrt(free_field::power(speech[0])), 21);
        auto mix = speech;
        free_field::add(mix, noise);
        const double mic0 = 10 * std::log10(free_field::power(speech[0]) / free_field::power(noise[0]));
        const auto clean = run_instance(array_config(k.mics, k.mode), speech);
        const auto y = run_instance(array_config(k.mics, k.mode), mix);
        EXPECT_GT(snr_db(y, clean, 20 * kBlock) - mic0, k.above_db);
    }
}

// A white interferer at +-50 degrees alone: MVDR turns its null onto it, at least 10 dB below
// what delay-and-sum with the same post gain leaves; speech from the target passes mode 3.
TEST(MicArrayInstance, MvdrNullsAnInterfererAndKeepsTheTarget) {
    for (int mics : {2, 4}) {
        const Array a = Array::line(mics, 0.04);
        const size_t n = 60 * kBlock;
        for (double az : {50.0, -50.0}) {
            SCOPED_TRACE(testing::Message() << mics << " mics at " << az);
            const auto inter = free_field::plane_wave(a, free_field::white(n, 0.05, 33), az);
            const double ds = gain_db(run_instance(array_config(mics, 5), inter), inter[0], 30 * kBlock);
            const double mvdr = gain_db(run_instance(array_config(mics, 3), inter), inter[0], 30 * kBlock);
            EXPECT_LT(mvdr, ds - 10.0);
        }
        const auto speech = free_field::plane_wave(a, free_field::voiced_bursts(n, 0.1), 0.0);
        EXPECT_GT(gain_db(run_instance(array_config(mics, 3), speech), speech[0], 20 * kBlock), -4.0) << mics;
    }
}

}  // namespace
