// Overlay regions: a working canvas the processor writes, a published copy that frames show,
// and attachments to ports with their display attributes. Attachments name ports by id, so
// they outlive the channels they are attached to.
#include <algorithm>
#include <cstring>

#include "video_hw.h"

namespace {

// Keeps overlay regions in the shared mi::hw() tables, usable between MI_RGN_Init and
// MI_RGN_DeInit. A caller creates a region, gets the address and stride of its canvas, draws
// there, and calls MI_RGN_UpdateCanvas to turn the drawing into a new published copy. Attaching
// links the region to a port with a position, layer and alpha setting. For a given port,
// rgn_overlays_for gathers the shown attachments with their published copies, in layer order. The
// video lock guards all of this except the caller's own writes into the canvas.
constexpr uint32_t kMod = E_MI_MODULE_ID_RGN;
inline int32_t err(int reason) { return mi::mod_err(kMod, reason); }

// Packed formats round up to whole bytes: a width of 5 takes 2 bytes in I2 and 3 in I4. The answer
// 0 marks an unknown format, which MI_RGN_Create relies on.
uint32_t row_bytes(uint32_t fmt, uint32_t width) {
    switch (fmt) {
    case E_MI_RGN_PIXEL_FORMAT_ARGB1555: return width * 2;
    case E_MI_RGN_PIXEL_FORMAT_I2: return (width + 3) / 4;
    case E_MI_RGN_PIXEL_FORMAT_I4: return (width + 1) / 2;
    case E_MI_RGN_PIXEL_FORMAT_I8: return width;
    default: return 0;
    }
}

// The caller must hold the video lock, since the result points into the shared table. The handle
// is range-checked before it is used as an index.
int32_t region_of(MI_RGN_HANDLE h, mi::Region **out) {
    if (!mi::hw().rgn_ready) return err(MI_ERR_NOT_PERM);  // MI_RGN_Init first
    if (h >= mi::kRgnHandles) return err(MI_ERR_ILLEGAL_PARAM);
    mi::Region &r = mi::hw().rgn[h];
    if (!r.created) return err(MI_ERR_UNEXIST);
    *out = &r;
    return 0;
}

// Locks, declares r and returns from the calling function on failure, so it belongs at the top
// level of a body and may appear once per scope.
#define RGN_REGION(h, r)                                    \
    std::lock_guard<std::mutex> guard__(mi::video_lock());  \
    mi::Region *r = nullptr;                                \
    if (int32_t rc__ = region_of(h, &r)) return rc__

// The pointer leads into the attach vector, so adding or removing an attachment makes it invalid.
// Use it at once, under the lock.
mi::RgnAttach *find_attach(mi::Region &r, const MI_SYS_ChnPort_t &p) {
    for (mi::RgnAttach &a : r.attach)
        if (mi::same_port(a.port, p)) return &a;
    return nullptr;
}

// Only the module is checked. Whether the device, channel or port exists is not asked, so a region
// can be attached before its channel is created.
bool attachable(const MI_SYS_ChnPort_t &p) {
    return p.eModId == E_MI_MODULE_ID_SCL || p.eModId == E_MI_MODULE_ID_VENC || p.eModId == E_MI_MODULE_ID_ISP;
}

}  // namespace

namespace mi {

std::shared_ptr<const PublishedCanvas> PublishedCanvas::of(const std::vector<uint8_t> &canvas, uint32_t stride,
                                                            uint32_t rows) {
    auto p = std::make_shared<PublishedCanvas>();
    p->px = canvas;
    p->row_used.assign(rows, 0);
    // Stops at the last row that lies wholly inside the canvas, so a short canvas cannot be read
    // past its end; rows beyond it stay marked unused. The cast keeps the product from wrapping in
    // 32 bits.
    for (uint32_t r = 0; r < rows && (size_t)(r + 1) * stride <= canvas.size(); r++) {
        const uint8_t *row = canvas.data() + (size_t)r * stride;
        // Scans the full stride, so a nonzero byte in the padding also marks the row as used. One
        // such byte settles the row, hence the break.
        for (uint32_t i = 0; i < stride; i++)
            if (row[i]) {
                p->row_used[r] = 1;
                p->any = true;
                break;
            }
    }
    return p;
}

// Takes no lock itself, so the caller must hold the video lock. Each item shares ownership of the
// published copy, which stays valid even if the region is updated or destroyed afterwards.
std::vector<OverlayItem> rgn_overlays_for(const MI_SYS_ChnPort_t &port) {
    std::vector<OverlayItem> out;
    VideoHw &h = hw();
    if (!h.rgn_ready) return out;
    for (const Region &r : h.rgn) {
        if (!r.created) continue;
        for (const RgnAttach &a : r.attach)
            if (a.disp.bShow && same_port(a.port, port)) out.push_back(OverlayItem{r.attr, r.stride, a.disp, r.published});
    }
    // Lower layers come first. The sort is stable, so equal layers keep handle order: handles 0, 1
    // and 2 on layers 2, 0 and 2 come out as 1, 0, 2.
    std::stable_sort(out.begin(), out.end(), [](const OverlayItem &a, const OverlayItem &b) {
        return a.disp.stOsdChnPort.u32Layer < b.disp.stOsdChnPort.u32Layer;
    });
    return out;
}

}  // namespace mi

