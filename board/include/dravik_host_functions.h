/* Functions the host process (or a library it loads) supplies to libdravik: logging, the
 * device variant and speaker power. */
#ifndef DRAVIK_HOST_FUNCTIONS_H
#define DRAVIK_HOST_FUNCTIONS_H

#ifdef __cplusplus
extern "C" {
#endif

void log_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Device variant: non-zero on special variants (their microphone audio takes the
 * audio-processing library's road). */
int check_special_status(void);
/* Speaker amplifier power; each answers the host's own result (the board passes on those of on
 * and off). */
int orv_api_speaker_init(void);
int orv_api_speaker_on(void);
int orv_api_speaker_off(void);

#ifdef __cplusplus
}
#endif
#endif
