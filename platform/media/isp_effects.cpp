// What the ISP does to the picture beyond orientation and skipping, and the statistics it
// measures from it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "video_media.h"

namespace mi {
namespace {

// The records' effect, worked out once per frame: one luma table, white-balance gains on
// the chroma plane, grey.
struct Effects {
    bool luma = false;
    uint8_t lut[256];
    bool wb = false;
    float red_gain = 1, blue_gain = 1;
    bool grey = false;
    bool any() const { return luma || wb || grey; }
};

bool awb_balances(uint32_t kelvin) { return kelvin >= 2000 && kelvin <= 10000; }

Effects effects_of(const IspIq &iq) {
    Effects e;
    const bool wdr = iq.wdr.bEnable == 1 && iq.wdr.enOpType == 1;
    const double gain = std::pow(2.0, iq.ev_comp / 10.0);
    for (int y = 0; y < 256; y++) {
        double v = y;
        if (iq.ev_comp != 0 && y > 16) v = std::min(255.0, 16 + (y - 16) * gain);
        // A power curve below 1 lifts the shadows more than the highlights.
        if (wdr && v >= 16 && v <= 235) v = 16 + 219 * std::pow((v - 16) / 219, 0.7);
        e.lut[y] = clamp_u8((int)std::lround(v));
        if (e.lut[y] != y) e.luma = true;
    }
    const uint32_t kelvin = iq.awb.eOpType;
    if (awb_balances(kelvin) && kelvin != 5000) {
        e.wb = true;
        e.red_gain = (float)kelvin / 5000.0f;
        e.blue_gain = 5000.0f / (float)kelvin;
    }
    e.grey = iq.gray.bEnable == 1;
    return e;
}

// A chroma row balanced for the light: BT.601 limited range to RGB, red and blue gains, then
// all three scaled back so that each pixel keeps its luma (the mean of its 2 x 2 block); black
// pixels keep their chroma. The arithmetic runs on chunks of plain float arrays without
// branches, so the compiler can put it on vectors.
void balance_row(uint8_t *uv, const uint8_t *l0, const uint8_t *l1, uint32_t pairs, float rg, float bg) {
    constexpr uint32_t kChunk = 64;
    float y[kChunk], u[kChunk], v[kChunk];
    for (uint32_t base = 0; base < pairs; base += kChunk) {
        const uint32_t n = std::min(kChunk, pairs - base);
        const uint8_t *c = uv + 2 * base, *a = l0 + 2 * base, *b = l1 + 2 * base;
        for (uint32_t i = 0; i < n; i++) {
            y[i] = (float)(a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1]);
            u[i] = (float)c[2 * i];
            v[i] = (float)c[2 * i + 1];
        }
        for (uint32_t i = 0; i < kChunk; i++) {
            const float yy = std::max(0.0f, 0.291f * y[i] - 18.624f);  // 1.164 x (mean - 16)
            const float uu = u[i] - 128.0f, vv = v[i] - 128.0f;
            const float r = (yy + 1.596f * vv) * rg;
            const float g = yy - 0.392f * uu - 0.813f * vv;
            const float bl = (yy + 2.017f * uu) * bg;
            const float l = 0.299f * r + 0.587f * g + 0.114f * bl;
            const float keep = (yy > 0.0f && l > 0.0f) ? 0.0f : 1.0f;
            const float k = yy / std::max(l, 1e-3f);
            const float nu = (k * bl - yy) * (1.0f / 2.017f), nv = (k * r - yy) * (1.0f / 1.596f);
            u[i] = std::min(255.0f, std::max(0.0f, keep * uu + (1.0f - keep) * nu + 128.5f));
            v[i] = std::min(255.0f, std::max(0.0f, keep * vv + (1.0f - keep) * nv + 128.5f));
        }
        uint8_t *d = uv + 2 * base;
        for (uint32_t i = 0; i < n; i++) {
            d[2 * i] = (uint8_t)u[i];
            d[2 * i + 1] = (uint8_t)v[i];
        }
    }
}

// Chroma rows [c0, c1) and the luma rows they cover, from src into dst (which may be src).
void apply_band(const Frame &src, Frame &dst, const Effects &e, uint32_t c0, uint32_t c1, bool last) {
    const uint32_t w = src.width, ch = src.height / 2;
    const uint32_t y0 = 2 * c0, y1 = last ? src.height : 2 * c1;
    for (uint32_t r = y0; r < y1; r++) {
        const uint8_t *s = src.y() + (size_t)r * src.stride;
        uint8_t *d = dst.y() + (size_t)r * dst.stride;
        if (e.luma)
            for (uint32_t x = 0; x < w; x++) d[x] = e.lut[s[x]];
        else if (d != s)
            memcpy(d, s, w);
    }
    for (uint32_t r = c0; r < c1 && r < ch; r++) {
        const uint8_t *s = src.uv() + (size_t)r * src.stride;
        uint8_t *d = dst.uv() + (size_t)r * dst.stride;
        if (e.grey) {
            memset(d, 128, w & ~1u);
            continue;
        }
        if (d != s) memcpy(d, s, w & ~1u);
        if (!e.wb) continue;
        const uint8_t *l0 = dst.y() + (size_t)(2 * r) * dst.stride, *l1 = l0 + dst.stride;
        balance_row(d, l0, l1, w / 2, e.red_gain, e.blue_gain);
    }
}

// A 4K frame in one pass is more than one core keeps up with at the sensor's rate: bands of
// rows go to a few threads.
void apply_all(const Frame &src, Frame &dst, const Effects &e) {
    const uint32_t ch = src.height / 2;
    unsigned threads = 1;
    if ((uint64_t)src.width * src.height >= (1u << 20)) {
        unsigned hw = std::thread::hardware_concurrency();
        threads = std::max(1u, std::min(8u, hw ? hw / 2 : 1u));
    }
    if (threads == 1 || ch < threads) {
        apply_band(src, dst, e, 0, ch, true);
        return;
    }
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; t++) {
        uint32_t c0 = (uint32_t)((uint64_t)ch * t / threads), c1 = (uint32_t)((uint64_t)ch * (t + 1) / threads);
        pool.emplace_back(apply_band, std::cref(src), std::ref(dst), std::cref(e), c0, c1, t + 1 == threads);
    }
    apply_band(src, dst, e, 0, (uint32_t)(ch / threads), false);
    for (std::thread &t : pool) t.join();
}

}  // namespace