extern "C" {

MI_S32 MI_RGN_Init(MI_U16 u16SocId, MI_RGN_PaletteTable_t *pstPaletteTable) {
    SIM_ENTER("MI_RGN_Init", "%u", u16SocId);
    if (!pstPaletteTable) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(mi::video_lock());
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    mi::VideoHw &h = mi::hw();
    // A second init is refused and the first palette stays; changing it takes a deinit, which also
    // discards the regions.
    if (h.rgn_ready) return err(MI_ERR_EXIST);
    h.palette = *pstPaletteTable;
    h.rgn_ready = true;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_DeInit(MI_U16 u16SocId) {
    SIM_ENTER("MI_RGN_DeInit", "%u", u16SocId);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::VideoHw &h = mi::hw();
    if (!h.rgn_ready) return err(MI_ERR_NOT_PERM);
    // Frees the canvases and attachments of all handles, so canvas addresses handed out earlier
    // are dead from here on.
    for (mi::Region &r : h.rgn) r = mi::Region{};
    h.rgn_ready = false;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_Create(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_RGN_Attr_t *pstRegion) {
    if (!pstRegion) {
        SIM_ENTER("MI_RGN_Create", "%u,%u,NULL", u16SocId, hHandle);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_RGN_Attr_t &a = *pstRegion;
    SIM_ENTER("MI_RGN_Create", "%u,%u,{%u,%u,%u,%u}", u16SocId, hHandle, a.eType, a.stOsdInitParam.ePixelFmt,
              a.stOsdInitParam.stSize.u32Width, a.stOsdInitParam.stSize.u32Height);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::VideoHw &h = mi::hw();
    if (!h.rgn_ready) return err(MI_ERR_NOT_PERM);
    if (hHandle >= mi::kRgnHandles) return err(MI_ERR_ILLEGAL_PARAM);
    mi::Region &r = h.rgn[hHandle];
    if (r.created) return err(MI_ERR_EXIST);
    if (a.eType != E_MI_RGN_TYPE_OSD) return err(MI_ERR_NOT_SUPPORT);
    uint32_t w = a.stOsdInitParam.stSize.u32Width, ht = a.stOsdInitParam.stSize.u32Height;
    uint32_t rb = row_bytes(a.stOsdInitParam.ePixelFmt, w);
    // A width of 0 also gives 0 bytes, so it is let through here and reported as a bad parameter
    // by the next check, not as an unknown format.
    if (rb == 0 && w != 0) return err(MI_ERR_NOT_SUPPORT);
    // Beyond bounding the memory, this keeps the size arithmetic small: the largest ARGB1555
    // stride is 16400 bytes, and 8192 such rows come to about 134 million.
    if (w == 0 || ht == 0 || w > 8192 || ht > 8192) return err(MI_ERR_ILLEGAL_PARAM);
    r = mi::Region{};
    r.created = true;
    r.attr = a;
    // Rows are padded past their pixels: a writer must step by the stride, not the width.
    r.stride = (rb + 15) / 16 * 16 + 16;
    // Example: I4 at width 100 needs 50 bytes, rounded up to 64 and padded by 16, giving a stride
    // of 80; with 20 rows the canvas has 1600 bytes, all zero.
    r.canvas.assign((size_t)r.stride * ht, 0);
    // Publishing the blank canvas at once means a created region always has a published copy,
    // which sim_rgn_canvas dereferences without a test.
    r.published = mi::PublishedCanvas::of(r.canvas, r.stride, ht);
    return MI_SUCCESS;
}

// The attachments live inside the region, so they go with it and need no detach first.
MI_S32 MI_RGN_Destroy(MI_U16 u16SocId, MI_RGN_HANDLE hHandle) {
    SIM_ENTER("MI_RGN_Destroy", "%u,%u", u16SocId, hHandle);
    RGN_REGION(hHandle, r);
    *r = mi::Region{};
    return MI_SUCCESS;
}

MI_S32 MI_RGN_GetAttr(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_RGN_Attr_t *pstRegion) {
    SIM_ENTER("MI_RGN_GetAttr", "%u,%u", u16SocId, hHandle);
    if (!pstRegion) return err(MI_ERR_NULL_PTR);
    RGN_REGION(hHandle, r);
    *pstRegion = r->attr;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_AttachToChn(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_SYS_ChnPort_t *pstChnPort,
                          MI_RGN_ChnPortParam_t *pstChnAttr) {
    if (!pstChnPort || !pstChnAttr) {
        SIM_ENTER("MI_RGN_AttachToChn", "%u,%u,NULL", u16SocId, hHandle);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &p = *pstChnPort;
    const MI_RGN_ChnPortParam_t &d = *pstChnAttr;
    SIM_ENTER("MI_RGN_AttachToChn", "%u,%u,{%u,%u,%u,%u},{%u,%u,%u,%u,%u,%u,%u}", u16SocId, hHandle, p.eModId,
              p.u32DevId, p.u32ChnId, p.u32PortId, d.bShow, d.stPoint.u32X, d.stPoint.u32Y, d.stOsdChnPort.u32Layer,
              d.stOsdChnPort.stOsdAlphaAttr.eAlphaMode, d.stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8BgAlpha,
              d.stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8FgAlpha);
    RGN_REGION(hHandle, r);
    if (!attachable(p)) return err(MI_ERR_ILLEGAL_PARAM);
    // A region can be on many ports, but only once on each; changing how it is shown there goes
    // through MI_RGN_SetDisplayAttr.
    if (find_attach(*r, p)) return err(MI_ERR_EXIST);
    r->attach.push_back(mi::RgnAttach{p, d});
    return MI_SUCCESS;
}

MI_S32 MI_RGN_DetachFromChn(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_SYS_ChnPort_t *pstChnPort) {
    if (!pstChnPort) {
        SIM_ENTER("MI_RGN_DetachFromChn", "%u,%u,NULL", u16SocId, hHandle);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &p = *pstChnPort;
    SIM_ENTER("MI_RGN_DetachFromChn", "%u,%u,{%u,%u,%u,%u}", u16SocId, hHandle, p.eModId, p.u32DevId, p.u32ChnId,
              p.u32PortId);
    RGN_REGION(hHandle, r);
    for (auto it = r->attach.begin(); it != r->attach.end(); ++it)
        if (mi::same_port(it->port, p)) {
            // Erasing invalidates the iterator, so the function returns at once. That is enough,
            // because attaching refuses duplicates.
            r->attach.erase(it);
            return MI_SUCCESS;
        }
    return err(MI_ERR_UNEXIST);
}

MI_S32 MI_RGN_SetDisplayAttr(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_SYS_ChnPort_t *pstChnPort,
                             MI_RGN_ChnPortParam_t *pstChnPortAttr) {
    if (!pstChnPort || !pstChnPortAttr) {
        SIM_ENTER("MI_RGN_SetDisplayAttr", "%u,%u,NULL", u16SocId, hHandle);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &p = *pstChnPort;
    SIM_ENTER("MI_RGN_SetDisplayAttr", "%u,%u,{%u,%u,%u,%u},%u", u16SocId, hHandle, p.eModId, p.u32DevId, p.u32ChnId,
              p.u32PortId, pstChnPortAttr->bShow);
    RGN_REGION(hHandle, r);
    mi::RgnAttach *a = find_attach(*r, p);
    if (!a) return err(MI_ERR_UNEXIST);
    // Replaces the whole record, position, layer and alpha included, so a caller that wants to
    // change only bShow must fill in the rest with the current values.
    a->disp = *pstChnPortAttr;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_GetDisplayAttr(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_SYS_ChnPort_t *pstChnPort,
                             MI_RGN_ChnPortParam_t *pstChnPortAttr) {
    if (!pstChnPort || !pstChnPortAttr) {
        SIM_ENTER("MI_RGN_GetDisplayAttr", "%u,%u,NULL", u16SocId, hHandle);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &p = *pstChnPort;
    SIM_ENTER("MI_RGN_GetDisplayAttr", "%u,%u,{%u,%u,%u,%u}", u16SocId, hHandle, p.eModId, p.u32DevId, p.u32ChnId,
              p.u32PortId);
    RGN_REGION(hHandle, r);
    mi::RgnAttach *a = find_attach(*r, p);
    if (!a) return err(MI_ERR_UNEXIST);
    *pstChnPortAttr = a->disp;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_GetCanvasInfo(MI_U16 u16SocId, MI_RGN_HANDLE hHandle, MI_RGN_CanvasInfo_t *pstCanvasInfo) {
    SIM_ENTER("MI_RGN_GetCanvasInfo", "%u,%u", u16SocId, hHandle);
    if (!pstCanvasInfo) return err(MI_ERR_NULL_PTR);
    RGN_REGION(hHandle, r);
    // Cleared first, so the unmapped case below returns zeros. The knob's default of -1 matches no
    // handle.
    memset(pstCanvasInfo, 0, sizeof *pstCanvasInfo);
    // A region whose canvas memory is not mapped answers success with no address.
    if (sim_knob_get_int("rgn.no_canvas", -1) == (int64_t)hHandle) return MI_SUCCESS;
    // Each handle gets its own address, 0x01000000 apart: handle 2 answers 0x42000000.
    pstCanvasInfo->phyAddr = 0x40000000ull + (uint64_t)hHandle * 0x01000000ull;
    // This is the working canvas itself. It is sized once at creation, so the address holds until
    // the region is destroyed or the module is shut down.
    pstCanvasInfo->virtAddr = (MI_VIRT)r->canvas.data();
    pstCanvasInfo->stSize.u32Width = r->attr.stOsdInitParam.stSize.u32Width;
    pstCanvasInfo->stSize.u32Height = r->attr.stOsdInitParam.stSize.u32Height;
    pstCanvasInfo->u32Stride = r->stride;
    pstCanvasInfo->ePixelFmt = r->attr.stOsdInitParam.ePixelFmt;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_UpdateCanvas(MI_U16 u16SocId, MI_RGN_HANDLE hHandle) {
    SIM_ENTER("MI_RGN_UpdateCanvas", "%u,%u", u16SocId, hHandle);
    RGN_REGION(hHandle, r);
    // Builds a new copy and swaps the pointer instead of changing the old one, so overlay lists
    // already gathered keep showing the earlier picture. Until this call, drawing on the canvas
    // does not reach the frames.
    r->published = mi::PublishedCanvas::of(r->canvas, r->stride, r->attr.stOsdInitParam.stSize.u32Height);
    return MI_SUCCESS;
}

}  // extern "C"

// ---- test inspectors ----
extern "C" long sim_rgn_canvas(unsigned handle, int published, void *buf, size_t size, uint32_t *stride) {
    std::lock_guard<std::mutex> g(mi::video_lock());
    if (handle >= mi::kRgnHandles) return -1;
    const mi::Region &r = mi::hw().rgn[handle];
    if (!r.created) return -1;
    const std::vector<uint8_t> &px = published ? r.published->px : r.canvas;
    if (stride) *stride = r.stride;
    // A null buf asks for the size only. Unlike sim_ldc_table, a buffer that is too small gets
    // nothing and the answer is -1.
    if (!buf) return (long)px.size();
    if (size < px.size()) return -1;
    memcpy(buf, px.data(), px.size());
    return (long)px.size();
}

extern "C" int sim_rgn_palette(void *palette_out) {
    MI_RGN_PaletteTable_t *out = (MI_RGN_PaletteTable_t *)palette_out;
    std::lock_guard<std::mutex> g(mi::video_lock());
    // The palette counts only while the module is initialised; a null output pointer is answered
    // with the same -1.
    if (!mi::hw().rgn_ready || !out) return -1;
    *out = mi::hw().palette;
    return 0;
}
