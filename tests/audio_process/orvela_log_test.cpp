// dravik-test-labels: threaded
#include "orvela_log.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dravik_test.h"

namespace {

using dravik_test::StdoutCapture;
using dravik_test::TempRoot;

// Zero-initialising leaves the callback, user data, queue and file path empty, so a test gets only
// the outputs it sets up itself.
orvela_log_config make_config(int level, int mode, int timestamp) {
    orvela_log_config c{};
    c.level = level;
    c.output_mode = mode;
    c.enable_timestamp = timestamp;
    return c;
}

// The logger's state is shared by the whole process, so it is reset after each test, also when an
// ASSERT ended the body early. The test's locals are already destroyed by then, so nothing may log
// between the end of the body and this call. Tests that uninit themselves make it run twice.
class LogTest : public ::testing::Test {
protected:
    void TearDown() override { orvela_log_uninit(); }
};

// A file that can't be opened reads as an empty string, so an empty result doesn't tell a missing
// file from an empty one.
std::string read_all(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(LogTest, NothingBeforeInitOrAfterUninit) {
    StdoutCapture out;
    orvela_log_error("before");
    orvela_log_init(nullptr);  // the initial configuration: INFO, standard output, time stamps
    orvela_log_info("during");
    orvela_log_uninit();
    orvela_log_fatal("after");
    const std::string text = out.text();
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[INFO\] during\n$)")))
        << text;
}

TEST_F(LogTest, LineFormatAndLevelFiltering) {
    StdoutCapture out;
    orvela_log_config c = make_config(ORVELA_LOG_LEVEL_WARN, ORVELA_LOG_OUTPUT_STDOUT, 1);
    orvela_log_init(&c);
    orvela_log_debug("d");
    orvela_log_info("i");
    orvela_log_warn("w %d", 7);
    orvela_log_error("e %s", "x");
    orvela_log_fatal("f");
    // The two setters act on the running logger without another init: the next line loses its
    // stamp and passes at DEBUG, which was filtered out above.
    orvela_log_enable_timestamp(0);
    orvela_log_set_level(ORVELA_LOG_LEVEL_DEBUG);
    orvela_log_debug("plain");
    const std::regex stamped(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[WARN\] w 7\n)"
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[ERROR\] e x\n)"
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[FATAL\] f\n)"
        R"(\[DEBUG\] plain\n$)");
    const std::string text = out.text();
    // regex_match has to consume the whole text, so a leaked debug or info line would fail here
    // too.
    EXPECT_TRUE(std::regex_match(text, stamped)) << text;
}

