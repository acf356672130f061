// Notch-filter pool of the feedback suppressor: one 20 dB second-order notch per flagged bin of
// a 1024-point spectrum, kept in an active list (run in cascade over every hop) and a recycled
// list (notches whose bin has not been flagged for a while, kept with their states for reuse).
#ifndef HOWLING_FILTER_H
#define HOWLING_FILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOWLING_FILTER_BINS 513  // bins 0 ... 512 of a 1024-point transform

typedef struct HowlingFilter {
    float a1;  // feedback on the first state
    float a2;  // feedback on the second state
    float b0;
    float b1;
    float b2;
    float w1;  // previous intermediate value
    float w2;  // the one before it
    float depth;      // dB
    int32_t bin;
    float bin_value;  // the bin as a float, for inspection
    int32_t age;      // pool updates since the bin was last flagged
    struct HowlingFilter *prev;
    struct HowlingFilter *next;
} HowlingFilter;

typedef struct HowlingFilterList {
    HowlingFilter *head;
    HowlingFilter *tail;
    int32_t count;
} HowlingFilterList;

typedef struct HowlingFPool {
    HowlingFilterList *active;
    HowlingFilterList *recycled;
    int32_t created;      // notches created so far
    int32_t initialised;  // 1 once created
} HowlingFPool;

// Notch records. Init designs a notch for a bin strictly inside the spectrum (1 ... 511): the
// design has no finite notch at DC or at half the sample rate, so those bins answer -1.
int HowlingFilterCreate(HowlingFilter **out);
int HowlingFilterInit(HowlingFilter *f, int sample_rate, int bin);
int HowlingFilterFree(HowlingFilter *f);
// One notch over n samples; in and out may be the same buffer.
int HowlingFilterProcess(HowlingFilter *f, const float *in, float *out, int n);
// Width value q for a centre frequency fc (Hz); q is left as it was outside the rate's table.
int HowlingFilterGetQ(int sample_rate, float *q, float fc);

// Lists: a notch belongs to at most one list at a time.
int HowlingFilterListCreate(HowlingFilterList **out);
// Frees every notch of the list; the list record itself stays, empty.
int HowlingFilterListFree(HowlingFilterList *list);
int HowlingFilterListAdd2Head(HowlingFilterList *list, HowlingFilter *f);
int HowlingFilterListAdd2Tail(HowlingFilterList *list, HowlingFilter *f);
// Unlinks f, which must be in the list; f's own links are left as they were.
int HowlingFilterListDrop(HowlingFilterList *list, HowlingFilter *f);

int HowlingFPoolCreate(HowlingFPool **out);
// Gives every bin with a non-zero flag a notch (refreshed, brought back or created), then ages
// every active notch by one and recycles those that reach 50. count is not used: all 513 flags
// are read. A notch that cannot be allocated leaves its bin for the next update.
int HowlingFPoolMakeAndUpdateFilter(HowlingFPool *pool, int sample_rate, const int32_t *flags, int count);
int HowlingFPoolRemoveAllFilter(HowlingFPool *pool);
// Recycles active notches older than 10 updates whose bin is no longer well above the
// reference level; the two int arguments are not used.
int HowlingFPoolRemoveFilterPins(HowlingFPool *pool, const float *magnitudes, int unused1, int unused2,
                                 float reference);
// The active notches in cascade over n samples. in is a work buffer: it is overwritten when two
// or more notches run. The result is always in out.
int HowlingFPoolProcess(HowlingFPool *pool, float *in, float *out, int n);
int HowlingFPoolFree(HowlingFPool *pool);

#ifdef __cplusplus
}
#endif

#endif
