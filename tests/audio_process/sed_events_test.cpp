// Event detection: the median filter against numpy and the detection rules.
#include <cmath>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "numpy_reference.h"
#include "sed_events.h"

namespace {

// Checks the in-place median filter and the two detectors that turn rows of per-class
// probabilities into a list of events. The filter is compared with a NumPy run, with windows
// worked by hand and with a plain sort of every window. The detection tests feed small rows
// through a detector and read the list back as plain values, in order. One list serves several
// calls within a test, so events left over from an earlier call would show up as extra entries.
// ListPtr frees the list when the test leaves, also after a fatal assertion.
struct ListDeleter {
    void operator()(sed_events_result *l) const { sed_events_result_free(l); }
};
using ListPtr = std::unique_ptr<sed_events_result, ListDeleter>;

// The reference holds its cases back to back, so the loops must visit lengths and frame counts in
// the order they were written. One length takes 3 rows of 1 to 20 frames, 630 values, and the four
// lengths take 2520.
TEST(SedMedian, MatchesNumpy) {
    NumpyReference ref;
    ASSERT_TRUE(ref.run("mel_reference.py")) << ref.error();
    auto in = ref.load_float("median_in.f64");
    auto want = ref.load("median_out.f64");
    ASSERT_EQ(in.size(), want.size());
    size_t pos = 0;
    for (int length : {1, 2, 8, 9}) {
        for (int frames = 1; frames <= 20; ++frames) {
            ASSERT_LE(pos + 3u * frames, in.size());
            std::vector<float> rows(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + 3u * frames));
            apply_median_filter(rows.data(), 3, frames, length);
            for (int i = 0; i < 3 * frames; ++i)
                ASSERT_EQ(rows[i], static_cast<float>(want[pos + i])) << "length " << length << " frames " << frames << " at " << i;
            pos += 3u * frames;
        }
    }
    // Values left unread would mean that the loops and the script disagree about the cases.
    EXPECT_EQ(pos, in.size());
}

// The window reaches length / 2 frames to each side, is cut at the ends of the row, and yields the
// sorted element at index size / 2. With length 9, frame 0 therefore sees frames 0 to 4 and takes
// index 2.
TEST(SedMedian, ShrinksAtTheEdges) {
    std::vector<float> p = {0, 0, 1, 1, 1, 0, 0, 0, 0, 0};
    apply_median_filter(p.data(), 1, 10, 9);
    EXPECT_EQ(p[0], 1.0f);  // 0, 0, 1, 1, 1: the upper middle
    std::vector<float> two = {0.2f, 0.8f};
    apply_median_filter(two.data(), 1, 2, 2);  // an even count takes the upper of the middle two
    EXPECT_EQ(two[0], 0.8f);
    EXPECT_EQ(two[1], 0.8f);
    std::vector<float> nan = {0.3f, NAN, 0.1f, NAN, 0.2f};
    apply_median_filter(nan.data(), 1, 5, 3);  // NaN sorts above every number
    EXPECT_TRUE(std::isnan(nan[0]));  // {0.3, NaN}: the upper one
    EXPECT_EQ(nan[1], 0.3f);          // {0.1, 0.3, NaN}
    EXPECT_EQ(nan[3], 0.2f);          // {0.1, 0.2, NaN}
    std::vector<float> big = {0.1f, 0.9f, 0.5f};
    // A length far beyond the row makes every window the whole row: 0.1, 0.5, 0.9 sorted, index 1.
    apply_median_filter(big.data(), 1, 3, 1000000);
    EXPECT_EQ(big[0], 0.5f);
}

