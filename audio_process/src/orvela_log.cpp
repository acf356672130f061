#include "orvela_log.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

orvela_log_config initial_config() {
    orvela_log_config c;
    memset(&c, 0, sizeof(c));
    c.level = ORVELA_LOG_LEVEL_INFO;
    c.output_mode = ORVELA_LOG_OUTPUT_STDOUT;
    c.enable_timestamp = 1;
    return c;
}

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
orvela_log_config g_config = initial_config();
FILE *g_file = nullptr;
bool g_initialised = false;

struct queued_line {
    char *text;
    int level;
    audio_process_callback callback;
    void *user;
};

void copy_path(const char *path) {
    snprintf(g_config.file_path, sizeof(g_config.file_path), "%s", path);
}

void open_file_locked() {
    g_file = fopen(g_config.file_path, "a");
    if (!g_file) fprintf(stderr, "Failed to open log file: %s\n", g_config.file_path);
}

void close_file_locked() {
    if (g_file) fclose(g_file);
    g_file = nullptr;
}

int queued_line_run(void *argument) {
    queued_line *q = static_cast<queued_line *>(argument);
    if (!q || !q->callback || !q->text) return -1;
    q->callback(ORVELA_LOG_CALLBACK_TYPE, q->text, (int)strlen(q->text), q->user);
    return 0;
}

void queued_line_free(void *argument, int) {
    queued_line *q = static_cast<queued_line *>(argument);
    if (!q) return;
    free(q->text);
    free(q);
}

const char *level_name(int level) {
    static const char *const names[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    return level >= 0 && level <= 4 ? names[level] : "UNKNOWN";
}

void write_line(int level, const char *format, va_list args) {
    char line[ORVELA_LOG_LINE_MAX];
    if (!format) return;
    pthread_mutex_lock(&g_lock);
    if (!g_initialised || level < g_config.level) {
        pthread_mutex_unlock(&g_lock);
        return;
    }
    const int mode = g_config.output_mode;
    audio_process_callback callback = g_config.callback;
    void *user = g_config.user_data;
    char stamp[32] = "";
    if (g_config.enable_timestamp) {
        time_t now = time(nullptr);
        struct tm local;
        if (localtime_r(&now, &local)) strftime(stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S] ", &local);
    }
    int prefix = snprintf(line, sizeof(line), "%s[%s] ", stamp, level_name(level));
    if (prefix >= 1 && prefix < (int)sizeof(line))
        vsnprintf(line + prefix, sizeof(line) - (size_t)prefix, format, args);
    if (mode & ORVELA_LOG_OUTPUT_STDOUT) {
        puts(line);
        fflush(stdout);
    }
    if ((mode & ORVELA_LOG_OUTPUT_FILE) && g_file) {
        fprintf(g_file, "%s\n", line);
        fflush(g_file);
    }
    if ((mode & ORVELA_LOG_OUTPUT_CALLBACK) && callback)
        callback(ORVELA_LOG_CALLBACK_TYPE, line, (int)strlen(line) + 1, user);
    // Submitted while the mutex is held: the queue's owner detaches it from logging under this
    // mutex before destroying it, so the queue cannot vanish between lookup and submit. The
    // queue never takes the logging mutex, so this cannot deadlock.
    if ((mode & ORVELA_LOG_OUTPUT_CALLBACK_ASYNC) && callback && g_config.task_queue) {
        queued_line *q = static_cast<queued_line *>(calloc(1, sizeof(queued_line)));
        if (q) {
            q->text = strdup(line);
            q->level = level;
            q->callback = callback;
            q->user = user;
        }
        if (!q || !q->text ||
            orvela_async_task_submit(g_config.task_queue, queued_line_run, queued_line_free, q, 0) == 0)
            queued_line_free(q, 0);
    }
    pthread_mutex_unlock(&g_lock);
}

}  // namespace

