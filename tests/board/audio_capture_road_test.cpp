// Capture set-up and the captured-frame road against a capture device and vendor algorithms
// defined in this executable (they come before the emulator's for libdravik). The device hands
// out numbered periods per group whose samples tell group and period apart, so a swapped
// group, a wrong block offset or a reference a period off shows in the queued PCM. The fake
// echo canceller subtracts the reference, the fake second AGC doubles and the fake chain adds
// chain_add to every sample.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio_algo.h"
#include "audio_codecs.h"
#include "audio_capture.h"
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

// Read failure injected through read_fail. The tests expect the capture calls to hand this exact
// code back, so it is built with the vendor macro and not written as a number.
const int32_t kTimeout = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_TIMEOUT);

// Sample n of period k of a group: distinct per group, period and position.
int16_t sample_of(int group, uint64_t k, int n) { return static_cast<int16_t>((group ? 5000 : 1000) + (k % 50) * 60 + n % 37); }

// State of the fake device and fake algorithms, kept in one global because the vendor entry points
// below are plain C functions. A test resets it by assigning a fresh FakeDevice, which also drops
// pending faults and restarts the period numbers at 0.
struct FakeDevice {
    std::vector<std::string> calls;
    std::map<std::string, int32_t> fail_at;  // call name -> code, once
    // A code of 0 in the queue lets that read succeed, so {0, kTimeout} passes the first read of
    // the group and fails the second. An empty queue means reads succeed.
    std::map<int, std::deque<int32_t>> read_fail;  // group -> codes of its next reads
    // Period number that the next successful read of each group returns. A failed read leaves it
    // alone, and tests move it by hand to push the two groups apart.
    uint64_t next_seq[2] = {0, 0};
    // Length reported for each frame: 1280 bytes are 640 samples of 2 bytes. The buffers hold 2048
    // samples, so a test can raise this to 1536 without a read past their end.
    unsigned frame_bytes = 1280;
    // Successful reads minus releases over both groups. Zero after a capture call means each frame
    // taken from the device was given back, on the error paths too.
    int held = 0;
    // One buffer per group, refilled in place: the samples of a frame last only until the same
    // group is read again.
    std::vector<std::vector<int16_t>> buffers{std::vector<int16_t>(2048), std::vector<int16_t>(2048)};
    // Left and right gain last accepted by the interface; a refused call leaves them as they were.
    int8_t if_gain[2] = {0, 0};
    // Vendor algorithm records seen.
    AudioAecProcessStruct aec_init{};
    aec_config aec_cfg{};
    int aec_config_answer = 0;
    int aec_runs = 0;
    AudioApcSwitch apc_switch{};
    AudioAnrConfig anr{};
    AudioEqConfig eq{};
    AudioHpfConfig hpf{};
    AudioAgcConfig agc{};
    AudioAgcConfig agc2{};
    int apc_made = 0, agc2_made = 0;
    int apc_band[3] = {0, 0, 0}, agc2_band[3] = {0, 0, 0};
    int apc_low_in[7] = {0}, agc2_low_in[7] = {0};
    // Added to each sample by the fake chain, so a test can tell from the PCM whether the chain
    // ran. At 0 the chain passes frames unchanged.
    int chain_add = 0;
    int apc_runs = 0;
    char apc_buf[64], aec_buf[64], agc2_buf[64];
} g_dev;

// Records the call, then answers 0 or the injected code. The fault is looked up by bare name
// without arguments, so it hits the first call of that name whatever its group or device. A failed
// call is recorded too.
int32_t call(const std::string &name, const std::string &args = "") {
    g_dev.calls.push_back(name + (args.empty() ? "" : "(" + args + ")"));
    auto it = g_dev.fail_at.find(name);
    if (it == g_dev.fail_at.end()) return 0;
    int32_t code = it->second;
    // Dropping the fault makes the next call of the same name succeed, which lets a test repeat a
    // failed shut-down and see it go through.
    g_dev.fail_at.erase(it);
    return code;
}

// Selects by prefix, so "MI_" gives every recorded device and system call, "IaaAgc" the second
// AGC's calls, and a full name matches whatever arguments follow it.
std::vector<std::string> calls_named(const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &c : g_dev.calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

}  // namespace

