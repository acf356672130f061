// The vendor-algorithm stand-ins: their contracts (handles, records, the working buffer),
// the chain's stages in dB, and the echo canceller on what the emulated microphone hears.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio_algo.h"
#include "dravik_test.h"
#include "echo_measure.h"
#include "mi_ai.h"
#include "mi_ao.h"
#include "mi_sys.h"
#include "sim.h"

namespace {

// Runs the echo canceller, the stand-alone gain control and the processing chain in process on 16
// kHz mono blocks of 128 samples, and judges them by return codes, RMS levels and exact sample
// comparisons. An instance is set up in a fixed order: ask for the buffer size, Init inside a
// Buffer, Config, then Run block by block, each Run rewriting its block in place. Synthetic tones
// and noise feed the gain and filter tests; for the echo tests, capture() records microphone and
// reference from the simulated audio devices and iaa_aec() processes that recording.
constexpr int kBlock = 128;
// One block is 128 / 16000 s = 8 ms. Other block lengths, channel counts and rates are expected to
// be refused by Init.
const AudioProcessInit kInit{128, 1, 16000};
const AudioAecProcessStruct kAecInit{128, 1, 1, 16000};

// Mean square relative to full scale, as 10 log10 because it is a power: a constant 16384 gives
// 0.25, about -6 dB. The 1e-30 keeps silence finite at -300 dB. n must not be 0.
double level_db(const short *x, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; i++) e += (double)x[i] * x[i];
    return 10 * std::log10(e / n / (32768.0 * 32768.0) + 1e-30);
}
// Leaves out the first `from` samples, where filters and gains still settle. `from` must stay
// below x.size(), as the subtraction is unsigned.
double level_db(const std::vector<short> &x, size_t from = 0) { return level_db(x.data() + from, x.size() - from); }

// A sine of the given RMS level (dB re full scale, a full-scale sine is -3).
std::vector<short> tone(double hz, double level, size_t n) {
    std::vector<short> s(n);
    // The RMS of a sine is its peak divided by sqrt(2), hence the factor: level -20 gives 32768 x
    // 0.1 x 1.414, a peak of about 4634. Levels above about -3 would not fit a short.
    const double amp = 32768.0 * std::pow(10.0, level / 20.0) * std::sqrt(2.0);
    for (size_t i = 0; i < n; i++) s[i] = (short)std::lrint(amp * std::sin(2 * M_PI * hz * i / 16000.0));
    return s;
}

