// What the ISP does to the picture beyond orientation and skipping, and the statistics it
// measures from it.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "video_media.h"

namespace mi {
namespace {

// The records' effect, worked out once per frame: one luma table, white-balance gains on
// the chroma plane, grey.
struct Effects {
    bool luma = false;
    uint8_t lut[256];
    bool wb = false;
    float red_gain = 1, blue_gain = 1;
    bool grey = false;
    bool any() const { return luma || wb || grey; }
};

bool awb_balances(uint32_t kelvin) { return kelvin >= 2000 && kelvin <= 10000; }

Effects effects_of(const IspIq &iq) {
    Effects e;
    const bool wdr = iq.wdr.bEnable == 1 && iq.wdr.enOpType == 1;
    const double gain = std::pow(2.0, iq.ev_comp / 10.0);
    for (int y = 0; y < 256; y++) {
        double v = y;
        if (iq.ev_comp != 0 && y > 16) v = std::min(255.0, 16 + (y - 16) * gain);
        // A power curve below 1 lifts the shadows more than the highlights.
        if (wdr && v >= 16 && v <= 235) v = 16 + 219 * std::pow((v - 16) / 219, 0.7);
        e.lut[y] = clamp_u8((int)std::lround(v));
        if (e.lut[y] != y) e.luma = true;
    }
    const uint32_t kelvin = iq.awb.eOpType;
    if (awb_balances(kelvin) && kelvin != 5000) {
        e.wb = true;
        e.red_gain = (float)kelvin / 5000.0f;
        e.blue_gain = 5000.0f / (float)kelvin;
    }
    e.grey = iq.gray.bEnable == 1;
    return e;
}

// The luma table applied to two samples at a time: one lookup in a 64K table of pairs does
// the work of two byte lookups and keeps the stores wide. Indexed by the pair as it lies in
// memory, whatever the byte order. Rebuilt only when the table changes.
struct LumaPairs {
    bool valid = false;
    uint8_t lut[256];
    uint16_t pair[65536];

