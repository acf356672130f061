// The two PCM frame queues: ring order, the full queue's reset, self-check mode, frames of
// other lengths than one period, small buffers, and a producer and consumer on two threads.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dravik.h"
#include "dravik_test.h"

namespace {

std::vector<unsigned char> frame_of(unsigned char fill, size_t bytes = DRAVIK_AUDIO_FRAME_BYTES) {
    return std::vector<unsigned char>(bytes, fill);
}

// Each test starts with both queues empty and self-check mode off.
class PcmQueues : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
    static void drain() {
        orv_s_audio_self_check_flag(0);
        uint32_t seq;
        unsigned char buf[DRAVIK_AUDIO_FRAME_BYTES];
        while (pcm_queue_pop(&seq, buf, sizeof buf) != 0) {
        }
    }
    dravik_test::HostLogCapture log_;
};

TEST_F(PcmQueues, RingHelpersCountFrames) {
    pcm_frame_queue q;
    memset(&q, 0x5A, sizeof q);
    resetQueue(&q);
    EXPECT_TRUE(isEmpty(&q));
    EXPECT_FALSE(isFull(&q));
    q.count = PCM_QUEUE_FRAMES;
    EXPECT_TRUE(isFull(&q));
    EXPECT_FALSE(isEmpty(&q));
    EXPECT_EQ(q.front, 0);
    EXPECT_EQ(q.rear, 0);
}

TEST_F(PcmQueues, FramesComeOutInOrderAndTheTwentySixthPushDropsTheOlderOnes) {
    for (uint32_t i = 0; i < PCM_QUEUE_FRAMES; ++i) pcm_queue_push(100 + i, frame_of(i).data(), DRAVIK_AUDIO_FRAME_BYTES);
    EXPECT_FALSE(log_.contains("pcm buf it is full,reset it\n"));
    // Take three, so the ring wraps once more frames arrive.
    unsigned char buf[DRAVIK_AUDIO_FRAME_BYTES];
    audio_frame_info info{};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(get_audio_stream_pcm(buf, sizeof buf, &info), 0);
        EXPECT_EQ(info.sequence, 100 + i);
        EXPECT_EQ(info.length, 1280u);
        EXPECT_EQ(buf[0], i);
        EXPECT_EQ(buf[1279], i);
    }
    for (uint32_t i = 0; i < 3; ++i) pcm_queue_push(200 + i, frame_of(50 + i).data(), DRAVIK_AUDIO_FRAME_BYTES);
    EXPECT_FALSE(log_.contains("pcm buf it is full"));
    pcm_queue_push(300, frame_of(77).data(), DRAVIK_AUDIO_FRAME_BYTES);  // the 26th frame held
    EXPECT_TRUE(log_.contains("pcm buf it is full,reset it\n", 1));
    ASSERT_EQ(get_audio_stream_pcm(buf, sizeof buf, &info), 0);
    EXPECT_EQ(info.sequence, 300u);
    EXPECT_EQ(buf[0], 77);
    info.sequence = 9;
    EXPECT_EQ(get_audio_stream_pcm(buf, sizeof buf, &info), -1);
    EXPECT_EQ(info.length, 0u);
    EXPECT_EQ(info.sequence, 9u);  // an empty queue leaves the caller's number alone
    EXPECT_EQ(buf[0], 77);
}

TEST_F(PcmQueues, ShortAndLongFramesFillExactlyOneSlot) {
    // A short frame is padded with silence, not with the tail of the frame that was there before.
    for (int i = 0; i < PCM_QUEUE_FRAMES; ++i) pcm_queue_push(1, frame_of(0xEE).data(), DRAVIK_AUDIO_FRAME_BYTES);
    drain();
    struct Case {
        unsigned bytes;
        unsigned copied;
    } cases[] = {{1000, 1000}, {1536, 1280}, {0, 0}, {1280, 1280}};
    for (const Case &c : cases) {
        std::vector<unsigned char> pcm = frame_of(0x11, c.bytes + 1);
        pcm_queue_push(c.bytes, pcm.data(), c.bytes);
        std::vector<unsigned char> buf(DRAVIK_AUDIO_FRAME_BYTES + 16, 0xCC);
        audio_frame_info info{};
        ASSERT_EQ(get_audio_stream_pcm(buf.data(), DRAVIK_AUDIO_FRAME_BYTES, &info), 0) << c.bytes;
        EXPECT_EQ(info.sequence, c.bytes);
        for (unsigned i = 0; i < DRAVIK_AUDIO_FRAME_BYTES; ++i)
            ASSERT_EQ(buf[i], i < c.copied ? 0x11 : 0) << c.bytes << " byte " << i;
        EXPECT_EQ(buf[DRAVIK_AUDIO_FRAME_BYTES], 0xCC);  // nothing past one frame
    }
}