TEST_F(LogTest, LongMessageIsCutTo4095Characters) {
    std::vector<std::string> lines;
    // Without captures the lambda converts to a plain function pointer, so the vector has to
    // travel through user_data.
    auto cb = [](int, const char *data, int, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(data);
    };
    orvela_log_config c = make_config(ORVELA_LOG_LEVEL_INFO, ORVELA_LOG_OUTPUT_CALLBACK, 0);
    c.callback = cb;
    c.user_data = &lines;
    orvela_log_init(&c);
    const std::string big(5000, 'a');
    orvela_log_info("%s", big.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // The limit includes the prefix: 7 characters of "[INFO] " plus 4088 of the 5000 letters make
    // 4095, with no newline passed to the callback.
    EXPECT_EQ(lines[0].size(), 4095u);
    EXPECT_EQ(lines[0].compare(0, 7, "[INFO] "), 0);
    EXPECT_EQ(lines[0].find_first_not_of('a', 7), std::string::npos);
}

TEST_F(LogTest, FileAppendsAndClosesWhenItsBitGoes) {
    TempRoot root;
    const std::string path = root.dir() + "/asp.log";
    {
        // The inner scope closes this stream, so the old line is in the file before the logger
        // opens it.
        std::ofstream pre(path);
        pre << "old\n";
    }
    StdoutCapture out;
    orvela_log_config c = make_config(ORVELA_LOG_LEVEL_INFO, ORVELA_LOG_OUTPUT_STDOUT | ORVELA_LOG_OUTPUT_FILE, 0);
    snprintf(c.file_path, sizeof(c.file_path), "%s", path.c_str());
    orvela_log_init(&c);
    orvela_log_info("one");
    orvela_log_set_output_mode(ORVELA_LOG_OUTPUT_STDOUT);
    orvela_log_info("two");
    EXPECT_EQ(read_all(path), "old\n[INFO] one\n");
    EXPECT_EQ(out.text(), "[INFO] one\n[INFO] two\n");
    // Back on: the stored path is opened again in append mode.
    orvela_log_set_output_mode(ORVELA_LOG_OUTPUT_FILE);
    orvela_log_info("three");
    // The log file is still open at this point, so the check also needs each line to reach the
    // file without waiting for a close.
    EXPECT_EQ(read_all(path), "old\n[INFO] one\n[INFO] three\n");
    // A new path moves the output; an unopenable one only warns.
    const std::string other = root.dir() + "/other.log";
    orvela_log_set_file_path(other.c_str());
    orvela_log_info("four");
    // A null path keeps the current file, so "five" lands after "four".
    orvela_log_set_file_path(nullptr);
    orvela_log_info("five");
    EXPECT_EQ(read_all(other), "[INFO] four\n[INFO] five\n");
    testing::internal::CaptureStderr();
    orvela_log_set_file_path((root.dir() + "/missing/x.log").c_str());
    orvela_log_info("six");
    // Exact equality shows that the failure is reported once and that "six" itself does not go to
    // standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open log file: " + root.dir() + "/missing/x.log\n");
    EXPECT_EQ(read_all(path), "old\n[INFO] one\n[INFO] three\n");
}

// The setters work before any init (nothing is written yet); the init that follows writes to
// the file its own configuration names, not to one the setters opened.
TEST_F(LogTest, InitWritesToItsOwnFileNotOneOpenedBeforeIt) {
    TempRoot root;
    const std::string early = root.dir() + "/early.log", chosen = root.dir() + "/chosen.log";
    orvela_log_set_output_mode(ORVELA_LOG_OUTPUT_FILE);
    orvela_log_set_file_path(early.c_str());
    orvela_log_info("not initialised");
    orvela_log_config c = make_config(ORVELA_LOG_LEVEL_INFO, ORVELA_LOG_OUTPUT_FILE, 0);
    snprintf(c.file_path, sizeof(c.file_path), "%s", chosen.c_str());
    orvela_log_init(&c);
    orvela_log_info("initialised");
    EXPECT_EQ(read_all(early), "");
    EXPECT_EQ(read_all(chosen), "[INFO] initialised\n");
}

// The callback can run on the logging thread and on a queue thread, so the mutex guards the
// vectors. caller is set before the logger gets the struct and is only read afterwards.
struct Captured {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> text;
    std::vector<int> len, type;
    std::vector<bool> on_caller;
    pthread_t caller;
};

// The text is copied because it is read after the callback has returned; len is stored separately
// because the two delivery routes count it differently.
void capture(int type, const char *data, int len, void *user) {
    Captured *c = static_cast<Captured *>(user);
    std::lock_guard<std::mutex> l(c->m);
    c->type.push_back(type);
    c->text.push_back(data);
    c->len.push_back(len);
    c->on_caller.push_back(pthread_equal(pthread_self(), c->caller));
    c->cv.notify_all();
}

TEST_F(LogTest, CallbackAtOnceCountsTheNulAndQueuedDoesNot) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    Captured cap;
    cap.caller = pthread_self();
    orvela_log_config c = make_config(ORVELA_LOG_LEVEL_INFO,
                                      ORVELA_LOG_OUTPUT_CALLBACK | ORVELA_LOG_OUTPUT_CALLBACK_ASYNC, 0);
    orvela_log_init(&c);
    // Callback and queue are set after init because the configuration passed to init carries null
    // for both.
    orvela_log_set_callback(capture, &cap);
    orvela_log_set_async_task_queue(q);
    orvela_log_warn("hello");
    {
        std::unique_lock<std::mutex> l(cap.m);
        // The predicate also covers deliveries made before the wait starts. There is no timeout,
        // so a lost delivery shows up as a hang rather than a failed check.
        cap.cv.wait(l, [&] { return cap.text.size() >= 2; });
    }
    ASSERT_EQ(cap.text.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(cap.type[i], ORVELA_LOG_CALLBACK_TYPE);
        EXPECT_EQ(cap.text[i], "[WARN] hello");
    }
    EXPECT_TRUE(cap.on_caller[0]);
    // "[WARN] hello" has 7 + 5 = 12 characters, hence 13 with the terminator here and 12 on the
    // queued route.
    EXPECT_EQ(cap.len[0], 13) << "bit 8: strlen + 1";
    EXPECT_FALSE(cap.on_caller[1]);
    EXPECT_EQ(cap.len[1], 12) << "bit 4: strlen";
    // Detach before destroy, so the logger no longer holds the queue when it goes away. The async
    // bit stays set, yet the next line adds just one entry, taking the count from 2 to 3.
    orvela_log_detach_async_task_queue(q);
    orvela_async_task_queue_destroy(q);
    orvela_log_warn("after the queue is gone");  // only the immediate callback
    EXPECT_EQ(cap.text.size(), 3u);
}

