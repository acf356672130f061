// Wide dynamic range: the switch with its tone mapping, on and off with the matching exposure
// strategy, and the automatic switch from the exposure state.
#include <string.h>

#include "image_control.h"
#include "mi_isp.h"

extern "C" {
u8 wdr_on_flag = 0;
i32 wdr_ev_state = -1;
}

namespace {

// The 16 exposure-strategy words from byte 12 of the strategy record, for WDR on and off.
const u32 kStrategyWdrOn[16] = {0, 0, 0, 0, 100, 300, 400, 400, 400, 400, 400, 400, 400, 0, 0, 0};
const u32 kStrategyWdrOff[16] = {0, 0, 0, 0, 100, 250, 300, 300, 250, 200, 150, 150, 150, 0, 0, 0};

// Writes the strategy table that goes with WDR on or off. A record that cannot be read is not
// written: a zero-filled one would wipe the ISP's other exposure settings.
void write_strategy(const u32 table[16]) {
    MI_ISP_AE_StrategyType_t st;
    memset(&st, 0, sizeof st);
    if (MI_ISP_AE_GetStrategy(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &st) != 0) return;
    memcpy(st.au32Table, table, sizeof st.au32Table);
    MI_ISP_AE_SetStrategy(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &st);
}

int wdr_with_strategy(u32 on) {
    int ret = Mstar_wdr_control(on);
    if (ret == 0 && !video_hdr_flag()) write_strategy(on ? kStrategyWdrOn : kStrategyWdrOff);
    return ret;
}

}  // namespace

extern "C" int Mstar_wdr_control(u32 on) {
    if (video_not_init("Mstar_wdr_control", 3801)) return -2;
    u32 mode = 0;
    int ret = Mstar_get_isp_dnmode(&mode);
    if (ret == 0 && mode == 1) {
        log_info(" Now is night mode, do not open wdr! \n");
        return 0;
    }
    if (ret != 0) log_err("Mstar_get_isp_dnmode failed!\n");
    // Each record is read first and only then changed: writing a record that could not be
    // read would replace the ISP's other settings with zeros.
    MI_ISP_IQ_WdrType_t wdr;
    memset(&wdr, 0, sizeof wdr);
    if (MI_ISP_IQ_GetWdr(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &wdr) != 0) {
        log_err("[%s] MI_ISP_IQ_GetWdr failed", "Mstar_wdr_control");
        return -1;
    }
    wdr.bEnable = 1;
    wdr.enOpType = on ? 1 : 0;
    if (MI_ISP_IQ_SetWdr(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &wdr) != 0) {
        log_err("[%s] MI_ISP_IQ_SetWdr failed", "Mstar_wdr_control");
        return -1;
    }
    MI_ISP_IQ_WdrLtmType_t ltm;
    memset(&ltm, 0, sizeof ltm);
    if (MI_ISP_IQ_GetWdrLtm(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &ltm) != 0) {
        log_err("[%s] MI_ISP_IQ_GetWdrLtm failed", "Mstar_wdr_control");
        return -1;
    }
    ltm.bEnable = 1;
    ltm.enOpType = on ? 1 : 0;
    if (MI_ISP_IQ_SetWdrLtm(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &ltm) != 0) {
        log_err("[%s] MI_ISP_IQ_SetWdrLtm failed", "Mstar_wdr_control");
        return -1;
    }
    wdr_on_flag = on ? 1 : 0;
    return 0;
}

extern "C" int Mstar_enable_wdr(void) {
    if (video_not_init("Mstar_enable_wdr", 3859)) return -2;
    return wdr_with_strategy(1);
}

// Gated by the switch alone.
extern "C" int Mstar_disable_wdr(void) { return wdr_with_strategy(0); }

// High-contrast scenes (highlights far above the mean, few bright samples) get WDR, flat ones
// lose it; between 250 and 300 nothing changes, so the switch does not chatter.
extern "C" void Mstar_set_wdr_according_to_ev(void) {
    MI_ISP_AE_StrategyExInfoType_t info;
    MI_ISP_AE_ExpoInfoType_t ev;
    memset(&info, 0, sizeof info);
    memset(&ev, 0, sizeof ev);
    MI_ISP_AE_QueryStrategyExInfo(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &info);
    MI_ISP_AE_QueryExposureInfo(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &ev);
    const u32 s = info.u16BrightPercent, e = ev.u32HighLightRatio;
    if (e >= 300 && s <= 30 && wdr_ev_state != 1) {
        log_info("[%s][%d]this is type 1", "Mstar_set_wdr_according_to_ev", 4527);
        Mstar_wdr_control(1);
        wdr_ev_state = 1;
    } else if (e <= 250 && s > 30 && wdr_ev_state != 0) {
        log_info("[%s][%d]this is type 2", "Mstar_set_wdr_according_to_ev", 4533);
        Mstar_wdr_control(0);
        wdr_ev_state = 0;
    }
}
