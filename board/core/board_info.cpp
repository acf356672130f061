// Fixed picture sizes and the informational entry points.
#include "dravik.h"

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
