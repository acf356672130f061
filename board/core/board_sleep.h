// The board's fixed waits (start-up's settling pause, the snapshot thread's pacing,
// teardown's grace period, the day/night switch) all go through one helper.
#ifndef BOARD_SLEEP_H
#define BOARD_SLEEP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sleeps `us` microseconds on the calling thread. A device always sleeps the full time.
// For test runs only, the environment variable DRAVIK_SLEEP_SCALE (a number from 0 to 1)
// shortens every wait by that factor (0: no wait at all); an unset, malformed or larger value
// leaves the wait as it is. The variable is read on each call.
void board_sleep_us(uint64_t us);

// The factor board_sleep_us applies now (1.0 when unscaled).
double board_sleep_scale(void);

#ifdef __cplusplus
}
#endif
#endif
