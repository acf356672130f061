// The host's flat entry points of the video side: one-line wrappers over their workers.
#include "dravik_video.h"
#include "video_pipeline.h"

extern "C" {

// Forwards each call to its Mstar_ worker and returns the worker's result unchanged. The two
// raw-frame calls take a trailing byte that they ignore. Nothing is checked, locked or stored
// here, so argument and start-up checks belong to the workers.
int get_video_stream(uint32_t chn, void *buf, int size, video_frame_info *info) {
    return Mstar_get_video_stream(chn, buf, size, info);
}
int get_jpeg_snap(void *buf, int size, video_frame_info *info) { return Mstar_get_jpeg_snap(buf, size, info); }
int get_raw_frame(void *buf, int size, raw_frame_info *info, uint8_t) { return Mstar_get_raw_frame(buf, size, info); }
int get_raw_frame_by_id(uint32_t id, void *buf, int size, raw_frame_info *info, uint8_t) {
    return Mstar_get_raw_frame_by_id(id, buf, size, info);
}
int req_IDR(void) { return Mstar_req_IDR(); }
int req_IDR_one(uint32_t chn) { return Mstar_req_IDR_one(chn); }
int set_video_Vflip(void) { return Mstar_set_video_Vflip(); }
int set_video_normal(void) { return Mstar_set_video_normal(); }
int enable_ldc(void) { return Mstar_enable_ldc(); }
int disable_ldc(void) { return Mstar_disable_ldc(); }
}