// The sliding window against sorting every window afresh, with ties and NaNs in the rows and
// lengths from even ones to beyond the row.
TEST(SedMedian, SlidingWindowMatchesSortingEachWindow) {
    std::mt19937 rng(7);
    const float values[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, NAN};
    for (int frames : {1, 7, 9, 10, 250}) {
        for (int length : {2, 3, 9, 10, 40, 300}) {
            std::vector<float> p(static_cast<size_t>(4 * frames));
            // About a third of the values come from the short table, which makes ties and NaNs
            // frequent; the rest are thousandths below 1.
            for (float &v : p) v = (rng() % 3 == 0) ? values[rng() % 6] : static_cast<float>(rng() % 1000) / 1000.0f;
            std::vector<float> want(p.size());
            const int half = length / 2;
            for (int c = 0; c < 4; ++c)
                for (int t = 0; t < frames; ++t) {
                    std::vector<float> w(p.begin() + c * frames + std::max(0, t - half),
                                         p.begin() + c * frames + std::min(frames - 1, t + half) + 1);
                    // A plain less-than is no valid ordering for std::sort once NaNs are present.
                    // This one puts NaN after every number and treats two NaNs as equal.
                    std::sort(w.begin(), w.end(), [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
                    want[static_cast<size_t>(c * frames + t)] = w[w.size() / 2];
                }
            // The filter overwrites p, so the expected values have to be complete before this
            // call.
            apply_median_filter(p.data(), 4, frames, length);
            for (size_t i = 0; i < p.size(); ++i) {
                // NaN never compares equal to itself and needs its own check.
                if (std::isnan(want[i])) {
                    ASSERT_TRUE(std::isnan(p[i])) << "frames " << frames << " length " << length << " at " << i;
                } else {
                    ASSERT_EQ(p[i], want[i]) << "frames " << frames << " length " << length << " at " << i;
                }
            }
        }
    }
}

struct Ev {
    int c, s, e;
    float peak;
};

std::vector<Ev> events(const sed_events_result *l) {
    std::vector<Ev> v;
    for (int i = 0; i < l->count; ++i)
        v.push_back({l->events[i].class_id, l->events[i].start_frame, l->events[i].end_frame, l->events[i].peak});
    return v;
}

// The comparison is by position, so order counts too. A size mismatch returns from this helper
// before anything is indexed, but the calling test goes on.
void expect_events(const sed_events_result *l, const std::vector<Ev> &want) {
    auto got = events(l);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].c, want[i].c) << i;
        EXPECT_EQ(got[i].s, want[i].s) << i;
        EXPECT_EQ(got[i].e, want[i].e) << i;
        EXPECT_EQ(got[i].peak, want[i].peak) << i;
    }
}

TEST(SedDetect, RunsAtOrAboveTheThresholdBecomeEvents) {
    ListPtr list(sed_events_result_init(10));
    std::vector<float> p = {0.1f, 0.3f, 0.3f, 0.1f, 0.4f};
    // The arguments after the frame count are the tail and the median length; 0 and 0 scan the
    // whole row unfiltered. End frames are inclusive: frames 1 and 2 give the event 1 to 2.
    sed_detect_events(p.data(), 1, 5, 0, 0, list.get(), 0.2f);
    expect_events(list.get(), {{0, 1, 2, 0.3f}, {0, 4, 4, 0.4f}});  // the last stays open to the end
    // The list still holds two events here; getting two again and not four shows that this
    // detector clears it as well.
    at_detect_events(p.data(), 1, 5, list.get(), 0.2f);
    expect_events(list.get(), {{0, 1, 2, 0.3f}, {0, 4, 4, 0.4f}});

    std::vector<float> eq = {0.2f, 0.1f, 0.5f, 0.7f, 0.6f, 0.0f};
    // A median length of 1 is a window of one frame and changes nothing. The peak is the largest
    // value of the run, 0.7 out of 0.5, 0.7 and 0.6.
    sed_detect_events(eq.data(), 1, 6, 0, 1, list.get(), 0.2f);
    expect_events(list.get(), {{0, 0, 0, 0.2f}, {0, 2, 4, 0.7f}});  // equality opens

    // Classes in ascending order, each in time order; the list is cleared first.
    std::vector<float> three = {
        0.0f, 0.9f, 0.0f, 0.9f,   // class 0
        0.0f, 0.0f, 0.0f, 0.0f,   // class 1
        0.5f, 0.5f, 0.0f, 0.0f,   // class 2
    };
    at_detect_events(three.data(), 3, 4, list.get(), 0.5f);
    expect_events(list.get(), {{0, 1, 1, 0.9f}, {0, 3, 3, 0.9f}, {2, 0, 1, 0.5f}});
}