extern "C" {
MI_S32 MI_AI_Open(MI_AUDIO_DEV dev, MI_AI_Attr_t *a) {
    return call("MI_AI_Open", std::to_string(dev) + "," + std::to_string(a->enFormat) + "," +
                                  std::to_string(a->enSoundMode) + "," + std::to_string(a->enSampleRate) + "," +
                                  std::to_string(a->u32PeriodSize) + "," + std::to_string(a->bInterleaved));
}
MI_S32 MI_AI_GetAttr(MI_AUDIO_DEV, MI_AI_Attr_t *) { return call("MI_AI_GetAttr"); }
MI_S32 MI_AI_AttachIf(MI_AUDIO_DEV dev, MI_U32 *ifs, MI_U32 n) {
    return call("MI_AI_AttachIf", std::to_string(dev) + "," + std::to_string(ifs[0]) + "," + std::to_string(n));
}
MI_S32 MI_AI_SetIfGain(MI_U32 itf, MI_S8 l, MI_S8 r) {
    // The gain is stored only on success, so a test can tell the gain in force from one that was
    // merely asked for.
    int32_t ret = call("MI_AI_SetIfGain", std::to_string(itf) + "," + std::to_string(l) + "," + std::to_string(r));
    if (ret == 0) {
        g_dev.if_gain[0] = l;
        g_dev.if_gain[1] = r;
    }
    return ret;
}
MI_S32 MI_AI_SetGain(MI_AUDIO_DEV dev, MI_AI_CHN grp, MI_S8 *g, MI_U32 n) {
    return call("MI_AI_SetGain", std::to_string(dev) + "," + std::to_string(grp) + "," + std::to_string(g[0]) + "," +
                                     std::to_string(n));
}
MI_S32 MI_AI_EnableChnGroup(MI_AUDIO_DEV dev, MI_AI_CHN grp) {
    return call("MI_AI_EnableChnGroup", std::to_string(dev) + "," + std::to_string(grp));
}
MI_S32 MI_AI_DisableChnGroup(MI_AUDIO_DEV dev, MI_AI_CHN grp) {
    return call("MI_AI_DisableChnGroup", std::to_string(dev) + "," + std::to_string(grp));
}
MI_S32 MI_AI_Close(MI_AUDIO_DEV dev) { return call("MI_AI_Close", std::to_string(dev)); }
// Logs directly instead of through call(), so fail_at has no effect on reads; their faults come
// from read_fail. The second frame argument is ignored, which means the reference has to be read
// as a group of its own.
MI_S32 MI_AI_Read(MI_AUDIO_DEV, MI_AI_CHN grp, MI_AI_Frame_t *f, MI_AI_Frame_t *, MI_S32 ms) {
    g_dev.calls.push_back("MI_AI_Read(" + std::to_string(grp) + "," + std::to_string(ms) + ")");
    auto &fails = g_dev.read_fail[static_cast<int>(grp)];
    if (!fails.empty()) {
        int32_t code = fails.front();
        fails.pop_front();
        // Returning before the sequence number is taken means a failed read uses up no period and
        // holds no frame. That is how one failure puts the two groups a period apart.
        if (code) return code;
    }
    uint64_t k = g_dev.next_seq[grp]++;
    std::vector<int16_t> &b = g_dev.buffers[grp];
    for (size_t n = 0; n < b.size(); ++n) b[n] = sample_of(static_cast<int>(grp), k, static_cast<int>(n));
    memset(f, 0, sizeof *f);
    f->apVirAddr[0] = b.data();
    f->u32Byte[0] = g_dev.frame_bytes;
    f->u64Seq = k;
    // A period of 640 samples at 16000 Hz lasts 40 ms, hence steps of 40000 in microseconds. The
    // added 7 makes the first stamp 7 and not 0, so a timestamp that was never filled in shows up.
    f->u64TimeStamp = 40000 * k + 7;
    g_dev.held++;
    return 0;
}
MI_S32 MI_AI_ReleaseData(MI_AUDIO_DEV, MI_AI_CHN grp, MI_AI_Frame_t *, MI_AI_Frame_t *) {
    // Counted before the injected result is known, so a release that answers an error still counts
    // as given back.
    g_dev.held--;
    return call("MI_AI_ReleaseData", std::to_string(grp));
}
MI_S32 MI_SYS_SetChnOutputPortDepth(MI_U16, MI_SYS_ChnPort_t *p, MI_U32 user, MI_U32 queue) {
    return call("MI_SYS_SetChnOutputPortDepth", std::to_string(p->eModId) + "," + std::to_string(p->u32DevId) + "," +
                                                    std::to_string(p->u32ChnId) + "," + std::to_string(p->u32PortId) +
                                                    "," + std::to_string(user) + "," + std::to_string(queue));
}

unsigned int IaaAec_GetBufferSize(void) { return sizeof g_dev.aec_buf; }
// Any injected code becomes a null instance. Otherwise the caller's own buffer serves as the
// handle.
void *IaaAec_Init(void *buf, const AudioAecProcessStruct *s) {
    if (call("IaaAec_Init")) return nullptr;
    g_dev.aec_init = *s;
    return buf;
}
// The answer comes from aec_config_answer and the result of call() is dropped, so a fault in
// fail_at under this name changes nothing here.
int IaaAec_Config(void *, const aec_config *c) {
    call("IaaAec_Config");
    g_dev.aec_cfg = *c;
    return g_dev.aec_config_answer;
}
// Works in place on one block of 128 samples; a 640-sample frame therefore takes five runs. With
// both groups at the same period each result is -4000, for example 1060 - 5060 for sample 0 of
// period 1.
int IaaAec_Run(void *, short *mic, const short *echo) {
    g_dev.aec_runs++;
    for (int i = 0; i < 128; ++i) mic[i] = static_cast<short>(mic[i] - echo[i]);
    return 0;
}
// The switches are captured here, where the buffer is sized, because the fake IaaApc_Init ignores
// its own copy.
unsigned int IaaApc_GetBufferSize(const AudioApcSwitch *s) {
    g_dev.apc_switch = *s;
    return sizeof g_dev.apc_buf;
}
unsigned int IaaApc_GetJsonFileSize(const char *) { return 10; }
void *IaaApc_Init(void *buf, const AudioProcessInit *, const AudioApcSwitch *) {
    if (call("IaaApc_Init")) return nullptr;
    g_dev.apc_made++;
    return buf;
}
int IaaApc_Config(void *, const AudioAnrConfig *anr, const AudioEqConfig *eq, const AudioHpfConfig *hpf, void *, void *,
                  const AudioAgcConfig *agc) {
    g_dev.anr = *anr;
    g_dev.eq = *eq;
    g_dev.hpf = *hpf;
    g_dev.agc = *agc;
    return call("IaaApc_Config") ? -1 : 0;
}
int IaaApc_NrReadJson(void *, void *, const char *, unsigned int) { return call("IaaApc_NrReadJson") ? -1 : 0; }
int IaaApc_SetAgcFreqBand(void *, const int band[3]) {
    memcpy(g_dev.apc_band, band, sizeof g_dev.apc_band);
    return call("IaaApc_SetAgcFreqBand");
}
int IaaApc_SetLowFreqCompressionRatioCurve(void *, const int in[7], const int[7]) {
    memcpy(g_dev.apc_low_in, in, sizeof g_dev.apc_low_in);
    return call("IaaApc_SetLowFreqCompressionRatioCurve");
}
int IaaApc_SetMidFreqCompressionRatioCurve(void *, const int[7], const int[7]) {
    return call("IaaApc_SetMidFreqCompressionRatioCurve");
}
int IaaApc_SetHighFreqCompressionRatioCurve(void *, const int[7], const int[7]) {
    return call("IaaApc_SetHighFreqCompressionRatioCurve");
}
int IaaApc_Run(void *, short *block) {
    g_dev.apc_runs++;
    for (int i = 0; i < 128; ++i) block[i] = static_cast<short>(block[i] + g_dev.chain_add);
    return 0;
}
// 256 bytes are one block of 128 shorts, so the caller's buffer must have room for that many.
int IaaApc_GetNrResult(void *, short *out) {
    memset(out, 0, 256);
    return 0;
}
// Hands back what IaaApc_Config stored, with a fixed 128-sample, one-channel, 16000 Hz format. The
// text dump test finds that format in its first block.
int IaaApc_GetConfig(void *, AudioProcessInit *init, AudioAnrConfig *anr, AudioEqConfig *eq, AudioHpfConfig *hpf,
                     void *, void *, AudioAgcConfig *agc) {
    *init = AudioProcessInit{128, 1, 16000};
    *anr = g_dev.anr;
    *eq = g_dev.eq;
    *hpf = g_dev.hpf;
    *agc = g_dev.agc;
    return 0;
}
unsigned int IaaAgc_GetBufferSize(void) { return sizeof g_dev.agc2_buf; }
// The injected result is ignored, so unlike the other two init functions this one cannot be made
// to fail.
void *IaaAgc_Init(void *buf, const AudioProcessInit *) {
    call("IaaAgc_Init");
    g_dev.agc2_made++;
    return buf;
}
int IaaAgc_Config(void *, const AudioAgcConfig *agc) {
    g_dev.agc2 = *agc;
    return call("IaaAgc_Config");
}
int IaaAgc_SetAgcFreqBand(void *, const int band[3]) {
    memcpy(g_dev.agc2_band, band, sizeof g_dev.agc2_band);
    return call("IaaAgc_SetAgcFreqBand");
}
int IaaAgc_SetLowFreqCompressionRatioCurve(void *, const int in[7], const int[7]) {
    memcpy(g_dev.agc2_low_in, in, sizeof g_dev.agc2_low_in);
    return call("IaaAgc_SetLowFreqCompressionRatioCurve");
}
int IaaAgc_SetMidFreqCompressionRatioCurve(void *, const int[7], const int[7]) { return 0; }
int IaaAgc_SetHighFreqCompressionRatioCurve(void *, const int[7], const int[7]) { return 0; }
int IaaAgc_Run(void *, short *block) {
    for (int i = 0; i < 128; ++i) block[i] = static_cast<short>(block[i] * 2);
    return 0;
}
int IaaAgc_GetConfig(void *, AudioProcessInit *, AudioAgcConfig *agc) {
    *agc = g_dev.agc2;
    return 0;
}
}

