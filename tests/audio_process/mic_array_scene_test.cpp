// The array chain's wiring (localizer, target state, beamformer parameters, beam) on speech in
// noise, with the output SNR measured exactly: the speech and the noise run through two more
// beamformers in step with the mixture's, each taking the mixture's stream gain hop by hop, so
// the two parts of the mixture's output are known apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "free_field.h"
#include "orvela_beamforming.h"
#include "orvela_localizer.h"

namespace {

using free_field::Array;

const int kHop = 256;

// One beamformer frame; `gain_from` (when given) replaces the stream gain before synthesis.
void frame(orvela_beamforming_state *bf, const float *in, float *out, const orvela_beamforming_state *gain_from) {
    orvela_beamforming_prepare(bf, in, nullptr, -1);
    orvela_beamforming_overlap_plus_pre(bf, -1);
    orvela_beamforming_gain_estimator(bf);
    orvela_beamforming_delay_sum(bf, in);
    orvela_beamforming_prepare(bf, bf->beam_buffer, out, 0);
    orvela_beamforming_prepare(bf, bf->beam_buffer, out, 1);
    orvela_beamforming_overlap_plus_pre(bf, 0);
    orvela_beamforming_gain_estimator_ch_opt(bf, 0);
    if (gain_from) memcpy(bf->stream_gain[0], gain_from->stream_gain[0], sizeof(float) * (size_t)bf->num_bins);
    orvela_beamforming_overlap_plus_post(bf, out, 0);
    bf->frame_count++;
}

struct Parts {
    double speech_db, noise_db;  // output power over input power of each part, microphone 0
};

// The chain at target 0 on a line of 4 cm spacing (delay-and-sum weights: modes 5 and 7).
Parts run_chain(int mics, int mode, const std::vector<std::vector<double>> &speech,
                const std::vector<std::vector<double>> &noise) {
    auto mix = speech;
    free_field::add(mix, noise);
    const std::vector<float> xs = free_field::interleave(speech), xn = free_field::interleave(noise),
                             xm = free_field::interleave(mix);
    orvela_beamforming_cfg bc;
    orvela_beamforming_cfg_init(&bc);
    orvela_localizer_cfg lc;
    orvela_localizer_cfg_init(&lc);
    orvela_time_vad_cfg vc;
    orvela_time_vad_cfg_init(&vc);
    orvela_beamforming_state *bf[3];
    for (auto &b : bf) {
        b = orvela_beamforming_create(1, kHop, mics, 16000, &bc, 0.04f);
        EXPECT_NE(b, nullptr);
        if (!b) return {};
    }
    orvela_localizer_state *loc = orvela_localizer_create(1, kHop, mics, 16000, &lc, &vc, 0.04f);
    EXPECT_NE(loc, nullptr);
    std::vector<double> ys, yn;
    std::vector<float> out((size_t)mics * kHop);
    localizer_result res;
    const size_t hops = speech[0].size() / kHop;
    for (size_t h = 0; h < hops; h++) {
        const size_t at = h * kHop * mics;
        orvela_localizer_process(loc, &xm[at], res);
        const int state = orvela_localizer_get_state(loc, 0.0f);
        for (auto &b : bf) orvela_beamforming_set_parameters(b, mode, state, -15.0f, 0.0f, res[0], 1.0f, 30.0f);
        frame(bf[0], &xm[at], out.data(), nullptr);
        frame(bf[1], &xs[at], out.data(), bf[0]);
        for (int i = 0; i < kHop; i++) ys.push_back(out[2 * i]);
        frame(bf[2], &xn[at], out.data(), bf[0]);
        for (int i = 0; i < kHop; i++) yn.push_back(out[2 * i]);
    }
    for (auto &b : bf) orvela_beamforming_destroy(b);
    orvela_localizer_destroy(loc);
    const size_t skip = 32000;
    std::vector<double> s0(speech[0].begin(), speech[0].begin() + (long)ys.size()),
        n0(noise[0].begin(), noise[0].begin() + (long)yn.size());
    return {10 * std::log10(free_field::power(ys, skip) / free_field::power(s0, skip)),
            10 * std::log10(free_field::power(yn, skip) / free_field::power(n0, skip))};
}

// Speech from the target with as much noise on microphone 0 (0 dB), white or diffuse: the
// direction-aware gain lifts the SNR well above microphone 0's, and no less than the
// noise-based gain alone, as long as the localizer sees the speaker: speech must reach into its
// band (0.84 to 3.84 kHz at 4 cm). With harmonics only up to 2.2 kHz that band holds mostly
// noise, the localizer seldom points inside the beam and mode 7 suppresses the speech frames
// as interference.
TEST(MicArrayScene, DirectionAwareGainInNoise) {
    const struct {
        int mics;
        bool diffuse;
        double above_db;
    } cases[] = {{2, false, 8.0}, {4, false, 10.0}, {2, true, 7.0}, {4, true, 8.0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.mics << " mics, " << (k.diffuse ? "diffuse" : "white"));
        const Array a = Array::line(k.mics, 0.04);
        const size_t n = 60 * 640;
        const std::vector<double> source = free_field::voiced_bursts(n, 0.05, 16000, 0.6, 0.4, 22, 0.5);
        const auto speech = free_field::plane_wave(a, source, 0.0);
        const double rms = std::sqrt(free_field::power(speech[0]));
        const auto noise =
            k.diffuse ? free_field::diffuse_noise(a, n, rms, 21) : free_field::white_noise(a, n, rms, 21);
        const Parts m7 = run_chain(k.mics, 7, speech, noise);
        EXPECT_GT(m7.speech_db - m7.noise_db, k.above_db);
        const Parts m5 = run_chain(k.mics, 5, speech, noise);
        EXPECT_GT(m7.speech_db - m7.noise_db, m5.speech_db - m5.noise_db - 0.5);
    }
}

}  // namespace
