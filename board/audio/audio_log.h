// The host process supplies the audio path's log functions.
#ifndef AUDIO_LOG_H
#define AUDIO_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

void log_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
#endif
