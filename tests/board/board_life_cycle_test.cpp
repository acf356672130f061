// The board's front door: start-up's combined result, the shut-down orders, the system
// module's start and stop, the CPU identifier file and contiguous memory for the caller.
// Start-up leaves the video side's threads running until shut-down.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_codecs.h"
#include "dravik.h"
#include "dravik_host.h"
#include "dravik_test.h"
#include "mi_sys.h"
#include "sim.h"

using dravik_test::HostLogCapture;
using dravik_test::StdoutCapture;
using dravik_test::TempRoot;
using dravik_test::trace_calls;

namespace {

// Where in the emulator's trace the board reached the codec library's start and stop.
struct CodecCall {
    std::string what;  // "init" or "deinit"
    size_t at;         // platform calls traced before it
};
std::vector<CodecCall> g_codec_calls;

template <typename Fn>
Fn codec_library(const char *name) {
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (!fn) abort();
    return fn;
}

}  // namespace

// The codec library is not traced by the emulator. These stand in front of its start and stop
// (the executable's definitions come first for libdravik as well), note the moment of each call
// and forward to the library.
extern "C" int orv_api_audio_codecs_init(void) {
    static const auto fn = codec_library<int (*)(void)>("orv_api_audio_codecs_init");
    g_codec_calls.push_back({"init", sim_trace_count()});
    return fn();
}
extern "C" int orv_api_audio_codecs_deinit(void) {
    static const auto fn = codec_library<int (*)(void)>("orv_api_audio_codecs_deinit");
    g_codec_calls.push_back({"deinit", sim_trace_count()});
    return fn();
}

namespace {

// Each test starts from a powered-off emulated board with the codec library down, on the
// manual clock, with the lens-correction table that video start-up needs.
class FrontDoor : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DRAVIK_SLEEP_SCALE", "0.01", 0);  // start-up's 2 s pause, shortened as under CTest
        sim_reset();
        sim_clock_set_manual(1);
        root_.write_file("/mnt/data/ldc.config", "lens table");
        root_.write_file("/mnt/data/audioCfg.txt", "# audio at its defaults\n");  // start-up needs it
        orv_api_audio_codecs_deinit();
        host_set_special_status(0);
        g_codec_calls.clear();
    }
    void TearDown() override {
        Mstar_AO_exit();
        Mstar_AI_exit();
        Mstar_video_exit();
        orv_api_audio_codecs_deinit();
        host_set_special_status(0);
        sim_reset();
    }
    static bool codecs_up() {
        std::vector<int16_t> frame(ORV_AUDIO_FRAME_SAMPLES, 100);
        unsigned char packet[ORV_AUDIO_MAX_PACKET];
        return orv_api_audio_encode_frame(frame.data(), ORV_AUDIO_FRAME_BYTES, packet, sizeof packet) > 0;
    }
    static unsigned special() { return __atomic_load_n(&if_special_dev, __ATOMIC_SEQ_CST); }
    TempRoot root_;
};

}  // namespace

TEST_F(FrontDoor, SystemModuleStartTracesTheBaseCallAndAnswersIt) {
    StdoutCapture out;
    EXPECT_EQ(mstar_sys_init(), 0);
    EXPECT_EQ(trace_calls({"MI_SYS"}), (std::vector<std::string>{"MI_SYS_Init", "MI_SYS_InitPtsBase"}));
    EXPECT_EQ(dravik_test::trace_lines()[1], "MI_SYS_InitPtsBase(0,0x0)");
    EXPECT_NE(out.text().find("[mstar_sys_init "), std::string::npos);
    EXPECT_NE(out.text().find("]exec function pass\n"), std::string::npos);

    // A failing repeat of Init is not looked at; a failing base call is the answer.
    sim_fault_inject("MI_SYS_Init", 1, MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_BUSY));
    EXPECT_EQ(mstar_sys_init(), 0);
    const int32_t code = MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_FAILED);
    sim_fault_inject("MI_SYS_InitPtsBase", 1, code);
    EXPECT_EQ(mstar_sys_init(), code);
    EXPECT_NE(out.text().find("]exec function failed, error:a0280016\n"), std::string::npos) << out.text();
}

TEST_F(FrontDoor, StartUpAnswersAndLogsAFailingSystemStepAndStillRunsTheOthers) {
    HostLogCapture log;
    StdoutCapture out;
    const int32_t code = MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_NOT_PERM);
    sim_fault_inject("MI_SYS_InitPtsBase", 1, code);
    EXPECT_EQ(board_system_init(1, 2, 20), code);
    char line[64];
    snprintf(line, sizeof line, "board_system_init error,ret=0x%x\n", (unsigned)code);
    EXPECT_TRUE(log.contains(line, 0)) << line;
    EXPECT_TRUE(codecs_up());  // started before the system module, whatever it answered

    log.clear();
    dravik_exit();                              // video down, the system module stays up
    EXPECT_EQ(board_system_init(0, 0, 20), 0);  // a second start-up repeats every step
    EXPECT_FALSE(log.contains("error,ret="));
    EXPECT_EQ(trace_calls({"MI_SYS_Init"}), (std::vector<std::string>{"MI_SYS_Init", "MI_SYS_InitPtsBase", "MI_SYS_Init",
                                                                        "MI_SYS_InitPtsBase"}));
}

