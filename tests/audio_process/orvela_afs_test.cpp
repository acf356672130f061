// The feedback suppressor's front end, analysis and peak tracking.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "failing_calloc.h"
#include "orvela_afs.h"

namespace {

// Exercises a feedback suppressor both through its handle, one hop of 160 samples at a time, and
// through the separate steps of its core, on spectra and track lists written by hand. Loud hops
// collect in a 1024 sample frame; after three of them an analysis computes the spectrum, classes
// the frame, picks peaks, sets the reference level, follows the peaks as tracks and scores bins,
// and scored bins get notches. Tests that call the steps themselves keep this order, since a step
// reads what earlier ones left in the core. The log tests rebuild the expected text from that same
// state.
struct Afs {
    orvela_afs *h = nullptr;
    explicit Afs(const char *log = nullptr) {
        orvela_afs_cfg cfg;
        orvela_afs_cfg_init(&cfg);
        if (log) {
            cfg.enable_log = 1;
            snprintf(cfg.log_path, sizeof(cfg.log_path), "%s", log);
        }
        h = orvela_afs_create(&cfg);
        EXPECT_NE(h, nullptr);
    }
    ~Afs() { orvela_afs_destroy(h); }
    // Looks the core up at the time of the call. A reset that fails leaves it null, so a pointer
    // taken before a reset must not be used after it.
    afs_core_state *core() const { return h->core; }
    std::vector<float> hop(const std::vector<float> &in) {
        std::vector<float> out(160, -7.0f);
        EXPECT_EQ(orvela_afs_process(h, in.data(), out.data()), 0);
        return out;
    }
};

std::vector<float> tone_hop(double hz, double amp, int index) {
    std::vector<float> x(160);
    // The phase runs on from hop to hop through index * 160. 1250 Hz makes 12.5 periods per hop,
    // so starting again at zero would flip the sign at the seam and spread the line over other
    // bins.
    for (int i = 0; i < 160; i++) x[(size_t)i] = (float)(amp * sin(2.0 * M_PI * hz * (index * 160 + i) / 16000.0));
    return x;
}

// A core set up for direct work on its magnitude spectrum.
struct Core {
    afs_core_state *c = nullptr;
    Core() {
        EXPECT_EQ(afs_create_core(&c), 0);
        EXPECT_EQ(afs_init_core(c, 16000), 0);
    }
    ~Core() { afs_free_core(c); }
    void fill(float v) {
        for (int k = 0; k < AFS_BINS; k++) c->mag[k] = v;
    }
    // Does by hand what ends an analysis: the list just built becomes the previous one. Setting
    // the count to zero is enough to empty the other list; its old entries stay in place but no
    // longer count.
    void turnover() {
        afs_track_list t = c->prev;
        c->prev = c->curr;
        c->curr = t;
        c->tracked_count = c->prev.count;
        c->curr.count = 0;
    }
    // Writes one track entry and raises the count to cover it. Entries below i that were not set
    // would count as well, so lists are filled from index 0 upwards. tracked_count has to follow
    // prev.count, as in turnover().
    void set_prev(int i, float magn, int pin, int num, int freeze, int offset) {
        c->prev.magn[i] = magn, c->prev.pin[i] = pin, c->prev.num[i] = num;
        c->prev.freeze[i] = freeze, c->prev.offset[i] = offset;
        if (c->prev.count <= i) c->prev.count = i + 1;
        c->tracked_count = c->prev.count;
    }
};

}  // namespace

TEST(AfsCore, WindowHasFourZerosAtEachEnd) {
    const float *w = afs_window();
    // A plain 1024 point Hann window would have about 8.5e-5 at n = 3, far more than the 1e-7
    // allowed further down, so these eight end values are forced to zero. From n = 4, where the
    // window is about 1.5e-4, the Hann formula holds.
    for (int n = 0; n < 4; n++) {
        EXPECT_EQ(w[n], 0.0f);
        EXPECT_EQ(w[1023 - n], 0.0f);
    }
    for (int n = 4; n < 1020; n++) {
        ASSERT_NEAR(w[n], 0.5 - 0.5 * cos(2.0 * M_PI * n / 1023.0), 1e-7) << n;
        ASSERT_EQ(w[n], w[1023 - n]) << n;
    }
}

TEST(AfsCore, QuietGate) {
    struct Case {
        float sample;
        int quiet;
    } cases[] = {{0.0f, 1}, {325.0f, 1}, {-325.0f, 1}, {325.5f, 0}, {326.0f, 0}, {-326.0f, 0}};
    for (const Case &c : cases) {
        // One sample decides for the whole hop: the limit applies to its absolute value, 325 still
        // counts as quiet and 325.5 does not, while the other 159 samples stay at 100.
        std::vector<float> hop(160, 100.0f);
        hop[77] = c.sample;
        EXPECT_EQ(afs_is_quiet_frame(hop.data(), 160), c.quiet) << c.sample;
    }
    // Quiet hops pass bit-identical, are not counted and age no notch, even while notching.
    Afs afs;
    // A score written straight into result makes the next loud hop create a notch for bin 100,
    // without waiting for three analyses. The tone in that hop plays no part, as the first loud
    // hop triggers no analysis.
    afs.core()->result[100] = 3;
    afs.hop(tone_hop(1000, 8000, 0));
    ASSERT_EQ(afs.core()->pool->active->count, 1);
    const int age = afs.core()->pool->active->head->age;
    std::vector<float> quiet(160);
    for (int i = 0; i < 160; i++) quiet[(size_t)i] = (float)((i * 37) % 651 - 325) + 0.25f;
    EXPECT_EQ(afs.hop(quiet), quiet);
    EXPECT_EQ(afs.core()->hop_counter, 1);
    EXPECT_EQ(afs.core()->quiet, 1);
    EXPECT_EQ(afs.core()->pool->active->head->age, age);
}

