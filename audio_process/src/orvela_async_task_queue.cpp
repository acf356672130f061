/*
 * Runs submitted functions on a fixed set of worker threads, by priority and then by age. Submit
 * puts a heap-allocated task into a bounded pending array under the queue's lock and wakes a
 * worker, which takes it out, runs it unlocked and calls its done function. Destroy stops the
 * workers first, then passes what is still pending to the done functions as dropped. Drain and the
 * callback helper build on submit: drain blocks on marker tasks of the lowest priority, and the
 * helper copies a data block for later delivery.
 */
#include "orvela_async_task_queue.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Owned by whoever takes it out of pending: the worker, cancel or destroy frees it.
struct async_task {
    orvela_async_task_fn function;
    orvela_async_task_done_fn done;
    void *argument;
    int priority;
    int result;
    uint64_t id;
    uint8_t cancelled;
};

// Ids start again at 1 before they could ever wrap to 0.
const uint64_t kIdRestart = UINT64_MAX - 2;  // 2^64 - 3

}  // namespace

// lock guards pending, pending_count, running and next_id; cond is signalled for a new task and
// broadcast on stop.
struct orvela_async_task_queue {
    async_task *pending[ORVELA_ASYNC_TASK_MAX_PENDING];
    int pending_count;
    int worker_count;
    pthread_t *workers;
    uint8_t running;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    uint64_t next_id;
};

namespace {

// Call with the lock held. Closing the gap keeps submission order, which choose_next relies on:
// with 5 pending and index 1, 5 - 1 - 1 = 3 pointers move down.
void remove_pending(orvela_async_task_queue *q, int index) {
    memmove(&q->pending[index], &q->pending[index + 1],
            sizeof(q->pending[0]) * (size_t)(q->pending_count - index - 1));
    q->pending_count--;
    q->pending[q->pending_count] = nullptr;
}

// Highest priority first; among equals the oldest. Pending is kept in submission order, so
// the first of the highest priority is the oldest (ids would mislead after they restart at 1).
int choose_next(const orvela_async_task_queue *q) {
    // Needs at least one pending task. The strict comparison keeps the earlier of two equals:
    // priorities 1, 3, 3 give index 1.
    int best = 0;
    for (int i = 1; i < q->pending_count; i++)
        if (q->pending[i]->priority > q->pending[best]->priority) best = i;
    return best;
}

void *worker_main(void *arg) {
    orvela_async_task_queue *q = static_cast<orvela_async_task_queue *>(arg);
    for (;;) {
        // The wait sits in a loop because a wakeup may be spurious, or another worker may have
        // taken the task already.
        pthread_mutex_lock(&q->lock);
        while (q->pending_count == 0 && q->running) pthread_cond_wait(&q->cond, &q->lock);
        // Tested before taking a task, so a stop leaves the pending ones in place for destroy to
        // drop.
        if (!q->running) {
            pthread_mutex_unlock(&q->lock);
            return nullptr;
        }
        int index = choose_next(q);
        async_task *task = q->pending[index];
        remove_pending(q, index);
        // Unlocked before the task runs, so that it can submit to or cancel on this same queue
        // while other workers carry on. Cancel can no longer find it from here on.
        pthread_mutex_unlock(&q->lock);
        if (!task->cancelled) {
            task->result = task->function(task->argument);
            if (task->done) task->done(task->argument, task->result);
        }
        free(task);
    }
}

}  // namespace

