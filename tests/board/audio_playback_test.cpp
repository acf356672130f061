// Playback against a playback device and a playback chain defined in this executable (they
// come before the emulator's for libdravik). The fake speaker keeps every sample it plays at
// its volume (the left side, digital plus interface volume, silent when muted); its writes can
// be held until a stop wakes them, so an interruption can be made to land inside a write. The
// fake chain adds chain_add to every sample of each 128-sample block and notes each block.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_algo.h"
#include "audio_codecs.h"
#include "dravik.h"
#include "dravik_host.h"
#include "dravik_test.h"
#include "mi_ao.h"
#include "mi_sys.h"
#include "audio_setup.h"
#include "sim.h"

using dravik_test::HostLogCapture;
using dravik_test::TempRoot;

namespace {

const int32_t kNotEnable = MI_DEF_ERR(E_MI_MODULE_ID_AO, MI_ERR_NOT_ENABLE);
const int32_t kIllegal = MI_DEF_ERR(E_MI_MODULE_ID_AO, MI_ERR_ILLEGAL_PARAM);

struct FakeAo {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::map<std::string, int32_t> fail_at;  // call name -> code, once
    bool open = false, started = false;
    int vol[2] = {0, 0}, if_vol[2] = {0, 0}, mute = 0;
    std::vector<int16_t> speaker;
    int hold_writes = 0;      // the next writes wait until a stop
    int waiting = 0;          // writers waiting now
    int writes = 0;
    int interrupt_after = -1; // an interruption from another thread after this many writes
    // chain
    AudioApcSwitch sw{};
    AudioProcessInit init{};
    AudioAgcConfig agc{};
    int low_in[7] = {0}, low_out[7] = {0}, curves = 0;
    int chain_add = 3;
    std::vector<std::vector<int16_t>> blocks;  // every block the chain ran on
    char apc_buf[64];
} g_ao;

int32_t call(const std::string &name, const std::string &args = "") {
    std::lock_guard<std::mutex> g(g_ao.m);
    g_ao.calls.push_back(name + (args.empty() ? "" : "(" + args + ")"));
    auto it = g_ao.fail_at.find(name);
    if (it == g_ao.fail_at.end()) return 0;
    int32_t code = it->second;
    g_ao.fail_at.erase(it);
    return code;
}

std::vector<std::string> calls_named(const std::string &prefix) {
    std::lock_guard<std::mutex> g(g_ao.m);
    std::vector<std::string> out;
    for (const auto &c : g_ao.calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

std::string args(std::initializer_list<long> v) {
    std::string s;
    for (long x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

}  // namespace

extern "C" {
MI_S32 MI_AO_Open(MI_AUDIO_DEV dev, MI_AO_Attr_t *a) {
    int32_t r = call("MI_AO_Open", args({(long)dev, a->enFormat, a->enSoundMode, a->enSampleRate, a->u32PeriodSize,
                                         a->u32ChnCnt, a->enOutSampleRate}));
    if (r == 0) {
        std::lock_guard<std::mutex> g(g_ao.m);
        g_ao.open = g_ao.started = true;
    }
    return r;
}
MI_S32 MI_AO_AttachIf(MI_AUDIO_DEV dev, MI_U32 itf, MI_U32 reserved) {
    return call("MI_AO_AttachIf", args({(long)dev, itf, reserved}));
}
MI_S32 MI_AO_SetVolume(MI_AUDIO_DEV dev, MI_S8 l, MI_S8 r, MI_U32 fade) {
    int32_t ret = call("MI_AO_SetVolume", args({(long)dev, l, r, fade}));
    if (ret == 0 && (l < -60 || l > 30 || r < -60 || r > 30)) ret = kIllegal;
    std::lock_guard<std::mutex> g(g_ao.m);
    if (ret == 0) {
        g_ao.vol[0] = l;
        g_ao.vol[1] = r;
    }
    return ret;
}
MI_S32 MI_AO_SetMute(MI_AUDIO_DEV dev, MI_BOOL l, MI_BOOL r, MI_U32 fade) {
    int32_t ret = call("MI_AO_SetMute", args({(long)dev, l, r, fade}));
    std::lock_guard<std::mutex> g(g_ao.m);
    if (ret == 0) g_ao.mute = l;
    return ret;
}
MI_S32 MI_AO_SetIfVolume(MI_U32 itf, MI_S8 l, MI_S8 r) {
    int32_t ret = call("MI_AO_SetIfVolume", args({(long)itf, l, r}));
    std::lock_guard<std::mutex> g(g_ao.m);
    if (ret == 0) {
        g_ao.if_vol[0] = l;
        g_ao.if_vol[1] = r;
    }
    return ret;
}
MI_S32 MI_AO_Write(MI_AUDIO_DEV, const void *data, MI_U32 bytes, MI_U64, MI_S32 ms) {
    std::unique_lock<std::mutex> g(g_ao.m);
    g_ao.calls.push_back("MI_AO_Write(" + std::to_string(bytes) + "," + std::to_string(ms) + ")");
    if (!g_ao.started) return kNotEnable;
    if (g_ao.hold_writes > 0) {
        g_ao.hold_writes--;
        g_ao.waiting++;
        g_ao.cv.notify_all();
        g_ao.cv.wait(g, [] { return !g_ao.started; });
        g_ao.waiting--;
        return kNotEnable;
    }
    double gain = g_ao.mute ? 0.0 : std::pow(10.0, (g_ao.vol[0] + g_ao.if_vol[0]) / 20.0);
    const auto *bytes_in = static_cast<const unsigned char *>(data);  // the caller's buffer may be odd
    for (MI_U32 i = 0; i < bytes / 2; ++i) {
        int16_t s;
        memcpy(&s, bytes_in + 2 * i, 2);
        g_ao.speaker.push_back((int16_t)std::max(-32768.0, std::min(32767.0, std::round(s * gain))));
    }
    bool interrupt = ++g_ao.writes == g_ao.interrupt_after;
    g.unlock();
    // An interruption from another thread between two blocks of a file.
    if (interrupt) std::thread([] { orv_interrupt_play_sound(); }).join();
    return 0;
}
MI_S32 MI_AO_Start(MI_AUDIO_DEV dev) {
    int32_t r = call("MI_AO_Start", std::to_string(dev));
    std::lock_guard<std::mutex> g(g_ao.m);
    if (r == 0) g_ao.started = true;
    return r;
}
MI_S32 MI_AO_Stop(MI_AUDIO_DEV dev) {
    int32_t r = call("MI_AO_Stop", std::to_string(dev));
    std::lock_guard<std::mutex> g(g_ao.m);
    if (r == 0) {
        g_ao.started = false;
        g_ao.cv.notify_all();
    }
    return r;
}
MI_S32 MI_AO_Close(MI_AUDIO_DEV dev) {
    int32_t r = call("MI_AO_Close", std::to_string(dev));
    std::lock_guard<std::mutex> g(g_ao.m);
    if (r == 0) g_ao.open = g_ao.started = false;
    g_ao.cv.notify_all();
    return r;
}

unsigned int IaaApc_GetBufferSize(const AudioApcSwitch *s) {
    call("IaaApc_GetBufferSize");
    g_ao.sw = *s;
    return sizeof g_ao.apc_buf;
}
unsigned int IaaApc_GetJsonFileSize(const char *) { return call("IaaApc_GetJsonFileSize"), 10; }
void *IaaApc_Init(void *buf, const AudioProcessInit *init, const AudioApcSwitch *) {
    if (call("IaaApc_Init")) return nullptr;
    g_ao.init = *init;
    return buf;
}
int IaaApc_Config(void *, const AudioAnrConfig *, const AudioEqConfig *, const AudioHpfConfig *, void *, void *,
                  const AudioAgcConfig *agc) {
    g_ao.agc = *agc;
    return call("IaaApc_Config") ? -1 : 0;
}
int IaaApc_NrReadJson(void *, void *, const char *, unsigned int) { return call("IaaApc_NrReadJson"); }
int IaaApc_SetAgcFreqBand(void *, const int[3]) { return call("IaaApc_SetAgcFreqBand"); }
int IaaApc_SetLowFreqCompressionRatioCurve(void *, const int in[7], const int out[7]) {
    memcpy(g_ao.low_in, in, sizeof g_ao.low_in);
    memcpy(g_ao.low_out, out, sizeof g_ao.low_out);
    return call("IaaApc_SetLowFreqCompressionRatioCurve");
}
int IaaApc_SetMidFreqCompressionRatioCurve(void *, const int[7], const int[7]) {
    return call("IaaApc_SetMidFreqCompressionRatioCurve");
}
int IaaApc_SetHighFreqCompressionRatioCurve(void *, const int[7], const int[7]) {
    return call("IaaApc_SetHighFreqCompressionRatioCurve");
}
int IaaApc_Run(void *, short *block) {
    std::lock_guard<std::mutex> g(g_ao.m);
    g_ao.blocks.emplace_back(block, block + 128);
    for (int i = 0; i < 128; ++i) block[i] = (short)(block[i] + g_ao.chain_add);
    return 0;
}
int IaaApc_GetNrResult(void *, short *out) {
    for (int i = 0; i < 128; ++i) out[i] = 7;
    return 0;
}
}  // extern "C"

namespace {

std::vector<int16_t> tone(double hz, double peak, size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = (int16_t)std::lround(peak * std::sin(2 * M_PI * hz * (double)i / 16000));
    return s;
}

std::vector<int16_t> g_decoded;
int collect(void *pcm, int bytes) {
    auto *s = static_cast<int16_t *>(pcm);
    g_decoded.insert(g_decoded.end(), s, s + bytes / 2);
    return 0;
}

int flag() { return __atomic_load_n(&interrupt_flag, __ATOMIC_SEQ_CST); }

class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        orv_api_audio_codecs_init();
        host_set_speaker_answers(0, 0, 0);
        reset_device();
    }
    void TearDown() override {
        Mstar_AO_exit();
        __atomic_store_n(&interrupt_flag, 0, __ATOMIC_SEQ_CST);
        reset_device();
    }
    static void reset_device() {
        std::lock_guard<std::mutex> g(g_ao.m);
        g_ao.calls.clear();
        g_ao.fail_at.clear();
        g_ao.speaker.clear();
        g_ao.blocks.clear();
        g_ao.vol[0] = g_ao.vol[1] = g_ao.if_vol[0] = g_ao.if_vol[1] = g_ao.mute = 0;
        g_ao.hold_writes = g_ao.writes = 0;
        g_ao.interrupt_after = -1;
        g_ao.chain_add = 3;
    }
    int start(const std::string &settings = "") {
        root_.write_file("/mnt/data/audioCfg.txt", "# playback test\n" + settings);
        host_clear_speaker_history();
        return Mstar_AO_init();
    }
    static std::vector<int16_t> speaker() {
        std::lock_guard<std::mutex> g(g_ao.m);
        return g_ao.speaker;
    }
    static std::vector<unsigned char> frame_packet(const std::vector<int16_t> &pcm) {
        unsigned char packet[ORV_AUDIO_MAX_PACKET];
        int n = orv_api_audio_encode_frame(pcm.data(), ORV_AUDIO_FRAME_BYTES, packet, sizeof packet);
        return n > 0 ? std::vector<unsigned char>(packet, packet + n) : std::vector<unsigned char>();
    }
    std::vector<unsigned char> opusenc(const std::vector<int16_t> &pcm) {
        std::string wav = root_.path("/prompt.wav"), ogg = root_.path("/prompt.opus");
        if (!dravik_test::write_wav(wav, pcm, 16000)) return {};
        if (system(("opusenc --quiet " + wav + " " + ogg).c_str()) != 0) return {};
        return dravik_test::read_bytes(ogg);
    }
    TempRoot root_;
    dravik_test::StdoutCapture out_;
};

TEST_F(Playback, StartUpMakesItsCallsInOrderAndLeavesTheSpeakerOff) {
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(calls_named("MI_"), (std::vector<std::string>{"MI_AO_Open(0,0,1,16000,640,1,16000)",
                                                             "MI_AO_AttachIf(0,1,0)", "MI_AO_SetVolume(0,15,15,0)",
                                                             "MI_AO_SetIfVolume(1,0,0)"}));
    // No tuning file, no band, the three curves always.
    EXPECT_EQ(calls_named("Iaa"),
              (std::vector<std::string>{"IaaApc_GetBufferSize", "IaaApc_Init", "IaaApc_Config",
                                        "IaaApc_SetLowFreqCompressionRatioCurve",
                                        "IaaApc_SetMidFreqCompressionRatioCurve",
                                        "IaaApc_SetHighFreqCompressionRatioCurve"}));
    EXPECT_EQ(g_ao.agc.user_mode, 1u);
    EXPECT_EQ(g_ao.init.point_number, 128u);
    EXPECT_EQ(g_ao.low_in[0], -80);
    EXPECT_EQ(g_ao.low_out[0], -5);
    EXPECT_EQ(std::string(host_speaker_history()), "i0");
    std::string text = out_.text();
    EXPECT_NE(text.find("[audio_ao_chn_init "), std::string::npos);
    EXPECT_EQ(text.find("failed"), std::string::npos);

    EXPECT_EQ(start("ao_volume = 10,5\nao_if_volume = -3,4\nao_agc_compressratio_low_in = -70,-50,-30,-10,0,0,0\n"), 0);
    EXPECT_EQ(calls_named("MI_AO_SetVolume").back(), "MI_AO_SetVolume(0,10,5,0)");
    EXPECT_EQ(calls_named("MI_AO_SetIfVolume").back(), "MI_AO_SetIfVolume(1,-3,4)");
    EXPECT_EQ(g_ao.low_in[0], -70);

    EXPECT_EQ(Mstar_AO_exit(), 0);
    EXPECT_EQ(calls_named("MI_AO_Close"), (std::vector<std::string>{"MI_AO_Close(0)"}));
}

TEST_F(Playback, AFailingDeviceCallIsAnsweredAndEndsTheDeviceStep) {
    const char *steps[] = {"MI_AO_Open", "MI_AO_AttachIf", "MI_AO_SetVolume", "MI_AO_SetIfVolume"};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(steps[k]);
        reset_device();
        g_ao.fail_at[steps[k]] = kIllegal;
        HostLogCapture log;
        EXPECT_EQ(start(), kIllegal);
        auto seen = calls_named("MI_AO_");
        ASSERT_EQ(seen.size(), (size_t)k + 1);
        EXPECT_EQ(seen.back().substr(0, strlen(steps[k])), steps[k]);
        char line[64];
        snprintf(line, sizeof line, "Mstar_AO_init error,ret=0x%x\n", (unsigned)kIllegal);
        EXPECT_TRUE(log.contains(line, 0));
        EXPECT_EQ(std::string(host_speaker_history()), "i0");
        // The maximum is stored right after AttachIf; until then it stays 0,0.
        log.clear();
        set_speaker_vol_percentage(100);
        EXPECT_TRUE(log.contains(k < 2 ? "max is {0,0}" : "max is {15,15}", 1));
    }
}

TEST_F(Playback, WithoutAChainPcmPlaysUnprocessed) {
    g_ao.fail_at["IaaApc_Init"] = 1;
    EXPECT_EQ(start(), -1);
    EXPECT_NE(out_.text().find("APC init error\r"), std::string::npos);
    reset_device();
    g_ao.fail_at["IaaApc_Config"] = 1;
    EXPECT_EQ(start(), -1);  // a chain whose Config failed does not run either
    std::vector<int16_t> pcm = tone(1000, 1000, 640), copy = pcm;
    EXPECT_EQ(play_sound_ex(pcm.data(), 1280), 0);
    EXPECT_EQ(pcm, copy);
    EXPECT_TRUE(g_ao.blocks.empty());
}

TEST_F(Playback, PercentageVolumeTable) {
    struct Case { int percent, left, right; };
    struct Table { const char *settings; int max_l, max_r; std::vector<Case> cases; } tables[] = {
        {"", 15, 15, {{0, -60, -60}, {1, -26, -26}, {50, -6, -6}, {100, 15, 15}, {150, 15, 15}, {-5, -60, -60}}},
        {"ao_volume = 10,5\n", 10, 5,
         {{0, -60, -60}, {1, -26, -26}, {50, -8, -11}, {100, 10, 5}, {150, 10, 5}, {-5, -60, -60}}},
        // A maximum beyond what the device takes saturates instead of wrapping, and is refused.
        {"ao_volume = 400,15\n", 400, 15, {{100, 127, 15}}},
    };
    for (const auto &t : tables) {
        start(t.settings);
        for (const auto &c : t.cases) {
            SCOPED_TRACE(std::to_string(c.percent) + " % of " + std::to_string(t.max_l));
            HostLogCapture log;
            bool accepted = c.left <= 30;
            EXPECT_EQ(set_speaker_vol_percentage(c.percent), accepted ? 0 : kIllegal);
            EXPECT_EQ(calls_named("MI_AO_SetVolume").back(), "MI_AO_SetVolume(0," + args({c.left, c.right, 0}) + ")");
            char line[160];
            snprintf(line, sizeof line,
                     "[Mstar_set_speaker_vol]pelko: set left=%d, right=%d, and vol_percent=%d, max is {%d,%d}", c.left,
                     c.right, c.percent < 0 ? 0 : c.percent > 100 ? 100 : c.percent, t.max_l, t.max_r);
            EXPECT_TRUE(log.contains(line, 1)) << line;
        }
    }
}

TEST_F(Playback, DecibelVolumeSaturatesAndMuteTakesTheLowEightBits) {
    ASSERT_EQ(start(), 0);
    struct { int db; int32_t answer; int passed; } vols[] = {
        {-10, 0, -10}, {30, 0, 30}, {200, kIllegal, 127}, {-300, kIllegal, -128}, {31, kIllegal, 31},
    };
    for (const auto &c : vols) {
        EXPECT_EQ(set_speaker_vol(c.db), c.answer) << c.db;
        EXPECT_EQ(calls_named("MI_AO_SetVolume").back(), "MI_AO_SetVolume(0," + args({c.passed, c.passed, 0}) + ")");
    }
    struct { int mute, passed; } mutes[] = {{0, 0}, {1, 1}, {0x100, 0}, {0x1FF, 255}};
    for (const auto &c : mutes) {
        HostLogCapture log;
        EXPECT_EQ(set_speaker_mute(c.mute), 0);
        EXPECT_EQ(calls_named("MI_AO_SetMute").back(), "MI_AO_SetMute(0," + args({c.passed, c.passed, 0}) + ")");
        EXPECT_TRUE(log.contains("[Mstar_set_speaker_mute]pelko: set mute_switch=" + std::to_string(c.passed), 1));
    }
}

TEST_F(Playback, AFrameIsDecodedZeroPaddedAndRunsTheChainBeforeTheWrite) {
    ASSERT_EQ(start("ao_volume = 0,0\n"), 0);
    std::vector<int16_t> src = tone(1000, 3000, 640);
    std::vector<unsigned char> packet = frame_packet(src);
    ASSERT_FALSE(packet.empty());
    std::vector<int16_t> decoded(640);
    ASSERT_EQ(orv_api_audio_decode_frame(packet.data(), (int)packet.size(), decoded.data(), 1280), 1280);
    // The test's own decode above moved the decoder on; a fresh one gives the same again.
    orv_api_audio_codecs_deinit();
    orv_api_audio_codecs_init();
    HostLogCapture log;
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), 0);
    EXPECT_TRUE(log.contains("Mstar_play_sound:", 1));
    ASSERT_EQ(g_ao.blocks.size(), 5u);
    std::vector<int16_t> want(decoded);
    for (auto &s : want) s = (int16_t)(s + 3);
    EXPECT_EQ(speaker(), want);
    EXPECT_EQ(calls_named("MI_AO_Write"), (std::vector<std::string>{"MI_AO_Write(1280,-1)"}));

