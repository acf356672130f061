// Sound events and audio tags through the processing instance, on the emulated neural unit,
// with band models: class k answers the mel bands of its tone, so tone bursts at known times
// must come back as events at known output frames.
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "processing_instance.h"
#include "sed_service_support.h"
#include "sim.h"

using dravik_test::StderrCapture;
using dravik_test::StdoutCapture;
using sed_test::Line;
using sed_test::Recorder;

namespace {

const int kRate = 16000;
const int kBlock = 640;
const double kTones[] = {500.0, 1500.0, 3200.0};  // classes 0, 1, 2
std::string g_dir;

struct Burst {
    int tone;  // index into kTones, or -1 for none
    double from, to;  // seconds
};

// Low noise with tone bursts; channels > 1 interleaves them with silence on the others.
std::vector<int16_t> scene(double seconds, const std::vector<Burst> &bursts, int channels = 1) {
    const size_t n = (size_t)(seconds * kRate);
    std::vector<int16_t> x(n * channels, 0);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 60.0);
    for (size_t i = 0; i < n; i++) {
        double v = noise(rng);
        const double t = (double)i / kRate;
        for (const Burst &b : bursts)
            if (b.tone >= 0 && t >= b.from && t < b.to) v += 8000.0 * std::sin(2.0 * M_PI * kTones[b.tone] * t);
        x[i * channels] = (int16_t)std::lround(v);
    }
    return x;
}

// Mean feature vector of a signal through the model type's extractor.
std::vector<double> mean_features(const std::vector<int16_t> &x, int type) {
    const int mels = type == 1 ? 128 : 64;
    sed_feature_extractor *ex = sed_feature_extractor_init(kRate, mels, type);
    std::vector<double> mean(mels, 0.0);
    int total = 0;
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
        sed_feature_extractor_putdata(ex, &x[at], kBlock);
        float *f = nullptr;
        int count = 0;
        if (sed_feature_extractor_process(ex, &f, &count) < 1) continue;
        for (int i = 2; i < count; i++, total++)  // away from the reflected start
            for (int m = 0; m < mels; m++) mean[m] += f[i * mels + m];
    }
    sed_feature_extractor_free(ex);
    for (double &v : mean) v /= total;
    return mean;
}

double band_mean(const std::vector<double> &f, int b) {
    double s = 0;
    int n = 0;
    for (int j = b - 1; j <= b + 1; j++)
        if (j >= 0 && j < (int)f.size()) s += f[j], n++;
    return s / n;
}

// A band model for the type's preset: each tone's strongest band, a level `share` of the way
// from the background's to the tone's band mean, and a gain that makes the whole rise `rise`.
bool make_band_model(const std::string &path, int type, double share, double rise) {
    const std::vector<double> bg = mean_features(scene(1.0, {}), type);
    std::string bands, levels;
    double gain = 1e9;
    for (int k = 0; k < 3; k++) {
        const std::vector<double> tone = mean_features(scene(1.0, {{k, 0.0, 1.0}}), type);
        int best = 0;
        for (int m = 0; m < (int)tone.size(); m++)
            if (tone[m] - bg[m] > tone[best] - bg[best]) best = m;
        const double lo = band_mean(bg, best), hi = band_mean(tone, best);
        bands += (k ? "," : "") + std::to_string(best);
        levels += (k ? "," : "") + std::to_string(lo + share * (hi - lo));
        gain = std::min(gain, rise / (hi - lo));
    }
    const std::string common = type == 1 ? "mels=128 window=1000 classes=447 frames=250"
                                         : "mels=64 window=1001 classes=512 frames=1";
    return dravik_test::make_ipu_model(path, "sed_band",
                                       common + " bands=" + bands + " levels=" + levels + " gain=" + std::to_string(gain));
}

struct Event {
    int id, start, end;
    double confidence;
};

std::vector<Event> parse(const std::vector<Line> &lines, int type) {
    static const std::regex re(
        R"(\{"event_id":(\d+), "confidence":([0-9.]+), "start_frame":(\d+), "end_frame":(\d+)\})");
    std::vector<Event> out;
    for (const Line &l : lines) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l.text, m, re)) << l.text;
        EXPECT_EQ(l.type, type);
        EXPECT_EQ(l.len, (int)l.text.size() + 1);
        if (!m.empty()) out.push_back({std::stoi(m[1]), std::stoi(m[3]), std::stoi(m[4]), std::stod(m[2])});
    }
    return out;
}

class SedInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/dravik-sed-instance-XXXXXX";
        g_dir = mkdtemp(tmpl);
        ASSERT_TRUE(make_band_model(g_dir + "/sed.img", 1, 0.5, 10.0));
        ASSERT_TRUE(make_band_model(g_dir + "/at.img", 2, 0.2, 30.0));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_dir); }
    void SetUp() override { sim_reset(); }
    void TearDown() override { sim_reset(); }

    // Runs the scene through an instance and answers the lines of each type.
    std::vector<Line> run(const std::string &config, const std::vector<int16_t> &mic, int channels = 1,
                          bool tagging = false, bool both = false) {
        Recorder rec;
        StdoutCapture quiet;
        {
            Instance inst("backend_type=ipu\nsed_model_path=" + g_dir + "/sed.img\nat_model_path=" + g_dir +
                          "/at.img\n" + config);
            EXPECT_NE(inst.h, nullptr);
            if (!inst.h) return {};
            if (!tagging || both) {
                EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 1, Recorder::callback, &rec), 0);
            }
            if (tagging || both) {
                EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 2, Recorder::callback, &rec), 0);
            }
            std::vector<int16_t> ref(kBlock, 0), out(kBlock);
            for (size_t at = 0; at + (size_t)kBlock * channels <= mic.size(); at += (size_t)kBlock * channels)
                EXPECT_EQ(orvela_audio_process_algo_process(inst.h, &mic[at], ref.data(), out.data()), 0);
            EXPECT_EQ(orvela_audio_process_algo_drain(inst.h), 0);
        }
        EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
        EXPECT_EQ(sim_ipu_device_refs(), 0u);
        return rec.take();
    }
};

// Inferences see the newest 1000 mel frames when 1000, 1200, 1400... have arrived; output
// frame t of one covers its mel frames 4t..4t+3 (10 ms each).
struct Expected {
    int id;
    int window_end;  // mel frames put when the inference ran
    double from, to;
};
void expect_events(const std::vector<Event> &got, const std::vector<Expected> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const int first = want[i].window_end - 1000;
        const double start = (want[i].from * 100.0 - first) / 4.0, end = (want[i].to * 100.0 - first) / 4.0 - 1.0;
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_NEAR(got[i].start, start, 1.0) << i;
        EXPECT_NEAR(got[i].end, end, 1.0) << i;
        EXPECT_GT(got[i].confidence, 0.5) << i;
    }
}

const std::vector<Burst> kBursts = {{0, 9.0, 9.6}, {1, 10.5, 11.0}, {2, 12.4, 13.0}, {2, 3.0, 4.0}};

TEST_F(SedInstance, ToneBurstsBecomeOneLineEach) {
    const std::vector<int16_t> mic = scene(14.5, kBursts);
    // The burst at 3 s lies before the first inference's newest stride: never reported.
    expect_events(parse(run("enable_ai_sed=1\nsed_event=-1\n", mic), 1),
                  {{0, 1000, 9.0, 9.6}, {1, 1200, 10.5, 11.0}, {2, 1400, 12.4, 13.0}});
    // Classes outside the list are not reported.
    expect_events(parse(run("enable_ai_sed=1\nsed_event=0,2\n", mic), 1), {{0, 1000, 9.0, 9.6}, {2, 1400, 12.4, 13.0}});
    // No list: nothing; background alone: nothing.
    EXPECT_TRUE(run("enable_ai_sed=1\n", mic).empty());
    EXPECT_TRUE(run("enable_ai_sed=1\nsed_event=-1\n", scene(14.5, {})).empty());
}

