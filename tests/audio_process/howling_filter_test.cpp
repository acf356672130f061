// The feedback suppressor's notch pool: notch design and response, the lists, and the pool's
// create / refresh / recycle / reuse cycle and cascade.
#include <math.h>
#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "failing_calloc.h"
#include "howling_filter.h"

namespace {

// |H| in dB at f Hz from the notch's coefficients, in double precision.
double response_db(const HowlingFilter &f, double hz, int fs) {
    // The transfer function is evaluated at z = e^(jw). Since z^-1 is cos w - j sin w, both
    // imaginary parts carry a minus sign. The leading 1.0 in the denominator stands for a0, so the
    // stored coefficients must already be divided by it.
    const double w = 2.0 * M_PI * hz / fs;
    const double nr = f.b0 + f.b1 * cos(w) + f.b2 * cos(2 * w), ni = -f.b1 * sin(w) - f.b2 * sin(2 * w);
    const double dr = 1.0 + f.a1 * cos(w) + f.a2 * cos(2 * w), di = -f.a1 * sin(w) - f.a2 * sin(2 * w);
    return 10.0 * log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

// Designs one notch on the stack, outside any pool. The failure check has to be EXPECT, because
// ASSERT returns without a value and will not compile in a function that returns one.
HowlingFilter design(int fs, int bin) {
    HowlingFilter f{};
    EXPECT_EQ(HowlingFilterInit(&f, fs, bin), 0);
    return f;
}

// One int32 flag per bin, the form the pool update reads. Bins must lie below HOWLING_FILTER_BINS,
// since the index is not checked here.
std::vector<int32_t> flags_of(std::initializer_list<int> bins) {
    std::vector<int32_t> flags(HOWLING_FILTER_BINS, 0);
    for (int b : bins) flags[(size_t)b] = 1;
    return flags;
}

std::vector<int> bins_of(const HowlingFilterList *l) {
    std::vector<int> bins;
    const HowlingFilter *f = l->head;
    // The walk stops at count or at a null link, whichever comes first. A wrong count or a broken
    // chain then shows up as a wrong list of bins instead of an endless loop.
    for (int i = 0; i < l->count && f; i++, f = f->next) bins.push_back(f->bin);
    return bins;
}

// Returns the record itself rather than a copy, so tests can compare addresses to tell a reused
// notch from a new one, and can also set its age.
HowlingFilter *find(const HowlingFilterList *l, int bin) {
    HowlingFilter *f = l->head;
    for (int i = 0; i < l->count && f; i++, f = f->next)
        if (f->bin == bin) return f;
    return nullptr;
}

// Owns one pool for the length of a test, so created starts from zero each time. hop makes the two
// updates in a fixed order, and the ages tested below depend on that order.
struct Pool {
    HowlingFPool *p = nullptr;
    Pool() { EXPECT_EQ(HowlingFPoolCreate(&p), 0); }
    ~Pool() { HowlingFPoolFree(p); }
    // One hop of the suppressor: RESULT, then HISTORY.
    void hop(const std::vector<int32_t> &result, const std::vector<int32_t> &history) {
        // A flagged notch comes out of an update with age 1, and an unflagged one grows older by
        // 1. A flag in RESULT alone therefore leaves age 2 after the hop, while a flag in HISTORY
        // leaves age 1.
        ASSERT_EQ(HowlingFPoolMakeAndUpdateFilter(p, 16000, result.data(), 0), 0);
        ASSERT_EQ(HowlingFPoolMakeAndUpdateFilter(p, 16000, history.data(), 0), 0);
    }
};

const std::vector<int32_t> kNone(HOWLING_FILTER_BINS, 0);

}  // namespace

TEST(HowlingFilter, DesignOfKnownBins) {
    const HowlingFilter f64 = design(16000, 64);  // 1000 Hz, q 10, B 100, K = tan(pi/16)
    // With KB = K / B = 0.19891 / 100 and den = 1 + 10 KB + K^2 = 1.05946, b0 = (1 + KB + K^2) /
    // den = 1.04156 / 1.05946 = 0.98310. b2 has the same form with KB subtracted.
    EXPECT_NEAR(f64.b0, 0.9831026, 1e-6);
    EXPECT_NEAR(f64.b1, -1.813067, 1e-6);
    // Both middle coefficients are 2 (K^2 - 1) / den. That shared value is also why both vanish at
    // a quarter of the sample rate, where K is 1.
    EXPECT_FLOAT_EQ(f64.a1, f64.b1);
    EXPECT_NEAR(f64.b2, 0.9793475, 1e-6);
    EXPECT_NEAR(f64.a2, 0.9624501, 1e-6);
    EXPECT_EQ(f64.bin, 64);
    EXPECT_FLOAT_EQ(f64.bin_value, 64.0f);
    EXPECT_FLOAT_EQ(f64.depth, 20.0f);
    EXPECT_EQ(f64.age, 0);
    EXPECT_EQ(f64.prev, nullptr);

    const HowlingFilter f256 = design(16000, 256);  // 4000 Hz: K = 1, so b1 = a1 = 0
    EXPECT_NEAR(f256.b1, 0.0, 1e-6);
    EXPECT_NEAR(f256.a1, 0.0, 1e-6);

    // Bin 32: fc 500 Hz with q 8, so K/B = K * 8 / 500.
    const HowlingFilter f32 = design(16000, 32);
    // KB counts once in the numerator and ten times in the denominator. At the centre frequency
    // the other terms cancel, which leaves a gain of 1/10, or -20 dB.
    const double K = tan(M_PI * 500.0 / 16000.0), KB = K * 8.0 / 500.0, den = 1 + 10 * KB + K * K;
    EXPECT_NEAR(f32.b0, (1 + KB + K * K) / den, 1e-6);
    EXPECT_NEAR(f32.a2, (1 - 10 * KB + K * K) / den, 1e-6);
    float q = 0;
    EXPECT_EQ(HowlingFilterGetQ(16000, &q, 500.0f), 0);
    EXPECT_FLOAT_EQ(q, 8.0f);
}

// Q follows the centre frequency in pieces. A jump at a join would give neighbouring bins clearly
// different notch widths, so the value just under each join must meet the value at it.
TEST(HowlingFilter, WidthTableIsContinuousAtEveryJoin) {
    struct Rate {
        int fs;
        std::vector<float> joins;
        float top_fc, top_q;
    } rates[] = {{16000, {500, 1000, 2000, 3000, 4000, 5000, 6000, 7000}, 8000, 38},
                 {8000, {500, 1000, 2000, 3000}, 4000, 30}};
    for (const Rate &r : rates) {
        SCOPED_TRACE(r.fs);
        for (float j : r.joins) {
            float below = -1, at = -1;
            HowlingFilterGetQ(r.fs, &below, j - 0.01f);
            HowlingFilterGetQ(r.fs, &at, j);
            // The tolerance leaves room for the slope. Q rises from 8 at 500 Hz to 10 at 1000 Hz,
            // about 0.004 per Hz, so 0.01 Hz accounts for only some 0.00004.
            EXPECT_NEAR(below, at, 1e-3) << j;
        }
        float q = -1;
        HowlingFilterGetQ(r.fs, &q, 100.0f);
        EXPECT_FLOAT_EQ(q, 8.0f);
        // The last frequency of the table, half the sample rate, still belongs to it.
        HowlingFilterGetQ(r.fs, &q, r.top_fc);
        EXPECT_FLOAT_EQ(q, r.top_q);
        q = 77.0f;  // beyond the table: left as it was
        HowlingFilterGetQ(r.fs, &q, r.top_fc + 1.0f);
        EXPECT_FLOAT_EQ(q, 77.0f);
    }
    float q = 5;
    // An unsupported rate is reported by the return value, and the caller's q is left untouched.
    EXPECT_EQ(HowlingFilterGetQ(44100, &q, 1000.0f), -1);
    EXPECT_FLOAT_EQ(q, 5.0f);
}

TEST(HowlingFilter, NotchIsTwentyDbDeepAndNarrow) {
    for (int fs : {16000, 8000}) {
        for (int bin : {20, 64, 200, 300, 500}) {
            // This leaves out just bin 500 at 8000 Hz, whose centre is 3906.25 Hz, close under the
            // half rate of 4000 Hz.
            if (fs == 8000 && bin > 480) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << fs << " Hz bin " << bin);
            const HowlingFilter f = design(fs, bin);
            // Bins are spaced fs / 1024 apart: bin 64 is 1000 Hz at 16000 Hz and 500 Hz at 8000
            // Hz.
            const double fc = (double)fs * bin / 1024.0;
            EXPECT_NEAR(response_db(f, fc, fs), -20.0, 0.05);
            EXPECT_NEAR(response_db(f, fc + 300.0, fs), 0.0, 0.5);
            // Bin 20 at 8000 Hz is centred on 156.25 Hz, so a probe 300 Hz lower would fall below
            // zero. At 16000 Hz the same bin is at 312.5 Hz and is still probed, at 12.5 Hz.
            if (fc > 300.0) {
                EXPECT_NEAR(response_db(f, fc - 300.0, fs), 0.0, 0.5);
            }
        }
    }
    // The running filter: a steady tone at fc leaves at a tenth of its amplitude.
    HowlingFilter f = design(16000, 64);
    std::vector<float> x(32000), y(x.size());
    for (size_t i = 0; i < x.size(); i++) x[i] = 1000.0f * (float)sin(2.0 * M_PI * 1000.0 * (double)i / 16000.0);
    ASSERT_EQ(HowlingFilterProcess(&f, x.data(), y.data(), (int)x.size()), 0);
    float peak = 0;
    // Only the last 1600 of 32000 samples are read, when the start-up transient has died away.
    // They hold 100 periods of 16 samples each, so the crest of the tone falls on a sample.
    for (size_t i = x.size() - 1600; i < x.size(); i++) peak = fmaxf(peak, fabsf(y[i]));
    EXPECT_NEAR(peak, 100.0f, 3.0f);
}

