// The sound-event and audio-tagging service on the emulated neural unit, with table models
// whose output does not depend on the audio: the event line, the id filter, the handler's
// settings against an independent numpy model, gating, reconfiguration, reset and failures.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "numpy_reference.h"
#include "orvela_audio_process.h"
#include "sed_service_support.h"
#include "sim.h"

using dravik_test::StderrCapture;
using dravik_test::StdoutCapture;
using sed_test::Line;
using sed_test::Recorder;

namespace {

const int kBlock = 640;
std::string g_dir;

// Class 12 at 0.87654 over the newest stride; class 3 high but only before it; class 7 high in
// the stride at 0.3.
std::vector<float> line_table() {
    std::vector<float> t(447 * 250, 0.0f);
    for (int f = 200; f < 250; f++) t[12 * 250 + f] = 0.87654f;
    for (int f = 100; f < 150; f++) t[3 * 250 + f] = 0.9f;
    for (int f = 210; f < 240; f++) t[7 * 250 + f] = 0.3f;
    return t;
}

class SedService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/dravik-sed-service-XXXXXX";
        g_dir = mkdtemp(tmpl);
        ASSERT_TRUE(sed_test::make_table_model(g_dir + "/line.img", line_table(), 128, 1000, 447, 250));
        ASSERT_TRUE(dravik_test::make_ipu_model(g_dir + "/tagging.img", "sed_copy",
                                                " mels=64 window=1001 classes=512 frames=1"));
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

    ai_sed_handle *make(const sed_config &cfg, const std::string &model = "/line.img") {
        StdoutCapture quiet;
        ai_sed_handle *h = orvela_ai_sed_create((g_dir + model).c_str(), &cfg);
        if (h) orvela_ai_sed_set_task_queue(h, queue);
        return h;
    }
    // Feeds n blocks of silence, then waits for the worker and the lines it queued.
    void feed(ai_sed_handle *h, int n, int expect = 0) {
        std::vector<int16_t> block(kBlock, 0);
        for (int i = 0; i < n; i++) ASSERT_EQ(orvela_ai_sed_process_audio(h, block.data(), kBlock), expect) << i;
        sed_test::drain(queue);
    }

    orvela_async_task_queue *queue = nullptr;
    Recorder rec;
};

// The window is full in block 251: a line for each event of the newest stride, on the
// worker, frames of this inference; class 3 lies before the stride and is not reported.
TEST_F(SedService, EventLineOnTheWorker) {
    sed_config cfg = sed_test::unit_config();
    ai_sed_handle *h = make(cfg);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    const int all = -1;
    ASSERT_EQ(orvela_ai_sed_register_interested_events(h, &all, 1), 0);
    feed(h, 250);
    EXPECT_TRUE(rec.take().empty());
    EXPECT_EQ(sim_ipu_invoke_count(), 0u);
    feed(h, 1);
    EXPECT_EQ(sim_ipu_invoke_count(), 1u);
    std::vector<Line> lines = rec.take();
    ASSERT_EQ(lines.size(), 2u);  // class 7 at 0.3 passes the default 0.2
    EXPECT_EQ(lines[0].text, "{\"event_id\":7, \"confidence\":0.3000, \"start_frame\":210, \"end_frame\":239}");
    EXPECT_EQ(lines[1].text, "{\"event_id\":12, \"confidence\":0.8765, \"start_frame\":200, \"end_frame\":249}");
    EXPECT_EQ(lines[1].len, 73);
    EXPECT_EQ(lines[1].type, 1);
    EXPECT_NE(lines[1].thread, std::this_thread::get_id());
    // The next inference comes 200 mel frames later (50 blocks).
    feed(h, 49);
    EXPECT_TRUE(rec.take().empty());
    feed(h, 1);
    EXPECT_EQ(rec.take().size(), 2u);
    orvela_ai_sed_destroy(h);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
    EXPECT_EQ(sim_ipu_device_refs(), 0u);
}

