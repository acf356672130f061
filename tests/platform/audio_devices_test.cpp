// Emulated capture and playback devices: the microphone hears the speaker through the room
// exactly as the model says, gains and volumes act where they should, codes, drops, pacing.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "dravik_test.h"
#include "mi_ai.h"
#include "mi_ao.h"
#include "mi_sys.h"
#include "sim.h"

namespace {

constexpr MI_S32 ai_err(int r) { return MI_DEF_ERR(E_MI_MODULE_ID_AI, r); }
constexpr MI_S32 ao_err(int r) { return MI_DEF_ERR(E_MI_MODULE_ID_AO, r); }
constexpr MI_U32 kPeriod = 640;

MI_AI_Attr_t ai_attr(MI_U32 period = kPeriod) { return MI_AI_Attr_t{0, 1, 16000, period, 0}; }
MI_AO_Attr_t ao_attr(MI_U32 period = kPeriod) { return MI_AO_Attr_t{0, 1, 16000, period, 1, 16000}; }

int16_t sat(double v) {
    double r = std::nearbyint(v);
    return r > 32767 ? 32767 : r < -32768 ? -32768 : (int16_t)r;
}
double db(double d) { return std::pow(10.0, d / 20.0); }

std::vector<int16_t> speech() {
    dravik_wav::Wav w;
    EXPECT_TRUE(dravik_wav::read(DRAVIK_TEST_DATA "/speech_16k.wav", w));
    return w.samples;
}

class AudioDevices : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        sim_clock_set_manual(1);
        ASSERT_EQ(MI_SYS_Init(0), 0);
        dir_ = dravik_test_tmp();
    }
    void TearDown() override {
        sim_reset();
        std::filesystem::remove_all(dir_);
    }
    static std::string dravik_test_tmp() {
        char t[] = "/tmp/audio_devXXXXXX";
        return std::string(mkdtemp(t));
    }
    // Opens capture (interface attached, depths set on both groups) without enabling a group.
    void open_ai(MI_U32 user = 3, MI_U32 queue = 5, MI_U32 period = kPeriod) {
        MI_AI_Attr_t a = ai_attr(period);
        ASSERT_EQ(MI_AI_Open(0, &a), 0);
        MI_U32 ifs = 1;
        ASSERT_EQ(MI_AI_AttachIf(0, &ifs, 1), 0);
        for (MI_U32 g = 0; g < 2; g++) {
            MI_SYS_ChnPort_t p{E_MI_MODULE_ID_AI, 0, g, 0};
            ASSERT_EQ(MI_SYS_SetChnOutputPortDepth(0, &p, user, queue), 0);
        }
    }
    void open_ao() {
        MI_AO_Attr_t a = ao_attr();
        ASSERT_EQ(MI_AO_Open(0, &a), 0);
        ASSERT_EQ(MI_AO_AttachIf(0, 1, 0), 0);
    }
    // Reads one frame of a group and releases it.
    std::vector<int16_t> take(MI_U32 grp, MI_AI_Frame_t *info = nullptr) {
        MI_AI_Frame_t f;
        EXPECT_EQ(MI_AI_Read(0, grp, &f, nullptr, 0), 0);
        std::vector<int16_t> s((const int16_t *)f.apVirAddr[0], (const int16_t *)f.apVirAddr[0] + f.u32Byte[0] / 2);
        if (info) *info = f;
        EXPECT_EQ(MI_AI_ReleaseData(0, grp, &f, nullptr), 0);
        return s;
    }
    void take_blocking(MI_U32 grp) {
        MI_AI_Frame_t f;
        ASSERT_EQ(MI_AI_Read(0, grp, &f, nullptr, -1), 0);
        ASSERT_EQ(MI_AI_ReleaseData(0, grp, &f, nullptr), 0);
    }
    std::string dir_;
};

double rms_db(const std::vector<int16_t> &s) {
    double e = 0;
    for (int16_t v : s) e += (double)v * v;
    return 10 * std::log10(e / s.size() / (32768.0 * 32768.0) + 1e-30);
}