TEST(AfsCore, FirstAnalysisOnTheThirdLoudHopOver544Zeros) {
    Afs afs;
    const std::vector<float> quiet(160, 0.0f);
    for (int h = 0; h < 3; h++) {
        EXPECT_EQ(afs.core()->analysis_count, 0);
        afs.hop(tone_hop(700, 5000, h));
        afs.hop(quiet);
    }
    EXPECT_EQ(afs.core()->analysis_count, 1);
    EXPECT_EQ(afs.core()->hop_counter, 0);
    // Three hops fill the newest 480 places, and the 1024 - 480 = 544 older ones are still zero
    // from the set-up.
    for (int n = 0; n < 544; n++) ASSERT_EQ(afs.core()->frame[n], 0.0f);
    for (int h = 0; h < 3; h++)
        for (int i = 0; i < 160; i++) ASSERT_EQ(afs.core()->frame[544 + h * 160 + i], tone_hop(700, 5000, h)[(size_t)i]);
}

TEST(AfsCore, SpectrumMatchesADoubleDft) {
    Core core;
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 3000.0f);
    std::vector<float> frame(1024);
    for (float &v : frame) v = g(rng);
    afs_apply_window(frame.data(), afs_window(), core.c->windowed, 1024);
    ASSERT_EQ(afs_compute_spectrum(core.c), 0);
    for (int k = 0; k <= 512; k++) {
        double re = 0, im = 0;
        for (int j = 0; j < 1024; j++) {
            const double x = (double)afs_window()[j] * frame[(size_t)j];
            re += x * cos(2 * M_PI * j * k / 1024.0);
            im -= x * sin(2 * M_PI * j * k / 1024.0);
        }
        // The core adds 1 to each magnitude, so a bin without signal reads 1 and not 0 and can be
        // divided by.
        const double expect = sqrt(re * re + im * im) + 1.0;
        ASSERT_NEAR(core.c->mag[k], expect, 1e-4 * expect + 0.05) << k;
    }
}

