// Playback on the emulated board: the playback device writes what the speaker plays into a WAV
// file (ao.out_file) and the playback chain is the emulator's. That file is what a listener
// hears, so the volume, the mute, the chain, an interruption and the restart all show in it.
// Most tests run on the manual clock (a write queues everything at once and the clock plays
// it); the interruption tests need the real-time clock, where a write waits for room.
// dravik-test-labels: threaded
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_algo.h"
#include "audio_codecs.h"
#include "audio_setup.h"
#include "dravik.h"
#include "dravik_host.h"
#include "dravik_test.h"
#include "mi_ao.h"
#include "mi_sys.h"
#include "sim.h"

using dravik_test::HostLogCapture;
using dravik_test::TempRoot;

namespace {

const int32_t kNotEnable = MI_DEF_ERR(E_MI_MODULE_ID_AO, MI_ERR_NOT_ENABLE);
const int32_t kIllegal = MI_DEF_ERR(E_MI_MODULE_ID_AO, MI_ERR_ILLEGAL_PARAM);
const int32_t kUnexist = MI_DEF_ERR(E_MI_MODULE_ID_AO, MI_ERR_UNEXIST);
const int32_t kBusy = MI_DEF_ERR(E_MI_MODULE_ID_AO, MI_ERR_BUSY);
const int kFrame = ORV_AUDIO_FRAME_SAMPLES;

// Every stage of the playback chain off: what goes in comes out.
const std::string kStagesOff = "ao_hpf_cfg=0\nao_anr_cfg=0\nao_eq_cfg=0\nao_agc_cfg=0\n";

// A sine whose RMS is `dbfs` relative to full scale (32768).
std::vector<int16_t> tone(double hz, double dbfs, size_t n) {
    const double peak = 32768.0 * std::pow(10.0, dbfs / 20.0) * std::sqrt(2.0);
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = (int16_t)std::lround(peak * std::sin(2 * M_PI * hz * (double)i / 16000));
    return s;
}

double level_db(const int16_t *x, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += (double)x[i] * x[i];
    return 10 * std::log10(e / (double)n / (32768.0 * 32768.0));
}

// What the speaker makes of a sample at `db` dB of volume: rounded to even, saturated.
std::vector<int16_t> at_volume(const std::vector<int16_t> &x, int db) {
    const double g = std::pow(10.0, db / 20.0);
    std::vector<int16_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double r = std::nearbyint(x[i] * g);
        y[i] = (int16_t)(r >= 32767 ? 32767 : r <= -32768 ? -32768 : r);
    }
    return y;
}

std::vector<int16_t> g_decoded;
int collect(void *pcm, int bytes) {
    auto *s = static_cast<int16_t *>(pcm);
    g_decoded.insert(g_decoded.end(), s, s + bytes / 2);
    return 0;
}

int flag() { return __atomic_load_n(&interrupt_flag, __ATOMIC_SEQ_CST); }

size_t trace_count(const std::string &prefix, size_t from = 0) {
    size_t n = 0;
    for (long at = sim_trace_find(prefix.c_str(), from); at >= 0; at = sim_trace_find(prefix.c_str(), (size_t)at + 1))
        ++n;
    return n;
}

// The full trace lines of the calls whose names start with one of the prefixes.
std::vector<std::string> traced(const std::vector<std::string> &prefixes) {
    std::vector<std::string> out;
    for (const auto &l : dravik_test::trace_lines())
        for (const auto &p : prefixes)
            if (l.compare(0, p.size(), p) == 0) out.push_back(l);
    return out;
}

