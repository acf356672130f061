// The time stamp and the logos: character and logo bitmap files placed into regions 0 to 3.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "board_clock.h"
#include "dravik.h"
#include "dravik_path.h"
#include "osd_canvas.h"
#include "video_pipeline.h"

namespace {

const uint32_t kCharBufSize = 3931;     // the largest character file accepted
const uint32_t kTextBufSize = 160550;   // the largest text bitmap, also the logo buffer
const char kVideoLogo[] = "/mnt/data/logo/vadrel/2160p/orvela.argb1555";
const char kJpegLogo[] = "/mnt/data/logo/vadrel/360p/orvela.argb1555";

// Row 0: the main video's font; row 1: the snapshot's.
const osd_font_row osd_font_table[2] = {
    {kVideoLogo, "/mnt/data/logo/vadrel/2160p/%s.argb1555", 130, 130, 60, 131},
    {kJpegLogo, "/mnt/data/logo/vadrel/360p/%s.argb1555", 16, 16, 8, 17},
};

// Shared by every refresh: the host never runs two refreshes at once.
uint8_t s_char_buf[kCharBufSize];
uint8_t s_text_buf[kTextBufSize];

const char *char_name(char c, char one[2]) {
    switch (c) {
    case ' ': return "space";
    case '-': return "negative";
    case '/': return "slash";
    case ':': return "colon";
    default: one[0] = c; one[1] = '\0'; return one;
    }
}

uint32_t glyph_row_bytes(const osd_font_row *font, uint32_t bits_per_pixel) {
    return (bits_per_pixel / 4 * font->char_width) / 2;
}

// Writes one rendered text into its region; the log names the region on failure.
void show_text(const char *text, int font_row, int32_t handle, const char *what) {
    memset(s_text_buf, 0, sizeof s_text_buf);
    if (Mstar_osd_load_str(text, &osd_font_table[font_row], s_text_buf, kTextBufSize) != 0) {
        if (mstar_osd_set_rgn_data(handle, s_text_buf, osd_region_layout[handle].width,
                                   osd_region_layout[handle].height) != 0)
            log_err("[osd] mstar_osd_set_rgn_data failed, handle:%d", (int)handle);
    } else {
        log_err("[osd] Mstar_osd_load_str %s time failed: %s", what, text);
    }
}

// Loads one logo file into buf and writes it into its region.
void show_logo(void *buf, uint32_t size, const char *path, int32_t handle, const char *failed) {
    memset(buf, 0, size);
    const osd_layout_row &l = osd_region_layout[handle];
    // The canvas write reads the region's whole bitmap from the buffer.
    if ((uint64_t)size < (uint64_t)l.width / 2 * (uint64_t)l.height || Mstar_osd_load(path, buf, size) < 1) {
        log_err("%s", failed);
        return;
    }
    if (mstar_osd_set_rgn_data(handle, buf, l.width, l.height) != 0)
        log_err("[osd] mstar_osd_set_rgn_data failed, handle:%d", (int)handle);
}

}  // namespace

extern "C" uint32_t Mstar_osd_load(const char *path, void *buf, uint32_t size) {
    if (!buf) {
        log_err("[osd] load file error: outbuf is null");
        return 0;
    }
    if (!path) return 0;
    char full[PATH_MAX];
    FILE *f = fopen(dravik_path(path, full, sizeof full), "rb");
    if (!f) {
        log_err("[osd] load file error: open %s failed", path);
        return 0;
    }
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    if (length < 0) {
        fclose(f);
        return 0;
    }
    if ((unsigned long)length > size) {
        log_err("[osd] bufsize(%d) < filesize(%d)", (int)size, (int)length);
        fclose(f);
        return 0;
    }
    if (fseek(f, 0, SEEK_SET) != 0 || fread(buf, 1, (size_t)length, f) != (size_t)length) {
        fclose(f);
        return 0;
    }
    fclose(f);
    return (uint32_t)length;
}

extern "C" void mstar_osd_char_path(char c, const osd_font_row *font, char *path, uint32_t size) {
    if (!font || !path || size == 0) return;
    char one[2];
    snprintf(path, size, font->char_path_format, char_name(c, one));
}

extern "C" void mstar_osd_blit_char(const uint8_t *glyph, const osd_font_row *font, uint32_t bits_per_pixel,
                                    uint32_t index, uint8_t *out, uint32_t count) {
    if (!glyph || !font || !out) return;
    const size_t b = glyph_row_bytes(font, bits_per_pixel);
    uint8_t *dst = out + b * index;
    for (uint32_t r = 0; r < font->char_height; r++) {
        memcpy(dst, glyph, b);
        dst += b * count;
        glyph += b;
    }
}