FramePtr isp_apply_effects(const FramePtr &f, const std::shared_ptr<Frame> &own, const IspIq &iq) {
    if (f->format != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) return f;
    const Effects e = effects_of(iq);
    if (!e.any()) return f;
    if (own) {
        apply_all(*own, *own, e);
        return own;
    }
    auto out = Frame::make(f->width, f->height, f->format);
    out->pts = f->pts;
    out->index = f->index;
    apply_all(*f, *out, e);
    return out;
}

bool isp_awb_value_valid(uint32_t value) { return value == 0 || awb_balances(value); }  // video_hw.h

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

IspInputStats isp_measure_input(const Frame &f) {
    IspInputStats s;
    uint64_t hist[256] = {0}, n = 0, sum = 0;
    for (uint32_t y = 8; y < f.height; y += 16)
        for (uint32_t x = 8; x < f.width; x += 16, n++) {
            uint8_t v = f.y()[(size_t)y * f.stride + x];
            hist[v]++;
            sum += v;
        }
    if (n == 0 || sum == 0) return s;
    uint64_t bright = 0;
    for (int v = 200; v < 256; v++) bright += hist[v];
    // The brightest 5% of the samples (at least one), taken from the top of the histogram.
    uint64_t want = std::max<uint64_t>(1, (n + 19) / 20), taken = 0, top_sum = 0;
    for (int v = 255; v >= 0 && taken < want; v--) {
        uint64_t k = std::min(hist[v], want - taken);
        taken += k;
        top_sum += k * (uint64_t)v;
    }
    s.scene_luma = (uint32_t)((sum + n / 2) / n);
    s.bright_percent = (uint32_t)((bright * 100 + n / 2) / n);
    // 100 x (top_sum / taken) / (sum / n), rounded.
    s.highlight = (uint32_t)((100 * top_sum * n + taken * sum / 2) / (taken * sum));
    return s;
}

}  // namespace mi