extern "C" orvela_async_task_queue *orvela_async_task_queue_create(int workers) {
    if (workers < 1) return nullptr;
    orvela_async_task_queue *q =
        static_cast<orvela_async_task_queue *>(calloc(1, sizeof(orvela_async_task_queue)));
    if (!q) return nullptr;
    q->worker_count = workers;
    q->running = 1;
    q->next_id = 1;
    if (pthread_mutex_init(&q->lock, nullptr) != 0) {
        free(q);
        return nullptr;
    }
    if (pthread_cond_init(&q->cond, nullptr) != 0) {
        pthread_mutex_destroy(&q->lock);
        free(q);
        return nullptr;
    }
    q->workers = static_cast<pthread_t *>(calloc((size_t)workers, sizeof(pthread_t)));
    if (!q->workers) {
        pthread_cond_destroy(&q->cond);
        pthread_mutex_destroy(&q->lock);
        free(q);
        return nullptr;
    }
    // Workers use the lock, cond and running at once, so all of these are set up before the first
    // thread starts.
    for (int i = 0; i < workers; i++) {
        if (pthread_create(&q->workers[i], nullptr, worker_main, q) != 0) {
            // Only the i threads already started are stopped and joined: if the third creation
            // fails, i is 2 and workers 0 and 1 are joined before the memory they use is freed.
            pthread_mutex_lock(&q->lock);
            q->running = 0;
            pthread_cond_broadcast(&q->cond);
            pthread_mutex_unlock(&q->lock);
            for (int j = 0; j < i; j++) pthread_join(q->workers[j], nullptr);
            free(q->workers);
            pthread_cond_destroy(&q->cond);
            pthread_mutex_destroy(&q->lock);
            free(q);
            return nullptr;
        }
    }
    return q;
}

// Waits for running tasks to end. Not to be called from a task of this queue, since a worker
// cannot join itself.
extern "C" void orvela_async_task_queue_destroy(orvela_async_task_queue *q) {
    if (!q) return;
    pthread_mutex_lock(&q->lock);
    q->running = 0;
    pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->lock);
    for (int i = 0; i < q->worker_count; i++) pthread_join(q->workers[i], nullptr);
    // The workers are gone: nobody else touches the pending array now. Dropped tasks do not
    // run, but their done functions release the arguments they own (block copies, log lines).
    for (int i = 0; i < q->pending_count; i++) {
        async_task *task = q->pending[i];
        if (task->done) task->done(task->argument, ORVELA_ASYNC_TASK_DROPPED);
        free(task);
        q->pending[i] = nullptr;
    }
    q->pending_count = 0;
    free(q->workers);
    pthread_cond_destroy(&q->cond);
    pthread_mutex_destroy(&q->lock);
    free(q);
}

// Returns the task's id, or 0 on failure; then done is not called and the argument stays with the
// caller.
extern "C" uint64_t orvela_async_task_submit(orvela_async_task_queue *q, orvela_async_task_fn function,
                                             orvela_async_task_done_fn done, void *argument,
                                             int priority) {
    if (!q || !function) return 0;
    if (priority < ORVELA_ASYNC_TASK_PRIORITY_MIN) priority = ORVELA_ASYNC_TASK_PRIORITY_MIN;
    if (priority > ORVELA_ASYNC_TASK_PRIORITY_MAX) priority = ORVELA_ASYNC_TASK_PRIORITY_MAX;
    async_task *task = static_cast<async_task *>(calloc(1, sizeof(async_task)));
    if (!task) return 0;
    task->function = function;
    task->done = done;
    task->argument = argument;
    task->priority = priority;
    pthread_mutex_lock(&q->lock);
    if (!q->running || q->pending_count >= ORVELA_ASYNC_TASK_MAX_PENDING) {
        pthread_mutex_unlock(&q->lock);
        free(task);
        return 0;
    }
    uint64_t id = q->next_id++;
    // The last id handed out is 2^64 - 4; next_id then reaches 2^64 - 3 and goes back to 1, so 0
    // stays free to mean failure.
    if (q->next_id >= kIdRestart) q->next_id = 1;
    task->id = id;
    q->pending[q->pending_count++] = task;
    pthread_cond_signal(&q->cond);
    pthread_mutex_unlock(&q->lock);
    return id;
}

// Reaches pending tasks only; a running or finished one gives 0. Neither the function nor done is
// called for a cancelled task.
extern "C" int orvela_async_task_cancel(orvela_async_task_queue *q, uint64_t id) {
    if (!q || id == 0) return 0;
    async_task *found = nullptr;
    pthread_mutex_lock(&q->lock);
    for (int i = 0; i < q->pending_count; i++) {
        if (q->pending[i]->id == id) {
            found = q->pending[i];
            remove_pending(q, i);
            break;
        }
    }
    pthread_mutex_unlock(&q->lock);
    if (!found) return 0;
    found->cancelled = 1;
    free(found);
    return 1;
}

