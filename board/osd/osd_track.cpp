// Tracking boxes and fence polygons on region 4, and the line rasteriser they use.
#include <math.h>
#include <new>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravik.h"
#include "osd_canvas.h"
#include "osd_setup.h"

namespace {

// Paints two kinds of marks on overlay region 4: boxes, which are rescaled and passed to
// ST_OSD_DrawRect, and six-sided outlines, which are rasterised here segment by segment into the
// region's canvas. The outline path holds osd_mutex from the canvas query to the canvas update; in
// between it erases the outlines remembered from the previous call, draws the new ones and
// remembers those. Erasing walks the same segments with colour 0, so the stored coordinates must
// match what is on the canvas. The other entry points forward to the overlay switches and the time
// stamp.
const int32_t kMaxPolygons = 4;
const int kPolygonValues = 12;  // six vertices

// The polygons drawn last; guarded by osd_mutex like the canvas they are drawn on.
struct {
    // Flat x, y pairs; polygon p starts at p * 12, and values from count * 12 onwards are stale.
    int32_t coords[kMaxPolygons * kPolygonValues];
    int32_t count;
} osd_polygon_store;

// A 32-bit colour word stored at byte `byte` of a row, cut to the row: bytes before its start
// or past its stride are dropped, never spilled into a neighbouring row.
void put_word(const MI_RGN_CanvasInfo_t &c, int64_t row, int64_t byte, uint32_t word, bool erase) {
    // Signed 64-bit, so that the comparisons with negative rows and bytes are not done as unsigned
    // ones.
    const int64_t stride = c.u32Stride;
    // Drops the word only when all four bytes miss the row: byte = -2 passes and still writes
    // bytes 0 and 1.
    if (row < 0 || row >= (int64_t)c.stSize.u32Height || byte + 3 < 0 || byte >= stride) return;
    uint8_t bytes[4];
    memcpy(bytes, &word, 4);
    uint8_t *p = (uint8_t *)c.virtAddr + row * stride;
    for (int i = 0; i < 4; i++) {
        const int64_t b = byte + i;
        if (b < 0 || b >= stride) continue;
        // Drawing ORs, so strokes that overlap keep each other's bits; erasing clears the whole
        // byte, whatever set it.
        p[b] = erase ? 0 : (uint8_t)(p[b] | bytes[i]);
    }
}

// Truncation toward zero of a float that may not fit an int: none of those can reach a canvas.
bool to_i32(float v, int32_t *out) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return false;
    *out = (int32_t)v;
    return true;
}

// Side k joins vertex k to the next one. The modulo closes the outline: k = 5 takes values 10 and
// 11, then 0 and 1.
void edge(const int32_t *poly, int k, int32_t seg[4]) {
    seg[0] = poly[2 * k];
    seg[1] = poly[2 * k + 1];
    seg[2] = poly[(2 * k + 2) % kPolygonValues];
    seg[3] = poly[(2 * k + 3) % kPolygonValues];
}

}  // namespace

