// The pre-AGC and the level meter inside the processing instance: set-up from the
// configuration, their places on the block road, the "noise_meter" parameter.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_process_ctx.h"
#include "dravik_test.h"
#include "orvela_audio_process.h"
#include "orvela_spl.h"
#include "orvela_webrtc_agc.h"
#include "processing_instance.h"

namespace {

using dravik_test::StdoutCapture;

// Only the DC notch and the stages a test switches on.
const char kBare[] = "enable_dsp_ns=0\nenable_dsp_aec=0\nenable_noise_gate=0\nenable_limiter=0\n";

std::vector<int16_t> sine(double amplitude, double freq, size_t n) {
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; i++) x[i] = (int16_t)std::lround(amplitude * std::sin(2 * M_PI * freq * (double)i / 16000.0));
    return x;
}

// The output is as long as the input, and samples after the last whole block stay zero. Each block
// is passed as both input buffers.
std::vector<int16_t> run(void *h, const std::vector<int16_t> &mic, int framelen) {
    std::vector<int16_t> out(mic.size());
    for (size_t pos = 0; pos + (size_t)framelen <= mic.size(); pos += (size_t)framelen)
        EXPECT_EQ(orvela_audio_process_algo_process(h, &mic[pos], &mic[pos], &out[pos]), 0);
    return out;
}

// The module on its own: {3, 12, 1} at 16 kHz in 160-sample frames.
std::vector<int16_t> agc_alone(const std::vector<int16_t> &x, agc_digital_config cfg = {3, 12, 1}) {
    // Gives the reference output for the stage tests. One AGC handle runs through the whole signal
    // because its gain depends on what came before, so a comparison holds only if the road feeds
    // it the same frames in the same order.
    void *agc = WebRtcAgc_Create();
    WebRtcAgc_Init(agc, 16000);
    EXPECT_EQ(WebRtcAgc_set_config(agc, cfg), 0);
    std::vector<int16_t> y(x.size());
    // A remainder shorter than 160 samples is not processed and stays zero in the result.
    for (size_t i = 0; i + 160 <= x.size(); i += 160) {
        uint8_t sat;
        WebRtcAgc_Process(agc, &x[i], 160, &y[i], &sat);
    }
    WebRtcAgc_Free(agc);
    return y;
}

double rms(const int16_t *x, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; i++) s += (double)x[i] * x[i];
    return std::sqrt(s / (double)n);
}

}  // namespace

TEST(LevelMeterStage, NoiseMeterReadsTheBlockLevel) {
    Instance inst("enable_spl=1");
    ASSERT_NE(inst.h, nullptr);
    orvela_spl_cfg cfg;
    ASSERT_EQ(orvela_spl_get_config(static_cast<orvela_spl *>(inst.ctx()->spl), &cfg), 0);
    EXPECT_EQ(cfg.sample_rate, 16000);
    EXPECT_EQ(cfg.frame, 640);
    EXPECT_EQ(cfg.mic_sensitivity, -32);
    EXPECT_EQ(cfg.history_length, 10);
    // Before the first block the parameter already answers, with zeros in all three fields; a name
    // it does not know gives null.
    EXPECT_STREQ(orvela_audio_process_algo_get_parameter(inst.h, "noise_meter"),
                 "spl_db:0.0,spl_max_db:0.0,spl_min_db:0.0");
    EXPECT_EQ(orvela_audio_process_algo_get_parameter(inst.h, "noise"), nullptr);

    // 16000 samples make 25 blocks, more than the history of 10, so the minimum has caught up with
    // the steady level and all three values agree.
    run(inst.h, sine(32767, 1000, 16000), 640);  // one second
    EXPECT_STREQ(orvela_audio_process_algo_get_parameter(inst.h, "noise_meter"),
                 "spl_db:111.2,spl_max_db:111.2,spl_min_db:111.2");
}

TEST(LevelMeterStage, HistoryLengthAndInternalBlocks) {
    {
        Instance inst(std::string(kBare) + "enable_spl=1\nspl_size=3\nmic_sensitivity_dBVPa=-40");
        ASSERT_NE(inst.h, nullptr);
        orvela_spl_cfg cfg;
        ASSERT_EQ(orvela_spl_get_config(static_cast<orvela_spl *>(inst.ctx()->spl), &cfg), 0);
        EXPECT_EQ(cfg.history_length, 3);
        EXPECT_EQ(cfg.mic_sensitivity, -40);
        // Constant magnitude 1000 (a square wave) after the notch's start-up: about 77.1.
        std::vector<int16_t> sq(640 * 4);
        // The sign changes every 8 samples, a period of 16. Each 640-sample block holds exactly 40
        // periods, so the wave runs on without a break when the blocks are fed in turn.
        for (size_t i = 0; i < sq.size(); i++) sq[i] = (int16_t)((i / 8) % 2 ? -1000 : 1000);
        run(inst.h, std::vector<int16_t>(sq.begin(), sq.begin() + 640), 640);
        const std::string first = orvela_audio_process_algo_get_parameter(inst.h, "noise_meter");
        // One block does not fill a history of three, so the minimum still shows the starting
        // value of 30.0.
        EXPECT_NE(first.find(",spl_min_db:30.0"), std::string::npos) << first;
        // Four more blocks replace all three entries, after which 30.0 must be gone from every
        // field.
        run(inst.h, sq, 640);
        const std::string later = orvela_audio_process_algo_get_parameter(inst.h, "noise_meter");
        EXPECT_EQ(later.rfind("spl_db:77.", 0), 0u) << later;
        EXPECT_EQ(later.find("30.0"), std::string::npos) << later;
    }
    {
        // Re-blocking (160 -> 256): the meter sees internal blocks, the first one the silence
        // the road starts with, which leaves the meter's own starting values.
        Instance inst(std::string(kBare) + "enable_spl=1\ninput_audio_framelen=160");
        ASSERT_NE(inst.h, nullptr);
        orvela_spl_cfg cfg;
        ASSERT_EQ(orvela_spl_get_config(static_cast<orvela_spl *>(inst.ctx()->spl), &cfg), 0);
        EXPECT_EQ(cfg.frame, 256);
        // One caller block of 160 samples is too short to fill an internal block of 256, so the
        // sine has not reached the meter when it is read.
        const std::vector<int16_t> x = sine(32767, 1000, 160);
        std::vector<int16_t> out(160);
        ASSERT_EQ(orvela_audio_process_algo_process(inst.h, x.data(), x.data(), out.data()), 0);
        EXPECT_STREQ(orvela_audio_process_algo_get_parameter(inst.h, "noise_meter"),
                     "spl_db:60.0,spl_max_db:60.0,spl_min_db:60.0");
    }
}