TEST_F(AudioDevices, SpeechPlayedComesBackInMicrophoneAndReferenceAsTheModelGivesIt) {
    const std::vector<int16_t> x = speech();
    const size_t n = 8 * kPeriod;
    ASSERT_GE(x.size(), n);
    // Near end and reference files: 1000 samples each, so both loop within the test.
    std::vector<int16_t> near(1000), reff(1000);
    for (int i = 0; i < 1000; i++) {
        near[i] = (int16_t)(300 * std::sin(i * 0.05) + (i % 7) * 11);
        reff[i] = (int16_t)((i * 37) % 401 - 200);
    }
    ASSERT_TRUE(dravik_wav::write(dir_ + "/near.wav", near, 16000));
    ASSERT_TRUE(dravik_wav::write(dir_ + "/ref.wav", reff, 16000));
    sim_knob_set_str("ai.mic_file", (dir_ + "/near.wav").c_str());
    sim_knob_set_str("ai.ref_file", (dir_ + "/ref.wav").c_str());
    sim_knob_set_int("echo.delay_samples", 30);
    sim_knob_set_int("echo.gain_db", -4);
    sim_knob_set_str("echo.ir", "0.8,-0.3,0,0.25,0.1");
    const std::vector<double> h{0.8, -0.3, 0, 0.25, 0.1};

    open_ao();
    ASSERT_EQ(MI_AO_SetVolume(0, -5, 20, 0), 0);  // the right side plays nowhere
    ASSERT_EQ(MI_AO_SetIfVolume(1, 2, -30), 0);
    open_ai();
    // The interface's right side and group 0 act on the microphone, its left side and group 1
    // on the reference (the board's 0,11 pair raises the microphone).
    ASSERT_EQ(MI_AI_SetIfGain(1, -3, 11), 0);
    MI_S8 g0 = -10, g1 = 4;
    ASSERT_EQ(MI_AI_SetGain(0, 0, &g0, 1), 0);
    ASSERT_EQ(MI_AI_SetGain(0, 1, &g1, 1), 0);
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 1), 0);
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
    ASSERT_EQ(MI_AO_Write(0, x.data(), (MI_U32)(n * 2), 0, -1), 0);

    std::vector<int16_t> spk(n);
    for (size_t i = 0; i < n; i++) spk[i] = sat(x[i] * db(-5 + 2));
    const double G0 = db(11 - 10), G1 = db(-3 + 4), e = db(-4);
    MI_U64 pts0 = 0;
    ASSERT_EQ(MI_SYS_GetCurPts(0, &pts0), 0);
    for (MI_U64 k = 0; k < 8; k++) {
        sim_clock_advance_us(40000);
        MI_AI_Frame_t fm, fr;
        std::vector<int16_t> mic = take(0, &fm), ref = take(1, &fr);
        ASSERT_EQ(mic.size(), kPeriod);
        EXPECT_EQ(fm.u64Seq, k);
        EXPECT_EQ(fr.u64Seq, k);
        EXPECT_EQ(fm.u64TimeStamp, pts0 + k * 40000);
        for (size_t j = 0; j < kPeriod; j++) {
            const size_t i = k * kPeriod + j;
            // The room adds tap t into partial sum t mod 4.
            double part[4] = {0, 0, 0, 0};
            for (size_t t = 0; t < h.size(); t++)
                if (i >= 30 + t) part[t % 4] += h[t] * spk[i - 30 - t];
            const double echo = (part[0] + part[1]) + (part[2] + part[3]);
            ASSERT_EQ(mic[j], sat(G0 * (near[i % 1000] + e * echo))) << "sample " << i;
            ASSERT_EQ(ref[j], sat(G1 * (reff[i % 1000] + spk[i]))) << "sample " << i;
        }
    }
    EXPECT_EQ(sim_ao_samples_played(), n);
}