class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        sim_clock_set_manual(1);
        MI_SYS_Init(0);
        orv_api_audio_codecs_deinit();  // a fresh frame decoder for every test
        orv_api_audio_codecs_init();
        host_set_speaker_answers(0, 0, 0);
        __atomic_store_n(&interrupt_flag, 0, __ATOMIC_SEQ_CST);
        sim_knob_set_str("ao.out_file", root_.path("/speaker.wav").c_str());
    }
    void TearDown() override {
        Mstar_AO_exit();
        audio_set_debug_enabled(0);
        __atomic_store_n(&interrupt_flag, 0, __ATOMIC_SEQ_CST);
        sim_reset();
    }
    int start(const std::string &settings = "") {
        root_.write_file("/mnt/data/audioCfg.txt", "# playback test\n" + settings);
        host_clear_speaker_history();
        sim_trace_clear();
        return Mstar_AO_init();
    }
    // The same chain as the board's, set up from the same settings: what IaaApc_Run makes.
    void make_peer_chain() {
        ASSERT_EQ(load_audio_config(), 0);
        const audio_apc_chain_params p = {"ao_", "audio_ao_apc_init", "/tmp/ao_apc", 0, 1};
        ASSERT_EQ(audio_apc_chain_init(&p, &peer()), 0);
        release_audio_config();
    }
    // Runs the peer chain over whole blocks of pcm (a short tail padded with zeros).
    std::vector<int16_t> peer_run(std::vector<int16_t> pcm) {
        for (size_t at = 0; at < pcm.size(); at += 128) {
            short block[128] = {0};
            size_t n = std::min<size_t>(128, pcm.size() - at);
            memcpy(block, pcm.data() + at, n * 2);
            IaaApc_Run(peer().apc, block);
            memcpy(pcm.data() + at, block, n * 2);
        }
        return pcm;
    }
    // Manual clock: plays everything queued (and a little silence, which the file only shows
    // once something plays after it); the inspector brings the device up to the clock.
    static void play_out(size_t samples) {
        sim_clock_advance_us((uint64_t)samples * 1000000 / 16000 + 20000);
        sim_ao_samples_played();
    }
    std::vector<int16_t> speaker_file() const {
        dravik_test::Wav w;
        EXPECT_TRUE(dravik_test::read_wav(root_.path("/speaker.wav"), w));
        return w.samples;
    }
    static std::vector<unsigned char> frame_packet(const std::vector<int16_t> &pcm, size_t at = 0) {
        unsigned char packet[ORV_AUDIO_MAX_PACKET];
        int n = orv_api_audio_encode_frame(pcm.data() + at, ORV_AUDIO_FRAME_BYTES, packet, sizeof packet);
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
    // Kept for the whole run, as the board keeps its chain: each set-up reuses the buffer.
    static audio_apc_chain &peer() {
        static audio_apc_chain chain{};
        return chain;
    }
};

TEST_F(Playback, StartUpTracesItsCallsWithTheirRecordsAndLeavesTheSpeakerOff) {
    EXPECT_EQ(play_sound_by_pcm("\0\0", 2), kUnexist);  // before set-up: the device's code
    ASSERT_EQ(start(), 0);
    // No tuning file, no band, no second AGC; the three curves always, after Config.
    EXPECT_EQ(traced({"MI_AO_", "Iaa"}),
              (std::vector<std::string>{
                  "IaaApc_GetBufferSize(sw)", "IaaApc_Init(buf,128,1,16000)", "IaaApc_Config(h)",
                  "IaaApc_SetLowFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-5,-5,-5,-5,-5,-5,-5})",
                  "IaaApc_SetMidFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-80,-60,-40,-20,0,0,0})",
                  "IaaApc_SetHighFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-80,-60,-40,-20,0,0,0})",
                  "MI_AO_Open(0,{0,1,16000,640,1,16000})", "MI_AO_AttachIf(0,1,0)", "MI_AO_SetVolume(0,15,15,0)",
                  "MI_AO_SetIfVolume(1,0,0)"}));
    EXPECT_EQ(std::string(host_speaker_history()), "i0");
    std::string text = out_.text();
    EXPECT_NE(text.find("[audio_ao_chn_init "), std::string::npos);
    EXPECT_EQ(text.find("failed"), std::string::npos);
    EXPECT_EQ(Mstar_AO_exit(), 0);
    EXPECT_GE(sim_trace_find("MI_AO_Close(0)", 0), 0);
    EXPECT_EQ(play_sound_by_pcm("\0\0", 2), kUnexist);  // after shut-down

    ASSERT_EQ(start("ao_volume = 10,5\nao_if_volume = -3,4\nao_agc_compressratio_high_out = -70,-50,-30,-10,0,0,0\n"),
              0);
    auto lines = traced({"MI_AO_Set", "IaaApc_SetHigh"});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "IaaApc_SetHighFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-70,-50,-30,-10,0,0,0})",
                         "MI_AO_SetVolume(0,10,5,0)", "MI_AO_SetIfVolume(1,-3,4)"}));
}

