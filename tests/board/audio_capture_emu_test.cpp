// Capture on the emulated board: the capture device plays microphone and reference WAV files on
// the manual clock, the vendor algorithms are the emulator's. With 0 dB gains and the chain off
// the frames are the files themselves, so a swapped group, a wrong offset or a reference a
// period off shows in what the getters hand out; with the canceller on, the echo left over is
// compared with speexdsp's canceller run on the very frames the board got.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <opus/opus.h>
#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio_algo.h"
#include "audio_capture.h"
#include "audio_codecs.h"
#include "dravik.h"
#include "dravik_host.h"
#include "dravik_test.h"
#include "mi_ai.h"
#include "mi_sys.h"
#include "sim.h"

using dravik_test::HostLogCapture;
using dravik_test::StdoutCapture;
using dravik_test::TempRoot;

namespace {

// The tests rely on a frame being 640 samples, or 1280 bytes of 16-bit mono, which they also write
// out as the literal 1280.
const int kFrame = DRAVIK_AUDIO_FRAME_SAMPLES;
// One frame lasts 640 / 16000 s = 40 ms. Sequence numbers and file offsets in the tests both count
// these periods.
const uint64_t kPeriodUs = 40000;

// Frames pass as the files hold them: 0 dB on both groups, every chain stage off.
const std::string kPlain =
    "ai_chn_if_gain=0,0\nai_chn_gain=0\nai_echo_gain=0\n"
    "ai_hpf_cfg=0\nai_anr_cfg=0\nai_eq_cfg=0\nai_agc_cfg=0\n";

// The seed is fixed, so a run repeats exactly, but the state is shared by the whole process: the
// samples a test draws depend on which tests ran before it. Expectations must therefore come from
// the drawn vectors, not from fixed values.
uint32_t g_rng = 12345;
double noise() {  // uniform in -1..1
    g_rng = g_rng * 1664525u + 1013904223u;
    // The upper 24 bits are used: 0..16777215 divided by 8388608 gives 0 to just below 2, and
    // subtracting 1 centres it on zero. The result can be -1 but never quite +1.
    return (g_rng >> 8) / 8388608.0 - 1.0;
}

// The amplitude is the peak, so it has to stay within 32767 for the cast to hold. With 8000 the
// samples lie between -8000 and 8000.
std::vector<int16_t> random_samples(size_t n, int amplitude) {
    std::vector<int16_t> s(n);
    for (auto &v : s) v = static_cast<int16_t>(std::lround(noise() * amplitude));
    return s;
}

// Repeats the recording until n samples are filled. If the file can't be read or is empty, the
// expectation fails but the caller still gets n zeros, so the test goes on with silence instead of
// dividing by zero.
std::vector<int16_t> speech_loop(size_t n) {
    dravik_test::Wav w;
    EXPECT_TRUE(dravik_test::read_wav(DRAVIK_TEST_DATA "/speech_16k.wav", w));
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n && !w.samples.empty(); ++i) s[i] = w.samples[i % w.samples.size()];
    return s;
}

// The sum of squares, not a mean. Compare two energies only when they cover the same number of
// samples.
double energy(const int16_t *x, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// Counts the entries the kernel lists for this process's threads. The listing also has "." and
// "..", hence the 2 taken off: a process with one thread yields three entries and the answer 1.
int threads_alive() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n - 2;
}

// The emulator's vendor algorithms are usable (not the stand-in that refuses every Init).
bool vendor_algorithms_present() {
    // Worked out once per process, on the first call. That first call itself runs IaaAec
    // functions, so a test that checks the call trace asks here before it clears the trace.
    static const bool present = [] {
        // The extra byte keeps the buffer non-empty, and its pointer usable, when the reported
        // size is 0.
        std::vector<char> buf(IaaAec_GetBufferSize() + 1);
        AudioAecProcessStruct s{128, 1, 1, 16000};
        return IaaAec_GetBufferSize() > 0 && IaaAec_Init(buf.data(), &s) != nullptr;
    }();
    return present;
}

class EmuCapture : public ::testing::Test {
protected:
    // The capture, its queues and the special-device flag are process-wide, so a test can't rely
    // on the fixture being new. Everything a previous test may have switched on is put back here,
    // also when that test ended early on a failed assertion.
    void SetUp() override {
        sim_reset();
        sim_clock_set_manual(1);
        MI_SYS_Init(0);
        orv_api_audio_codecs_init();
        host_set_special_status(0);
        __atomic_store_n(&if_special_dev, 0, __ATOMIC_SEQ_CST);
        disable_aec();
        drain_queues();
    }
    void TearDown() override {
        // Shutting down comes first, so that the queues are drained after the capture has stopped
        // and the emulator is reset with no capture left on it.
        Mstar_AI_exit();
        drain_queues();
        disable_aec();
        sim_reset();
    }
    static void drain_queues() {
        // The self-check flag is cleared before the queue is emptied, so a test that left it set
        // doesn't pass it on.
        orv_s_audio_self_check_flag(0);
        uint32_t seq;
        unsigned char buf[DRAVIK_AUDIO_FRAME_BYTES];
        // Pops until the queue answers 0. The frames themselves are thrown away.
        while (pcm_queue_pop(&seq, buf, sizeof buf)) {
        }
    }
    // Capture from these files with these settings lines.
    int start(const std::string &settings, const std::vector<int16_t> &mic, const std::vector<int16_t> &ref) {
        // Writes both files, points the emulator at them and writes the settings, all before
        // Mstar_AI_init, because the start-up is what consumes them. The settings file is written
        // anew for each start, so a test can start several times with different lines.
        mic_ = mic;
        ref_ = ref;
        EXPECT_TRUE(dravik_test::write_wav(root_.path("/mic.wav"), mic, 16000));
        EXPECT_TRUE(dravik_test::write_wav(root_.path("/ref.wav"), ref, 16000));
        sim_knob_set_str("ai.mic_file", root_.path("/mic.wav").c_str());
        sim_knob_set_str("ai.ref_file", root_.path("/ref.wav").c_str());
        sim_knob_set_int("echo.enable", 0);
        root_.write_file("/mnt/data/audioCfg.txt", settings + "\n");
        return Mstar_AI_init();
    }
    // Capture from the files; the device steps must all succeed (the vendor algorithms too,
    // when the emulator has them).
    void start_ok(const std::string &settings, const std::vector<int16_t> &mic, const std::vector<int16_t> &ref) {
        // Both marks are taken before the start, so that only what this start printed and traced
        // is searched. Tests that start in a loop would otherwise match output of an earlier
        // round.
        const size_t printed = out_.text().size(), traced = sim_trace_count();
        int ret = start(settings, mic, ref);
        if (vendor_algorithms_present()) {
            ASSERT_EQ(ret, 0);
        }
        ASSERT_EQ(out_.text().find("exec function failed", printed), std::string::npos);
        // Enabling group 0 is the last call of the device step, and a failing call ends that step.
        // Finding this call therefore shows the earlier ones were passed.
        ASSERT_GE(sim_trace_find("MI_AI_EnableChnGroup(0,0", traced), 0);
    }
    // The clock is manual, so the device has a new frame only after a test calls this. One call
    // before one read keeps the loop index equal to the sequence number.
    static void period() { sim_clock_advance_us(kPeriodUs); }
    // Period k of a file as the device plays it (looped).
    static std::vector<int16_t> file_period(const std::vector<int16_t> &file, uint64_t k) {
        std::vector<int16_t> f(kFrame);
        // The index wraps at the end of the file, which must not be empty. For a file of 4530
        // samples, period 7 starts at 4480: it holds the last 50 samples and then the first 590
        // again.
        for (int n = 0; n < kFrame; ++n) f[n] = file[(k * kFrame + n) % file.size()];
        return f;
    }
    std::vector<int16_t> queued(audio_frame_info *info) {
        std::vector<int16_t> pcm(kFrame);
        // Takes the oldest queued frame, so the calls have to follow the order of the reads that
        // queued them. An empty queue fails the expectation and leaves the zeros.
        EXPECT_EQ(get_audio_stream_pcm(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, info), 0);
        return pcm;
    }
    TempRoot root_;
    HostLogCapture log_;
    StdoutCapture out_;
    std::vector<int16_t> mic_, ref_;
};

