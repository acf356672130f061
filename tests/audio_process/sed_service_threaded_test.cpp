// The sound-event service under concurrent use: the caller's thread reconfigures a handle
// while its worker runs inferences, and the capture thread never waits on a model.
// dravik-test-labels: threaded
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "orvela_audio_process.h"
#include "sed_service_support.h"
#include "sim.h"

using sed_test::Recorder;

namespace {

std::string g_dir;

// A window of 40 mel frames, an inference every 10 (about every 2.5 blocks).
sed_config small_config() {
    sed_config c = sed_test::unit_config();
    c.window_frames = 40;
    c.stride_ms = 100;
    c.output_frames = 10;
    c.classes = 16;
    return c;
}

class SedThreaded : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/dravik-sed-threaded-XXXXXX";
        g_dir = mkdtemp(tmpl);
        std::vector<float> table(16 * 10, 0.0f);
        for (int f = 0; f < 10; f++) table[3 * 10 + f] = 0.9f;
        ASSERT_TRUE(sed_test::make_table_model(g_dir + "/small.img", table, 128, 40, 16, 10));
        ASSERT_TRUE(dravik_test::make_ipu_model(g_dir + "/slow.img", "sed_slow",
                                                " mels=128 window=40 classes=16 frames=10 n=700 rep=30"));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_dir); }
    void SetUp() override {
        sim_reset();
        queue = orvela_async_task_queue_create(1);
        ASSERT_NE(queue, nullptr);
    }
    void TearDown() override {
        orvela_async_task_queue_destroy(queue);
        sim_reset();
    }
    ai_sed_handle *make(const std::string &model, int stride_ms = 100) {
        dravik_test::StdoutCapture quiet;
        sed_config cfg = small_config();
        cfg.stride_ms = stride_ms;
        ai_sed_handle *h = orvela_ai_sed_create((g_dir + model).c_str(), &cfg);
        if (h) orvela_ai_sed_set_task_queue(h, queue);
        return h;
    }
    orvela_async_task_queue *queue = nullptr;
};

TEST_F(SedThreaded, ReconfigureWhileStreaming) {
    ai_sed_handle *h = make("/small.img");
    ASSERT_NE(h, nullptr);
    Recorder rec;
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        std::vector<int16_t> block(640, 0);
        while (!stop) {
            orvela_ai_sed_process_audio(h, block.data(), 640);
            std::this_thread::yield();
        }
    });
    const int ids[] = {-1};
    sed_config cfg = small_config();
    for (int i = 0; i < 300; i++) {
        switch (i % 5) {
        case 0: orvela_ai_sed_set_callback(h, Recorder::callback, &rec); break;
        case 1: orvela_ai_sed_register_interested_events(h, ids, 1); break;
        case 2: orvela_ai_sed_clear_interested_events(h); break;
        case 3: orvela_ai_sed_reset(h); break;
        case 4:
            cfg.threshold = (i % 2) ? 0.3f : 0.6f;
            EXPECT_EQ(orvela_ai_sed_set_config(h, &cfg), 0);
            break;
        }
        if (i % 5 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    orvela_ai_sed_register_interested_events(h, ids, 1);
    while (sim_ipu_invoke_count() < 20) std::this_thread::yield();
    stop = true;
    feeder.join();
    sed_test::drain(queue);
    orvela_ai_sed_destroy(h);
    EXPECT_GE(sim_ipu_invoke_count(), 20u);
    for (const sed_test::Line &l : rec.take())
        EXPECT_EQ(l.text, "{\"event_id\":3, \"confidence\":0.9000, \"start_frame\":8, \"end_frame\":9}");
}

// While the worker is inside a slow inference, process_audio still queues blocks at once.
TEST_F(SedThreaded, ProcessAudioDoesNotWaitForAnInference) {
    ai_sed_handle *h = make("/slow.img", 400);  // an inference every 40 frames: one in the blocks below
    ASSERT_NE(h, nullptr);
    Recorder rec;
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    std::vector<int16_t> block(640, 0);
    sim_trace_clear();
    for (int i = 0; i < 10; i++) ASSERT_EQ(orvela_ai_sed_process_audio(h, block.data(), 640), 0);
    sed_test::drain(queue);
    ASSERT_EQ(sim_trace_find("MI_IPU_Invoke", 0), -1) << "the window of 40 frames fills in block 11";
    ASSERT_EQ(orvela_ai_sed_process_audio(h, block.data(), 640), 0);  // completes the window
    long invoke = -1;
    while ((invoke = sim_trace_find("MI_IPU_Invoke", 0)) < 0) std::this_thread::yield();
    for (int i = 0; i < 5; i++) ASSERT_EQ(orvela_ai_sed_process_audio(h, block.data(), 640), 0);
    // Still inside the first inference when five more blocks have been queued: the output
    // tensor's flush that follows it has not come yet.
    EXPECT_EQ(sim_trace_find("MI_SYS_FlushInvCache", (size_t)invoke + 1), -1);
    sed_test::drain(queue);
    EXPECT_GE(sim_ipu_invoke_count(), 1u);
    orvela_ai_sed_destroy(h);
}

}  // namespace
