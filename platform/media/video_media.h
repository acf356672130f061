// Picture work of the emulated video hardware: scene source, ISP effects, scaling and format
// conversion, overlay compositing.
#ifndef DRAVIK_VIDEO_MEDIA_H
#define DRAVIK_VIDEO_MEDIA_H

#include <memory>
#include <vector>

#include "video_hw.h"

namespace mi {

// A computed sample value brought into the 8-bit range.
inline uint8_t clamp_u8(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---- scene (scene.cpp) ----
// The sensor's picture number `index` at width x height, NV12. The synthetic scene is a
// gradient with a moving bar, an asymmetric marker near the top-left corner and the frame
// index as a 32-cell barcode over the top sixteenth of the picture; knob "scene.mode" 1 adds
// noise. DRAVIK_SCENE_FILE names a raw NV12 or Y4M (4:2:0) file played in a loop instead.
std::shared_ptr<Frame> scene_frame(uint32_t width, uint32_t height, uint64_t index);
void scene_reset();
// Reads the barcode back from a luma plane; -1 when the cells are not clear.
int64_t scene_read_barcode(const uint8_t *luma, uint32_t width, uint32_t height, uint32_t stride);

// ---- scaler and conversions (scaler.cpp) ----
// NV12 in, any served format out, stretched to width x height.
std::shared_ptr<Frame> scale_frame(const Frame &src, uint32_t width, uint32_t height, uint32_t format);
// A writable copy of a frame.
std::shared_ptr<Frame> copy_frame(const Frame &src);
// A frame turned clockwise by quarter_turns x 90 degrees (1 and 3 swap width and height).
std::shared_ptr<Frame> rotate_frame(const Frame &f, uint32_t quarter_turns);
// A copy of a frame, mirrored (left-right) and/or flipped (upside down) when it is NV12.
std::shared_ptr<Frame> orient_frame(const Frame &src, bool mirror, bool flip);
// Separate Y, U and V planes of an NV12 or packed 4:2:2 frame at the frame's size, the chroma
// at the frame's own resolution (4:2:0 for NV12, 4:2:2 for the packed format).
struct Planes {
    std::vector<uint8_t> y, u, v;
    int y_stride = 0, c_stride = 0;
    int c_height = 0;
    bool chroma422 = false;
};
void frame_to_planes(const Frame &f, Planes &out);

// ---- ISP (isp_effects.cpp) ----
// The ISP records' effect on the picture (mi_isp.h gives the model): a frame that the records
// leave as it is comes back itself, uncopied; otherwise a frame of the ISP's own (its frames
// are reused once nothing holds them any more). `own`, when set, is a private copy of f that
// may be changed in place instead (it then comes back).
FramePtr isp_apply_effects(const FramePtr &f, const std::shared_ptr<Frame> &own, const IspIq &iq);
// Scene luma, bright percent and highlight ratio of an NV12 frame (a sparse grid of samples).
IspInputStats isp_measure_input(const Frame &f);
// White-balance block statistics measured from an NV12 frame.
std::shared_ptr<std::vector<MI_ISP_AWB_AvgBlk_t>> isp_measure_awb(const Frame &f);
// Average luma of an NV12 frame (a sparse grid of samples).
uint32_t isp_measure_luma(const Frame &f);

// ---- overlays (overlay.cpp) ----
// Composites the regions (lowest layer first) onto a frame, clipped to it. Index 0 takes
// the attachment's background alpha, other indices its foreground alpha and palette colour;
// ARGB1555 pixels with the alpha bit clear take the background alpha.
void composite_overlays(Frame &f, const std::vector<OverlayItem> &items, const MI_RGN_PaletteTable_t &palette);
// Whether compositing these regions would change any pixel (a canvas with content, or a
// background alpha above 0).
bool overlays_visible(const std::vector<OverlayItem> &items);

}  // namespace mi

#endif
