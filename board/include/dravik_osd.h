/* Overlays on the five regions of the video and snapshot paths: canvas writes and
 * rectangles, the time stamp and logos, tracking boxes and fence polygons. */
#ifndef DRAVIK_OSD_H
#define DRAVIK_OSD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One rectangle in pixels of the frame it is drawn in: top-left corner and size. */
typedef struct {
    uint32_t x;
    uint32_t y;
    uint16_t width;
    uint16_t height;
} osd_rect;

/* One font of the time stamp: the logo file, the character file name format (%s takes the
 * character's name) and the logo's and each character's size in pixels. */
typedef struct {
    const char *logo_path;
    const char *char_path_format;
    uint32_t logo_width;
    uint32_t logo_height;
    uint32_t char_width;
    uint32_t char_height;
} osd_font_row;

#ifdef __cplusplus
static_assert(sizeof(osd_rect) == 12, "osd_rect is 12 bytes");
static_assert(offsetof(osd_rect, width) == 8, "osd_rect.width at 8");
#else
_Static_assert(sizeof(osd_rect) == 12, "osd_rect is 12 bytes");
_Static_assert(offsetof(osd_rect, width) == 8, "osd_rect.width at 8");
#endif

/* ---- Canvases and rectangles ---- */
/* Copies `height` rows of a bitmap packed in the canvas's format into region `handle` and
 * publishes it; 0 or -1. At most the canvas's rows and stride are copied. */
int mstar_set_rgn_canvas_data(uint32_t handle, const void *bitmap, uint32_t width, int32_t height);
/* Publishes what was written; 0, or 1 for a handle above 4 or a free region. */
int ST_OSD_Update(uint32_t handle);
/* Zeroes the whole canvas and publishes it; 0. The second argument is not used. */
int ST_OSD_Clear(uint32_t handle, uint32_t unused);
/* Draws the borders of `count` rectangles (clipped in place) after erasing the set last drawn
 * in the same mode (0: the main stream's frame, 1: a 640x360 frame, other: no clipping, no
 * store). 0; -1 bad handle, bad array or count (nothing changed), misaligned rectangle
 * ("invalid rect position": nothing erased, drawn, stored or published); -3 no canvas. */
int ST_OSD_DrawRect(uint32_t handle, osd_rect *rects, uint32_t count, uint8_t border, int32_t colour, uint32_t mode);

/* ---- Time stamp and logos ---- */
/* Renders the local date and time into regions 1 (large font) and 3 (small font) and reloads
 * both logos into regions 0 and 2. Refreshes must not run on two threads at once. */
void Mstar_osd_display_time(void);
/* Places the character files of `text` side by side into `out`; strlen(text) x 3931, or 0. */
uint32_t Mstar_osd_load_str(const char *text, const osd_font_row *font, uint8_t *out, uint32_t out_size);
/* Reads a whole file (under DRAVIK_ROOT) into buf; its length, or 0 (also for an empty file). */
uint32_t Mstar_osd_load(const char *path, void *buf, uint32_t size);
/* The file path of one character of `font` (at most size - 1 characters). */
void mstar_osd_char_path(char c, const osd_font_row *font, char *path, uint32_t size);
/* Copies one character bitmap to position `index` of a text bitmap of `count` characters. */
void mstar_osd_blit_char(const uint8_t *glyph, const osd_font_row *font, uint32_t bits_per_pixel, uint32_t index,
                         uint8_t *out, uint32_t count);
/* Reloads both logos through `buf` (size bytes). */
void mstar_osd_display_logo(void *buf, uint32_t size);
/* The canvas write for handles below 5 with a bitmap and a positive size; else -1. */
int mstar_osd_set_rgn_data(int32_t handle, const void *bitmap, int32_t width, int32_t height);
/* Show (non-zero) or hide regions 0 and 1; 2 and 3 (-2 before video start-up); region 4. */
int Mstar_video_osd_set(int on);
int Mstar_jpeg_osd_set(int on);
int Mstar_rect_osd_set(int on);

/* ---- Tracks, polygons and lines ---- */
/* Tracking boxes of the 640x352 detection frame, drawn green into region 4; 0. */
int Mstar_osd_draw_rect(const osd_rect *rects, uint32_t count);
/* Replaces the fence polygons (at most 4, six vertices x0,y0..x5,y5 each, canvas pixels). */
void Mstar_osd_display_polygon(const int32_t *coords, int32_t count);
/* Draws segment {x1, y1, x2, y2} into a canvas (the platform's canvas record) with a colour
 * word of eight 4-bit indices (0 erases); 0, or -1 for a missing canvas or segment. */
int Mstar_display_line(const void *canvas, const int32_t segment[4], uint32_t colour, uint8_t width);
/* Shows or hides region 4 (polygons and tracks alike); 0. */
int Mstar_osd_polygon_set(int on);

/* ---- The host's entry points ---- */
int enable_video_osd(void);
int disable_video_osd(void);
int enable_jpeg_osd(void);
int disable_jpeg_osd(void);
int enable_rect_osd(void);
int disable_rect_osd(void);
int enable_osd(void);  /* video, then snapshot overlays; 0 */
int disable_osd(void); /* 0 */
void osd_update_timestamp(int unused);
/* n boxes with corners (|x1|, |y1|) and (|x2|, |y2|) in the detection frame; 0. */
int osd_display_track(int x1[], int y1[], int x2[], int y2[], int n);
void osd_display_polygon(const int32_t *coords, int32_t n);
void osd_open_polygon(void);
void osd_clean_polygon(void);

#ifdef __cplusplus
}
#endif
#endif
