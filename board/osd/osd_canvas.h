// Internal to the overlay rooms: the canvas query, the rectangle erase and region show/hide.
#ifndef OSD_CANVAS_H
#define OSD_CANVAS_H

#include <stdint.h>

#include "dravik_osd.h"
#include "mi_rgn.h"

// Zeroes the record and asks the platform for region `handle`'s canvas; the platform's code.
__attribute__((visibility("hidden"))) int32_t osd_canvas_query(uint32_t handle, MI_RGN_CanvasInfo_t *canvas);

extern "C" {
// Erases the borders of a stored set with 0, in pixel format `fmt`, without alignment checks;
// rectangles marked in `gone` (may be NULL) were never drawn and are skipped.
void ST_OSD_EraseRect(const MI_RGN_CanvasInfo_t *canvas, uint32_t fmt, const osd_rect *rects, const bool *gone,
                      uint32_t count, uint8_t border);
}

// Sets region `handle`'s show flag on the port it is attached to; the platform's code, or -2
// before video start-up.
__attribute__((visibility("hidden"))) int Master_osd_set(uint32_t handle, int on);

#endif