// Steps along the longer axis and computes the other coordinate from a line equation, so steep
// lines get no gaps. Colour 0 erases. The caller must hold the canvas lock and update the canvas
// afterwards. The width counts in the flat branch; the steep one paints a fixed stroke.
extern "C" int Mstar_display_line(const void *canvas, const int32_t segment[4], uint32_t colour, uint8_t width) {
    if (!canvas || !segment) return -1;
    const MI_RGN_CanvasInfo_t &c = *(const MI_RGN_CanvasInfo_t *)canvas;
    if (c.virtAddr == 0) return -1;
    const int32_t x1 = segment[0], y1 = segment[1], x2 = segment[2], y2 = segment[3];
    // Widened before subtracting, since the difference of two int32_t values may not fit one.
    const int64_t dx = (int64_t)x1 - x2, dy = (int64_t)y1 - y2;
    const bool erase = colour == 0;
    const int64_t stride = c.u32Stride, rows = c.stSize.u32Height;
    float k, b;
    // Ties go to the else branch. So does a single point, where k becomes 0 / 0, but that loop
    // then runs zero times and draws nothing.
    if (llabs(dx) > llabs(dy)) {
        k = (float)dy / (float)dx;
        b = (float)y2 - (float)x2 * k;
        // Only x whose word (bytes x/2 .. x/2 + 3) can touch a row is worth a step.
        int64_t from = x1 < x2 ? x1 : x2, to = x1 < x2 ? x2 : x1;
        // x = -7 halves to byte -3, the first start whose fourth byte reaches byte 0.
        if (from < -7) from = -7;
        if (to > 2 * stride + 1) to = 2 * stride + 1;
        for (int64_t x = from; x <= to; x++) {
            int32_t y0;
            if (!to_i32((float)x * k + b + 6.0f, &y0)) continue;
            // Covers width rows ending just above y0: a level line at 100 with width 10 gives y0 =
            // 106 and rows 96 to 105.
            int64_t top = (int64_t)y0 - width, bottom = (int64_t)y0 - 1;
            if (top < 0) top = 0;
            if (bottom >= rows) bottom = rows - 1;
            for (int64_t y = bottom; y >= top; y--) put_word(c, y, x / 2, colour, erase);
        }
    } else {
        k = (float)dx / (float)dy;
        b = (float)x2 - (float)y2 * k;
        int64_t from = y1 < y2 ? y1 : y2, to = y1 < y2 ? y2 : y1;
        if (from < 0) from = 0;
        if (to > rows) to = rows;
        // The end row is excluded: a segment from y = 10 to y = 20 paints rows 10 to 19.
        for (int64_t y = from; y < to; y++) {
            int32_t x0;
            if (!to_i32((float)y * k + b - 2.0f, &x0)) continue;
            const int64_t byte = x0 / 2;
            // Two pixels share a byte, so an odd x0 starts half-way through one. The masks keep
            // the stroke at twelve pixels: 8 + 4 when even, 7 + 5 when odd. Erasing ignores them
            // and clears all eight bytes.
            const bool odd = (x0 % 2) != 0;
            put_word(c, y, byte, odd ? colour & 0xFFFFFFF0u : colour, erase);
            put_word(c, y, byte + 4, odd ? colour & 0xFFFFFu : colour & 0xFFFFu, erase);
        }
    }
    printf("equation: y = %f*x + %f\n", (double)k, (double)b);
    return 0;
}

// Scales into a temporary array, so the caller's boxes stay unchanged. It returns 0 for refused
// input and failed allocation too; a count of 0 is passed on with a null array.
extern "C" int Mstar_osd_draw_rect(const osd_rect *rects, uint32_t count) {
    // The cast catches negative counts that arrive through osd_display_track as huge unsigned
    // ones.
    if ((int32_t)count < 0 || (!rects && count > 0)) {
        log_err("[%s] track count %d with %s array refused", "Mstar_osd_draw_rect", (int)count, rects ? "an" : "no");
        return 0;
    }
    osd_rect *copy = count ? new (std::nothrow) osd_rect[count] : nullptr;
    if (count && !copy) return 0;
    // From the 640x352 detection frame to the 3840x2160 canvas, unsigned and truncating.
    for (uint32_t i = 0; i < count; i++) {
        // Multiplying before dividing keeps the precision: x = 100 gives 384000 / 640 = 600, and y
        // = 100 gives 216000 / 352 = 613.
        copy[i].x = 3840u * rects[i].x / 640u;
        copy[i].width = (uint16_t)(6u * rects[i].width);
        copy[i].y = 2160u * rects[i].y / 352u;
        copy[i].height = (uint16_t)(2160u * rects[i].height / 352u);
    }
    ST_OSD_DrawRect(4, copy, count, 4, 2, 0);
    delete[] copy;
    return 0;
}

