#include "board_clock.h"

#include <cerrno>
#include <cstdlib>

extern "C" time_t board_time_now(void) {
    const char *text = getenv("DRAVIK_TIME");
    if (text && *text) {
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(text, &end, 10);
        if (end != text && *end == '\0' && errno == 0) return (time_t)v;
    }
    return time(nullptr);
}