namespace {

// Counts the entries of this process's task directory, one per thread. The "." and ".." entries
// are counted as well, hence the 2 taken off at the end.
int threads_alive() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n - 2;
}

// Fixture for all the tests. The special-device flag, the canceller switch and the PCM queue are
// process-wide and outlive a test, so they are put back both before and after each one.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        g_dev = FakeDevice{};
        host_set_special_status(0);
        __atomic_store_n(&if_special_dev, 0, __ATOMIC_SEQ_CST);
        // Tests start with the canceller switched off; those that want the reference subtracted
        // call enable_aec() after start().
        disable_aec();
        orv_api_audio_codecs_init();
        drain_queues();
    }
    void TearDown() override {
        // Runs whatever the test did, even if it has already shut capture down, so the result is
        // not checked. The fixture members are destroyed only after TearDown, so the temporary
        // root still exists here.
        Mstar_AI_exit();
        drain_queues();
        __atomic_store_n(&if_special_dev, 0, __ATOMIC_SEQ_CST);
        disable_aec();
    }
    // Pops until the queue answers 0. A frame left behind would be the first one the next queued()
    // returns, and every later comparison would be a frame off.
    static void drain_queues() {
        orv_s_audio_self_check_flag(0);
        uint32_t seq;
        unsigned char buf[1280];
        while (pcm_queue_pop(&seq, buf, sizeof buf)) {
        }
    }
    // Starts capture with these settings lines (the file always exists).
    int start(const std::string &settings = "") {
        root_.write_file("/mnt/data/audioCfg.txt", settings + "\n");
        // Only the call list is cleared. Faults set before start() stay armed, and period numbers
        // run on when a test starts capture twice.
        g_dev.calls.clear();
        return Mstar_AI_init();
    }
    // The next queued PCM frame.
    std::vector<int16_t> queued(audio_frame_info *info_out = nullptr) {
        std::vector<int16_t> pcm(640);
        audio_frame_info info{};
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. When the pop
        // fails the caller goes on with a frame of zeros.
        EXPECT_EQ(get_audio_stream_pcm(pcm.data(), 1280, &info), 0);
        if (info_out) *info_out = info;
        return pcm;
    }
    // The frame that should come out for period k, with add standing for the chain. For k=2, n=40,
    // add=3 without the canceller it is 1000 + 120 + 3 + 3 = 1126. With the canceller a matching
    // pair gives -4000 for any k, so tests also check info.sequence to know which period it was. A
    // reference one period late gives -3940.
    static std::vector<int16_t> expect_frame(uint64_t k, bool aec, int add = 0) {
        std::vector<int16_t> f(640);
        for (int n = 0; n < 640; ++n)
            f[n] = static_cast<int16_t>(sample_of(0, k, n) - (aec ? sample_of(1, k, n) : 0) + add);
        return f;
    }
    TempRoot root_;
    HostLogCapture log_;
    StdoutCapture out_;
};