TEST_F(AudioDevices, ScenesAndTheDefaultRoomHaveTheirLevels) {
    struct Case {
        int scene;
        double lo, hi;
    } cases[] = {{1, -61, -59}, {2, -34, -26}, {3, -20.2, -19.8}};
    for (const Case &c : cases) {
        sim_knob_set_int("ai.scene", c.scene);
        open_ai(1, 16);
        ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
        std::vector<int16_t> all;
        for (int k = 0; k < 100; k++) {  // 4 s: two sentences of the talker
            sim_clock_advance_us(40000);
            std::vector<int16_t> s = take(0);
            all.insert(all.end(), s.begin(), s.end());
        }
        const double level = rms_db(all);
        EXPECT_GT(level, c.lo) << "scene " << c.scene;
        EXPECT_LT(level, c.hi) << "scene " << c.scene;
        ASSERT_EQ(MI_AI_DisableChnGroup(0, 0), 0);
        ASSERT_EQ(MI_AI_Close(0), 0);
    }
    // The default room has unit energy: a steady sine comes back 10 dB down (echo.gain_db).
    sim_knob_set_int("ai.scene", 0);
    open_ao();
    open_ai(1, 16);
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
    std::vector<int16_t> tone(16000 * 2);
    for (size_t i = 0; i < tone.size(); i++) tone[i] = (int16_t)(3000 * std::sin(2 * M_PI * 1003.0 * i / 16000.0));
    ASSERT_EQ(MI_AO_Write(0, tone.data(), (MI_U32)(tone.size() * 2), 0, 0), 0);
    std::vector<int16_t> mic;
    for (int k = 0; k < 50; k++) {
        sim_clock_advance_us(40000);
        std::vector<int16_t> s = take(0);
        if (k >= 5) mic.insert(mic.end(), s.begin(), s.end());
    }
    // A random room colours a tone by a few dB either way.
    EXPECT_NEAR(rms_db(mic), rms_db(tone) - 10, 6);
}