TEST_F(SedService, InterestedIds) {
    struct Case {
        std::vector<int> ids;
        int id;
        int want;
    };
    const Case cases[] = {
        {{-1}, 0, 1}, {{-1}, 446, 1}, {{-1, 5}, 9, 1}, {{5, -1}, 5, 1}, {{5, -1}, 9, 0},
        {{5, 7}, 7, 1}, {{5, 7}, 6, 0},
    };
    sed_callback_adapter a{};
    for (const Case &c : cases) {
        a.interested_ids = const_cast<int *>(c.ids.data());
        a.id_count = (int)c.ids.size();
        a.registered = 1;
        EXPECT_EQ(is_interested_event(&a, c.id), c.want) << c.ids[0] << " " << c.id;
        a.registered = 0;
        EXPECT_EQ(is_interested_event(&a, c.id), 0);
    }
    EXPECT_EQ(is_interested_event(nullptr, 0), 0);

    // Through the handle: bad lists leave the old ids; clear and a new callback drop them.
    ai_sed_handle *h = make(sed_test::unit_config());
    ASSERT_NE(h, nullptr);
    const int seven = 7, twelve = 12;
    EXPECT_EQ(orvela_ai_sed_register_interested_events(h, &seven, 1), -1);  // no callback yet
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    ASSERT_EQ(orvela_ai_sed_register_interested_events(h, &twelve, 1), 0);
    EXPECT_EQ(orvela_ai_sed_register_interested_events(h, &seven, 0), -1);
    EXPECT_EQ(orvela_ai_sed_register_interested_events(h, nullptr, 1), -1);
    EXPECT_EQ(orvela_ai_sed_register_interested_events(nullptr, &seven, 1), -1);
    feed(h, 251);
    std::vector<Line> lines = rec.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("\"event_id\":12,"), std::string::npos);
    orvela_ai_sed_clear_interested_events(h);
    feed(h, 50);
    EXPECT_TRUE(rec.take().empty());  // inferences run, nothing is reported
    EXPECT_EQ(sim_ipu_invoke_count(), 2u);
    ASSERT_EQ(orvela_ai_sed_register_interested_events(h, &seven, 1), 0);
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);  // ids gone with the old one
    feed(h, 50);
    EXPECT_TRUE(rec.take().empty());
    orvela_ai_sed_destroy(h);
}