TEST(HowlingFilter, RefusalsAndEdgeBins) {
    HowlingFilter f{};
    EXPECT_EQ(HowlingFilterInit(nullptr, 16000, 64), -1);
    EXPECT_EQ(HowlingFilterInit(&f, 44100, 64), -1);
    // Usable bins are 1 to 511. At bin 0 the centre frequency is zero and K / B would divide by
    // it; at bin 512 it is half the sample rate, where the tangent has no finite value.
    for (int bin : {0, 512, -1, 513}) EXPECT_EQ(HowlingFilterInit(&f, 16000, bin), -1) << bin;
    EXPECT_EQ(HowlingFilterInit(&f, 8000, 64), 0);
    EXPECT_EQ(HowlingFilterCreate(nullptr), -1);
    // The free functions take null as nothing to do and return 0, unlike the calls around them,
    // which refuse it with -1.
    EXPECT_EQ(HowlingFilterFree(nullptr), 0);
    EXPECT_EQ(HowlingFilterListFree(nullptr), 0);
    EXPECT_EQ(HowlingFPoolFree(nullptr), 0);
    EXPECT_EQ(HowlingFilterListAdd2Head(nullptr, &f), -1);
    EXPECT_EQ(HowlingFilterListAdd2Tail(nullptr, &f), -1);
    EXPECT_EQ(HowlingFilterListDrop(nullptr, &f), -1);
    EXPECT_EQ(HowlingFilterProcess(&f, nullptr, nullptr, 4), -1);

    Pool pool;
    float buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(HowlingFilterListAdd2Tail(pool.p->active, nullptr), -1);
    EXPECT_EQ(HowlingFPoolMakeAndUpdateFilter(nullptr, 16000, kNone.data(), 0), -1);
    EXPECT_EQ(HowlingFPoolMakeAndUpdateFilter(pool.p, 44100, kNone.data(), 0), -1);
    EXPECT_EQ(HowlingFPoolMakeAndUpdateFilter(pool.p, 16000, nullptr, 0), -1);
    // The rate is passed with each update, so a pool accepts 8000 Hz here and 16000 Hz in the hops
    // below.
    EXPECT_EQ(HowlingFPoolMakeAndUpdateFilter(pool.p, 8000, kNone.data(), 0), 0);
    EXPECT_EQ(HowlingFPoolProcess(nullptr, buf, buf, 4), -1);
    EXPECT_EQ(HowlingFPoolProcess(pool.p, buf, buf, 0), -1);
    EXPECT_EQ(HowlingFPoolRemoveAllFilter(nullptr), -1);
    pool.p->initialised = 0;
    EXPECT_EQ(HowlingFPoolMakeAndUpdateFilter(pool.p, 16000, kNone.data(), 0), -1);
    // Set back because the hop below asserts that its updates succeed.
    pool.p->initialised = 1;

    // Flags on bins 0 and 512 make no notch: the hop passes unchanged.
    pool.hop(flags_of({0, 512}), flags_of({0, 512}));
    EXPECT_EQ(pool.p->active->count, 0);
    EXPECT_EQ(pool.p->created, 0);
    float in[4] = {5, -6, 7, -8}, out[4] = {};
    EXPECT_EQ(HowlingFPoolProcess(pool.p, in, out, 4), 0);
    // With no active notch the samples are copied without arithmetic, hence the exact comparison.
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], in[i]);
}