TEST_F(FrontDoor, StartUpOrsTheSystemAndVideoCodes) {
    HostLogCapture log;
    StdoutCapture out;
    const int32_t sys = MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_BUSY);
    const int32_t snr = MI_DEF_ERR(E_MI_MODULE_ID_SNR, MI_ERR_NOT_CONFIG);
    sim_fault_inject("MI_SYS_InitPtsBase", 1, sys);
    sim_fault_inject("MI_SNR_Enable", 1, snr);
    EXPECT_EQ(board_system_init(0, 0, 20), sys | snr);
    char line[64];
    snprintf(line, sizeof line, "board_system_init error,ret=0x%x\n", (unsigned)(sys | snr));
    EXPECT_TRUE(log.contains(line, 0)) << line;
    // The video step ran after the failing system step.
    EXPECT_GT(sim_trace_find("MI_SNR_Enable", 0), sim_trace_find("MI_SYS_InitPtsBase", 0));
}

TEST_F(FrontDoor, StartUpEndsWithItsSettlingPause) {
    StdoutCapture out;
    std::string saved = getenv("DRAVIK_SLEEP_SCALE");
    setenv("DRAVIK_SLEEP_SCALE", "0.05", 1);  // 2 s become 100 ms
    auto t0 = std::chrono::steady_clock::now();
    board_system_init(0, 0, 20);
    auto took = std::chrono::steady_clock::now() - t0;
    Mstar_video_exit();  // no thread of the video side may read the environment while it changes
    setenv("DRAVIK_SLEEP_SCALE", saved.c_str(), 1);
    EXPECT_GE(took, std::chrono::milliseconds(100));
}

TEST_F(FrontDoor, DeviceVariantSetsTheSpecialFlag) {
    struct Case {
        int status;
        unsigned flag;
    } cases[] = {{7, 1}, {0, 0}, {-1, 1}, {1, 1}, {0, 0}};
    StdoutCapture out;
    for (const Case &c : cases) {
        host_set_special_status(c.status);
        int asked = host_special_status_calls();
        board_system_init(0, 0, 20);
        EXPECT_EQ(host_special_status_calls(), asked + 1);
        EXPECT_EQ(special(), c.flag) << "status " << c.status;
    }
}

TEST_F(FrontDoor, OtaStartUpStartsOnlyTheSystemModule) {
    StdoutCapture out;
    host_set_special_status(7);
    EXPECT_EQ(board_system_init_for_ota(5), 0);
    EXPECT_EQ(trace_calls(), (std::vector<std::string>{"MI_SYS_Init", "MI_SYS_InitPtsBase"}));
    EXPECT_FALSE(codecs_up());
    const int32_t code = MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_BUSY);
    sim_fault_inject("MI_SYS_InitPtsBase", 1, code);
    EXPECT_EQ(board_system_init_for_ota(0), code);
}

TEST_F(FrontDoor, FullShutDownAnswersZeroWithEveryStepFailing) {
    StdoutCapture out;
    board_system_init(0, 0, 20);
    sim_trace_clear();
    // Video teardown stops at its first failing step (the bindings); the rest still runs.
    sim_fault_inject("MI_SYS_UnBindChnPort", 0, MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_UNEXIST));
    sim_fault_inject("MI_SYS_Exit", 0, MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_BUSY));
    EXPECT_EQ(board_system_exit(), 0);
    EXPECT_FALSE(codecs_up());
    std::vector<std::string> calls = trace_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "MI_SYS_Exit");  // the system module goes last
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_SYS_UnBindChnPort"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_VENC_DestroyChn"), 0);
}