TEST_F(Playback, AFailingDeviceCallIsAnsweredAndEndsTheDeviceStep) {
    const char *steps[] = {"MI_AO_Open", "MI_AO_AttachIf", "MI_AO_SetVolume", "MI_AO_SetIfVolume"};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(steps[k]);
        Mstar_AO_exit();
        sim_fault_clear();
        sim_fault_inject(steps[k], 1, kBusy);
        HostLogCapture log;
        EXPECT_EQ(start(), kBusy);
        auto seen = dravik_test::trace_calls({"MI_AO_"});
        ASSERT_EQ(seen.size(), (size_t)k + 1);
        EXPECT_EQ(seen.back(), steps[k]);
        char line[64];
        snprintf(line, sizeof line, "Mstar_AO_init error,ret=0x%x\n", (unsigned)kBusy);
        EXPECT_TRUE(log.contains(line, 0));
        EXPECT_EQ(std::string(host_speaker_history()), "i0");
        // The maximum is stored right after AttachIf; until then it stays 0,0.
        log.clear();
        set_speaker_vol_percentage(100);
        EXPECT_TRUE(log.contains(k < 2 ? "max is {0,0}" : "max is {15,15}", 1));
    }
}

TEST_F(Playback, WithoutAChainPcmPlaysUnprocessed) {
    const std::vector<int16_t> pcm = tone(100, -30, kFrame);  // the high-pass would take most of it
    struct { const char *call; int32_t code; const char *printed; } cases[] = {
        {"IaaApc_Init", 1, "APC init error\r"}, {"IaaApc_Config", -1, "Config Error!"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        Mstar_AO_exit();
        sim_fault_inject(c.call, 1, c.code);
        EXPECT_EQ(start(), -1);
        EXPECT_NE(out_.text().find(c.printed), std::string::npos);
        std::vector<int16_t> buf = pcm;
        EXPECT_EQ(play_sound_ex(buf.data(), (int)buf.size() * 2), 0);
        EXPECT_EQ(buf, pcm);
        EXPECT_EQ(trace_count("IaaApc_Run"), 0u);
        play_out(buf.size());
        std::vector<int16_t> heard = speaker_file();
        ASSERT_EQ(heard.size(), pcm.size());  // each Open starts its file anew
        EXPECT_EQ(heard, at_volume(pcm, 15));
    }
}

TEST_F(Playback, VolumeTablesAndMute) {
    struct Case { int percent, left, right; };
    struct Table { const char *settings; int max_l, max_r; std::vector<Case> cases; } tables[] = {
        {"", 15, 15, {{0, -60, -60}, {1, -26, -26}, {50, -6, -6}, {100, 15, 15}, {150, 15, 15}, {-5, -60, -60}}},
        {"ao_volume = 10,5\n", 10, 5,
         {{0, -60, -60}, {1, -26, -26}, {50, -8, -11}, {100, 10, 5}, {150, 10, 5}, {-5, -60, -60}}},
        // A maximum beyond what the device takes saturates instead of wrapping, and is refused.
        {"ao_volume = 400,15\n", 400, 15, {{100, 127, 15}}},
    };
    for (const auto &t : tables) {
        Mstar_AO_exit();
        start(t.settings);
        for (const auto &c : t.cases) {
            SCOPED_TRACE(std::to_string(c.percent) + " % of " + std::to_string(t.max_l));
            HostLogCapture log;
            sim_trace_clear();
            EXPECT_EQ(set_speaker_vol_percentage(c.percent), c.left <= 30 ? 0 : kIllegal);
            char line[160];
            snprintf(line, sizeof line, "MI_AO_SetVolume(0,%d,%d,0)", c.left, c.right);
            EXPECT_EQ(traced({"MI_AO_SetVolume"}), std::vector<std::string>{line});
            snprintf(line, sizeof line,
                     "[Mstar_set_speaker_vol]pelko: set left=%d, right=%d, and vol_percent=%d, max is {%d,%d}", c.left,
                     c.right, c.percent < 0 ? 0 : c.percent > 100 ? 100 : c.percent, t.max_l, t.max_r);
            EXPECT_TRUE(log.contains(line, 1)) << line;
        }
    }
    // dB volume: saturated to 8 bits, and what the device refuses is answered.
    struct { int db; int32_t answer; int passed; } vols[] = {
        {-10, 0, -10}, {30, 0, 30}, {200, kIllegal, 127}, {-300, kIllegal, -128}, {31, kIllegal, 31},
    };
    for (const auto &c : vols) {
        sim_trace_clear();
        EXPECT_EQ(set_speaker_vol(c.db), c.answer) << c.db;
        EXPECT_EQ(traced({"MI_AO_SetVolume"}).at(0),
                  "MI_AO_SetVolume(0," + std::to_string(c.passed) + "," + std::to_string(c.passed) + ",0)");
    }
    struct { int mute, passed; } mutes[] = {{0, 0}, {1, 1}, {0x100, 0}, {0x1FF, 255}};
    for (const auto &c : mutes) {
        HostLogCapture log;
        sim_trace_clear();
        EXPECT_EQ(set_speaker_mute(c.mute), 0);
        std::string p = std::to_string(c.passed);
        EXPECT_EQ(traced({"MI_AO_SetMute"}).at(0), "MI_AO_SetMute(0," + p + "," + p + ",0)");
        EXPECT_TRUE(log.contains("[Mstar_set_speaker_mute]pelko: set mute_switch=" + p, 1));
    }
}

TEST_F(Playback, PcmAndAnOggOpusFilePlayUnprocessedAtTheirLevelAfterTheVolume) {
    ASSERT_EQ(start(), 0);  // chain at its defaults: neither road may pass through it
    const std::vector<int16_t> pcm = tone(1000, -35, 16000);
    ASSERT_NEAR(level_db(pcm.data(), pcm.size()), -35, 0.01);
    EXPECT_EQ(play_sound_by_pcm(pcm.data(), (unsigned)pcm.size() * 2), 0);
    play_out(pcm.size());
    std::vector<int16_t> heard = speaker_file();
    ASSERT_EQ(heard.size(), pcm.size());
    EXPECT_EQ(heard, at_volume(pcm, 15));
    EXPECT_NEAR(level_db(heard.data(), heard.size()), -20, 0.05);  // at the 15 dB maximum

    // At 50 % (-6 dB) a whole Ogg Opus file from opusenc: exactly its samples, straight to the
    // device in its 20 ms blocks.
    std::vector<unsigned char> ogg = opusenc(pcm);
    ASSERT_GT(ogg.size(), 1281u);
    g_decoded.clear();
    ASSERT_EQ(orv_api_audio_decode_file(ogg.data(), (int)ogg.size(), collect), 0);
    ASSERT_EQ(g_decoded.size(), pcm.size());
    ASSERT_EQ(set_speaker_vol_percentage(50), 0);
    sim_trace_clear();
    HostLogCapture log;
    EXPECT_EQ(play_sound(ogg.data(), (int)ogg.size()), 0);
    EXPECT_TRUE(log.contains("Mstar_play_sound:", 1));
    EXPECT_TRUE(log.contains(",opus play sound file,length=" + std::to_string(ogg.size()) + "\n", 1));
    EXPECT_EQ(trace_count("IaaApc_Run"), 0u);
    auto writes = traced({"MI_AO_Write"});
    ASSERT_GT(writes.size(), 2u);
    EXPECT_EQ(writes[1], "MI_AO_Write(0,640,0,-1)");
    play_out(pcm.size());
    heard = speaker_file();
    ASSERT_GE(heard.size(), 2 * pcm.size());
    std::vector<int16_t> file_part(heard.end() - (long)pcm.size(), heard.end());
    EXPECT_EQ(file_part, at_volume(g_decoded, -6));
    EXPECT_NEAR(level_db(file_part.data() + 1600, 12800), -41, 0.3);  // codec settling aside

    // Muted, the speaker plays silence; unmuted it is heard again.
    ASSERT_EQ(set_speaker_mute(1), 0);
    const uint64_t before = sim_ao_samples_played();
    EXPECT_EQ(play_sound_by_pcm(pcm.data(), 3200), 0);
    play_out(1600);
    EXPECT_EQ(sim_ao_samples_played() - before, 1600u);
    ASSERT_EQ(set_speaker_mute(0), 0);
    EXPECT_EQ(play_sound_by_pcm(pcm.data(), 3200), 0);
    play_out(1600);
    heard = speaker_file();
    ASSERT_GE(heard.size(), 3200u);
    EXPECT_EQ(std::vector<int16_t>(heard.end() - 1600, heard.end()),
              at_volume(std::vector<int16_t>(pcm.begin(), pcm.begin() + 1600), -6));
    EXPECT_EQ(level_db(heard.data() + heard.size() - 3200, 1600), -INFINITY);
}

TEST_F(Playback, CodedFramesPlayAsTheChainMakesThemOfTheDecodedPcm) {
    const std::vector<int16_t> src = tone(440, -35, 8 * kFrame);
    std::vector<std::vector<unsigned char>> packets;
    for (int k = 0; k < 8; ++k) packets.push_back(frame_packet(src, (size_t)k * kFrame));
    std::vector<int16_t> decoded(src.size());
    for (int k = 0; k < 8; ++k)
        ASSERT_EQ(orv_api_audio_decode_frame(packets[k].data(), (int)packets[k].size(), decoded.data() + k * kFrame,
                                             ORV_AUDIO_FRAME_BYTES),
                  ORV_AUDIO_FRAME_BYTES);

    struct { const char *name; std::string settings; } chains[] = {{"stages off", kStagesOff}, {"defaults", ""}};
    for (const auto &c : chains) {
        SCOPED_TRACE(c.name);
        Mstar_AO_exit();
        orv_api_audio_codecs_deinit();  // the board's decoder starts where the one above did
        orv_api_audio_codecs_init();
        ASSERT_EQ(start(c.settings), 0);
        make_peer_chain();
        for (const auto &p : packets) ASSERT_EQ(play_sound(p.data(), (int)p.size()), 0);
        EXPECT_EQ(trace_count("IaaApc_Run"), 8u * 5);
        EXPECT_EQ(trace_count("MI_AO_Write(0,1280,0,-1)"), 8u);
        play_out(src.size());
        std::vector<int16_t> heard = speaker_file();
        ASSERT_EQ(heard.size(), src.size());
        EXPECT_EQ(heard, at_volume(peer_run(decoded), 15));
        if (c.settings == kStagesOff) {
            EXPECT_EQ(heard, at_volume(decoded, 15));
            EXPECT_NEAR(level_db(heard.data() + kFrame, 7 * kFrame), -20, 0.5);
        }
    }

    // Up to 1280 bytes are one frame (a padded packet still decodes), 1281 bytes a file.
    std::vector<unsigned char> padded = packets[0];
    padded.resize(1281);
    ASSERT_EQ(opus_packet_pad(padded.data(), (int)packets[0].size(), 1280), OPUS_OK);
    sim_trace_clear();
    EXPECT_EQ(play_sound(padded.data(), 1280), 0);
    EXPECT_EQ(traced({"MI_AO_Write"}), std::vector<std::string>{"MI_AO_Write(0,1280,0,-1)"});
    ASSERT_EQ(opus_packet_pad(padded.data(), 1280, 1281), OPUS_OK);
    sim_trace_clear();
    EXPECT_EQ(play_sound(padded.data(), 1281), 0);  // no Ogg stream: nothing decoded
    EXPECT_EQ(trace_count("MI_AO_Write"), 0u);
}

TEST_F(Playback, WhatDoesNotDecodeWritesNothingAndAFailedWriteIsAnswered) {
    ASSERT_EQ(start(), 0);
    std::vector<unsigned char> junk(1281, 0xFF);
    struct { const void *data; int len; } cases[] = {
        {junk.data(), 1280}, {junk.data(), 1281}, {nullptr, 0}, {nullptr, 5000}, {junk.data(), 0}, {junk.data(), -3}};
    for (const auto &c : cases) EXPECT_EQ(play_sound(c.data, c.len), 0) << c.len;
    play_out(kFrame);
    EXPECT_EQ(trace_count("MI_AO_Write"), 0u);
    EXPECT_EQ(sim_ao_samples_played(), 0u);

    std::vector<unsigned char> packet = frame_packet(tone(500, -30, kFrame));
    sim_fault_inject("MI_AO_Write", 1, kBusy);
    HostLogCapture log;
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), kBusy);
    char line[64];
    snprintf(line, sizeof line, "Mstar_play_sound error,ret=0x%x\n", (unsigned)kBusy);
    EXPECT_TRUE(log.contains(line, 0));
}

