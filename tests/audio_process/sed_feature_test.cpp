// Sound-event features: the extractor's PCM-to-frames road and the feature ring's inference
// triggers and window layout.
#include <climits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "sed_feature.h"

namespace {

// Exercises the two halves of the feature road: the extractor, which collects PCM and turns it
// into mel frames, and the ring, which stores frames and decides when an inference is due. PCM
// goes in with putdata and frames come out of process once enough samples are waiting. The ring
// calls a runner in the middle of a put as soon as a full window and a full stride are there, and
// the runner must report completion to move the next trigger on. The window is then read out with
// mel and time swapped. The ring tests use made-up frames, so they do not depend on the extractor.
struct ExtractorDeleter {
    void operator()(sed_feature_extractor *e) const { sed_feature_extractor_free(e); }
};
struct BufferDeleter {
    void operator()(sed_feature_buffer *b) const { sed_feature_buffer_destroy(b); }
};
using ExtractorPtr = std::unique_ptr<sed_feature_extractor, ExtractorDeleter>;
using BufferPtr = std::unique_ptr<sed_feature_buffer, BufferDeleter>;

TEST(SedFeatureExtractor, RefusesWhatThePresetsCannotServe) {
    struct { int rate, mels, type; bool ok; } cases[] = {
        {16000, 128, 1, true}, {16000, 64, 2, true}, {16000, 64, 1, false}, {16000, 128, 2, false},
        {16000, 128, 3, false}, {16000, 128, 0, false}, {8000, 128, 1, false}, {4, 128, 1, false},
        {0, 64, 2, false}, {-16000, 64, 2, false},
    };
    for (const auto &c : cases) {
        // A refused set of parameters gives null, for which unique_ptr does not call its deleter.
        ExtractorPtr e(sed_feature_extractor_init(c.rate, c.mels, c.type));
        EXPECT_EQ(e != nullptr, c.ok) << c.rate << " " << c.mels << " " << c.type;
        if (e) {
            EXPECT_EQ(sed_feature_extractor_get_feature_dim(e.get()), c.mels);
            EXPECT_EQ(e->pcm_capacity, 3200);
        }
    }
    EXPECT_EQ(sed_feature_extractor_get_feature_dim(nullptr), 0);
}

TEST(SedFeatureExtractor, ProcessWaitsForNeedAndEmptiesThePcm) {
    ExtractorPtr e(sed_feature_extractor_init(16000, 128, 1));
    std::vector<int16_t> pcm(5000, 1000);
    // Both outputs start with values that process must overwrite, so the null and the 0 below
    // prove that it wrote them even though it made no frames.
    float *frames = reinterpret_cast<float *>(&pcm);  // anything but NULL
    int count = 7;
    EXPECT_EQ(sed_feature_extractor_putdata(e.get(), nullptr, 10), 0);
    EXPECT_EQ(sed_feature_extractor_putdata(e.get(), pcm.data(), 0), 0);
    EXPECT_EQ(sed_feature_extractor_putdata(e.get(), pcm.data(), 257), 1);  // need is 258
    EXPECT_EQ(sed_feature_extractor_process(e.get(), &frames, &count), 0);
    EXPECT_EQ(frames, nullptr);
    EXPECT_EQ(count, 0);
    // A call that comes too early consumes nothing; the 257 samples wait for the next one.
    EXPECT_EQ(e->pcm_count, 257);
    EXPECT_EQ(sed_feature_extractor_putdata(e.get(), pcm.data(), 5000), 1);  // grows past 3200
    EXPECT_GE(e->pcm_capacity, 5257);
    int made = sed_feature_extractor_process(e.get(), &frames, &count);
    // With 257 + 5000 samples waiting this is 5000 / 160 + 1, which is 31 + 1 = 32 frames.
    EXPECT_EQ(made, (256 + 5256 - 512) / 160 + 1);
    EXPECT_EQ(count, made);
    ASSERT_NE(frames, nullptr);
    // The count drops to zero although 5000 is no multiple of 160. The block test below shows that
    // the remainder still reaches later frames.
    EXPECT_EQ(e->pcm_count, 0);
    EXPECT_EQ(sed_feature_extractor_process(nullptr, &frames, &count), 0);
    EXPECT_EQ(sed_feature_extractor_process(e.get(), nullptr, &count), 0);
}

TEST(SedFeatureExtractor, SamePcmWholeOrInBlocksGivesTheSameFrames) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    std::vector<int16_t> pcm(32000);
    for (auto &s : pcm) s = static_cast<int16_t>(sample(rng));
    for (int type = 1; type <= 2; ++type) {
        const int mels = type == 1 ? 128 : 64;
        ExtractorPtr whole(sed_feature_extractor_init(16000, mels, type));
        ASSERT_EQ(sed_feature_extractor_putdata(whole.get(), pcm.data(), static_cast<int>(pcm.size())), 1);
        float *frames = nullptr;
        int count = 0;
        ASSERT_GT(sed_feature_extractor_process(whole.get(), &frames, &count), 0);
        std::vector<float> expected(frames, frames + static_cast<size_t>(count) * mels);

        ExtractorPtr blocks(sed_feature_extractor_init(16000, mels, type));
        std::vector<float> got;
        size_t pos = 0;
        // Blocks hold 1 to 700 samples, so some are too short to make a frame and others make
        // several. Whatever the cuts, the frames must be bit for bit those of the single call.
        while (pos < pcm.size()) {
            int n = std::min<int>(1 + static_cast<int>(rng() % 700), static_cast<int>(pcm.size() - pos));
            ASSERT_EQ(sed_feature_extractor_putdata(blocks.get(), pcm.data() + pos, n), 1);
            pos += static_cast<size_t>(n);
            // The frames are copied out at once, before the next call can reuse the memory behind
            // the pointer.
            if (sed_feature_extractor_process(blocks.get(), &frames, &count) > 0)
                got.insert(got.end(), frames, frames + static_cast<size_t>(count) * mels);
        }
        ASSERT_EQ(got.size(), expected.size()) << "type " << type;
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "type " << type << " at " << i;
    }
}

