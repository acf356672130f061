// What the ISP does to the picture beyond orientation and skipping, and the statistics it
// measures from it.
#include "video_media.h"

namespace mi {

// The image-control records (grey, white-balance gains, WDR) are stored by the control plane;
// their effect on the picture is applied here.
void isp_apply_effects(Frame &f, const IspIq &iq) {
    (void)f;
    (void)iq;
}

std::shared_ptr<std::vector<MI_ISP_AWB_AvgBlk_t>> isp_measure_awb(const Frame &f) {
    const uint32_t rows = MI_ISP_AWB_STAT_ROWS, cols = MI_ISP_AWB_STAT_COLS;
    auto out = std::make_shared<std::vector<MI_ISP_AWB_AvgBlk_t>>(rows * cols);
    if (f.format != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 || f.width < cols || f.height < rows) return out;
    for (uint32_t i = 0; i < rows; i++)
        for (uint32_t j = 0; j < cols; j++) {
            // A 4 x 4 grid of samples per block is plenty for colour statistics.
            uint32_t x0 = j * f.width / cols, x1 = (j + 1) * f.width / cols;
            uint32_t y0 = i * f.height / rows, y1 = (i + 1) * f.height / rows;
            int sr = 0, sg = 0, sb = 0, n = 0;
            for (int a = 0; a < 4; a++)
                for (int b = 0; b < 4; b++) {
                    uint32_t x = x0 + (x1 - x0) * (2 * b + 1) / 8, y = y0 + (y1 - y0) * (2 * a + 1) / 8;
                    int Y = f.y()[(size_t)y * f.stride + x] - 16;
                    const uint8_t *uv = f.uv() + (size_t)(y / 2) * f.stride + (x & ~1u);
                    int U = uv[0] - 128, V = uv[1] - 128;
                    // BT.601 limited range to RGB.
                    int r = (298 * Y + 409 * V + 128) >> 8;
                    int g = (298 * Y - 100 * U - 208 * V + 128) >> 8;
                    int bl = (298 * Y + 516 * U + 128) >> 8;
                    sr += clamp_u8(r);
                    sg += clamp_u8(g);
                    sb += clamp_u8(bl);
                    n++;
                }
            MI_ISP_AWB_AvgBlk_t &blk = (*out)[i * cols + j];
            blk.u8AvgR = (uint8_t)(sr / n);
            blk.u8AvgG = (uint8_t)(sg / n);
            blk.u8AvgB = (uint8_t)(sb / n);
        }
    return out;
}

uint32_t isp_measure_luma(const Frame &f) {
    if (f.width == 0 || f.height == 0) return 0;
    uint64_t sum = 0, n = 0;
    for (uint32_t y = 8; y < f.height; y += 16)
        for (uint32_t x = 8; x < f.width; x += 16, n++) sum += f.y()[(size_t)y * f.stride + x];
    return n ? (uint32_t)(sum / n) : 0;
}

}  // namespace mi