TEST_F(Playback, PcmThatIsNoWholeNumberOfBlocksPlaysExactlyItsSamples) {
    ASSERT_EQ(start(), 0);
    make_peer_chain();
    const std::vector<int16_t> src = tone(300, -20, 500);  // three blocks and 116 samples
    // A heap buffer that ends at the last sample (the address sanitizer sees any byte past it)...
    auto *exact = new int16_t[500];
    memcpy(exact, src.data(), 1000);
    EXPECT_EQ(play_sound_ex(exact, 1000), 0);
    // ...and one followed by guard bytes, which must neither change nor reach the chain: the
    // frame after it would carry them in the chain's filter state.
    std::vector<unsigned char> guarded(1000 + 64, 0xA5);
    memcpy(guarded.data(), src.data(), 1000);
    EXPECT_EQ(play_sound_ex(guarded.data(), 1000), 0);
    for (size_t i = 1000; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xA5) << i;
    std::vector<int16_t> next = tone(300, -20, kFrame), next_buf = next;
    EXPECT_EQ(play_sound_ex(next_buf.data(), kFrame * 2), 0);

    std::vector<int16_t> want1 = peer_run(src), want2 = peer_run(src), want3 = peer_run(next);
    EXPECT_EQ(std::vector<int16_t>(exact, exact + 500), want1);  // processed in place
    EXPECT_EQ(memcmp(guarded.data(), want2.data(), 1000), 0);
    EXPECT_EQ(next_buf, want3);
    delete[] exact;
    play_out(1000 + kFrame);
    std::vector<int16_t> all = want1;
    all.insert(all.end(), want2.begin(), want2.end());
    all.insert(all.end(), want3.begin(), want3.end());
    EXPECT_EQ(speaker_file(), at_volume(all, 15));  // not one sample more: no click

    // An odd address runs through the work block too.
    std::vector<unsigned char> odd(1 + 512);
    memcpy(odd.data() + 1, src.data(), 512);
    EXPECT_EQ(play_sound_ex(odd.data() + 1, 512), 0);
    std::vector<int16_t> want4 = peer_run(std::vector<int16_t>(src.begin(), src.begin() + 256));
    EXPECT_EQ(memcmp(odd.data() + 1, want4.data(), 512), 0);

    size_t writes = trace_count("MI_AO_Write");
    EXPECT_EQ(play_sound_ex(nullptr, 100), -1);
    EXPECT_EQ(play_sound_ex(guarded.data(), 0), -1);
    EXPECT_EQ(play_sound_ex(guarded.data(), -4), -1);
    EXPECT_EQ(trace_count("MI_AO_Write"), writes);
}

