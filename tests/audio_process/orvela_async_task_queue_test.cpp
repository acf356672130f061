// dravik-test-labels: threaded
#include "orvela_async_task_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds the single worker inside a task until released, so the test decides what is pending
// when the worker next looks.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Counts tasks that have entered run over the Gate's whole life and never goes down, so a
    // second gated task on the same Gate is awaited with wait_started(2).
    int started = 0;
    // Works as a counting semaphore: each run uses up one permit, so release(n) lets n gated tasks
    // through, whether they are already waiting or start later.
    int permits = 0;

    static int run(void *arg) {
        Gate *g = static_cast<Gate *>(arg);
        std::unique_lock<std::mutex> l(g->m);
        g->started++;
        // The one condition variable serves both wait_started and the permit wait below, so
        // notify_all is needed; notify_one could wake the wrong kind of waiter.
        g->cv.notify_all();
        g->cv.wait(l, [g] { return g->permits > 0; });
        g->permits--;
        return 0;
    }
    void wait_started(int n) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return started >= n; });
    }
    void release(int n = 1) {
        std::lock_guard<std::mutex> l(m);
        permits += n;
        cv.notify_all();
    }
};

// Records the order in which tagged tasks ran and which done functions were called.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> ran;
    std::vector<int> done;
    std::vector<int> done_results;

    // One Arg is allocated per task. Once the queue accepts it, finish frees it; after a refusal
    // or a cancel it still belongs to the submitter.
    struct Arg {
        Recorder *r;
        int tag;
    };
    static int run(void *a) {
        Arg *arg = static_cast<Arg *>(a);
        std::lock_guard<std::mutex> l(arg->r->m);
        arg->r->ran.push_back(arg->tag);
        // Returning the tag lets a test compare done_results with ran to see that each result
        // reached its own done function.
        return arg->tag;
    }
    static void finish(void *a, int result) {
        Arg *arg = static_cast<Arg *>(a);
        // The Recorder pointer is copied out because arg is deleted at the end. The notification
        // comes after the lock is released, so the Recorder has to outlive the worker; the tests
        // destroy the queue before their Recorder leaves scope.
        Recorder *r = arg->r;
        {
            std::lock_guard<std::mutex> l(r->m);
            r->done.push_back(arg->tag);
            r->done_results.push_back(result);
        }
        r->cv.notify_all();
        delete arg;
    }
    uint64_t submit(orvela_async_task_queue *q, int tag, int priority) {
        Arg *a = new Arg{this, tag};
        uint64_t id = orvela_async_task_submit(q, run, finish, a, priority);
        // An id of 0 means the queue refused the task and will not call finish, so the argument
        // has to be freed here or it would leak.
        if (id == 0) delete a;
        return id;
    }
    // finish follows run for the same task, so once n tasks are done, ran holds their n tags as
    // well.
    void wait_done(size_t n) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return done.size() >= n; });
    }
};

TEST(AsyncTaskQueue, CreateRefusesNoWorkersAndDestroyIgnoresNull) {
    EXPECT_EQ(orvela_async_task_queue_create(0), nullptr);
    EXPECT_EQ(orvela_async_task_queue_create(-1), nullptr);
    orvela_async_task_queue_destroy(nullptr);
}

TEST(AsyncTaskQueue, HigherPriorityFirstThenOldestWithClamping) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    Gate gate;
    ASSERT_NE(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 0), 0u);
    gate.wait_started(1);
    Recorder rec;
    // The tag is the index into this array. The value 42 shows the clamp: taken as it stands it
    // would beat 10 and the order would begin 5, 3; clamped to 10 it ties with tag 3 and loses by
    // age.
    const int priorities[] = {0, 5, 5, 10, -3, 42};
    uint64_t last = 0;
    for (int i = 0; i < 6; i++) {
        uint64_t id = rec.submit(q, i, priorities[i]);
        ASSERT_GT(id, last) << "ids grow by one per accepted task";
        last = id;
    }
    gate.release();
    rec.wait_done(6);
    // 10 then 42 (clamped to 10, younger), the two fives oldest first, 0 then -3 (clamped to 0).
    EXPECT_EQ(rec.ran, (std::vector<int>{3, 5, 1, 2, 0, 4}));
    EXPECT_EQ(rec.done, rec.ran);
    EXPECT_EQ(rec.done_results, rec.ran) << "done receives the function's result";
    orvela_async_task_queue_destroy(q);
}