namespace {

// The caller of drain waits on this, on its own stack; once `finished` is set it may be gone.
struct drain_wait {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    bool finished;
    orvela_async_task_queue *queue;
};

// The broadcast comes before the unlock: the waiter cannot return, and so destroy cond, until the
// lock is released.
void drain_finish(drain_wait *w) {
    pthread_mutex_lock(&w->lock);
    w->finished = true;
    pthread_cond_broadcast(&w->cond);
    pthread_mutex_unlock(&w->lock);
}

int drain_last(void *argument) {
    drain_finish(static_cast<drain_wait *>(argument));
    return 0;
}

// Called after a normal run too, when the waiter's stack frame may be gone, so w is touched only
// for a dropped marker, whose function never ran to wake the waiter.
void drain_dropped(void *argument, int result) {
    if (result == ORVELA_ASYNC_TASK_DROPPED) drain_finish(static_cast<drain_wait *>(argument));
}

// Runs after everything queued before drain; what those tasks queued is now pending, so a
// second marker behind it sees them through. Nothing of w may be touched after the submit.
int drain_first(void *argument) {
    drain_wait *w = static_cast<drain_wait *>(argument);
    if (orvela_async_task_submit(w->queue, drain_last, drain_dropped, w, ORVELA_ASYNC_TASK_PRIORITY_MIN) == 0)
        drain_finish(w);
    return 0;
}

}  // namespace

// Returns -1 if the first marker is not accepted, for instance when the queue is full. A 0 also
// results when destroy drops a marker. A task on a single-worker queue must not call this: it
// would block the one thread that could run the marker.
extern "C" int orvela_async_task_queue_drain(orvela_async_task_queue *queue) {
    if (!queue) return -1;
    drain_wait w;
    pthread_mutex_init(&w.lock, nullptr);
    pthread_cond_init(&w.cond, nullptr);
    w.finished = false;
    w.queue = queue;
    int rc = -1;
    if (orvela_async_task_submit(queue, drain_first, drain_dropped, &w, ORVELA_ASYNC_TASK_PRIORITY_MIN) != 0) {
        pthread_mutex_lock(&w.lock);
        while (!w.finished) pthread_cond_wait(&w.cond, &w.lock);
        pthread_mutex_unlock(&w.lock);
        rc = 0;
    }
    pthread_cond_destroy(&w.cond);
    pthread_mutex_destroy(&w.lock);
    return rc;
}

extern "C" int async_callback_run(void *argument) {
    async_callback_args *a = static_cast<async_callback_args *>(argument);
    if (!a || !a->callback) return -1;
    a->callback(a->type, a->data, a->size, a->user);
    return 0;
}

// Serves as the done function, so it runs after delivery and after a drop alike; the result makes
// no difference.
extern "C" void async_callback_free(void *argument, int) {
    async_callback_args *a = static_cast<async_callback_args *>(argument);
    if (!a) return;
    free(a->data);
    free(a);
}

extern "C" void async_callback(audio_process_callback callback, void *user, int type, const void *data,
                               int size, orvela_async_task_queue *queue) {
    if (!callback || !queue || size < 0) return;
    async_callback_args *a = static_cast<async_callback_args *>(calloc(1, sizeof(async_callback_args)));
    if (!a) return;
    a->callback = callback;
    a->user = user;
    a->type = type;
    a->size = size;
    // The callback runs later on a worker, when the caller's buffer may have changed, hence the
    // copy. Without data the callback gets a null pointer and the size as given.
    if (size >= 1 && data) {
        a->data = static_cast<char *>(malloc((size_t)size));
        if (!a->data) {
            free(a);
            return;
        }
        memcpy(a->data, data, (size_t)size);
    }
    // A refused submit does not call done, so the block is freed here. After an accepted one it
    // belongs to the queue and may already be freed.
    if (orvela_async_task_submit(queue, async_callback_run, async_callback_free, a, 0) == 0)
        async_callback_free(a, 0);
}