TEST_F(Playback, DumpsWhileTheDebugSwitchIsSet) {
    root_.write_file("/mnt/sdcard/.keep", "");
    audio_dump_init();
    audio_set_debug_enabled(1);
    ASSERT_EQ(start(), 0);
    // The configuration dump: the playback chain's, AGC in mode 1, no second AGC.
    std::string text = root_.read_file("/tmp/ao_apc");
    EXPECT_NE(text.find(std::string("\n\nAGC:\nagc_enable=1\nuser_mode=1\n")), std::string::npos);
    EXPECT_NE(text.find("cutoff_frequency=2\n"), std::string::npos);
    EXPECT_EQ(text.find("AGC2"), std::string::npos);

    std::vector<int16_t> pcm = tone(1000, -30, 200), orig = pcm;  // one block and a 144-byte tail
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

TEST_F(Playback, PcmAfterAnInterruptionDoesNotRestartButTheNextPlaySoundDoes) {
    ASSERT_EQ(start(), 0);
    const std::vector<int16_t> pcm = tone(1000, -30, kFrame);
    std::vector<unsigned char> packet = frame_packet(pcm);
    EXPECT_EQ(interrupt_play_sound(), 0);
    EXPECT_EQ(flag(), 1);
    std::vector<int16_t> buf = pcm;
    EXPECT_EQ(play_sound_by_pcm(buf.data(), 1280), kNotEnable);  // flag ignored, no restart
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(play_sound_ex(buf.data(), 1280), kNotEnable);  // flag cleared, speaker on, no restart
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(std::string(host_speaker_history()), "i001");
    EXPECT_EQ(play_sound_ex(buf.data(), 1280), kNotEnable);  // still stopped
    EXPECT_EQ(trace_count("MI_AO_Start"), 0u);
    // A restart that the device refuses leaves it stopped, and the next play_sound tries again.
    sim_fault_inject("MI_AO_Start", 1, kBusy);
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), kNotEnable);
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), 0);
    EXPECT_EQ(trace_count("MI_AO_Start(0)"), 2u);
    play_out(kFrame);
    EXPECT_EQ(sim_ao_samples_played(), (uint64_t)kFrame);
    EXPECT_EQ(std::string(host_speaker_history()), "i00111");

    // An interruption that a new set-up follows: the device plays again, but the speaker is
    // off, and the next play_sound switches it on and clears the flag.
    EXPECT_EQ(interrupt_play_sound(), 0);
    Mstar_AO_exit();
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), 0);
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(std::string(host_speaker_history()), "i01");
}

