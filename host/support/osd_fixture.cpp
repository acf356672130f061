/*
 * Draws test bitmaps by formula and writes them as files, two pixels to a byte. For each font,
 * osd_fixture_write creates the directory, then write_bitmap asks osd_fixture_pixel for every
 * pixel and packs the results. The pixel function keeps no state, so a test can call it to work
 * out what a file holds.
 */
#include "osd_fixture.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The order must match OSD_FIXTURE_CHARS, since the position is the entry number that sets index
// and shape.
const char *const kNames[14] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "space", "negative", "slash", "colon"};

struct Font {
    const char *dir;
    int char_w, char_h, logo_w, logo_h;
};
const Font kFonts[2] = {{"2160p", 60, 131, 130, 130}, {"360p", 8, 17, 16, 16}};

// Creates each prefix in turn, like mkdir -p. A failed mkdir is accepted when the path is already
// a directory, so repeated runs work.
bool make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0) {
                struct stat st;
                if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
            }
        }
    return true;
}

bool write_bitmap(const std::string &path, int entry, int w, int h) {
    std::vector<uint8_t> bytes((size_t)(w / 2) * h, 0);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w / 2 * 2; c++) {
            uint8_t v = osd_fixture_pixel(entry, c, r, w, h);
            // The even column takes the low nibble, the odd one the high: index 3 beside
            // background 0 gives 0x03. A 60-pixel row takes 30 bytes.
            bytes[(size_t)r * (w / 2) + c / 2] |= (uint8_t)(c % 2 ? v << 4 : v);
        }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // reveals late write errors.
    return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" uint8_t osd_fixture_index(int entry) { return (uint8_t)(entry + 1); }

extern "C" uint8_t osd_fixture_pixel(int entry, int col, int row, int w, int h) {
    // An "F" with its edges on odd columns and rows, shifted by the entry so that no two
    // characters share a shape, plus one lone pixel in the bottom-right quarter.
    const int s = entry % 3;
    // Entry 4 in a 60-wide cell has s = 1, so the stem covers columns 3 to 18; in an 8-wide cell
    // it is unshifted, columns 1 to 3.
    const int x0 = 1 + (w >= 16 ? 2 * s : 0), x1 = x0 + (w >= 16 ? w / 4 : 2) + 1;
    const int y0 = 1 + (h >= 32 ? 2 * s : 0), y1 = h - 1 - h / 8;
    const bool stem = col >= x0 && col < x1 && row >= y0 && row < y1;
    const bool top = row >= y0 && row < y0 + h / 6 + 1 && col >= x0 && col < w - w / 8;
    const bool mid = row >= h / 2 - h / 16 && row < h / 2 + h / 16 + 1 && col >= x0 && col < w * 5 / 8 + 1;
    const bool dot = col == w - 2 && row == h - 2;
    return (stem || top || mid || dot) ? osd_fixture_index(entry) : 0;
}

// Stops at the first failure and leaves the files already written in place.
extern "C" int osd_fixture_write(const char *root) {
    if (!root) return -1;
    for (const Font &f : kFonts) {
        std::string dir = std::string(root) + "/mnt/data/logo/vadrel/" + f.dir + "/";
        if (!make_dirs(dir)) return -1;
        for (int i = 0; i < 14; i++)
            if (!write_bitmap(dir + kNames[i] + ".argb1555", i, f.char_w, f.char_h)) return -1;
        if (!write_bitmap(dir + "orvela.argb1555", OSD_FIXTURE_LOGO, f.logo_w, f.logo_h)) return -1;
    }
    return 0;
}
