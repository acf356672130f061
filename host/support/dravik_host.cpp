#include "dravik_host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_sink_lock;
host_log_sink g_sink = nullptr;
void *g_sink_user = nullptr;
std::atomic<int> g_special{0};
std::atomic<int> g_special_calls{0};
std::atomic<int> g_speaker{-1};
std::atomic<int> g_speaker_calls{0};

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
void orv_api_speaker_init(void) { g_speaker = 0; g_speaker_calls++; }
void orv_api_speaker_on(void) { g_speaker = 1; g_speaker_calls++; }
void orv_api_speaker_off(void) { g_speaker = 0; g_speaker_calls++; }

void host_set_log_sink(host_log_sink sink, void *user) {
    std::lock_guard<std::mutex> g(g_sink_lock);
    g_sink = sink;
    g_sink_user = user;
}
void host_set_special_status(int value) { g_special = value; }
int host_special_status_calls(void) { return g_special_calls.load(); }
int host_speaker_state(void) { return g_speaker.load(); }
int host_speaker_calls(void) { return g_speaker_calls.load(); }

}  // extern "C"
