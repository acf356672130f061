// Overlay compositing onto NV12 and packed 4:2:2 frames.
#include <cstring>

#include "video_media.h"

namespace mi {
namespace {

struct Yuv {
    uint8_t y, u, v;
};

// Grey input gives U and V of exactly 128, because the weights in each chroma line sum to zero.
// White gives Y = (56228 >> 8) + 16 = 235 and black gives 16.
Yuv rgb_to_yuv(int r, int g, int b) {
    // BT.601, limited range.
    int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
    return Yuv{clamp_u8(y), clamp_u8(u), clamp_u8(v)};
}

// Where the planes of a frame are, for any of the served formats.
struct Target {
    uint8_t *y, *u, *v;
    // Steps are the bytes between neighbouring samples in a row; sx and sy are how many pixels one
    // chroma sample spans across and down. With these, composite_one needs no branch on the frame
    // format.
    int y_stride, y_step, c_stride, c_step, sx, sy;
    int w, h;
};

Target target_of(Frame &f) {
    Target t;
    t.w = (int)f.width;
    t.h = (int)f.height;
    if (f.format == E_MI_SYS_PIXEL_FRAME_YUV422_YUYV) {
        uint8_t *d = f.data.data();
        // The bytes run Y0 U Y1 V, so luma repeats every 2 bytes and each chroma sample every 4,
        // once per two pixels on every row.
        t = Target{d, d + 1, d + 3, (int)f.stride, 2, (int)f.stride, 4, 2, 1, t.w, t.h};
    } else {
        t = Target{f.y(), f.uv(), f.uv() + 1, (int)f.stride, 1, (int)f.stride, 2, 2, 2, t.w, t.h};
    }
    return t;
}

// The attachment's alphas: painted pixels take the foreground one, transparent pixels the
// background one; a constant alpha serves both.
struct Alphas {
    int fg, bg;
};

Alphas alphas_of(const MI_RGN_ChnPortParam_t &disp) {
    const MI_RGN_OsdAlphaAttr_t &al = disp.stOsdChnPort.stOsdAlphaAttr;
    if (al.eAlphaMode == E_MI_RGN_CONSTANT_ALPHA) return Alphas{al.stAlphaPara.u8ConstantAlpha, al.stAlphaPara.u8ConstantAlpha};
    return Alphas{al.stAlphaPara.stArgb1555Alpha.u8FgAlpha, al.stAlphaPara.stArgb1555Alpha.u8BgAlpha};
}

// Adding 127 rounds the division to nearest. Alpha 255 gives src exactly and 0 leaves dst as it
// was; dst 16, src 235 and alpha 128 give 32239 / 255 = 126.
inline uint8_t blend(uint8_t dst, uint8_t src, int alpha) { return (uint8_t)((src * alpha + dst * (255 - alpha) + 127) / 255); }

void composite_one(Target &t, const OverlayItem &it, const Yuv *pal) {
    const uint32_t fmt = it.attr.stOsdInitParam.ePixelFmt;
    const int rw = (int)it.attr.stOsdInitParam.stSize.u32Width, rh = (int)it.attr.stOsdInitParam.stSize.u32Height;
    // The position is unsigned: one at or past the frame's edge (however large) shows nothing;
    // tested before it becomes a signed offset.
    if (!it.pixels || it.disp.stPoint.u32X >= (uint32_t)t.w || it.disp.stPoint.u32Y >= (uint32_t)t.h) return;
    const int ox = (int)it.disp.stPoint.u32X, oy = (int)it.disp.stPoint.u32Y;
    const Alphas al = alphas_of(it.disp);
    const int fg = al.fg, bg = al.bg;
    // This skip and the row skip below depend on any and row_used being set wherever a pixel is
    // painted; a painted pixel they miss is not drawn while the background alpha is 0.
    if (bg == 0 && !it.pixels->any) return;  // nothing but transparent pixels
    // Clips the region at the right and bottom edges: 200 columns placed at x 1800 of a 1920 wide
    // frame draw 120.
    const int x_end = std::min(rw, t.w - ox), y_end = std::min(rh, t.h - oy);
    for (int ry = 0; ry < y_end; ry++) {
        const uint8_t *row = it.pixels->px.data() + (size_t)ry * it.stride;
        if (bg == 0 && !it.pixels->row_used[ry]) continue;  // nothing but transparent pixels
        const int fy = oy + ry;
        for (int rx = 0; rx < x_end; rx++) {
            Yuv c;
            bool painted;
            switch (fmt) {
            case E_MI_RGN_PIXEL_FORMAT_ARGB1555: {
                uint16_t px = (uint16_t)(row[2 * rx] | row[2 * rx + 1] << 8);
                painted = px & 0x8000;
                int r = (px >> 10) & 31, g = (px >> 5) & 31, b = px & 31;
                // Copying the top bits into the low ones stretches 5 bits over the full 8-bit
                // range: 31 becomes 255 and 16 becomes 132.
                c = rgb_to_yuv(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
                break;
            }
            case E_MI_RGN_PIXEL_FORMAT_I8: {
                uint8_t idx = row[rx];
                painted = idx != 0;
                c = pal[idx];
                break;
            }
            case E_MI_RGN_PIXEL_FORMAT_I4: {
                // The even pixel sits in the low four bits: byte 0x21 holds index 1, then index 2.
                uint8_t idx = (row[rx >> 1] >> ((rx & 1) * 4)) & 0xF;
                painted = idx != 0;
                c = pal[idx];
                break;
            }
            default: {
                // Four pixels share a byte, lowest bits first, so 0xE4 reads as 0, 1, 2, 3. Any
                // format without its own case above is read this way too.
                uint8_t idx = (row[rx >> 2] >> ((rx & 3) * 2)) & 0x3;
                painted = idx != 0;
                c = pal[idx];
                break;
            }
            }
            int a = painted ? fg : bg;
            if (a == 0) continue;
            const int fx = ox + rx;
            uint8_t *py = t.y + (size_t)fy * t.y_stride + (size_t)fx * t.y_step;
            *py = blend(*py, c.y, a);
            // The top-left pixel of each chroma block carries the block's colour.
            if (fx % t.sx == 0 && fy % t.sy == 0) {
                // Pixel (10, 6) lands at 3 * c_stride + 10 in NV12 and at 6 * c_stride + 20 in
                // packed 4:2:2.
                size_t off = (size_t)(fy / t.sy) * t.c_stride + (size_t)(fx / t.sx) * t.c_step;
                t.u[off] = blend(t.u[off], c.u, a);
                t.v[off] = blend(t.v[off], c.v, a);
            }
        }
    }
}

}  // namespace

// Lets callers avoid copying a frame that no overlay would change. Position is not tested, so an
// overlay outside the frame still counts as visible.
bool overlays_visible(const std::vector<OverlayItem> &items) {
    for (const OverlayItem &it : items)
        if (it.pixels && (it.pixels->any || alphas_of(it.disp).bg > 0)) return true;
    return false;
}

// Blends into f in place, so f must not be a frame that other holders share. Items are drawn in
// list order, later ones over earlier ones.
void composite_overlays(Frame &f, const std::vector<OverlayItem> &items, const MI_RGN_PaletteTable_t &palette) {
    if (items.empty()) return;
    Yuv pal[256];
    for (int i = 0; i < 256; i++) {
        const MI_RGN_PaletteElement_t &e = palette.astElement[i];
        pal[i] = rgb_to_yuv(e.u8Red, e.u8Green, e.u8Blue);
    }
    Target t = target_of(f);
    for (const OverlayItem &it : items) composite_one(t, it, pal);
}

}  // namespace mi
