/* libdravik: the board audio/video layer of the camera. The host process calls only these
 * plain functions and supplies the few it declares under "Supplied by the host". */
#ifndef DRAVIK_H
#define DRAVIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Supplied by the host process (or a library it loads) ---- */
void log_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Device variant: non-zero on special variants (their microphone audio takes the
 * audio-processing library's road). */
int check_special_status(void);
void orv_api_speaker_init(void);
void orv_api_speaker_on(void);
void orv_api_speaker_off(void);

/* ---- Life cycle ---- */
/* Brings the board up: device variant, codec library, system module, video (gop is the
 * encoders' GOP length), audio input and output, then a 2 s pause. Every step runs whatever
 * the earlier ones answered; answers the bitwise OR of the step results (0: all up). The
 * first two arguments are not used. */
int board_system_init(uint8_t unused_a, uint8_t unused_b, uint32_t gop);
/* Software update: starts the system module only; answers its result. */
int board_system_init_for_ota(uint32_t unused);
/* Everything down, the system module last; answers 0 whatever the steps answered. */
int board_system_exit(void);
/* Audio output, audio input and video down; the codec library and system module stay up. */
void dravik_exit(void);

/* System module start (answers the time-stamp base call's result) and stop (answers 0). */
int mstar_sys_init(void);
int Mstar_sys_exit(void);

/* Set by board_system_init: 1 on a special device variant, else 0. Read it with an atomic
 * load when other threads may run a start-up. */
extern unsigned char if_special_dev;

/* ---- Utilities that need no video ---- */
/* Starts the system module and writes the chip identifier as decimal text to
 * /var/run/.cpuid.bin; 0, or -1 when the file cannot be written. */
int orv_init_cpu_uid(void);
int mstar_init_cpu_uid(void);

/* Contiguous memory for the caller: a physical address and a cached mapping of `size` bytes.
 * 0, or -1 (nothing written to the caller). Give both addresses and the size back to free;
 * freeing with a NULL virtual address answers -1 and frees nothing. */
int get_mem_from_mma(uint64_t *phys, void **virt, uint32_t size);
int orv_get_mem_from_mma(uint64_t *phys, void **virt, uint32_t size);
int free_mem_from_mma(uint64_t phys, void *virt, uint32_t size);
int orv_free_mem_from_mma(uint64_t phys, void *virt, uint32_t size);

/* Fixed picture sizes: the person-detection frame (640 x 352) and the motion-detection
 * frame (320 x 180). A NULL pointer is logged and skipped. */
void get_human_detection_resolution(int *width, int *height);
int mstar_get_yuv_md_width(void);
int mstar_get_yuv_md_height(void);
int mstar_get_yuv_human_width(void);
int mstar_get_yuv_human_height(void);

/* Not supported on this board: logs a line and answers 0. */
int set_main_stream_info(void);
int mstar_set_main_stream_info(void);
/* Logs a hint and does nothing else. */
void test_main(void);

/* ---- Entry points kept for the application's sake: they do nothing else ---- */
int start_stream(void);            /* 0 */
int stop_stream(void);             /* 0 */
int enable_logo(void);             /* 0 */
int disable_logo(void);            /* 0 */
int set_speaker_talking_vol(void); /* 0 */
int set_speaker_vol_default(void); /* 0 */
int stop_md(void);                 /* 0 */
int enable_COLORTRANS(void);       /* 0 */
int disable_COLORTRANS(void);      /* 0 */
int set_md_sense_default(void);    /* 0 */
int set_video_flicker(int value);          /* 0 */
int control_bitrate(int value);            /* 0 */
int control_ir_lamp(int value);            /* 0 */
int get_mstar_babycry_result(int value);   /* 0 */
int set_mstar_babycry_sensity(int value);  /* 0 */
int set_mstar_lsd_threshold(int value);    /* 0 */
int AEC_switchkey(int a, int b);           /* 0 */
int set_md_sense(int a, int b);            /* 0 */
int get_md_sense(int a, int b);            /* 0 */
int get_md_result(int a, int b);           /* 0 */
int set_board_param(int a, int b);         /* -1: no parameter can be set */
void start_md(void);
void set_random_osd_info(int value);
void osd_destory_track(void);
void clean_play_sound_buff(void);

#ifdef __cplusplus
}
#endif

/* Video: encoded streams, snapshots, raw frames, key frames, orientation, lens correction. */
#include "dravik_video.h"
#endif