TEST_F(LogTest, DetachForgetsOnlyTheOwnersQueue) {
    orvela_async_task_queue *mine = orvela_async_task_queue_create(1);
    orvela_async_task_queue *other = orvela_async_task_queue_create(1);
    ASSERT_TRUE(mine && other);
    Captured cap;
    cap.caller = pthread_self();
    orvela_log_config c = make_config(ORVELA_LOG_LEVEL_INFO, ORVELA_LOG_OUTPUT_CALLBACK_ASYNC, 0);
    c.callback = capture;
    c.user_data = &cap;
    c.task_queue = other;
    orvela_log_init(&c);
    // This queue was never given to the logger, so detaching it must leave the other in place. If
    // detach cleared any queue it found, the line below would not be delivered and the wait would
    // block forever.
    orvela_log_detach_async_task_queue(mine);
    orvela_async_task_queue_destroy(mine);
    orvela_log_info("still queued");
    {
        std::unique_lock<std::mutex> l(cap.m);
        cap.cv.wait(l, [&] { return !cap.text.empty(); });
    }
    EXPECT_EQ(cap.text[0], "[INFO] still queued");
    orvela_log_detach_async_task_queue(other);
    orvela_async_task_queue_destroy(other);
}

// Lines logged while another thread tears its queue down: every line is either delivered or
// released, never submitted to a destroyed queue.
TEST_F(LogTest, QueuedLinesRaceWithQueueTeardown) {
    Captured cap;
    cap.caller = pthread_self();
    orvela_log_config c = make_config(ORVELA_LOG_LEVEL_INFO, ORVELA_LOG_OUTPUT_CALLBACK_ASYNC, 0);
    c.callback = capture;
    c.user_data = &cap;
    orvela_log_init(&c);
    for (int round = 0; round < 20; round++) {
        orvela_async_task_queue *q = orvela_async_task_queue_create(1);
        ASSERT_NE(q, nullptr);
        orvela_log_set_async_task_queue(q);
        std::thread logger([] {
            for (int i = 0; i < 50; i++) orvela_log_info("line %d", i);
        });
        // The logger thread may still be in its loop here, so some lines find the queue and others
        // don't. Detaching first is what keeps later lines from reaching the queue being
        // destroyed.
        orvela_log_detach_async_task_queue(q);
        orvela_async_task_queue_destroy(q);
        // Joining only after the teardown keeps the race alive; it still has to happen in each
        // round, since destroying a joinable std::thread terminates the program. How many lines
        // arrive depends on timing, so no count is checked.
        logger.join();
    }
}

TEST_F(LogTest, UninitRestoresTheInitialConfiguration) {
    StdoutCapture out;
    // ERROR level with no output bits would hide "back" twice over, so seeing it with a time stamp
    // shows that level, output mode and stamp setting all returned to their initial values.
    orvela_log_config c = make_config(ORVELA_LOG_LEVEL_ERROR, 0, 0);
    orvela_log_init(&c);
    orvela_log_uninit();
    orvela_log_init(nullptr);
    orvela_log_info("back");
    EXPECT_TRUE(std::regex_match(out.text(), std::regex(R"(\[[-0-9: ]+\] \[INFO\] back\n)"))) << out.text();
}

}  // namespace
