// What the host takes out of the running chain, on the manual clock: main and sub streams that
// decode, key flags, buffer fits, snapshots, raw frames and the picture's orientation.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <libde265/de265.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

#include "dravik.h"
#include "dravik_test.h"
#include "mi_venc.h"
#include "sim.h"

using dravik_test::HostLogCapture;
using dravik_test::StdoutCapture;
using dravik_test::TempRoot;

namespace {

const uint32_t kGop = 4;

// Annex-B NAL unit types of an access unit.
std::vector<int> nal_types(const uint8_t *d, size_t n) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < n; i++)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            types.push_back((d[i + 3] >> 1) & 0x3f);
            i += 3;
        }
    return types;
}

bool has_idr_nal(const std::vector<uint8_t> &au) {
    for (int t : nal_types(au.data(), au.size()))
        if (t == 19 || t == 20) return true;
    return false;
}

struct Decoded {
    int pictures = 0;
    int width = 0, height = 0;
    bool error = false;
};

Decoded decode_h265(const std::vector<uint8_t> &stream) {
    Decoded out;
    de265_decoder_context *ctx = de265_new_decoder();
    de265_push_data(ctx, stream.data(), (int)stream.size(), 0, nullptr);
    de265_flush_data(ctx);
    int more = 1;
    while (more) {
        de265_error err = de265_decode(ctx, &more);
        if (err != DE265_OK && err != DE265_ERROR_WAITING_FOR_INPUT_DATA) {
            if (!de265_isOK(err)) out.error = true;
            break;
        }
        while (const de265_image *img = de265_get_next_picture(ctx)) {
            out.pictures++;
            out.width = de265_get_image_width(img, 0);
            out.height = de265_get_image_height(img, 0);
        }
    }
    de265_free_decoder(ctx);
    return out;
}