TEST(AsyncTaskQueue, IdsStartAtOneAndRefusalsLeaveTheArgument) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    Recorder rec;
    // The ids are given out at submission, so no gate is needed: the result is the same whether or
    // not the worker has already run the first task.
    EXPECT_EQ(rec.submit(q, 0, 0), 1u);
    EXPECT_EQ(rec.submit(q, 1, 0), 2u);
    EXPECT_EQ(orvela_async_task_submit(nullptr, Recorder::run, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(orvela_async_task_submit(q, nullptr, nullptr, nullptr, 0), 0u);
    rec.wait_done(2);
    orvela_async_task_queue_destroy(q);
}

TEST(AsyncTaskQueue, FullQueueRefusesUntilTheWorkerTakesOne) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    Gate gate;
    ASSERT_NE(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 0), 0u);
    gate.wait_started(1);
    // The running gate task no longer counts as pending, so the full limit can be queued behind
    // it.
    for (int i = 0; i < ORVELA_ASYNC_TASK_MAX_PENDING; i++)
        ASSERT_NE(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 0), 0u) << i;
    // This int is not a Gate. It may be passed as one because a refused task is not run, so
    // Gate::run does not cast it.
    int owned = 7;
    EXPECT_EQ(orvela_async_task_submit(q, Gate::run, nullptr, &owned, 0), 0u) << "the 1025th pending";
    gate.release();       // the first gate task ends ...
    gate.wait_started(2); // ... and the worker has taken the next one off pending
    // Taking one task off frees exactly one place: this submission fills it and the next is
    // refused again.
    EXPECT_NE(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 0), 0u);
    EXPECT_EQ(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 0), 0u);
    // With the limit at 1024, 1026 gate tasks were accepted and one has finished. The permits
    // cover the running one and the 1024 behind it, so the worker cannot stay blocked in a gate
    // while destroy joins it.
    gate.release(ORVELA_ASYNC_TASK_MAX_PENDING + 1);
    orvela_async_task_queue_destroy(q);
}

TEST(AsyncTaskQueue, CancelRemovesOnlyAPendingTask) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    Gate gate;
    uint64_t running = orvela_async_task_submit(q, Gate::run, nullptr, &gate, 0);
    ASSERT_NE(running, 0u);
    gate.wait_started(1);
    Recorder rec;
    // Built by hand instead of through rec.submit because the test needs the pointer: a successful
    // cancel does not call finish, and the argument has to be deleted here.
    Recorder::Arg *kept = new Recorder::Arg{&rec, 1};
    uint64_t a = orvela_async_task_submit(q, Recorder::run, Recorder::finish, kept, 0);
    uint64_t b = rec.submit(q, 2, 0);
    uint64_t c = rec.submit(q, 3, 0);
    EXPECT_EQ(orvela_async_task_cancel(q, a), 1) << "pending: removed, the argument is ours again";
    delete kept;
    EXPECT_EQ(orvela_async_task_cancel(q, a), 0) << "already removed";
    EXPECT_EQ(orvela_async_task_cancel(q, running), 0) << "taken by the worker";
    EXPECT_EQ(orvela_async_task_cancel(q, 0), 0);
    EXPECT_EQ(orvela_async_task_cancel(nullptr, b), 0);
    EXPECT_EQ(orvela_async_task_cancel(q, 9999), 0);
    gate.release();
    // Two, not three: the cancelled task reports nothing to the Recorder, so waiting for a third
    // would hang.
    rec.wait_done(2);
    EXPECT_EQ(rec.ran, (std::vector<int>{2, 3})) << "the rest keep their order";
    EXPECT_EQ(orvela_async_task_cancel(q, c), 0) << "finished";
    orvela_async_task_queue_destroy(q);
}