// Spectra made of a floor of 1 and a few lines (bin, power): each row reaches one branch of
// the class rules and of the peak limits that follow.
TEST(AfsCore, ClassRulesAndPeakLimits) {
    struct Line {
        int bin;
        double power;
    };
    // cls is 0 for speech, 1 for howling, 2 for both, 3 for noise, 4 for unknown and 5 for
    // background noise. Some rows differ in one power alone: with bin 10 at 4e10, a bin 100 of 45
    // times that power gives speech and howling, and 60 times gives howling.
    struct Case {
        const char *rule;
        std::vector<Line> lines;
        int cls;
        std::vector<int> allowed;  // bands 1 ... 4
    } cases[] = {
        {"R1 speech", {{20, 4e10}, {50, 1.6e11}}, 0, {0, 0, 0, 0}},
        {"R1 low ratio, strong", {{10, 6e10}, {100, 5.9e10}}, 0, {0, 0, 0, 0}},
        {"R1 low ratio, background", {{10, 4e10}, {100, 3.9e10}}, 5, {2, 2, 3, 4}},
        {"R1 speech and howling", {{10, 4e10}, {100, 1.8e12}}, 2, {0, 2, 0, 0}},
        {"R1 howling", {{10, 4e10}, {100, 2.4e12}}, 1, {0, 2, 0, 0}},
        {"R1 weak noise", {{10, 8.1e9}, {100, 8.1e9}}, 3, {2, 2, 3, 4}},
        {"R1 weak background", {{10, 2.5e10}, {100, 2.4e10}}, 5, {2, 2, 3, 4}},
        {"R1 weak unknown", {{10, 1.5e10}, {100, 1.4e10}}, 4, {0, 0, 0, 0}},
        {"R2 noise", {{10, 1e9}, {200, 1e9}}, 3, {2, 2, 3, 4}},
        {"R2 speech", {{10, 1e12}, {200, 1e12}}, 0, {0, 0, 0, 0}},
        {"R2 speech and howling", {{10, 1e12}, {200, 5e12}}, 2, {0, 0, 0, 0}},
        {"R2 unknown", {{10, 1e12}, {200, 4e12}}, 4, {0, 0, 0, 0}},
        {"R2 howling", {{10, 5e9}, {130, 3e11}, {300, 3e11}}, 1, {0, 0, 3, 4}},
        {"R3 unknown, T 100", {{5, 1e9}, {150, 1.5e11}, {450, 1.5e11}}, 4, {0, 0, 2, 3}},
        {"R4 howling", {{200, 1e8}}, 1, {0, 0, 3, 0}},
        {"R4 unknown", {{200, 1e6}, {10, 9e4}}, 4, {0, 0, 0, 0}},
        {"R5 speech", {{20, 6e10}, {40, 6e10}}, 0, {0, 0, 0, 0}},
        {"R5 unknown", {{20, 4e10}, {40, 4e10}}, 4, {0, 0, 0, 0}},
        {"R6 howling", {{110, 1e8}}, 1, {0, 2, 0, 0}},
        {"R6 unknown", {{5, 1e8}}, 4, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        // Each row gets a new core because a class can leave the peak limits as they were: the
        // noise and background rows expect the set-up values 2, 2, 3, 4.
        Core core;
        core.fill(1.0f);
        for (const Line &l : c.lines) core.c->mag[l.bin] = (float)sqrt(l.power);
        ASSERT_EQ(afs_classify_frame(core.c), 0);
        EXPECT_EQ(core.c->frame_class, c.cls) << "c " << core.c->centroid << " s " << core.c->spread;
        for (int b = 1; b <= 4; b++) EXPECT_EQ(core.c->peaks_allowed[b], c.allowed[(size_t)b - 1]) << b;
        EXPECT_EQ(core.c->restart, c.cls == 0 ? 1 : 0);
    }
}

TEST(AfsCore, PeakThresholdTiesAndBounds) {
    // A floor of 2000 is noise (class 3), so the limits after set-up (2, 2, 3, 4) apply.
    Core core;
    core.fill(2000.0f);
    core.c->mag[40] = 3000.0f;   // not above 3000: never a peak
    core.c->mag[45] = 3000.5f;   // a peak
    core.c->mag[63] = 5000.0f;   // band 1's second peak; its upper bound reaches 64
    core.c->mag[100] = 10000.0f;  // rises more than 1.5x at 97 and 103 stop its bounds
    // From bin 100 down the values fall to 6000 at bin 98, then 9100 exceeds 1.5 * 6000 = 9000, so
    // the lower bound is 98. Upwards, 3000 at bin 102 is followed by 4600, above 4500, which makes
    // 102 the upper bound.
    core.c->mag[99] = 8000.0f, core.c->mag[98] = 6000.0f, core.c->mag[97] = 9100.0f;
    core.c->mag[101] = 4000.0f, core.c->mag[102] = 3000.0f, core.c->mag[103] = 4600.0f;
    core.c->mag[300] = core.c->mag[310] = 7000.0f;  // a tie: the lower bin wins
    ASSERT_EQ(afs_classify_frame(core.c), 0);
    ASSERT_EQ(core.c->frame_class, 3);
    struct P {
        int bin, lower, upper;
    } expect[] = {{63, 46, 64}, {45, 32, 46}, {100, 98, 102}, {97, 64, 98}, {300, 256, 309}, {310, 309, 512}};
    // Peaks come band by band, the strongest first within a band. Neighbouring ranges share their
    // edge bin: the range of 45 ends at 46 where that of 63 starts, 97 ends at 98, and 310 starts
    // at 309.
    ASSERT_EQ(core.c->peak_count, 6);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(core.c->peaks[i].bin, expect[i].bin);
        EXPECT_EQ(core.c->peaks[i].lower, expect[i].lower);
        EXPECT_EQ(core.c->peaks[i].upper, expect[i].upper);
    }
}

TEST(AfsCore, ReferenceLevel) {
    Core core;
    core.fill(2000.0f);
    ASSERT_EQ(afs_classify_frame(core.c), 0);
    ASSERT_EQ(core.c->peak_count, 0);
    // Without a peak the level is a sum and not a mean: 481 bins of 2000 squared give 1.924e9,
    // while the single peak further down brings it to a mean of about 4e6.
    afs_estimate_noise_floor(core.c);
    EXPECT_FLOAT_EQ(core.c->reference, 481.0f * 4e6f);  // the plain sum of bins 32 ... 512

    core.c->mag[100] = 10000.0f;
    core.c->mag[99] = core.c->mag[101] = 6000.0f;
    afs_classify_frame(core.c);
    ASSERT_EQ(core.c->peak_count, 1);
    afs_estimate_noise_floor(core.c);
    const afs_peak &p = core.c->peaks[0];
    double S = 0;
    int n = 0;
    for (int k = 32; k <= 512; k++)
        if (k < p.lower || k > p.upper) S += (double)core.c->mag[k] * core.c->mag[k], n++;
    EXPECT_NEAR(core.c->reference, S / n, 1e-4 * S / n);
    // A peak's level is its power over the mean power of the bins outside its range: 1e8 against
    // about 4e6 is about 14 dB.
    EXPECT_NEAR(p.level_db, 10 * log10(1e8 / (S / n)), 1e-3);

    // A click: every bin equal, so the bounds cover bins 32 ... 512 and no bin is left for
    // the mean; the mean power of those bins stands in and everything stays finite.
    core.fill(5000.0f);
    afs_classify_frame(core.c);
    ASSERT_EQ(core.c->frame_class, 3);
    ASSERT_EQ(core.c->peak_count, 4);
    afs_estimate_noise_floor(core.c);
    EXPECT_NEAR(core.c->reference, 2.5e7f, 2.5e7f * 1e-5f);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(std::isfinite(core.c->peaks[i].level_db));
}

