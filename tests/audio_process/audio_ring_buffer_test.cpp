/*
 * Checks a fixed-capacity ring of equal-sized elements against a std::deque that holds what the
 * ring should contain. Hand-written scripts on four int16 slots pin down return values, flags and
 * positions step by step, and a seeded random run repeats the comparison for several capacities
 * with 3-byte elements. A write takes what fits and a read gives what is there, so both may move
 * fewer elements than asked, and the deque follows the number really moved. The last test covers
 * refused initialisation, after which the ring must still accept calls.
 */
#include "audio_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

// One step of a script on a capacity-4 ring of int16 samples: write or read `count`
// elements, then expect the return value, length, flags and positions.
struct Step {
    char op;  // 'w' write, 'r' read, 'c' clear
    int count;
    // The number of elements really moved, which may be less than count. A clear has no result, so
    // its steps expect 0.
    int ret;
    int length;
    int full, empty;
    // Positions are element indices from 0 to 3. They are equal both when the ring is full and
    // when it is empty, so only the length and the flags tell those states apart.
    int read_pos, write_pos;
};

struct Script {
    const char *name;
    std::vector<Step> steps;
};

TEST(AudioRingBuffer, CapacityFourScripts) {
    // In "wrap", three writes and two reads leave the positions at 2 and 3. Three more elements go
    // to slots 3, 0 and 1, so the write position meets the read position at 2 with the ring full.
    // Reading it empty leaves both at 2, whereas a clear sets them back to 0.
    const Script scripts[] = {
        {"overfill", {{'w', 6, 4, 4, 1, 0, 0, 0}, {'w', 1, 0, 4, 1, 0, 0, 0}, {'r', 10, 4, 0, 0, 1, 0, 0}}},
        {"wrap", {{'w', 3, 3, 3, 0, 0, 0, 3}, {'r', 2, 2, 1, 0, 0, 2, 3}, {'w', 3, 3, 4, 1, 0, 2, 2},
                  {'r', 10, 4, 0, 0, 1, 2, 2}}},
        {"exact end", {{'w', 2, 2, 2, 0, 0, 0, 2}, {'r', 1, 1, 1, 0, 0, 1, 2}, {'w', 2, 2, 3, 0, 0, 1, 0},
                       {'r', 3, 3, 0, 0, 1, 0, 0}}},
        {"empty and bad counts", {{'r', 2, 0, 0, 0, 1, 0, 0}, {'w', 0, 0, 0, 0, 1, 0, 0},
                                  {'w', -3, 0, 0, 0, 1, 0, 0}, {'w', 1, 1, 1, 0, 0, 0, 1},
                                  {'r', 0, 0, 1, 0, 0, 0, 1}, {'r', -1, 0, 1, 0, 0, 0, 1}}},
        {"space before read", {{'w', 4, 4, 4, 1, 0, 0, 0}, {'r', 3, 3, 1, 0, 0, 3, 0}, {'w', 5, 3, 4, 1, 0, 3, 3},
                               {'r', 2, 2, 2, 0, 0, 1, 3}}},
        {"clear", {{'w', 3, 3, 3, 0, 0, 0, 3}, {'c', 0, 0, 0, 0, 1, 0, 0}, {'w', 4, 4, 4, 1, 0, 0, 0}}},
    };
    for (const Script &s : scripts) {
        SCOPED_TRACE(s.name);
        audio_ring_buffer ring;
        ASSERT_NE(audio_ring_buffer_init(&ring, 4, sizeof(int16_t)), nullptr);
        std::deque<int16_t> model;
        // Values refused by a full ring are used up too: "overfill" offers 1 to 6, keeps 1 to 4,
        // and its next write offers 7.
        int16_t next = 1;
        for (size_t i = 0; i < s.steps.size(); i++) {
            const Step &st = s.steps[i];
            SCOPED_TRACE(i);
            int ret = 0;
            if (st.op == 'w') {
                // At least one element is allocated, so a count of 0 or -3 still comes with a
                // valid pointer and the refusal must come from the count.
                std::vector<int16_t> in(st.count > 0 ? st.count : 1);
                for (auto &v : in) v = next++;
                ret = audio_ring_buffer_write(&ring, in.data(), st.count);
                for (int k = 0; k < ret; k++) model.push_back(in[k]);
            } else if (st.op == 'r') {
                // Sixteen slots exceed the largest count in the scripts, 10. The written values
                // start at 1 and rise, so -99 cannot be one of them.
                std::vector<int16_t> out(16, -99);
                ret = audio_ring_buffer_read(&ring, out.data(), st.count);
                for (int k = 0; k < ret; k++) {
                    EXPECT_EQ(out[k], model.front()) << "in order";
                    model.pop_front();
                }
                EXPECT_EQ(out[ret], -99) << "nothing written past what was delivered";
            } else {
                audio_ring_buffer_clear(&ring);
                model.clear();
            }
            EXPECT_EQ(ret, st.ret);
            EXPECT_EQ(audio_ring_buffer_get_length(&ring), st.length);
            EXPECT_EQ(audio_ring_buffer_is_full(&ring), st.full);
            EXPECT_EQ(audio_ring_buffer_is_empty(&ring), st.empty);
            EXPECT_EQ(audio_ring_buffer_get_read_pos(&ring), st.read_pos);
            EXPECT_EQ(audio_ring_buffer_get_write_pos(&ring), st.write_pos);
        }
        audio_ring_buffer_free(&ring);
        EXPECT_EQ(ring.data, nullptr);
        // A second free of the same ring must do no harm.
        audio_ring_buffer_free(&ring);
    }
}

