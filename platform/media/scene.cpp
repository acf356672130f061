// Scene source: a deterministic synthetic picture per frame index, or frames of a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "video_media.h"

namespace mi {
namespace {

// One cell per bit, so the barcode carries the low 32 bits of the frame index.
constexpr int kCells = 32;
// Limited-range white and black, far enough apart for scene_read_barcode to tell them from picture
// content.
constexpr uint8_t kOne = 235, kZero = 16;

struct SceneCache {
    std::mutex lock;
    // Background per size, built once: drawing a 4K gradient every frame would cost more
    // than copying it.
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const std::vector<uint8_t>>> backgrounds;
    std::string file_name;
    FILE *file = nullptr;
    uint32_t file_w = 0, file_h = 0;
    bool y4m = false;
    // Offset of the first byte after the stream header line, from which frame positions are
    // counted.
    long y4m_data_start = 0;
};

SceneCache &cache() {
    static SceneCache *c = new SceneCache;
    return *c;
}

// Callers share one buffer per size, so it is const and has to be copied before drawing. The lock
// covers building too, so two threads cannot build the same size twice.
std::shared_ptr<const std::vector<uint8_t>> background(uint32_t w, uint32_t h) {
    SceneCache &c = cache();
    std::lock_guard<std::mutex> g(c.lock);
    auto key = std::make_pair(w, h);
    auto it = c.backgrounds.find(key);
    if (it != c.backgrounds.end()) return it->second;
    auto bg = std::make_shared<std::vector<uint8_t>>((size_t)w * h * 3 / 2);
    uint8_t *y = bg->data(), *uv = bg->data() + (size_t)w * h;
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t x = 0; x < w; x++) y[(size_t)r * w + x] = (uint8_t)(48 + (x * 96) / w + (r * 48) / h);
    for (uint32_t r = 0; r < h / 2; r++)
        for (uint32_t x = 0; x < w / 2; x++) {
            uv[(size_t)r * w + 2 * x] = (uint8_t)(96 + (x * 64) / (w / 2));
            uv[(size_t)r * w + 2 * x + 1] = (uint8_t)(160 - (r * 64) / (h / 2));
        }
    c.backgrounds[key] = bg;
    return bg;
}

// x1 and y1 are exclusive and are clipped to the frame; an empty rectangle draws nothing. The
// callers round their coordinates to even numbers so that the luma and chroma edges coincide.
void fill_rect(Frame &f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t luma, uint8_t u, uint8_t v) {
    x1 = std::min(x1, f.width);
    y1 = std::min(y1, f.height);
    if (x1 <= x0 || y1 <= y0) return;
    for (uint32_t r = y0; r < y1; r++) memset(f.y() + (size_t)r * f.stride + x0, luma, x1 - x0);
    // One chroma row built once, copied to every row of the rectangle.
    uint32_t c0 = x0 / 2, c1 = x1 / 2;
    std::vector<uint8_t> uv_row((size_t)(c1 - c0) * 2);
    for (uint32_t x = 0; x < c1 - c0; x++) {
        uv_row[2 * x] = u;
        uv_row[2 * x + 1] = v;
    }
    for (uint32_t r = y0 / 2; r < y1 / 2; r++) memcpy(f.uv() + (size_t)r * f.stride + 2 * c0, uv_row.data(), uv_row.size());
}

// Kept even so the strip ends on a chroma row: height 1080 gives 67, rounded down to 66. Heights
// under 32 get two rows.
uint32_t barcode_rows(uint32_t h) { return h / 16 < 2 ? 2 : h / 16 & ~1u; }

void draw_barcode(Frame &f, uint64_t index) {
    uint32_t rows = barcode_rows(f.height);
    for (int c = 0; c < kCells; c++) {
        // The highest bit is leftmost: index 5 lights cells 29 and 31. The reader shifts bits in
        // from the same end.
        bool bit = (index >> (kCells - 1 - c)) & 1;
        // Each edge is computed from the full width, so rounding does not build up across the
        // cells. At 1920 a cell is 60 pixels wide.
        uint32_t x0 = (uint32_t)((uint64_t)c * f.width / kCells) & ~1u;
        uint32_t x1 = (uint32_t)((uint64_t)(c + 1) * f.width / kCells) & ~1u;
        fill_rect(f, x0, 0, x1, rows, bit ? kOne : kZero, 128, 128);
    }
}

bool open_file(SceneCache &c, const char *name) {
    // The open file is reused while the name stays the same. After a failed open c.file is null,
    // so the next frame tries again.
    if (c.file && c.file_name == name) return true;
    if (c.file) fclose(c.file);
    c.file = fopen(name, "rb");
    c.file_name = name;
    c.y4m = false;
    c.file_w = c.file_h = 0;
    if (!c.file) return false;
    char head[256] = {0};
    if (fgets(head, sizeof head, c.file) && strncmp(head, "YUV4MPEG2", 9) == 0) {
        c.y4m = true;
        // Only the width and height tokens are read; the pictures are taken to be 8-bit planar
        // 4:2:0 whatever the other tokens say.
        for (char *t = strtok(head, " \n"); t; t = strtok(nullptr, " \n")) {
            if (t[0] == 'W') c.file_w = (uint32_t)atoi(t + 1);
            if (t[0] == 'H') c.file_h = (uint32_t)atoi(t + 1);
        }
        c.y4m_data_start = ftell(c.file);
    } else {
        // In a raw file the bytes just read belong to the first picture, so reading starts over.
        rewind(c.file);
    }
    return true;
}

// Frame `index` of the file at w x h, or null when the file cannot give one.
std::shared_ptr<Frame> file_frame(const char *name, uint32_t w, uint32_t h, uint64_t index) {
    SceneCache &c = cache();
    std::lock_guard<std::mutex> g(c.lock);
    if (!open_file(c, name)) return nullptr;
    // A raw file carries no size, so its frames must already have the requested one. A Y4M frame
    // of another size is scaled at the end.
    uint32_t fw = c.y4m ? c.file_w : w, fh = c.y4m ? c.file_h : h;
    if (fw == 0 || fh == 0 || (fw & 1) || (fh & 1)) return nullptr;
    size_t frame_bytes = (size_t)fw * fh * 3 / 2;
    // The six bytes assume a bare frame header; one with parameters after the word would shift all
    // later offsets.
    size_t record = frame_bytes + (c.y4m ? 6 : 0);  // "FRAME\n"
    if (fseek(c.file, 0, SEEK_END) != 0) return nullptr;
    long total = ftell(c.file) - (c.y4m ? c.y4m_data_start : 0);
    // The division leaves out a cut-off frame at the end of the file.
    uint64_t frames = total > 0 ? (uint64_t)total / record : 0;
    if (frames == 0) return nullptr;
    // The file repeats: with 100 frames, index 250 reads frame 50.
    long at = (c.y4m ? c.y4m_data_start : 0) + (long)((index % frames) * record) + (c.y4m ? 6 : 0);
    if (fseek(c.file, at, SEEK_SET) != 0) return nullptr;
    auto f = Frame::make(fw, fh, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420);
    if (c.y4m) {
        std::vector<uint8_t> raw(frame_bytes);
        if (fread(raw.data(), 1, frame_bytes, c.file) != frame_bytes) return nullptr;
        memcpy(f->y(), raw.data(), (size_t)fw * fh);
        const uint8_t *u = raw.data() + (size_t)fw * fh, *v = u + (size_t)fw * fh / 4;
        // Y4M stores U and V as separate planes, so they are interleaved here. A raw file is read
        // straight into the frame and so must already be NV12.
        for (uint32_t r = 0; r < fh / 2; r++)
            for (uint32_t x = 0; x < fw / 2; x++) {
                f->uv()[(size_t)r * fw + 2 * x] = u[(size_t)r * (fw / 2) + x];
                f->uv()[(size_t)r * fw + 2 * x + 1] = v[(size_t)r * (fw / 2) + x];
            }
    } else if (fread(f->data.data(), 1, frame_bytes, c.file) != frame_bytes) {
        return nullptr;
    }
    if (fw != w || fh != h) return scale_frame(*f, w, h, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420);
    return f;
}

}  // namespace