// The handler's fix-ups of threshold, median length and tail, on a seeded table, against the
// numpy model; also a confidence that is not finite, and tagging's single frame.
TEST_F(SedService, HandlerSettingsAgainstNumpy) {
    NumpyReference ref;
    ASSERT_TRUE(ref.run("sed_detect_reference.py")) << ref.error();
    const std::vector<float> table = ref.load_float("table.f64");
    const std::vector<double> cases = ref.load("cases.f64");
    const int classes = 6, frames = 250;
    ASSERT_EQ(table.size(), (size_t)classes * frames);
    ASSERT_EQ(cases.size() % 3, 0u);
    sed_config cfg = sed_test::unit_config();
    const int all = -1;
    sed_callback_adapter a{};
    a.callback = Recorder::callback;
    a.user = &rec;
    a.events = sed_events_result_init(10);
    a.config = &cfg;
    a.interested_ids = const_cast<int *>(&all);
    a.id_count = 1;
    a.registered = 1;
    a.task_queue = queue;
    for (size_t i = 0; i < cases.size() / 3; i++) {
        cfg.threshold = (float)cases[3 * i];
        cfg.median_length = (int)cases[3 * i + 1];
        cfg.stride_ms = (int)cases[3 * i + 2];
        SCOPED_TRACE("threshold " + std::to_string(cfg.threshold) + " median " + std::to_string(cfg.median_length) +
                     " stride " + std::to_string(cfg.stride_ms));
        std::vector<float> p = table;  // filtered in place
        sed_result_callback(p.data(), classes, frames, &a);
        sed_test::drain(queue);
        const std::vector<double> want = ref.load("events_" + std::to_string(i) + ".f64");
        std::vector<Line> lines = rec.take();
        ASSERT_EQ(lines.size() * 4, want.size());
        for (size_t k = 0; k < lines.size(); k++) {
            char expect[256];
            snprintf(expect, sizeof expect, "{\"event_id\":%d, \"confidence\":%.4f, \"start_frame\":%d, \"end_frame\":%d}",
                     (int)want[4 * k], want[4 * k + 3], (int)want[4 * k + 1], (int)want[4 * k + 2]);
            EXPECT_EQ(lines[k].text, expect);
            EXPECT_EQ(lines[k].len, (int)lines[k].text.size() + 1);
            EXPECT_EQ(lines[k].type, 1);
        }
    }

    // An infinite confidence would print "inf": that event is dropped, the others stay.
    cfg = sed_test::unit_config();
    std::vector<float> p(3 * 250, 0.0f);
    for (int f = 220; f < 230; f++) p[1 * 250 + f] = std::numeric_limits<float>::infinity();
    for (int f = 220; f < 230; f++) p[2 * 250 + f] = 0.7f;
    sed_result_callback(p.data(), 3, 250, &a);
    sed_test::drain(queue);
    std::vector<Line> lines = rec.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "{\"event_id\":2, \"confidence\":0.7000, \"start_frame\":220, \"end_frame\":229}");

    // Tagging: one frame, threshold 0.1, every class at or above it, frames 0-0, type 2.
    sed_config tag = sed_test::unit_config(true);
    a.config = &tag;
    std::vector<float> probs = {0.05f, 0.1f, 0.95f, 0.0999f};
    at_result_callback(probs.data(), 4, 1, &a);
    sed_test::drain(queue);
    lines = rec.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "{\"event_id\":1, \"confidence\":0.1000, \"start_frame\":0, \"end_frame\":0}");
    EXPECT_EQ(lines[1].text, "{\"event_id\":2, \"confidence\":0.9500, \"start_frame\":0, \"end_frame\":0}");
    EXPECT_EQ(lines[1].type, 2);
    // Nothing without a callback, probabilities or frames.
    a.callback = nullptr;
    at_result_callback(probs.data(), 4, 1, &a);
    a.callback = Recorder::callback;
    at_result_callback(nullptr, 4, 1, &a);
    at_result_callback(probs.data(), 4, 0, &a);
    sed_test::drain(queue);
    EXPECT_TRUE(rec.take().empty());
    sed_events_result_free(a.events);
}

// Nothing is queued without a callback and a queue, or for bad arguments.
TEST_F(SedService, ProcessAudioGating) {
    ai_sed_handle *h = make(sed_test::unit_config());
    ASSERT_NE(h, nullptr);
    std::vector<int16_t> block(kBlock, 0);
    EXPECT_EQ(orvela_ai_sed_process_audio(h, block.data(), kBlock), -1);
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    EXPECT_EQ(orvela_ai_sed_process_audio(h, block.data(), kBlock), 0);
    EXPECT_EQ(orvela_ai_sed_process_audio(h, nullptr, kBlock), -1);
    EXPECT_EQ(orvela_ai_sed_process_audio(h, block.data(), 0), -1);
    EXPECT_EQ(orvela_ai_sed_process_audio(nullptr, block.data(), kBlock), -1);
    orvela_ai_sed_set_task_queue(h, nullptr);
    EXPECT_EQ(orvela_ai_sed_process_audio(h, block.data(), kBlock), -1);
    orvela_ai_sed_set_task_queue(h, queue);
    ASSERT_EQ(orvela_ai_sed_set_callback(h, nullptr, nullptr), 0);
    EXPECT_EQ(orvela_ai_sed_process_audio(h, block.data(), kBlock), -1);
    EXPECT_EQ(orvela_ai_sed_set_callback(nullptr, Recorder::callback, &rec), -1);
    orvela_ai_sed_destroy(h);
    orvela_ai_sed_destroy(nullptr);
}