TEST(AudioRingBuffer, RandomisedAgainstABoundedDeque) {
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int cap : {1, 3, 7, 64}) {
        SCOPED_TRACE(cap);
        audio_ring_buffer ring;
        // Elements of 3 bytes, so that offset arithmetic in bytes is exercised.
        ASSERT_NE(audio_ring_buffer_init(&ring, cap, 3), nullptr);
        std::deque<uint32_t> model;
        uint32_t next = 0;
        for (int step = 0; step < 4000; step++) {
            // Gives counts from -1 to 2 * cap. With a capacity of 3 that is -1 to 6, which takes
            // in refused counts, partial transfers and requests beyond the capacity.
            int count = (int)(rng() % (unsigned)(2 * cap + 2)) - 1;
            if (rng() % 2) {
                std::vector<uint8_t> in(3 * (count > 0 ? count : 1));
                for (int k = 0; k < count; k++) {
                    // At most 4000 steps of 128 elements make 512000 values, well below 2^24, so
                    // three bytes hold each number without loss.
                    uint32_t v = next++;
                    in[3 * k] = v & 0xff;
                    in[3 * k + 1] = (v >> 8) & 0xff;
                    in[3 * k + 2] = (v >> 16) & 0xff;
                }
                // Counts below 1 are split off first, since the minimum would pass a negative
                // count through. With 5 of 7 slots in use, a write of 4 should return 2.
                int expected = count < 1 ? 0 : std::min<int>(count, cap - (int)model.size());
                ASSERT_EQ(audio_ring_buffer_write(&ring, in.data(), count), expected);
                for (int k = 0; k < expected; k++)
                    model.push_back(in[3 * k] | (in[3 * k + 1] << 8) | (in[3 * k + 2] << 16));
            } else {
                std::vector<uint8_t> out(3 * (2 * cap + 2));
                int expected = count < 1 ? 0 : std::min<int>(count, (int)model.size());
                ASSERT_EQ(audio_ring_buffer_read(&ring, out.data(), count), expected);
                for (int k = 0; k < expected; k++) {
                    uint32_t v = out[3 * k] | (out[3 * k + 1] << 8) | (out[3 * k + 2] << 16);
                    ASSERT_EQ(v, model.front());
                    model.pop_front();
                }
            }
            ASSERT_EQ(audio_ring_buffer_get_length(&ring), (int)model.size());
            ASSERT_EQ(audio_ring_buffer_is_empty(&ring), model.empty() ? 1 : 0);
            ASSERT_EQ(audio_ring_buffer_is_full(&ring), (int)model.size() == cap ? 1 : 0);
        }
        audio_ring_buffer_free(&ring);
    }
}

TEST(AudioRingBuffer, InitRefusesSizesBelowOne) {
    audio_ring_buffer ring;
    EXPECT_EQ(audio_ring_buffer_init(&ring, 0, 2), nullptr);
    int16_t v = 5;
    // The ring was not initialised before the refused call, so init has to leave it in a defined
    // empty state even when it returns null; the calls below read that state.
    EXPECT_EQ(audio_ring_buffer_write(&ring, &v, 1), 0) << "a ring without storage takes nothing";
    EXPECT_EQ(audio_ring_buffer_read(&ring, &v, 1), 0);
    EXPECT_EQ(audio_ring_buffer_get_length(&ring), 0);
    EXPECT_EQ(audio_ring_buffer_init(&ring, 4, 0), nullptr);
    EXPECT_EQ(audio_ring_buffer_init(nullptr, 4, 2), nullptr);
    audio_ring_buffer_free(&ring);
}

}  // namespace