TEST_F(EmuCapture, StartUpTakesTheDeviceUpInOrderAndShutDownTakesItDown) {
    if (!vendor_algorithms_present()) GTEST_SKIP() << "the emulator's vendor algorithms refuse every Init";
    // Cleared after the check above, whose own IaaAec calls would otherwise stand at the head of
    // the expected order.
    sim_trace_clear();
    // The settings hold a comment line only, so the values expected below, such as the interface
    // gain 11, are the defaults.
    ASSERT_EQ(start("# defaults only", random_samples(kFrame * 4, 1000), random_samples(kFrame * 4, 1000)), 0);
    // Each entry is only the beginning of a trace line, so arguments after it are left unchecked.
    // Group 1 gets its port depth and is enabled before group 0.
    std::vector<std::string> want = {
        "MI_AI_Open(0", "MI_AI_GetAttr(0", "MI_AI_AttachIf(0", "MI_AI_SetIfGain(1,0,11", "MI_AI_SetGain(0,0",
        "MI_AI_SetGain(0,1", "MI_SYS_SetChnOutputPortDepth(0,{4,0,1,0},3,5", "MI_AI_EnableChnGroup(0,1",
        "MI_SYS_SetChnOutputPortDepth(0,{4,0,0,0},3,5", "MI_AI_EnableChnGroup(0,0"};
    std::vector<std::string> got;
    // The trace holds calls of other modules too. Only the device calls and the port depth call
    // are kept, in the order they were made.
    for (const auto &l : dravik_test::trace_lines())
        if (l.compare(0, 6, "MI_AI_") == 0 || l.compare(0, 28, "MI_SYS_SetChnOutputPortDepth") == 0) got.push_back(l);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].compare(0, want[i].size(), want[i]), 0) << got[i];
    EXPECT_TRUE(out_.text().find("exec function failed") == std::string::npos);
    // The whole set-up in order: canceller, chain, then the device.
    std::vector<std::string> all = dravik_test::trace_calls({"Iaa", "MI_AI_", "MI_SYS_SetChn"});
    const std::vector<std::string> order = {
        "IaaAec_GetBufferSize", "IaaAec_Init", "IaaAec_Config", "IaaApc_GetBufferSize", "IaaApc_GetJsonFileSize",
        "IaaApc_Init", "IaaApc_Config", "IaaApc_NrReadJson", "MI_AI_Open", "MI_AI_GetAttr", "MI_AI_AttachIf",
        "MI_AI_SetIfGain", "MI_AI_SetGain", "MI_AI_SetGain", "MI_SYS_SetChnOutputPortDepth", "MI_AI_EnableChnGroup",
        "MI_SYS_SetChnOutputPortDepth", "MI_AI_EnableChnGroup"};
    // Names only, but over all three stages and exact: a call added, dropped or moved between the
    // canceller, the chain and the device fails here.
    EXPECT_EQ(all, order);

    sim_trace_clear();
    EXPECT_EQ(Mstar_AI_exit(), 0);
    // Both groups are disabled before the device is closed.
    EXPECT_EQ(dravik_test::trace_calls({"MI_AI_"}),
              (std::vector<std::string>{"MI_AI_DisableChnGroup", "MI_AI_DisableChnGroup", "MI_AI_Close"}));
    audio_frame_info info{};
    unsigned char buf[DRAVIK_AUDIO_FRAME_BYTES];
    // The device read and the queue read fail differently after the shut-down: the first answers
    // the device module's own error code, the second a plain -1.
    EXPECT_EQ(get_audio_stream_ex(buf, sizeof buf, &info), MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_UNEXIST));
    EXPECT_EQ(get_audio_stream_pcm(buf, sizeof buf, &info), -1);  // nothing queued after shut-down
}

TEST_F(EmuCapture, EachFailingDeviceCallIsOredInAndEndsTheDeviceStep) {
    // Listed in the order the start-up makes them, so each round gets one step further before it
    // fails.
    const char *const calls[] = {"MI_AI_Open",     "MI_AI_GetAttr",        "MI_AI_AttachIf",
                                 "MI_AI_SetIfGain", "MI_AI_SetGain",        "MI_SYS_SetChnOutputPortDepth",
                                 "MI_AI_EnableChnGroup"};
    const int32_t code = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY);
    for (const char *name : calls) {
        SCOPED_TRACE(name);
        // Releases what the previous round's partial start left before the next one begins.
        Mstar_AI_exit();
        sim_trace_clear();
        // The number says which call of that name fails, here the first. For a function called
        // twice, such as MI_AI_SetGain, the second call must then be missing from the trace.
        sim_fault_inject(name, 1, code);
        int ret = start(kPlain, random_samples(kFrame, 100), random_samples(kFrame, 100));
        // Step results are ORed together, so only the bits of the injected code are tested. The
        // check also holds where another stage added -1, which has every bit set.
        EXPECT_EQ(ret & code, code);
        // The failed call is the device step's last.
        std::vector<std::string> dev = dravik_test::trace_calls({"MI_AI_", "MI_SYS_SetChnOutputPortDepth"});
        ASSERT_FALSE(dev.empty());
        EXPECT_EQ(dev.back(), name);
        EXPECT_NE(out_.text().find("exec function failed, error:" + [&] {
            char hex[16];
            snprintf(hex, sizeof hex, "%x", (unsigned)code);
            return std::string(hex);
        }()), std::string::npos);
        sim_fault_clear();
    }
}

TEST_F(EmuCapture, AMissingOrMisconfiguredStageShowsInTheResultAndTheRoadRunsWhatExists) {
    if (!vendor_algorithms_present()) GTEST_SKIP() << "the emulator's vendor algorithms refuse every Init";
    // One stage is taken out or made to fail per case. The two flags say which algorithms still
    // have to run on a frame afterwards.
    struct Case {
        const char *settings, *fault;
        bool aec_runs, chain_runs;
    };
    const Case cases[] = {
        {"ai_aec_cfg=0", nullptr, false, true},         // no canceller: capture goes on without it
        {"", "IaaAec_Config", true, true},              // a refused configuration keeps the canceller
        {"", "IaaApc_Init", true, false},               // no chain
        {"", "IaaApc_Config", true, true},              // capture keeps a chain whose Config failed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.settings) + (c.fault ? c.fault : ""));
        Mstar_AI_exit();
        // The log is emptied per case, so the error line checked below has to come from this
        // start.
        log_.clear();
        if (c.fault) sim_fault_inject(c.fault, 1, -1);
        std::vector<int16_t> mic = random_samples(kFrame * 3, 3000);
        // A stage that is off or refused adds -1 to the ORed result, which makes the whole result
        // -1 whatever the device step answered. The start-up reports it, yet the reads below must
        // still work.
        EXPECT_EQ(start(c.settings, mic, mic), -1);
        sim_fault_clear();
        EXPECT_TRUE(log_.contains("Mstar_AI_init error,ret=0xffffffff\n", 0));
        if (!c.fault) {
            EXPECT_TRUE(log_.contains("[audio_aec_init]aec is off\n", 1));
        }
        // The run-time switch is separate from the canceller set up at start. With it left off,
        // IaaAec_Run would be missing in every case and the check would tell nothing.
        enable_aec();
        // Cleared after the start, so the two searches below see only what handling one frame
        // called.
        sim_trace_clear();
        period();
        std::vector<int16_t> pcm(kFrame);
        audio_frame_info info{};
        ASSERT_EQ(get_audio_stream_ex(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), 0);
        EXPECT_EQ(sim_trace_find("IaaAec_Run", 0) >= 0, c.aec_runs);
        EXPECT_EQ(sim_trace_find("IaaApc_Run", 0) >= 0, c.chain_runs);
        disable_aec();
    }
}