class VideoStreams : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DRAVIK_SLEEP_SCALE", "0.001", 1);
        sim_reset();
        sim_clock_set_manual(1);
        root_.write_file("/mnt/data/ldc.config", "lens table");
        ASSERT_EQ(mstar_sys_init(), 0);
        ASSERT_EQ(mstar_video_init(kGop), 0);
        // Start-up's orientation call makes the image processor drop the next frame.
        sim_video_step(1);
        buf_.resize(4 << 20);
    }
    void TearDown() override {
        Mstar_video_exit();
        Mstar_sys_exit();
        sim_reset();
        unsetenv("DRAVIK_SLEEP_SCALE");
    }
    int fetch(uint32_t chn, video_frame_info *info, std::vector<uint8_t> *au) {
        int ret = get_video_stream(chn, buf_.data(), (int)buf_.size(), info);
        if (ret == 0 && au) au->assign(buf_.begin(), buf_.begin() + info->length);
        return ret;
    }
    // Steps frames until the snapshot thread has stored a picture other than `old` (bounded).
    int wait_snapshot(std::vector<uint8_t> *jpg, video_frame_info *info, const std::vector<uint8_t> &old = {}) {
        jpg->assign(200000, 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            sim_video_step(4);  // the snapshot channel takes every fourth frame
            for (int i = 0; i < 50; i++) {
                if (get_jpeg_snap(jpg->data(), (int)jpg->size(), info) == 0 &&
                    (old.empty() || old.size() != info->length ||
                     memcmp(old.data(), jpg->data(), info->length) != 0)) {
                    jpg->resize(info->length);
                    return 0;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return -1;
    }
    // The newest raw frame: the port keeps a few, so take them all and keep the last.
    int newest_raw(std::vector<uint8_t> *luma, raw_frame_info *info) {
        luma->assign(640 * 352, 0);
        int got = 0;
        raw_frame_info ri{};
        while (get_raw_frame(luma->data(), (int)luma->size(), &ri, 0) == 0) {
            *info = ri;
            got++;
        }
        return got;
    }
    TempRoot root_;
    std::vector<uint8_t> buf_;
};

}  // namespace

TEST_F(VideoStreams, MainAndSubDecodeWithKeyFlagsOnIdrPictures) {
    std::vector<uint8_t> main_stream, sub_stream;
    uint32_t last_seq[2] = {0, 0};
    uint64_t last_pts[2] = {0, 0};
    const int frames = 9;
    for (int f = 0; f < frames; f++) {
        if (f == 6) {
            ASSERT_EQ(req_IDR_one(0), 0);  // main only: the sub stream keeps its GOP
        }
        sim_video_step(1);
        for (uint32_t chn = 0; chn < 2; chn++) {
            video_frame_info info{};
            std::vector<uint8_t> au;
            ASSERT_EQ(fetch(chn, &info, &au), 0) << "frame " << f << " chn " << chn;
            EXPECT_EQ(info.kind, 1u);
            // The key flag marks exactly the IDR pictures.
            EXPECT_EQ(info.key_frame, has_idr_nal(au) ? 1u : 0u) << "frame " << f << " chn " << chn;
            // Every GOP frames, and on the main stream at the request (after which its GOP
            // may count afresh, so its last frame is not pinned).
            bool expect_key = chn == 1 ? f % kGop == 0 : (f == 0 || f == 4 || f == 6);
            if (chn == 1 || f < 7) {
                EXPECT_EQ(info.key_frame, expect_key ? 1u : 0u) << "frame " << f << " chn " << chn;
            }
            if (f > 0) {
                EXPECT_GT(info.sequence, last_seq[chn]);
                EXPECT_GT(info.pts, last_pts[chn]);
            }
            last_seq[chn] = info.sequence;
            last_pts[chn] = info.pts;
            (chn == 0 ? main_stream : sub_stream).insert((chn == 0 ? main_stream : sub_stream).end(), au.begin(),
                                                         au.end());
        }
    }
    // Nothing more is ready: -1 at once and silently, the caller polls.
    {
        StdoutCapture out;
        video_frame_info info{};
        EXPECT_EQ(fetch(0, &info, nullptr), -1);
        EXPECT_EQ(out.text(), "");
    }
    // req_IDR turns both streams.
    ASSERT_EQ(req_IDR(), 0);
    sim_video_step(1);
    for (uint32_t chn = 0; chn < 2; chn++) {
        video_frame_info info{};
        ASSERT_EQ(fetch(chn, &info, nullptr), 0);
        EXPECT_EQ(info.key_frame, 1u) << chn;
    }

    Decoded m = decode_h265(main_stream);
    EXPECT_FALSE(m.error);
    EXPECT_EQ(m.pictures, frames);
    EXPECT_EQ(m.width, 3840);
    EXPECT_EQ(m.height, 2160);
    Decoded s = decode_h265(sub_stream);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(s.pictures, frames);
    EXPECT_EQ(s.width, 848);
    EXPECT_EQ(s.height, 480);
}

TEST_F(VideoStreams, PacksAreCopiedBackToBackAfterTheirOffsets) {
    sim_knob_set_int("venc.packs", 3);
    sim_knob_set_int("venc.pack_offset", 4);
    sim_knob_set_int("venc.stream_code", 5);
    HostLogCapture log;
    sim_video_step(1);
    video_frame_info info{};
    std::vector<uint8_t> au;
    ASSERT_EQ(fetch(1, &info, &au), 0);
    EXPECT_TRUE(log.contains("test>>vencFrame.u32PackCount=3\n", 1));
    EXPECT_EQ(info.code_flag, 1u);
    EXPECT_EQ(info.key_frame, 1u);
    // The payloads joined up are one access unit that decodes.
    Decoded d = decode_h265(au);
    EXPECT_FALSE(d.error);
    EXPECT_EQ(d.pictures, 1);
    EXPECT_EQ(d.width, 848);
}

TEST_F(VideoStreams, FramesThatCannotBeTakenWholeAreReleasedAndRefused) {
    struct Case {
        const char *knob;
        int value;
    } cases[] = {{"venc.packs", 65}, {"venc.pack_offset_past_end", 1}};
    for (const Case &c : cases) {
        sim_knob_set_int(c.knob, c.value);
        sim_video_step(1);
        sim_trace_clear();
        video_frame_info info;
        memset(&info, 0x5A, sizeof info);
        video_frame_info untouched = info;
        EXPECT_EQ(fetch(1, &info, nullptr), -1) << c.knob;
        EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0) << c.knob;
        EXPECT_NE(sim_trace_find("MI_VENC_ReleaseStream", 0), -1) << c.knob << ": the frame went back";
        // The channel is not blocked: the next frame comes through.
        sim_knob_clear();
        sim_video_step(1);
        EXPECT_EQ(fetch(1, &info, nullptr), 0) << c.knob;
        EXPECT_EQ(fetch(1, &info, nullptr), -1) << c.knob << ": the refused frame is gone, not queued again";
    }
}

