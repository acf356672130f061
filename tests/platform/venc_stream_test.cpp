// Encoder streams as the board reads them: packs and their offsets, the stream code word,
// the readiness descriptor, the bounded queue, holds and releases.
#include <gtest/gtest.h>

#include <poll.h>

#include "dravik_test.h"
#include "video_chain.h"

namespace {

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        sim_clock_set_manual(1);
        sim_knob_set_int("snr.res0.width", 1280);  // a small sensor keeps the steps quick
        sim_knob_set_int("snr.res0.height", 720);
        chain::Options o;
        o.main = o.sub = false;  // the snapshot channel alone: small pictures, quick steps
        ASSERT_NO_FATAL_FAILURE(chain::build(o));
    }
    void TearDown() override { sim_reset(); }
};

bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST_F(StreamTest, DescriptorIsReadableExactlyWhileAFrameWaits) {
    int fd = MI_VENC_GetFd(8, 2);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(MI_VENC_GetFd(8, 2), fd);
    EXPECT_FALSE(readable(fd));
    ASSERT_EQ(sim_video_step(5), 5);  // frames 0 and 4 reach the 5 fps snapshot channel
    EXPECT_TRUE(readable(fd));
    chain::Got g;
    ASSERT_TRUE(chain::fetch(8, 2, &g));
    EXPECT_TRUE(readable(fd));
    ASSERT_TRUE(chain::fetch(8, 2, &g));
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(MI_VENC_CloseFd(8, 2), 0);
    EXPECT_EQ(MI_VENC_CloseFd(8, 2), MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_NOT_PERM));
    EXPECT_EQ(MI_VENC_GetFd(8, 9), MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_UNEXIST));
}

TEST_F(StreamTest, KnobsSplitPacksGiveOffsetsAndSetTheCodeWord) {
    ASSERT_EQ(sim_video_step(1), 1);
    chain::Got whole;
    ASSERT_TRUE(chain::fetch(8, 2, &whole));
    EXPECT_EQ(whole.packs, 1u);
    EXPECT_EQ(whole.code, 0u);
    EXPECT_EQ(whole.type, (uint32_t)E_MI_VENC_JPEGE_PACK_PIC);
    sim_knob_set_int("venc.packs", 2);
    sim_knob_set_int("venc.pack_offset", 4);
    sim_knob_set_int("venc.stream_code", 5);
    ASSERT_EQ(sim_video_step(8), 8);  // two snapshots of two packs each wait
    MI_VENC_ChnStat_t st;
    ASSERT_EQ(MI_VENC_Query(8, 2, &st), 0);
    ASSERT_EQ(st.u32CurPacks, 2u);  // the next frame's packs, not all that wait
    EXPECT_EQ(st.u32LeftStreamFrames, 2u);
    MI_VENC_Pack_t packs[2];
    MI_VENC_Stream_t s;
    memset(&s, 0, sizeof s);
    s.pstPack = packs;
    s.u32PackCount = 2;
    ASSERT_EQ(MI_VENC_GetStream(8, 2, &s, 40), 0);
    EXPECT_EQ(s.u32PackCount, 2u);
    EXPECT_EQ(s.u32StreamCode, 5u);
    EXPECT_EQ(s.u32Seq, 1u);
    std::vector<uint8_t> joined;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(packs[i].u32Offset, 4u);
        EXPECT_GT(packs[i].u32Len, 4u);
        joined.insert(joined.end(), packs[i].pu8Addr + 4, packs[i].pu8Addr + packs[i].u32Len);
    }
    int w, h;
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(chain::decode_jpeg(joined, &w, &h, &rgb));  // the payloads together are the picture
    EXPECT_EQ(MI_VENC_ReleaseStream(8, 2, &s), 0);
    EXPECT_EQ(MI_VENC_ReleaseStream(8, 2, &s), MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_ILLEGAL_PARAM));
}

TEST_F(StreamTest, QueueKeepsTheNewestFramesAndHeldPacksStayValid) {
    sim_knob_set_int("venc.queue", 2);
    ASSERT_EQ(sim_video_step(4 * 5), 20);  // five snapshots, two kept
    uint64_t enc = 0, dropped = 0;
    ASSERT_EQ(sim_venc_counters(8, 2, &enc, &dropped), 0);
    EXPECT_EQ(enc, 5u);
    EXPECT_EQ(dropped, 3u);
    MI_VENC_Pack_t pk;
    MI_VENC_Stream_t s;
    memset(&s, 0, sizeof s);
    s.pstPack = &pk;
    s.u32PackCount = 1;
    ASSERT_EQ(MI_VENC_GetStream(8, 2, &s, 0), 0);
    EXPECT_EQ(s.u32Seq, 3u);
    std::vector<uint8_t> copy(pk.pu8Addr, pk.pu8Addr + pk.u32Len);
    ASSERT_EQ(sim_video_step(8), 8);  // more frames arrive while the pack is held
    EXPECT_EQ(std::vector<uint8_t>(pk.pu8Addr, pk.pu8Addr + pk.u32Len), copy);
    EXPECT_EQ(MI_VENC_ReleaseStream(8, 2, &s), 0);
    // Nothing waits on the manual clock, whatever the time-out.
    chain::Got g;
    while (chain::fetch(8, 2, &g)) {
    }
    EXPECT_EQ(MI_VENC_GetStream(8, 2, &s, -1), MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_BUF_EMPTY));
    // A receiving stop keeps frames from arriving.
    ASSERT_EQ(MI_VENC_StopRecvPic(8, 2), 0);
    ASSERT_EQ(sim_video_step(8), 8);
    EXPECT_FALSE(chain::fetch(8, 2, &g));
}

TEST_F(StreamTest, AReaderHoldsAtMostSixteenFrames) {
    sim_knob_set_int("venc.queue", 20);
    ASSERT_EQ(sim_video_step(4 * 17), 68);
    std::vector<MI_VENC_Pack_t> packs(17);
    std::vector<MI_VENC_Stream_t> held(17);
    for (int i = 0; i < 16; i++) {
        memset(&held[i], 0, sizeof held[i]);
        held[i].pstPack = &packs[i];
        held[i].u32PackCount = 1;
        ASSERT_EQ(MI_VENC_GetStream(8, 2, &held[i], 0), 0) << i;
    }
    memset(&held[16], 0, sizeof held[16]);
    held[16].pstPack = &packs[16];
    held[16].u32PackCount = 1;
    EXPECT_EQ(MI_VENC_GetStream(8, 2, &held[16], 0), MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_NOBUF));
    ASSERT_EQ(MI_VENC_ReleaseStream(8, 2, &held[0]), 0);
    EXPECT_EQ(MI_VENC_GetStream(8, 2, &held[16], 0), 0);
    EXPECT_EQ(held[16].u32Seq, 16u);
    for (int i = 1; i < 17; i++) EXPECT_EQ(MI_VENC_ReleaseStream(8, 2, &held[i]), 0);
}

}  // namespace
