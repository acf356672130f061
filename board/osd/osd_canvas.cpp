// Canvas writes, publishing, clearing and rectangle borders on the overlay regions.
#include "osd_canvas.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "dravik.h"
#include "osd_setup.h"

namespace {

const uint32_t kMaxRects = 100;

// The set last drawn in one coordinate mode, with the border it was drawn with, so that the
// erase takes away exactly what was drawn. `gone` marks the rectangles that clipping cut to
// nothing: they were not drawn, so they are not erased.
struct osd_rect_store {
    osd_rect rects[kMaxRects];
    bool gone[kMaxRects];
    uint32_t count;
    uint8_t border;
};

// Mode 0 and mode 1; guarded by osd_mutex.
osd_rect_store osd_prev_rects[2];

// Pixel writes with every offset in 64 bits and tested against the canvas before use: rows
// outside the canvas and columns beyond the row are never touched.
struct Canvas {
    uint8_t *base;
    int64_t stride;
    int64_t rows;

    void put_byte(int64_t row, int64_t byte, uint8_t value, uint8_t mask) const {
        if (row < 0 || row >= rows || byte < 0 || byte >= stride) return;
        uint8_t *p = base + row * stride + byte;
        *p = (uint8_t)((*p & ~mask) | (value & mask));
    }
    // Bytes b0 .. b1 - 1 of a row, cut to the row.
    void fill(int64_t row, int64_t b0, int64_t b1, uint8_t value) const {
        if (row < 0 || row >= rows) return;
        if (b0 < 0) b0 = 0;
        if (b1 > stride) b1 = stride;
        if (b1 > b0) memset(base + row * stride + b0, value, (size_t)(b1 - b0));
    }
    void put_word(int64_t row, int64_t col, uint16_t value) const {
        const int64_t words = stride / 2;
        if (row < 0 || row >= rows || col < 0 || col >= words) return;
        memcpy(base + (row * words + col) * 2, &value, 2);
    }
    // Row range [r0, r1) cut to the canvas.
    void clip_rows(int64_t *r0, int64_t *r1) const {
        if (*r0 < 0) *r0 = 0;
        if (*r1 > rows) *r1 = rows;
    }
};

Canvas canvas_of(const MI_RGN_CanvasInfo_t &c) {
    return Canvas{(uint8_t *)c.virtAddr, (int64_t)c.u32Stride, (int64_t)c.stSize.u32Height};
}

// The top and bottom bands of a full frame: rows y + t and bottom - t, t < border.
template <class Row>
void horizontal_bands(const Canvas &cv, int64_t y, int64_t bottom, int border, Row row) {
    for (int t = 0; t < border; t++) {
        if (y + t >= 0 && y + t < cv.rows) row(y + t);
        if (bottom - t >= 0 && bottom - t < cv.rows) row(bottom - t);
    }
}

// Formats 0, 2 and 3: the full frame of one rectangle with `index` (a palette index, or the
// ARGB1555 value for format 0).
void frame_rect(const Canvas &cv, uint32_t fmt, const osd_rect &r, int border, uint32_t index) {
    const int64_t x = r.x, y = r.y, w = r.width, h = r.height;
    const int64_t right = x + w, bottom = y + h;
    int64_t r0 = y, r1 = bottom;
    cv.clip_rows(&r0, &r1);
    switch (fmt) {
    case E_MI_RGN_PIXEL_FORMAT_ARGB1555: {
        const uint16_t v = (uint16_t)index;
        const int64_t words = cv.stride / 2;
        const int64_t c1 = x + w < words ? x + w : words;
        horizontal_bands(cv, y, bottom, border, [&](int64_t row) {
            for (int64_t c = x; c < c1; c++) cv.put_word(row, c, v);
        });
        for (int64_t row = r0; row < r1; row++)
            for (int t = 0; t < border; t++) {
                cv.put_word(row, x + t, v);
                cv.put_word(row, right - t, v);
            }
        break;
    }
    case E_MI_RGN_PIXEL_FORMAT_I4: {
        const uint8_t full = (uint8_t)((index & 0xF) * 0x11);
        horizontal_bands(cv, y, bottom, border, [&](int64_t row) { cv.fill(row, x / 2, x / 2 + w / 2, full); });
        for (int64_t row = r0; row < r1; row++) {
            for (int t = 0; t < border / 2; t++) {
                cv.put_byte(row, x / 2 + t, full, 0xFF);
                cv.put_byte(row, right / 2 - t, full, 0xFF);
            }
            if (border & 1) {
                cv.put_byte(row, x / 2 + border / 2, full, 0x0F);
                cv.put_byte(row, right / 2 - border / 2, full, 0xF0);
            }
        }
        break;
    }
    case E_MI_RGN_PIXEL_FORMAT_I2: {
        const uint8_t full = (uint8_t)((index & 0x3) * 0x55);
        horizontal_bands(cv, y, bottom, border, [&](int64_t row) { cv.fill(row, x / 4, x / 4 + w / 4, full); });
        for (int64_t row = r0; row < r1; row++) {
            for (int t = 0; t < border / 4; t++) {
                cv.put_byte(row, x / 4 + t, full, 0xFF);
                cv.put_byte(row, right / 4 - t, full, 0xFF);
            }
            if (border % 4) {
                cv.put_byte(row, x / 4 + border / 4, full, 0x0F);
                cv.put_byte(row, right / 4 - border / 4, full, 0xF0);
            }
        }
        break;
    }
    default: break;
    }
}

// Format 4: corner marks (or, for the erase, the whole frame), each vertical mark border + 1
// pixels wide.
void marks_rect(const Canvas &cv, const osd_rect &r, int border, uint8_t v, bool gaps) {
    const int64_t x = r.x, y = r.y, w = r.width, h = r.height;
    const int64_t right = x + w;
    const int64_t L = (w < h ? w : h) / 8;
    auto in_mark = [&](int64_t rel, int64_t size) { return !gaps || rel < L || rel > size - L; };
    horizontal_bands(cv, y, y + h, border, [&](int64_t row) {
        int64_t c0 = x > 0 ? x : 0, c1 = x + w < cv.stride ? x + w : cv.stride;
        for (int64_t c = c0; c < c1; c++)
            if (in_mark(c - x, w)) cv.put_byte(row, c, v, 0xFF);
    });
    int64_t r0 = y, r1 = y + h;
    cv.clip_rows(&r0, &r1);
    for (int64_t row = r0; row < r1; row++) {
        if (!in_mark(row - y, h)) continue;
        for (int t = 0; t < border; t++) {
            cv.put_byte(row, x + t, v, 0xFF);
            cv.put_byte(row, right - t, v, 0xFF);
        }
        if (border != 0) {
            cv.put_byte(row, x + border, v, 0xFF);
            cv.put_byte(row, right - border, v, 0xFF);
        }
    }
}

// I2 and I4 draw only from aligned edges (and I2 with a border of at most a quarter).
bool aligned(uint32_t fmt, const osd_rect &r, int border) {
    const uint64_t x = r.x, right = x + r.width;
    if (fmt == E_MI_RGN_PIXEL_FORMAT_I4) return x % 2 == 0 && right % 2 == 0;
    if (fmt == E_MI_RGN_PIXEL_FORMAT_I2)
        return x % 4 == 0 && right % 4 == 0 && border <= r.width / 4 && border <= r.height / 4;
    return true;
}

// The clipped size (limit - start) - border. A rectangle that starts within its border of the
// far edge, or beyond it, has nothing left to show: its size becomes 0 and *gone is set.
uint16_t clipped(int64_t limit, int64_t start, int border, bool *gone) {
    const int64_t v = limit - start - border;
    if (v < 0) {
        *gone = true;
        return 0;
    }
    return (uint16_t)v;
}

// Clips one rectangle to the frame of `mode`; true when nothing of it is left to draw.
bool clip_rect(osd_rect *r, uint32_t mode, uint8_t border, uint32_t W, uint32_t H) {
    bool gone = false;
    if (mode == 0) {
        if ((uint32_t)(r->x + r->width + border) >= W) r->width = clipped(W, r->x, border, &gone);
        if ((uint32_t)(r->y + r->height + border) >= H) r->height = clipped(H, r->y, border, &gone);
    } else if (mode == 1) {
        if ((uint32_t)(r->x + r->width + border) >= 640) r->width = clipped(640, r->x % 65536, border, &gone);
        if ((uint32_t)(r->y + r->height + border) >= 360) r->height = clipped(360, r->y % 65536, border, &gone);
    }
    if (border > r->width / 2 || border > r->height / 2) log_err("invalid border width");
    return gone;
}

}  // namespace