// Replaces the outlines on the canvas. coords holds count * 12 values; a count of 0 just erases,
// and coords may then be null.
extern "C" void Mstar_osd_display_polygon(const int32_t *coords, int32_t count) {
    if (count < 0 || count > kMaxPolygons || (!coords && count > 0)) {
        log_err("[%s] polygon count %d with %s array refused", "Mstar_osd_display_polygon", (int)count,
                coords ? "an" : "no");
        return;
    }
    pthread_mutex_lock(&osd_mutex);
    MI_RGN_CanvasInfo_t c;
    int32_t ret = osd_canvas_query(4, &c);
    if (ret != 0 || c.virtAddr == 0) {
        printf("MI_RGN_GetCanvas error:%x\n", (unsigned)ret);
        // Leaving before the store changes keeps the old outlines on record, so the next
        // successful call can still erase them.
        pthread_mutex_unlock(&osd_mutex);
        return;
    }
    printf("MI_RGN_GetCanvas ok:%x,handle:%d,0x%x\n", 0u, 4, (unsigned)(uint32_t)c.virtAddr);
    int32_t seg[4];
    // All old outlines go before any new one is drawn; the other order would cut gaps where new
    // lines cross old ones.
    for (int32_t p = 0; p < osd_polygon_store.count; p++)
        for (int k = 0; k < 6; k++) {
            edge(&osd_polygon_store.coords[p * kPolygonValues], k, seg);
            log_info("ori From %d,%d to %d,%d\n", seg[0], seg[1], seg[2], seg[3]);
            // The width has to equal that of the drawing pass below, or parts of the old stroke
            // could remain.
            Mstar_display_line(&c, seg, 0, 10);
        }
    for (int32_t p = 0; p < count; p++)
        for (int k = 0; k < 6; k++) {
            edge(&coords[p * kPolygonValues], k, seg);
            log_info("From %d,%d to %d,%d\n", seg[0], seg[1], seg[2], seg[3]);
            Mstar_display_line(&c, seg, 0xFFFFFFFFu, 10);
        }
    osd_polygon_store.count = count;
    for (int32_t i = 0; i < count * kPolygonValues; i++) {
        osd_polygon_store.coords[i] = coords[i];
        log_info("ori_coordinates[%d] = %d\n", (int)i, (int)coords[i]);
    }
    MI_RGN_UpdateCanvas(0, 4);
    pthread_mutex_unlock(&osd_mutex);
}

// Addresses region 4, which the tracking boxes share; the stored polygons are left as they are.
extern "C" int Mstar_osd_polygon_set(int on) {
    Master_osd_set(4, on);
    log_info("fence polygon set %s", on ? "enable" : "disable");
    return 0;
}

// ---- The host's entry points ----

extern "C" int enable_video_osd(void) { return Mstar_video_osd_set(1); }
extern "C" int disable_video_osd(void) { return Mstar_video_osd_set(0); }
extern "C" int enable_jpeg_osd(void) { return Mstar_jpeg_osd_set(1); }
extern "C" int disable_jpeg_osd(void) { return Mstar_jpeg_osd_set(0); }
extern "C" int enable_rect_osd(void) { return Mstar_rect_osd_set(1); }
extern "C" int disable_rect_osd(void) { return Mstar_rect_osd_set(0); }

extern "C" int enable_osd(void) {
    Mstar_video_osd_set(1);
    Mstar_jpeg_osd_set(1);
    return 0;
}

extern "C" int disable_osd(void) {
    Mstar_video_osd_set(0);
    Mstar_jpeg_osd_set(0);
    return 0;
}

extern "C" void osd_update_timestamp(int) { Mstar_osd_display_time(); }

extern "C" int osd_display_track(int x1[], int y1[], int x2[], int y2[], int n) {
    if (n < 0) return Mstar_osd_draw_rect(nullptr, (uint32_t)n);  // refused and logged there
    // Passing a null array with a positive count makes Mstar_osd_draw_rect log and refuse it.
    if (n > 0 && (!x1 || !y1 || !x2 || !y2)) return Mstar_osd_draw_rect(nullptr, (uint32_t)n);
    osd_rect *rects = n ? new (std::nothrow) osd_rect[n] : nullptr;
    if (n && !rects) return 0;
    for (int k = 0; k < n; k++) {
        // Magnitudes in 64 bits: the magnitude of INT_MIN does not fit an int.
        const int64_t ax1 = llabs((long long)x1[k]), ay1 = llabs((long long)y1[k]);
        const int64_t ax2 = llabs((long long)x2[k]), ay2 = llabs((long long)y2[k]);
        rects[k].x = (uint32_t)ax1;
        rects[k].y = (uint32_t)ay1;
        // Sizes are differences of magnitudes: x1 = -20 and x2 = 100 give a width of 80.
        rects[k].width = (uint16_t)(ax2 - ax1);
        rects[k].height = (uint16_t)(ay2 - ay1);
    }
    int ret = Mstar_osd_draw_rect(rects, (uint32_t)n);
    delete[] rects;
    return ret;
}

extern "C" void osd_display_polygon(const int32_t *coords, int32_t n) { Mstar_osd_display_polygon(coords, n); }
extern "C" void osd_open_polygon(void) { Mstar_osd_polygon_set(1); }
extern "C" void osd_clean_polygon(void) { Mstar_osd_polygon_set(0); }
