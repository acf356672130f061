#include "sed_events.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// A total order even for NaN (it sorts last), so a broken model output cannot upset the filter.
inline bool before(float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); }
inline bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// win[0..n) sorted: drop one element equal to v, keeping the order.
inline void remove_sorted(float *win, int &n, float v) {
    int i = 0;
    while (i < n - 1 && !same(win[i], v)) ++i;
    for (; i < n - 1; ++i) win[i] = win[i + 1];
    --n;
}

// win[0..n) sorted: insert v in order.
inline void insert_sorted(float *win, int &n, float v) {
    int i = n++;
    while (i > 0 && before(v, win[i - 1])) {
        win[i] = win[i - 1];
        --i;
    }
    win[i] = v;
}

}  // namespace

// Each output frame is the middle (the upper of the two for an even count) of the frames
// within half the length on either side, fewer at the ends. The sorted window slides one
// frame at a time: one frame leaves and one comes in, instead of sorting every window again.
void apply_median_filter(float *probabilities, int classes, int frames, int length) {
    if (!probabilities || classes < 1 || frames < 1 || length <= 1) return;
    const int half = length / 2;
    const long long span = 2LL * half + 1;
    std::vector<float> row, win;
    try {
        row.resize(static_cast<size_t>(frames));
        win.resize(static_cast<size_t>(std::min<long long>(span, frames)));
    } catch (...) {
        return;  // no working arrays: nothing is filtered
    }
    const int reach = std::min(half, frames);
    for (int c = 0; c < classes; ++c) {
        float *p = probabilities + static_cast<size_t>(c) * frames;
        std::copy(p, p + frames, row.begin());
        int n = 0;
        for (int i = 0; i < reach; ++i) insert_sorted(win.data(), n, row[static_cast<size_t>(i)]);
        for (int t = 0; t < frames; ++t) {
            const long long in = static_cast<long long>(t) + half, out = static_cast<long long>(t) - half - 1;
            // The leaving frame goes first: the window never holds more than its span.
            if (out >= 0) remove_sorted(win.data(), n, row[static_cast<size_t>(out)]);
            if (in < frames) insert_sorted(win.data(), n, row[static_cast<size_t>(in)]);
            p[t] = win[static_cast<size_t>(n / 2)];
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
