// The overlay engine's one-time set-up and the region handle table.
#include "osd_setup.h"

#include <string.h>

#include "board_trace.h"
#include "dravik_video.h"
#include "mi_rgn.h"

// Starts and stops the overlay engine and records which of its five table regions exist.
// ST_OSD_Init and ST_OSD_Deinit run under osd_mutex, each acting once per start and stop cycle and
// emptying the handle table. ST_OSD_Create and ST_OSD_Destroy change a table entry only after the
// engine has accepted the request, and osd_region_exists answers from that table. These last three
// take no lock themselves.
static_assert(sizeof(dravik_palette_colour) * 256 == sizeof(MI_RGN_PaletteTable_t),
              "the exported palette is the engine's palette record");

#define PAL(r, g, b) {255, r, g, b}
// Sixteen entries are given, as many as a 4-bit index can reach; the other 240 are zero.
dravik_palette_colour g_stPaletteTable[256] = {
    PAL(0, 0, 0),     PAL(255, 0, 0),   PAL(0, 255, 0),     PAL(0, 0, 255),
    PAL(255, 255, 0), PAL(0, 112, 255), PAL(0, 255, 255),   PAL(255, 255, 255),
    PAL(128, 0, 0),   PAL(128, 128, 0), PAL(128, 0, 128),   PAL(0, 128, 0),
    PAL(0, 0, 0),     PAL(0, 128, 128), PAL(128, 128, 128), PAL(128, 107, 255),
};
#undef PAL

osd_handle_entry osd_handle_table[OSD_REGION_COUNT] = {
    {-1, 0, {0}}, {-1, 0, {0}}, {-1, 0, {0}}, {-1, 0, {0}}, {-1, 0, {0}},
};
pthread_mutex_t osd_mutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t osd_init_flag = 0;

static void osd_mark_all_free(void) {
    for (int i = 0; i < OSD_REGION_COUNT; i++) {
        memset(&osd_handle_table[i], 0, sizeof osd_handle_table[i]);
        // Region 0 has handle 0, so a merely zeroed first entry would count as created.
        osd_handle_table[i].handle = -1;
    }
}

extern "C" int ST_OSD_Init(void) {
    int ret = 0;
    pthread_mutex_lock(&osd_mutex);
    // A repeated call returns 0 and leaves the table and the engine alone.
    if (osd_init_flag == 0) {
        // Set before the engine answers: a failed initialisation is not retried later.
        osd_init_flag = 1;
        osd_mark_all_free();
        ret = BOARD_TRACE(MI_RGN_Init(0, reinterpret_cast<MI_RGN_PaletteTable_t *>(g_stPaletteTable)));
    }
    pthread_mutex_unlock(&osd_mutex);
    return ret;
}

extern "C" int ST_OSD_Deinit(void) {
    int ret = 0;
    pthread_mutex_lock(&osd_mutex);
    if (osd_init_flag == 1) {
        // Lets a later ST_OSD_Init start over. Mstar_video_exit does not come through here, so the
        // regions stay recorded across a video restart.
        osd_init_flag = 0;
        osd_mark_all_free();
        ret = BOARD_TRACE(MI_RGN_DeInit(0));
    }
    pthread_mutex_unlock(&osd_mutex);
    return ret;
}

extern "C" int ST_OSD_Create(uint32_t handle, osd_region_attr *attr) {
    MI_RGN_Attr_t region;
    memset(&region, 0, sizeof region);
    region.eType = attr->type;
    region.stOsdInitParam.ePixelFmt = attr->pixel_format;
    region.stOsdInitParam.stSize.u32Width = attr->width;
    region.stOsdInitParam.stSize.u32Height = attr->height;
    int ret = MI_RGN_Create(0, handle, &region);
    if (ret != 0) return BOARD_TRACE(ret);
    // Handles past the table are still passed to the engine but not recorded, so osd_region_exists
    // is false for them.
    if (handle < OSD_REGION_COUNT) {
        osd_handle_entry &e = osd_handle_table[handle];
        e.handle = (int32_t)handle;
        e.pixel_format = attr->pixel_format;
        memset(e.words, 0, sizeof e.words);
    }
    return 0;
}

extern "C" int ST_OSD_Destroy(uint32_t handle) {
    int ret = MI_RGN_Destroy(0, handle);
    if (ret != 0) return BOARD_TRACE(ret);
    if (handle < OSD_REGION_COUNT) {
        memset(&osd_handle_table[handle], 0, sizeof osd_handle_table[handle]);
        osd_handle_table[handle].handle = -1;
    }
    return 0;
}

extern "C" int ST_OSDUpdateInit(uint32_t words[5]) {
    if (!words) return -1;
    for (int i = 0; i < 5; i++) words[i] = (uint32_t)-1;
    return 0;
}

bool osd_region_exists(uint32_t handle) {
    // The range test comes first and keeps the lookup inside the table.
    return handle < OSD_REGION_COUNT && osd_handle_table[handle].handle == (int32_t)handle;
}