    // What does not decode plays nothing and answers 0.
    std::vector<unsigned char> junk(1281, 0xFF);
    EXPECT_EQ(play_sound(junk.data(), 1280), 0);  // a frame
    EXPECT_EQ(play_sound(junk.data(), 1281), 0);  // a file
    EXPECT_EQ(play_sound(nullptr, 0), 0);
    EXPECT_EQ(play_sound(nullptr, 5000), 0);
    EXPECT_EQ(calls_named("MI_AO_Write").size(), 1u);
    EXPECT_TRUE(log.contains("opus play sound file,length=1281\n", 1));
}

TEST_F(Playback, AWriteFailureOfAFrameIsLoggedAndAnswered) {
    ASSERT_EQ(start(), 0);
    std::vector<unsigned char> packet = frame_packet(tone(500, 2000, 640));
    interrupt_play_sound();
    // play_sound restarts the device; a start that fails leaves it stopped.
    g_ao.fail_at["MI_AO_Start"] = kIllegal;
    HostLogCapture log;
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), kNotEnable);
    char line[64];
    snprintf(line, sizeof line, "Mstar_play_sound error,ret=0x%x\n", (unsigned)kNotEnable);
    EXPECT_TRUE(log.contains(line, 0));
}

TEST_F(Playback, AWholeFileGoesStraightToTheDeviceAtItsVolume) {
    ASSERT_EQ(start("ao_volume = 0,0\nao_if_volume = -6,0\n"), 0);
    std::vector<unsigned char> ogg = opusenc(tone(440, 8000, 16000));
    ASSERT_GT(ogg.size(), 1281u);
    g_decoded.clear();
    ASSERT_EQ(orv_api_audio_decode_file(ogg.data(), (int)ogg.size(), collect), 0);
    EXPECT_EQ(play_sound(ogg.data(), (int)ogg.size()), 0);
    EXPECT_TRUE(g_ao.blocks.empty());  // no chain on file blocks
    std::vector<int16_t> heard = speaker();
    ASSERT_EQ(heard.size(), g_decoded.size());
    double g = std::pow(10.0, -6 / 20.0);
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], (int16_t)std::round(g_decoded[i] * g)) << i;
    // 20 ms blocks of an opusenc file (the first one shortened by the file's pre-skip).
    auto writes = calls_named("MI_AO_Write");
    ASSERT_GT(writes.size(), 2u);
    EXPECT_EQ(writes[1], "MI_AO_Write(640,-1)");
}

