// Priority task queue served by worker threads: keeps model inference and the caller's
// callbacks off the capture thread.
#ifndef ORVELA_ASYNC_TASK_QUEUE_H
#define ORVELA_ASYNC_TASK_QUEUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Callback of the audio-processing library: event lines (types 1, 2) and log lines (type 1000).
typedef void (*audio_process_callback)(int type, const char *data, int len, void *user);

// A task: result = function(argument); then done(argument, result) releases the argument.
typedef int (*orvela_async_task_fn)(void *argument);
typedef void (*orvela_async_task_done_fn)(void *argument, int result);

#define ORVELA_ASYNC_TASK_MAX_PENDING 1024
#define ORVELA_ASYNC_TASK_PRIORITY_MIN 0
#define ORVELA_ASYNC_TASK_PRIORITY_MAX 10
// Result handed to the done function of a task that destroy dropped without running it.
#define ORVELA_ASYNC_TASK_DROPPED (-1)

typedef struct orvela_async_task_queue orvela_async_task_queue;

// workers < 1 or any failure: NULL, with nothing left behind.
orvela_async_task_queue *orvela_async_task_queue_create(int workers);
// Stops and joins the workers (a running task finishes first). Pending tasks are not run, but
// each one's done function is called with ORVELA_ASYNC_TASK_DROPPED so it can release its
// argument. NULL is ignored. Never call it from a worker of the same queue.
void orvela_async_task_queue_destroy(orvela_async_task_queue *queue);
// Returns the task id (never 0), or 0 when the task was not queued (NULL queue or function,
// no memory, queue stopped, 1024 pending); then the caller still owns the argument.
// The priority is clamped to 0..10; higher runs first, then the oldest.
uint64_t orvela_async_task_submit(orvela_async_task_queue *queue, orvela_async_task_fn function,
                                  orvela_async_task_done_fn done, void *argument, int priority);
// Removes a still-pending task; neither its function nor its done function will run.
// Returns 1 when the task was removed (the caller owns its argument again), 0 otherwise.
int orvela_async_task_cancel(orvela_async_task_queue *queue, uint64_t id);
// Blocks until every task queued before the call has run, and the tasks those queued while
// running (the event lines of a feature task): a file-fed caller waits here for its lines.
// 0 once they have run (or were dropped by destroy); -1 for a NULL queue or when the queue
// refuses the marker (full or stopped), without waiting. Never call it from a worker.
int orvela_async_task_queue_drain(orvela_async_task_queue *queue);

// Argument of one callback delivery.
typedef struct async_callback_args {
    audio_process_callback callback;
    void *user;
    int type;
    char *data;  // heap copy, or NULL
    int size;
} async_callback_args;

// Queues callback(type, copy of data, size, user) at priority 0 on the queue's worker. The copy
// is valid only during the call. Nothing happens for a NULL callback or queue or a negative size.
void async_callback(audio_process_callback callback, void *user, int type, const void *data,
                    int size, orvela_async_task_queue *queue);
int async_callback_run(void *argument);
void async_callback_free(void *argument, int result);

#ifdef __cplusplus
}
#endif
#endif