TEST_F(FrontDoor, CodecLibraryStartsFirstAndStopsBeforeVideoAndSystem) {
    StdoutCapture out;
    board_system_init(0, 0, 20);
    // Before the system module and video: no platform call precedes it.
    ASSERT_EQ(g_codec_calls.size(), 1u);
    EXPECT_EQ(g_codec_calls[0].what, "init");
    EXPECT_EQ(g_codec_calls[0].at, 0u);
    EXPECT_GT(sim_trace_count(), 0u);

    g_codec_calls.clear();
    sim_trace_clear();
    dravik_exit();  // leaves the codec library up
    EXPECT_TRUE(g_codec_calls.empty());

    board_system_init(0, 0, 20);
    g_codec_calls.clear();
    sim_trace_clear();
    sim_fault_inject("MI_SYS_UnBindChnPort", 0, MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_UNEXIST));
    sim_fault_inject("MI_SYS_Exit", 0, MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_BUSY));
    EXPECT_EQ(board_system_exit(), 0);
    ASSERT_EQ(g_codec_calls.size(), 1u);
    EXPECT_EQ(g_codec_calls[0].what, "deinit");
    // Audio output and input may go down before it; video and the system module only after it.
    std::vector<std::string> calls = trace_calls();
    const char *later[] = {"MI_SYS_", "MI_SNR_", "MI_VIF_", "MI_ISP_", "MI_LDC_", "MI_SCL_", "MI_VENC_", "MI_RGN_"};
    size_t first_later = calls.size();
    for (size_t i = 0; i < calls.size() && first_later == calls.size(); i++)
        for (const char *m : later)
            if (calls[i].rfind(m, 0) == 0) first_later = i;
    ASSERT_LT(first_later, calls.size());
    EXPECT_LE(g_codec_calls[0].at, first_later) << "stopped after " << calls[first_later];
    EXPECT_EQ(calls.back(), "MI_SYS_Exit");
}

TEST_F(FrontDoor, ShutDownBeforeStartUpRunsEveryStepAndAnswersZero) {
    StdoutCapture out;
    EXPECT_EQ(board_system_exit(), 0);
    EXPECT_EQ(trace_calls({"MI_SYS"}).back(), "MI_SYS_Exit");
    dravik_exit();
}

TEST_F(FrontDoor, PlaybackComesUpAfterCaptureAndBothShutDownsBeginWithIt) {
    StdoutCapture out;
    host_clear_speaker_history();
    ASSERT_EQ(board_system_init(0, 0, 20), 0);
    long last_capture = -1;
    for (long at = sim_trace_find("MI_AI_", 0); at >= 0; at = sim_trace_find("MI_AI_", (size_t)at + 1))
        last_capture = at;
    ASSERT_GE(last_capture, 0);
    EXPECT_GT(sim_trace_find("MI_AO_Open(0,", 0), last_capture);
    EXPECT_EQ(std::string(host_speaker_history()), "i0");  // the speaker is left off

    for (int full = 0; full < 2; ++full) {
        SCOPED_TRACE(full ? "board_system_exit" : "dravik_exit");
        sim_trace_clear();
        if (full) board_system_exit();
        else dravik_exit();
        std::vector<std::string> calls = trace_calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], "MI_AO_Close");
        EXPECT_EQ(calls[1].compare(0, 6, "MI_AI_"), 0) << calls[1];
        if (!full) {
            ASSERT_EQ(board_system_init(0, 0, 20), 0);
        }
    }

    // A failing playback device is ORed into the answer.
    const int32_t code = MI_DEF_ERR(E_MI_MODULE_ID_AO, MI_ERR_BUSY);
    sim_fault_inject("MI_AO_AttachIf", 1, code);
    EXPECT_EQ(board_system_init(0, 0, 20), code);
}

TEST_F(FrontDoor, PartialShutDownKeepsTheCodecLibraryAndSystemModule) {
    StdoutCapture out;
    board_system_init(0, 0, 20);
    sim_trace_clear();
    dravik_exit();
    EXPECT_TRUE(codecs_up());
    for (const std::string &c : trace_calls()) EXPECT_NE(c, "MI_SYS_Exit");
    EXPECT_EQ(sim_sys_is_ready(), 1);
}

TEST_F(FrontDoor, CpuIdentifierFileHoldsExactlyTheDecimalDigits) {
    TempRoot root;
    root.write_file("/var/run/.cpuid.bin", "18446744073709551615 and an older, longer text");
    sim_knob_set_int("sys.uuid", 291);
    EXPECT_EQ(orv_init_cpu_uid(), 0);  // starts the system module itself
    EXPECT_EQ(root.read_file("/var/run/.cpuid.bin"), "291");
    EXPECT_EQ(trace_calls({"MI_SYS"}), (std::vector<std::string>{"MI_SYS_Init", "MI_SYS_ReadUuid"}));

    sim_knob_set_int("sys.uuid", -1);  // the whole unsigned 64-bit range
    EXPECT_EQ(mstar_init_cpu_uid(), 0);
    EXPECT_EQ(root.read_file("/var/run/.cpuid.bin"), "18446744073709551615");
}

TEST_F(FrontDoor, CpuIdentifierReadFailureWritesZero) {
    TempRoot root;
    sim_knob_set_int("sys.uuid", 291);
    sim_fault_inject("MI_SYS_ReadUuid", 1, MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_FAILED));
    EXPECT_EQ(orv_init_cpu_uid(), 0);
    EXPECT_EQ(root.read_file("/var/run/.cpuid.bin"), "0");
}

