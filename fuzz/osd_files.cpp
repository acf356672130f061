// Glyph and logo files of the time stamp (under /mnt/data/logo): the fuzzed bytes stand for
// every character file and the logo, read and placed into text bitmaps of both fonts' sizes.
#include <vector>

#include "dravik.h"
#include "fuzz_common.h"

static const osd_font_row kFonts[2] = {
    {"/mnt/data/fz/logo.bin", "/mnt/data/fz/%s.bin", 130, 130, 60, 131},
    {"/mnt/data/fz/logo.bin", "/mnt/data/fz/%s.bin", 16, 16, 8, 17},
};
static const char *const kNames[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                     "space", "negative", "slash", "colon", "logo"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool made = [] {
        mkdir((fuzz::root() + "/mnt/data/fz").c_str(), 0755);
        return true;
    }();
    (void)made;
    for (const char *name : kNames) fuzz::put_file((std::string("/mnt/data/fz/") + name + ".bin").c_str(), data, size);
    static std::vector<uint8_t> out(160550);
    for (const osd_font_row &font : kFonts) {
        Mstar_osd_load_str("2027/01/05 07:08:09", &font, out.data(), (uint32_t)out.size());
        Mstar_osd_load_str("-1 ", &font, out.data(), 100);  // an output too small for the text
    }
    Mstar_osd_load("/mnt/data/fz/logo.bin", out.data(), (uint32_t)out.size());
    Mstar_osd_load("/mnt/data/fz/logo.bin", out.data(), 7);
    return 0;
}