TEST_F(Capture, StartUpMakesItsCallsInOrderWithTheDefaultSettings) {
    EXPECT_EQ(start(), 0);
    // The whole list is compared, so an added, missing or moved call fails. The reference, group
    // 1, has its queue depth set and is enabled before the microphone, group 0.
    EXPECT_EQ(calls_named("MI_"),
              (std::vector<std::string>{"MI_AI_Open(0,0,1,16000,640,0)", "MI_AI_GetAttr", "MI_AI_AttachIf(0,1,1)",
                                        "MI_AI_SetIfGain(1,0,11)", "MI_AI_SetGain(0,0,-10,1)", "MI_AI_SetGain(0,1,-10,1)",
                                        "MI_SYS_SetChnOutputPortDepth(4,0,1,0,3,5)", "MI_AI_EnableChnGroup(0,1)",
                                        "MI_SYS_SetChnOutputPortDepth(4,0,0,0,3,5)", "MI_AI_EnableChnGroup(0,0)"}));
    // With default settings no frequency band or curve call is made and no second AGC is created.
    EXPECT_EQ(calls_named("Iaa"), (std::vector<std::string>{"IaaAec_Init", "IaaAec_Config", "IaaApc_Init",
                                                             "IaaApc_Config", "IaaApc_NrReadJson"}));
    ASSERT_NE(orv_ai_asp_out, nullptr);
    EXPECT_EQ(g_dev.aec_init.point_number, 128u);
    EXPECT_EQ(g_dev.aec_init.nearend_channel, 1u);
    EXPECT_EQ(g_dev.aec_init.farend_channel, 1u);
    EXPECT_EQ(g_dev.aec_init.sample_rate, 16000);
    EXPECT_EQ(g_dev.aec_cfg.suppression_mode_freq[5], 120);
    EXPECT_EQ(g_dev.aec_cfg.suppression_mode_intensity[6], 4);
    // Index 2 stands for the 150 Hz cutoff, the default.
    EXPECT_EQ(g_dev.hpf.cutoff_frequency, 2);
    EXPECT_EQ(g_dev.agc.user_mode, 2u);
    EXPECT_NE(out_.text().find("[audio_ai_chn_init "), std::string::npos);
    EXPECT_TRUE(log_.contains("audio_aec_init ret=0\n", 1));
    EXPECT_TRUE(log_.contains("audio_apc_init ret=0\n", 1));
    EXPECT_FALSE(log_.contains("Mstar_AI_init error"));
}

