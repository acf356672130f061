// Allocation failures inside the sound-event service. This executable replaces malloc and
// calloc with versions that forward to the allocator in use (the C library's, or the
// sanitizer's under ASan) and fail one chosen allocation of the test's own thread; the worker
// and the emulator allocate as usual. ASan then sees whether a failure leaves anything
// pointing at freed memory.
#include <stddef.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "processing_instance.h"
#include "sed_service_support.h"
#include "sim.h"

namespace {

// Allocations of this thread still to pass before one fails; -1: none fails.
thread_local int t_fail_after = -1;

[[maybe_unused]] bool fail_this_one() {
    if (t_fail_after < 0) return false;
    if (t_fail_after-- > 0) return false;
    return true;  // t_fail_after is now -1 again
}

}  // namespace

// The allocator behind the usual names: the sanitizer's own entry points under ASan (looking
// them up with dlsym would allocate before the sanitizer is ready), else the C library's. The
// thread sanitizer instruments this file's functions before it is running itself: there the
// tests skip, as the other allocation-failure tests do.
#if !defined(__SANITIZE_THREAD__)
#define SED_ALLOCATION_INTERPOSED 1
#if defined(__SANITIZE_ADDRESS__)
#define NEXT_MALLOC __interceptor_malloc
#define NEXT_CALLOC __interceptor_calloc
#else
#define NEXT_MALLOC __libc_malloc
#define NEXT_CALLOC __libc_calloc
#endif
extern "C" void *NEXT_MALLOC(size_t);
extern "C" void *NEXT_CALLOC(size_t, size_t);

// The leak checker leaves out what the dynamic linker keeps for the life of the process by
// looking at the caller of the allocator, which is now this file: name the linker instead.
extern "C" const char *__lsan_default_suppressions() { return "leak:ld-linux\n"; }

extern "C" void *malloc(size_t n) { return fail_this_one() ? nullptr : NEXT_MALLOC(n); }
extern "C" void *calloc(size_t count, size_t size) { return fail_this_one() ? nullptr : NEXT_CALLOC(count, size); }
#endif

namespace {

using dravik_test::StderrCapture;
using dravik_test::StdoutCapture;
using sed_test::Recorder;

const int kBlock = 640;
std::string g_dir;

// Fails allocation number `after` (0: the next one) of this thread while alive.
struct FailAllocation {
    explicit FailAllocation(int after) { t_fail_after = after; }
    ~FailAllocation() { t_fail_after = -1; }
};

class SedAllocation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/dravik-sed-alloc-XXXXXX";
        g_dir = mkdtemp(tmpl);
        std::vector<float> table(447 * 250, 0.0f);
        for (int f = 200; f < 250; f++) table[12 * 250 + f] = 0.9f;
        ASSERT_TRUE(sed_test::make_table_model(g_dir + "/line.img", table, 128, 1000, 447, 250));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_dir); }
    void SetUp() override {
#ifndef SED_ALLOCATION_INTERPOSED
        GTEST_SKIP() << "allocations cannot be made to fail in this build";
#endif
        sim_reset();
        queue = orvela_async_task_queue_create(1);
        ASSERT_NE(queue, nullptr);
        sed_config cfg = sed_test::unit_config();
        StdoutCapture quiet;
        h = orvela_ai_sed_create((g_dir + "/line.img").c_str(), &cfg);
        ASSERT_NE(h, nullptr);
        orvela_ai_sed_set_task_queue(h, queue);
    }
    void TearDown() override {
        if (!queue) return;
        orvela_ai_sed_destroy(h);
        orvela_async_task_queue_destroy(queue);
        EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
        sim_reset();
    }
    // Runs a window's worth of feature tasks on this thread, straight past the queue: the
    // inference and the handler run whether or not a callback is installed.
    void run_window() {
        std::vector<int16_t> pcm(kBlock, 0);
        sed_feature_task_arg arg{h, pcm.data(), kBlock};
        for (int i = 0; i < 251; i++) ASSERT_EQ(sed_feature_task(&arg), 0) << i;
        sed_test::drain(queue);
    }

    // One line per inference of the window, each the table's class 12.
    static void expect_class_12(const std::vector<sed_test::Line> &lines) {
        ASSERT_FALSE(lines.empty());
        for (const sed_test::Line &l : lines)
            EXPECT_EQ(l.text, "{\"event_id\":12, \"confidence\":0.9000, \"start_frame\":200, \"end_frame\":249}");
    }

    orvela_async_task_queue *queue = nullptr;
    ai_sed_handle *h = nullptr;
    Recorder rec;
};