TEST_F(EmuCapture, AFailingDisableKeepsTheInstanceForTheNextShutDown) {
    root_.write_file("/mnt/data/kovra_a_asp_config.txt", "input_audio_framelen=640\n");
    // The result is not checked, since it may be non-zero where the vendor algorithms refuse. What
    // matters is that the configuration file above led to an instance.
    start(kPlain, random_samples(kFrame, 100), random_samples(kFrame, 100));
    ASSERT_NE(orv_ai_asp_out, nullptr);
    // Only the second disable fails. The shut-down has then done part of its work, and must stop
    // before closing the device and before letting go of the instance.
    sim_fault_inject("MI_AI_DisableChnGroup", 2, MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY));
    EXPECT_EQ(Mstar_AI_exit(), MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY));
    EXPECT_NE(orv_ai_asp_out, nullptr);
    EXPECT_EQ(sim_trace_find("MI_AI_Close", 0), -1);
    // The injected fault was used up, so repeating the shut-down completes it and clears the
    // pointer.
    EXPECT_EQ(Mstar_AI_exit(), 0);
    EXPECT_EQ(orv_ai_asp_out, nullptr);
}

TEST_F(EmuCapture, WithTheCancellerOffTheFramesAreTheFilesOnEveryRoad) {
    // The lengths, 4530 and 3213 samples, differ and are no multiples of 640. After a file wraps,
    // its periods start at new offsets, so a swapped group or a shifted read can't match by
    // accident. Twelve periods, 7680 samples, take both files past their end.
    std::vector<int16_t> mic = random_samples(kFrame * 7 + 50, 8000), ref = random_samples(kFrame * 5 + 13, 8000);
    ASSERT_NO_FATAL_FAILURE(start_ok(kPlain, mic, ref));
    unsigned char coded[1500];
    std::vector<int16_t> pcm(kFrame);
    audio_frame_info info{};
    uint64_t k = 0, t0 = 0;
    for (; k < 12; ++k) {
        period();
        // The two roads alternate on one running capture, so the sequence, timestamp and queue
        // checks below also prove that they share one count.
        if (k % 2 == 0) {
            ASSERT_EQ(get_audio_stream(coded, sizeof coded, &info), 0) << k;
            EXPECT_GT(info.length, 0u);
            // Coded frames vary in length, so only the bounds are checked: something was coded,
            // and it is smaller than the 1280 bytes of PCM.
            EXPECT_LT(info.length, 1280u);
        } else {
            ASSERT_EQ(get_audio_stream_ex(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), 0) << k;
            EXPECT_EQ(info.length, 1280u);
            EXPECT_EQ(pcm, file_period(mic, k)) << k;
        }
        EXPECT_EQ(info.sequence, k);
        EXPECT_EQ(info.bits_per_sample, 16u);
        EXPECT_EQ(info.channels, 1u);
        if (k == 0) t0 = info.timestamp;
        // The first timestamp is taken as the origin, as its absolute value isn't fixed by the
        // test. Frame 11 must read 11 * 40000 = 440000 µs later.
        EXPECT_EQ(info.timestamp - t0, k * kPeriodUs);
        audio_frame_info q{};
        // Whichever road took the frame, its PCM has to be in the queue as well, under the same
        // sequence number.
        EXPECT_EQ(queued(&q), file_period(mic, k)) << k;
        EXPECT_EQ(q.sequence, k);
        EXPECT_EQ(q.length, 1280u);
    }
    // The raw road hands over the microphone alone and queues nothing.
    period();
    // Ten samples more than a frame, filled with a marker. The call is told about the larger size,
    // and sample 640 must still be 77 afterwards: a frame is written, not the whole buffer.
    std::vector<int16_t> raw(kFrame + 10, 77);
    EXPECT_EQ(get_audio_stream_pcm_direct(raw.data(), (kFrame + 10) * 2, &info), 0);
    EXPECT_EQ(std::vector<int16_t>(raw.begin(), raw.begin() + kFrame), file_period(mic, k));
    EXPECT_EQ(raw[kFrame], 77);
    // Every earlier frame was taken out inside the loop, so -1 here shows that the raw read added
    // none.
    EXPECT_EQ(get_audio_stream_pcm(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), -1);
}

TEST_F(EmuCapture, FramesStayPairedAfterARawReadAndOneGroupReadFailures) {
    // The reference is the microphone's file: a paired frame dumps the same samples twice.
    std::vector<int16_t> mic = random_samples(kFrame * 9, 8000);
    // The debug setting makes the capture write the frames it read to two dump files, one per
    // group, which are compared below.
    ASSERT_NO_FATAL_FAILURE(start_ok(kPlain + "audio_debug=1", mic, mic));
    std::vector<int16_t> pcm(kFrame);
    audio_frame_info info{};
    const int32_t busy = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY);
    // Sequence numbers of the frames that were handed over, in order. Entry i belongs to frame i
    // of the dump files.
    std::vector<uint64_t> delivered;
    for (int step = 0; step < 10; ++step) {
        period();
        int ret;
        switch (step) {
        case 2:  // the raw road takes a microphone frame alone
            ASSERT_EQ(get_audio_stream_pcm_direct(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), 0);
            continue;
        case 4:  // the reference read fails once on the coded road
            // A frame takes two reads, the microphone's and then the reference's. Failing the
            // second leaves a microphone frame without its partner, which must not be joined with
            // the next period's reference.
            sim_fault_inject("MI_AI_Read", 2, busy);
            EXPECT_EQ(get_audio_stream(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), busy);
            continue;
        case 6:  // and once on the processed road
            sim_fault_inject("MI_AI_Read", 2, busy);
            EXPECT_EQ(get_audio_stream_ex(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), busy);
            continue;
        default:
            // Even steps use the coded road and odd ones the processed road, so each kind of
            // disturbance is followed by reads on both.
            ret = step % 2 ? get_audio_stream_ex(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info)
                           : get_audio_stream(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info);
        }
        ASSERT_EQ(ret, 0) << step;
        delivered.push_back(info.sequence);
    }
    EXPECT_TRUE(log_.contains("MI_AI_Read error ret=0x"));
    fflush(nullptr);  // the dump files stay open
    std::vector<unsigned char> ai = dravik_test::read_bytes(root_.path("/mnt/sdcard/ai_ori_dump.pcm"));
    std::vector<unsigned char> echo = dravik_test::read_bytes(root_.path("/mnt/sdcard/echo_ori_dump.pcm"));
    // Three of the ten steps hand over no pair, which leaves seven frames, 8960 bytes per dump. A
    // disturbed period that was dumped all the same would show as extra length.
    ASSERT_EQ(ai.size(), delivered.size() * DRAVIK_AUDIO_FRAME_BYTES);
    EXPECT_TRUE(ai == echo) << "a microphone frame was dumped beside another period's reference";
    // Every delivered frame is the period its number says, and none is delivered twice.
    for (size_t i = 0; i < delivered.size(); ++i) {
        std::vector<int16_t> f = file_period(mic, delivered[i]);
        EXPECT_EQ(memcmp(ai.data() + i * DRAVIK_AUDIO_FRAME_BYTES, f.data(), DRAVIK_AUDIO_FRAME_BYTES), 0) << i;
        if (i) {
            EXPECT_GT(delivered[i], delivered[i - 1]);
        }
    }
}