// Each case writes a few settings, runs start-up and looks at the records the fake algorithms
// received. A setting that is parsed but not passed on is caught this way.
TEST_F(Capture, EverySettingReachesItsVendorRecordField) {
    struct Case {
        std::string settings;
        std::function<void()> check;
    };
    std::vector<Case> cases = {
        {"ai_eq_gaindb0=1,2,3,4,5,6,7,8,9,10,\nai_eq_gaindb12=-1,-2,-3,-4,-5,-6,-7,-8,-9,",
         [] {
             EXPECT_EQ(g_dev.eq.eq_gain_db[0], 1);
             EXPECT_EQ(g_dev.eq.eq_gain_db[9], 10);
             EXPECT_EQ(g_dev.eq.eq_gain_db[10], 0);
             EXPECT_EQ(g_dev.eq.eq_gain_db[120], -1);
             EXPECT_EQ(g_dev.eq.eq_gain_db[128], -9);
         }},
        {"ai_hpf_freq=500", [] { EXPECT_EQ(g_dev.hpf.cutoff_frequency, 3); }},
        {"ai_hpf_freq=80\nai_hpf_cfg=0\nai_hpf_mode=3", [] {
             EXPECT_EQ(g_dev.hpf.cutoff_frequency, 0);
             EXPECT_EQ(g_dev.hpf.hpf_enable, 0u);
             EXPECT_EQ(g_dev.hpf.user_mode, 3u);
         }},
        {"ai_anr_cfg=0\nai_eq_cfg=0\nai_agc_cfg=5\nai_anr_intensity=1,2,3,4,5,6,7\nai_anr_speed=4\nai_anr_filtermode=2",
         [] {
             EXPECT_EQ(g_dev.apc_switch.anr_enable, 0u);
             EXPECT_EQ(g_dev.apc_switch.eq_enable, 0u);
             // A value of 5 arrives as 1, so the chain's AGC is on for this nonzero value. The
             // second AGC is stricter: ai_agc2_cfg=2 in the next but one case creates nothing.
             EXPECT_EQ(g_dev.apc_switch.agc_enable, 1u);
             EXPECT_EQ(g_dev.anr.anr_intensity[6], 7);
             EXPECT_EQ(g_dev.anr.anr_converge_speed, 4);
             EXPECT_EQ(g_dev.anr.anr_filter_mode, 2);
         }},
        {"ai_agc_gainmax=30\nai_agc_compressionratioinput=-70,-60,-50,-40,-30,-20,-10\nai_agc_gainstep=3", [] {
             EXPECT_EQ(g_dev.agc.gain_max, 30);
             EXPECT_EQ(g_dev.agc.compression_ratio_input[0], -70);
             EXPECT_EQ(g_dev.agc.gain_step, 3u);
             EXPECT_EQ(g_dev.agc2_made, 0);  // no second AGC without ai_agc2_cfg
         }},
        {"ai_agc2_cfg=2\nai_agc2_freqcompratio_enable=1\nai_agc2_freqcompratio_band=100,200,300",
         [] {
             EXPECT_EQ(g_dev.agc2_made, 0);
             EXPECT_TRUE(calls_named("IaaAgc").empty());
         }},
        {"ai_agc_freqband=300,1000,4000\nai_agc_freqcompratio_enable=1\nai_agc_compressratio_low_in=-81,-61,-41,-21,1,"
         "1,1\nai_agc2_cfg=1\nai_agc2_gainmax=20\nai_agc2_freqcompratio_enable=1",
         [] {
             EXPECT_EQ(g_dev.apc_band[1], 1000);
             EXPECT_EQ(g_dev.apc_low_in[0], -81);
             EXPECT_EQ(g_dev.agc2_made, 1);
             EXPECT_EQ(g_dev.agc2.agc_enable, 1u);
             EXPECT_EQ(g_dev.agc2.gain_max, 20);
             EXPECT_EQ(g_dev.agc2.user_mode, 2u);
             // The second AGC's band and curves start from the chain's own.
             EXPECT_EQ(g_dev.agc2_band[2], 4000);
             EXPECT_EQ(g_dev.agc2_low_in[0], -81);
         }},
        {"ai_agc_freqcompratio_enable=1", [] {
             EXPECT_TRUE(calls_named("IaaApc_SetAgcFreqBand").empty());  // first boundary 0
         }},
        {"ai_aec_noiseenable=1\nai_aec_delaysample=70000\nai_aec_supfreq=1,2,3,4,5,6", [] {
             EXPECT_EQ(g_dev.aec_cfg.comfort_noise_enable, 1u);
             // The field is a short, so 70000 wraps to 70000 - 65536 = 4464 and is not clamped.
             EXPECT_EQ(g_dev.aec_cfg.delay_sample, static_cast<short>(70000));
             EXPECT_EQ(g_dev.aec_cfg.suppression_mode_freq[0], 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        // A fresh record keeps values of an earlier case from satisfying this one's check. Capture
        // is not shut down between cases, so each start-up after the first also runs on top of the
        // previous one.
        g_dev = FakeDevice{};
        EXPECT_EQ(start(c.settings), 0);
        c.check();
    }
    // An unsupported cutoff is logged and takes 150 Hz.
    log_.clear();
    EXPECT_EQ(start("ai_hpf_freq=100"), 0);
    EXPECT_EQ(g_dev.hpf.cutoff_frequency, 2);
    EXPECT_TRUE(log_.contains("[audio_ai_apc_init] ai_hpf_freq do not support 100\n", 0));
    EXPECT_TRUE(log_.contains("IaaApc Set FreqCompressionRatioCurve fail, enable[") == false);
}

// Fails each device step once and checks the answer, the last call made and the log line, then
// covers two canceller results that do not stop capture.
TEST_F(Capture, AFailingDeviceCallIsOredInAndEndsTheDeviceStep) {
    const char *steps[] = {"MI_AI_Open", "MI_AI_GetAttr", "MI_AI_AttachIf", "MI_AI_SetIfGain", "MI_AI_SetGain",
                           "MI_SYS_SetChnOutputPortDepth", "MI_AI_EnableChnGroup"};
    for (const char *step : steps) {
        SCOPED_TRACE(step);
        g_dev = FakeDevice{};
        const int32_t code = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY);
        g_dev.fail_at[step] = code;
        log_.clear();
        // The results are OR-ed together, so the exact code comes out only because everything else
        // answered 0.
        EXPECT_EQ(start(), code);
        ASSERT_FALSE(g_dev.calls.empty());
        // Vendor algorithm calls are in the same list, so none of them may follow the failed
        // device call either. For a step made once per group the fault hits its first call. The
        // match is by prefix because the arguments follow the name.
        EXPECT_EQ(g_dev.calls.back().compare(0, strlen(step), step), 0) << g_dev.calls.back();
        char line[64];
        snprintf(line, sizeof line, "Mstar_AI_init error,ret=0x%x\n", (unsigned)code);
        EXPECT_TRUE(log_.contains(line, 0));
    }
    // Without the canceller the result carries all bits, and capture still comes up.
    g_dev = FakeDevice{};
    // -1 has all bits set, so OR-ing other results into it cannot change it. It does not mean
    // capture is down: both groups are still enabled.
    EXPECT_EQ(start("ai_aec_cfg=0"), -1);
    EXPECT_TRUE(log_.contains("[audio_aec_init]aec is off\n", 1));
    EXPECT_TRUE(calls_named("IaaAec").empty());
    EXPECT_EQ(calls_named("MI_AI_EnableChnGroup").size(), 2u);
    // A refused canceller configuration answers -1, yet the canceller runs.
    g_dev = FakeDevice{};
    g_dev.aec_config_answer = 5;
    EXPECT_EQ(start(), -1);
    enable_aec();
    unsigned char coded[1500];
    audio_frame_info info{};
    EXPECT_EQ(get_audio_stream(coded, sizeof coded, &info), 0);
    EXPECT_EQ(queued(), expect_frame(0, true));
}

TEST_F(Capture, ShutDownStopsAtTheFirstFailureAndKeepsTheInstanceThen) {
    ASSERT_EQ(start(), 0);
    const int32_t code = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY);
    g_dev.calls.clear();
    g_dev.fail_at["MI_AI_DisableChnGroup"] = code;
    EXPECT_EQ(Mstar_AI_exit(), code);
    // The reference group goes first, and its failure must leave group 0 enabled and the device
    // open.
    EXPECT_EQ(g_dev.calls, (std::vector<std::string>{"MI_AI_DisableChnGroup(0,1)"}));
    EXPECT_NE(orv_ai_asp_out, nullptr);
    g_dev.calls.clear();
    // The fault is used up, so the second attempt starts again from the first step and runs to the
    // close. Only then is the instance pointer cleared.
    EXPECT_EQ(Mstar_AI_exit(), 0);
    EXPECT_EQ(g_dev.calls, (std::vector<std::string>{"MI_AI_DisableChnGroup(0,1)", "MI_AI_DisableChnGroup(0,0)",
                                                      "MI_AI_Close(0)"}));
    EXPECT_EQ(orv_ai_asp_out, nullptr);
}

TEST_F(Capture, TheCodedRoadRunsEachStageOnItsOwnBlocks) {
    ASSERT_EQ(start(), 0);
    unsigned char coded[1500];
    audio_frame_info info{};
    // Switch off (the state after start-up): the chain alone.
    g_dev.chain_add = 3;
    ASSERT_EQ(get_audio_stream(coded, sizeof coded, &info), 0);
    EXPECT_GT(info.length, 0u);
    EXPECT_EQ(info.sequence, 0u);
    EXPECT_EQ(info.bits_per_sample, 16u);
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.timestamp, 7u);
    EXPECT_EQ(g_dev.aec_runs, 0);
    audio_frame_info qinfo{};
    std::vector<int16_t> pcm = queued(&qinfo);
    EXPECT_EQ(pcm, expect_frame(0, false, 3));
    EXPECT_EQ(qinfo.sequence, 0u);
    // The coded frame decodes close to the queued PCM.
    std::vector<int16_t> decoded(640);
    // The assertion is on the decoded byte count, 640 samples of 2 bytes.
    EXPECT_EQ(orv_api_audio_decode_frame(coded, (int)info.length, decoded.data(), 1280), 1280);
    // Canceller on from the next frame: each block against the reference block at its offset.
    enable_aec();
    g_dev.chain_add = 0;
    ASSERT_EQ(get_audio_stream(coded, sizeof coded, &info), 0);
    // 640 / 128 = 5 blocks for this one frame. The count was 0 before, so switching the canceller
    // on takes effect without a new start-up.
    EXPECT_EQ(g_dev.aec_runs, 5);
    EXPECT_EQ(queued(), expect_frame(1, true));
    EXPECT_EQ(g_dev.held, 0);
    // NULL arguments.
    EXPECT_EQ(get_audio_stream(nullptr, 10, &info), -1);
    EXPECT_EQ(get_audio_stream(coded, 10, nullptr), -1);
    EXPECT_TRUE(log_.contains("], input err ... \n", 0));
}