TEST_F(Playback, PcmThatIsNoWholeNumberOfBlocksPlaysExactlyItsSamples) {
    ASSERT_EQ(start("ao_volume = 0,0\n"), 0);
    std::vector<int16_t> src = tone(300, 5000, 500);
    // 1000 bytes: three blocks and 232 bytes, in a buffer that ends there (ASan sees any byte
    // past it) and in one followed by guard bytes.
    auto *exact = new int16_t[500];
    memcpy(exact, src.data(), 1000);
    EXPECT_EQ(play_sound_ex(exact, 1000), 0);
    std::vector<unsigned char> guarded(1000 + 64, 0xA5);
    memcpy(guarded.data(), src.data(), 1000);
    EXPECT_EQ(play_sound_ex(guarded.data(), 1000), 0);
    for (size_t i = 1000; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xA5) << i;

    std::vector<int16_t> want(src);
    for (auto &s : want) s = (int16_t)(s + 3);
    EXPECT_EQ(std::vector<int16_t>(exact, exact + 500), want);  // processed in place
    EXPECT_EQ(memcmp(guarded.data(), want.data(), 1000), 0);
    std::vector<int16_t> heard = speaker();
    ASSERT_EQ(heard.size(), 1000u);
    EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + 500), want);
    // The tail ran as its own 116 samples followed by silence: no stray samples, no click.
    ASSERT_EQ(g_ao.blocks.size(), 8u);
    const std::vector<int16_t> &tail = g_ao.blocks[3];
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 116, src.begin() + 384));
    for (size_t i = 116; i < 128; ++i) EXPECT_EQ(tail[i], 0) << i;
    delete[] exact;

    // An odd pointer is processed through the work block too.
    std::vector<unsigned char> odd(1 + 512);
    memcpy(odd.data() + 1, src.data(), 512);
    EXPECT_EQ(play_sound_ex(odd.data() + 1, 512), 0);
    int16_t first;
    memcpy(&first, odd.data() + 1, 2);
    EXPECT_EQ(first, (int16_t)(src[0] + 3));

    size_t writes = calls_named("MI_AO_Write").size();
    EXPECT_EQ(play_sound_ex(nullptr, 100), -1);
    EXPECT_EQ(play_sound_ex(guarded.data(), 0), -1);
    EXPECT_EQ(play_sound_ex(guarded.data(), -4), -1);
    EXPECT_EQ(calls_named("MI_AO_Write").size(), writes);
}