// The list links the caller's own records and does not copy them, so stack records can be
// inspected through their prev and next.
TEST(HowlingFilterList, AddAndDropCases) {
    HowlingFilterList *l = nullptr;
    ASSERT_EQ(HowlingFilterListCreate(&l), 0);
    HowlingFilter a{}, b{}, c{}, stranger{};
    a.bin = 1, b.bin = 2, c.bin = 3;

    HowlingFilterListAdd2Tail(l, &a);
    EXPECT_EQ(HowlingFilterListDrop(l, &stranger), 0);  // not the only record: unchanged
    EXPECT_EQ(l->count, 1);
    EXPECT_EQ(l->head, &a);
    EXPECT_EQ(HowlingFilterListDrop(l, &a), 0);  // the only record: empty
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(l->head, nullptr);
    EXPECT_EQ(l->tail, nullptr);

    HowlingFilterListAdd2Tail(l, &b);
    HowlingFilterListAdd2Head(l, &a);
    HowlingFilterListAdd2Tail(l, &c);
    EXPECT_EQ(bins_of(l), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.prev, nullptr);
    EXPECT_EQ(c.next, nullptr);
    EXPECT_EQ(b.prev, &a);
    EXPECT_EQ(b.next, &c);

    HowlingFilterListDrop(l, &b);  // middle
    EXPECT_EQ(bins_of(l), (std::vector<int>{1, 3}));
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.prev, &a);
    EXPECT_EQ(b.next, &c);  // the dropped record's links are left as they were
    // b returns still carrying its old links. The order is now 1, 3, 2, so the two drops that
    // follow take the head and then the tail.
    HowlingFilterListAdd2Tail(l, &b);
    HowlingFilterListDrop(l, &a);  // head
    EXPECT_EQ(l->head, &c);
    EXPECT_EQ(c.prev, nullptr);
    HowlingFilterListDrop(l, &b);  // tail
    EXPECT_EQ(l->tail, &c);
    EXPECT_EQ(c.next, nullptr);
    EXPECT_EQ(l->count, 1);
    l->head = l->tail = nullptr;  // the records are on the stack: only the list record is freed
    l->count = 0;
    free(l);
}

