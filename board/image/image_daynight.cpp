// Day/night switching: grey or colour picture, the matching tuning file and calibration, and
// WDR back on by day when it was on.
#include <stdio.h>
#include <string.h>

#include "board_sleep.h"
#include "image_control.h"
#include "mi_isp.h"

namespace {

const char *tuning_file(u32 night) {
    if (video_hdr_flag()) return night ? "/mnt/data/hdr_night.bin" : "/mnt/data/hdr_day.bin";
    return night ? "/mnt/data/night.bin" : "/mnt/data/day.bin";
}

// The ISP switch needs half a second after grey goes on before the tuning file, and after the
// day file before colour comes back.
const uint64_t kSettleUs = 500000;

}  // namespace

extern "C" int Mstar_loadbinfile(u32 night) {
    char path[512];
    dravik_path(tuning_file(night), path, sizeof path);
    log_info("[%s] s_hdr_flag=%d, filepath=%s", "Mstar_loadbinfile", (int)video_hdr_flag(), path);
    int ret = MI_ISP_ApiCmdLoadBinFile(IMAGE_ISP_DEV, IMAGE_ISP_CHN, path, IMAGE_TUNING_FILE_KEY);
    if (ret != 0)
        log_err("Load %s fail\n", path);
    else
        log_info("Load %s ok\n", path);
    return ret;
}

extern "C" int Mstar_get_isp_dnmode(u32 *mode) {
    if (video_not_init("Mstar_get_isp_dnmode", 3530)) return -2;
    if (!mode) return -1;
    MI_ISP_IQ_ColorToGray_t grey;
    memset(&grey, 0, sizeof grey);
    int ret = MI_ISP_IQ_GetColorToGray(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &grey);
    if (ret != 0) return ret;
    *mode = grey.bEnable ? 1 : 0;
    return 0;
}

extern "C" int Mstar_set_isp_dnmode(u32 mode) {
    if (video_not_init("Mstar_set_isp_dnmode", 3674)) return -2;
    // Only day and night have a tuning file.
    if (mode > 1) return -1;
    const u32 night = mode;
    MI_ISP_IQ_ColorToGray_t grey;
    memset(&grey, 0, sizeof grey);
    // Each step's result replaces the last one: the answer is that of the last step that ran.
    int ret = MI_ISP_IQ_GetColorToGray(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &grey);
    if (ret == 0) {
        grey.bEnable = mode;
    } else {
        log_err("[%s] MI_ISP_IQ_GetColorToGray failed: %d", "Mstar_set_isp_dnmode", ret);
        grey.bEnable = 0;
    }
    if (mode == 1) {
        ret = MI_ISP_IQ_SetColorToGray(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &grey);
        if (ret != 0) log_err("[%s] MI_ISP_IQ_SetColorToGray failed: %d", "Mstar_set_isp_dnmode", ret);
        board_sleep_us(kSettleUs);
    }
    char cali[512];
    dravik_path("/mnt/data/ne_cali.data", cali, sizeof cali);
    ret = MI_ISP_ApiCmdLoadCaliData(IMAGE_ISP_DEV, IMAGE_ISP_CHN, 7, cali);
    if (ret != 0)
        log_err("[%s][%d]MI_ISP_ApiCmdLoadCaliData error,rc=%d", "Mstar_set_isp_dnmode", 3706, ret);
    else
        log_info("[%s][%d]MI_ISP_ApiCmdLoadCaliData success", "Mstar_set_isp_dnmode", 3710);
    ret = Mstar_loadbinfile(night);
    if (ret != 0) log_err("[%s] Mstar_loadbinfile failed: %d", "Mstar_set_isp_dnmode", ret);
    if (mode == 0) {
        board_sleep_us(kSettleUs);
        ret = MI_ISP_IQ_SetColorToGray(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &grey);
        if (ret != 0) log_err("[%s] MI_ISP_IQ_SetColorToGray failed: %d", "Mstar_set_isp_dnmode", ret);
        if (wdr_on_flag == 1) ret = Mstar_enable_wdr();  // WDR comes back by day
    }
    // The ISP device of the video record and the channel of its bind source.
    video_base_info rec;
    u32 dev = 0, chn = 0;
    if (video_base_info_copy(&rec)) {
        dev = rec.isp.device;
        chn = rec.isp.chn[0].bind_src.channel;
    }
    MI_ISP_SkipFrame(dev, chn, 1);
    return ret;
}