TEST(PreAgcStage, QuietSineComesOutAtTheGatedGain) {
    Instance inst(std::string(kBare) + "enable_pre_agc=1");
    ASSERT_NE(inst.h, nullptr);
    // 640 is already four AGC frames of 160, so the caller's blocks are used as they are and no
    // delay is added.
    EXPECT_EQ(inst.ctx()->algo_process_len, 640);
    EXPECT_EQ(inst.ctx()->reblocking, 0);
    agc_digital_config used{};
    ASSERT_EQ(WebRtcAgc_get_config(inst.ctx()->pre_agc, &used), 0);
    EXPECT_EQ(used.targetLevelDbfs, 3);
    EXPECT_EQ(used.compressionGaindB, 12);
    EXPECT_EQ(used.limiterEnable, 1);

    // -33 dB below full scale is a peak of about 734; three seconds make 75 blocks.
    const std::vector<int16_t> in = sine(32768 * std::pow(10.0, -33 / 20.0), 1000, 16000 * 3);
    const std::vector<int16_t> out = run(inst.h, in, 640);
    // Exactly the notch followed by the module in 160-sample chunks.
    EXPECT_EQ(out, agc_alone(notch(in)));
    // Only the last second is measured, so the time the gain needs to settle does not count.
    const size_t tail = 16000;
    const double gain_db = 20 * std::log10(rms(&out[out.size() - tail], tail) / rms(&in[in.size() - tail], tail));
    // The steady gain is expected at about 11 dB, one below the configured 12, which brings the
    // sine to about -22 dB.
    EXPECT_NEAR(gain_db, 11.0, 0.3);
}

TEST(PreAgcStage, ReblockedChunksLagByOneInternalBlock) {
    // 100-sample caller blocks with the pre-AGC on: internal length 320 (160-sample units over
    // the 256-sample hop), and the road's first internal block is the silence it starts with,
    // which the AGC processes too.
    Instance inst(std::string(kBare) + "enable_pre_agc=1\ninput_audio_framelen=100");
    ASSERT_NE(inst.h, nullptr);
    EXPECT_EQ(inst.ctx()->algo_process_len, 320);
    const std::vector<int16_t> in = sine(800, 440, 100 * 160);
    const std::vector<int16_t> out = run(inst.h, in, 100);
    // Rebuilds what the AGC sees on the road: 320 zeros, then the notched signal. Leaving the
    // zeros out would shift the 160-sample frames against the signal and give the AGC a different
    // past.
    std::vector<int16_t> road(320, 0);
    const std::vector<int16_t> notched = notch(in);
    road.insert(road.end(), notched.begin(), notched.end());
    std::vector<int16_t> want = agc_alone(road);
    // The reference is 16320 samples long and the road has given back 16000; the last 320 are
    // still held inside it.
    want.resize(out.size());
    EXPECT_EQ(out, want);
}

TEST(PreAgcStage, RefusedConfigurationPrintsAndPassesTheBlock) {
    StdoutCapture cap;
    Instance inst(std::string(kBare) + "enable_pre_agc=1\npre_agc_compressionGaindB=91");
    ASSERT_NE(inst.h, nullptr);
    // A refused AGC setting costs only this stage: the instance is still made, and the handle
    // stays null.
    EXPECT_EQ(inst.ctx()->pre_agc, nullptr);
    EXPECT_NE(cap.text().find("AGC config failed\n"), std::string::npos) << cap.text();
    const std::vector<int16_t> in = sine(1000, 300, 640 * 5);
    // With the stage absent the output must be the DC notch alone, bit for bit.
    EXPECT_EQ(run(inst.h, in, 640), notch(in));

    // The same outcome is expected when the target level, not the gain, is the refused value.
    Instance target(std::string(kBare) + "enable_pre_agc=1\npre_agc_targetLevelDbfs=40");
    ASSERT_NE(target.h, nullptr);
    EXPECT_EQ(target.ctx()->pre_agc, nullptr);
}