extern "C" void orvela_log_init(const orvela_log_config *config) {
    pthread_mutex_lock(&g_lock);
    // A file opened by the setters before any init is closed too: the configuration applied
    // here decides which file, if any, is written.
    close_file_locked();
    if (config) {
        g_config.level = config->level;
        g_config.output_mode = config->output_mode;
        if (config->file_path[0]) {
            // The record's path need not be terminated within its array.
            memcpy(g_config.file_path, config->file_path, sizeof(g_config.file_path) - 1);
            g_config.file_path[sizeof(g_config.file_path) - 1] = '\0';
        }
        g_config.callback = config->callback;
        g_config.user_data = config->user_data;
        g_config.enable_timestamp = config->enable_timestamp;
        g_config.task_queue = config->task_queue;
    }
    if ((g_config.output_mode & ORVELA_LOG_OUTPUT_FILE) && g_config.file_path[0]) open_file_locked();
    g_initialised = true;
    pthread_mutex_unlock(&g_lock);
}

extern "C" void orvela_log_set_level(int level) {
    pthread_mutex_lock(&g_lock);
    g_config.level = level;
    pthread_mutex_unlock(&g_lock);
}

extern "C" void orvela_log_set_output_mode(int mode) {
    pthread_mutex_lock(&g_lock);
    if ((g_config.output_mode & ORVELA_LOG_OUTPUT_FILE) && !(mode & ORVELA_LOG_OUTPUT_FILE)) close_file_locked();
    g_config.output_mode = mode;
    if ((mode & ORVELA_LOG_OUTPUT_FILE) && !g_file && g_config.file_path[0]) open_file_locked();
    pthread_mutex_unlock(&g_lock);
}

extern "C" void orvela_log_set_file_path(const char *path) {
    if (!path) return;
    pthread_mutex_lock(&g_lock);
    close_file_locked();
    copy_path(path);
    if (g_config.output_mode & ORVELA_LOG_OUTPUT_FILE) open_file_locked();
    pthread_mutex_unlock(&g_lock);
}

extern "C" void orvela_log_set_callback(audio_process_callback callback, void *user) {
    pthread_mutex_lock(&g_lock);
    g_config.callback = callback;
    g_config.user_data = user;
    pthread_mutex_unlock(&g_lock);
}

extern "C" void orvela_log_enable_timestamp(int on) {
    pthread_mutex_lock(&g_lock);
    g_config.enable_timestamp = on;
    pthread_mutex_unlock(&g_lock);
}

extern "C" void orvela_log_set_async_task_queue(orvela_async_task_queue *queue) {
    pthread_mutex_lock(&g_lock);
    g_config.task_queue = queue;
    pthread_mutex_unlock(&g_lock);
}

extern "C" void orvela_log_detach_async_task_queue(orvela_async_task_queue *queue) {
    pthread_mutex_lock(&g_lock);
    if (queue && g_config.task_queue == queue) g_config.task_queue = nullptr;
    pthread_mutex_unlock(&g_lock);
}

extern "C" void orvela_log_uninit(void) {
    pthread_mutex_lock(&g_lock);
    close_file_locked();
    g_config = initial_config();
    g_initialised = false;
    pthread_mutex_unlock(&g_lock);
}

#define ORVELA_LOG_WRITER(name, level)          \
    extern "C" void name(const char *format, ...) { \
        va_list args;                           \
        va_start(args, format);                 \
        write_line(level, format, args);        \
        va_end(args);                           \
    }

ORVELA_LOG_WRITER(orvela_log_debug, ORVELA_LOG_LEVEL_DEBUG)
ORVELA_LOG_WRITER(orvela_log_info, ORVELA_LOG_LEVEL_INFO)
ORVELA_LOG_WRITER(orvela_log_warn, ORVELA_LOG_LEVEL_WARN)
ORVELA_LOG_WRITER(orvela_log_error, ORVELA_LOG_LEVEL_ERROR)
ORVELA_LOG_WRITER(orvela_log_fatal, ORVELA_LOG_LEVEL_FATAL)