// A replaced callback whose adapter (or its event list) cannot be made leaves no callback:
// process_audio refuses, and an inference that still runs reaches no freed adapter.
TEST_F(SedAllocation, FailedAdapterLeavesNoCallback) {
    const struct {
        int after;
        const char *message;
    } cases[] = {
        {0, "Failed to allocate memory for callback adapter\n"},
        {1, "Failed to initialize detection results\n"},
        {2, "Failed to initialize detection results\n"},
    };
    const int all = -1;
    std::vector<int16_t> block(kBlock, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
        ASSERT_EQ(orvela_ai_sed_register_interested_events(h, &all, 1), 0);
        StderrCapture err;
        int rc;
        {
            FailAllocation fail(c.after);
            rc = orvela_ai_sed_set_callback(h, Recorder::callback, &rec);
        }
        EXPECT_EQ(rc, -1);
        EXPECT_NE(err.text().find(c.message), std::string::npos) << err.text();
        EXPECT_EQ(orvela_ai_sed_process_audio(h, block.data(), kBlock), -1);
        EXPECT_EQ(orvela_ai_sed_register_interested_events(h, &all, 1), -1);
        const uint64_t invokes = sim_ipu_invoke_count();
        run_window();
        EXPECT_GT(sim_ipu_invoke_count(), invokes);
        EXPECT_TRUE(rec.take().empty());
    }
    // A later callback works again.
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    ASSERT_EQ(orvela_ai_sed_register_interested_events(h, &all, 1), 0);
    run_window();
    expect_class_12(rec.take());
}

// A list that cannot be copied leaves none: the old ids go, nothing is reported until a
// list is registered again.
TEST_F(SedAllocation, FailedIdCopyReportsNothing) {
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    const int twelve = 12, ids[] = {12, 3};
    ASSERT_EQ(orvela_ai_sed_register_interested_events(h, &twelve, 1), 0);
    int rc;
    {
        FailAllocation fail(0);
        rc = orvela_ai_sed_register_interested_events(h, ids, 2);
    }
    EXPECT_EQ(rc, -1);
    run_window();
    EXPECT_TRUE(rec.take().empty());
    ASSERT_EQ(orvela_ai_sed_register_interested_events(h, ids, 2), 0);
    run_window();
    expect_class_12(rec.take());
}

// Through the instance a callback that could not be installed is an error, not a success.
TEST(SedAllocationInstance, SetCallbackReportsTheFailure) {
#ifndef SED_ALLOCATION_INTERPOSED
    GTEST_SKIP() << "allocations cannot be made to fail in this build";
#endif
    sim_reset();
    char tmpl[] = "/tmp/dravik-sed-alloc-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    ASSERT_TRUE(sed_test::make_table_model(dir + "/sed.img", std::vector<float>(447 * 250, 0.0f), 128, 1000, 447, 250));
    {
        StdoutCapture quiet;
        Instance inst("enable_ai_sed=1\nsed_event=-1\nbackend_type=ipu\nsed_model_path=" + dir + "/sed.img\n");
        ASSERT_NE(inst.h, nullptr);
        Recorder rec;
        int rc;
        {
            StderrCapture err;
            FailAllocation fail(0);
            rc = orvela_audio_process_algo_set_callback(inst.h, 1, Recorder::callback, &rec);
        }
        EXPECT_EQ(rc, ORVELA_AUDIO_PROCESS_ERR_MEMORY);
        EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 1, Recorder::callback, &rec), ORVELA_AUDIO_PROCESS_OK);
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
    sim_reset();
}

}  // namespace