// Fields not set here are zero. The stride divided by frame_ms gives the hop in frames, so 2000 ms
// at 10 ms is 200.
sed_config make_config(int mels, int window_frames, int stride_ms, float frame_ms) {
    sed_config c{};
    c.mels = mels;
    c.window_frames = window_frames;
    c.stride_ms = stride_ms;
    c.frame_ms = frame_ms;
    return c;
}

// Records the total frame count at each runner call; completes when told to.
struct Runner {
    // Not owned, and to be set before the first put, because run dereferences it.
    sed_feature_buffer *buffer = nullptr;
    bool succeed = true;
    std::vector<int> calls;
    // Called from inside put, after the frame that made the inference due has been counted.
    // Returning 0 without reporting completion leaves the inference due.
    static int run(void *arg) {
        auto *r = static_cast<Runner *>(arg);
        r->calls.push_back(r->buffer->total);
        if (!r->succeed) return 0;
        sed_feature_buffer_inference_done(r->buffer);
        return 1;
    }
};

TEST(SedFeatureBuffer, TriggerTable) {
    struct Case {
        int window, stride_ms, frames;
        std::vector<int> want;
    };
    // A run needs a full window and a full hop since the last completed run, or since creation.
    // Window 1000 with hop 200 runs at 1000, 1200 and 1400; with hop 2000 the full window at 1000
    // is not enough and the first run comes at 2000. A stride of 5 ms truncates to hop 0.
    const Case cases[] = {
        {1000, 2000, 1500, {1000, 1200, 1400}},
        {1001, 10000, 2100, {1001, 2001}},
        {1000, 20000, 4100, {2000, 4000}},  // the stride runs from creation
        {3, 5, 6, {3, 4, 5, 6}},            // a stride shorter than a frame: every frame
    };
    for (const auto &c : cases) {
        sed_config cfg = make_config(4, c.window, c.stride_ms, 10.0f);
        BufferPtr b(sed_feature_buffer_create(&cfg));
        ASSERT_TRUE(b);
        Runner r;
        r.buffer = b.get();
        std::vector<float> frames(static_cast<size_t>(c.frames) * 4, 0.5f);
        // 250 frames at a time, as the extractor delivers them in bursts.
        for (int done = 0; done < c.frames; done += 250) {
            int n = std::min(250, c.frames - done);
            // Only the number of frames matters, so the start of the same data is put again each
            // time. Runs at 1200 or 1001 fall inside a burst, so the trigger has to be tested
            // frame by frame.
            sed_feature_buffer_put(b.get(), frames.data(), n, 4, Runner::run, &r);
            if (done == 0 && c.window > 250) {
                EXPECT_TRUE(r.calls.empty());  // 250 frames into a 1000-frame window: no run
            }
        }
        EXPECT_EQ(r.calls, c.want) << "window " << c.window << " stride " << c.stride_ms;
    }
}