    void prepare(const uint8_t (&table)[256]) {
        if (valid && memcmp(lut, table, sizeof lut) == 0) return;
        memcpy(lut, table, sizeof lut);
        for (int a = 0; a < 256; a++)
            for (int b = 0; b < 256; b++) {
                const uint8_t in[2] = {(uint8_t)a, (uint8_t)b}, out[2] = {table[a], table[b]};
                uint16_t i, o;
                memcpy(&i, in, 2);
                memcpy(&o, out, 2);
                pair[i] = o;
            }
        valid = true;
    }
    void row(const uint8_t *s, uint8_t *d, uint32_t w) const {
        uint32_t x = 0;
        for (; x + 2 <= w; x += 2) {
            uint16_t v;
            memcpy(&v, s + x, 2);
            v = pair[v];
            memcpy(d + x, &v, 2);
        }
        if (x < w) d[x] = lut[s[x]];
    }
};

// The white-balance arithmetic on one chunk of chroma pairs at a time, in plain float arrays
// without branches so that the compiler puts all three loops on vectors. Where the processor
// has wider vectors a second copy of it uses them; element by element the operations are the
// same (no fused multiply-add), so both give the same bytes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define DRAVIK_WB_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DRAVIK_WB_CLONES
#endif

// A chroma row balanced for the light: BT.601 limited range to RGB, red and blue gains, then
// all three scaled back so that each pixel keeps its luma (the mean of its 2 x 2 block); black
// pixels keep their chroma. l0 and l1 are the two luma rows the chroma row covers.
DRAVIK_WB_CLONES
void balance_row(uint8_t *uv, const uint8_t *l0, const uint8_t *l1, uint32_t pairs, float rg, float bg) {
    constexpr uint32_t kChunk = 128;
    alignas(32) float y[kChunk], u[kChunk], v[kChunk];
    for (uint32_t base = 0; base < pairs; base += kChunk) {
        const uint32_t n = std::min(kChunk, pairs - base);
        uint8_t *c = uv + 2 * base;
        const uint8_t *a = l0 + 2 * base, *b = l1 + 2 * base;
        for (uint32_t i = 0; i < n; i++) {
            // 1.164 x (mean - 16), from the sum of the four samples.
            y[i] = std::max(0.0f, 0.291f * (float)(a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1]) - 18.624f);
            u[i] = (float)(c[2 * i] - 128);
            v[i] = (float)(c[2 * i + 1] - 128);
        }
        for (uint32_t i = 0; i < kChunk; i++) {
            const float yy = y[i], uu = u[i], vv = v[i];
            const float r = (yy + 1.596f * vv) * rg;
            const float g = yy - 0.392f * uu - 0.813f * vv;
            const float bl = (yy + 2.017f * uu) * bg;
            const float l = 0.299f * r + 0.587f * g + 0.114f * bl;
            const float k = yy / std::max(l, 1e-3f);
            const float nu = (k * bl - yy) * (1.0f / 2.017f), nv = (k * r - yy) * (1.0f / 1.596f);
            const bool keep = !((yy > 0.0f) & (l > 0.0f));
            u[i] = std::min(255.0f, std::max(0.0f, (keep ? uu : nu) + 128.5f));
            v[i] = std::min(255.0f, std::max(0.0f, (keep ? vv : nv) + 128.5f));
        }
        for (uint32_t i = 0; i < n; i++) {
            c[2 * i] = (uint8_t)(int)u[i];
            c[2 * i + 1] = (uint8_t)(int)v[i];
        }
    }
}

// One pass over chroma rows [c0, c1): the two luma rows each covers through the table (or
// copied), then the chroma row itself while those luma rows are still in the cache. The last
// band also takes a luma row left over by an odd height. dst may be src.
void apply_band(const Frame &src, Frame &dst, const Effects &e, const LumaPairs &lp, uint32_t c0, uint32_t c1,
                bool last) {
    const uint32_t w = src.width, h = src.height, ch = h / 2;
    auto luma_row = [&](uint32_t r) {
        const uint8_t *s = src.y() + (size_t)r * src.stride;
        uint8_t *d = dst.y() + (size_t)r * dst.stride;
        if (e.luma)
            lp.row(s, d, w);
        else if (d != s)
            memcpy(d, s, w);
    };
    for (uint32_t r = c0; r < c1; r++) {
        luma_row(2 * r);
        luma_row(2 * r + 1);
        const uint8_t *s = src.uv() + (size_t)r * src.stride;
        uint8_t *d = dst.uv() + (size_t)r * dst.stride;
        if (e.grey) {
            memset(d, 128, w & ~1u);
            continue;
        }
        if (d != s) memcpy(d, s, w & ~1u);
        if (e.wb) {
            const uint8_t *l0 = dst.y() + (size_t)(2 * r) * dst.stride;
            balance_row(d, l0, l0 + dst.stride, w / 2, e.red_gain, e.blue_gain);
        }
    }
    if (last)
        for (uint32_t r = 2 * ch; r < h; r++) luma_row(r);
}

// A 4K frame is more than one core keeps up with at the sensor's rate: bands of rows go to a
// few threads that live as long as the process, so no frame pays for starting them. A forked
// child (which has none of them) works alone.
class BandWorkers {
public:
    static BandWorkers &get() {
        static BandWorkers *w = new BandWorkers;  // never destroyed: its threads may still wait
        return *w;
    }
    unsigned bands() const { return getpid() == pid_ ? (unsigned)threads_.size() + 1 : 1; }
    // Runs job(0) .. job(bands() - 1), job(0) on the caller's thread; returns when all are done.
    void run(const std::function<void(unsigned)> &job) {
        const unsigned n = bands();
        if (n == 1) {
            job(0);
            return;
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            job_ = &job;
            pending_ = n - 1;
            generation_++;
        }
        start_.notify_all();
        job(0);
        std::unique_lock<std::mutex> g(mu_);
        done_.wait(g, [this] { return pending_ == 0; });
        job_ = nullptr;
    }

private:
    BandWorkers() : pid_(getpid()) {
        unsigned hw = std::thread::hardware_concurrency();
        unsigned n = std::max(1u, std::min(4u, hw / 2));
        for (unsigned t = 1; t < n; t++) threads_.emplace_back([this, t] { work(t); });
    }
    void work(unsigned band) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> g(mu_);
        for (;;) {
            start_.wait(g, [&] { return generation_ != seen; });
            seen = generation_;
            const std::function<void(unsigned)> *job = job_;
            g.unlock();
            (*job)(band);
            g.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }
    const pid_t pid_;
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable start_, done_;
    const std::function<void(unsigned)> *job_ = nullptr;
    uint64_t generation_ = 0;
    unsigned pending_ = 0;
};

void apply_all(const Frame &src, Frame &dst, const Effects &e, const LumaPairs &lp) {
    const uint32_t ch = src.height / 2;
    BandWorkers &workers = BandWorkers::get();
    const unsigned n = (uint64_t)src.width * src.height >= (1u << 20) && ch >= 64 ? workers.bands() : 1;
    if (n == 1) {
        apply_band(src, dst, e, lp, 0, ch, true);
        return;
    }
    workers.run([&](unsigned t) {
        const uint32_t c0 = (uint32_t)((uint64_t)ch * t / n), c1 = (uint32_t)((uint64_t)ch * (t + 1) / n);
        apply_band(src, dst, e, lp, c0, c1, t + 1 == n);
    });
}

// The ISP's output frames, reused once every holder (ports, queues, encoders) has let go of
// one: a fresh frame each time would cost page faults and zero-filling of 12 MB per 4K frame
// for bytes the effects overwrite anyway. A few idle frames are kept, others freed.
class FramePool {
public:
    static FramePool &get() {
        static FramePool *p = new FramePool;  // never destroyed: frames come back to it late
        return *p;
    }
    std::shared_ptr<Frame> take(uint32_t w, uint32_t h, uint32_t format) {
        Frame *f = nullptr;
        {
            std::lock_guard<std::mutex> g(mu_);
            while (!f && !idle_.empty()) {
                Frame *c = idle_.back();
                idle_.pop_back();
                if (c->width == w && c->height == h && c->format == format)
                    f = c;
                else
                    delete c;
            }
        }
        if (!f) f = new Frame(std::move(*Frame::make(w, h, format)));
        return std::shared_ptr<Frame>(f, [](Frame *done) { FramePool::get().give(done); });
    }

private:
    void give(Frame *f) {
        std::lock_guard<std::mutex> g(mu_);
        if (idle_.size() < kIdle)
            idle_.push_back(f);
        else
            delete f;
    }
    static constexpr size_t kIdle = 3;
    std::mutex mu_;
    std::vector<Frame *> idle_;
};

}  // namespace