TEST_F(VideoStreams, ExactBufferFitsAndOneByteShortLosesTheFrame) {
    // Learn the size of the next sub-stream frame from the encoder's status, then fetch it
    // into exactly that many bytes; the frame after it gets one byte too few.
    sim_video_step(1);
    MI_VENC_ChnStat_t st{};
    ASSERT_EQ(MI_VENC_Query(0, 1, &st), 0);
    ASSERT_GT(st.u32LeftStreamBytes, 0u);
    std::vector<uint8_t> exact(st.u32LeftStreamBytes);
    video_frame_info info{};
    ASSERT_EQ(get_video_stream(1, exact.data(), (int)exact.size(), &info), 0);
    EXPECT_EQ(info.length, exact.size());

    sim_video_step(1);
    ASSERT_EQ(MI_VENC_Query(0, 1, &st), 0);
    std::vector<uint8_t> short_buf(st.u32LeftStreamBytes - 1, 0xEE);
    video_frame_info untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    video_frame_info info2 = untouched;
    StdoutCapture out;
    EXPECT_EQ(get_video_stream(1, short_buf.data(), (int)short_buf.size(), &info2), -2);
    std::string line = "chn=1,get venc stream buf is not enough " + std::to_string(short_buf.size()) + " < " +
                       std::to_string(short_buf.size() + 1) + " ,stStat.u32CurPacks=1\n";
    EXPECT_NE(out.text().find(line), std::string::npos) << out.text();
    EXPECT_EQ(memcmp(&info2, &untouched, sizeof info2), 0);
    EXPECT_EQ(short_buf, std::vector<uint8_t>(short_buf.size(), 0xEE));
    // The frame was taken and released: nothing is left.
    EXPECT_EQ(get_video_stream(1, buf_.data(), (int)buf_.size(), &info2), -1);
}

TEST_F(VideoStreams, SnapshotBeforeFirstPictureThenJpegOfSnapshotSize) {
    std::vector<uint8_t> jpg(200000);
    video_frame_info info;
    memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(get_jpeg_snap(jpg.data(), (int)jpg.size(), &info), -1);
    EXPECT_EQ(info.kind, 2u);
    EXPECT_EQ(info.sequence, 0u);

    // The snapshot channel takes every fourth frame; step some and wait (bounded) for the
    // snapshot thread to store one.
    sim_video_step(8);
    int ret = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((ret = get_jpeg_snap(jpg.data(), (int)jpg.size(), &info)) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(info.kind, 2u);
    EXPECT_EQ(info.key_frame, 0u);
    ASSERT_GT(info.length, 0u);
    ASSERT_LT(info.length, 131072u);

    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, jpg.data(), info.length, &w, &h, &sub, &cs), 0);
    tjDestroy(tj);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);

    // It is not consumed; a buffer of exactly its length takes it, one byte less does not.
    uint32_t len = info.length;
    std::vector<uint8_t> exact(len);
    EXPECT_EQ(get_jpeg_snap(exact.data(), (int)len, &info), 0);
    EXPECT_EQ(memcmp(exact.data(), jpg.data(), len), 0);
    EXPECT_EQ(get_jpeg_snap(exact.data(), (int)len - 1, &info), -1);
}

// Decodes a whole JPEG; answers its size or -1.
bool jpeg_decodes(const std::vector<uint8_t> &jpg, int *w, int *h) {
    tjhandle tj = tjInitDecompress();
    int sub = 0, cs = 0;
    bool ok = tjDecompressHeader3(tj, jpg.data(), (unsigned long)jpg.size(), w, h, &sub, &cs) == 0;
    if (ok) {
        std::vector<uint8_t> rgb((size_t)*w * *h * 3);
        ok = tjDecompress2(tj, jpg.data(), (unsigned long)jpg.size(), rgb.data(), *w, 0, *h, TJPF_RGB, 0) == 0;
    }
    tjDestroy(tj);
    return ok;
}

