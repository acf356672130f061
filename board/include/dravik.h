/* libdravik: the board audio/video layer of the camera. The host process calls only these
 * plain functions and supplies the few declared in dravik_host_functions.h. */
#ifndef DRAVIK_H
#define DRAVIK_H

#include <stdint.h>
#include <stdio.h>

/* Supplied by the host process (or a library it loads). */
#include "dravik_host_functions.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* The main stream's width, height and bit rate (3840, 2160, 3200000); no pointer may be NULL. */
void get_primary_stream_resolution(uint32_t *width, uint32_t *height, uint32_t *bitrate);
void mstar_get_primary_stream_resolution(uint32_t *width, uint32_t *height, uint32_t *bitrate);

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

/* ---- Audio configuration file (/mnt/data/audioCfg.txt, read with iniparser) ---- */
/* 0, 0x10000001 (file missing or unreadable) or 0x10000002 (three parses failed). */
int load_audio_config(void);
/* type 0 copies the text value with its NUL into out (size bytes), type 1 stores a 32-bit
 * integer. 0; 0x10000003 no such entry (or another type, or the integer 268435459);
 * 0x10000004 empty text; 0x10000005 the text does not fit (nothing copied). */
int get_audio_config(const char *name, void *out, unsigned size, int type);
int release_audio_config(void); /* 0 */

/* iniparser's entry points under the board's prefix (they forward to libiniparser.so.1).
 * iniparser_getnsec, iniparser_getsecname and iniparser_dump keep iniparser's own names: they
 * are iniparser's functions, so a host that calls them links iniparser too. */
typedef struct _dictionary_ dictionary;
dictionary *dravik_iniparser_load(const char *ininame);
void dravik_iniparser_freedict(dictionary *d);
const char *dravik_iniparser_getstring(const dictionary *d, const char *key, const char *def);
int dravik_iniparser_getint(const dictionary *d, const char *key, int notfound);
long int dravik_iniparser_getlongint(const dictionary *d, const char *key, long int notfound);
double dravik_iniparser_getdouble(const dictionary *d, const char *key, double notfound);
int dravik_iniparser_getboolean(const dictionary *d, const char *key, int notfound);
int dravik_iniparser_getsecnkeys(const dictionary *d, const char *s);
const char **dravik_iniparser_getseckeys(const dictionary *d, const char *s, const char **keys);
int dravik_iniparser_set(dictionary *ini, const char *entry, const char *val);
void dravik_iniparser_unset(dictionary *ini, const char *entry);
int dravik_iniparser_find_entry(const dictionary *ini, const char *entry);
void dravik_iniparser_dump_ini(const dictionary *d, FILE *f);
void dravik_iniparser_dumpsection_ini(const dictionary *d, const char *s, FILE *f);

/* ---- G.711 A-law (16-bit little-endian linear PCM) ---- */
unsigned char linearToALawSample(short sample);
/* Encodes len / 2 samples read from src + start into one byte each at dst; answers len / 2
 * (-1 for a NULL buffer, a negative start or a negative len). */
int g711a_Encode(const unsigned char *src, int start, int len, unsigned char *dst);
int orv_g711a_encode(const unsigned char *src, int start, int len, unsigned char *dst);
/* Decodes count bytes into 2 x count bytes of PCM; answers 2 x count (-1 for a NULL buffer or
 * a negative count). The second argument plays no part. */
int g711a_decode(const unsigned char *src, int ignored, int count, unsigned char *dst);

/* ---- Debug dumps: raw PCM of each audio stage on the SD card while audio_debug is set ---- */
typedef struct audio_dump_entry {
    FILE *file;       /* NULL until opened */
    const char *name; /* stream name */
    const char *path; /* fixed device path */
} audio_dump_entry;
#define AUDIO_DUMP_STREAMS 9
extern audio_dump_entry audio_debug[AUDIO_DUMP_STREAMS];
/* Opens (creates or empties) every dump file; a row that fails stays closed. */
void audio_dump_init(void);
/* Appends size bytes to the first stream whose name begins with name; 1 when written, else 0. */
int audio_dump_write(const char *name, const void *data, unsigned size);

#ifdef __cplusplus
}
#endif

/* Video: encoded streams, snapshots, raw frames, key frames, orientation, lens correction. */
#include "dravik_video.h"
/* Overlays: canvases, rectangles, time stamp and logos, tracks and fence polygons. */
#include "dravik_osd.h"
/* Audio: capture, captured frames, PCM frame queues; playback, volume and the speaker. */
#include "dravik_audio.h"
/* Image controls: day/night, WDR, white balance, exposure, anti-flicker. */
#include "dravik_image.h"
#endif
