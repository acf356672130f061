// Notch design, the two notch lists and the pool that creates, refreshes, ages and runs them.
#include "howling_filter.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

const float kDepthDb = 20.0f;
// Counted in pool updates, not hops. afs_process_core makes two updates per processed hop, so a
// notch whose bin loses its flags leaves the active list after about 25 such hops.
const int kRecycleAge = 50;

bool rate_supported(int fs) { return fs == 8000 || fs == 16000; }

// Walks a list by its count (not by the links), so a damaged tail link cannot run away.
HowlingFilter *find_bin(const HowlingFilterList *list, int bin) {
    HowlingFilter *f = list->head;
    for (int i = 0; i < list->count && f; i++, f = f->next)
        if (f->bin == bin) return f;
    return nullptr;
}

}  // namespace

// The record is all zero, so it would output silence until HowlingFilterInit has designed it. The
// caller owns it until it joins a list.
extern "C" int HowlingFilterCreate(HowlingFilter **out) {
    if (!out) return -1;
    HowlingFilter *f = static_cast<HowlingFilter *>(calloc(1, sizeof(HowlingFilter)));
    *out = f;
    return f ? 0 : -1;
}

extern "C" int HowlingFilterFree(HowlingFilter *f) {
    free(f);
    return 0;
}

// Linear pieces that meet at their ends: 1000 Hz gives 10 and 2000 Hz gives 15 from either side.
// Up to 2000 Hz both rates share them; above, 2500 Hz gives 20 at 8000 Hz sampling but 17.5 at
// 16000. Frequencies past the table still answer 0, so the caller must preset q.
extern "C" int HowlingFilterGetQ(int fs, float *q, float fc) {
    if (!q || !rate_supported(fs)) return -1;
    if (fc < 500.0f) {
        *q = 8.0f;
    } else if (fc < 1000.0f) {
        *q = 8.0f + 2.0f * (fc - 500.0f) / 500.0f;
    } else if (fc < 2000.0f) {
        *q = 10.0f + 5.0f * (fc - 1000.0f) / 1000.0f;
    } else if (fs == 8000) {
        if (fc < 3000.0f)
            *q = 15.0f + 10.0f * (fc - 2000.0f) / 1000.0f;
        else if (fc <= 4000.0f)
            *q = 25.0f + 5.0f * (fc - 3000.0f) / 1000.0f;
    } else if (fc < 3000.0f) {
        *q = 15.0f + 5.0f * (fc - 2000.0f) / 1000.0f;
    } else if (fc < 4000.0f) {
        *q = 20.0f + 8.0f * (fc - 3000.0f) / 1000.0f;
    } else if (fc < 5000.0f) {
        *q = 28.0f + 5.0f * (fc - 4000.0f) / 1000.0f;
    } else if (fc < 6000.0f) {
        *q = 33.0f + 2.0f * (fc - 5000.0f) / 1000.0f;
    } else if (fc < 7000.0f) {
        *q = 35.0f + 2.0f * (fc - 6000.0f) / 1000.0f;
    } else if (fc <= 8000.0f) {
        *q = 37.0f + (fc - 7000.0f) / 1000.0f;
    }
    return 0;
}

// Second-order notch of fixed depth at the bin's centre frequency. Bin 0 (fc = 0: zero over
// zero in K/B) and bin 512 (tan(pi/2): a double pole on the unit circle) have no usable design.
extern "C" int HowlingFilterInit(HowlingFilter *f, int fs, int bin) {
    if (!f || !rate_supported(fs) || bin < 1 || bin > HOWLING_FILTER_BINS - 2) return -1;
    const float depth = kDepthDb;
    // Bins are fs / 1024 apart: bin 64 at 16000 Hz lies at 1000 Hz.
    const float fc = (float)(fs * bin) / 1024.0f;
    float q = 30.0f;
    HowlingFilterGetQ(fs, &q, fc);
    const float B = fc / q;
    const float K = (float)tan((double)(3.1415927f * fc / (float)fs));
    // A depth of 20 dB gives V = 10. At the centre frequency the numerator and denominator differ
    // only by this factor, so the gain there is 1 / V = 0.1, while at DC and at half the sample
    // rate both are equal and the gain is 1.
    const float V = (float)pow(10.0, (double)(depth / 20.0f));
    const float KB = K / B;
    const float K2 = K * K;
    const float den = 1.0f + V * K / B + K2;
    f->b0 = (1.0f + KB + K2) / den;
    f->b1 = 2.0f * (K2 - 1.0f) / den;
    f->b2 = (1.0f - KB + K2) / den;
    f->a1 = f->b1;
    f->a2 = (1.0f - V * K / B + K2) / den;
    f->w1 = f->w2 = 0.0f;
    f->depth = depth;
    f->bin = bin;
    f->bin_value = (float)bin;
    f->age = 0;
    // Clearing the links would cut a listed notch out of its chain, so a notch is designed before
    // it is added to a list.
    f->prev = f->next = nullptr;
    return 0;
}