// A working buffer with a guard zone after its GetBufferSize bytes.
struct Buffer {
    // Everything starts as 0xA5, the guard included, so a changed guard byte shows a write past
    // the size the library asked for.
    explicit Buffer(unsigned size) : size(size), bytes(size + 4096, 0xA5) {}
    void *get() { return bytes.data(); }
    // Looks only at the 4096 bytes from index `size` on; those below belong to the instance and
    // may hold anything.
    bool guard_intact() const {
        for (size_t i = size; i < bytes.size(); i++)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
    unsigned size;
    std::vector<unsigned char> bytes;
};

// Base settings that tests copy and then alter. The gate at -80 dB lies under the levels of the
// test tones, so it plays no part until a test raises it.
AudioAgcConfig agc2_defaults() {
    AudioAgcConfig c{};
    c.agc_enable = 1;
    c.user_mode = 2;
    c.gain_max = 40;
    c.gain_min = -10;
    c.gain_init = 12;
    c.drop_gain_max = 36;
    c.attack_time = 1;
    c.release_time = 1;
    // Seven input/output level pairs in dB, inputs ascending, with straight lines between them. An
    // input of -25 is to leave at -12, a lift of 13 dB; from -18 upwards the output stays at -1.
    const short in[7] = {-65, -55, -48, -25, -18, -12, 0}, out[7] = {-65, -50, -27, -12, -1, -1, -1};
    // The points in this record are shorts, while the per-band curve setters further down are
    // given int arrays.
    memcpy(c.compression_ratio_input, in, sizeof(in));
    memcpy(c.compression_ratio_output, out, sizeof(out));
    c.drop_gain_threshold = -5;
    c.noise_gate_db = -80;
    c.noise_gate_attenuation_db = 0;
    c.gain_step = 1;
    return c;
}

// Holds the settings, the working buffer and the handle of one processing chain. Fill in the
// switches and records first, call make() once, then run(). The struct owns buf and frees it in
// its destructor, so a Chain must not be copied.
struct Chain {
    AudioApcSwitch sw{};
    AudioAnrConfig anr{};
    AudioEqConfig eq{};
    AudioHpfConfig hpf{};
    AudioAgcConfig agc{};
    Buffer *buf = nullptr;
    void *h = nullptr;
    ~Chain() { delete buf; }
    // The size is asked for with the switches, so sw must be final before this call. A failed
    // ASSERT leaves only make(), not the calling test.
    void make() {
        buf = new Buffer(IaaApc_GetBufferSize(&sw));
        h = IaaApc_Init(buf->get(), &kInit, &sw);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(IaaApc_Config(h, &anr, &eq, &hpf, nullptr, nullptr, &agc), 0);
    }
    // Takes its input by value and filters that copy, so the caller can still compare with the
    // original. Samples after the last whole block come back untouched. The handle keeps its state
    // between runs, so a second signal starts with the tail of the first.
    std::vector<short> run(std::vector<short> x) {
        for (size_t o = 0; o + kBlock <= x.size(); o += kBlock) EXPECT_EQ(IaaApc_Run(h, &x[o]), 0);
        return x;
    }
};

// Tests here inject faults, read the call trace and take over the clock, so the simulator is reset
// both before and after each of them.
class AudioAlgo : public ::testing::Test {
protected:
    void SetUp() override { sim_reset(); }
    void TearDown() override { sim_reset(); }
};

TEST_F(AudioAlgo, InitRefusesBadRecordsAndHandlesAreChecked) {
    Buffer b(IaaAec_GetBufferSize());
    EXPECT_EQ(IaaAec_Init(nullptr, &kAecInit), nullptr);
    // Each record differs from kAecInit in a single field, so a failure points at the check for
    // that field.
    const AudioAecProcessStruct bad[] = {{256, 1, 1, 16000}, {128, 2, 1, 16000}, {128, 1, 2, 16000}, {128, 1, 1, 8000}};
    for (const auto &s : bad) EXPECT_EQ(IaaAec_Init(b.get(), &s), nullptr) << s.point_number << s.sample_rate;
    AudioApcSwitch sw{1, 1, 0, 0, 1};
    Buffer pb(IaaApc_GetBufferSize(&sw));
    const AudioProcessInit bad_init[] = {{64, 1, 16000}, {128, 2, 16000}, {128, 1, 48000}};
    for (const auto &i : bad_init) {
        EXPECT_EQ(IaaApc_Init(pb.get(), &i, &sw), nullptr);
        EXPECT_EQ(IaaAgc_Init(pb.get(), &i), nullptr);
    }
    short block[kBlock] = {};
    int band[3] = {100, 1000, 4000}, curve[7] = {-60, -50, -40, -30, -20, -10, 0};
    // NULL and unknown handles, and a handle of another kind.
    void *aec = IaaAec_Init(b.get(), &kAecInit);
    ASSERT_NE(aec, nullptr);
    // An address that no Init returned. Its bytes are never set, so the refusal must not depend on
    // what they hold.
    char stranger[64];
    // The third handle is live but belongs to the echo canceller, so the chain and gain control
    // calls must tell kinds apart, not just known from unknown.
    for (void *h : {(void *)nullptr, (void *)stranger, aec}) {
        EXPECT_EQ(IaaApc_Run(h, block), -1);
        EXPECT_EQ(IaaApc_SetAgcFreqBand(h, band), -1);
        EXPECT_EQ(IaaApc_SetLowFreqCompressionRatioCurve(h, curve, curve), -1);
        EXPECT_EQ(IaaAgc_Run(h, block), -1);
        EXPECT_EQ(IaaAgc_Config(h, nullptr), -1);
    }
    // The echo canceller's own Run is tried apart from the loop, because there `aec` would be a
    // valid handle.
    EXPECT_EQ(IaaAec_Run(stranger, block, block), -1);
    EXPECT_EQ(IaaAec_Run(nullptr, block, block), -1);
    // Out of range: refused, and the settings stay (a Run after it still works).
    aec_config c{};
    // One more than 4096, the delay that the buffer test configures successfully.
    c.delay_sample = 4097;
    EXPECT_EQ(IaaAec_Config(aec, &c), -1);
    // Back to a valid delay, so that the next refusal can only come from the intensity: 16, where
    // 15 is accepted elsewhere.
    c.delay_sample = 0;
    c.suppression_mode_intensity[3] = 16;
    EXPECT_EQ(IaaAec_Config(aec, &c), -1);
    EXPECT_EQ(IaaAec_Run(aec, block, block), 0);
}

// Loads the instances with large settings and a second of audio, then checks that nothing was
// written behind the sizes they asked for.
TEST_F(AudioAlgo, InstancesStayInsideTheirBuffersAndInitAgainTakesOver) {
    Buffer ab(IaaAec_GetBufferSize()), gb(IaaAgc_GetBufferSize());
    AudioApcSwitch sw{1, 1, 0, 0, 1};
    Buffer pb(IaaApc_GetBufferSize(&sw));
    std::vector<short> x = tone(440, -20, 16000), y = tone(300, -25, 16000);
    for (int round = 0; round < 2; round++) {  // the second Init in the same buffers takes over
        void *aec = IaaAec_Init(ab.get(), &kAecInit);
        void *agc = IaaAgc_Init(gb.get(), &kInit);
        void *apc = IaaApc_Init(pb.get(), &kInit, &sw);
        ASSERT_TRUE(aec && agc && apc);
        // The largest delay and intensity that the other tests leave as valid: 4097 and 16 are
        // refused there.
        aec_config c{1, 4096, {20, 40, 60, 80, 100, 120}, {15, 4, 4, 4, 4, 4, 4}};
        ASSERT_EQ(IaaAec_Config(aec, &c), 0);
        AudioAnrConfig anr{1, 1, {20, 40, 60, 80, 100, 120}, {30, 10, 10, 10, 10, 10, 10}, 0, 0, 0};
        AudioEqConfig eq{1, 1, {}};
        for (short &g : eq.eq_gain_db) g = 20;
        AudioHpfConfig hpf{1, 1, 3};
        AudioAgcConfig agc_cfg = agc2_defaults();
        ASSERT_EQ(IaaApc_Config(apc, &anr, &eq, &hpf, nullptr, nullptr, &agc_cfg), 0);
        ASSERT_EQ(IaaAgc_Config(agc, &agc_cfg), 0);
        int band[3] = {300, 2000, 6000}, curve_in[7] = {-65, -55, -48, -25, -18, -12, 0},
            curve_out[7] = {-65, -50, -27, -12, -1, -1, -1};
        ASSERT_EQ(IaaApc_SetAgcFreqBand(apc, band), 0);
        ASSERT_EQ(IaaAgc_SetAgcFreqBand(agc, band), 0);
        ASSERT_EQ(IaaApc_SetHighFreqCompressionRatioCurve(apc, curve_in, curve_out), 0);
        ASSERT_EQ(IaaAgc_SetMidFreqCompressionRatioCurve(agc, curve_in, curve_out), 0);
        // The three instances work on the same samples in turn: the gain control gets the echo
        // canceller's output, and the chain gets the gain control's. nr has room for exactly one
        // block.
        std::vector<short> m = x, nr(kBlock);
        for (size_t o = 0; o + kBlock <= m.size(); o += kBlock) {
            ASSERT_EQ(IaaAec_Run(aec, &m[o], &y[o]), 0);
            ASSERT_EQ(IaaAgc_Run(agc, &m[o]), 0);
            ASSERT_EQ(IaaApc_Run(apc, &m[o]), 0);
            ASSERT_EQ(IaaApc_GetNrResult(apc, nr.data()), 0);
        }
        AudioEqConfig back{};
        AudioAgcConfig agc_back{};
        // Null stands for the records the caller does not want back.
        ASSERT_EQ(IaaApc_GetConfig(apc, nullptr, nullptr, &back, nullptr, nullptr, nullptr, &agc_back), 0);
        // Index 128 is the last of the 129 gains, at 128 x 62.5 Hz = 8 kHz, so this also shows
        // that the end of the array is returned.
        EXPECT_EQ(back.eq_gain_db[128], 20);
        EXPECT_EQ(agc_back.gain_init, 12);
    }
    // Checked after both rounds, so writes by either Init, by the setters or by any Run would
    // show.
    EXPECT_TRUE(ab.guard_intact());
    EXPECT_TRUE(gb.guard_intact());
    EXPECT_TRUE(pb.guard_intact());
}

TEST_F(AudioAlgo, CallsAreTracedAndCanBeMadeToFail) {
    Buffer b(IaaAec_GetBufferSize());
    // Makes just the next Init fail. As Init answers with a pointer, the injected -7 is seen as
    // null, and the call after it succeeds.
    sim_fault_inject("IaaAec_Init", 1, -7);
    EXPECT_EQ(IaaAec_Init(b.get(), &kAecInit), nullptr);
    void *aec = IaaAec_Init(b.get(), &kAecInit);
    ASSERT_NE(aec, nullptr);
    sim_fault_inject("IaaAec_Config", 1, -1);
    aec_config c{};
    EXPECT_EQ(IaaAec_Config(aec, &c), -1);
    // Calls that were made to fail are in the trace too, which is why Init is listed twice and the
    // refused Config once.
    EXPECT_EQ(dravik_test::trace_calls({"Iaa"}),
              (std::vector<std::string>{"IaaAec_GetBufferSize", "IaaAec_Init", "IaaAec_Init", "IaaAec_Config"}));
}

// The gain control record says enabled while its switch is 0, so this also shows that the switch
// wins. Exact equality rules out any delay or rounding on the way through.
TEST_F(AudioAlgo, ChainWithEveryStageOffPassesBlocksUnchanged) {
    Chain c;
    c.sw = AudioApcSwitch{0, 0, 0, 0, 0};
    c.agc = agc2_defaults();
    c.make();
    std::vector<short> x = tone(700, -12, 4096);
    EXPECT_EQ(c.run(x), x);
}

TEST_F(AudioAlgo, HighPassAt150HzTakes50HzDownAtLeast12dB) {
    Chain c;
    // All switches in sw stay 0 here, yet the high pass must work: it is turned on by its own
    // record.
    c.hpf = AudioHpfConfig{1, 1, 2};
    c.agc = agc2_defaults();
    c.agc.agc_enable = 0;
    c.make();
    std::vector<short> low = c.run(tone(50, -20, 16000)), mid = c.run(tone(1000, -20, 16000));
    // The first half second is left out: it holds the settling of the filter and, for the second
    // tone, what the first one left behind. -32 is the input's -20 less 12 dB.
    EXPECT_LT(level_db(low, 8000), -32);
    EXPECT_NEAR(level_db(mid, 8000), -20, 0.2);
}

TEST_F(AudioAlgo, EqualiserRaises2kHzBy6dBAndLeavesTheRest) {
    Chain c;
    // Both the chain's switch and the record's own flag are set for the equaliser to act.
    c.sw.eq_enable = 1;
    c.eq.eq_enable = 1;
    c.eq.eq_gain_db[32] = 6;  // 32 x 62.5 Hz = 2 kHz
    c.agc = agc2_defaults();
    c.agc.agc_enable = 0;
    c.make();
    // -20 + 6 = -14 dB at the raised bin. The 500 Hz tone sits on bin 8, far from bin 32, and must
    // keep its level.
    EXPECT_NEAR(level_db(c.run(tone(2000, -20, 16000)), 4000), -14, 0.1);
    EXPECT_NEAR(level_db(c.run(tone(500, -20, 16000)), 4000), -20, 0.1);
}

TEST_F(AudioAlgo, EqualiserIsLinearPhaseWhateverItsGains) {
    // Gains that alternate between 0 and -50 dB bin by bin: a response far from flat, whose
    // impulse response must still be symmetric about its 128-sample delay.
    Chain c;
    c.sw.eq_enable = 1;
    c.eq.eq_enable = 1;
    for (int k = 0; k < 129; k++) c.eq.eq_gain_db[k] = (short)(k % 2 ? -50 : 0);
    c.agc = agc2_defaults();
    c.agc.agc_enable = 0;
    c.make();
    // Four blocks, so the 257 samples of the response cross two block borders and silence must
    // follow them. The single large sample makes the output the impulse response itself, with
    // little lost to rounding.
    std::vector<short> x(512, 0);
    x[0] = 16000;
    std::vector<short> y = c.run(x);
    // Without this an output of zeros would pass as symmetric.
    EXPECT_NE(y[128], 0);
    // Compares pairs around sample 128, out to samples 0 and 256 at m = 128.
    for (int m = 1; m <= 128; m++) ASSERT_EQ(y[128 + m], y[128 - m]) << "tap " << m;
    for (size_t i = 257; i < y.size(); i++) ASSERT_EQ(y[i], 0) << i;
}

TEST_F(AudioAlgo, BandCurvesActOnEachBandInDb) {
    // Bands below 500 Hz, 500..2000 Hz and above 2000 Hz. Between -60 and -20 dB the low
    // curve lifts by 10 dB and the high curve lowers by 5 dB; the mid curve is the identity.
    const int band[3] = {500, 2000, 6000};
    // Five points are enough here, so the last ones repeat to fill seven. For the -30 dB tone,
    // halfway between -40 and -20, lift10 gives -20 and cut5 gives -35, the levels expected below.
    const int in[7] = {-80, -60, -40, -20, 0, 0, 0}, lift10[7] = {-80, -50, -30, -10, 0, 0, 0},
              cut5[7] = {-80, -65, -45, -25, -5, -5, -5};
    struct Case {
        double hz, expect_db;
    } cases[] = {{150, -20}, {1000, -30}, {5000, -35}};
    for (const Case &k : cases) {
        for (int apc = 0; apc < 2; apc++) {  // the chain's AGC and the stand-alone one
            Chain chain;
            Buffer b(IaaAgc_GetBufferSize());
            AudioAgcConfig cfg = agc2_defaults();
            // Starts without gain, so the measured change comes from the band curves alone.
            cfg.gain_init = 0;
            void *h = nullptr;
            if (apc) {
                chain.sw.agc_enable = 1;
                chain.agc = cfg;
                chain.make();
                h = chain.h;
                ASSERT_EQ(IaaApc_SetAgcFreqBand(h, band), 0);
                ASSERT_EQ(IaaApc_SetLowFreqCompressionRatioCurve(h, in, lift10), 0);
                // The same array as input and output makes the identity curve.
                ASSERT_EQ(IaaApc_SetMidFreqCompressionRatioCurve(h, in, in), 0);
                ASSERT_EQ(IaaApc_SetHighFreqCompressionRatioCurve(h, in, cut5), 0);
            } else {
                h = IaaAgc_Init(b.get(), &kInit);
                ASSERT_NE(h, nullptr);
                ASSERT_EQ(IaaAgc_Config(h, &cfg), 0);
                ASSERT_EQ(IaaAgc_SetAgcFreqBand(h, band), 0);
                ASSERT_EQ(IaaAgc_SetLowFreqCompressionRatioCurve(h, in, lift10), 0);
                ASSERT_EQ(IaaAgc_SetMidFreqCompressionRatioCurve(h, in, in), 0);
                ASSERT_EQ(IaaAgc_SetHighFreqCompressionRatioCurve(h, in, cut5), 0);
            }
            std::vector<short> x = tone(k.hz, -30, 16000);
            // 16000 samples are exactly 125 blocks, so no check for a partial last block is
            // needed.
            for (size_t o = 0; o < x.size(); o += kBlock)
                ASSERT_EQ(apc ? IaaApc_Run(h, &x[o]) : IaaAgc_Run(h, &x[o]), 0);
            EXPECT_NEAR(level_db(x, 8000), k.expect_db, 0.3) << k.hz << " Hz, " << (apc ? "chain" : "agc");
        }
    }
    // A loud tone in a band drops at once under the threshold there too, and never clips.
    Buffer b(IaaAgc_GetBufferSize());
    void *h = IaaAgc_Init(b.get(), &kInit);
    AudioAgcConfig cfg = agc2_defaults();
    // The start gain would take the -20 dB tone to +10 dB, above full scale, which forces the fast
    // drop.
    cfg.gain_init = 30;
    ASSERT_EQ(IaaAgc_Config(h, &cfg), 0);
    const int identity_out[7] = {-80, -60, -40, -20, 0, 0, 0};
    ASSERT_EQ(IaaAgc_SetAgcFreqBand(h, band), 0);
    ASSERT_EQ(IaaAgc_SetMidFreqCompressionRatioCurve(h, in, identity_out), 0);
    std::vector<short> x = tone(1000, -20, 4096);
    for (size_t o = 0; o < x.size(); o += kBlock) ASSERT_EQ(IaaAgc_Run(h, &x[o]), 0);
    // Measured after the first 8 blocks (64 ms), by when the level must be under the -5 dB
    // threshold, with half a dB to spare.
    EXPECT_LT(level_db(x, 1024), cfg.drop_gain_threshold + 0.5);
}

// The figure follows from the curve: -40 lies 8 dB above the point -48 -> -27, and the line to -25
// -> -12 rises 15 dB over 23, so the output is -27 + 8 x 15 / 23 = -21.8 dB.
TEST_F(AudioAlgo, SecondAgcDefaultsTakeAMinus40dBToneToMinus21Point8) {
    Buffer b(IaaAgc_GetBufferSize());
    void *h = IaaAgc_Init(b.get(), &kInit);
    ASSERT_NE(h, nullptr);
    AudioAgcConfig cfg = agc2_defaults();
    ASSERT_EQ(IaaAgc_Config(h, &cfg), 0);
    std::vector<short> x = tone(1000, -40, 16000);
    for (size_t o = 0; o < x.size(); o += kBlock) ASSERT_EQ(IaaAgc_Run(h, &x[o]), 0);
    EXPECT_NEAR(level_db(x, 8000), -21.8, 0.1);
    // The chain's AGC is the same law; below the gate nothing rises.
    cfg.noise_gate_db = -30;
    cfg.noise_gate_attenuation_db = 6;
    // Configures the running instance again without a new Init; the new settings must take effect
    // on the same handle.
    ASSERT_EQ(IaaAgc_Config(h, &cfg), 0);
    x = tone(1000, -40, 16000);
    for (size_t o = 0; o < x.size(); o += kBlock) ASSERT_EQ(IaaAgc_Run(h, &x[o]), 0);
    // The tone is now under the gate, so the curve's lift to -21.8 no longer applies: the start
    // gain of 12 less the attenuation of 6 leaves -34 dB.
    EXPECT_NEAR(level_db(x, 8000), -40 + 12 - 6, 0.1);
    // A loud tone drops fast and never wraps.
    cfg = agc2_defaults();
    // -6 + 30 would be 24 dB over full scale, so the gain has to fall within this short run.
    cfg.gain_init = 30;
    cfg.gain_max = 40;
    ASSERT_EQ(IaaAgc_Config(h, &cfg), 0);
    x = tone(1000, -6, 1024);
    for (size_t o = 0; o < x.size(); o += kBlock) ASSERT_EQ(IaaAgc_Run(h, &x[o]), 0);
    // A full-scale 1 kHz sine moves at most 2 x 32767 x sin(pi / 16), about 12800, from one sample
    // to the next. A wrap from one end of the range to the other moves about 65000, so 20000
    // separates the two.
    for (size_t i = 1; i < x.size(); i++) ASSERT_LT(std::abs(x[i] - x[i - 1]), 20000) << i;
}

TEST_F(AudioAlgo, NoiseReductionTakesNoiseDownAndItsOutputIsReadable) {
    Chain c;
    c.sw.anr_enable = 1;
    c.anr.anr_enable = 1;
    for (int &v : c.anr.anr_intensity) v = 20;
    c.agc = agc2_defaults();
    c.agc.agc_enable = 0;
    c.make();
    std::vector<short> noise(16000 * 3);
    // A fixed seed gives the same noise in every run, so the measured reduction is repeatable.
    uint32_t s = 1;
    for (short &v : noise) {
        s = s * 1664525u + 1013904223u;
        // Uses the upper 16 bits, as the low bits of such a generator repeat quickly. The
        // remainder 0..1999 becomes -1000..999.
        v = (short)((int)(s >> 16) % 2000 - 1000);
    }
    std::vector<short> y = noise;
    short nr[kBlock];
    for (size_t o = 0; o + kBlock <= y.size(); o += kBlock) {
        ASSERT_EQ(IaaApc_Run(c.h, &y[o]), 0);
        ASSERT_EQ(IaaApc_GetNrResult(c.h, nr), 0);
        ASSERT_EQ(memcmp(nr, &y[o], sizeof(nr)), 0);  // nothing after the noise reduction is on
    }
    // Only the last of the three seconds counts; the first two are left for the noise estimate to
    // settle.
    EXPECT_LT(level_db(y, 32000), level_db(noise, 32000) - 10);
    // A tuning file: a flat object of numbers, else refused.
    const std::string dir = std::filesystem::temp_directory_path() / "iaa_json";
    std::filesystem::create_directories(dir);
    // The order matters: the last two cases are accepted and set noise_suppress_db to 0, which the
    // check after the loop builds on. Unknown keys are allowed with any plain number, while nan
    // and hexadecimal, which strtod would read, are refused.
    struct Case {
        const char *text;
        int answer;
    } cases[] = {{"{\"noise_suppress_db\": 30, \"prob_start\": 35}", 0},
                 {"{\"a\": [1]}", -1},
                 {"not json", -1},
                 {"{\"noise_suppress_db\": nan}", -1},
                 {"{\"noise_suppress_db\": 0x10}", -1},
                 {"{\"noise_suppress_db\": 1e10}", -1},
                 {"{\"noise_suppress_db\": 61}", -1},
                 {"{\"prob_start\": -1}", -1},
                 {"{\"other\": -1.5e3, \"noise_suppress_db\": 0}", 0},
                 {"{\"other\": 3e21, \"noise_suppress_db\": 0}", 0}};  // a number no int holds
    for (const Case &k : cases) {
        const std::string path = dir + "/NrJson.json";
        FILE *f = fopen(path.c_str(), "w");
        fputs(k.text, f);
        fclose(f);
        const unsigned size = IaaApc_GetJsonFileSize(path.c_str());
        EXPECT_EQ(size, strlen(k.text));
        // Exactly the file's size, with no room for a terminating zero, so the reader must get by
        // without one.
        std::vector<char> buf(size);
        EXPECT_EQ(IaaApc_NrReadJson(c.h, buf.data(), path.c_str(), size), k.answer) << k.text;
    }
    // The last file taken turned the noise reduction off; a refused file takes none of its
    // values, not even those in range.
    {
        const std::string path = dir + "/NrJson.json";
        FILE *f = fopen(path.c_str(), "w");
        // The first value is valid and the second is not. Had the 20 been taken before the
        // refusal, noise reduction would be on again and the output below would differ from z.
        fputs("{\"noise_suppress_db\": 20, \"prob_start\": 101}", f);
        fclose(f);
        std::vector<char> buf(IaaApc_GetJsonFileSize(path.c_str()));
        EXPECT_EQ(IaaApc_NrReadJson(c.h, buf.data(), path.c_str(), (unsigned)buf.size()), -1);
        std::vector<short> z(noise.begin(), noise.begin() + 16000);
        EXPECT_EQ(c.run(z), z);
    }
    EXPECT_EQ(IaaApc_GetJsonFileSize((dir + "/missing.json").c_str()), 0u);
    std::filesystem::remove_all(dir);
}

// ---- the echo canceller on the emulated microphone ----

using echo_measure::Capture;

// Plays `far` through the speaker and records microphone and reference (manual clock).
Capture capture(const std::vector<short> &far, size_t samples, const char *mic_file) {
    // Called more than once in a test, so each recording starts from a freshly reset simulator.
    sim_reset();
    // Time moves only with sim_clock_advance_us(), so the recording does not depend on the speed
    // of the machine.
    sim_clock_set_manual(1);
    EXPECT_EQ(MI_SYS_Init(0), 0);
    sim_knob_set_int("ai.scene", 0);
    if (mic_file) sim_knob_set_str("ai.mic_file", mic_file);
    MI_AO_Attr_t ao{0, 1, 16000, 640, 1, 16000};
    EXPECT_EQ(MI_AO_Open(0, &ao), 0);
    EXPECT_EQ(MI_AO_AttachIf(0, 1, 0), 0);
    MI_AI_Attr_t ai{0, 1, 16000, 640, 0};
    EXPECT_EQ(MI_AI_Open(0, &ai), 0);
    MI_U32 ifs = 1;
    EXPECT_EQ(MI_AI_AttachIf(0, &ifs, 1), 0);
    // Group 0 is the microphone and group 1 the reference. Both are set up before any sound is
    // written, so the two recordings begin together.
    for (MI_U32 g = 0; g < 2; g++) {
        MI_SYS_ChnPort_t p{E_MI_MODULE_ID_AI, 0, g, 0};
        EXPECT_EQ(MI_SYS_SetChnOutputPortDepth(0, &p, 3, 5), 0);
        EXPECT_EQ(MI_AI_EnableChnGroup(0, g), 0);
    }
    if (!far.empty()) {
        // The whole far end is queued in one call before the clock moves. The length is in bytes,
        // two per sample.
        EXPECT_EQ(MI_AO_Write(0, far.data(), (MI_U32)(far.size() * 2), 0, 0), 0);
    }
    Capture c;
    for (size_t k = 0; k < samples / 640; k++) {
        // 40000 us is 640 samples at 16 kHz, so each step yields one frame per group: 12 s of
        // audio takes 300 steps. A remainder under 640 samples is not recorded.
        sim_clock_advance_us(40000);
        for (MI_U32 g = 0; g < 2; g++) {
            MI_AI_Frame_t f;
            EXPECT_EQ(MI_AI_Read(0, g, &f, nullptr, 0), 0);
            const short *s = (const short *)f.apVirAddr[0];
            (g ? c.ref : c.mic).insert((g ? c.ref : c.mic).end(), s, s + 640);
            // Given back only after the samples were copied, since s points into the frame.
            EXPECT_EQ(MI_AI_ReleaseData(0, g, &f, nullptr), 0);
        }
    }
    return c;
}

// Repeats the clip from its start until n samples are filled, so it must hold at least one sample.
std::vector<short> looped_speech(size_t n) {
    dravik_wav::Wav w;
    EXPECT_TRUE(dravik_wav::read(DRAVIK_TEST_DATA "/speech_16k.wav", w));
    std::vector<short> s(n);
    for (size_t i = 0; i < n; i++) s[i] = w.samples[i % w.samples.size()];
    return s;
}

// Starts from a copy of the microphone signal and cancels in place against the reference at the
// same offset, so ref must be as long as mic. Each call uses a new instance that has learnt
// nothing yet.
std::vector<short> iaa_aec(const Capture &c, aec_config cfg) {
    Buffer b(IaaAec_GetBufferSize());
    void *h = IaaAec_Init(b.get(), &kAecInit);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(IaaAec_Config(h, &cfg), 0);
    std::vector<short> out = c.mic;
    for (size_t o = 0; o + kBlock <= out.size(); o += kBlock) IaaAec_Run(h, &out[o], &c.ref[o]);
    return out;
}

// Six band limits divide the range into seven bands, each with intensity 4; the delay is 0.
const aec_config kBoardAec{0, 0, {20, 40, 60, 80, 100, 120}, {4, 4, 4, 4, 4, 4, 4}};

TEST_F(AudioAlgo, EchoCancellerOnTheEmulatedPathMatchesSpeexdspOrBetter) {
    const size_t n = 16000 * 12;
    Capture c = capture(looped_speech(n), n, nullptr);
    // The first 6 of the 12 seconds are left for both cancellers to adapt.
    const size_t from = 16000 * 6;
    const double erle_iaa = echo_measure::erle_db(c.mic, iaa_aec(c, kBoardAec), from);
    const double erle_speex = echo_measure::erle_db(c.mic, echo_measure::speexdsp_cancel(c), from);
    EXPECT_GT(erle_speex, 10);  // the room is one speexdsp can learn
    // May fall at most 1 dB behind the speexdsp result on the same recording.
    EXPECT_GT(erle_iaa, erle_speex - 1);
}

TEST_F(AudioAlgo, EchoCancellerKeepsALoneNearEndAndTheNearEndInDoubleTalk) {
    const std::string dir = std::filesystem::temp_directory_path() / "iaa_near";
    std::filesystem::create_directories(dir);
    const size_t n = 16000 * 8;
    // The near end: the speech clip; the far end in double talk: a tone switched on and off.
    std::vector<short> near = looped_speech(n);
    ASSERT_TRUE(dravik_wav::write(dir + "/near.wav", near, 16000));
    // With an empty far end nothing is written to the speaker, so this recording is the near end
    // alone. It also serves as the clean reference for double talk.
    Capture lone = capture({}, n, (dir + "/near.wav").c_str());
    const double in = level_db(lone.mic, 16000);
    EXPECT_NEAR(level_db(iaa_aec(lone, kBoardAec), 16000), in, 1.0);

    std::vector<short> far = tone(370, -15, n);
    for (size_t i = 0; i < n; i++)
        if ((i / 4000) % 2) far[i] = 0;  // far end on and off every 250 ms
    Capture both = capture(far, n, (dir + "/near.wav").c_str());
    std::vector<short> out = iaa_aec(both, kBoardAec);
    // What is left of the near end: the output against the near end alone, sample by sample
    // (the residual suppressor delays its output by one block).
    double e_near = 0, e_err = 0;
    // Starts after 4 s of adaptation and stops one block early, because the output is read kBlock
    // samples ahead to make up for its delay.
    for (size_t i = 16000 * 4; i + kBlock < n; i++) {
        e_near += (double)lone.mic[i] * lone.mic[i];
        e_err += ((double)out[i + kBlock] - lone.mic[i]) * ((double)out[i + kBlock] - lone.mic[i]);
    }
    // 6 dB means that the remaining error, echo and distortion together, has about a quarter of
    // the near end's power.
    EXPECT_GT(10 * std::log10(e_near / e_err), 6) << "near end lost in double talk";
    std::filesystem::remove_all(dir);
}

}  // namespace