// Tagging scores the whole window once: the longest tone on top, frames 0-0; a window of
// background alone gives nothing. With the detector on as well, both models share the unit.
TEST_F(SedInstance, TaggingAndBothTogether) {
    const std::vector<int16_t> mic = scene(20.5, {{0, 1.0, 4.5}, {1, 5.0, 6.0}});
    const std::vector<Line> tag_lines = run("enable_ai_at=1\nat_event=-1\n", mic, 1, true);
    std::vector<Event> tags = parse(tag_lines, 2);
    ASSERT_FALSE(tags.empty());
    const Event *top = &tags[0];
    for (const Event &e : tags) {
        EXPECT_EQ(e.start, 0);
        EXPECT_EQ(e.end, 0);
        if (e.confidence > top->confidence) top = &e;
    }
    EXPECT_EQ(top->id, 0);
    // Tones only in the first window (block 251): the second (block 501) repeats no class.
    ASSERT_LE(tags.size(), 2u);
    if (tags.size() == 2) {
        EXPECT_NE(tags[0].id, tags[1].id);
    }
    for (const Event &e : tags) EXPECT_TRUE(e.id == 0 || e.id == 1) << e.id;
    EXPECT_TRUE(run("enable_ai_at=1\nat_event=-1\n", scene(10.5, {}), 1, true).empty());

    const std::vector<int16_t> both = scene(14.5, kBursts);
    std::vector<Line> lines =
        run("enable_ai_sed=1\nsed_event=-1\nenable_ai_at=1\nat_event=-1\nipu_variable_buffersize=0\n", both, 1, false, true);
    int events = 0, tagged = 0;
    for (const Line &l : lines) (l.type == 1 ? events : tagged)++;
    EXPECT_EQ(events, 3);
    EXPECT_GE(tagged, 1);
}

TEST_F(SedInstance, DefaultBackendHasNoDetector) {
    StdoutCapture quiet;
    StderrCapture err;
    Instance inst("enable_ai_sed=1\nenable_ai_at=1\n");
    ASSERT_NE(inst.h, nullptr);
    EXPECT_NE(err.text().find("Unsupported platform or the platform implementation is not compiled\n"), std::string::npos);
    Recorder rec;
    EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 1, Recorder::callback, &rec), ORVELA_AUDIO_PROCESS_ERR_NO_DETECTOR);
    EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 2, Recorder::callback, &rec), ORVELA_AUDIO_PROCESS_ERR_NO_DETECTOR);
    std::vector<int16_t> mic(kBlock, 0), out(kBlock);
    EXPECT_EQ(orvela_audio_process_algo_process(inst.h, mic.data(), nullptr, out.data()), 0);
}

// A model the backend refuses leaves the instance running without the detector.
TEST_F(SedInstance, RefusedModelLeavesTheInstanceWithoutIt) {
    StdoutCapture quiet;
    StderrCapture err;
    Instance inst("enable_ai_sed=1\nbackend_type=ipu\nsed_model_path=" + g_dir + "/at.img\n");
    ASSERT_NE(inst.h, nullptr);
    EXPECT_NE(err.text().find("Failed to initialize platform implementation\n"), std::string::npos);
    Recorder rec;
    EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 1, Recorder::callback, &rec), ORVELA_AUDIO_PROCESS_ERR_NO_DETECTOR);
}

// Uninit with feature tasks pending returns at once and leaves no tensor behind.
TEST_F(SedInstance, UninitWithTasksPending) {
    StdoutCapture quiet;
    Recorder rec;
    void *h = orvela_audio_process_algo_init(
        ("enable_ai_sed=1\nsed_event=-1\nbackend_type=ipu\nsed_model_path=" + g_dir + "/sed.img\n").c_str(), 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(orvela_audio_process_algo_set_callback(h, 1, Recorder::callback, &rec), 0);
    const std::vector<int16_t> mic = scene(12.0, kBursts);
    std::vector<int16_t> out(kBlock);
    for (size_t at = 0; at + kBlock <= mic.size(); at += kBlock)
        orvela_audio_process_algo_process(h, &mic[at], nullptr, out.data());
    EXPECT_EQ(orvela_audio_process_algo_uninit(h), 0);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
    EXPECT_EQ(sim_ipu_channel_count(), 0u);
}

// With the microphone array the block is interleaved: the detector hears channel 0 only.
TEST_F(SedInstance, ArrayBlockGivesChannelZero) {
    const std::string array = "enable_mic_array=1\nenable_dsp_ns=0\nenable_noise_gate=0\nenable_limiter=0\n"
                              "input_audio_channel=2\nmic_array_mic_channels=2\nmic_array_target_direction=0\n";
    const std::vector<int16_t> mic = scene(14.5, kBursts, 2);
    expect_events(parse(run(array + "enable_ai_sed=1\nsed_event=-1\n", mic, 2), 1),
                  {{0, 1000, 9.0, 9.6}, {1, 1200, 10.5, 11.0}, {2, 1400, 12.4, 13.0}});
}

}  // namespace
