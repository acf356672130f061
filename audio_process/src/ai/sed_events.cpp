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

void apply_median_filter(float *probabilities, int classes, int frames, int length) {
    if (!probabilities || classes < 1 || frames < 1 || length <= 1) return;
    const int half = length / 2;
    const long long span = 2LL * half + 1;
    std::vector<float> row, gathered;
    try {
        row.resize(static_cast<size_t>(frames));
        gathered.resize(static_cast<size_t>(std::min<long long>(span, frames)));
    } catch (...) {
        return;  // no working arrays: nothing is filtered
    }
    for (int c = 0; c < classes; ++c) {
        float *p = probabilities + static_cast<size_t>(c) * frames;
        std::copy(p, p + frames, row.begin());
        for (int t = 0; t < frames; ++t) {
            const int lo = t > half ? t - half : 0;
            const int hi = static_cast<int>(std::min<long long>(static_cast<long long>(t) + half, frames - 1));
            const int n = hi - lo + 1;
            std::copy(row.begin() + lo, row.begin() + hi + 1, gathered.begin());
            // A total order even for NaN (it sorts last), so a broken model output cannot
            // upset the sort.
            std::sort(gathered.begin(), gathered.begin() + n, [](float a, float b) {
                return a < b || (!std::isnan(a) && std::isnan(b));
            });
            p[t] = gathered[static_cast<size_t>(n / 2)];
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
