// Class probabilities ([class][frame]) to timed events: median filter over time, then per
// class every run of frames at or above the threshold is one event.
#ifndef SED_EVENTS_H
#define SED_EVENTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sed_event_record {
    int32_t class_id;
    float peak;
    int32_t start_frame;
    int32_t end_frame;  // inclusive
} sed_event_record;

typedef struct sed_events_result {
    sed_event_record *events;
    int capacity;
    int count;
} sed_events_result;

sed_events_result *sed_events_result_init(int capacity);
void sed_events_result_free(sed_events_result *list);
sed_events_result *sed_events_result_clear(sed_events_result *list);
int sed_events_result_add(sed_events_result *list, int class_id, int start, int end, float peak);

void apply_median_filter(float *probabilities, int classes, int frames, int length);
void sed_detect_events(float *probabilities, int classes, int frames, int tail, int median_length,
                       sed_events_result *list, float threshold);
void at_detect_events(const float *probabilities, int classes, int frames, sed_events_result *list,
                      float threshold);

#ifdef __cplusplus
}
#endif
#endif