TEST_F(EmuCapture, CodedFramesDecodeCloseToTheQueuedPcm) {
    std::vector<int16_t> speech = speech_loop(kFrame * 50);
    ASSERT_NO_FATAL_FAILURE(start_ok(kPlain, speech, random_samples(kFrame, 100)));
    int err = 0;
    // One decoder serves the whole run, because Opus carries state from frame to frame. It has to
    // see each coded frame once and in order.
    OpusDecoder *dec = opus_decoder_create(16000, 1, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<int16_t> queued_pcm, decoded;
    for (int k = 0; k < 50; ++k) {
        period();
        unsigned char coded[1500];
        audio_frame_info info{};
        ASSERT_EQ(get_audio_stream(coded, sizeof coded, &info), 0);
        std::vector<int16_t> out(kFrame);
        // The decoder answers the number of samples per channel, so this also checks that a coded
        // frame covers exactly 40 ms.
        ASSERT_EQ(opus_decode(dec, coded, static_cast<opus_int32>(info.length), out.data(), kFrame, 0), kFrame);
        decoded.insert(decoded.end(), out.begin(), out.end());
        std::vector<int16_t> q = queued(&info);
        queued_pcm.insert(queued_pcm.end(), q.begin(), q.end());
    }
    opus_decoder_destroy(dec);
    // Checked before the coding error is measured: the queue has to hold the input unchanged,
    // otherwise the comparison below would have no sound reference.
    EXPECT_EQ(std::vector<int16_t>(queued_pcm.begin(), queued_pcm.end()), speech);
    // The codec delays by its look-ahead: the best lag below 20 ms leaves a small error.
    double best = -1e9;
    // The first five frames are left out while the codec settles. Of 32000 samples, 32000 - 3200 -
    // 400 = 28400 are compared. The 400 at the end leave room for the lag: the highest index read
    // is 31599 + 319 = 31918.
    const size_t from = kFrame * 5, n = queued_pcm.size() - from - 400;
    for (int lag = 0; lag < 320; ++lag) {
        double err_e = 0;
        for (size_t i = from; i < from + n; ++i) {
            double d = static_cast<double>(decoded[i + lag]) - queued_pcm[i];
            err_e += d * d;
        }
        // The 1 added to the error keeps the division defined if the two signals are equal.
        best = std::max(best, 10 * std::log10(energy(queued_pcm.data() + from, n) / (err_e + 1)));
    }
    EXPECT_GT(best, 10.0) << "signal to coding error, dB";
}

TEST_F(EmuCapture, FramesOfAnotherLengthAreQueuedAsOnePeriodAndRefused) {
    // One size below and one above the 1280 bytes of a normal frame: 500 samples and 768 samples.
    for (unsigned bytes : {1000u, 1536u}) {
        SCOPED_TRACE(bytes);
        Mstar_AI_exit();
        drain_queues();
        sim_knob_set_int("ai.frame_bytes", bytes);
        std::vector<int16_t> mic = random_samples(kFrame * 3, 8000);
        ASSERT_NO_FATAL_FAILURE(start_ok(kPlain, mic, mic));
        // Canceller and self-check are switched on deliberately, to show that an odd-sized frame
        // skips the first and still reaches the second.
        enable_aec();
        orv_s_audio_self_check_flag(2);
        sim_trace_clear();
        // The marker value 5 shows whether a refused read wrote anything into the caller's buffer.
        std::vector<int16_t> buf(kFrame, 5);
        audio_frame_info info{};
        period();
        EXPECT_EQ(get_audio_stream(buf.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), -1);
        // Though the read is refused, the info tells the length the device really delivered.
        EXPECT_EQ(info.length, bytes);
        period();
        EXPECT_EQ(get_audio_stream_ex(buf.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), -1);
        EXPECT_EQ(buf, std::vector<int16_t>(kFrame, 5));  // nothing handed over
        EXPECT_EQ(sim_trace_find("IaaAec_Run", 0), -1);
        EXPECT_EQ(sim_trace_find("IaaApc_Run", 0), -1);
        char line[64];
        snprintf(line, sizeof line, "MI_AI_ReleaseData %u 1280", bytes);
        EXPECT_TRUE(log_.contains(line));
        // Each frame is one slot: what the device produced for the period, cut to 1280 bytes
        // or followed by silence.
        for (int k = 0; k < 2; ++k) {
            // For 1000 bytes the wanted frame is 500 samples of the period and 140 zeros. For 1536
            // bytes the loop below does nothing, as 768 is past the end, and the first 640 samples
            // are wanted. Either way the next frame starts a full period further on in the file.
            std::vector<int16_t> want = file_period(mic, k);
            for (int n = static_cast<int>(bytes / 2); n < kFrame; ++n) want[n] = 0;
            audio_frame_info q{};
            EXPECT_EQ(queued(&q), want) << k;
            EXPECT_EQ(q.sequence, static_cast<uint32_t>(k));
        }
        // The processed road also fed the self-check queue with its raw frame.
        EXPECT_EQ(get_audio_stream_pcm_self_check(buf.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), 0);
        orv_s_audio_self_check_flag(0);
        // Back to the device's own size, so that the odd one doesn't outlive the round.
        sim_knob_set_int("ai.frame_bytes", 0);
    }
}

TEST_F(EmuCapture, TwentyStartsAndStopsLeakNothingAndLeaveNoThread) {
    // With this file the start-up also creates the processing instance, and the settings below add
    // the second AGC, so each cycle allocates and frees all the optional parts.
    root_.write_file("/mnt/data/kovra_a_asp_config.txt", "input_audio_framelen=640\n");
    // Taken before the first start, so that a thread surviving any of the cycles shows at the end.
    const int before = threads_alive();
    size_t heap_after_warm_up = 0;
    std::vector<int16_t> mic = random_samples(kFrame * 2, 1000);
    for (int i = 0; i < 20; ++i) {
        ASSERT_NO_FATAL_FAILURE(start_ok(kPlain + "ai_agc2_cfg=1", mic, mic));
        period();
        audio_frame_info info{};
        std::vector<int16_t> buf(kFrame);
        EXPECT_EQ(get_audio_stream_ex(buf.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), 0);
        // True for cycles 3, 8, 13 and 18. The other sixteen shut down normally.
        if (i % 5 == 3) {
            // A shut-down that fails leaves the instance; the next start-up releases it first.
            sim_fault_inject("MI_AI_Close", 1, MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY));
            EXPECT_NE(Mstar_AI_exit(), 0);
            sim_fault_clear();
            // The device stays open: close it so the next start-up can open it again.
            MI_AI_Close(0);
        } else {
            EXPECT_EQ(Mstar_AI_exit(), 0);
        }
        // What the test itself keeps (log lines, the call trace) must not count.
        log_.clear();
        sim_trace_clear();
        // The baseline is taken after cycle 4, when one failed shut-down (cycle 3) and the start
        // that recovers from it have both happened. One-time allocations of either path are then
        // already counted.
        if (i == 4) heap_after_warm_up = mallinfo2().uordblks;
    }
    EXPECT_EQ(threads_alive(), before);
    // The last cycle, 19, is a normal one, so no instance may be left.
    EXPECT_EQ(orv_ai_asp_out, nullptr);
    // The heap stays as it was after the first cycles (the sanitizers' heap reports nothing
    // here; their leak check covers that build).
    EXPECT_LT(static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heap_after_warm_up), 64 * 1024);
}