TEST_F(Playback, DumpsWhileTheDebugSwitchIsSet) {
    root_.write_file("/mnt/sdcard/.keep", "");
    audio_dump_init();
    audio_set_debug_enabled(1);
    ASSERT_EQ(start(), 0);
    std::vector<int16_t> pcm = tone(1000, 1000, 200);  // one block and a 144-byte tail
    std::vector<int16_t> orig = pcm;
    EXPECT_EQ(play_sound_ex(pcm.data(), 400), 0);
    audio_set_debug_enabled(0);
    for (auto &row : audio_debug)
        if (row.file) fflush(row.file);
    auto ori = dravik_test::read_bytes(root_.path("/mnt/sdcard/ao_dump.pcm"));
    auto nr = dravik_test::read_bytes(root_.path("/mnt/sdcard/ao_nr_dump.pcm"));
    auto apc = dravik_test::read_bytes(root_.path("/mnt/sdcard/ao_apc_dump.pcm"));
    ASSERT_EQ(ori.size(), 400u);
    EXPECT_EQ(memcmp(ori.data(), orig.data(), 400), 0);
    EXPECT_EQ(nr.size(), 400u);
    ASSERT_EQ(apc.size(), 400u);
    EXPECT_EQ(memcmp(apc.data(), pcm.data(), 400), 0);
    for (auto &row : audio_debug)
        if (row.file) {
            fclose(row.file);
            row.file = nullptr;
        }
}

