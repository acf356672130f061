// JPEG on libjpeg-turbo's TurboJPEG interface, at the channel's quality factor.
#include <turbojpeg.h>

#include "encoder.h"
#include "video_media.h"

namespace mi {
namespace {

// Compresses each picture on its own: encode splits the frame into planes, TurboJPEG codes them
// and the bytes are copied to the output. make_jpeg_codec hands out a codec only when the
// compressor handle could be created, so encode relies on tj_ being valid.
class JpegCodec : public Codec {
public:
    explicit JpegCodec(const MI_VENC_ChnAttr_t &a) {
        quality_ = (int)a.stRcAttr.stAttrMjpegFixQp.u32Qfactor;
        // Keeps the factor within TurboJPEG's range of 1 to 100, so 0 becomes 1.
        if (quality_ < 1) quality_ = 1;
        if (quality_ > 100) quality_ = 100;
        tj_ = tjInitCompress();
    }
    ~JpegCodec() override {
        if (tj_) tjDestroy(tj_);
    }
    bool ok() const { return tj_ != nullptr; }

    Result encode(const Frame &f, bool, CodecOutput &out) override {
        // Packed 4:2:2 input keeps its chroma resolution; NV12 is coded 4:2:0.
        frame_to_planes(f, planes_);
        const unsigned char *src[3] = {planes_.y.data(), planes_.u.data(), planes_.v.data()};
        int strides[3] = {planes_.y_stride, planes_.c_stride, planes_.c_stride};
        // A null pointer lets TurboJPEG allocate the buffer, which must go back through tjFree, on
        // failure too.
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        int rc = tjCompressFromYUVPlanes(tj_, src, (int)f.width, strides, (int)f.height,
                                         planes_.chroma422 ? TJSAMP_422 : TJSAMP_420, &jpeg, &size, quality_,
                                         TJFLAG_FASTDCT);
        if (rc != 0 || !jpeg) {
            if (jpeg) tjFree(jpeg);
            return kFailed;
        }
        out.data.assign(jpeg, jpeg + size);
        tjFree(jpeg);
        // A JPEG depends on no other picture, so the request for a key frame needs no handling.
        out.idr = true;
        out.pts = f.pts;
        return kFrame;
    }

private:
    tjhandle tj_ = nullptr;
    int quality_ = 50;
    Planes planes_;
};

}  // namespace

std::unique_ptr<Codec> make_jpeg_codec(const MI_VENC_ChnAttr_t &attr) {
    auto c = std::make_unique<JpegCodec>(attr);
    if (!c->ok()) return nullptr;
    return c;
}

}  // namespace mi