TEST_F(EmuCapture, SettingsReachTheVendorChainsActiveConfiguration) {
    if (!vendor_algorithms_present()) GTEST_SKIP() << "the emulator's vendor algorithms refuse every Init";
    struct Case {
        std::string settings;
        // Each check is handed all four records and looks only at those its settings touch.
        std::function<void(const AudioAnrConfig &, const AudioEqConfig &, const AudioHpfConfig &,
                           const AudioAgcConfig &)> check;
    };
    const std::vector<Case> cases = {
        {"ai_eq_gaindb0=1,2,3,4,5,6,7,8,9,10,\nai_eq_gaindb12=-1,-2,-3,-4,-5,-6,-7,-8,-9,",
         [](const AudioAnrConfig &, const AudioEqConfig &eq, const AudioHpfConfig &, const AudioAgcConfig &) {
             // The number in the key counts tens: ai_eq_gaindb0 fills gains 0 to 9 and
             // ai_eq_gaindb12 starts at 120. The last group has nine values, ending at 128. Gains
             // without a key stay 0, and the comma after the last value is harmless.
             EXPECT_EQ(eq.eq_gain_db[0], 1);
             EXPECT_EQ(eq.eq_gain_db[9], 10);
             EXPECT_EQ(eq.eq_gain_db[10], 0);
             EXPECT_EQ(eq.eq_gain_db[119], 0);
             EXPECT_EQ(eq.eq_gain_db[120], -1);
             EXPECT_EQ(eq.eq_gain_db[128], -9);
             EXPECT_EQ(eq.eq_enable, 1u);
         }},
        {"ai_hpf_freq=500\nai_hpf_mode=0", [](const AudioAnrConfig &, const AudioEqConfig &, const AudioHpfConfig &hpf,
                                             const AudioAgcConfig &) {
             // The record holds an index, not the frequency: 500 Hz becomes 3.
             EXPECT_EQ(hpf.cutoff_frequency, 3);
             EXPECT_EQ(hpf.user_mode, 0u);
             EXPECT_EQ(hpf.hpf_enable, 1u);
         }},
        {"ai_hpf_freq=100\nai_hpf_cfg=0", [](const AudioAnrConfig &, const AudioEqConfig &, const AudioHpfConfig &hpf,
                                            const AudioAgcConfig &) {
             EXPECT_EQ(hpf.cutoff_frequency, 2);  // unsupported: 150 Hz
             // Switching the stage off doesn't stop its other keys from being read; the cutoff
             // above is still filled in.
             EXPECT_EQ(hpf.hpf_enable, 0u);
         }},
        {"ai_anr_intensityband=4,25,41,65,81,127\nai_anr_intensity=1,2,3,4,5,6,7\nai_anr_smoothlevel=9\n"
         "ai_anr_speed=3\nai_anr_filtermode=1\nai_anr_mode=2",
         [](const AudioAnrConfig &anr, const AudioEqConfig &, const AudioHpfConfig &, const AudioAgcConfig &) {
             EXPECT_EQ(anr.anr_enable, 1u);
             EXPECT_EQ(anr.user_mode, 2u);
             // The first and last entries of the lists are checked, which would reveal a list that
             // is shifted or cut short.
             EXPECT_EQ(anr.anr_intensity_band[0], 4);
             EXPECT_EQ(anr.anr_intensity_band[5], 127);
             EXPECT_EQ(anr.anr_intensity[6], 7);
             EXPECT_EQ(anr.anr_smooth_level, 9u);
             EXPECT_EQ(anr.anr_converge_speed, 3);
             EXPECT_EQ(anr.anr_filter_mode, 1);
         }},
        {"ai_agc_mode=1\nai_agc_gainmax=30\nai_agc_gainmin=-5\nai_agc_gaininit=6\nai_agc_dropgainmax=20\n"
         "ai_agc_attacktime=2\nai_agc_releasetime=3\nai_agc_compressionratioinput=-70,-60,-50,-40,-30,-20,-10\n"
         "ai_agc_compressionratiooutput=-69,-59,-49,-39,-29,-19,-9\nai_agc_dropgainthreshold=-6\n"
         "ai_agc_noisegatedb=-70\nai_agc_noisegateattenuationdb=3\nai_agc_gainstep=2",
         [](const AudioAnrConfig &, const AudioEqConfig &, const AudioHpfConfig &, const AudioAgcConfig &agc) {
             EXPECT_EQ(agc.agc_enable, 1u);
             EXPECT_EQ(agc.user_mode, 1u);
             EXPECT_EQ(agc.gain_max, 30);
             EXPECT_EQ(agc.gain_min, -5);
             EXPECT_EQ(agc.gain_init, 6);
             EXPECT_EQ(agc.drop_gain_max, 20u);
             EXPECT_EQ(agc.attack_time, 2u);
             EXPECT_EQ(agc.release_time, 3u);
             EXPECT_EQ(agc.compression_ratio_input[0], -70);
             EXPECT_EQ(agc.compression_ratio_output[6], -9);
             EXPECT_EQ(agc.drop_gain_threshold, -6);
             EXPECT_EQ(agc.noise_gate_db, -70);
             EXPECT_EQ(agc.noise_gate_attenuation_db, 3u);
             EXPECT_EQ(agc.gain_step, 2u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        Mstar_AI_exit();
        log_.clear();
        ASSERT_NO_FATAL_FAILURE(start_ok(c.settings, random_samples(kFrame, 100), random_samples(kFrame, 100)));
        AudioProcessInit init{};
        AudioAnrConfig anr{};
        AudioEqConfig eq{};
        AudioHpfConfig hpf{};
        AudioAgcConfig agc{};
        // The configuration is read back from the vendor chain itself rather than from the parsed
        // settings, so it proves what the algorithm was given. Null is passed for the two records
        // not wanted.
        ASSERT_EQ(IaaApc_GetConfig(g_audio_capture.chain.apc, &init, &anr, &eq, &hpf, nullptr, nullptr, &agc), 0);
        // The chain works on 128 samples at a time, so a frame of 640 is five blocks.
        EXPECT_EQ(init.point_number, 128u);
        EXPECT_EQ(init.sample_rate, 16000);
        c.check(anr, eq, hpf, agc);
    }
    // An unsupported cutoff is logged.
    Mstar_AI_exit();
    log_.clear();
    ASSERT_NO_FATAL_FAILURE(start_ok("ai_hpf_freq=100", random_samples(kFrame, 100), random_samples(kFrame, 100)));
    EXPECT_TRUE(log_.contains("[audio_ai_apc_init] ai_hpf_freq do not support 100\n", 0));
}

TEST_F(EmuCapture, BandCurvesAndTheSecondAgcFollowTheirSwitches) {
    if (!vendor_algorithms_present()) GTEST_SKIP() << "the emulator's vendor algorithms refuse every Init";
    struct Case {
        std::string settings;
        std::vector<std::string> calls;  // band, curve and second-AGC calls, with the bands traced
        const char *line;                // a log line expected, or nullptr
    };
    // With no curve keys given, these are the defaults. The low band maps every input level to -5,
    // while the middle and high bands map each level to itself. The second AGC is expected to use
    // the same figures through its own functions.
    const std::string curves_apc[] = {"IaaApc_SetLowFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-5,-5,-5,-5,-5,-5,-5})",
                                      "IaaApc_SetMidFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-80,-60,-40,-20,0,0,0})",
                                      "IaaApc_SetHighFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-80,-60,-40,-20,0,0,0})"};
    const std::string curves_agc[] = {"IaaAgc_SetLowFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-5,-5,-5,-5,-5,-5,-5})",
                                      "IaaAgc_SetMidFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-80,-60,-40,-20,0,0,0})",
                                      "IaaAgc_SetHighFreqCompressionRatioCurve(h,{-80,-60,-40,-20,0,0,0},{-80,-60,-40,-20,0,0,0})"};
    // The cases cover, in order: curves wanted without a band, which makes no vendor call; band
    // and curves both set; a second AGC whose switch is 2, which isn't created; one that borrows
    // the chain's band; and one whose curve switch is 2, which is created but gets neither band
    // nor curves.
    const std::vector<Case> cases = {
        {"ai_agc_freqcompratio_enable=1", {}, "IaaApc Set FreqCompressionRatioCurve fail, enable[1]"},
        {"ai_agc_freqband=300,1000,4000\nai_agc_freqcompratio_enable=1",
         {"IaaApc_SetAgcFreqBand(300,1000,4000)", curves_apc[0], curves_apc[1], curves_apc[2]},
         "IaaApc Set FreqCompressionRatioCurve succ"},
        {"ai_agc2_cfg=2\nai_agc2_freqcompratio_enable=1\nai_agc2_freqcompratio_band=100,200,300", {}, nullptr},
        // The second AGC takes the chain's band when it has none of its own.
        {"ai_agc_freqband=300,1000,4000\nai_agc2_cfg=1\nai_agc2_freqcompratio_enable=1",
         {"IaaAgc_GetBufferSize()", "IaaAgc_Init(buf,128,1,16000)", "IaaAgc_Config(h)", "IaaAgc_SetAgcFreqBand(300,1000,4000)", curves_agc[0],
          curves_agc[1], curves_agc[2]},
         "IaaAgc Set FreqCompressionRatioCurve succ"},
        {"ai_agc2_cfg=1\nai_agc2_freqcompratio_enable=2\nai_agc2_freqcompratio_band=100,200,300",
         {"IaaAgc_GetBufferSize()", "IaaAgc_Init(buf,128,1,16000)", "IaaAgc_Config(h)"}, "IaaAgc Set FreqCompressionRatioCurve fail, enable[2]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        Mstar_AI_exit();
        log_.clear();
        // Emptied after the shut-down, so the calls gathered below belong to this start alone.
        sim_trace_clear();
        ASSERT_NO_FATAL_FAILURE(start_ok(c.settings, random_samples(kFrame, 100), random_samples(kFrame, 100)));
        std::vector<std::string> got;
        for (const auto &l : dravik_test::trace_lines())
            if (l.find("FreqBand") != std::string::npos || l.find("Curve") != std::string::npos ||
                l.compare(0, 7, "IaaAgc_") == 0)
                got.push_back(l);
        // An exact match including order: the band has to be set before the three curves, and an
        // empty list means none of these functions may be called.
        EXPECT_EQ(got, c.calls);
        if (c.line) {
            EXPECT_TRUE(log_.contains(c.line, 1)) << c.line;
        }
        // Only the value 1 creates the second AGC. The case with ai_agc2_cfg=2 must leave the
        // pointer null.
        EXPECT_EQ(g_audio_capture.chain.agc2 != nullptr, c.settings.find("ai_agc2_cfg=1") != std::string::npos);
    }
    // The second AGC's record: its keys over their defaults.
    Mstar_AI_exit();
    ASSERT_NO_FATAL_FAILURE(start_ok("ai_agc2_cfg=1\nai_agc2_gainmax=20\nai_agc2_gainstep=2\n"
                                     "ai_agc2_compressionratioinput=-70,-60,-50,-40,-30,-20,-10",
                                     random_samples(kFrame, 100), random_samples(kFrame, 100)));
    AudioProcessInit init{};
    AudioAgcConfig agc2{};
    ASSERT_EQ(IaaAgc_GetConfig(g_audio_capture.chain.agc2, &init, &agc2), 0);
    EXPECT_EQ(agc2.agc_enable, 1u);
    EXPECT_EQ(agc2.user_mode, 2u);
    // Gain maximum, gain step and input levels come from the settings above. The other values,
    // such as -10, 12, -65 and -80, are defaults that a partly filled set of keys must leave in
    // place.
    EXPECT_EQ(agc2.gain_max, 20);
    EXPECT_EQ(agc2.gain_min, -10);
    EXPECT_EQ(agc2.gain_init, 12);
    EXPECT_EQ(agc2.gain_step, 2u);
    EXPECT_EQ(agc2.compression_ratio_input[0], -70);
    EXPECT_EQ(agc2.compression_ratio_output[0], -65);
    EXPECT_EQ(agc2.noise_gate_db, -80);
}

TEST_F(EmuCapture, TheChainsTextDumpKeepsEveryBlockInsideItsBuffer) {
    if (!vendor_algorithms_present()) GTEST_SKIP() << "the emulator's vendor algorithms refuse every Init";
    // 129 gains of four characters each fill the equaliser block up to its last byte.
    const std::string settings = "audio_debug=1\nai_agc2_cfg=1\n" + dravik_test::eq_gain_settings("-10");
    ASSERT_NO_FATAL_FAILURE(start_ok(settings, random_samples(kFrame, 100), random_samples(kFrame, 100)));
    std::vector<unsigned char> dump = dravik_test::read_bytes(root_.path("/tmp/ai_apc"));
    std::string rest;
    // Splits the file at its NUL bytes. Whatever follows the last NUL ends up in rest, so a block
    // that lost its terminator shows there.
    std::vector<std::string> blocks = dravik_test::split_nul_terminated(dump, &rest);
    EXPECT_TRUE(rest.empty()) << "every block ends with its NUL";
    ASSERT_EQ(blocks.size(), 6u);  // init, ANR, EQ, HPF, AGC, AGC2
    // 511 characters and the NUL make 512 bytes.
    for (const auto &b : blocks) EXPECT_LE(b.size(), 511u);
    const std::string &eq = blocks[2];
    const std::string head = "\n\nEQ:\neq_enable=1\nuser_mode=1\neq_gain_db=[\n";
    EXPECT_EQ(eq.compare(0, head.size(), head), 0) << eq;
    // The gains that fit, the last comma become the bracket, then a line feed; one gain more
    // would not have left room for them and the NUL.
    EXPECT_EQ(eq.substr(eq.size() - 6), ",-10]\n");
    // After the heading and without the final line feed only whole gains may remain, four
    // characters each, the bracket standing in for the last comma. The heading has 43 characters,
    // so 116 gains fit: 43 + 464 + 1 = 508.
    EXPECT_EQ((eq.size() - 1 - head.size()) % 4, 0u);
    // One gain more would bring 508 to 512, past the limit. This catches a dump that stops earlier
    // than it needs to.
    EXPECT_GT(eq.size() + 4, 511u);
    const std::string agc2 = "\n\nAGC2:\nagc2_enable=1\nuser_mode=2\n";
    EXPECT_EQ(blocks[5].compare(0, agc2.size(), agc2), 0) << blocks[5];
    // The chain's stage dumps run per block: 256 bytes of noise-reduction output each.
    fflush(nullptr);
    period();
    std::vector<int16_t> pcm(kFrame);
    audio_frame_info info{};
    ASSERT_EQ(get_audio_stream_ex(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), 0);
    fflush(nullptr);
    // Five blocks of 256 bytes make up one frame.
    EXPECT_EQ(dravik_test::read_bytes(root_.path("/mnt/sdcard/ai_nr_dump.pcm")).size(), 1280u);
    std::vector<unsigned char> apc = dravik_test::read_bytes(root_.path("/mnt/sdcard/ai_apc_dump.pcm"));
    ASSERT_EQ(apc.size(), 1280u);
    // The chain's dump has to equal the frame the caller received, byte for byte.
    EXPECT_EQ(memcmp(apc.data(), pcm.data(), 1280), 0);
}

TEST_F(EmuCapture, SpecialVariantsTakeTheInstancesOutputOnlyForFrameSizedBlocks) {
    std::vector<int16_t> mic = speech_loop(kFrame * 6), ref = random_samples(kFrame * 6, 3000);
    __atomic_store_n(&if_special_dev, 1, __ATOMIC_SEQ_CST);
    for (int framelen : {640, 1024}) {
        SCOPED_TRACE(framelen);
        Mstar_AI_exit();
        // The dump of the first round is removed, because the second round expects none and would
        // otherwise read the old one.
        remove(root_.path("/mnt/sdcard/orvela_aec_out.pcm").c_str());
        root_.write_file("/mnt/data/kovra_a_asp_config.txt",
                         "input_audio_framelen=" + std::to_string(framelen) + "\n");
        ASSERT_NO_FATAL_FAILURE(start_ok(kPlain + "audio_debug=1", mic, ref));
        std::vector<int16_t> got;
        bool changed = false;
        for (uint64_t k = 0; k < 5; ++k) {
            period();
            std::vector<int16_t> pcm(kFrame);
            audio_frame_info info{};
            ASSERT_EQ(get_audio_stream_ex(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), 0);
            // Once set it stays set: one period that differs is enough to show that the instance's
            // output was used, while the refused instance has to leave all five untouched.
            changed = changed || pcm != file_period(mic, k);
            got.insert(got.end(), pcm.begin(), pcm.end());
        }
        fflush(nullptr);
        std::vector<unsigned char> dump = dravik_test::read_bytes(root_.path("/mnt/sdcard/orvela_aec_out.pcm"));
        if (framelen == 640) {
            EXPECT_TRUE(changed) << "the instance's output replaces the frame";
            // Samples are counted in got and bytes in the dump: five frames are 3200 samples and
            // 6400 bytes.
            ASSERT_EQ(dump.size(), got.size() * 2);
            EXPECT_EQ(memcmp(dump.data(), got.data(), dump.size()), 0);
        } else {
            EXPECT_FALSE(changed) << "a refused instance leaves the frames as read";
            EXPECT_TRUE(dump.empty());
            EXPECT_TRUE(log_.contains("processing instance takes blocks of 1024 samples", 0));
        }
    }
    __atomic_store_n(&if_special_dev, 0, __ATOMIC_SEQ_CST);
}

TEST_F(EmuCapture, MotorMovementSwitchesTheMicrophoneInterfaceGain) {
    // Three different pairs of gains, for normal use, pan and tilt, so the traced arguments alone
    // tell which one was chosen.
    ASSERT_NO_FATAL_FAILURE(start_ok("ai_chn_if_gain=1,11\nai_motor_h_if_gain=2,9\nai_motor_v_if_gain=3,8",
                                     random_samples(kFrame, 100), random_samples(kFrame, 100)));
    struct Step {
        // A non-zero low byte of reduce means the motor starts, a zero one that it stops: 0x101
        // starts and 0x100 stops. Direction 0 is pan and 1 is tilt.
        int reduce, direction;
        const char *gain_call;  // the interface-gain call made, or nullptr
    };
    // The steps build on each other through one counter, which runs 1, 2, 3, 2, 1, 0, -1, 0, 1, 0.
    // A start sets its motor's gain whatever the count is; a stop restores the normal gain only
    // when it brings the count to exactly 0. Inserting or moving a step changes what the later
    // ones expect.
    const Step steps[] = {
        {1, 0, "MI_AI_SetIfGain(1,2,9)"},  // pan starts
        {0x101, 1, "MI_AI_SetIfGain(1,3,8)"},  // tilt starts too (only the low 8 bits count)
        {1, 7, nullptr},                    // an unknown motor counts but sets nothing
        {0, 0, nullptr},
        {0, 0, nullptr},
        {0x100, 1, "MI_AI_SetIfGain(1,1,11)"},  // the last one stops: the normal gain is back
        {0, 0, nullptr},                        // unmatched: the counter goes to -1
        {1, 0, "MI_AI_SetIfGain(1,2,9)"},       // pan starts: the counter is back at 0
        {1, 1, "MI_AI_SetIfGain(1,3,8)"},
        {0, 1, "MI_AI_SetIfGain(1,1,11)"},      // one stop restores although the pan still moves
    };
    int i = 0;
    for (const Step &st : steps) {
        SCOPED_TRACE(i++);
        sim_trace_clear();
        // The call answers 0 also when it changes no gain.
        EXPECT_EQ(set_motor_rotation_ai_gain(st.reduce, st.direction), 0);
        std::vector<std::string> calls;
        for (const auto &l : dravik_test::trace_lines())
            if (l.compare(0, 15, "MI_AI_SetIfGain") == 0) calls.push_back(l);
        EXPECT_EQ(calls, st.gain_call ? std::vector<std::string>{st.gain_call} : std::vector<std::string>{});
    }
    // A failing gain change is answered and not counted.
    const int32_t busy = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY);
    sim_fault_inject("MI_AI_SetIfGain", 1, busy);
    EXPECT_EQ(set_motor_rotation_ai_gain(1, 1), busy);
    sim_trace_clear();
    // The count was 0 before the failed start. This start makes it 1 and the stop below makes it
    // 0, which restores the gain. Had the failed one been counted, the stop would have left 1 and
    // made no call.
    EXPECT_EQ(set_motor_rotation_ai_gain(1, 1), 0);
    EXPECT_EQ(set_motor_rotation_ai_gain(0, 1), 0);
    EXPECT_GE(sim_trace_find("MI_AI_SetIfGain(1,1,11)", 0), 0);
}

// ---- echo cancellation against speexdsp ----

struct EchoScene {
    // All three have the same length and run in step. The near-end talker is already mixed into
    // mic; near keeps it separately so its share in an output can be measured.
    std::vector<int16_t> mic, ref, near;
};

// Far-end speech through a 32 ms room at -6 dB, a -60 dBFS noise floor, and, from second
// near_from on, a near-end talker (the speech played backwards) at about the echo's level.
EchoScene echo_scene(size_t samples, double near_from_s) {
    EchoScene s;
    // The 4000 samples in front are the far end's past. The echo at sample n needs up to 511
    // earlier samples, so even n = 0 reads no lower than 3489.
    std::vector<int16_t> far = speech_loop(samples + 4000);
    s.ref.assign(far.begin() + 4000, far.end());
    // 512 taps at 16 kHz are 32 ms.
    std::vector<double> h(512);
    double e = 0;
    for (size_t k = 0; k < h.size(); ++k) {
        // Random taps under an exponential decay, falling to about 37 % every 90 samples, which
        // imitates a reverberating room.
        h[k] = noise() * std::exp(-static_cast<double>(k) / 90.0);
        e += h[k] * h[k];
    }
    // Scales the response so that its squares add up to 0.25, a quarter of the power or about -6
    // dB for a signal with a flat spectrum.
    for (auto &v : h) v *= 0.5 / std::sqrt(e);
    std::vector<int16_t> talker = speech_loop(samples);
    std::reverse(talker.begin(), talker.end());
    s.mic.resize(samples);
    s.near.assign(samples, 0);
    // -60 dBFS is an RMS of 32.77. Uniform noise in -1..1 has an RMS of 1/√3, so the factor
    // applied to it must be √3 times larger, about 56.8.
    const double floor_rms = 32768.0 * std::pow(10.0, -60 / 20.0) * std::sqrt(3.0);
    for (size_t n = 0; n < samples; ++n) {
        double y = 0;
        for (size_t k = 0; k < h.size(); ++k) y += h[k] * far[4000 + n - k];
        // Up to the given second the talker is zero. A start far beyond the scene's end, such as
        // 1e9, gives a scene with echo and noise only. Halving the speech brings it near the
        // echo's level.
        if (n >= static_cast<size_t>(near_from_s * 16000)) s.near[n] = static_cast<int16_t>(talker[n] / 2);
        y += s.near[n] + noise() * floor_rms;
        // Echo, talker and noise can add up to more than 16 bits hold. The sum is limited first,
        // as the cast would otherwise wrap loud peaks to the opposite sign.
        s.mic[n] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, y))));
    }
    return s;
}