TEST_F(FrontDoor, CpuIdentifierFileThatCannotBeOpenedIsLogged) {
    TempRoot root;
    HostLogCapture log;
    std::filesystem::remove_all(root.path("/var/run"));  // no folder for the file
    EXPECT_EQ(orv_init_cpu_uid(), -1);
    EXPECT_TRUE(log.contains("mstar_init_cpu_uid(", 0));
    EXPECT_TRUE(log.contains("):open error !\n", 0));
}

TEST_F(FrontDoor, ContiguousMemoryIsMappedWritableAndFreedWhole) {
    MI_SYS_Init(0);
    uint64_t phys = 0;
    void *virt = nullptr;
    ASSERT_EQ(get_mem_from_mma(&phys, &virt, 4096), 0);
    ASSERT_NE(virt, nullptr);
    EXPECT_NE(phys, 0u);
    memset(virt, 0x5A, 4096);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 1u);
    EXPECT_EQ(sim_sys_mma_live_mappings(), 1u);
    EXPECT_NE(sim_trace_find("MI_SYS_Mmap(", 0), -1);
    char want[64];
    snprintf(want, sizeof want, "MI_SYS_Mmap(0x%llx,4096,1)", (unsigned long long)phys);  // a cached mapping
    EXPECT_NE(sim_trace_find(want, 0), -1) << want;
    EXPECT_EQ(free_mem_from_mma(phys, virt, 4096), 0);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
    EXPECT_EQ(sim_sys_mma_live_mappings(), 0u);
}

TEST_F(FrontDoor, FailedMappingFreesTheBlockAndWritesNothingBack) {
    MI_SYS_Init(0);
    HostLogCapture log;
    sim_fault_inject("MI_SYS_Mmap", 1, MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_NOMEM));
    uint64_t phys = 77;
    void *virt = &phys;
    EXPECT_EQ(orv_get_mem_from_mma(&phys, &virt, 1024), -1);
    EXPECT_EQ(phys, 77u);
    EXPECT_EQ(virt, (void *)&phys);
    EXPECT_TRUE(log.contains("[orv_get_mem_from_mma]mmap src buff failed\n", 0));
    EXPECT_EQ(trace_calls({"MI_SYS"}), (std::vector<std::string>{"MI_SYS_Init", "MI_SYS_MMA_Alloc", "MI_SYS_Mmap",
                                                                   "MI_SYS_MMA_Free"}));
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);

    log.clear();
    sim_fault_inject("MI_SYS_MMA_Alloc", 1, MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_NOMEM));
    sim_trace_clear();
    EXPECT_EQ(get_mem_from_mma(&phys, &virt, 1024), -1);
    EXPECT_EQ(phys, 77u);
    EXPECT_TRUE(log.contains("[orv_get_mem_from_mma]alloc src buff failed\n", 0));
    EXPECT_EQ(trace_calls(), (std::vector<std::string>{"MI_SYS_MMA_Alloc"}));
}

TEST_F(FrontDoor, MemoryCallsRefuseMissingAddresses) {
    MI_SYS_Init(0);
    uint64_t phys = 0;
    void *virt = nullptr;
    ASSERT_EQ(get_mem_from_mma(&phys, &virt, 256), 0);
    sim_trace_clear();
    EXPECT_EQ(free_mem_from_mma(phys, nullptr, 256), -1);  // frees nothing
    EXPECT_EQ(sim_trace_count(), 0u);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 1u);
    // Without somewhere to put the addresses the block would be lost: nothing is allocated.
    EXPECT_EQ(get_mem_from_mma(nullptr, &virt, 256), -1);
    EXPECT_EQ(get_mem_from_mma(&phys, nullptr, 256), -1);
    EXPECT_EQ(sim_trace_count(), 0u);
    EXPECT_EQ(free_mem_from_mma(phys, virt, 256), 0);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
}

// The overlay regions live as long as the process: a full shut-down and a second start-up
// leave them created and attached, so the board's "already made" table stays true.
TEST_F(FrontDoor, RegionsOutliveAFullShutDownAndRestart) {
    StdoutCapture out;
    ASSERT_EQ(board_system_init(0, 0, 20), 0);
    EXPECT_EQ(board_system_exit(), 0);
    sim_trace_clear();
    ASSERT_EQ(board_system_init(0, 0, 20), 0);
    auto calls = trace_calls({"MI_RGN_"});
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MI_RGN_Create"), 0);
    for (unsigned h = 0; h <= 4; h++) {
        uint32_t stride = 0;
        EXPECT_GT(sim_rgn_canvas(h, 1, nullptr, 0, &stride), 0) << "region " << h;
    }
    EXPECT_EQ(board_system_exit(), 0);
}