// ---- Real time: writes wait for room, an interruption reaches them ----

class RealTimePlayback : public Playback {
protected:
    void SetUp() override {
        Playback::SetUp();
        sim_clock_set_manual(0);
    }
    static void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(RealTimePlayback, AFileInterruptedMidWayStopsAndTheDeviceIsRestarted) {
    ASSERT_EQ(start(kStagesOff), 0);
    std::vector<unsigned char> ogg = opusenc(tone(440, -30, 32000));  // 2 s
    ASSERT_GT(ogg.size(), 1281u);
    HostLogCapture log;
    std::atomic<int> answer{-99};
    const uint64_t t0 = sim_clock_now_us();
    std::thread player([&] { answer = play_sound(ogg.data(), (int)ogg.size()); });
    sleep_ms(500);
    const uint64_t t_int = sim_clock_now_us();
    EXPECT_EQ(interrupt_play_sound(), 0);
    player.join();
    EXPECT_EQ(answer.load(), 0);  // an interrupted file answers 0 too
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(std::string(host_speaker_history()), "i001");  // off, then on again
    EXPECT_EQ(dravik_test::trace_calls({"MI_AO_St"}), (std::vector<std::string>{"MI_AO_Stop", "MI_AO_Start"}));
    EXPECT_TRUE(log.contains("[mstar_play_file ", 2));
    // About as much as played until the interruption is in the file; the rest was dropped.
    const double played_s = (double)speaker_file().size() / 16000;
    const double until_s = (double)(t_int - t0) / 1e6;
    EXPECT_GT(played_s, until_s - 0.25);
    EXPECT_LE(played_s, until_s + 0.05);
    EXPECT_LT(played_s, 1.5);

    // The next sound is heard.
    const uint64_t before = sim_ao_samples_played();
    std::vector<unsigned char> packet = frame_packet(tone(500, -30, kFrame));
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), 0);
    sleep_ms(100);
    EXPECT_EQ(sim_ao_samples_played() - before, (uint64_t)kFrame);
}