// speexdsp's canceller (frame 128, 1024 taps) on the frames the board was handed, in order.
std::vector<int16_t> speex_peer(const EchoScene &s, const std::vector<uint64_t> &periods) {
    // 1024 taps cover 64 ms, twice the length of the simulated room.
    SpeexEchoState *st = speex_echo_state_init(128, 1024);
    int rate = 16000;
    // speexdsp assumes 8000 Hz until told otherwise.
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    std::vector<int16_t> out(periods.size() * kFrame);
    // Only the delivered periods are fed, so the peer meets the same jumps in its input as the
    // board did where a frame was dropped.
    for (size_t i = 0; i < periods.size(); ++i)
        for (int b = 0; b < kFrame; b += 128) {
            // Offsets into the scene follow the period number and offsets into the output follow
            // the position in the list. They drift apart after each dropped period: for entry 20,
            // period 21, the scene is read from sample 13440 and the output written from 12800.
            size_t at = periods[i] * kFrame + b;
            speex_echo_cancellation(st, &s.mic[at], &s.ref[at], &out[i * kFrame + b]);
        }
    speex_echo_state_destroy(st);
    return out;
}

class EmuEcho : public EmuCapture {
protected:
    // Runs the scene through one road (0 coded, 1 processed) with the canceller on, a raw read
    // and one-group read failures on the way; answers the processed frames and their periods.
    void run(const EchoScene &s, int road, std::vector<int16_t> *out, std::vector<uint64_t> *periods) {
        // A clean result is demanded, which needs working vendor algorithms, so the tests skip
        // themselves before they get here.
        ASSERT_EQ(start(kPlain, s.mic, s.ref), 0);
        enable_aec();
        const int32_t busy = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY);
        // Whole periods only; an 8 s scene has 200.
        const uint64_t frames = s.mic.size() / kFrame;
        std::vector<int16_t> pcm(kFrame);
        for (uint64_t k = 0; k < frames; ++k) {
            period();
            audio_frame_info info{};
            if (k == 20) {
                ASSERT_EQ(get_audio_stream_pcm_direct(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), 0);
                continue;
            }
            // In period 40 the reference read fails and in period 60 the microphone read. Together
            // with the raw read, three periods are missing from the lists, so 197 of 200 remain.
            if (k == 40 || k == 60) sim_fault_inject("MI_AI_Read", k == 40 ? 2 : 1, busy);
            unsigned char coded[1500];
            int ret = road == 0 ? get_audio_stream(coded, sizeof coded, &info)
                                : get_audio_stream_ex(pcm.data(), DRAVIK_AUDIO_FRAME_BYTES, &info);
            if (k == 40 || k == 60) {
                EXPECT_EQ(ret, busy);
                continue;
            }
            ASSERT_EQ(ret, 0) << k;
            // The coded road returns compressed data, so its processed frame is taken from the
            // queue, before coding losses. The info is overwritten with that of the queued frame,
            // whose sequence is stored next.
            if (road == 0) pcm = queued(&info);
            periods->push_back(info.sequence);
            out->insert(out->end(), pcm.begin(), pcm.end());
        }
    }
};

