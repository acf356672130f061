// Process-wide logging of the audio-processing library: standard output, an append-mode file,
// and the caller's callback (at once, or later on a task-queue thread).
#ifndef ORVELA_LOG_H
#define ORVELA_LOG_H

#include "orvela_async_task_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ORVELA_LOG_LEVEL_DEBUG = 0,
    ORVELA_LOG_LEVEL_INFO = 1,
    ORVELA_LOG_LEVEL_WARN = 2,
    ORVELA_LOG_LEVEL_ERROR = 3,
    ORVELA_LOG_LEVEL_FATAL = 4,
};

// Output bits.
enum {
    ORVELA_LOG_OUTPUT_STDOUT = 1,
    ORVELA_LOG_OUTPUT_FILE = 2,
    ORVELA_LOG_OUTPUT_CALLBACK_ASYNC = 4,  // on the task queue's worker, len = strlen
    ORVELA_LOG_OUTPUT_CALLBACK = 8,        // at once, under the logging mutex, len = strlen + 1
};

#define ORVELA_LOG_LINE_MAX 4096   // a line holds at most 4095 characters
#define ORVELA_LOG_PATH_MAX 256
// Event type of a log line given to the callback.
#define ORVELA_LOG_CALLBACK_TYPE 1000

typedef struct orvela_log_config {
    int level;
    int output_mode;
    char file_path[ORVELA_LOG_PATH_MAX];
    audio_process_callback callback;
    void *user_data;
    int enable_timestamp;
    orvela_async_task_queue *task_queue;
} orvela_log_config;

// Applies a configuration (NULL keeps the current one) and starts writing.
void orvela_log_init(const orvela_log_config *config);
void orvela_log_set_level(int level);
void orvela_log_set_output_mode(int mode);
void orvela_log_set_file_path(const char *path);
void orvela_log_set_callback(audio_process_callback callback, void *user);
void orvela_log_enable_timestamp(int on);
void orvela_log_set_async_task_queue(orvela_async_task_queue *queue);
// Forgets the queue only when it is the given one: an owner about to destroy its queue calls
// this first, without taking away another owner's queue.
void orvela_log_detach_async_task_queue(orvela_async_task_queue *queue);
// Closes the file, restores the initial configuration and stops writing until the next init.
void orvela_log_uninit(void);

// The bit-8 callback runs with the logging mutex held: it must not log through these.
void orvela_log_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void orvela_log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void orvela_log_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void orvela_log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void orvela_log_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
#endif
