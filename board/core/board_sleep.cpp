#include "board_sleep.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

extern "C" double board_sleep_scale(void) {
    const char *text = getenv("DRAVIK_SLEEP_SCALE");
    if (!text || !*text) return 1.0;
    char *end = nullptr;
    double f = strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(f) || f < 0.0 || f > 1.0) return 1.0;
    return f;
}

extern "C" void board_sleep_us(uint64_t us) {
    double scaled = (double)us * board_sleep_scale();
    if (scaled < 1.0) return;
    uint64_t left = (uint64_t)scaled;
    struct timespec ts;
    ts.tv_sec = (time_t)(left / 1000000u);
    ts.tv_nsec = (long)(left % 1000000u) * 1000L;
    // A signal must not cut a fixed wait short.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