// Echo return loss enhancement over the frames from `from` on whose periods end before `until`.
double erle(const EchoScene &s, const std::vector<int16_t> &out, const std::vector<uint64_t> &periods,
            size_t from, uint64_t until_period) {
    // Energy of the microphone signal against that of the output over the same periods, in dB: a
    // residue with a tenth of the energy gives 10. The start counts entries of the list, while the
    // limit is a period number.
    double in = 0, left = 0;
    for (size_t i = from; i < periods.size() && periods[i] < until_period; ++i) {
        in += energy(&s.mic[periods[i] * kFrame], kFrame);
        left += energy(&out[i * kFrame], kFrame);
    }
    return 10 * std::log10(in / (left + 1));
}

TEST_F(EmuEcho, TheCancellerRemovesTheEchoAsWellAsSpeexdspOnBothRoads) {
    if (!vendor_algorithms_present()) GTEST_SKIP() << "the emulator's vendor algorithms refuse every Init";
    const size_t seconds = 8;
    // The talker's start lies far beyond the end, so everything but the noise floor is echo and
    // any energy removed counts as cancelled.
    EchoScene s = echo_scene(seconds * 16000, 1e9);
    for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road ? "processed road" : "coded road");
        Mstar_AI_exit();
        // Frames left in the queue would be taken for the first ones of the coded road, which
        // reads its output from there.
        drain_queues();
        std::vector<int16_t> out;
        std::vector<uint64_t> periods;
        run(s, road, &out, &periods);
        std::vector<int16_t> peer = speex_peer(s, periods);
        const uint64_t all = seconds * 16000 / kFrame;
        // Only the second half of the list, from entry 98 on, is measured, which gives both
        // cancellers almost 4 s to adapt.
        double board = erle(s, out, periods, periods.size() / 2, all);
        double reference = erle(s, peer, periods, periods.size() / 2, all);
        EXPECT_GE(board, reference - 1.0) << "board " << board << " dB, speexdsp " << reference << " dB";
        // Guards the comparison: if speexdsp itself removed little from this scene, coming within
        // 1 dB of it would mean nothing.
        EXPECT_GT(reference, 10.0);
    }
}