extern "C" uint32_t Mstar_osd_load_str(const char *text, const osd_font_row *font, uint8_t *out, uint32_t out_size) {
    if (!text || !font || !out) return 0;
    const size_t n = strlen(text);
    const uint64_t total = (uint64_t)n * kCharBufSize;
    if (out_size < total) {
        log_err("[osd] bufsize(%u) < total(%llu)", out_size, (unsigned long long)total);
        return 0;
    }
    // The blit reads a whole glyph from the character buffer: a font with larger characters
    // would read past it. (A glyph that fits also keeps the text within the n x 3931 bytes
    // checked above.)
    const uint64_t glyph = (uint64_t)glyph_row_bytes(font, 4) * font->char_height;
    if (glyph > kCharBufSize) {
        log_err("[osd] bufsize(%u) < glyph(%llu)", kCharBufSize, (unsigned long long)glyph);
        return 0;
    }
    for (size_t i = 0; i < n; i++) {
        char path[64];
        memset(s_char_buf, 0, sizeof s_char_buf);
        memset(path, 0, sizeof path);
        mstar_osd_char_path(text[i], font, path, sizeof path);
        if (Mstar_osd_load(path, s_char_buf, kCharBufSize) == 0) {
            log_err("[osd] Mstar_osd_load time character failed: (%c)", text[i]);
            return 0;
        }
        mstar_osd_blit_char(s_char_buf, font, 4, (uint32_t)i, out, (uint32_t)n);
    }
    return (uint32_t)total;
}

extern "C" int mstar_osd_set_rgn_data(int32_t handle, const void *bitmap, int32_t width, int32_t height) {
    if (handle < 5 && bitmap && width > 0 && height > 0)
        return mstar_set_rgn_canvas_data((uint32_t)handle, bitmap, (uint32_t)width, height);
    log_err("kx test>>>>in parameter is error,osd_handle=%d,%d,%d\n", (int)handle, (int)width, (int)height);
    return -1;
}

extern "C" void mstar_osd_display_logo(void *buf, uint32_t size) {
    if (!buf) return;
    show_logo(buf, size, kVideoLogo, 0, "[osd] Mstar_osd_load video logo failed");
    show_logo(buf, size, kJpegLogo, 2, "[osd] Mstar_osd_load jpg logo failed");
}

extern "C" void Mstar_osd_display_time(void) {
    time_t now = board_time_now();
    struct tm local;
    memset(&local, 0, sizeof local);
    localtime_r(&now, &local);
    if (video_not_init("Mstar_osd_display_time", 2582)) return;
    // A clock past the year 9999 gives a longer text: it is cut to the 20-byte buffer rather
    // than written past it.
    char full[64];
    snprintf(full, sizeof full, "%d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    char text[20];
    snprintf(text, sizeof text, "%.19s", full);
    show_text(text, 0, 1, "video");
    show_text(text, 1, 3, "jpg");
    mstar_osd_display_logo(s_text_buf, kTextBufSize);
}

// ---- Showing and hiding ----

int Master_osd_set(uint32_t handle, int on) {
    if (video_not_init("Master_osd_set", 2717)) return -2;
    if (handle > 4) return -1;
    MI_SYS_ChnPort_t port;
    memset(&port, 0, sizeof port);
    if (handle == 2 || handle == 3) {
        port.eModId = E_MI_MODULE_ID_VENC;
        port.u32DevId = VIDEO_JPEG_DEV;
        port.u32ChnId = VIDEO_JPEG_CHN;
    } else {
        port.eModId = E_MI_MODULE_ID_SCL;
    }
    MI_RGN_ChnPortParam_t display;
    memset(&display, 0, sizeof display);
    // Writing back a record the platform never filled would move the region and make it clear.
    int32_t ret = MI_RGN_GetDisplayAttr(0, handle, &port, &display);
    if (ret != 0) return ret;
    display.bShow = on ? 1 : 0;
    return MI_RGN_SetDisplayAttr(0, handle, &port, &display);
}

extern "C" int Mstar_video_osd_set(int on) {
    Master_osd_set(0, on);
    Master_osd_set(1, on);
    return 0;
}

extern "C" int Mstar_jpeg_osd_set(int on) {
    if (video_not_init("Mstar_jpeg_osd_set", 2783)) return -2;
    Master_osd_set(2, on);
    Master_osd_set(3, on);
    return 0;
}

extern "C" int Mstar_rect_osd_set(int on) {
    Master_osd_set(4, on);
    return 0;
}