TEST_F(Capture, FramesStayPairedAfterALostFrameOrAMicrophoneOnlyRead) {
    ASSERT_EQ(start(), 0);
    enable_aec();
    unsigned char coded[1500];
    audio_frame_info info{};
    // The reference fails once: the microphone frame read is released, the answer is the code.
    g_dev.read_fail[1] = {kTimeout};
    EXPECT_EQ(get_audio_stream(coded, sizeof coded, &info), kTimeout);
    EXPECT_EQ(g_dev.held, 0);
    uint32_t seq;
    unsigned char buf[1280];
    EXPECT_EQ(pcm_queue_pop(&seq, buf, sizeof buf), 0);  // nothing queued
    // The microphone is a period ahead now; the road reads the reference again to meet it.
    ASSERT_EQ(get_audio_stream(coded, sizeof coded, &info), 0);
    EXPECT_EQ(info.sequence, 1u);
    EXPECT_EQ(queued(), expect_frame(1, true));
    // A raw microphone read takes the microphone ahead by one: the next frame pairs again.
    std::vector<int16_t> raw(640);
    // Takes period 2 from the microphone alone. The next paired read then gets microphone 3 and
    // reference 2, and reads the reference once more.
    EXPECT_EQ(get_audio_stream_pcm_direct(raw.data(), 1280, &info), 0);
    EXPECT_EQ(raw, expect_frame(2, false));
    EXPECT_EQ(pcm_queue_pop(&seq, buf, sizeof buf), 0);  // the raw road queues nothing
    ASSERT_EQ(get_audio_stream_ex(raw.data(), 1280, &info), 0);
    EXPECT_EQ(info.sequence, 3u);
    EXPECT_EQ(raw, expect_frame(3, true));
    EXPECT_EQ(g_dev.held, 0);
    // Too far apart: at most five reads, then both released and -1.
    g_dev.next_seq[1] += 9;
    log_.clear();
    EXPECT_EQ(get_audio_stream(coded, sizeof coded, &info), -1);
    EXPECT_EQ(g_dev.held, 0);
    EXPECT_TRUE(log_.contains("stay apart", 0));
    // A failing read while pairing answers its code.
    g_dev.next_seq[1] = g_dev.next_seq[0] + 1;
    g_dev.read_fail[0] = {0, kTimeout};
    EXPECT_EQ(get_audio_stream(coded, sizeof coded, &info), kTimeout);
    EXPECT_EQ(g_dev.held, 0);
}

TEST_F(Capture, AFrameOfAnotherLengthIsQueuedAsOnePeriodAndRunsNoStage) {
    ASSERT_EQ(start(), 0);
    enable_aec();
    g_dev.chain_add = 1;
    // One length below and one above the usual 1280 bytes, so that both padding and cutting are
    // covered.
    for (unsigned bytes : {1000u, 1536u}) {
        SCOPED_TRACE(bytes);
        g_dev.frame_bytes = bytes;
        int aec = g_dev.aec_runs, apc = g_dev.apc_runs;
        unsigned char coded[1500];
        audio_frame_info info{};
        log_.clear();
        EXPECT_EQ(get_audio_stream(coded, sizeof coded, &info), -1);
        EXPECT_EQ(info.length, bytes);
        char line[64];
        snprintf(line, sizeof line, ", MI_AI_ReleaseData %u 1280 \n", bytes);
        EXPECT_TRUE(log_.contains(line, 0));
        // next_seq already points past the frame just read, hence the -1. No chain value is added:
        // with chain_add at 1, a chain that ran would put each sample off by one.
        std::vector<int16_t> want = expect_frame(g_dev.next_seq[0] - 1, false);
        // 1000 bytes are 500 samples, so samples 500 to 639 must be zero. 1536 bytes are 768
        // samples, so the loop does nothing and the first 640 are expected.
        for (unsigned n = bytes / 2; n < 640; ++n) want[n] = 0;
        EXPECT_EQ(queued(), want);
        // The fill value shows whether the call wrote to the buffer: for such a frame it must stay
        // untouched.
        std::vector<int16_t> pcm(640, 0x55);
        EXPECT_EQ(get_audio_stream_ex(pcm.data(), 1280, &info), -1);
        EXPECT_EQ(pcm, std::vector<int16_t>(640, 0x55));
        EXPECT_EQ(g_dev.aec_runs, aec);
        EXPECT_EQ(g_dev.apc_runs, apc);
        EXPECT_EQ(g_dev.held, 0);
        // The get_audio_stream_ex call queued its frame as well. It is taken off here so that the
        // next round compares its own frame.
        queued();
    }
}

