// Time-stamp and logo bitmaps for tests and the demo: the whole character set of both fonts and
// both logos, generated (no art is shipped). Every character has its own palette index and a
// shape that is asymmetric in its cell, so a swapped nibble, row or column shows.
#ifndef OSD_FIXTURE_H
#define OSD_FIXTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The characters of the set, in this order: "0123456789 -/:". The logo is entry 14.
#define OSD_FIXTURE_CHARS "0123456789 -/:"
#define OSD_FIXTURE_LOGO 14

// The palette index of entry i (1 .. 15).
uint8_t osd_fixture_index(int entry);
// Pixel (col, row) of entry i in a cell of w x h pixels: 0 or the entry's index.
uint8_t osd_fixture_pixel(int entry, int col, int row, int w, int h);
// Writes every file under root + "/mnt/data/logo/vadrel/{2160p,360p}/"; 0, or -1.
int osd_fixture_write(const char *root);

#ifdef __cplusplus
}
#endif
#endif
