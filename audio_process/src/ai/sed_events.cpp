#include "sed_events.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

extern "C" {

sed_events_result *sed_events_result_init(int capacity) {
    if (capacity < 1) capacity = 1;
    auto *list = static_cast<sed_events_result *>(calloc(1, sizeof(sed_events_result)));
    if (!list) return nullptr;
    list->events = static_cast<sed_event_record *>(calloc(static_cast<size_t>(capacity), sizeof(sed_event_record)));
    if (!list->events) {
        free(list);
        return nullptr;
    }
    list->capacity = capacity;
    return list;
}

void sed_events_result_free(sed_events_result *list) {
    if (!list) return;
    free(list->events);
    free(list);
}

sed_events_result *sed_events_result_clear(sed_events_result *list) {
    if (list) list->count = 0;
    return list;
}

int sed_events_result_add(sed_events_result *list, int class_id, int start, int end, float peak) {
    if (!list) return -1;
    if (list->count >= list->capacity) {
        if (list->capacity > (1 << 29)) return -1;
        const int cap = list->capacity > 0 ? list->capacity * 2 : 1;
        auto *p = static_cast<sed_event_record *>(realloc(list->events, sizeof(sed_event_record) * static_cast<size_t>(cap)));
        if (!p) return -1;
        list->events = p;
        list->capacity = cap;
    }
    list->events[list->count++] = sed_event_record{class_id, peak, start, end};
    return 0;
}

namespace {

// Floats as unsigned keys in the same order, NaN (any sign or payload) above every number, so
// a broken model output cannot upset the filter and the window compares integers only.
// -0 sorts just below +0; the two compare equal as floats, so no result changes.
inline uint32_t order_key(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    if (std::isnan(v)) return 0xFFFFFFFFu;
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

inline float key_value(uint32_t k) {
    if (k == 0xFFFFFFFFu) return std::numeric_limits<float>::quiet_NaN();
    const uint32_t u = (k & 0x80000000u) ? (k & 0x7FFFFFFFu) : ~k;
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// win[0..n) sorted: drop one element equal to k (it is there), keeping the order.
inline void remove_sorted(uint32_t *win, int &n, uint32_t k) {
    int i = static_cast<int>(std::lower_bound(win, win + n, k) - win);
    for (; i < n - 1; ++i) win[i] = win[i + 1];
    --n;
}

// win[0..n) sorted: insert k in order.
inline void insert_sorted(uint32_t *win, int &n, uint32_t k) {
    int i = n++;
    while (i > 0 && k < win[i - 1]) {
        win[i] = win[i - 1];
        --i;
    }
    win[i] = k;
}

inline uint32_t med3(uint32_t a, uint32_t b, uint32_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The usual length of 9 over a row of at least 9 frames. Seen as three sorted triples, the
// middle of nine values is the middle of: the largest triple minimum, the middle of the triple
// middles and the smallest triple maximum. The triples of consecutive frames are sorted once
// and serve three windows each; the result is the same as sorting every window.
void median9_row(const uint32_t *row, int frames, uint32_t *lo, uint32_t *mid, uint32_t *hi, uint32_t *out) {
    for (int s = 0; s + 2 < frames; ++s) {
        const uint32_t a = row[s], b = row[s + 1], c = row[s + 2];
        const uint32_t x = std::min(a, b), y = std::max(a, b);
        lo[s] = std::min(x, c);
        hi[s] = std::max(y, c);
        mid[s] = std::max(x, std::min(y, c));
    }
    for (int t = 4; t + 4 < frames; ++t) {
        const int a = t - 4, b = t - 1, c = t + 2;
        out[t] = med3(std::max(std::max(lo[a], lo[b]), lo[c]), med3(mid[a], mid[b], mid[c]),
                      std::min(std::min(hi[a], hi[b]), hi[c]));
    }
}

}  // namespace

// Each output frame is the middle (the upper of the two for an even count) of the frames
// within half the length on either side, fewer at the ends. Length 9 takes the triples above;
// any other slides one sorted window along the row: one frame leaves and one comes in,
// instead of sorting every window again.
void apply_median_filter(float *probabilities, int classes, int frames, int length) {
    if (!probabilities || classes < 1 || frames < 1 || length <= 1) return;
    const int half = length / 2;
    const long long span = 2LL * half + 1;
    const bool nine = span == 9 && frames >= 9;
    std::vector<uint32_t> row, win, triples, body;
    try {
        row.resize(static_cast<size_t>(frames));
        win.resize(static_cast<size_t>(std::min<long long>(span, frames)));
        if (nine) {
            triples.resize(3 * static_cast<size_t>(frames));
            body.resize(static_cast<size_t>(frames));
        }
    } catch (...) {
        return;  // no working arrays: nothing is filtered
    }
    const int reach = std::min(half, frames);
    for (int c = 0; c < classes; ++c) {
        float *p = probabilities + static_cast<size_t>(c) * frames;
        for (int t = 0; t < frames; ++t) row[static_cast<size_t>(t)] = order_key(p[t]);
        // The frame's own value when it is the middle keeps a NaN's payload and a zero's sign.
        auto put = [&](int t, uint32_t k) { p[t] = k == row[static_cast<size_t>(t)] ? p[t] : key_value(k); };
        if (nine) {
            uint32_t *tr = triples.data();
            median9_row(row.data(), frames, tr, tr + frames, tr + 2 * static_cast<size_t>(frames), body.data());
            for (int t = half; t + half < frames; ++t) put(t, body[static_cast<size_t>(t)]);
            // The ends: the shorter windows, each sorted on its own.
            for (int t = 0; t < frames; t = (t + 1 == half) ? frames - half : t + 1) {
                const int lo = std::max(0, t - half), hi = std::min(frames - 1, t + half);
                int n = 0;
                for (int i = lo; i <= hi; ++i) insert_sorted(win.data(), n, row[static_cast<size_t>(i)]);
                put(t, win[static_cast<size_t>(n / 2)]);
            }
            continue;
        }
        int n = 0;
        for (int i = 0; i < reach; ++i) insert_sorted(win.data(), n, row[static_cast<size_t>(i)]);
        for (int t = 0; t < frames; ++t) {
            const long long in = static_cast<long long>(t) + half, out = static_cast<long long>(t) - half - 1;
            // Out first: the window never holds more than its span.
            if (out >= 0) remove_sorted(win.data(), n, row[static_cast<size_t>(out)]);
            if (in < frames) insert_sorted(win.data(), n, row[static_cast<size_t>(in)]);
            put(t, win[static_cast<size_t>(n / 2)]);
        }
    }
}

namespace {

static void detect(const float *probabilities, int classes, int frames, int first, sed_events_result *list,
                   float threshold) {
    for (int c = 0; c < classes; ++c) {
        const float *p = probabilities + static_cast<size_t>(c) * frames;
        bool open = false;
        float peak = 0.0f;
        int begin = 0;
        for (int t = first; t < frames; ++t) {
            const float v = p[t];
            if (v > peak) peak = v;
            if (v >= threshold && !open) {
                open = true;
                begin = t;
                peak = v;
            } else if (v < threshold && open) {
                sed_events_result_add(list, c, begin, t - 1, peak);
                open = false;
                peak = 0.0f;
            }
        }
        if (open) sed_events_result_add(list, c, begin, frames - 1, peak);
    }
}

}  // namespace

void sed_detect_events(float *probabilities, int classes, int frames, int tail, int median_length,
                       sed_events_result *list, float threshold) {
    if (!probabilities || !list) return;
    sed_events_result_clear(list);
    if (classes < 1 || frames < 1) return;
    const int first = (tail >= 1 && tail < frames) ? frames - tail : 0;
    apply_median_filter(probabilities, classes, frames, median_length);
    detect(probabilities, classes, frames, first, list, threshold);
}

void at_detect_events(const float *probabilities, int classes, int frames, sed_events_result *list,
                      float threshold) {
    if (!probabilities || !list) return;
    sed_events_result_clear(list);
    if (classes < 1 || frames < 1) return;
    detect(probabilities, classes, frames, 0, list, threshold);
}

}  // extern "C"