TEST_F(PcmQueues, ABufferSmallerThanAFrameTakesNothing) {
    pcm_queue_push(5, frame_of(3).data(), DRAVIK_AUDIO_FRAME_BYTES);
    unsigned char buf[DRAVIK_AUDIO_FRAME_BYTES];
    memset(buf, 0xCC, sizeof buf);
    audio_frame_info info{};
    info.length = 77;
    EXPECT_EQ(get_audio_stream_pcm(buf, DRAVIK_AUDIO_FRAME_BYTES - 1, &info), -1);
    EXPECT_EQ(info.length, 0u);
    EXPECT_EQ(buf[0], 0xCC);
    EXPECT_EQ(get_audio_stream_pcm(buf, sizeof buf, &info), 0);  // the frame was kept
    EXPECT_EQ(info.sequence, 5u);
    EXPECT_EQ(get_audio_stream_pcm(nullptr, sizeof buf, &info), -1);
    EXPECT_EQ(get_audio_stream_pcm(buf, sizeof buf, nullptr), -1);
}

TEST_F(PcmQueues, SelfCheckFlagDecidesWhichQueuesDeliver) {
    // flag, frames fed to the self-check queue, normal queue delivers
    struct Case {
        int flag;
        bool self_check_fed;
        bool normal_delivers;
    } cases[] = {{0, false, true}, {1, true, false}, {2, true, true}};
    unsigned char buf[DRAVIK_AUDIO_FRAME_BYTES];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag);
        drain();
        orv_s_audio_self_check_flag(c.flag);
        pcm_queue_push(1, frame_of(1).data(), DRAVIK_AUDIO_FRAME_BYTES);
        self_check_queue_push(2, frame_of(2).data(), DRAVIK_AUDIO_FRAME_BYTES);
        audio_frame_info info{};
        EXPECT_EQ(get_audio_stream_pcm_self_check(buf, sizeof buf, &info), c.self_check_fed ? 0 : -1);
        if (c.self_check_fed) {
            EXPECT_EQ(info.sequence, 2u);
        }
        info = {};
        EXPECT_EQ(get_audio_stream_pcm(buf, sizeof buf, &info), c.normal_delivers ? 0 : -1);
        EXPECT_EQ(info.length, c.normal_delivers ? 1280u : 0u);
        if (!c.normal_delivers) {
            // The frame waits for the end of self-check mode.
            orv_s_audio_self_check_flag(0);
            EXPECT_EQ(get_audio_stream_pcm(buf, sizeof buf, &info), 0);
            EXPECT_EQ(info.sequence, 1u);
        }
    }
}

TEST_F(PcmQueues, SwitchingSelfCheckModeEmptiesItsQueue) {
    orv_s_audio_self_check_flag(2);
    self_check_queue_push(1, frame_of(1).data(), DRAVIK_AUDIO_FRAME_BYTES);
    orv_s_audio_self_check_flag(2);  // on again: the waiting frame is lost
    unsigned char buf[DRAVIK_AUDIO_FRAME_BYTES];
    audio_frame_info info{};
    EXPECT_EQ(get_audio_stream_pcm_self_check(buf, sizeof buf, &info), -1);
    self_check_queue_push(2, frame_of(2).data(), DRAVIK_AUDIO_FRAME_BYTES);
    orv_s_audio_self_check_flag(0);
    EXPECT_EQ(get_audio_stream_pcm_self_check(buf, sizeof buf, &info), -1);
}

TEST_F(PcmQueues, ProducerAndConsumerOnTwoThreadsSeeWholeFramesInOrder) {
    const uint32_t frames = 3000;
    std::thread producer([&] {
        for (uint32_t i = 0; i < frames; ++i)
            pcm_queue_push(i, frame_of(static_cast<unsigned char>(i)).data(), DRAVIK_AUDIO_FRAME_BYTES);
    });
    std::vector<uint32_t> seen;
    unsigned char buf[DRAVIK_AUDIO_FRAME_BYTES];
    bool intact = true;
    auto take_all = [&] {
        audio_frame_info info{};
        while (get_audio_stream_pcm(buf, sizeof buf, &info) == 0) {
            seen.push_back(info.sequence);
            for (unsigned char b : buf) intact &= b == static_cast<unsigned char>(info.sequence);
        }
    };
    while (seen.empty() || seen.back() != frames - 1) {
        take_all();
        std::this_thread::yield();
    }
    producer.join();
    take_all();
    EXPECT_TRUE(intact);  // no frame half old, half new
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_GT(seen[i], seen[i - 1]);  // full queues drop, never reorder
    EXPECT_EQ(seen.back(), frames - 1);
}

}  // namespace
