// Host functions of the camera application, as a test or demo host supplies them.
#ifndef DRAVIK_HOST_H
#define DRAVIK_HOST_H

#include "dravik_host_functions.h"

#ifdef __cplusplus
extern "C" {
#endif

// Host-side controls (tests and the demo).
typedef void (*host_log_sink)(int level, const char *line, void *user);  // level 0 err, 1 info, 2 debug
void host_set_log_sink(host_log_sink sink, void *user);                  // NULL: print to stderr
void host_set_special_status(int value);  // what check_special_status answers (0 at start)
int host_special_status_calls(void);      // number of check_special_status calls so far
int host_speaker_state(void);   // -1 never initialised, 0 off, 1 on
int host_speaker_calls(void);   // number of speaker calls so far
// What orv_api_speaker_init, _on and _off answer from now on (0 each at start); the state
// changes whatever they answer.
void host_set_speaker_answers(int init, int on, int off);
// The speaker calls so far, oldest first: 'i' init, '1' on, '0' off.
const char *host_speaker_history(void);
void host_clear_speaker_history(void);

#ifdef __cplusplus
}
#endif
#endif
