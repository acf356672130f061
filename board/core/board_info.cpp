// Fixed picture sizes and the informational entry points.
#include "dravik.h"
#include "video_pipeline.h"

// The main stream's size and bit rate, as the video start-up configures its encoder. The
// caller passes three valid pointers.
extern "C" void mstar_get_primary_stream_resolution(uint32_t *width, uint32_t *height, uint32_t *bitrate) {
    *width = venc_chn_table[0].width;
    *height = venc_chn_table[0].height;
    *bitrate = venc_chn_table[0].bit_rate;
}

extern "C" void get_primary_stream_resolution(uint32_t *width, uint32_t *height, uint32_t *bitrate) {
    mstar_get_primary_stream_resolution(width, height, bitrate);
}

extern "C" int mstar_get_yuv_md_width(void) { return 320; }
extern "C" int mstar_get_yuv_md_height(void) { return 180; }
extern "C" int mstar_get_yuv_human_width(void) { return 640; }
extern "C" int mstar_get_yuv_human_height(void) { return 352; }

extern "C" void get_human_detection_resolution(int *width, int *height) {
    if (width)
        *width = mstar_get_yuv_human_width();
    else
        log_err("[%s %d]width is NULL", __func__, __LINE__);
    if (height)
        *height = mstar_get_yuv_human_height();
    else
        log_err("[%s %d]height is NULL", __func__, __LINE__);
}

extern "C" int mstar_set_main_stream_info(void) {
    log_err("[%s %d]need your support!!!", "mstar_set_main_stream_info", __LINE__);
    return 0;
}

extern "C" int set_main_stream_info(void) { return mstar_set_main_stream_info(); }

extern "C" void test_main(void) { log_info("need open VIDEO_SAVE_FILE in stream_common.h"); }