int32_t osd_canvas_query(uint32_t handle, MI_RGN_CanvasInfo_t *canvas) {
    memset(canvas, 0, sizeof *canvas);
    return MI_RGN_GetCanvasInfo(0, handle, canvas);
}

extern "C" void ST_OSD_EraseRect(const MI_RGN_CanvasInfo_t *canvas, uint32_t fmt, const osd_rect *rects,
                                 const bool *gone, uint32_t count, uint8_t border) {
    if (!canvas || !canvas->virtAddr || !rects) return;
    const Canvas cv = canvas_of(*canvas);
    for (uint32_t i = 0; i < count; i++) {
        if (gone && gone[i]) continue;
        if (fmt == E_MI_RGN_PIXEL_FORMAT_I8) marks_rect(cv, rects[i], border, 0, false);
        else frame_rect(cv, fmt, rects[i], border, 0);
    }
}

extern "C" int ST_OSD_Update(uint32_t handle) {
    if (handle >= OSD_REGION_COUNT || (uint32_t)osd_handle_table[handle].handle >= OSD_REGION_COUNT) return 1;
    MI_RGN_UpdateCanvas(0, handle);
    return 0;
}

extern "C" int mstar_set_rgn_canvas_data(uint32_t handle, const void *bitmap, uint32_t width, int32_t height) {
    pthread_mutex_lock(&osd_mutex);
    MI_RGN_CanvasInfo_t c;
    int32_t ret = osd_canvas_query(handle, &c);
    if (ret != 0 || c.virtAddr == 0 || !bitmap || handle >= OSD_REGION_COUNT) {
        log_err("osd_handle=%d,ret=0x%x,osd virtaddr is null\n", (int)handle, -1);
        pthread_mutex_unlock(&osd_mutex);
        return -1;
    }
    if (height > 0) {
        uint64_t row_bytes;
        switch (c.ePixelFmt) {
        case E_MI_RGN_PIXEL_FORMAT_ARGB1555: row_bytes = 2ull * width; break;
        case E_MI_RGN_PIXEL_FORMAT_I8: row_bytes = width; break;
        case E_MI_RGN_PIXEL_FORMAT_I4: row_bytes = width / 2; break;
        default:
            log_err("ePixelFmt need your support");
            pthread_mutex_unlock(&osd_mutex);
            return -1;
        }
        // A bitmap larger than the canvas is cut to the canvas's rows and stride.
        const uint64_t rows = (uint64_t)height < c.stSize.u32Height ? (uint64_t)height : c.stSize.u32Height;
        const uint64_t copy = row_bytes < c.u32Stride ? row_bytes : c.u32Stride;
        const uint8_t *src = (const uint8_t *)bitmap;
        uint8_t *dst = (uint8_t *)c.virtAddr;
        for (uint64_t r = 0; r < rows; r++) memcpy(dst + r * c.u32Stride, src + r * row_bytes, (size_t)copy);
    }
    ST_OSD_Update(handle);
    pthread_mutex_unlock(&osd_mutex);
    return ret;
}