// Only the threshold and the median length change on a live handle; everything the backend
// or the extractor was built from is refused and stays.
TEST_F(SedService, SetConfig) {
    ai_sed_handle *h = make(sed_test::unit_config());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    const int seven = 7;
    ASSERT_EQ(orvela_ai_sed_register_interested_events(h, &seven, 1), 0);
    sed_config before;
    ASSERT_EQ(orvela_ai_sed_get_config(h, &before), 0);
    struct Change {
        const char *what;
        void (*apply)(sed_config &);
        const char *message;
    };
    const Change refused[] = {
        {"model type", [](sed_config &c) { c.model_type = 2; }, "Cannot change platform or model type dynamically\n"},
        {"platform", [](sed_config &c) { c.platform = 1; }, "Cannot change platform or model type dynamically\n"},
        {"stride", [](sed_config &c) { c.stride_ms = 1000; }, "dynamically\n"},
        {"window", [](sed_config &c) { c.window_frames = 500; }, "dynamically\n"},
        {"frame length", [](sed_config &c) { c.frame_ms = 20.0f; }, "dynamically\n"},
        {"output frames", [](sed_config &c) { c.output_frames = 100; }, "dynamically\n"},
        {"classes", [](sed_config &c) { c.classes = 10; }, "dynamically\n"},
        {"buffer", [](sed_config &c) { c.ipu_variable_buffersize = 1; }, "dynamically\n"},
        {"rate", [](sed_config &c) { c.sample_rate = 8000; }, "Failed to recreate feature extractor with new config\n"},
        {"mels", [](sed_config &c) { c.mels = 64; }, "Failed to recreate feature extractor with new config\n"},
    };
    for (const Change &ch : refused) {
        SCOPED_TRACE(ch.what);
        sed_config c = before;
        ch.apply(c);
        StderrCapture err;
        EXPECT_EQ(orvela_ai_sed_set_config(h, &c), -1);
        EXPECT_NE(err.text().find(ch.message), std::string::npos) << err.text();
        sed_config now;
        ASSERT_EQ(orvela_ai_sed_get_config(h, &now), 0);
        EXPECT_EQ(memcmp(&now, &before, sizeof now), 0);
    }
    EXPECT_EQ(orvela_ai_sed_set_config(h, nullptr), -1);
    EXPECT_EQ(orvela_ai_sed_get_config(h, nullptr), -1);
    // The handle still works, and class 7 (0.3) is reported at the default threshold 0.2 ...
    feed(h, 251);
    EXPECT_EQ(rec.take().size(), 1u);
    // ... and not from the next inference on once the threshold is 0.4.
    sed_config c = before;
    c.threshold = 0.4f;
    c.median_length = 3;
    ASSERT_EQ(orvela_ai_sed_set_config(h, &c), 0);
    feed(h, 50);
    EXPECT_TRUE(rec.take().empty());
    EXPECT_EQ(sim_ipu_invoke_count(), 2u);
    orvela_ai_sed_destroy(h);
}

// Reset makes a fresh extractor; the backend's window keeps its count, so the stride goes on.
TEST_F(SedService, ResetKeepsTheBackend) {
    ai_sed_handle *h = make(sed_test::unit_config());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    const int twelve = 12;
    ASSERT_EQ(orvela_ai_sed_register_interested_events(h, &twelve, 1), 0);
    feed(h, 251);
    EXPECT_EQ(rec.take().size(), 1u);
    feed(h, 20);
    EXPECT_EQ(orvela_ai_sed_reset(h), 0);
    EXPECT_EQ(orvela_ai_sed_reset(nullptr), -1);
    feed(h, 31);  // 200 frames after the first inference, within the extractor's carried samples
    EXPECT_EQ(sim_ipu_invoke_count(), 2u);
    EXPECT_EQ(rec.take().size(), 1u);
    orvela_ai_sed_destroy(h);
}