FramePtr isp_apply_effects(const FramePtr &f, const std::shared_ptr<Frame> &own, const IspIq &iq) {
    if (f->format != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) return f;
    const Effects e = effects_of(iq);
    if (!e.any()) return f;
    // One frame at a time: the pair table is shared by the bands of the frame in work.
    static std::mutex *busy = new std::mutex;
    static LumaPairs *pairs = new LumaPairs;
    std::lock_guard<std::mutex> g(*busy);
    if (e.luma) pairs->prepare(e.lut);
    if (own) {
        apply_all(*own, *own, e, *pairs);
        return own;
    }
    // Every byte of a reused frame is written below, except for odd sizes, whose last chroma
    // bytes are not: those take a fresh zero-filled frame.
    std::shared_ptr<Frame> out = (f->width | f->height) & 1 ? Frame::make(f->width, f->height, f->format)
                                                            : FramePool::get().take(f->width, f->height, f->format);
    out->pts = f->pts;
    out->index = f->index;
    apply_all(*f, *out, e, *pairs);
    return out;
}

bool isp_awb_value_valid(uint32_t value) { return value == 0 || awb_balances(value); }  // video_hw.h

std::shared_ptr<std::vector<MI_ISP_AWB_AvgBlk_t>> isp_measure_awb(const Frame &f) {
    const uint32_t rows = MI_ISP_AWB_STAT_ROWS, cols = MI_ISP_AWB_STAT_COLS;
    auto out = std::make_shared<std::vector<MI_ISP_AWB_AvgBlk_t>>(rows * cols);
    if (f.format != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 || f.width < cols || f.height < rows) return out;
    for (uint32_t i = 0; i < rows; i++)
        for (uint32_t j = 0; j < cols; j++) {
            // A 4 x 4 grid of samples per block is plenty for colour statistics.
            uint32_t x0 = j * f.width / cols, x1 = (j + 1) * f.width / cols;
            uint32_t y0 = i * f.height / rows, y1 = (i + 1) * f.height / rows;
            int sr = 0, sg = 0, sb = 0, n = 0;
            for (int a = 0; a < 4; a++)
                for (int b = 0; b < 4; b++) {
                    uint32_t x = x0 + (x1 - x0) * (2 * b + 1) / 8, y = y0 + (y1 - y0) * (2 * a + 1) / 8;
                    int Y = f.y()[(size_t)y * f.stride + x] - 16;
                    const uint8_t *uv = f.uv() + (size_t)(y / 2) * f.stride + (x & ~1u);
                    int U = uv[0] - 128, V = uv[1] - 128;
                    // BT.601 limited range to RGB.
                    int r = (298 * Y + 409 * V + 128) >> 8;
                    int g = (298 * Y - 100 * U - 208 * V + 128) >> 8;
                    int bl = (298 * Y + 516 * U + 128) >> 8;
                    sr += clamp_u8(r);
                    sg += clamp_u8(g);
                    sb += clamp_u8(bl);
                    n++;
                }
            MI_ISP_AWB_AvgBlk_t &blk = (*out)[i * cols + j];
            blk.u8AvgR = (uint8_t)(sr / n);
            blk.u8AvgG = (uint8_t)(sg / n);
            blk.u8AvgB = (uint8_t)(sb / n);
        }
    return out;
}