// The file is used when the variable is set, not empty and the file yields a frame; otherwise the
// synthetic picture is drawn, so a bad file does not stop the sensor.
std::shared_ptr<Frame> scene_frame(uint32_t w, uint32_t h, uint64_t index) {
    if (const char *name = getenv("DRAVIK_SCENE_FILE"))
        if (*name)
            if (auto f = file_frame(name, w, h, index)) {
                f->index = index;
                return f;
            }
    auto f = std::make_shared<Frame>();
    f->width = w;
    f->height = h;
    f->stride = w;
    f->format = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    f->index = index;
    f->data = *background(w, h);
    // A bar that moves right by 1/40 of the width per frame.
    uint32_t bar_w = (w / 20) & ~1u, bar_x = (uint32_t)((index * (w / 40)) % w) & ~1u;
    fill_rect(*f, bar_x, barcode_rows(h), bar_x + bar_w, h, 200, 90, 200);
    // An L-shaped marker near the top-left: a mirrored or flipped picture shows it elsewhere.
    uint32_t mx = (w / 32) & ~1u, my = (h / 8) & ~1u;
    fill_rect(*f, mx, my, mx + ((w / 8) & ~1u), my + ((h / 16) & ~1u), 220, 60, 110);
    fill_rect(*f, mx, my, mx + ((w / 32) & ~1u), my + ((h / 4) & ~1u), 220, 60, 110);
    if (sim_knob_get_int("scene.mode", 0) == 1) {
        // The seed depends on the index alone, so the same frame gets the same noise in each run.
        uint32_t s = (uint32_t)(index * 2654435761u + 1);
        uint8_t *y = f->y();
        for (size_t i = 0; i < (size_t)w * h; i++) {
            s = s * 1664525u + 1013904223u;
            // Adds between -16 and 15 to the luma; chroma is left alone.
            int v = y[i] + (int)((s >> 24) & 31) - 16;
            y[i] = clamp_u8(v);
        }
    }
    // Drawn last, so that neither the noise nor the shapes can disturb the cells.
    draw_barcode(*f, index);
    return f;
}

