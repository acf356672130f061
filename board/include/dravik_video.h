/* The board's video entry points and the descriptors the host passes to them. */
#ifndef DRAVIK_VIDEO_H
#define DRAVIK_VIDEO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One encoded video frame (kind 1) or JPEG snapshot (kind 2). */
typedef struct {
    uint32_t kind;       /* 1 video, 2 JPEG */
    uint32_t sequence;   /* encoder's stream sequence number; 0 for snapshots */
    uint64_t pts;        /* first pack's time stamp; not written for snapshots */
    uint32_t length;     /* bytes placed in the caller's buffer */
    uint32_t key_frame;  /* 1 on an IDR picture; 0 for snapshots */
    uint32_t reserved;   /* not written */
    uint32_t code_flag;  /* 1 when the encoder's stream code word is 5; not written for snapshots */
} video_frame_info;

/* One raw frame of the scaler's detection port. */
typedef struct {
    uint32_t sequence;   /* per-reader counter, 1 for the first frame delivered */
    uint32_t width;
    uint32_t height;
    char format[4];      /* "NV12", no terminator */
    uint32_t length;     /* bytes placed in the caller's buffer */
    uint32_t zero[2];    /* both 0 */
    uint32_t reserved;   /* not written */
    uint64_t pts;        /* the buffer's time stamp */
} raw_frame_info;

#ifdef __cplusplus
static_assert(sizeof(video_frame_info) == 32, "video_frame_info is 32 bytes");
static_assert(offsetof(video_frame_info, pts) == 8, "video_frame_info.pts at 8");
static_assert(offsetof(video_frame_info, length) == 16, "video_frame_info.length at 16");
static_assert(offsetof(video_frame_info, key_frame) == 20, "video_frame_info.key_frame at 20");
static_assert(offsetof(video_frame_info, code_flag) == 28, "video_frame_info.code_flag at 28");
static_assert(sizeof(raw_frame_info) == 40, "raw_frame_info is 40 bytes");
static_assert(offsetof(raw_frame_info, format) == 12, "raw_frame_info.format at 12");
static_assert(offsetof(raw_frame_info, length) == 16, "raw_frame_info.length at 16");
static_assert(offsetof(raw_frame_info, zero) == 20, "raw_frame_info.zero at 20");
static_assert(offsetof(raw_frame_info, pts) == 32, "raw_frame_info.pts at 32");
#else
_Static_assert(sizeof(video_frame_info) == 32, "video_frame_info is 32 bytes");
_Static_assert(offsetof(video_frame_info, pts) == 8, "video_frame_info.pts at 8");
_Static_assert(offsetof(video_frame_info, code_flag) == 28, "video_frame_info.code_flag at 28");
_Static_assert(sizeof(raw_frame_info) == 40, "raw_frame_info is 40 bytes");
_Static_assert(offsetof(raw_frame_info, format) == 12, "raw_frame_info.format at 12");
_Static_assert(offsetof(raw_frame_info, pts) == 32, "raw_frame_info.pts at 32");
#endif

/* Encoded streams: chn 0 main (3840x2160 H.265), 1 sub (848x480 H.265). 0, -1 (bad arguments
 * or nothing ready yet: poll again), -2 (video not up, or the frame did not fit and is lost),
 * or the platform's code. */
int get_video_stream(uint32_t chn, void *buf, int size, video_frame_info *info);
/* The newest JPEG snapshot (640x360); 0, -1 (bad arguments, none yet, buffer too small), -2. */
int get_jpeg_snap(void *buf, int size, video_frame_info *info);
/* Luma plane of the 640x352 detection frame (225280 bytes). A buffer too small answers 0 with
 * the descriptor untouched. The last argument is not used. */
int get_raw_frame(void *buf, int size, raw_frame_info *info, uint8_t unused);
/* Whole NV12 frame: id 3 the 320x180 port, any other id the 640x352 port. */
int get_raw_frame_by_id(uint32_t id, void *buf, int size, raw_frame_info *info, uint8_t unused);
int req_IDR(void);
int req_IDR_one(uint32_t chn);
int set_video_Vflip(void);
int set_video_normal(void);
int enable_ldc(void);
int disable_ldc(void);

/* The workers behind the entry points, exported as well. Video start-up answers 0 or the first
 * failing step's code (-1 without the lens-correction table /mnt/data/ldc.config) and leaves
 * whatever it created running; teardown answers 0 or the first failing step's code. */
int mstar_video_init(uint32_t gop);
int Mstar_video_exit(void);
int Mstar_get_video_stream(uint32_t chn, void *buf, int size, video_frame_info *info);
int Mstar_get_jpeg_snap(void *buf, int size, video_frame_info *info);
int Mstar_get_raw_frame(void *buf, int size, raw_frame_info *info);
int Mstar_get_raw_frame_by_id(uint32_t id, void *buf, int size, raw_frame_info *info);
int Mstar_req_IDR(void);
int Mstar_req_IDR_one(uint32_t chn);
int Mstar_flip_enable(int on);
int Mstar_set_video_Vflip(void);
int Mstar_set_video_normal(void);
int Mstar_enable_ldc(void);
int Mstar_disable_ldc(void);
/* Reads a whole file into a new heap buffer (the caller frees it); 0 or -1. */
int ReadBufFromFile(const char *path, uint8_t **buffer, uint32_t *size);

/* Vendor-style routines exported beside the entry points. */
int ST_OSD_Init(void);
int ST_OSD_Deinit(void);
int ST_OSD_Destroy(uint32_t handle);
int ST_OSDUpdateInit(uint32_t words[5]);
void ST_UnLoadIni(void);
int ST_Sys_Init(void);
int ST_Sys_Exit(void);
int ST_SetVifOutputBufDepth(uint8_t device, uint8_t channel, uint8_t port, uint32_t user_depth, uint32_t queue_depth);
int ST_SetIspOutputBufDepth(uint8_t device, uint8_t channel, uint8_t port, uint32_t user_depth, uint32_t queue_depth);

/* 256 colours {alpha, red, green, blue} handed to the overlay engine once. */
typedef struct {
    uint8_t alpha, red, green, blue;
} dravik_palette_colour;
extern dravik_palette_colour g_stPaletteTable[256];

#ifdef __cplusplus
}
#endif
#endif