TEST_F(AudioDevices, CaptureCodes) {
    MI_AI_Attr_t a = ai_attr();
    MI_AI_Frame_t f;
    MI_U32 ifs = 1, bad_if = 2;
    MI_S8 gain = 31;
    sim_reset();
    EXPECT_EQ(MI_AI_Open(0, &a), ai_err(MI_ERR_SYS_NOTREADY));
    ASSERT_EQ(MI_SYS_Init(0), 0);
    sim_clock_set_manual(1);
    EXPECT_EQ(MI_AI_Open(0, nullptr), ai_err(MI_ERR_NULL_PTR));
    EXPECT_EQ(MI_AI_Open(1, &a), ai_err(MI_ERR_INVALID_DEVID));
    struct BadAttr {
        MI_AI_Attr_t attr;
        MI_S32 code;
    } bad[] = {{{1, 1, 16000, 640, 0}, ai_err(MI_ERR_NOT_SUPPORT)},
               {{0, 2, 16000, 640, 0}, ai_err(MI_ERR_NOT_SUPPORT)},
               {{0, 1, 8000, 640, 0}, ai_err(MI_ERR_NOT_SUPPORT)},
               {{0, 1, 16000, 0, 0}, ai_err(MI_ERR_ILLEGAL_PARAM)},
               {{0, 1, 16000, 4097, 0}, ai_err(MI_ERR_ILLEGAL_PARAM)}};
    for (BadAttr &b : bad) EXPECT_EQ(MI_AI_Open(0, &b.attr), b.code) << b.attr.u32PeriodSize;
    EXPECT_EQ(MI_AI_GetAttr(0, &a), ai_err(MI_ERR_UNEXIST));
    ASSERT_EQ(MI_AI_Open(0, &a), 0);
    EXPECT_EQ(MI_AI_Open(0, &a), ai_err(MI_ERR_EXIST));
    MI_SYS_ChnPort_t p{E_MI_MODULE_ID_AI, 0, 0, 0}, p2{E_MI_MODULE_ID_AI, 0, 2, 0};
    EXPECT_EQ(MI_SYS_SetChnOutputPortDepth(0, &p2, 1, 2), ai_err(MI_ERR_INVALID_CHNID));
    EXPECT_EQ(MI_AI_EnableChnGroup(0, 0), ai_err(MI_ERR_NOT_CONFIG));
    EXPECT_EQ(MI_AI_SetIfGain(1, 0, 0), ai_err(MI_ERR_NOT_CONFIG));
    EXPECT_EQ(MI_AI_AttachIf(0, &bad_if, 1), ai_err(MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AI_AttachIf(0, &ifs, 1), 0);
    EXPECT_EQ(MI_AI_SetIfGain(2, 0, 0), ai_err(MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AI_SetIfGain(1, -61, 0), ai_err(MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AI_SetGain(0, 0, &gain, 1), ai_err(MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AI_SetGain(0, 2, &gain, 1), ai_err(MI_ERR_INVALID_CHNID));
    EXPECT_EQ(MI_AI_Read(0, 0, &f, nullptr, 0), ai_err(MI_ERR_NOT_ENABLE));
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
    EXPECT_EQ(MI_AI_Read(0, 0, &f, nullptr, 0), ai_err(MI_ERR_NOT_CONFIG));  // no depth yet
    ASSERT_EQ(MI_SYS_SetChnOutputPortDepth(0, &p, 1, 2), 0);
    EXPECT_EQ(MI_AI_Read(0, 0, &f, &f, 0), ai_err(MI_ERR_NOT_SUPPORT));
    EXPECT_EQ(MI_AI_Read(0, 0, &f, nullptr, -1), ai_err(MI_ERR_TIMEOUT));  // the manual clock never waits
    sim_clock_advance_us(80000);
    ASSERT_EQ(MI_AI_Read(0, 0, &f, nullptr, 0), 0);
    MI_AI_Frame_t f2;
    EXPECT_EQ(MI_AI_Read(0, 0, &f2, nullptr, 0), ai_err(MI_ERR_NOBUF));  // user depth 1 held
    MI_AI_Frame_t stranger = f;
    stranger.apVirAddr[0] = &gain;
    EXPECT_EQ(MI_AI_ReleaseData(0, 0, &stranger, nullptr), ai_err(MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AI_ReleaseData(0, 0, &f, nullptr), 0);
    EXPECT_EQ(MI_AI_ReleaseData(0, 0, &f, nullptr), ai_err(MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AI_Close(0), ai_err(MI_ERR_NOT_DISABLE));
    ASSERT_EQ(MI_AI_DisableChnGroup(0, 0), 0);
    EXPECT_EQ(MI_AI_Close(0), 0);
    // A refused call changes nothing: the failed one answers its code and does no work.
    sim_fault_inject("MI_AI_Open", 1, ai_err(MI_ERR_FAILED));
    EXPECT_EQ(MI_AI_Open(0, &a), ai_err(MI_ERR_FAILED));
    EXPECT_EQ(MI_AI_GetAttr(0, &a), ai_err(MI_ERR_UNEXIST));
    EXPECT_GE(sim_trace_find("MI_AI_Open(0,{0,1,16000,640,0})", 0), 0);
}

TEST_F(AudioDevices, RefusedGainKeepsTheOldOneAndAGainActsFromTheNextSample) {
    sim_knob_set_int("ai.scene", 3);
    open_ai(1, 16);
    ASSERT_EQ(MI_AI_SetIfGain(1, 0, 6), 0);
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
    sim_clock_advance_us(40000);
    const double before = rms_db(take(0));
    EXPECT_NEAR(before, -14, 0.1);
    EXPECT_EQ(MI_AI_SetIfGain(1, 0, 31), ai_err(MI_ERR_ILLEGAL_PARAM));
    sim_clock_advance_us(40000);
    EXPECT_NEAR(rms_db(take(0)), before, 0.01);
    // Half a period later the gain changes: the second half of that period carries it.
    sim_clock_advance_us(20000);
    MI_S8 g = -20;
    ASSERT_EQ(MI_AI_SetGain(0, 0, &g, 1), 0);
    sim_clock_advance_us(20000);
    std::vector<int16_t> s = take(0);
    EXPECT_NEAR(rms_db(std::vector<int16_t>(s.begin(), s.begin() + 320)), -14, 0.1);
    EXPECT_NEAR(rms_db(std::vector<int16_t>(s.begin() + 320, s.end())), -34, 0.1);
}

TEST_F(AudioDevices, QueueDropsTheOldestAndGroupsGetPeriodsFromTheirEnable) {
    open_ai(2, 3);
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
    sim_clock_advance_us(50000);  // period 0 done, period 1 under way: group 1 misses it
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 1), 0);
    sim_clock_advance_us(8 * 40000);
    uint64_t produced = 0, dropped = 0;
    ASSERT_EQ(sim_ai_counters(0, &produced, &dropped), 0);
    EXPECT_EQ(produced, 9u);
    EXPECT_EQ(dropped, 6u);
    ASSERT_EQ(sim_ai_counters(1, &produced, &dropped), 0);
    EXPECT_EQ(produced, 7u);  // periods 2..8
    EXPECT_EQ(dropped, 4u);
    MI_AI_Frame_t f;
    take(0, &f);
    EXPECT_EQ(f.u64Seq, 6u);
    take(1, &f);
    EXPECT_EQ(f.u64Seq, 6u);
    EXPECT_EQ(sim_ai_counters(2, &produced, &dropped), -1);
}

TEST_F(AudioDevices, FrameBytesKnobShortensOrLengthensEveryFrame) {
    for (int bytes : {1000, 1500}) {
        sim_knob_set_int("ai.frame_bytes", bytes);
        sim_knob_set_int("ai.scene", 3);
        open_ai();
        ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
        sim_clock_advance_us(40000);
        MI_AI_Frame_t f;
        std::vector<int16_t> s = take(0, &f);
        EXPECT_EQ(f.u32Byte[0], (MI_U32)bytes);
        if (bytes > 1280) {
            EXPECT_EQ(s.back(), 0);  // past the period: zeros
        }
        EXPECT_NE(s[1], 0);
        ASSERT_EQ(MI_AI_DisableChnGroup(0, 0), 0);
        ASSERT_EQ(MI_AI_Close(0), 0);
    }
}

TEST_F(AudioDevices, AFrameHeldWhenTheDeviceClosesStaysValid) {
    sim_knob_set_int("ai.scene", 3);
    for (int exit : {0, 1}) {
        open_ai(2, 5);
        ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
        sim_clock_advance_us(40000);
        MI_AI_Frame_t f;
        ASSERT_EQ(MI_AI_Read(0, 0, &f, nullptr, 0), 0);
        const std::vector<int16_t> before((int16_t *)f.apVirAddr[0], (int16_t *)f.apVirAddr[0] + kPeriod);
        if (exit) {
            ASSERT_EQ(MI_SYS_Exit(0), 0);
            ASSERT_EQ(MI_SYS_Init(0), 0);
        } else {
            ASSERT_EQ(MI_AI_DisableChnGroup(0, 0), 0);
            ASSERT_EQ(MI_AI_Close(0), 0);
        }
        // A capture thread still working on its frame reads and writes it safely.
        int16_t *p = (int16_t *)f.apVirAddr[0];
        EXPECT_EQ(std::vector<int16_t>(p, p + kPeriod), before) << (exit ? "exit" : "close");
        p[0] = 1;
        EXPECT_EQ(MI_AI_ReleaseData(0, 0, &f, nullptr), ai_err(MI_ERR_UNEXIST));
    }
}

TEST_F(AudioDevices, EchoRoomOfManyTapsIsReadWhole) {
    // 4000 taps written out at full length, the only non-zero one last: the echo comes
    // 3999 samples after the speaker.
    std::string ir;
    for (int k = 0; k < 3999; k++) ir += "0.000000000000000000,";
    ir += "1";
    ASSERT_GT(ir.size(), 65536u);
    sim_knob_set_str("echo.ir", ir.c_str());
    sim_knob_set_int("echo.delay_samples", 0);
    sim_knob_set_int("echo.gain_db", 0);
    sim_knob_set_int("ai.scene", 0);
    open_ao();
    open_ai(1, 16);
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
    std::vector<int16_t> click(kPeriod, 0);
    click[0] = 5000;
    ASSERT_EQ(MI_AO_Write(0, click.data(), kPeriod * 2, 0, 0), 0);
    std::vector<int16_t> mic;
    for (int k = 0; k < 8; k++) {
        sim_clock_advance_us(40000);
        std::vector<int16_t> s = take(0);
        mic.insert(mic.end(), s.begin(), s.end());
    }
    for (size_t i = 0; i < mic.size(); i++) ASSERT_EQ(mic[i], i == 3999 ? 5000 : 0) << i;
}

TEST_F(AudioDevices, BadCaptureFileFailsOpen) {
    const std::string text = dir_ + "/text.wav", stereo = dir_ + "/stereo.wav";
    FILE *t = fopen(text.c_str(), "w");
    fputs("hello", t);
    fclose(t);
    ASSERT_TRUE(dravik_wav::write(stereo, std::vector<int16_t>(200), 16000, 2));
    MI_AI_Attr_t a = ai_attr();
    for (const std::string &path : {text, stereo, dir_ + "/missing.wav"}) {
        sim_knob_set_str("ai.ref_file", path.c_str());
        EXPECT_EQ(MI_AI_Open(0, &a), ai_err(MI_ERR_FAILED)) << path;
    }
    sim_knob_set_str("ai.ref_file", "");
    sim_knob_set_int("echo.delay_samples", 16001);
    EXPECT_EQ(MI_AI_Open(0, &a), ai_err(MI_ERR_FAILED));
}

TEST_F(AudioDevices, PlaybackCodesVolumesMuteAndTheSpeakerFile) {
    const std::string out = dir_ + "/spk.wav";
    sim_knob_set_str("ao.out_file", out.c_str());
    MI_AO_Attr_t a = ao_attr();
    int16_t buf[640];
    for (int i = 0; i < 640; i++) buf[i] = (int16_t)(1000 + i);
    EXPECT_EQ(MI_AO_Write(0, buf, 1280, 0, 0), ao_err(MI_ERR_UNEXIST));
    MI_AO_Attr_t stereo = a;
    stereo.u32ChnCnt = 2;
    EXPECT_EQ(MI_AO_Open(0, &stereo), ao_err(MI_ERR_NOT_SUPPORT));
    ASSERT_EQ(MI_AO_Open(0, &a), 0);
    EXPECT_EQ(MI_AO_Open(0, &a), ao_err(MI_ERR_EXIST));
    EXPECT_EQ(MI_AO_Write(0, buf, 1280, 0, 0), ao_err(MI_ERR_NOT_CONFIG));
    EXPECT_EQ(MI_AO_SetIfVolume(1, 0, 0), ao_err(MI_ERR_NOT_CONFIG));
    EXPECT_EQ(MI_AO_AttachIf(0, 2, 0), ao_err(MI_ERR_ILLEGAL_PARAM));
    ASSERT_EQ(MI_AO_AttachIf(0, 1, 0), 0);
    EXPECT_EQ(MI_AO_Write(0, buf, 1279, 0, 0), ao_err(MI_ERR_ILLEGAL_PARAM));
    // The board's percentage volume wraps past the range: refused, the old volume stays.
    ASSERT_EQ(MI_AO_SetVolume(0, -6, 0, 0), 0);
    EXPECT_EQ(MI_AO_SetVolume(0, 31, 0, 0), ao_err(MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AO_SetVolume(0, -61, 0, 0), ao_err(MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AO_SetIfVolume(1, 0, 40), ao_err(MI_ERR_ILLEGAL_PARAM));
    ASSERT_EQ(MI_AO_Write(0, buf, 640, 0, 0), 0);  // 320 samples
    sim_clock_advance_us(20000);                     // all played
    sim_clock_advance_us(10000);                     // 160 dry samples
    ASSERT_EQ(MI_AO_SetMute(0, 2, 0, 0), 0);         // any non-zero mutes
    ASSERT_EQ(MI_AO_Write(0, buf, 320, 0, 0), 0);
    sim_clock_advance_us(10000);
    ASSERT_EQ(MI_AO_SetMute(0, 0, 0, 0), 0);
    ASSERT_EQ(MI_AO_Write(0, buf, 4, 0, 0), 0);
    sim_clock_advance_us(20000);                     // trailing dry samples are not written
    EXPECT_EQ(sim_ao_samples_played(), 320u + 160u + 2u);
    // The file is readable while the device is still open.
    dravik_wav::Wav w;
    ASSERT_TRUE(dravik_wav::read(out, w));
    ASSERT_EQ(w.samples.size(), 320u + 160u + 160u + 2u);
    for (int i = 0; i < 320; i++) ASSERT_EQ(w.samples[i], sat(buf[i] * db(-6))) << i;
    for (int i = 320; i < 640; i++) ASSERT_EQ(w.samples[i], 0) << i;
    EXPECT_EQ(w.samples[640], sat(buf[0] * db(-6)));
    // Stopped: writes answer at once, what was queued is gone; Start plays again.
    ASSERT_EQ(MI_AO_Write(0, buf, 1280, 0, 0), 0);
    ASSERT_EQ(MI_AO_Stop(0), 0);
    EXPECT_EQ(MI_AO_Write(0, buf, 1280, 0, -1), ao_err(MI_ERR_NOT_ENABLE));
    sim_clock_advance_us(40000);
    EXPECT_EQ(sim_ao_samples_played(), 482u);
    ASSERT_EQ(MI_AO_Start(0), 0);
    ASSERT_EQ(MI_AO_Write(0, buf, 1280, 0, 0), 0);
    sim_clock_advance_us(40000);
    EXPECT_EQ(sim_ao_samples_played(), 482u + 640u);
    // The manual clock queues each write whole on top of what waits, whatever its time-out.
    ASSERT_EQ(MI_AO_Write(0, buf, 1280, 0, -1), 0);
    ASSERT_EQ(MI_AO_Write(0, buf, 1280, 0, 0), 0);
    ASSERT_EQ(MI_AO_Write(0, buf, 640, 0, -1), 0);
    sim_clock_advance_us(100000);
    EXPECT_EQ(sim_ao_samples_played(), 482u + 640u + 1600u);
    EXPECT_EQ(MI_SYS_Exit(0), 0);  // closes the device
    ASSERT_EQ(MI_SYS_Init(0), 0);
    EXPECT_EQ(MI_AO_Stop(0), ao_err(MI_ERR_UNEXIST));
}

// ---- real-time clock ----

TEST_F(AudioDevices, RealTimeReadsArePaced) {
    sim_clock_set_manual(0);
    sim_knob_set_int("ai.scene", 1);
    open_ai(3, 5);
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; k++) take_blocking(0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 190);  // five 40 ms periods
    EXPECT_LT(ms, 2000);
    MI_AI_Frame_t f;
    EXPECT_EQ(MI_AI_Read(0, 0, &f, nullptr, 1), ai_err(MI_ERR_TIMEOUT));
}

TEST_F(AudioDevices, RealTimeReaderIsWokenByDisableAndExit) {
    sim_clock_set_manual(0);
    // 256 ms periods: each reader below waits far longer than the 30 ms until it is woken.
    struct Case {
        const char *what;
        MI_S32 (*wake)();
    } cases[] = {{"disable", [] { return MI_AI_DisableChnGroup(0, 0); }},
                 {"exit", [] { return MI_SYS_Exit(0); }}};
    for (const Case &c : cases) {
        open_ai(3, 5, 4096);
        ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(c.wake(), 0) << c.what;
        });
        const auto t0 = std::chrono::steady_clock::now();
        MI_AI_Frame_t f;
        EXPECT_NE(MI_AI_Read(0, 0, &f, nullptr, -1), 0) << c.what;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 200) << c.what;
        waker.join();
        if (!sim_sys_is_ready()) {
            ASSERT_EQ(MI_SYS_Init(0), 0);
            MI_AI_Attr_t a;
            EXPECT_EQ(MI_AI_GetAttr(0, &a), ai_err(MI_ERR_UNEXIST));  // Exit closed it
        } else {
            ASSERT_EQ(MI_AI_Close(0), 0);
        }
    }
}

TEST_F(AudioDevices, LongRealTimeGapSkipsToTheLastPeriods) {
    // The manual clock stands at 1 s; the real one at the machine's uptime, hours or days on:
    // one gap of that length, which must not be computed sample by sample.
    sim_knob_set_int("ai.scene", 1);
    open_ao();
    open_ai(3, 5);
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 0), 0);
    ASSERT_EQ(MI_AI_EnableChnGroup(0, 1), 0);
    std::vector<int16_t> s(3 * kPeriod, 700);
    ASSERT_EQ(MI_AO_Write(0, s.data(), (MI_U32)(s.size() * 2), 0, 0), 0);
    const uint64_t start_us = sim_clock_now_us();
    sim_clock_set_manual(0);
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t produced = 0, dropped = 0;
    ASSERT_EQ(sim_ai_counters(0, &produced, &dropped), 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 500);
    const uint64_t periods = (sim_clock_now_us() - start_us) / 40000;
    EXPECT_NEAR((double)produced, (double)periods, 2);
    EXPECT_EQ(produced - dropped, 5u);  // the queue is full, the rest went
    EXPECT_EQ(sim_ao_samples_played(), s.size());  // what was queued played out
    // Capture goes on from there with the periods' numbers and time stamps (the real clock
    // may finish a period or two more meanwhile: the oldest of the five kept comes first).
    MI_AI_Frame_t f, r;
    ASSERT_EQ(MI_AI_Read(0, 0, &f, nullptr, 0), 0);
    MI_U64 now = 0;
    ASSERT_EQ(MI_SYS_GetCurPts(0, &now), 0);
    ASSERT_EQ(MI_AI_Read(0, 1, &r, nullptr, 0), 0);
    uint64_t produced_after = 0;
    ASSERT_EQ(sim_ai_counters(0, &produced_after, nullptr), 0);
    EXPECT_GE(f.u64Seq, produced - 5);
    EXPECT_LE(f.u64Seq, produced_after - 5);
    EXPECT_GE(r.u64Seq, f.u64Seq);
    EXPECT_LE(r.u64Seq, produced_after - 5);
    EXPECT_LE(f.u64TimeStamp, now - 5 * 40000);
    EXPECT_GT(f.u64TimeStamp + 7 * 40000, now);
    EXPECT_EQ(r.u32Byte[0], kPeriod * 2);
    ASSERT_EQ(MI_AI_ReleaseData(0, 0, &f, nullptr), 0);
    ASSERT_EQ(MI_AI_ReleaseData(0, 1, &r, nullptr), 0);
}