TEST(HowlingFPool, RefreshRecycleAndReuse) {
    Pool pool;
    pool.hop(flags_of({64, 100}), kNone);
    ASSERT_EQ(pool.p->active->count, 2);
    HowlingFilter *n64 = find(pool.p->active, 64);
    ASSERT_NE(n64, nullptr);
    EXPECT_EQ(n64->age, 2);  // flagged in RESULT only
    pool.hop(kNone, flags_of({64}));
    EXPECT_EQ(find(pool.p->active, 64), n64);  // the same record, refreshed
    EXPECT_EQ(n64->age, 1);
    // created counts records allocated, so refreshing a notch does not raise it.
    EXPECT_EQ(pool.p->created, 2);

    // Idle hops age a notch by two: flagged last in RESULT it goes on the 24th, in HISTORY on
    // the 25th. Bin 100 has had one idle hop already.
    for (int idle = 1; idle <= 25; idle++) {
        pool.hop(kNone, kNone);
        // Bin 100 entered the loop at age 4. It has age 48 after pass 22 and reaches 50 on pass
        // 23, its 24th idle hop, when it leaves. Bin 64 entered at age 1, still stands at 49 after
        // pass 24 and leaves on pass 25.
        EXPECT_EQ(find(pool.p->active, 100) != nullptr, idle + 1 < 24) << idle;
        EXPECT_EQ(find(pool.p->active, 64) != nullptr, idle < 25) << idle;
    }
    EXPECT_EQ(pool.p->active->count, 0);
    // Expired notches are moved, not freed, which is what lets the next hop take one back.
    EXPECT_EQ(pool.p->recycled->count, 2);

    // Brought back: the same record at the tail of the active list; nothing new is created.
    pool.hop(flags_of({100}), kNone);
    EXPECT_EQ(pool.p->created, 2);
    EXPECT_EQ(pool.p->recycled->count, 1);
    EXPECT_EQ(bins_of(pool.p->active), (std::vector<int>{100}));
}