// The worker is held in a task until destroy has stopped the queue (a probe submission is
// refused), so the pending tasks are certainly dropped and not run.
struct StopProbe {
    orvela_async_task_queue *q;
    static int noop(void *) { return 0; }
    static int run(void *arg) {
        StopProbe *p = static_cast<StopProbe *>(arg);
        for (;;) {
            uint64_t id = orvela_async_task_submit(p->q, noop, nullptr, nullptr, 10);
            // Zero is also the answer of a full queue. The tests using this probe keep far fewer
            // tasks pending than the limit, so here it means that destroy has begun.
            if (id == 0) return 0;
            // Withdrawing the accepted probe keeps the pending list from filling up, which would
            // end the loop before destroy had stopped the queue.
            orvela_async_task_cancel(p->q, id);
            sched_yield();
        }
    }
};

TEST(AsyncTaskQueue, DestroyRunsNoPendingTaskButReleasesEachArgument) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    Gate gate;
    StopProbe probe{q};
    ASSERT_NE(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 10), 0u);
    gate.wait_started(1);
    // Priority 10 puts the probe ahead of the recorder tasks at priority 0, so the worker enters
    // it first and none of them can run.
    ASSERT_NE(orvela_async_task_submit(q, StopProbe::run, nullptr, &probe, 10), 0u);
    Recorder rec;
    const int n = 50;
    for (int i = 0; i < n; i++) ASSERT_NE(rec.submit(q, i, 0), 0u);  // heap arguments
    gate.release();  // the worker moves on to the probe, which waits for destroy
    orvela_async_task_queue_destroy(q);
    // The Recorder is read without its lock, which is possible because destroy has joined the
    // worker.
    EXPECT_TRUE(rec.ran.empty());
    ASSERT_EQ(rec.done.size(), (size_t)n) << "every dropped task's done function was called";
    for (int r : rec.done_results) EXPECT_EQ(r, ORVELA_ASYNC_TASK_DROPPED);
}

TEST(AsyncTaskQueue, SeveralWorkersServeConcurrentSubmitters) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(3);
    ASSERT_NE(q, nullptr);
    Recorder rec;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            // Four threads with 100 tags each cover 0 to 399 once; thread 2 at i = 37 submits tag
            // 237 with priority 4. At most 400 tasks are pending, below the limit, so no
            // submission may be refused.
            for (int i = 0; i < 100; i++) ASSERT_NE(rec.submit(q, t * 100 + i, i % 11), 0u);
        });
    for (auto &t : threads) t.join();
    rec.wait_done(400);
    orvela_async_task_queue_destroy(q);
    // Three workers finish in no fixed order, so the tags are sorted first; a lost or repeated
    // task then shows up as a gap or a duplicate.
    std::vector<int> sorted = rec.ran;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 400; i++) ASSERT_EQ(sorted[i], i);
}

struct Delivery {
    std::mutex m;
    std::condition_variable cv;
    bool got = false;
    // The length starts at -1 so that a delivered length of 0 can be told from no delivery.
    int type = 0, len = -1;
    bool data_null = false;
    std::string data;
    pthread_t thread;
};

void on_event(int type, const char *data, int len, void *user) {
    Delivery *d = static_cast<Delivery *>(user);
    std::lock_guard<std::mutex> l(d->m);
    d->type = type;
    d->len = len;
    d->data_null = data == nullptr;
    // The bytes are copied because the test looks at them after the callback has returned. A null
    // pointer must not reach assign, so that case is recorded in data_null instead.
    if (data) d->data.assign(data, (size_t)len);
    d->thread = pthread_self();
    d->got = true;
    d->cv.notify_all();
}

TEST(AsyncCallback, CopiesTheDataAndDeliversOnTheWorker) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    Gate gate;
    ASSERT_NE(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 0), 0u);
    // The worker is held until the buffer has been overwritten, so the delivery can show the old
    // text only if the queue kept its own copy.
    gate.wait_started(1);
    Delivery d;
    char text[] = "event:42";
    async_callback(on_event, &d, 1, text, (int)sizeof(text), q);
    // Overwrites the 8 characters and leaves the terminator. The delivered length is 9, since
    // sizeof counts that terminator too.
    memset(text, 'x', sizeof(text) - 1);  // the caller's buffer may change right away
    gate.release();
    {
        std::unique_lock<std::mutex> l(d.m);
        d.cv.wait(l, [&] { return d.got; });
    }
    EXPECT_EQ(d.type, 1);
    EXPECT_EQ(d.len, (int)sizeof(text));
    EXPECT_STREQ(d.data.c_str(), "event:42");
    EXPECT_FALSE(pthread_equal(d.thread, pthread_self()));
    orvela_async_task_queue_destroy(q);
}