extern "C" int ST_OSD_Clear(uint32_t handle, uint32_t) {
    pthread_mutex_lock(&osd_mutex);
    MI_RGN_CanvasInfo_t c;
    if (osd_canvas_query(handle, &c) == 0 && c.virtAddr != 0)
        memset((void *)c.virtAddr, 0, (size_t)c.stSize.u32Height * c.u32Stride);
    ST_OSD_Update(handle);
    pthread_mutex_unlock(&osd_mutex);
    return 0;
}

extern "C" int ST_OSD_DrawRect(uint32_t handle, osd_rect *rects, uint32_t count, uint8_t border, int32_t colour,
                               uint32_t mode) {
    if (handle >= OSD_REGION_COUNT || (uint32_t)osd_handle_table[handle].handle >= OSD_REGION_COUNT) {
        log_err("%s %d invalid handle %d\n", "ST_OSD_DrawRect", 277, (int)handle);
        return -1;
    }
    // A host's negative count arrives as 2^31 or more: no array is that long.
    if ((int32_t)count < 0 || (!rects && count > 0)) {
        log_err("[%s][%d]rect num is %d, rects %p, refused", "ST_OSD_DrawRect", 330, (int)count, (void *)rects);
        return -1;
    }
    uint32_t W = 0, H = 0, bitrate = 0;
    get_primary_stream_resolution(&W, &H, &bitrate);
    bool gone[kMaxRects] = {};
    for (uint32_t i = 0; i < count; i++) {
        const bool g = clip_rect(&rects[i], mode, border, W, H);
        if (i < kMaxRects) gone[i] = g;
    }

    pthread_mutex_lock(&osd_mutex);
    MI_RGN_CanvasInfo_t c;
    if (osd_canvas_query(handle, &c) != 0 || c.virtAddr == 0) {
        log_err("osd_handle=%d,osd virtaddr is null\n", osd_handle_table[handle].handle);
        pthread_mutex_unlock(&osd_mutex);
        return -3;
    }
    if ((int32_t)count > (int32_t)kMaxRects) {
        log_err("[%s][%d]rect num is %d, too much, force use %d", "ST_OSD_DrawRect", 339, (int)count, (int)kMaxRects);
        count = kMaxRects;
    }
    const uint32_t fmt = osd_handle_table[handle].pixel_format;
    // Every rectangle is checked before anything is erased, so a refused set leaves the canvas
    // and the store as they were.
    for (uint32_t i = 0; i < count; i++)
        if (!gone[i] && !aligned(fmt, rects[i], border)) {
            puts("invalid rect position");
            pthread_mutex_unlock(&osd_mutex);
            return -1;
        }
    if (mode == 0 || mode == 1) {
        osd_rect_store &s = osd_prev_rects[mode];
        ST_OSD_EraseRect(&c, fmt, s.rects, s.gone, s.count, s.border);
        memset(&s, 0, sizeof s);
        s.count = count;
        s.border = border;
        if (count) {
            memcpy(s.rects, rects, count * sizeof *rects);
            memcpy(s.gone, gone, count * sizeof *gone);
        }
    }
    const Canvas cv = canvas_of(c);
    for (uint32_t i = 0; i < count; i++) {
        if (fmt == 1 || fmt > E_MI_RGN_PIXEL_FORMAT_I8) {
            puts("format not support");
            continue;
        }
        if (gone[i]) continue;
        if (fmt == E_MI_RGN_PIXEL_FORMAT_I8) marks_rect(cv, rects[i], border, (uint8_t)colour, true);
        else frame_rect(cv, fmt, rects[i], border, (uint32_t)colour);
    }
    ST_OSD_Update(handle);
    pthread_mutex_unlock(&osd_mutex);
    return 0;
}