TEST_F(Playback, AFileInterruptedMidWayStopsAndTheDeviceIsRestarted) {
    ASSERT_EQ(start(), 0);
    std::vector<unsigned char> ogg = opusenc(tone(440, 8000, 32000));  // 2 s, 100 blocks
    ASSERT_GT(ogg.size(), 1281u);
    g_ao.interrupt_after = 30;
    HostLogCapture log;
    EXPECT_EQ(play_sound(ogg.data(), (int)ogg.size()), 0);
    // The blocks before the interruption were heard, the rest was dropped.
    size_t heard = speaker().size();
    EXPECT_EQ(calls_named("MI_AO_Write").size(), 30u);
    EXPECT_GT(heard, 29u * 320);
    EXPECT_LE(heard, 30u * 320);
    EXPECT_TRUE(log.contains("[mstar_play_file ", 2));
    EXPECT_EQ(std::string(host_speaker_history()), "i001");  // off, then on again
    auto ctl = calls_named("MI_AO_St");
    EXPECT_EQ(ctl, (std::vector<std::string>{"MI_AO_Stop(0)", "MI_AO_Start(0)"}));
    EXPECT_EQ(flag(), 0);
    // The next sound plays at once.
    std::vector<unsigned char> packet = frame_packet(tone(500, 2000, 640));
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), 0);
    EXPECT_EQ(speaker().size(), heard + 640);
}