TEST_F(AudioDevices, RealTimeWriteWaitsForRoomAndStopWakesIt) {
    sim_clock_set_manual(0);
    MI_AO_Attr_t a = ao_attr(160);  // 10 ms periods: 40 ms may wait in the queue
    ASSERT_EQ(MI_AO_Open(0, &a), 0);
    ASSERT_EQ(MI_AO_AttachIf(0, 1, 0), 0);
    std::vector<int16_t> s(4800, 100);  // 300 ms
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(MI_AO_Write(0, s.data(), (MI_U32)(s.size() * 2), 0, -1), 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 240);  // returns once the last sample is queued, 40 ms before it plays
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(MI_AO_Write(0, s.data(), (MI_U32)(s.size() * 2), 0, 5), ao_err(MI_ERR_TIMEOUT));
    // A writer waiting for room is woken by Stop, Close and MI_SYS_Exit.
    struct Case {
        const char *what;
        MI_S32 (*wake)();
        MI_S32 answer;
    } cases[] = {{"stop", [] { return MI_AO_Stop(0); }, ao_err(MI_ERR_NOT_ENABLE)},
                 {"close", [] { return MI_AO_Close(0); }, ao_err(MI_ERR_UNEXIST)},
                 {"exit", [] { return MI_SYS_Exit(0); }, ao_err(MI_ERR_SYS_NOTREADY)}};
    for (const Case &c : cases) {
        if (!sim_sys_is_ready()) {
            ASSERT_EQ(MI_SYS_Init(0), 0);
        }
        if (MI_AO_Start(0) != 0) {
            ASSERT_EQ(MI_AO_Open(0, &a), 0);
            ASSERT_EQ(MI_AO_AttachIf(0, 1, 0), 0);
        }
        // The waker acts once the writer is on its way into the write (a loaded machine may hold
        // the writer back longer than any fixed pause), and three seconds of sound to write leave
        // it long enough to be waiting by then.
        std::atomic<bool> writing{false};
        std::thread waker([&] {
            while (!writing.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(c.wake(), 0) << c.what;
        });
        std::vector<int16_t> longer(48000, 100);
        t0 = std::chrono::steady_clock::now();
        writing.store(true);
        EXPECT_EQ(MI_AO_Write(0, longer.data(), (MI_U32)(longer.size() * 2), 0, -1), c.answer) << c.what;
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 2900) << c.what;
        waker.join();
    }
}

}  // namespace