TEST_F(RealTimePlayback, AnInterruptionWhileTheFramePathWaitsInItsWriteIsNotLost) {
    ASSERT_EQ(start(kStagesOff), 0);
    const std::vector<int16_t> fill(4 * kFrame, 0);  // the device's whole queue
    std::vector<unsigned char> packet = frame_packet(tone(500, -30, kFrame));
    bool landed = false;
    // The frame waits about a period for room; the interruption lands inside the write unless
    // the machine stalls for that long, so a few attempts make it certain.
    for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
        if (attempt) {
            ASSERT_EQ(play_sound(packet.data(), (int)packet.size()), 0);  // restarts
        }
        ASSERT_EQ(play_sound_by_pcm(fill.data(), (unsigned)fill.size() * 2), 0);
        const size_t from = sim_trace_count();
        std::atomic<int> answer{-99};
        std::thread player([&] { answer = play_sound(packet.data(), (int)packet.size()); });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (sim_trace_find("MI_AO_Write(0,1280", from) < 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        EXPECT_EQ(interrupt_play_sound(), 0);
        player.join();
        landed = answer.load() == kNotEnable;
    }
    ASSERT_TRUE(landed);
    EXPECT_EQ(flag(), 1);  // still seen as interrupted
    const uint64_t before = sim_ao_samples_played();
    EXPECT_EQ(play_sound(packet.data(), (int)packet.size()), 0);  // restarted and heard
    sleep_ms(100);
    EXPECT_EQ(sim_ao_samples_played() - before, (uint64_t)kFrame);
    EXPECT_EQ(flag(), 0);
    std::string history = host_speaker_history();
    EXPECT_EQ(history.substr(history.size() - 2), "01");
}

// Registered in the dying process: shows that exit handlers ran.
void report_at_exit() { fprintf(stderr, "host atexit ran\n"); }

TEST_F(Playback, WithoutItsSettingsFilePlaybackSetUpEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    root_.write_file("/mnt/data/kovra_a_asp_config.txt", "input_audio_framelen=640\n");
    sim_trace_clear();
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
    EXPECT_EQ(sim_trace_find("MI_AO_", 0), -1);
}

}  // namespace