TEST_F(Capture, TheProcessedRoadQueuesTheRawFrameAndCopiesOnlyIntoRoom) {
    ASSERT_EQ(start(), 0);
    g_dev.chain_add = 2;
    // With this value the processed frames also go to the self-check queue, which is read further
    // down. drain_queues() sets it back to 0.
    orv_s_audio_self_check_flag(2);
    std::vector<int16_t> pcm(640, 0x77);
    audio_frame_info info{};
    // One byte short of a frame still answers 0, with the real length in info, so a caller has to
    // compare the length with its buffer size to know whether it got data.
    EXPECT_EQ(get_audio_stream_ex(pcm.data(), 1279, &info), 0);  // too small: nothing copied
    EXPECT_EQ(info.length, 1280u);
    EXPECT_EQ(pcm, std::vector<int16_t>(640, 0x77));
    EXPECT_TRUE(log_.contains("Mstar_get_audio_stream_ex:size is not enough,your's 1279<1280", 0));
    EXPECT_EQ(get_audio_stream_ex(pcm.data(), 1280, &info), 0);
    EXPECT_EQ(pcm, expect_frame(1, false, 2));
    // The call with the short buffer consumed period 0 and queued it, so the first queued frame is
    // 0 although the first one copied out was 1.
    EXPECT_EQ(queued(), expect_frame(0, false));  // the normal queue holds the raw frames
    std::vector<int16_t> checked(640);
    EXPECT_EQ(get_audio_stream_pcm_self_check(checked.data(), 1280, &info), 0);
    EXPECT_EQ(checked, expect_frame(0, false, 2));  // the self-check queue the processed ones
    // A failing reference read releases the microphone frame and answers the code.
    g_dev.read_fail[1] = {kTimeout};
    EXPECT_EQ(get_audio_stream_ex(pcm.data(), 1280, &info), kTimeout);
    EXPECT_TRUE(log_.contains("[error] get audio data from ECHO_CHN_ID failed !!!", 1));
    char line[80];
    snprintf(line, sizeof line, "important error:MI_AI_Read error ret=0x%x ... \n", (unsigned)kTimeout);
    EXPECT_TRUE(log_.contains(line, 0));
    EXPECT_EQ(g_dev.held, 0);
}

TEST_F(Capture, ARawFrameGoesOnlyIntoRoomAndAnswersTheRelease) {
    ASSERT_EQ(start(), 0);
    std::vector<int16_t> pcm(640, 9);
    audio_frame_info info{};
    // A marker: when the buffer is too small the call answers 0 and leaves info alone, so the 5
    // must survive.
    info.length = 5;
    EXPECT_EQ(get_audio_stream_pcm_direct(pcm.data(), 1000, &info), 0);
    EXPECT_EQ(info.length, 5u);
    EXPECT_EQ(pcm[0], 9);
    EXPECT_TRUE(log_.contains("buf_size to small,buf_size=1000, u32Byte=1280", 0));
    const int32_t code = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_ILLEGAL_PARAM);
    // The copy comes before the release, so the caller gets the full frame and its length along
    // with the error code. It is period 1 because the call with the short buffer used up period 0.
    g_dev.fail_at["MI_AI_ReleaseData"] = code;
    EXPECT_EQ(get_audio_stream_pcm_direct(pcm.data(), 1280, &info), code);
    EXPECT_EQ(info.length, 1280u);
    EXPECT_EQ(pcm, expect_frame(1, false));
    EXPECT_EQ(get_audio_stream_pcm_direct(nullptr, 1280, &info), -1);
}

// A counter tracks how many motors move. The steps in the table take it through 1, 2, 1, 0, -1, 0,
// -1, and the normal gain returns only when a stop brings it to exactly 0.
TEST_F(Capture, MotorMovementSwitchesTheInterfaceGain) {
    ASSERT_EQ(start("ai_motor_h_if_gain=2,3\nai_motor_v_if_gain=4,5"), 0);
    struct Step {
        int reduce, direction;
        int answer;
        int8_t left, right;
    } steps[] = {
        {1, 0, 0, 2, 3},          // pan starts
        {0x101, 1, 0, 4, 5},      // tilt starts too (low 8 bits: set)
        {0, 1, 0, 4, 5},          // one stops: the motor gain stays
        {0x100, 0, 0, 0, 11},     // the last stops (low 8 bits: clear): normal gain after the pause
        {0, 0, 0, 0, 11},         // an unmatched stop: the counter goes to -1, nothing set
        {1, 7, 0, 0, 11},         // unknown direction: nothing set, the counter back to 0
        {0, 0, 0, 0, 11},         // to -1 again
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.reduce) + "/" + std::to_string(s.direction));
        EXPECT_EQ(set_motor_rotation_ai_gain(s.reduce, s.direction), s.answer);
        EXPECT_EQ(g_dev.if_gain[0], s.left);
        EXPECT_EQ(g_dev.if_gain[1], s.right);
    }
    // Back to 0 and a failing motor gain: its code, the counter not raised.
    EXPECT_EQ(set_motor_rotation_ai_gain(1, 2), 0);
    // Direction 2 sets no gain but still counts: the two calls take the counter from -1 to 0 and
    // then to 1.
    EXPECT_EQ(set_motor_rotation_ai_gain(1, 2), 0);
    const int32_t code = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY);
    g_dev.fail_at["MI_AI_SetIfGain"] = code;
    EXPECT_EQ(set_motor_rotation_ai_gain(1, 0), code);
    // If the failed start had been counted, this stop would go from 2 to 1 and restore nothing.
    EXPECT_EQ(set_motor_rotation_ai_gain(0, 0), 0);  // counter 1 -> 0: restore
    // The call list is checked because if_gain already held 0 and 11. The refused motor gain call
    // is recorded as well, so without a restore it would be the last entry.
    EXPECT_EQ(calls_named("MI_AI_SetIfGain").back(), "MI_AI_SetIfGain(1,0,11)");
    EXPECT_TRUE(log_.contains("[Mstar_set_motor_rotation_ai_gain] reduce=1(BOOL), direction=0(0:H, 1:V)", 1));
}

