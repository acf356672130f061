// x265 on its own, set up as the emulated main channel encodes (3840x2160, 20 fps, GOP 40,
// 3200 kbit/s), and the emulator's 4K scene pictures to feed it: the peer that the video and
// overlay benchmarks measure the board against.
#ifndef BENCH_X265_MAIN_CHANNEL_H
#define BENCH_X265_MAIN_CHANNEL_H

#include <x265.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim.h"

namespace bench {

const int kMainWidth = 3840, kMainHeight = 2160;

// `n` consecutive pictures of the main scaler port as I420, one sensor frame apart. The chain
// up to the scaler must be running on the manual clock.
inline std::vector<std::vector<uint8_t>> main_scene_i420(int n) {
    const size_t luma = (size_t)kMainWidth * kMainHeight, chroma = luma / 4;
    std::vector<std::vector<uint8_t>> out(n, std::vector<uint8_t>(luma + 2 * chroma));
    std::vector<uint8_t> nv12(luma + 2 * chroma);
    for (int i = 0; i < n; i++) {
        sim_video_step(1);
        sim_video_picture(34, 0, 0, 0, nv12.data(), nv12.size(), nullptr, nullptr, nullptr);
        uint8_t *y = out[i].data(), *u = y + luma, *v = u + chroma;
        memcpy(y, nv12.data(), luma);
        const uint8_t *uv = nv12.data() + luma;
        for (size_t k = 0; k < chroma; k++) {
            u[k] = uv[2 * k];
            v[k] = uv[2 * k + 1];
        }
    }
    return out;
}

// One encoder with the main channel's settings; `frame_threads` is 1 as on the manual clock,
// 3 as on the real-time clock.
class MainChannelX265 {
public:
    explicit MainChannelX265(int frame_threads) {
        p_ = x265_param_alloc();
        x265_param_default_preset(p_, "ultrafast", "zerolatency");
        p_->logLevel = X265_LOG_NONE;
        p_->sourceWidth = kMainWidth;
        p_->sourceHeight = kMainHeight;
        p_->internalCsp = X265_CSP_I420;
        p_->fpsNum = 20;
        p_->fpsDenom = 1;
        p_->bframes = 0;
        p_->bOpenGOP = 0;
        p_->keyframeMax = p_->keyframeMin = 40;
        p_->scenecutThreshold = 0;
        p_->bRepeatHeaders = 1;
        p_->bEmitInfoSEI = 0;
        p_->frameNumThreads = frame_threads;
        p_->rc.rateControlMode = X265_RC_ABR;
        p_->rc.bitrate = 3200;
        p_->rc.qpMax = 48;
        p_->rc.qpMin = 30;
        enc_ = x265_encoder_open(p_);
        pic_ = x265_picture_alloc();
        x265_picture_init(p_, pic_);
        pic_->stride[0] = kMainWidth;
        pic_->stride[1] = pic_->stride[2] = kMainWidth / 2;
    }
    ~MainChannelX265() {
        x265_nal *nals;
        uint32_t nn;
        while (enc_ && x265_encoder_encode(enc_, &nals, &nn, nullptr, nullptr) > 0) {
        }
        if (enc_) x265_encoder_close(enc_);
        x265_picture_free(pic_);
        x265_param_free(p_);
    }
    MainChannelX265(const MainChannelX265 &) = delete;
    MainChannelX265 &operator=(const MainChannelX265 &) = delete;

    bool ok() const { return enc_ != nullptr; }
    // Encodes one I420 picture as laid out by main_scene_i420.
    void encode(uint8_t *i420) {
        const size_t luma = (size_t)kMainWidth * kMainHeight;
        pic_->planes[0] = i420;
        pic_->planes[1] = i420 + luma;
        pic_->planes[2] = i420 + luma + luma / 4;
        x265_nal *nals;
        uint32_t nn;
        x265_encoder_encode(enc_, &nals, &nn, pic_, nullptr);
    }

private:
    x265_param *p_ = nullptr;
    x265_encoder *enc_ = nullptr;
    x265_picture *pic_ = nullptr;
};

}  // namespace bench

#endif