TEST_F(VideoStreams, SnapshotOfSeveralPacksIsJoinedWhole) {
    sim_knob_set_int("venc.packs", 3);
    sim_knob_set_int("venc.pack_offset", 4);
    std::vector<uint8_t> jpg;
    video_frame_info info{};
    ASSERT_EQ(wait_snapshot(&jpg, &info), 0);
    ASSERT_GT(jpg.size(), 4u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    EXPECT_EQ(jpg[jpg.size() - 2], 0xFF);  // the last pack's end of image is there
    EXPECT_EQ(jpg[jpg.size() - 1], 0xD9);
    int w = 0, h = 0;
    EXPECT_TRUE(jpeg_decodes(jpg, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
}

TEST_F(VideoStreams, SnapshotsThatCannotBeTakenWholeAreDroppedAndTheThreadGoesOn) {
    HostLogCapture log;
    struct Case {
        const char *knob;
        int value;
        const char *line;
    } cases[] = {{"venc.packs", 65, "dravik:venc's jpg has 65 packs, more than 64\n"},
                 {"venc.pack_offset_past_end", 1, "dravik:venc's jpg pack offset beyond its length, dropped\n"}};
    std::vector<uint8_t> jpg(200000);
    video_frame_info info{};
    for (const Case &c : cases) {
        sim_knob_clear();
        sim_knob_set_int(c.knob, c.value);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!log.contains(c.line, 0) && std::chrono::steady_clock::now() < deadline) {
            sim_video_step(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(log.contains(c.line, 0)) << c.knob;
        EXPECT_EQ(get_jpeg_snap(jpg.data(), (int)jpg.size(), &info), -1) << c.knob << ": nothing was stored";
    }
    // As many packs as a frame may have are all joined.
    sim_knob_clear();
    sim_knob_set_int("venc.packs", 64);
    ASSERT_EQ(wait_snapshot(&jpg, &info), 0);
    int w = 0, h = 0;
    EXPECT_TRUE(jpeg_decodes(jpg, &w, &h));
    EXPECT_EQ(w, 640);
}

TEST_F(VideoStreams, SnapshotOf131072BytesIsDroppedAndOf131071Kept) {
    HostLogCapture log;
    sim_knob_set_int("venc.au_bytes", 131072);
    std::vector<uint8_t> jpg(200000);
    video_frame_info info{};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!log.contains("dravik:venc's jpg len=131072 > 131072", 0) && std::chrono::steady_clock::now() < deadline) {
        sim_video_step(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(log.contains("dravik:venc's jpg len=131072 > 131072", 0));
    EXPECT_EQ(get_jpeg_snap(jpg.data(), (int)jpg.size(), &info), -1);  // nothing was stored

    sim_knob_set_int("venc.au_bytes", 131071);
    ASSERT_EQ(wait_snapshot(&jpg, &info), 0);
    EXPECT_EQ(info.length, 131071u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
}

TEST_F(VideoStreams, SnapshotThreadRefreshesAgainAfterARestart) {
    std::vector<uint8_t> first, second;
    video_frame_info info{};
    ASSERT_EQ(wait_snapshot(&first, &info), 0);
    ASSERT_EQ(Mstar_video_exit(), 0);
    ASSERT_EQ(mstar_video_init(kGop), 0);
    // The old picture survives teardown and is delivered until a new one replaces it.
    std::vector<uint8_t> jpg(200000);
    ASSERT_EQ(get_jpeg_snap(jpg.data(), (int)jpg.size(), &info), 0);
    EXPECT_EQ(info.length, first.size());
    ASSERT_EQ(wait_snapshot(&second, &info, first), 0);
    int w = 0, h = 0;
    EXPECT_TRUE(jpeg_decodes(second, &w, &h));
}

TEST_F(VideoStreams, SnapshotThreadWaitsOnADescriptorAbove1023) {
    // Teardown first, so that the encoders' descriptors are made again above the old limit of
    // select()'s descriptor sets.
    ASSERT_EQ(Mstar_video_exit(), 0);
    std::vector<int> held;
    while (true) {
        int fd = dup(0);
        if (fd < 0) break;
        held.push_back(fd);
        if (fd >= 1100) break;
    }
    if (held.empty() || held.back() < 1100) {
        for (int fd : held) close(fd);
        GTEST_SKIP() << "cannot open 1100 descriptors here";
    }
    ASSERT_EQ(mstar_video_init(kGop), 0);
    sim_video_step(1);
    std::vector<uint8_t> jpg;
    video_frame_info info{};
    EXPECT_EQ(wait_snapshot(&jpg, &info), 0);
    ASSERT_EQ(Mstar_video_exit(), 0);
    for (int fd : held) close(fd);
    ASSERT_EQ(mstar_video_init(kGop), 0);  // for the fixture's teardown
}

TEST_F(VideoStreams, RawFramesCarryLumaAndNv12WithTheirBarcode) {
    sim_video_step(2);
    std::vector<uint8_t> luma(640 * 352);
    raw_frame_info info{};
    ASSERT_EQ(get_raw_frame(luma.data(), (int)luma.size(), &info, 0), 0);
    EXPECT_EQ(info.sequence, 1u);
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.height, 352u);
    EXPECT_EQ(std::string(info.format, 4), "NV12");
    EXPECT_EQ(info.length, 225280u);
    EXPECT_EQ(info.zero[0], 0u);
    EXPECT_EQ(info.zero[1], 0u);
    int first = sim_video_read_barcode(luma.data(), 640, 352, 640);
    EXPECT_GE(first, 0);

    // The whole NV12 frame of the next waiting buffer: the next frame index, neutral chroma
    // planes are present behind the luma.
    std::vector<uint8_t> nv12(640 * 352 * 3 / 2);
    raw_frame_info info2{};
    ASSERT_EQ(get_raw_frame_by_id(2, nv12.data(), (int)nv12.size(), &info2, 0), 0);
    EXPECT_EQ(info2.sequence, 1u);  // its own counter
    EXPECT_EQ(info2.length, 337920u);
    EXPECT_EQ(info2.width, 640u);
    EXPECT_EQ(info2.height, 352u);
    EXPECT_EQ(std::string(info2.format, 4), "NV12");
    EXPECT_EQ(sim_video_read_barcode(nv12.data(), 640, 352, 640), first + 1);
    EXPECT_GT(info2.pts, info.pts);

    // Port 3 is not enabled by the chain: refused.
    EXPECT_EQ(get_raw_frame_by_id(3, nv12.data(), (int)nv12.size(), &info2, 0), -1);

    // A buffer one byte too small answers 0 with the descriptor and the counter untouched.
    sim_video_step(1);
    raw_frame_info untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    raw_frame_info info3 = untouched;
    EXPECT_EQ(get_raw_frame(luma.data(), 225279, &info3, 0), 0);
    EXPECT_EQ(memcmp(&info3, &untouched, sizeof info3), 0);
    sim_video_step(1);
    ASSERT_EQ(get_raw_frame(luma.data(), (int)luma.size(), &info3, 0), 0);
    EXPECT_EQ(info3.sequence, 2u);

    // Missing pointers are refused rather than written through.
    EXPECT_EQ(get_raw_frame(nullptr, 225280, &info3, 0), -1);
    EXPECT_EQ(get_raw_frame(luma.data(), 225280, nullptr, 0), -1);
    EXPECT_EQ(get_raw_frame_by_id(2, nullptr, 337920, &info3, 0), -1);
    EXPECT_EQ(get_raw_frame_by_id(2, nv12.data(), 337920, nullptr, 0), -1);
}

// Mean luma of a patch inside the scene's L-shaped corner marker (its upright stroke) of a
// 640x352 picture, or of the same patch turned by 180 degrees.
double marker_patch(const std::vector<uint8_t> &luma, bool turned) {
    double sum = 0;
    int n = 0;
    for (int y = 90; y < 120; y++)
        for (int x = 24; x < 36; x++, n++) {
            int yy = turned ? 351 - y : y, xx = turned ? 639 - x : x;
            sum += luma[(size_t)yy * 640 + xx];
        }
    return sum / n;
}

TEST_F(VideoStreams, VflipTurnsThePictureAndNormalRestoresIt) {
    std::vector<uint8_t> luma, turned(640 * 352);
    raw_frame_info info{};
    sim_video_step(1);
    ASSERT_GT(newest_raw(&luma, &info), 0);
    EXPECT_GE(sim_video_read_barcode(luma.data(), 640, 352, 640), 0);
    double marker = marker_patch(luma, false);
    double elsewhere = marker_patch(luma, true);
    ASSERT_GT(std::abs(marker - elsewhere), 40.0) << "the marker stands out of the scene";

    ASSERT_EQ(set_video_Vflip(), 0);
    sim_video_step(3);
    ASSERT_GT(newest_raw(&luma, &info), 0);
    // Turned by 180 degrees: the barcode is at the bottom, upside down and mirrored.
    EXPECT_EQ(sim_video_read_barcode(luma.data(), 640, 352, 640), -1);
    for (size_t i = 0; i < luma.size(); i++) turned[i] = luma[luma.size() - 1 - i];
    EXPECT_GE(sim_video_read_barcode(turned.data(), 640, 352, 640), 0);
    // The corner marker moved to the opposite corner.
    EXPECT_NEAR(marker_patch(luma, true), marker, 12.0);
    EXPECT_GT(std::abs(marker_patch(luma, false) - marker), 40.0);

    ASSERT_EQ(set_video_normal(), 0);
    sim_video_step(3);
    ASSERT_GT(newest_raw(&luma, &info), 0);
    EXPECT_GE(sim_video_read_barcode(luma.data(), 640, 352, 640), 0);
    EXPECT_NEAR(marker_patch(luma, false), marker, 12.0);
}