TEST_F(Capture, SpecialVariantsTakeTheInstancesOutputOnlyForSixHundredFortySampleBlocks) {
    root_.write_file("/mnt/data/kovra_a_asp_config.txt", "input_audio_framelen=640\n");
    for (const char *dir : {"/mnt/sdcard", "/tmp"}) std::filesystem::create_directories(root_.path(dir));
    ASSERT_EQ(start("audio_debug=1"), 0);
    __atomic_store_n(&if_special_dev, 1, __ATOMIC_SEQ_CST);
    unsigned char coded[1500];
    audio_frame_info info{};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(get_audio_stream(coded, sizeof coded, &info), 0);
    // The dump is written by this same process through a stream that may still be open; flushing
    // all output streams gets the buffered bytes into the file before it is read.
    fflush(nullptr);
    std::vector<unsigned char> dump = dravik_test::read_bytes(root_.path("/mnt/sdcard/orvela_aec_out.pcm"));
    ASSERT_EQ(dump.size(), 3u * 1280);
    for (int i = 0; i < 3; ++i) {
        std::vector<int16_t> pcm = queued();
        EXPECT_EQ(memcmp(pcm.data(), dump.data() + 1280 * i, 1280), 0) << i;
        // The canceller switch is off and chain_add is 0, so without the instance the frame would
        // equal the raw samples.
        EXPECT_NE(pcm, expect_frame(i, false));  // the instance changed the frame
    }
    // Capture is shut down before the settings file and the device record are replaced, so the
    // next start-up makes its instance from the new block length.
    EXPECT_EQ(Mstar_AI_exit(), 0);

    // An instance that works on other block lengths is refused: frames pass as read.
    root_.write_file("/mnt/data/kovra_a_asp_config.txt", "input_audio_framelen=1024\n");
    log_.clear();
    g_dev = FakeDevice{};
    // A block length that does not match the 640-sample period is only logged. Start-up still
    // answers 0.
    ASSERT_EQ(start(), 0);
    EXPECT_TRUE(log_.contains("processing instance takes blocks of 1024 samples", 0));
    __atomic_store_n(&if_special_dev, 1, __ATOMIC_SEQ_CST);
    ASSERT_EQ(get_audio_stream(coded, sizeof coded, &info), 0);
    EXPECT_EQ(queued(), expect_frame(0, false));
}

TEST_F(Capture, TheChainsTextDumpKeepsEachBlockInsideItsBuffer) {
    std::filesystem::create_directories(root_.path("/tmp"));
    std::filesystem::create_directories(root_.path("/mnt/sdcard"));
    ASSERT_EQ(start("audio_debug=1\nai_agc2_cfg=1\n" + dravik_test::eq_gain_settings("-10")), 0);
    std::vector<unsigned char> text = dravik_test::read_bytes(root_.path("/tmp/ai_apc"));
    // Blocks are NUL-terminated: point, ANR, EQ, HPF, AGC, AGC2.
    std::vector<std::string> blocks = dravik_test::split_nul_terminated(text);
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[0], "point_number=128 channel=1 sample_rate=16000\n");
    const std::string &e = blocks[2];
    // 511 characters and the NUL fill a 512-byte buffer. 129 gains written as "-10," would need
    // 516 characters on their own, so a full list could not fit.
    EXPECT_LE(e.size(), 511u);
    ASSERT_GE(e.size(), 2u);
    // The closing bracket and newline must be there even when gains had to be left out to stay
    // within the limit.
    EXPECT_EQ(e.substr(e.size() - 2), "]\n");
    EXPECT_EQ(e.find("\n\nEQ:\neq_enable=1\nuser_mode=1\neq_gain_db=[\n-10,-10,"), 0u);
    EXPECT_NE(blocks[5].find("\n\nAGC2:\nagc2_enable=1\nuser_mode=2\ngain_max=40\n"), std::string::npos);
    EXPECT_NE(blocks[3].find("cutoff_frequency=2\n"), std::string::npos);
}

TEST_F(Capture, RepeatedStartAndStopLeakNothingAndLeaveNoThread) {
    root_.write_file("/mnt/data/kovra_a_asp_config.txt", "input_audio_framelen=640\n");
    // Taken before the first start-up, so threads the process already had do not count against
    // capture.
    int before = threads_alive();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(start("ai_agc2_cfg=1"), 0);
        // True for i = 4, 9, 14 and 19. The first three are followed by a new start-up over the
        // instance left behind; the last ends the loop with capture still holding one, which the
        // extra Mstar_AI_exit() below clears up.
        if (i % 5 == 4) {
            // A shut-down that fails leaves the instance; the next start-up must not lose it.
            g_dev.fail_at["MI_AI_Close"] = MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_BUSY);
            EXPECT_NE(Mstar_AI_exit(), 0);
        } else {
            EXPECT_EQ(Mstar_AI_exit(), 0);
        }
    }
    EXPECT_EQ(Mstar_AI_exit(), 0);
    // Counted right after shut-down returns, so any thread that capture started must have ended by
    // then and not merely been told to stop.
    EXPECT_EQ(threads_alive(), before);
    EXPECT_EQ(orv_ai_asp_out, nullptr);
}

}  // namespace