// Backgrounds stay cached, as they depend only on the size. With the file closed, the next frame
// that wants it opens it afresh.
void scene_reset() {
    SceneCache &c = cache();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.file) fclose(c.file);
    c.file = nullptr;
    c.file_name.clear();
}

int64_t scene_read_barcode(const uint8_t *luma, uint32_t w, uint32_t h, uint32_t stride) {
    if (!luma || w < kCells * 2 || h < 32) return -1;
    uint32_t rows = barcode_rows(h);
    uint64_t v = 0;
    for (int c = 0; c < kCells; c++) {
        uint32_t x0 = (uint32_t)((uint64_t)c * w / kCells), x1 = (uint32_t)((uint64_t)(c + 1) * w / kCells);
        uint32_t cw = x1 - x0;
        uint64_t sum = 0, n = 0;
        // Averages the middle half of the cell both ways, which keeps blurred edges from scaling
        // or encoding out of the result. At 1920x1080 that is 30 columns and rows 16 to 48.
        for (uint32_t r = rows / 4; r < rows * 3 / 4; r++)
            for (uint32_t x = x0 + cw / 4; x < x0 + cw * 3 / 4; x++, n++) sum += luma[(size_t)r * stride + x];
        if (n == 0) return -1;
        uint64_t mean = sum / n;
        // The two levels are 16 and 235, so a mean of 100 means the strip holds no readable index
        // and the whole read fails.
        if (mean > 60 && mean < 190) return -1;  // not a barcode cell
        v = v << 1 | (mean >= 190 ? 1 : 0);
    }
    // 32 bits fit in the positive range, so a real index cannot be mistaken for -1.
    return (int64_t)v;
}

}  // namespace mi

extern "C" int64_t sim_video_read_barcode(const uint8_t *luma, uint32_t width, uint32_t height, uint32_t stride) {
    return mi::scene_read_barcode(luma, width, height, stride);
}