TEST(SedFeatureBuffer, FailingRunnerIsCalledForEveryFollowingFrame) {
    sed_config cfg = make_config(2, 10, 50, 10.0f);  // hop 5
    BufferPtr b(sed_feature_buffer_create(&cfg));
    Runner r;
    r.buffer = b.get();
    r.succeed = false;
    std::vector<float> frames(40, 1.0f);
    sed_feature_buffer_put(b.get(), frames.data(), 13, 2, Runner::run, &r);
    EXPECT_EQ(r.calls, (std::vector<int>{10, 11, 12, 13}));
    r.succeed = true;
    r.calls.clear();
    sed_feature_buffer_put(b.get(), frames.data(), 7, 2, Runner::run, &r);
    // The pending run succeeds at frame 14, and the hop counts from there: 14 + 5 = 19. The next
    // one is due at 24, and the total is now 20.
    EXPECT_EQ(r.calls, (std::vector<int>{14, 19}));
    EXPECT_FALSE(sed_feature_buffer_should_run_inference(b.get()));
    // Without a runner the inference stays due.
    sed_feature_buffer_put(b.get(), frames.data(), 5, 2, nullptr, nullptr);
    // The total is 25, past the 24 where the run fell due, and storing frames does not clear that.
    EXPECT_TRUE(sed_feature_buffer_should_run_inference(b.get()));
    EXPECT_FALSE(sed_feature_buffer_should_run_inference(nullptr));
}

TEST(SedFeatureBuffer, CreationRules) {
    // The expected capacity is the window plus a tenth of it, rounded down: 1001 gives 1101 and 1
    // stays 1. The hop truncates too, 100 / 3 being 33. Converting a float beyond the int range is
    // undefined in C++, so the last two rows pin the limits the quotient must stop at.
    struct { int mels, window, stride; float frame_ms; bool ok; int capacity, hop; } cases[] = {
        {128, 1000, 2000, 10.0f, true, 1100, 200},
        {64, 1001, 10000, 10.0f, true, 1101, 1000},
        {8, 1, 100, 10.0f, true, 1, 10},
        {8, 0, 100, 10.0f, true, 1, 10},      // at least one frame per window
        {8, 100, 100, 3.0f, true, 110, 33},
        {8, 100, 100, 0.0f, false, 0, 0},     // would divide by zero
        {8, 100, 100, -10.0f, false, 0, 0},
        {0, 100, 100, 10.0f, false, 0, 0},
        {8, 100, 100, 1e-30f, true, 110, INT_MAX},    // the quotient saturates
        {8, 100, -100, 1e-30f, true, 110, INT_MIN},
    };
    for (const auto &c : cases) {
        sed_config cfg = make_config(c.mels, c.window, c.stride, c.frame_ms);
        BufferPtr b(sed_feature_buffer_create(&cfg));
        ASSERT_EQ(b != nullptr, c.ok) << c.mels << " " << c.window << " " << c.frame_ms;
        if (!b) continue;
        EXPECT_EQ(b->capacity, c.capacity);
        EXPECT_EQ(b->hop, c.hop);
        EXPECT_EQ(b->ring_length, c.capacity * c.mels);
        int window = 0, mels = 0;
        // Either output may be null, so the two values are asked for separately.
        sed_feature_buffer_get_info(b.get(), &window, nullptr);
        sed_feature_buffer_get_info(b.get(), nullptr, &mels);
        EXPECT_EQ(window, c.window > 1 ? c.window : 1);
        EXPECT_EQ(mels, c.mels);
    }
    EXPECT_EQ(sed_feature_buffer_create(nullptr), nullptr);
}