TEST_F(EmuEcho, ANearEndTalkerComesThrough) {
    if (!vendor_algorithms_present()) GTEST_SKIP() << "the emulator's vendor algorithms refuse every Init";
    const size_t seconds = 8;
    // The canceller has five seconds of echo alone to adapt before the talker joins in.
    EchoScene s = echo_scene(seconds * 16000, 5.0);
    std::vector<int16_t> out;
    std::vector<uint64_t> periods;
    run(s, 1, &out, &periods);
    std::vector<int16_t> peer = speex_peer(s, periods);
    // Over the talker's last two seconds (the canceller has heard it for one): how much of the output is the talker (its share,
    // found by projection, against everything else), and at what level it comes through.
    auto talker_in = [&](const std::vector<int16_t> &o, double *level_db, int lag = 0) {
        double tt = 0, ot = 0, oo = 0;
        for (size_t i = 0; i < periods.size(); ++i) {
            // Periods before the sixth second, numbers 0 to 149, are left out.
            if (periods[i] * kFrame < 6 * 16000) continue;
            for (int n = 0; n < kFrame; ++n) {
                // The talker is read lag samples earlier to match an output that comes late. The
                // first index used is at least 96000 - 256, so it stays inside the signal.
                double t = s.near[periods[i] * kFrame + n - lag], v = o[i * kFrame + n];
                tt += t * t;
                ot += v * t;
                oo += v * v;
            }
        }
        // The least-squares gain of the talker within the output. The energy g² * tt is the
        // talker's part and what remains of oo is everything else. An output holding the talker at
        // half amplitude gives g = 0.5, a level of about -6 dB.
        double g = ot / tt;
        *level_db = 20 * std::log10(std::fabs(g));
        return 10 * std::log10(g * g * tt / (oo - g * g * tt + 1));
    };
    double board_level, peer_level;
    // The residual-echo suppressor behind the canceller may answer a block late.
    double board = -1e9, reference = talker_in(peer, &peer_level);
    // Tries delays of up to two 128-sample blocks and keeps the one with the best share. The level
    // is taken at that same delay, since at a wrong one the projection finds too little of the
    // talker.
    for (int lag = 0; lag <= 256; ++lag) {
        double level, share = talker_in(out, &level, lag);
        if (share > board) {
            board = share;
            board_level = level;
        }
    }
    EXPECT_GT(board, reference - 3.0) << "talker to the rest, dB (speexdsp " << reference << ")";
    // Checked apart from the share: an output with the talker faint but alone would have a good
    // share, although the canceller had suppressed him.
    EXPECT_GT(board_level, -6.0) << "talker level, dB";
}

}  // namespace
