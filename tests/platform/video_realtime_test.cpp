// The emulated video hardware on the real-time clock, as an application that knows nothing
// of the emulator sees it: frames arrive on their own, waits end when they do.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "dravik_test.h"
#include "video_chain.h"

namespace {

class RealTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();  // real-time clock
        // A thread started and ended first: a sanitizer's helper thread, begun with the first
        // thread of the process, is then counted here too.
        std::thread([] {}).join();
        threads_before_ = thread_count();
        // A small sensor keeps each frame cheap; the chain is the board's otherwise.
        sim_knob_set_int("snr.res0.width", 640);
        sim_knob_set_int("snr.res0.height", 360);
        chain::Options o;
        o.main = o.sub = false;
        ASSERT_NO_FATAL_FAILURE(chain::build(o));
    }
    void TearDown() override { sim_reset(); }
    static int thread_count() {
        int n = 0;
        if (DIR *d = opendir("/proc/self/task")) {
            while (struct dirent *e = readdir(d))
                if (e->d_name[0] != '.') n++;
            closedir(d);
        }
        return n;
    }
    int threads_before_ = 0;
};

TEST_F(RealTimeTest, SnapshotsArriveAndTheDescriptorWakesTheReader) {
    int fd = MI_VENC_GetFd(8, 2);
    ASSERT_GT(fd, 0);
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);  // a snapshot comes within 200 ms at 5 per second
    MI_VENC_Pack_t pk;
    MI_VENC_Stream_t s;
    memset(&s, 0, sizeof s);
    s.pstPack = &pk;
    s.u32PackCount = 1;
    ASSERT_EQ(MI_VENC_GetStream(8, 2, &s, 40), 0);
    std::vector<uint8_t> jpg(pk.pu8Addr + pk.u32Offset, pk.pu8Addr + pk.u32Len);
    EXPECT_EQ(MI_VENC_ReleaseStream(8, 2, &s), 0);
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(chain::decode_jpeg(jpg, &w, &h, &rgb));
    EXPECT_EQ(w, 640);
    // A blocking fetch returns with the next one.
    s.u32PackCount = 1;
    ASSERT_EQ(MI_VENC_GetStream(8, 2, &s, 5000), 0);
    EXPECT_GE(s.u32Seq, 1u);
    EXPECT_EQ(MI_VENC_ReleaseStream(8, 2, &s), 0);
    EXPECT_EQ(MI_VENC_CloseFd(8, 2), 0);
}

TEST_F(RealTimeTest, RawFramesFlowAndTeardownStopsEverything) {
    MI_SYS_ChnPort_t port = chain::P(34, 0, 0, 2);
    MI_SYS_BufInfo_t bi;
    MI_SYS_BUF_HANDLE h;
    // Wait for the first frame through the encoder's blocking fetch, not a sleep.
    MI_VENC_Pack_t pk;
    MI_VENC_Stream_t s;
    memset(&s, 0, sizeof s);
    s.pstPack = &pk;
    s.u32PackCount = 1;
    ASSERT_EQ(MI_VENC_GetStream(8, 2, &s, 5000), 0);
    EXPECT_EQ(MI_VENC_ReleaseStream(8, 2, &s), 0);
    ASSERT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &bi, &h), 0);
    EXPECT_GE(sim_video_read_barcode((const uint8_t *)bi.stFrameData.pVirAddr[0], 640, 352, 640), 0);
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h), 0);
    chain::Options o;
    o.main = o.sub = false;
    ASSERT_EQ(chain::teardown(o), 0);
    EXPECT_EQ(sim_video_step(1), -1);  // not on the manual clock
    // The frame thread ends by itself once no sensor runs, and the encoder's worker went with
    // its channel. This is the real-time clock: the frame thread's end is waited for (bounded).
    int threads = thread_count();
    for (int i = 0; i < 200 && threads != threads_before_; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        threads = thread_count();
    }
    EXPECT_EQ(threads, threads_before_);
}

TEST_F(RealTimeTest, DestroyingAChannelWakesItsWaitingReader) {
    ASSERT_EQ(MI_VENC_StopRecvPic(8, 2), 0);  // no more pictures: a reader waits for ever
    chain::Got g;
    while (chain::fetch(8, 2, &g)) {
    }
    MI_S32 got = 0;
    std::thread reader([&] {
        MI_VENC_Pack_t pk;
        MI_VENC_Stream_t s;
        memset(&s, 0, sizeof s);
        s.pstPack = &pk;
        s.u32PackCount = 1;
        got = MI_VENC_GetStream(8, 2, &s, -1);
    });
    ASSERT_EQ(MI_VENC_DestroyChn(8, 2), 0);
    reader.join();
    EXPECT_EQ(got, MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_UNEXIST));
}

}  // namespace