// A failed inference prints the backend's line and is tried again at the next frame; the
// service reports nothing for it.
TEST_F(SedService, FailedInvokeIsRetried) {
    ai_sed_handle *h = make(sed_test::unit_config());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    const int twelve = 12;
    ASSERT_EQ(orvela_ai_sed_register_interested_events(h, &twelve, 1), 0);
    {
        StderrCapture err;
        sim_fault_inject("MI_IPU_Invoke", 0, 0x10);
        feed(h, 252);
        EXPECT_NE(err.text().find("Failed to invoke IPU, error: 16\n"), std::string::npos);
        EXPECT_TRUE(rec.take().empty());
    }
    sim_fault_clear();
    feed(h, 1);
    EXPECT_EQ(sim_ipu_invoke_count(), 1u);
    EXPECT_EQ(rec.take().size(), 1u);
    orvela_ai_sed_destroy(h);
}

TEST_F(SedService, CreateRefusals) {
    sed_config cfg = sed_test::unit_config();
    EXPECT_EQ(orvela_ai_sed_create(nullptr, &cfg), nullptr);
    EXPECT_EQ(orvela_ai_sed_create((g_dir + "/line.img").c_str(), nullptr), nullptr);
    EXPECT_EQ(orvela_ai_sed_init_config(nullptr, ORVELA_AI_PLATFORM_SIGMASTAR), -1);
    struct Case {
        const char *what;
        sed_config cfg;
        std::string model;
        std::vector<const char *> lines;
    };
    sed_config onnx = cfg;
    onnx.platform = ORVELA_AI_PLATFORM_ONNX;
    sed_config tagging = sed_test::unit_config(true);
    sed_config rate = cfg;
    rate.sample_rate = 8000;
    const Case cases[] = {
        {"no backend", onnx, "/line.img", {"Unsupported platform or the platform implementation is not compiled\n"}},
        {"tagging model as sound events", cfg, "/tagging.img",
         {"Error: model input tensor 0", "Failed to initialize platform implementation\n"}},
        {"sound-event model as tagging", tagging, "/line.img",
         {"Error: model input tensor 0", "Failed to initialize platform implementation\n"}},
        {"missing model", cfg, "/none.img", {"Failed to initialize platform implementation\n"}},
        {"rate", rate, "/line.img", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture err;
        EXPECT_EQ(make(c.cfg, c.model), nullptr);
        for (const char *l : c.lines) EXPECT_NE(err.text().find(l), std::string::npos) << err.text();
        EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
        EXPECT_EQ(sim_ipu_device_refs(), 0u);
    }
}

// A full queue refuses the block (its line on standard error) and keeps nothing of it; a
// handle destroyed with its tasks still queued leaves them harmless, and the last one frees it.
TEST_F(SedService, FullQueueAndDestroyWithTasksQueued) {
    ai_sed_handle *h = make(sed_test::unit_config());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(orvela_ai_sed_set_callback(h, Recorder::callback, &rec), 0);
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false, started = false;
    } gate;
    auto hold = [](void *a) {
        auto *g = static_cast<Gate *>(a);
        std::unique_lock<std::mutex> l(g->m);
        g->started = true;
        g->cv.notify_all();
        g->cv.wait(l, [&] { return g->open; });
        return 0;
    };
    ASSERT_NE(orvela_async_task_submit(queue, hold, nullptr, &gate, 10), 0u);
    {
        std::unique_lock<std::mutex> l(gate.m);
        gate.cv.wait(l, [&] { return gate.started; });
    }
    std::vector<int16_t> block(kBlock, 0);
    for (int i = 0; i < ORVELA_ASYNC_TASK_MAX_PENDING; i++) ASSERT_EQ(orvela_ai_sed_process_audio(h, block.data(), kBlock), 0);
    {
        StderrCapture err;
        EXPECT_EQ(orvela_ai_sed_process_audio(h, block.data(), kBlock), -1);
        EXPECT_NE(err.text().find("orvela_ai_sed_process_audio orvela_async_task_submit  failed\n"), std::string::npos);
    }
    orvela_ai_sed_destroy(h);  // 1024 of its tasks still pending
    EXPECT_EQ(sim_ipu_device_refs(), 0u);
    {
        std::lock_guard<std::mutex> l(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    sed_test::drain(queue);
    EXPECT_TRUE(rec.take().empty());
    EXPECT_EQ(sim_ipu_invoke_count(), 0u);
}

}  // namespace
