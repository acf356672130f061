// Scaling and format conversion on libyuv.
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include "video_media.h"

namespace mi {

// Rows are packed without padding and the buffer starts zeroed. At 1920x1080, YUYV takes 4147200
// bytes and NV12 3110400. Width and height should be even, since chroma is stored per pair of
// pixels.
std::shared_ptr<Frame> Frame::make(uint32_t w, uint32_t h, uint32_t fmt) {
    auto f = std::make_shared<Frame>();
    f->width = w;
    f->height = h;
    f->format = fmt;
    if (fmt == E_MI_SYS_PIXEL_FRAME_YUV422_YUYV) {
        f->stride = w * 2;
        f->data.resize((size_t)w * h * 2);
    } else {
        f->stride = w;
        f->data.resize((size_t)w * h * 3 / 2);
    }
    return f;
}

std::shared_ptr<Frame> copy_frame(const Frame &src) { return std::make_shared<Frame>(src); }

// Resizing is done in NV12: a packed source is converted first, and the result is packed again at
// the end if format asks for it. The returned frame is never src_in itself, so the caller may
// write to it.
std::shared_ptr<Frame> scale_frame(const Frame &src_in, uint32_t w, uint32_t h, uint32_t format) {
    std::shared_ptr<Frame> nv12, converted;
    if (src_in.format == E_MI_SYS_PIXEL_FRAME_YUV422_YUYV) {
        if (src_in.width == w && src_in.height == h && format == src_in.format) return copy_frame(src_in);
        converted = Frame::make(src_in.width, src_in.height, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420);
        converted->pts = src_in.pts;
        converted->index = src_in.index;
        libyuv::YUY2ToNV12(src_in.y(), (int)src_in.stride, converted->y(), (int)src_in.width, converted->uv(),
                           (int)src_in.width, (int)src_in.width, (int)src_in.height);
    }
    // The reference points into converted, which lives until the function returns.
    const Frame &src = converted ? *converted : src_in;
    if (src.width == w && src.height == h) {
        // A converted picture is ours already; a caller's is copied.
        if (format == E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) return converted ? converted : copy_frame(src);
    } else {
        nv12 = Frame::make(w, h, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420);
        libyuv::NV12Scale(src.y(), (int)src.stride, src.uv(), (int)src.stride, (int)src.width, (int)src.height, nv12->y(),
                          (int)w, nv12->uv(), (int)w, (int)w, (int)h, libyuv::kFilterBilinear);
        nv12->pts = src.pts;
        nv12->index = src.index;
        if (format == E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) return nv12;
    }
    // nv12 is set only when the size changed; otherwise the source already has the wanted size and
    // just needs packing.
    const Frame &in = nv12 ? *nv12 : src;
    // Packed 4:2:2 (Y0 U Y1 V): each chroma row of the 4:2:0 source serves two rows.
    auto out = Frame::make(w, h, E_MI_SYS_PIXEL_FRAME_YUV422_YUYV);
    out->pts = src.pts;
    out->index = src.index;
    // I420ToYUY2 takes U and V as separate planes, so the interleaved chroma is split into scratch
    // buffers first; 640x360 needs 320 * 180 = 57600 bytes for each.
    std::vector<uint8_t> u((size_t)w / 2 * h / 2), v((size_t)w / 2 * h / 2);
    libyuv::SplitUVPlane(in.uv(), (int)in.stride, u.data(), (int)w / 2, v.data(), (int)w / 2, (int)w / 2, (int)h / 2);
    libyuv::I420ToYUY2(in.y(), (int)in.stride, u.data(), (int)w / 2, v.data(), (int)w / 2, out->y(), (int)out->stride,
                       (int)w, (int)h);
    return out;
}

std::shared_ptr<Frame> orient_frame(const Frame &src, bool mirror, bool flip) {
    // A format other than NV12 comes back as an unturned copy, not as an error.
    if ((!mirror && !flip) || src.format != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) return copy_frame(src);
    // Written straight from the source: the picture is read once, not copied first.
    auto f = std::make_shared<Frame>();
    f->width = src.width;
    f->height = src.height;
    f->format = src.format;
    f->stride = src.stride;
    f->pts = src.pts;
    f->index = src.index;
    f->data.resize(src.data.size());
    int w = (int)f->width, h = (int)f->height, s = (int)f->stride;
    // A negative height makes libyuv walk the source bottom-up: that is the flip.
    int sh = flip ? -h : h, sch = flip ? -h / 2 : h / 2;
    if (mirror) {
        libyuv::MirrorPlane(src.y(), s, f->y(), s, w, sh);
        // Mirrors whole UV pairs, so the width is w / 2. Reversing single bytes would exchange U
        // and V. The plain copy further down counts bytes instead and takes w.
        libyuv::MirrorUVPlane(src.uv(), s, f->uv(), s, w / 2, sch);
    } else {
        libyuv::CopyPlane(src.y(), s, f->y(), s, w, sh);
        libyuv::CopyPlane(src.uv(), s, f->uv(), s, w, sch);
    }
    return f;
}

// Turns clockwise in steps of 90 degrees, using the low two bits of the count, so 5 acts as 1.
// Formats other than NV12 are copied without turning.
std::shared_ptr<Frame> rotate_frame(const Frame &f, uint32_t quarter_turns) {
    quarter_turns &= 3;
    if (quarter_turns == 0 || f.format != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) return copy_frame(f);
    bool swap = quarter_turns & 1;
    auto o = Frame::make(swap ? f.height : f.width, swap ? f.width : f.height, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420);
    o->pts = f.pts;
    o->index = f.index;
    int w = (int)o->width, h = (int)o->height;
    std::vector<uint8_t> u((size_t)w / 2 * h / 2), v((size_t)w / 2 * h / 2);
    // The width and height passed here are the source's, while the destination strides come from
    // the turned frame. The call writes separate U and V planes, which are then merged back into
    // NV12 order.
    libyuv::NV12ToI420Rotate(f.y(), (int)f.stride, f.uv(), (int)f.stride, o->y(), w, u.data(), w / 2, v.data(), w / 2,
                             (int)f.width, (int)f.height, (libyuv::RotationMode)(quarter_turns * 90));
    libyuv::MergeUVPlane(u.data(), w / 2, v.data(), w / 2, o->uv(), w, w / 2, h / 2);
    return o;
}

// Drops any row padding, so the strides in out equal the plane widths. Passing the same out again
// with the same sizes reuses its buffers.
void frame_to_planes(const Frame &f, Planes &out) {
    int w = (int)f.width, h = (int)f.height;
    const bool packed = f.format == E_MI_SYS_PIXEL_FRAME_YUV422_YUYV;
    out.y_stride = w;
    out.c_stride = w / 2;
    out.chroma422 = packed;
    // Packed 4:2:2 keeps a chroma row for each picture row: 640x480 gives 320x480 chroma planes,
    // against 320x240 from NV12.
    out.c_height = packed ? h : h / 2;
    out.y.resize((size_t)w * h);
    out.u.resize((size_t)out.c_stride * out.c_height);
    out.v.resize((size_t)out.c_stride * out.c_height);
    if (packed) {
        libyuv::YUY2ToI422(f.y(), (int)f.stride, out.y.data(), w, out.u.data(), w / 2, out.v.data(), w / 2, w, h);
        return;
    }
    libyuv::CopyPlane(f.y(), (int)f.stride, out.y.data(), w, w, h);
    libyuv::SplitUVPlane(f.uv(), (int)f.stride, out.u.data(), w / 2, out.v.data(), w / 2, w / 2, h / 2);
}

}  // namespace mi
