// White balance: the ISP's white-balance value, and the colour cast measured from its block
// statistics.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "image_control.h"
#include "mi_isp.h"

namespace {

// (i32)(x) for a product that may lie beyond the i32 range (all-red blocks over a green 0
// reach about 3e9): the nearest end of the range instead of an undefined conversion.
i32 saturate_i32(float x) {
    if (x >= 2147483648.0f) return INT_MAX;
    if (x <= -2147483648.0f) return INT_MIN;
    return (i32)x;
}

}  // namespace

extern "C" int Msatr_set_isp_wb(const u32 *value) {
    if (video_not_init("Msatr_set_isp_wb", 3910)) return -2;
    if (!value) {
        log_err("set wb param is null, error");
        return -1;
    }
    MI_ISP_AWB_AttrType_t attr;
    memset(&attr, 0, sizeof attr);
    // A record that could not be read is not written back: zeros would replace the ISP's
    // other white-balance settings.
    int ret = MI_ISP_AWB_GetAttr(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &attr);
    if (ret != 0) return ret;
    attr.eOpType = value[0];
    return MI_ISP_AWB_SetAttr(IMAGE_ISP_DEV, IMAGE_ISP_CHN, &attr);
}

extern "C" int Msatr_get_isp_wb(i32 result[4]) {
    if (video_not_init("Msatr_get_isp_wb", 3942)) return -2;
    if (!result) return -1;
    MI_ISP_AWB_HW_AvgStats_t *stats = (MI_ISP_AWB_HW_AvgStats_t *)calloc(1, sizeof *stats);
    if (!stats) return -1;
    float r = 0, b = 0;
    int ret = MI_ISP_AWB_GetAwbHwAvgStats(IMAGE_ISP_DEV, IMAGE_ISP_CHN, stats);
    if (ret == 0) {
        // Single precision, block after block: each block adds how far its red and blue stand
        // from its green.
        for (u32 i = 0; i < MI_ISP_AWB_STAT_ROWS; i++)
            for (u32 j = 0; j < MI_ISP_AWB_STAT_COLS; j++) {
                const MI_ISP_AWB_AvgBlk_t &blk = stats->nAvg[MI_ISP_AWB_STAT_COLS * i + j];
                float g = blk.u8AvgG ? (float)blk.u8AvgG : 1.0f;
                r += (float)blk.u8AvgR / g - 1.0f;
                b += (float)blk.u8AvgB / g - 1.0f;
            }
    }
    free(stats);
    if (ret != 0) return -1;
    result[0] = 0;
    result[1] = saturate_i32(r * 1024.0f);
    result[3] = saturate_i32(b * 1024.0f);
    return 0;
}
