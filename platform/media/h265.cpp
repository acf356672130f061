// H.265 on libx265: zero latency, no B pictures, closed GOP of the channel's length, headers
// repeated on key frames, average bit rate within the channel's QP bounds.
#include <x265.h>

#include <cstring>

#include <libyuv/convert.h>

#include "encoder.h"

namespace mi {
namespace {

class H265Codec : public Codec {
public:
    explicit H265Codec(const MI_VENC_ChnAttr_t &a) {
        const MI_VENC_AttrH26x_t &v = a.stVeAttr.stAttrH265e;
        const MI_VENC_H265Abr_t &rc = a.stRcAttr.stAttrH265Abr;
        w_ = v.u32PicWidth;
        h_ = v.u32PicHeight;
        p_ = x265_param_alloc();
        if (!p_ || x265_param_default_preset(p_, "ultrafast", "zerolatency") < 0) return;
        p_->logLevel = X265_LOG_NONE;
        p_->sourceWidth = (int)w_;
        p_->sourceHeight = (int)h_;
        p_->internalCsp = X265_CSP_I420;
        p_->fpsNum = rc.u32SrcFrmRateNum ? rc.u32SrcFrmRateNum : 20;
        p_->fpsDenom = rc.u32SrcFrmRateDen ? rc.u32SrcFrmRateDen : 1;
        p_->bframes = 0;
        p_->bOpenGOP = 0;
        p_->keyframeMax = (int)rc.u32Gop;
        p_->keyframeMin = (int)rc.u32Gop;
        p_->scenecutThreshold = 0;  // key frames come from the GOP and from requests only
        p_->bHistBasedSceneCut = 0;
        p_->bRepeatHeaders = 1;
        p_->bEmitInfoSEI = 0;
        p_->bAnnexB = 1;
        // On the manual clock a picture must come out of the call that took it; on the real-time
        // clock a few pictures in flight keep every core busy at 4K.
        p_->frameNumThreads = sim_clock_is_manual() ? 1 : 3;
        p_->rc.rateControlMode = X265_RC_ABR;
        p_->rc.bitrate = (int)(rc.u32BitRate / 1000 ? rc.u32BitRate / 1000 : 1);
        p_->rc.qpMax = (int)rc.u32MaxQp;
        p_->rc.qpMin = (int)rc.u32MinQp;
        enc_ = x265_encoder_open(p_);
        if (!enc_) return;
        pic_ = x265_picture_alloc();
        x265_picture_init(p_, pic_);
        i420_.resize((size_t)w_ * h_ * 3 / 2);
    }
    ~H265Codec() override {
        if (pic_) x265_picture_free(pic_);
        if (enc_) {
            // Drain before closing: x265 frees its frame encoders' buffers only after a flush.
            x265_nal *nals = nullptr;
            uint32_t n = 0;
            while (x265_encoder_encode(enc_, &nals, &n, nullptr, nullptr) > 0) {
            }
            x265_encoder_close(enc_);
        }
        if (p_) x265_param_free(p_);
    }
    bool ok() const { return enc_ && pic_; }

    Result encode(const Frame &f, bool force_idr, CodecOutput &out) override {
        if (!ok() || f.width != w_ || f.height != h_ || f.format != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) return kFailed;
        uint8_t *y = i420_.data(), *u = y + (size_t)w_ * h_, *v = u + (size_t)w_ * h_ / 4;
        libyuv::NV12ToI420(f.y(), (int)f.stride, f.uv(), (int)f.stride, y, (int)w_, u, (int)w_ / 2, v, (int)w_ / 2,
                           (int)w_, (int)h_);
        pic_->planes[0] = y;
        pic_->planes[1] = u;
        pic_->planes[2] = v;
        pic_->stride[0] = (int)w_;
        pic_->stride[1] = pic_->stride[2] = (int)w_ / 2;
        pic_->pts = (int64_t)f.pts;
        pic_->sliceType = force_idr ? X265_TYPE_IDR : X265_TYPE_AUTO;
        x265_nal *nals = nullptr;
        uint32_t n = 0;
        x265_picture pic_out;
        x265_picture_init(p_, &pic_out);
        int got = x265_encoder_encode(enc_, &nals, &n, pic_, &pic_out);
        if (got < 0) return kFailed;
        if (got == 0 || n == 0) return kPending;
        out.data.clear();
        for (uint32_t i = 0; i < n; i++) out.data.insert(out.data.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        // The picture type x265 chose decides, not a NAL unit type.
        out.idr = pic_out.sliceType == X265_TYPE_IDR;
        out.pts = (uint64_t)pic_out.pts;
        return kFrame;
    }

private:
    uint32_t w_ = 0, h_ = 0;
    x265_param *p_ = nullptr;
    x265_encoder *enc_ = nullptr;
    x265_picture *pic_ = nullptr;
    std::vector<uint8_t> i420_;
};

}  // namespace

std::unique_ptr<Codec> make_h265_codec(const MI_VENC_ChnAttr_t &attr) {
    auto c = std::make_unique<H265Codec>(attr);
    if (!c->ok()) return nullptr;
    return c;
}

}  // namespace mi

// libx265 keeps some buffers of every encoder it opens after the encoder is closed (a flushed,
// closed encoder still shows them). Leak checking of test runs names that library's leaks as
// known so that ours stay visible.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions(void) {
    return "leak:libx265.so\n";
}
