// Exposure readout and anti-flicker.
#include <string.h>

#include "image_control.h"
#include "mi_isp.h"

extern "C" int Mstar_get_isp_ev(u32 result[6]) {
    if (video_not_init("Mstar_get_isp_ev", 3993)) return -2;
    if (!result) return -1;
    MI_ISP_AE_ExpoInfoType_t ev;
    memset(&ev, 0, sizeof ev);
    int ret = MI_ISP_AE_QueryExposureInfo(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &ev);
    if (ret != 0) return ret;
    result[0] = ev.u32SceneLuma;
    result[1] = ev.u32TargetLuma;
    result[2] = ev.u32IspGainX1024;
    result[3] = ev.u32AvgY;
    result[4] = ev.u32ShutterUs;
    result[5] = ev.u32SensorGainX1024;
    return 0;
}

static void log_flicker(const char *when, int line, const MI_ISP_AE_FlickerExType_t &f) {
    log_info("[%s][%d]%s:[bEnable=%d][enOpType=%d][u8AmpSensitivity=%d][u8ScoreThd=%d],[uRefreshCycles=%d],"
             "[u8ValidTimesThd=%d],[eFlickerType=%d]",
             "Mstar_set_flicker", line, when, (int)f.bEnable, (int)f.enOpType, (int)f.u8AmpSensitivity,
             (int)f.u8ScoreThd, (int)f.uRefreshCycles, (int)f.u8ValidTimesThd, (int)f.eFlickerType);
}

// Works without video: the ISP answers for itself.
extern "C" int Mstar_set_flicker(u32 mode) {
    MI_ISP_AE_FlickerExType_t f;
    memset(&f, 0, sizeof f);
    // A record that could not be read is not written: zeros would replace the ISP's detection
    // settings.
    int ret = MI_ISP_AE_GetFlickerEx(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &f);
    if (ret != 0) return ret;
    log_flicker("current", 4468, f);
    if (mode == 1) {
        f.bEnable = 0;
        f.eFlickerType = 1;
    } else if (mode == 2) {
        f.bEnable = 1;
        f.eFlickerType = 0;
    }
    f.enOpType = mode != 0 ? 1 : 0;
    if (mode == 0) {
        f.u8AmpSensitivity = 70;
        f.u8ScoreThd = 50;
        f.uRefreshCycles = 3;
        f.u8ValidTimesThd = 2;
    }
    log_flicker("new", 4503, f);
    ret = MI_ISP_AE_SetFlickerEx(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &f);
    log_info("MI_ISP_AE_SetFlickerEx ret = %d\n", ret);
    return ret;
}