// A capacity times mel count past the int range is refused with the allocation message, as an
// allocation that fails is.
TEST(SedFeatureBuffer, OversizedRingIsRefusedWithTheAllocationMessage) {
    // The window of 21474836 frames and its extra tenth still fit an int, 23622319 together; it is
    // the product with 128 mels, about 3.02 billion, that does not.
    sed_config cfg = make_config(128, INT_MAX / 100, 100, 10.0f);
    dravik_test::StderrCapture err;
    EXPECT_EQ(sed_feature_buffer_create(&cfg), nullptr);
    EXPECT_NE(err.text().find("Failed to allocate mel feature buffer\n"), std::string::npos);
}

TEST(SedFeatureBuffer, WindowOutIsMelMajorAfterAWrap) {
    sed_config cfg = make_config(3, 1000, 2000, 10.0f);
    BufferPtr b(sed_feature_buffer_create(&cfg));
    ASSERT_EQ(b->capacity, 1100);
    std::vector<float> frames(1150 * 3);
    // Each value names its own frame and mel, so a misplaced cell shows where it came from. The
    // numbers stay below 11500, which a float holds exactly.
    for (int f = 0; f < 1150; ++f)
        for (int m = 0; m < 3; ++m) frames[static_cast<size_t>(f) * 3 + m] = static_cast<float>(f * 10 + m);
    sed_feature_buffer_put(b.get(), frames.data(), 1150, 3, nullptr, nullptr);
    EXPECT_EQ(b->write_index, 50);
    std::vector<float> out(3000, -1.0f);
    // The newest 1000 frames are 150 to 1149. They lie in slots 150 to 1099 and go on in slots 0
    // to 49, so the copy has to cross the end of the ring.
    sed_feature_buffer_get_inference_data(b.get(), out.data());
    for (int m = 0; m < 3; ++m)
        for (int t = 0; t < 1000; ++t)
            ASSERT_EQ(out[static_cast<size_t>(m) * 1000 + t], static_cast<float>((150 + t) * 10 + m)) << m << " " << t;
}

TEST(SedFeatureBuffer, FrameDimsArePaddedOrCut) {
    sed_config cfg = make_config(128, 2, 10, 10.0f);
    BufferPtr b(sed_feature_buffer_create(&cfg));
    std::vector<float> narrow(100 * 2), wide(140 * 2);
    // Counting from 1 keeps real data apart from the zeros used as padding.
    for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<float>(i + 1);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<float>(i + 1);
    std::vector<float> out(256);
    sed_feature_buffer_put(b.get(), narrow.data(), 2, 100, nullptr, nullptr);
    sed_feature_buffer_get_inference_data(b.get(), out.data());
    for (int t = 0; t < 2; ++t)
        for (int m = 0; m < 128; ++m)
            ASSERT_EQ(out[static_cast<size_t>(m) * 2 + t], m < 100 ? static_cast<float>(t * 100 + m + 1) : 0.0f);
    // Only the first 128 of 140 values are kept, but the source still advances by 140: the second
    // frame starts at value 141, not 129. Two frames fill this ring, so nothing of the narrow ones
    // remains.
    sed_feature_buffer_put(b.get(), wide.data(), 2, 140, nullptr, nullptr);
    sed_feature_buffer_get_inference_data(b.get(), out.data());
    for (int t = 0; t < 2; ++t)
        for (int m = 0; m < 128; ++m)
            ASSERT_EQ(out[static_cast<size_t>(m) * 2 + t], static_cast<float>(t * 140 + m + 1));
}

}  // namespace