uint32_t isp_measure_luma(const Frame &f) {
    if (f.width == 0 || f.height == 0) return 0;
    uint64_t sum = 0, n = 0;
    for (uint32_t y = 8; y < f.height; y += 16)
        for (uint32_t x = 8; x < f.width; x += 16, n++) sum += f.y()[(size_t)y * f.stride + x];
    return n ? (uint32_t)(sum / n) : 0;
}

IspInputStats isp_measure_input(const Frame &f) {
    IspInputStats s;
    uint64_t hist[256] = {0}, n = 0, sum = 0;
    for (uint32_t y = 8; y < f.height; y += 16)
        for (uint32_t x = 8; x < f.width; x += 16, n++) {
            uint8_t v = f.y()[(size_t)y * f.stride + x];
            hist[v]++;
            sum += v;
        }
    if (n == 0 || sum == 0) return s;
    uint64_t bright = 0;
    for (int v = 200; v < 256; v++) bright += hist[v];
    // The brightest 5% of the samples (at least one), taken from the top of the histogram.
    uint64_t want = std::max<uint64_t>(1, (n + 19) / 20), taken = 0, top_sum = 0;
    for (int v = 255; v >= 0 && taken < want; v--) {
        uint64_t k = std::min(hist[v], want - taken);
        taken += k;
        top_sum += k * (uint64_t)v;
    }
    s.scene_luma = (uint32_t)((sum + n / 2) / n);
    s.bright_percent = (uint32_t)((bright * 100 + n / 2) / n);
    // 100 x (top_sum / taken) / (sum / n), rounded.
    s.highlight = (uint32_t)((100 * top_sum * n + taken * sum / 2) / (taken * sum));
    return s;
}

}  // namespace mi
