// The overlay engine's one-time set-up: region handle table, palette and the overlay mutex
// that the canvas, time-stamp and drawing rooms share.
#ifndef OSD_SETUP_H
#define OSD_SETUP_H

#include <pthread.h>
#include <stdint.h>

#include "dravik_video.h"

#define OSD_REGION_COUNT 5

struct osd_handle_entry {
    int32_t handle;         // -1 while free, else the handle itself
    uint32_t pixel_format;  // copied from the region's creation record
    uint32_t words[8];      // cleared at creation, read by nobody
};

extern osd_handle_entry osd_handle_table[OSD_REGION_COUNT];
extern pthread_mutex_t osd_mutex;
extern uint8_t osd_init_flag;

// The region attribute record of region creation.
struct osd_region_attr {
    uint32_t type;          // 0
    uint32_t pixel_format;  // 3: 4 bits per pixel, palette index
    uint32_t width;
    uint32_t height;
};

// The engine's start and stop and region removal are exported (dravik_video.h); creation
// takes the board's own attribute record.
extern "C" int ST_OSD_Create(uint32_t handle, osd_region_attr *attr);

// True when region `handle` is already created (a restart keeps it as it is).
bool osd_region_exists(uint32_t handle);

#endif