TEST_F(Playback, AnInterruptionWhileTheFramePathWaitsInItsWriteIsNotLost) {
    ASSERT_EQ(start(), 0);
    std::vector<unsigned char> packet = frame_packet(tone(500, 2000, 640));
    g_ao.hold_writes = 1;
    std::atomic<int> answer{-99};
    std::thread player([&] { answer = play_sound(packet.data(), (int)packet.size()); });
    {
        std::unique_lock<std::mutex> g(g_ao.m);
        g_ao.cv.wait(g, [] { return g_ao.waiting > 0; });
    }
    EXPECT_EQ(interrupt_play_sound(), 0);  // the stop reaches the waiting writer
    player.join();
    EXPECT_EQ(answer.load(), kNotEnable);
    EXPECT_EQ(flag(), 1);  // still seen as interrupted
    EXPECT_TRUE(speaker().empty());
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), 0);  // restarted and heard
    EXPECT_EQ(speaker().size(), 640u);
    EXPECT_EQ(calls_named("MI_AO_St"), (std::vector<std::string>{"MI_AO_Stop(0)", "MI_AO_Start(0)"}));
    EXPECT_EQ(std::string(host_speaker_history()), "i001");
}

TEST_F(Playback, PcmAfterAnInterruptionDoesNotRestartButTheNextPlaySoundDoes) {
    ASSERT_EQ(start(), 0);
    std::vector<int16_t> pcm = tone(1000, 1000, 640);
    EXPECT_EQ(interrupt_play_sound(), 0);
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(play_sound_by_pcm(pcm.data(), 1280), kNotEnable);  // flag ignored, no restart
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(play_sound_ex(pcm.data(), 1280), kNotEnable);  // flag cleared, speaker on, no restart
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(std::string(host_speaker_history()), "i001");
    EXPECT_TRUE(calls_named("MI_AO_Start").empty());
    EXPECT_EQ(play_sound_ex(pcm.data(), 1280), kNotEnable);  // still stopped
    std::vector<unsigned char> packet = frame_packet(pcm);
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), 0);
    EXPECT_EQ(calls_named("MI_AO_Start"), (std::vector<std::string>{"MI_AO_Start(0)"}));
    EXPECT_EQ(speaker().size(), 640u);
    EXPECT_EQ(std::string(host_speaker_history()), "i0011");
}

// Registered in the dying process: shows that exit handlers ran.
void report_at_exit() { fprintf(stderr, "host atexit ran\n"); }

TEST_F(Playback, WithoutItsSettingsFilePlaybackSetUpEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    root_.write_file("/mnt/data/kovra_a_asp_config.txt", "input_audio_framelen=640\n");
    EXPECT_EXIT(
        {
            atexit(report_at_exit);
            // Capture set-up leaves the audio-processing instance's worker running.
            root_.write_file("/mnt/data/audioCfg.txt", "# capture\n");
            Mstar_AI_init();
            remove(root_.path("/mnt/data/audioCfg.txt").c_str());
            Mstar_AO_init();
        },
        ::testing::ExitedWithCode(1), "Mstar_AO_init:exit\\(1\\).*host atexit ran");
    EXPECT_TRUE(calls_named("MI_AO_").empty());
}

}  // namespace