TEST(HowlingFPool, RemoveAllThenReflagKeepsTheStates) {
    Pool pool;
    pool.hop(flags_of({64, 65}), kNone);
    std::vector<float> in(160), out(160);
    // 0.39 radians per sample is about 993 Hz at 16000 Hz, close to bin 64, so that notch builds
    // up a state worth comparing.
    for (size_t i = 0; i < in.size(); i++) in[i] = 1000.0f * (float)sin(0.39 * (double)i);
    HowlingFPoolProcess(pool.p, in.data(), out.data(), 160);
    HowlingFilter *n64 = find(pool.p->active, 64);
    ASSERT_NE(n64, nullptr);
    const float w1 = n64->w1, w2 = n64->w2;
    // The state must be nonzero here, or the equality below could not tell a kept state from a
    // cleared one.
    ASSERT_NE(w1, 0.0f);
    EXPECT_EQ(HowlingFPoolRemoveAllFilter(pool.p), 0);
    EXPECT_EQ(pool.p->active->count, 0);
    EXPECT_EQ(pool.p->recycled->count, 2);
    pool.hop(flags_of({64}), kNone);
    EXPECT_EQ(find(pool.p->active, 64), n64);
    // Neither recycling nor reuse resets the filter memory, so a notch that comes back carries on
    // from its last samples.
    EXPECT_EQ(n64->w1, w1);
    EXPECT_EQ(n64->w2, w2);
    EXPECT_EQ(pool.p->created, 2);
}

TEST(HowlingFPool, CascadeOfZeroToThreeNotches) {
    const int bins[] = {40, 64, 90};
    std::vector<float> x(160);
    // The ramp repeating every 7 samples adds harmonics to the sine, so the notches act on more
    // than one frequency.
    for (size_t i = 0; i < x.size(); i++) x[i] = 3000.0f * (float)sin(0.3 * (double)i) + (float)(i % 7) * 100.0f;
    for (int n = 0; n <= 3; n++) {
        SCOPED_TRACE(n);
        Pool pool;
        std::vector<int32_t> flags(HOWLING_FILTER_BINS, 0);
        for (int i = 0; i < n; i++) flags[(size_t)bins[i]] = 1;
        pool.hop(flags, kNone);
        // Reference: the same notches one after the other on a copy.
        std::vector<float> expect = x;
        // The reference runs in rising bin order. The order of linear filters changes only
        // rounding, but the comparison allows just a few units in the last place.
        for (int i = 0; i < n; i++) {
            HowlingFilter f = design(16000, bins[i]);
            HowlingFilterProcess(&f, expect.data(), expect.data(), 160);
        }
        // The output starts at -1 so that a sample the pool failed to write would stand out.
        std::vector<float> in = x, out(160, -1.0f);
        ASSERT_EQ(HowlingFPoolProcess(pool.p, in.data(), out.data(), 160), 0);
        for (size_t i = 0; i < out.size(); i++) ASSERT_FLOAT_EQ(out[i], expect[i]) << i;
        // From two notches on, callers must treat in as spent after the call.
        if (n <= 1) {
            EXPECT_EQ(in, x);  // in is only a work buffer from the second notch on
        } else if (n == 2) {
            EXPECT_NE(in, x);
        }

        Pool same;  // in and out the same buffer
        same.hop(flags, kNone);
        std::vector<float> io = x;
        HowlingFPoolProcess(same.p, io.data(), io.data(), 160);
        EXPECT_EQ(io, out);
    }
}