TEST(AsyncCallback, SizeZeroGivesNullDataAndNegativeSizeQueuesNothing) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    // Shared by the three calls that must queue nothing: a negative size, a null callback and a
    // null queue.
    Delivery none;
    async_callback(on_event, &none, 2, "abc", -1, q);
    async_callback(nullptr, &none, 2, "abc", 3, q);
    async_callback(on_event, &none, 2, "abc", 3, nullptr);
    Delivery d;
    async_callback(on_event, &d, 2, "abc", 0, q);
    {
        std::unique_lock<std::mutex> l(d.m);
        d.cv.wait(l, [&] { return d.got; });
    }
    EXPECT_TRUE(d.data_null);
    EXPECT_EQ(d.len, 0);
    orvela_async_task_queue_destroy(q);  // joins: anything queued for `none` would have run
    EXPECT_FALSE(none.got);
    EXPECT_EQ(async_callback_run(nullptr), -1);
    async_callback_free(nullptr, 0);
}

TEST(AsyncCallback, DroppedDeliveriesReleaseTheirCopies) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    Gate gate;
    StopProbe probe{q};
    ASSERT_NE(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 10), 0u);
    gate.wait_started(1);
    // The probe is older than the deliveries and has the highest priority there is, so it runs
    // before them whatever priority they are given.
    ASSERT_NE(orvela_async_task_submit(q, StopProbe::run, nullptr, &probe, 10), 0u);
    Delivery d;
    std::vector<char> block(1280, 3);
    for (int i = 0; i < 10; i++) async_callback(on_event, &d, 1, block.data(), (int)block.size(), q);
    gate.release();
    orvela_async_task_queue_destroy(q);  // the leak checker sees any copy left behind
    EXPECT_FALSE(d.got);
}

// drain returns only after the tasks pending at the call and what they queued in turn; a
// full queue or a NULL one answers -1 at once.
TEST(AsyncTaskQueue, DrainWaitsForPendingTasksAndWhatTheyQueue) {
    EXPECT_EQ(orvela_async_task_queue_drain(nullptr), -1);
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    ASSERT_NE(q, nullptr);
    Gate gate;
    ASSERT_NE(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 0), 0u);
    gate.wait_started(1);
    struct Chain {
        orvela_async_task_queue *q;
        std::atomic<int> first{0}, second{0};
    } chain;
    chain.q = q;
    auto second = [](void *a) {
        static_cast<Chain *>(a)->second++;
        return 0;
    };
    auto first = [](void *a) {
        Chain *c = static_cast<Chain *>(a);
        c->first++;
        // The nested task is its own lambda because first must capture nothing to convert to the
        // plain function pointer that submit takes. The unary plus forces that conversion.
        orvela_async_task_submit(c->q, +[](void *b) {
            static_cast<Chain *>(b)->second++;
            return 0;
        }, nullptr, c, 0);
        return 0;
    };
    for (int i = 0; i < 3; i++) ASSERT_NE(orvela_async_task_submit(q, first, nullptr, &chain, 0), 0u);
    ASSERT_NE(orvela_async_task_submit(q, second, nullptr, &chain, 0), 0u);
    // Starts at a value drain does not give in this test, so the 0 checked below must have come
    // from the waiter thread.
    std::atomic<int> answer{1};
    std::thread waiter([&] { answer = orvela_async_task_queue_drain(q); });
    gate.release();
    waiter.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(chain.first.load(), 3);
    // Three from the tasks that the first ones queued, plus the one submitted directly.
    EXPECT_EQ(chain.second.load(), 4);

    ASSERT_NE(orvela_async_task_submit(q, Gate::run, nullptr, &gate, 0), 0u);
    // The count includes the gate task from the first half, so 2 means that this new one is
    // running.
    gate.wait_started(2);
    for (int i = 0; i < ORVELA_ASYNC_TASK_MAX_PENDING; i++)
        ASSERT_NE(orvela_async_task_submit(q, second, nullptr, &chain, 0), 0u) << i;
    // Called on the thread that must release the gate, so a drain that waited here would hang the
    // test.
    EXPECT_EQ(orvela_async_task_queue_drain(q), -1);
    gate.release();
    orvela_async_task_queue_destroy(q);
}

}  // namespace