TEST(SedDetect, TailAndMedian) {
    ListPtr list(sed_events_result_init(4));
    std::vector<float> p(250, 0.0f);
    for (int t = 150; t < 230; ++t) p[t] = 0.8f;
    p[240] = 0.9f;  // a one-frame spike
    // A tail of 50 looks at frames 200 to 249 only. The run that began at 150 is reported from
    // 200, and frame numbers still count from the start of the row.
    sed_detect_events(p.data(), 1, 250, 50, 0, list.get(), 0.5f);
    expect_events(list.get(), {{0, 200, 229, 0.8f}, {0, 240, 240, 0.9f}});
    // A tail of zero, of the full row, beyond it or below zero all scan the whole row.
    for (int tail : {0, 250, 300, -1}) {
        std::vector<float> q = p;
        sed_detect_events(q.data(), 1, 250, tail, 0, list.get(), 0.5f);
        expect_events(list.get(), {{0, 150, 229, 0.8f}, {0, 240, 240, 0.9f}});
    }
    // The median removes the spike and keeps the run; the tagging form filters nothing.
    std::vector<float> q = p;
    // Length 9 needs five high frames out of nine. Frame 150 sees 146 to 154 with five at 0.8 and
    // stays, frame 149 sees four and stays at 0, so the run keeps its exact edges. Working on a
    // copy leaves the spike in p for the next call.
    sed_detect_events(q.data(), 1, 250, 0, 9, list.get(), 0.5f);
    expect_events(list.get(), {{0, 150, 229, 0.8f}});
    at_detect_events(p.data(), 1, 250, list.get(), 0.5f);
    EXPECT_EQ(list->count, 2);
    // Without probabilities the list is not even cleared, so the two events of the previous call
    // remain.
    sed_detect_events(nullptr, 1, 250, 0, 9, list.get(), 0.5f);  // nothing happens
    EXPECT_EQ(list->count, 2);
}

TEST(SedEvents, ListGrowsByDoubling) {
    ListPtr list(sed_events_result_init(10));
    ASSERT_EQ(list->capacity, 10);
    std::vector<float> p(40, 0.0f);
    for (int t = 0; t < 40; t += 2) p[t] = 1.0f;  // 20 events
    at_detect_events(p.data(), 1, 40, list.get(), 0.5f);
    EXPECT_EQ(list->count, 20);
    EXPECT_EQ(list->capacity, 20);
    // Event 10 is the first one past the initial capacity; twenty events then fill the doubled
    // list exactly.
    EXPECT_EQ(list->events[10].start_frame, 20);
    EXPECT_EQ(list->events[19].end_frame, 38);
    EXPECT_EQ(sed_events_result_clear(list.get()), list.get());
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(sed_events_result_add(nullptr, 0, 0, 0, 0.0f), -1);
    // A requested capacity of 0 becomes 1, since doubling zero would never make room.
    ListPtr tiny(sed_events_result_init(0));
    ASSERT_EQ(tiny->capacity, 1);
    EXPECT_EQ(sed_events_result_add(tiny.get(), 3, 1, 2, 0.5f), 0);
    EXPECT_EQ(sed_events_result_add(tiny.get(), 4, 1, 2, 0.5f), 0);
    EXPECT_EQ(tiny->capacity, 2);
    EXPECT_EQ(tiny->events[1].class_id, 4);
}

}  // namespace