TEST(HowlingFPool, EveryInnerBinFlagged) {
    Pool pool;
    std::vector<int32_t> all(HOWLING_FILTER_BINS, 1);
    pool.hop(all, all);
    // The second update of the hop finds the records made by the first, so there are 511 and not
    // twice as many. The flags on bins 0 and 512 are passed over.
    EXPECT_EQ(pool.p->active->count, 511);
    EXPECT_EQ(pool.p->created, 511);
    EXPECT_EQ(find(pool.p->active, 0), nullptr);
    EXPECT_EQ(find(pool.p->active, 512), nullptr);
    std::vector<float> in(160, 100.0f), out(160);
    EXPECT_EQ(HowlingFPoolProcess(pool.p, in.data(), out.data(), 160), 0);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

TEST(HowlingFPool, UnallocatedNotchWaitsForTheNextUpdate) {
#ifndef DRAVIK_FAILING_CALLOC
    GTEST_SKIP() << "allocation failure is injected only without sanitizers";
#else
    Pool pool;
    // The switch is on for this one call and is cleared before any check runs, so later
    // allocations are not affected.
    g_fail_calloc = true;
    const int r = HowlingFPoolMakeAndUpdateFilter(pool.p, 16000, flags_of({64}).data(), 0);
    g_fail_calloc = false;
    // A failed allocation is not an error for the update. The notch is simply not made, and a bin
    // flagged again on a later hop gets another try.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(pool.p->active->count, 0);
    EXPECT_EQ(pool.p->created, 0);
    pool.hop(flags_of({64}), kNone);
    EXPECT_EQ(bins_of(pool.p->active), (std::vector<int>{64}));
    EXPECT_EQ(pool.p->created, 1);
#endif
}

// Weak old notches go to the recycled list: age above 10, bin magnitude at least 5000, and the
// bin's power less than about 3.16 times the reference (log10 below 0.5).
TEST(HowlingFPool, RemoveFilterPinsRecyclesWeakOldNotches) {
    struct Case {
        const char *why;
        int age;
        float mag;
        bool recycled;
    } cases[] = {
        {"weak and old", 11, 5000.0f, true},
        {"age 10 is not old", 10, 5000.0f, false},
        {"below 5000 is left alone", 11, 4999.0f, false},
        {"3.17 times the reference is strong", 11, 5000.0f * 1.7804f, false},
        {"3.15 times the reference is weak", 11, 5000.0f * 1.7748f, true},
    };
    const float reference = 2.5e7f;  // 5000^2
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Pool pool;
        pool.hop(flags_of({64, 90}), kNone);
        HowlingFilter *f = find(pool.p->active, 64);
        ASSERT_NE(f, nullptr);
        // Age is written directly, as the single hop above leaves it at only 2.
        f->age = c.age;
        find(pool.p->active, 90)->age = 20;  // old but strong: stays
        // The other bins are far above the limit: 1e12 / 2.5e7 = 40000, with log10 about 4.6. This
        // keeps bin 90 active whatever its age.
        std::vector<float> mag(HOWLING_FILTER_BINS, 1e6f);
        mag[64] = c.mag;
        ASSERT_EQ(HowlingFPoolRemoveFilterPins(pool.p, mag.data(), 0, 0, reference), 0);
        // The same record must be in exactly one of the two lists, which shows it was moved and
        // not copied.
        EXPECT_EQ(find(pool.p->recycled, 64) == f, c.recycled);
        EXPECT_EQ(find(pool.p->active, 64) == f, !c.recycled);
        EXPECT_NE(find(pool.p->active, 90), nullptr);
    }
}
