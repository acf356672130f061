// Set-up trace lines: every platform call that a board set-up or teardown step makes is
// reported on standard output, so a field log shows exactly which call broke the chain.
#ifndef BOARD_TRACE_H
#define BOARD_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Prints "[func line]exec function failed, error:<code in hex>\n" for a non-zero ret and
// "[func line]exec function pass\n" for 0; answers ret unchanged so a step can pass it up.
int32_t board_trace(const char *func, int line, int32_t ret);

// The same, with the other pass form "(func line)exec function pass\n" that some steps print.
int32_t board_trace_paren(const char *func, int line, int32_t ret);

#ifdef __cplusplus
}
#endif

// Traces a call under the enclosing function's name and source line and yields its result:
//     ret = BOARD_TRACE(MI_SYS_InitPtsBase(0, 0));
#define BOARD_TRACE(call) board_trace(__func__, __LINE__, (int32_t)(call))
// The same under a name of the caller's choice (a step traced as its parent function).
#define BOARD_TRACE_AS(name, call) board_trace((name), __LINE__, (int32_t)(call))

#endif
