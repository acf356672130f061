// Runs a shell command and collects its standard output; internal to the library.
#ifndef BOARD_RUN_CMD_H
#define BOARD_RUN_CMD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Waits for the command to end. With out NULL the output is discarded; otherwise out (size
// bytes, size at least 1) receives as many whole lines as fit, then the start of the first
// line that does not (that cut is logged), always NUL-terminated.
__attribute__((visibility("hidden"))) void run_cmd(const char *cmd, char *out, uint32_t size);

#ifdef __cplusplus
}
#endif
#endif
