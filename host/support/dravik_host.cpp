/*
 * Answers the camera application's host calls with preset values and records what was called. Log
 * calls are formatted and handed to a sink or stderr, while speaker calls append to a history and
 * return a chosen answer. All state is global to the process and held in atomics or under one of
 * two mutexes, so controls and calls may come from different threads.
 */
#include "dravik_host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex g_sink_lock;
host_log_sink g_sink = nullptr;
void *g_sink_user = nullptr;
std::atomic<int> g_special{0};
std::atomic<int> g_special_calls{0};
std::atomic<int> g_speaker{-1};
std::atomic<int> g_speaker_calls{0};
std::atomic<int> g_speaker_answer[3] = {{0}, {0}, {0}};  // init, on, off
std::mutex g_speaker_lock;
std::string g_speaker_history;

// History, state and count change under one lock, so concurrent calls leave the last letter and
// the state in agreement.
int speaker_call(char what, int state, int answer_index) {
    {
        std::lock_guard<std::mutex> g(g_speaker_lock);
        g_speaker_history += what;
        g_speaker = state;
        g_speaker_calls++;
    }
    return g_speaker_answer[answer_index].load();
}

// Text beyond 4095 characters is cut. The sink runs with the lock held, so it must not log or
// replace the sink itself: the mutex is not recursive.
void emit(int level, const char *fmt, va_list ap) {
    char line[4096];
    vsnprintf(line, sizeof line, fmt, ap);
    std::lock_guard<std::mutex> g(g_sink_lock);
    if (g_sink) {
        g_sink(level, line, g_sink_user);
    } else {
        static const char *tag[] = {"ERR", "INFO", "DBG"};
        fprintf(stderr, "[host %s] %s", tag[level], line);
    }
}
}  // namespace

extern "C" {

void log_err(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(0, fmt, ap);
    va_end(ap);
}

void log_info(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(1, fmt, ap);
    va_end(ap);
}

void log_debug(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(2, fmt, ap);
    va_end(ap);
}

int check_special_status(void) {
    g_special_calls++;
    return g_special.load();
}
int orv_api_speaker_init(void) { return speaker_call('i', 0, 0); }
int orv_api_speaker_on(void) { return speaker_call('1', 1, 1); }
int orv_api_speaker_off(void) { return speaker_call('0', 0, 2); }

// Waits for a running sink call to finish, so after the return the old sink and its user pointer
// are no longer used.
void host_set_log_sink(host_log_sink sink, void *user) {
    std::lock_guard<std::mutex> g(g_sink_lock);
    g_sink = sink;
    g_sink_user = user;
}
void host_set_special_status(int value) { g_special = value; }
int host_special_status_calls(void) { return g_special_calls.load(); }
int host_speaker_state(void) { return g_speaker.load(); }
int host_speaker_calls(void) { return g_speaker_calls.load(); }
void host_set_speaker_answers(int init, int on, int off) {
    g_speaker_answer[0] = init;
    g_speaker_answer[1] = on;
    g_speaker_answer[2] = off;
}
// The pointer holds until the same thread asks again, which rewrites its copy.
const char *host_speaker_history(void) {
    // One copy per thread keeps the answer valid while other threads switch the speaker.
    static thread_local std::string copy;
    std::lock_guard<std::mutex> g(g_speaker_lock);
    copy = g_speaker_history;
    return copy.c_str();
}
// Empties the letters only; the call count and speaker state stay.
void host_clear_speaker_history(void) {
    std::lock_guard<std::mutex> g(g_speaker_lock);
    g_speaker_history.clear();
}

}  // extern "C"