TEST(AfsCore, ClickRightAfterSetUpStaysFinite) {
    Afs afs;
    std::vector<float> hop(160, 0.0f);
    for (int h = 0; h < 3; h++) {
        hop.assign(160, 0.0f);
        // 400 is enough to pass the quiet gate at 325, so the first two hops count and the click
        // falls on the third, the one that triggers the analysis.
        hop[80] = h == 2 ? 5000.0f : 400.0f;
        for (float v : afs.hop(hop)) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_TRUE(std::isfinite(afs.core()->reference));
    EXPECT_GT(afs.core()->reference, 0.0f);
}

TEST(AfsTracking, SteadyToneTimeline) {
    Afs afs;
    // A bin is 16000 / 1024 = 15.625 Hz wide, so 1250 Hz falls exactly on bin 80.
    const int p = 80;  // 1250 Hz
    int hop = 0;
    auto analysis = [&] {
        for (int i = 0; i < 3; i++) afs.hop(tone_hop(1250.0, 8000.0, hop++));
    };
    auto curr_num = [&](int pin) {  // the latest list is PREV after the turnover
        const afs_track_list &l = afs.core()->prev;
        int best = 0;
        for (int i = 0; i < l.count; i++)
            if (l.pin[i] == pin && l.offset[i] == 0 && l.num[i] > best) best = l.num[i];
        return best;
    };
    analysis();
    EXPECT_NE(afs.core()->frame_class, 0);
    EXPECT_EQ(curr_num(p), 1);
    analysis();
    EXPECT_EQ(curr_num(p), 2);
    EXPECT_EQ(afs.core()->pool->active->count, 0);
    // A track scores from its third analysis on. The bins on both sides of the tone are flagged
    // too, which is why at least three notches are expected.
    analysis();
    EXPECT_EQ(curr_num(p), 3);
    EXPECT_GE(afs.core()->result[p], 3);
    EXPECT_GE(afs.core()->result[p - 1], 3);
    EXPECT_GE(afs.core()->result[p + 1], 3);
    // The same call ran the pool update: the notches exist.
    EXPECT_GE(afs.core()->pool->active->count, 3);
    // HISTORY is set some analyses after the first score; which one is left open here, and the
    // bound of 25 ends the loop if the flag stays clear.
    for (int a = 4; a <= 25 && afs.core()->history[p] == 0; a++) analysis();
    EXPECT_EQ(afs.core()->history[p], 1);
    analysis();
    EXPECT_NE(afs.core()->result[p], 0);  // HISTORY keeps it flagged while a new track starts
}

TEST(AfsTracking, WeakCarryScoresUntilFrozenPastNumPlusTen) {
    Core core;
    core.fill(2000.0f);  // noise, no peak: every entry is carried frozen
    // Class and reference are set by hand because the loop skips classification and the level
    // estimate. With class 0, afs_update_result would take the speech path that restarts tracking.
    core.c->frame_class = 3;
    core.c->reference = 481.0f * 4e6f;
    core.set_prev(0, 1e6f, 100, 3, 0, 0);
    int scored = 0;
    for (int a = 1; a <= 20; a++) {
        afs_track_peaks(core.c);
        afs_merge_tracks(core.c);
        // The entry starts with num 3 and freeze 0 and gains one freeze per pass. In pass 14
        // freeze is 14, past 3 + 10, so the entry scores one last time and leaves the list.
        afs_update_result(core.c);
        if (core.c->result[100] == 3) scored++;
        core.turnover();
        if (core.c->prev.count == 0) {
            EXPECT_EQ(a, 14);
            break;
        }
    }
    EXPECT_EQ(scored, 14);
}

TEST(AfsTracking, HitsAfterFreezingGainTwo) {
    // A track found again after 4 frozen passes goes from num 3 to 4; after 5 it goes to 5, so a
    // longer pause is partly made up.
    for (int freeze : {4, 5}) {
        Core core;
        core.fill(2000.0f);
        core.c->mag[100] = 20000.0f;
        afs_classify_frame(core.c);
        afs_estimate_noise_floor(core.c);
        ASSERT_GE(core.c->peak_count, 1);
        ASSERT_EQ(core.c->peaks[0].bin, 100);
        // Offset 1 sets this entry apart from a track that the peak may start anew on bin 100 with
        // offset 0.
        core.set_prev(0, 20000.0f, 100, 3, freeze, 1);
        afs_track_peaks(core.c);
        bool found = false;
        for (int i = 0; i < core.c->curr.count; i++)
            if (core.c->curr.pin[i] == 100 && core.c->curr.offset[i] == 1) {
                EXPECT_EQ(core.c->curr.num[i], freeze < 5 ? 4 : 5);
                EXPECT_EQ(core.c->curr.freeze[i], 0);
                found = true;
            }
        EXPECT_TRUE(found);
        EXPECT_EQ(core.c->prev.freeze[0], -1);  // marked continued
    }
}

TEST(AfsTracking, MergeAndOffsetRemoval) {
    Core core;
    afs_track_list &c = core.c->curr;
    auto put = [&](float magn, int pin, int num, int freeze, int offset) {
        const int i = c.count++;
        c.magn[i] = magn, c.pin[i] = pin, c.num[i] = num, c.freeze[i] = freeze, c.offset[i] = offset;
    };
    put(1.0f, 50, 4, 0, 0);
    put(7.0f, 50, 7, 0, 0);
    put(9.0f, 60, 3, 0, 0);
    put(5.0f, 50, 5, 0, 0);  // moved into a removed place and examined again
    put(3.0f, 70, 5, 0, 3);
    put(3.0f, 71, 5, 0, -3);
    // Three entries share bin 50 with num 4, 7 and 5. The one with num 7 survives along with its
    // magnitude, so six entries become four.
    afs_merge_tracks(core.c);
    ASSERT_EQ(c.count, 4);
    EXPECT_EQ(c.pin[0], 50);
    EXPECT_EQ(c.num[0], 7);
    EXPECT_EQ(c.magn[0], 7.0f);
    core.c->frame_class = 3;
    // The entries with offsets 3 and -3 are dropped without a score although their num of 5 would
    // be enough for one: bin 60 scores with num 3 and offset 0.
    afs_update_result(core.c);
    EXPECT_EQ(core.c->result[70], 0);
    EXPECT_EQ(core.c->result[71], 0);
    EXPECT_EQ(core.c->result[50], 7);
    EXPECT_EQ(core.c->result[60], 3);
    EXPECT_EQ(c.count, 2);
}

TEST(AfsTracking, SpeechRecyclesEveryNotchAndClearsHistory) {
    Core core;
    // Either flag is enough for a notch: history for bin 120 and a score for bin 64 give two when
    // the pool is updated. The hop must be loud for that, and its samples of 1000 are.
    core.c->history[120] = 1;
    core.c->result[64] = 5;
    afs_process_core(core.c, std::vector<float>(160, 1000.0f).data(), std::vector<float>(160).data());
    ASSERT_EQ(core.c->pool->active->count, 2);
    core.c->frame_class = 0;
    afs_update_result(core.c);
    EXPECT_EQ(core.c->pool->active->count, 0);
    EXPECT_EQ(core.c->pool->recycled->count, 2);
    EXPECT_EQ(core.c->history[120], 0);
    EXPECT_EQ(core.c->restart, 1);
}

TEST(AfsTracking, FullListAndTopBinStayInBounds) {
    // Islands of three strong bins: every PREV entry on an island centre is not weak and adds
    // both neighbours, twice as many entries as the list holds.
    Core core;
    core.fill(2000.0f);
    std::vector<int> centres;
    for (int k = 45; k < 500; k += 30) {
        centres.push_back(k);
        core.c->mag[k - 1] = core.c->mag[k] = core.c->mag[k + 1] = 1e5f;
    }
    for (int i = 0; i < AFS_TRACK_CAPACITY; i++) core.set_prev(i, 1e5f, centres[(size_t)i % centres.size()], 1, 0, 0);
    afs_classify_frame(core.c);
    afs_estimate_noise_floor(core.c);
    ASSERT_GT(core.c->peak_count, 0);
    afs_track_peaks(core.c);
    // Once the list is full, further entries are counted in dropped_entries and not written past
    // its end.
    EXPECT_EQ(core.c->curr.count, AFS_TRACK_CAPACITY);
    EXPECT_GT(core.c->dropped_entries, 0);

    // A 7992 Hz tone peaks on bin 511: nothing reaches bin 512.
    Afs afs;
    for (int h = 0; h < 100; h++)
        for (float v : afs.hop(tone_hop(7992.0, 8000.0, h))) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(afs.core()->result[512], 0);
    EXPECT_EQ(afs.core()->history[512], 0);
    const HowlingFilter *f = afs.core()->pool->active->head;
    for (int i = 0; i < afs.core()->pool->active->count; i++, f = f->next) EXPECT_LT(f->bin, 512);
}

TEST(AfsFrontEnd, RefusalsLeaveEverythingUntouched) {
    orvela_afs_cfg cfg;
    orvela_afs_cfg_init(&cfg);
    EXPECT_EQ(cfg.sample_rate, 16000);
    EXPECT_EQ(cfg.frame_len, 160);
    orvela_afs_cfg_init(nullptr);
    EXPECT_EQ(orvela_afs_create(nullptr), nullptr);
    for (auto [rate, frame] : {std::pair<int, int>{16000, 80}, {8000, 160}, {44100, 160}}) {
        orvela_afs_cfg bad = cfg;
        bad.sample_rate = rate, bad.frame_len = frame;
        EXPECT_EQ(orvela_afs_create(&bad), nullptr) << rate << " " << frame;
    }
    afs_core_state *raw = nullptr;
    ASSERT_EQ(afs_create_core(&raw), 0);
    // 5000 is loud, so the -1 answers below come from the missing set-up and not from a path taken
    // for quiet hops.
    std::vector<float> in(160, 5000.0f), out(160, -1.0f);
    EXPECT_EQ(afs_analyze_core(raw, in.data(), nullptr), -1);
    EXPECT_EQ(afs_process_core(raw, in.data(), out.data()), -1);
    EXPECT_EQ(afs_track_peaks(raw), -1);
    EXPECT_EQ(afs_init_core(raw, 8000), -1);
    EXPECT_EQ(out, std::vector<float>(160, -1.0f));
    EXPECT_EQ(afs_free_core(raw), 0);
    EXPECT_EQ(afs_free_core(nullptr), 0);
    EXPECT_EQ(afs_init_core(nullptr, 16000), -1);

    Afs afs;
    EXPECT_EQ(orvela_afs_process(nullptr, in.data(), out.data()), -1);
    EXPECT_EQ(orvela_afs_process(afs.h, nullptr, out.data()), -1);
    EXPECT_EQ(orvela_afs_process(afs.h, in.data(), nullptr), -1);
    EXPECT_EQ(orvela_afs_get_config(afs.h, nullptr), -1);
    EXPECT_EQ(orvela_afs_set_config(afs.h, nullptr), -1);
    orvela_afs_cfg other = cfg;
    other.sample_rate = 8000;
    EXPECT_EQ(orvela_afs_set_config(afs.h, &other), -1);
    other = cfg;
    other.frame_len = 80;
    EXPECT_EQ(orvela_afs_set_config(afs.h, &other), -1);
    EXPECT_EQ(orvela_afs_reset(nullptr), -1);
    EXPECT_EQ(out, std::vector<float>(160, -1.0f));
    orvela_afs_destroy(nullptr);

    // Reset: a fresh core, every notch and track gone.
    for (int h = 0; h < 30; h++) afs.hop(tone_hop(1250.0, 8000.0, h));
    // Thirty loud hops are ten analyses, enough for the tone to have notches; without them the
    // zero after the reset would prove nothing.
    ASSERT_GT(afs.core()->pool->active->count, 0);
    EXPECT_EQ(orvela_afs_reset(afs.h), 0);
    EXPECT_EQ(afs.core()->pool->active->count, 0);
    EXPECT_EQ(afs.core()->analysis_count, 0);
}

// A set-up that fails (here: no memory for the notch pool) leaves a core, or a suppressor after
// a reset, that refuses every hop rather than answering 0 with its output unwritten.
TEST(AfsFrontEnd, FailedSetUpRefusesEveryHop) {
#ifndef DRAVIK_FAILING_CALLOC
    GTEST_SKIP() << "allocation failure is injected only without sanitizers";
#else
    const std::vector<float> in = tone_hop(1250.0, 8000.0, 0);
    Core core;
    g_fail_calloc = true;
    // This is a second set-up of a core that already worked. When it fails, the earlier set-up is
    // gone too and the core refuses hops from then on.
    const int again = afs_init_core(core.c, 16000);
    g_fail_calloc = false;
    EXPECT_EQ(again, -1);
    std::vector<float> out(160, -1.0f);
    EXPECT_EQ(afs_analyze_core(core.c, in.data(), nullptr), -1);
    EXPECT_EQ(afs_process_core(core.c, in.data(), out.data()), -1);
    EXPECT_EQ(out, std::vector<float>(160, -1.0f));

    Afs afs;
    g_fail_calloc = true;
    const int reset = orvela_afs_reset(afs.h);
    g_fail_calloc = false;
    EXPECT_EQ(reset, -1);
    // After the failed reset the core is gone, and the second reset below answers -1 even though
    // memory is available again. What remains to be done with such a handle is to destroy it, as
    // the Afs destructor does.
    EXPECT_EQ(afs.h->core, nullptr);
    EXPECT_EQ(orvela_afs_process(afs.h, in.data(), out.data()), -1);
    EXPECT_EQ(orvela_afs_reset(afs.h), -1);
    EXPECT_EQ(out, std::vector<float>(160, -1.0f));
#endif
}

TEST(AfsFrontEnd, InPlaceGivesTheSameSamples) {
    Afs a, b;
    // Sixty hops are 20 analyses, well past the third one where notches begin, so the comparison
    // covers filtered samples and not just copied ones.
    for (int h = 0; h < 60; h++) {
        std::vector<float> x = tone_hop(1250.0, 8000.0, h);
        const std::vector<float> separate = a.hop(x);
        ASSERT_EQ(orvela_afs_process(b.h, x.data(), x.data()), 0);
        ASSERT_EQ(x, separate) << h;
    }
}

TEST(AfsFrontEnd, LogPathIsBoundedByItsField) {
    std::unique_ptr<orvela_afs_cfg> cfg(new orvela_afs_cfg);
    orvela_afs_cfg_init(cfg.get());
    memset(cfg->log_path, 'a', sizeof(cfg->log_path));  // no NUL anywhere
    cfg->enable_log = 0;
    orvela_afs *h = orvela_afs_create(cfg.get());
    ASSERT_NE(h, nullptr);
    orvela_afs_cfg out;
    orvela_afs_get_config(h, &out);
    // The unterminated path is cut to 255 characters plus the NUL when it is taken over, and
    // orvela_afs_set_config accepts the same unterminated field.
    EXPECT_EQ(strlen(out.log_path), 255u);
    EXPECT_EQ(orvela_afs_set_config(h, cfg.get()), 0);
    orvela_afs_destroy(h);
}

TEST(AfsLog, LayoutOfOneAnalysisAndSetConfigKeepsTheFile) {
    dravik_test::TempRoot root;
    const std::string path = root.dir() + "/afs.log";
    Afs afs(path.c_str());
    for (int h = 0; h < 3; h++) afs.hop(tone_hop(1250.0, 8000.0, h));
    const afs_core_state *c = afs.core();
    ASSERT_EQ(c->frame_class, 1);
    char line[512];
    std::string expect;
    snprintf(line, sizeof(line),
             "****time = [0.0000, 0.0300] fs = 16000  bw = %.4f, sc = %.4f, peak_cnt = %d***************************\r\n",
             (double)c->spread, (double)c->centroid, c->peak_count);
    expect += line;
    expect += "\r\n";  // no PREV entry yet
    for (int b = 0; b < 5; b++) {
        snprintf(line, sizeof(line), "Bands for %d : energys = %.2f\t, T = %.2f\r\n", b, (double)c->band_energy[b],
                 (double)(c->band_energy[b] / c->band_energy[0]));
        expect += line;
    }
    expect += "\r\n";
    // The escape \xA1 ends here because x is no hex digit; a letter from a to f after it would be
    // read as part of the number. The size check guards against that.
    const std::string howling = "xxxxxxxxxxxxx Howling frame \xD6\xA1xxxxxxxxxxxxx\r\n";
    EXPECT_EQ(howling.size(), 45u);
    expect += howling + "\r\n";
    for (int i = 0; i < c->peak_count; i++) {
        snprintf(line, sizeof(line), "PEAK for %d : magn = %.2f\t, pin = %d(%.2f)\t, %.4f\r\n", i,
                 (double)c->peaks[i].magn, c->peaks[i].bin, c->peaks[i].bin * 15.625, (double)c->peaks[i].level_db);
        expect += line;
    }
    expect += "\r\n";
    for (int i = 0; i < c->prev.count; i++) {  // this analysis's CURR, after the turnover
        snprintf(line, sizeof(line),
                 "CURR for %d : magn = %.2f\t, pin = %d(%.2f)\t, num = %d\t, freeze = %d\t, offset = %d\r\n", i,
                 (double)c->prev.magn[i], c->prev.pin[i], c->prev.pin[i] * 15.625, c->prev.num[i], c->prev.freeze[i],
                 c->prev.offset[i]);
        expect += line;
    }
    // Nothing stands between the markers because a track that is one analysis old has no score
    // yet.
    expect += "\r\nRESULT>>>>>>\r\n<<<<<<RESULT\r\n";
    fflush(afs.h->log);  // the module itself never flushes
    std::vector<unsigned char> bytes = dravik_test::read_bytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expect);

    // The same settings again: the file is neither reopened nor truncated.
    orvela_afs_cfg cfg;
    orvela_afs_get_config(afs.h, &cfg);
    FILE *before = afs.h->log;
    EXPECT_EQ(orvela_afs_set_config(afs.h, &cfg), 0);
    EXPECT_EQ(afs.h->log, before);
    EXPECT_EQ(dravik_test::read_bytes(path).size(), expect.size());
    // Another path: the new file is opened, the old one kept as it was.
    const std::string other = root.dir() + "/other.log";
    snprintf(cfg.log_path, sizeof(cfg.log_path), "%s", other.c_str());
    EXPECT_EQ(orvela_afs_set_config(afs.h, &cfg), 0);
    EXPECT_NE(afs.h->log, nullptr);
    EXPECT_TRUE(dravik_test::read_bytes(other).empty());
    EXPECT_EQ(dravik_test::read_bytes(path).size(), expect.size());
}