extern "C" int HowlingFilterProcess(HowlingFilter *f, const float *in, float *out, int n) {
    if (!f || !in || !out || n < 1) return -1;
    const float a1 = f->a1, a2 = f->a2, b0 = f->b0, b1 = f->b1, b2 = f->b2;
    float w1 = f->w1, w2 = f->w2;
    for (int i = 0; i < n; i++) {
        // in[i] is read before out[i] is written, which is what permits one buffer for both. The
        // two states carry over to the next call, so successive hops must arrive in signal order
        // or the output jumps at the hop border.
        const float w = in[i] - a1 * w1 - a2 * w2;
        float y = b0 * w;
        y += b1 * w1;
        y += b2 * w2;
        w2 = w1;
        w1 = w;
        out[i] = y;
    }
    f->w1 = w1;
    f->w2 = w2;
    return 0;
}

extern "C" int HowlingFilterListCreate(HowlingFilterList **out) {
    if (!out) return -1;
    HowlingFilterList *list = static_cast<HowlingFilterList *>(calloc(1, sizeof(HowlingFilterList)));
    *out = list;
    return list ? 0 : -1;
}

extern "C" int HowlingFilterListFree(HowlingFilterList *list) {
    if (!list) return 0;
    HowlingFilter *f = list->head;
    for (int i = 0; i < list->count && f; i++) {
        // The link has to be read before the notch that holds it is freed.
        HowlingFilter *next = f->next;
        HowlingFilterFree(f);
        f = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
    return 0;
}

// Both links of f are overwritten, so f has to be dropped from its old list first; otherwise its
// former neighbours would still point at it.
extern "C" int HowlingFilterListAdd2Head(HowlingFilterList *list, HowlingFilter *f) {
    if (!list || !f) return -1;
    f->prev = nullptr;
    if (list->count == 0 || !list->head) {
        f->next = nullptr;
        list->head = list->tail = f;
    } else {
        f->next = list->head;
        list->head->prev = f;
        list->head = f;
    }
    list->count++;
    return 0;
}

extern "C" int HowlingFilterListAdd2Tail(HowlingFilterList *list, HowlingFilter *f) {
    if (!list || !f) return -1;
    f->next = nullptr;
    if (list->count == 0 || !list->tail) {
        f->prev = nullptr;
        list->head = list->tail = f;
    } else {
        f->prev = list->tail;
        list->tail->next = f;
        list->tail = f;
    }
    list->count++;
    return 0;
}

extern "C" int HowlingFilterListDrop(HowlingFilterList *list, HowlingFilter *f) {
    if (!list || !f) return -1;
    if (list->count < 1 || !list->head) return 0;  // nothing to unlink from
    // A single entry is both head and tail, so both pointers are cleared together; the head branch
    // below would leave tail on the dropped notch. Any other f leaves a one-entry list untouched.
    if (list->head == list->tail) {
        if (f == list->head) {
            list->head = list->tail = nullptr;
            list->count--;
        }
        return 0;
    }
    if (f == list->head) {
        list->head = f->next;
        if (list->head) list->head->prev = nullptr;
    } else if (f == list->tail) {
        list->tail = f->prev;
        if (list->tail) list->tail->next = nullptr;
    } else {
        if (f->prev) f->prev->next = f->next;
        if (f->next) f->next->prev = f->prev;
    }
    // The walks over a list stop at count, so it must match the chain: too low a count would hide
    // the notches at the end.
    list->count--;
    return 0;
}

extern "C" int HowlingFPoolCreate(HowlingFPool **out) {
    if (!out) return -1;
    *out = nullptr;
    HowlingFPool *pool = static_cast<HowlingFPool *>(calloc(1, sizeof(HowlingFPool)));
    if (!pool) return -1;
    // If the first list fails, the second is not attempted and its pointer is still null from
    // calloc, so all three free calls are valid.
    if (HowlingFilterListCreate(&pool->active) != 0 || HowlingFilterListCreate(&pool->recycled) != 0) {
        free(pool->active);
        free(pool->recycled);
        free(pool);
        return -1;
    }
    pool->created = 0;
    pool->initialised = 1;
    *out = pool;
    return 0;
}

extern "C" int HowlingFPoolMakeAndUpdateFilter(HowlingFPool *pool, int fs, const int32_t *flags, int) {
    if (!pool || pool->initialised != 1 || !flags || !rate_supported(fs)) return -1;
    // Bins 0 and 512 never get a notch (no finite design there).
    for (int bin = 1; bin < HOWLING_FILTER_BINS - 1; bin++) {
        if (flags[bin] == 0) continue;
        HowlingFilter *f = find_bin(pool->active, bin);
        if (f) {
            f->age = 0;
            continue;
        }
        // Looking in both lists before creating keeps at most one notch per bin in the whole pool,
        // which therefore never holds more than 511.
        f = find_bin(pool->recycled, bin);
        if (f) {
            // Back in use with the coefficients and states of its last use.
            f->age = 0;
            HowlingFilterListDrop(pool->recycled, f);
            HowlingFilterListAdd2Tail(pool->active, f);
            continue;
        }
        if (HowlingFilterCreate(&f) != 0) continue;  // out of memory: the bin waits for the next update
        // Cannot fail here: the rate was checked on entry and the loop stays within bins 1 to 511.
        HowlingFilterInit(f, fs, bin);
        HowlingFilterListAdd2Tail(pool->active, f);
        pool->created++;
    }
    // Ageing runs after the flags, so a notch flagged in this update leaves it with age 1. The
    // count is taken before the loop because each drop lowers it.
    HowlingFilter *f = pool->active->head;
    for (int i = 0, n = pool->active->count; i < n && f; i++) {
        HowlingFilter *next = f->next;  // f may move to the recycled list
        f->age++;
        if (f->age >= kRecycleAge) {
            HowlingFilterListDrop(pool->active, f);
            HowlingFilterListAdd2Tail(pool->recycled, f);
        }
        f = next;
    }
    return 0;
}

// Nothing is freed or redesigned: the notches wait in the recycled list and MakeAndUpdateFilter
// brings them back when their bins are flagged again.
extern "C" int HowlingFPoolRemoveAllFilter(HowlingFPool *pool) {
    if (!pool || !pool->active || !pool->recycled) return -1;
    HowlingFilter *f = pool->active->head;
    for (int i = 0, n = pool->active->count; i < n && f; i++) {
        HowlingFilter *next = f->next;
        HowlingFilterListDrop(pool->active, f);
        HowlingFilterListAdd2Tail(pool->recycled, f);
        f = next;
    }
    return 0;
}

extern "C" int HowlingFPoolRemoveFilterPins(HowlingFPool *pool, const float *mag, int, int, float reference) {
    if (!pool || !pool->active || !pool->recycled || !mag) return -1;
    HowlingFilter *f = pool->active->head;
    for (int i = 0, n = pool->active->count; i < n && f; i++) {
        HowlingFilter *next = f->next;
        if (f->bin >= 0 && f->bin < HOWLING_FILTER_BINS && f->age > 10) {
            const float m = mag[f->bin];
            // The logarithm is not multiplied by 10, so 0.5 stands for 5 dB. A bin at 6000 against
            // a reference of 2e7 gives 3.6e7 / 2e7 = 1.8, a logarithm of about 0.26, and its notch
            // is recycled.
            if (m >= 5000.0f && log10((double)(m * m / reference)) < 0.5) {
                HowlingFilterListDrop(pool->active, f);
                HowlingFilterListAdd2Tail(pool->recycled, f);
            }
        }
        f = next;
    }
    return 0;
}

extern "C" int HowlingFPoolProcess(HowlingFPool *pool, float *in, float *out, int n) {
    if (!pool || !pool->active || !in || !out || n < 1) return -1;
    float *src = in, *dst = out;
    HowlingFilter *f = pool->active->head;
    for (int i = 0; i < pool->active->count && f; i++, f = f->next) {
        HowlingFilterProcess(f, src, dst, n);
        // The buffers swap roles after each notch, so the output of one is the input of the next
        // without a copy.
        float *t = src;
        src = dst;
        dst = t;
    }
    // After an even number of notches, zero included, the signal lies in the in buffer and must be
    // copied. With three notches it already ends in out.
    if (src != out) memcpy(out, src, sizeof(float) * (size_t)n);
    return 0;
}

extern "C" int HowlingFPoolFree(HowlingFPool *pool) {
    if (!pool) return 0;
    // HowlingFilterListFree releases the notches but not the list records, so those are freed
    // separately, and only afterwards.
    HowlingFilterListFree(pool->active);
    HowlingFilterListFree(pool->recycled);
    free(pool->active);
    free(pool->recycled);
    free(pool);
    return 0;
}
