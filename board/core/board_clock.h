// The wall clock of the time stamp, beside the sleep helper so that tests can pin both.
#ifndef BOARD_CLOCK_H
#define BOARD_CLOCK_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Seconds since the epoch: time(), unless the test-only variable DRAVIK_TIME holds a whole
// number of seconds (read on each call; a device never sets it).
time_t board_time_now(void);

#ifdef __cplusplus
}
#endif
#endif