namespace {

// The golden run: two tones of which the upper is 30 times as strong (speech and howling), a
// quiet pause, a single tone (howling), then weak noise; 27 loud hops, nine analyses.
std::vector<float> golden_hop(int h) {
    std::vector<float> x(160, 0.0f);
    for (int i = 0; i < 160; i++) {
        const double t = (double)(h * 160 + i) / 16000.0;
        double v = 0.0;
        if (h < 9) {
            // 156.25 Hz and 1562.5 Hz are the centres of bins 10 and 100, and (10954 / 2000)
            // squared is about 30, the power ratio of the two tones.
            v = 2000.0 * sin(2.0 * M_PI * 156.25 * t) + 10954.0 * sin(2.0 * M_PI * 1562.5 * t);
        } else if (h >= 11 && h < 20) {
            v = 8000.0 * sin(2.0 * M_PI * 1250.0 * t);
        } else if (h >= 20) {
            // Unsigned arithmetic wraps by definition, so this noise, from -600 to 600, comes out
            // the same on each platform without a library generator.
            uint32_t r = (uint32_t)(h * 160 + i) * 2654435761u;  // a hash of the sample's index
            r ^= r >> 13;
            r *= 0x5bd1e995u;
            r ^= r >> 15;
            v = (double)(r % 1201) - 600.0;
        }
        // Rounding to whole samples hides last-digit differences between implementations of sin(),
        // on which a comparison byte for byte could otherwise depend.
        x[(size_t)i] = (float)lrint(v);
    }
    return x;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t from = 0;
    // Each piece keeps its line end, so an empty line comes back as \r\n and an empty string is
    // free to stand for the end of the text.
    for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(text.substr(from, at + 2 - from));
    EXPECT_EQ(from, text.size()) << "text after the last line end";
    return lines;
}

bool starts(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// A track line without its list name and index.
std::string track_fields(const std::string &line) { return line.substr(line.find(" : ")); }

}  // namespace

// A whole log, byte for byte, against a stored copy; and, independently of that copy, its layout:
// per analysis the header with its time span, PREV (entries the previous analysis kept), the
// bands, the class line with its raw bytes, the peaks, CURR and the RESULT markers.
TEST(AfsLog, GoldenLogOfAWholeRun) {
    // Ordered by frame_class, from 0 for speech to 5 for background noise. Lines are compared
    // whole, so the number of x characters in each one matters.
    const std::string class_lines[6] = {
        "xxxxxxxxxxxxx Speech Frame xxxxxxxxxxxxx\r\n",
        "xxxxxxxxxxxxx Howling frame \xD6\xA1xxxxxxxxxxxxx\r\n",
        "xxxxxxxxxxxxx \xD6\xA1Speech and howling frame xxxxxxxxxxxxx\r\n",
        "xxxxxxxxxxxxx Noise frame xxxxxxxxxxxx\r\n",
        "xxxxxxxxxxxxx Unknown frame xxxxxxxxxxxx\r\n",
        "xxxxxxxxxxxx Background noise xxxxxxxxxxxxx\r\n",
    };
    ASSERT_EQ(class_lines[1].size(), 45u);
    ASSERT_EQ(class_lines[2].size(), 56u);

    dravik_test::TempRoot root;
    const std::string path = root.dir() + "/afs.log";
    {
        // The inner scope destroys the suppressor before its log is read. The module does not
        // flush, so reading earlier could miss the end of the text.
        Afs afs(path.c_str());
        for (int h = 0; h < 29; h++) afs.hop(golden_hop(h));
    }
    const std::vector<unsigned char> bytes = dravik_test::read_bytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // With AFS_GOLDEN_WRITE set, the log is also written to that path, from where it can become a
    // new stored copy. The comparison at the end still runs against the stored one.
    if (const char *keep = getenv("AFS_GOLDEN_WRITE")) {
        FILE *f = fopen(keep, "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

    const std::vector<std::string> lines = split_lines(text);
    size_t at = 0;
    // Past the end this gives an empty string, which fails the checks and ends the loops that look
    // for a prefix, so no index goes out of range.
    auto next = [&]() -> std::string { return at < lines.size() ? lines[at++] : std::string(); };
    std::vector<std::string> kept_before;  // CURR entries of the previous analysis
    int seen[6] = {0};
    int analyses = 0;
    while (at < lines.size()) {
        const int n = ++analyses;
        SCOPED_TRACE(n);
        char head[96];
        // Time counts analyses and not hops played: the fourth span starts at 0.09 although two
        // quiet hops went by before it.
        snprintf(head, sizeof(head), "****time = [%.4f, %.4f] fs = 16000  bw = ", (double)((float)(3 * (n - 1)) / 100.0f),
                 (double)((float)(3 * n) / 100.0f));
        const std::string header = next();
        ASSERT_TRUE(starts(header, head)) << header;
        ASSERT_NE(header.find("***************************\r\n"), std::string::npos);
        const int peak_count = atoi(header.c_str() + header.find("peak_cnt = ") + 11);
        std::string line;
        std::vector<std::string> prev;
        while (starts(line = next(), "PREV for ")) prev.push_back(line);
        EXPECT_EQ(line, "\r\n");
        for (size_t i = 0; i < prev.size(); i++) {
            EXPECT_TRUE(starts(prev[i], ("PREV for " + std::to_string(i) + " : magn = ").c_str())) << prev[i];
            // Every kept entry was a CURR entry of the previous analysis (the RESULT step only removes).
            bool found = false;
            // A matched entry is cleared so that it cannot serve a second PREV line; two equal
            // lines need two equal entries.
            for (std::string &c : kept_before)
                if (!found && c == track_fields(prev[i])) c.clear(), found = true;
            EXPECT_TRUE(found) << prev[i];
        }
        for (int b = 0; b < 5; b++) EXPECT_TRUE(starts(next(), ("Bands for " + std::to_string(b) + " : energys = ").c_str()));
        EXPECT_EQ(next(), "\r\n");
        const std::string cls = next();
        int which = -1;
        for (int c = 0; c < 6; c++)
            if (cls == class_lines[c]) which = c;
        ASSERT_GE(which, 0) << cls;
        seen[which]++;
        EXPECT_EQ(next(), "\r\n");
        for (int i = 0; i < peak_count; i++) EXPECT_TRUE(starts(next(), ("PEAK for " + std::to_string(i) + " : magn = ").c_str()));
        EXPECT_EQ(next(), "\r\n");
        kept_before.clear();
        while (starts(line = next(), "CURR for ")) kept_before.push_back(track_fields(line));
        EXPECT_EQ(line, "\r\n");
        EXPECT_EQ(next(), "RESULT>>>>>>\r\n");
        EXPECT_EQ(next(), "<<<<<<RESULT\r\n");
    }
    EXPECT_EQ(analyses, 9);  // the two quiet hops are not analysed
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);

    const std::vector<unsigned char> golden = dravik_test::read_bytes(DRAVIK_TEST_DATA "/afs_golden_run.txt");
    ASSERT_FALSE(golden.empty());
    // Comparing to a bool keeps a mismatch from printing both logs as lists of byte values.
    EXPECT_TRUE(bytes == golden) << "the log differs from tests/data/afs_golden_run.txt";
}
