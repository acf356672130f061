// Builds the board's video chain with MI calls alone (the values the board uses), and reads
// what comes out: streams, snapshots, raw frames, decoded pictures.
#ifndef DRAVIK_TEST_VIDEO_CHAIN_H
#define DRAVIK_TEST_VIDEO_CHAIN_H

#include <libde265/de265.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Tests check each step with GoogleTest; benchmarks (DRAVIK_CHAIN_ABORT) stop on the first error.
#ifdef DRAVIK_CHAIN_ABORT
#define CHAIN_OK(call)                                                       \
    do {                                                                     \
        int32_t chain_rc__ = (call);                                         \
        if (chain_rc__ != 0) {                                               \
            fprintf(stderr, "%s failed: 0x%x\n", #call, (unsigned)chain_rc__); \
            abort();                                                         \
        }                                                                    \
    } while (0)
// In this mode both macros abort, so a benchmark cannot go on with a half-built chain.
#define CHAIN_EXPECT_OK(call) CHAIN_OK(call)
#else
#include <gtest/gtest.h>
// ASSERT_EQ returns from the enclosing function, so CHAIN_OK fits only functions that return void.
// The caller does not stop by itself and has to wrap the call in ASSERT_NO_FATAL_FAILURE. The
// do-while makes it one statement, so it can follow a bare if.
#define CHAIN_OK(call) \
    do {                \
        ASSERT_EQ((call), 0) << #call; \
    } while (0)
// Records the failure and goes on, which lets functions with a return value, such as fetch, use
// it.
#define CHAIN_EXPECT_OK(call) EXPECT_EQ((call), 0) << #call
#endif

#include "mi_isp.h"
#include "mi_ldc.h"
#include "mi_rgn.h"
#include "mi_scl.h"
#include "mi_sensor.h"
#include "mi_sys.h"
#include "mi_venc.h"
#include "mi_vif.h"
#include "sim.h"

namespace chain {

// The order is module, device, channel, port: P(34, 0, 0, 2) is output port 2 of the scaler, P(2,
// 8, 2, 0) the snapshot channel on encoder device 8.
inline MI_SYS_ChnPort_t P(MI_U32 m, MI_U32 d, MI_U32 c, MI_U32 p) { return MI_SYS_ChnPort_t{m, d, c, p}; }

// Which parts of the chain to build; a test leaves one out to see that nothing flows.
struct Options {
    uint32_t gop = 20;
    // Each bind flag leaves both ends created and omits only the link. Give teardown the same
    // Options as build, or it will try to unbind links that were not made.
    bool bind_vif_isp = true;
    bool bind_isp_scl = true;
    bool bind_main = true;
    bool bind_sub = true;
    bool bind_jpeg = true;
    // The sub channel takes its pictures from the main channel, not from the scaler, so a chain
    // without main has no source for sub; switch both off together.
    bool main = true, sub = true, jpeg = true;
    bool regions = true;
};

// Palette of the board: 16 colours, alpha 255.
inline MI_RGN_PaletteTable_t palette() {
    static const uint8_t rgb[16][3] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},     {0, 0, 255},
                                       {255, 255, 0}, {0, 112, 255}, {0, 255, 255},   {255, 255, 255},
                                       {128, 0, 0},   {128, 128, 0}, {128, 0, 128},   {0, 128, 0},
                                       {0, 0, 0},     {0, 128, 128}, {128, 128, 128}, {128, 107, 255}};
    MI_RGN_PaletteTable_t t;
    memset(&t, 0, sizeof t);
    // Alpha comes first in the element, then red, green and blue.
    for (int i = 0; i < 16; i++) t.astElement[i] = MI_RGN_PaletteElement_t{255, rgb[i][0], rgb[i][1], rgb[i][2]};
    return t;
}

// Fields not set here stay zero from the memset; only the foreground alpha is made opaque.
inline MI_RGN_ChnPortParam_t display(MI_U32 x, MI_U32 y, MI_U32 layer) {
    MI_RGN_ChnPortParam_t d;
    memset(&d, 0, sizeof d);
    d.bShow = 1;
    d.stPoint.u32X = x;
    d.stPoint.u32Y = y;
    d.stOsdChnPort.u32Layer = layer;
    d.stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8FgAlpha = 255;
    return d;
}

// Here h is the region's handle and ht its height. The MI code is returned unchecked, so the
// caller wraps the call in CHAIN_OK.
inline int32_t create_region(MI_U32 h, MI_U32 w, MI_U32 ht) {
    MI_RGN_Attr_t a;
    memset(&a, 0, sizeof a);
    a.stOsdInitParam.ePixelFmt = E_MI_RGN_PIXEL_FORMAT_I4;
    a.stOsdInitParam.stSize.u32Width = w;
    a.stOsdInitParam.stSize.u32Height = ht;
    return MI_RGN_Create(0, h, &a);
}

inline MI_VENC_ChnAttr_t h265_attr(uint32_t w, uint32_t h, uint32_t gop, uint32_t bitrate, bool main) {
    MI_VENC_ChnAttr_t a;
    memset(&a, 0, sizeof a);
    a.stVeAttr.eType = E_MI_VENC_MODTYPE_H265E;
    a.stVeAttr.stAttrH265e.u32MaxPicWidth = w;
    a.stVeAttr.stAttrH265e.u32MaxPicHeight = h;
    // Both sides are rounded up to a multiple of 32 before taking four tenths: 3840x2160 becomes
    // 3840x2176, which gives 3342336. Multiplying by 4 before dividing by 10 keeps the precision.
    // The sub channel passes 0 instead.
    a.stVeAttr.stAttrH265e.u32BufSize = main ? ((h + 31) / 32 * 32) * ((w + 31) / 32 * 32) * 4 / 10 : 0;
    a.stVeAttr.stAttrH265e.bByFrame = 1;
    a.stVeAttr.stAttrH265e.u32PicWidth = w;
    a.stVeAttr.stAttrH265e.u32PicHeight = h;
    a.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_H265ABR;
    a.stRcAttr.stAttrH265Abr.u32Gop = gop;
    // Matches the 20 frames per second used for the sensor and for the binds.
    a.stRcAttr.stAttrH265Abr.u32SrcFrmRateNum = 20;
    a.stRcAttr.stAttrH265Abr.u32SrcFrmRateDen = 1;
    a.stRcAttr.stAttrH265Abr.u32BitRate = bitrate;
    a.stRcAttr.stAttrH265Abr.u32MaxQp = 48;
    a.stRcAttr.stAttrH265Abr.u32MinQp = 30;
    return a;
}

inline MI_VENC_ChnAttr_t jpeg_attr(uint32_t w, uint32_t h) {
    MI_VENC_ChnAttr_t a;
    memset(&a, 0, sizeof a);
    a.stVeAttr.eType = E_MI_VENC_MODTYPE_JPEGE;
    a.stVeAttr.stAttrJpeg.u32MaxPicWidth = w;
    a.stVeAttr.stAttrJpeg.u32MaxPicHeight = h;
    a.stVeAttr.stAttrJpeg.u32BufSize = 131072;
    a.stVeAttr.stAttrJpeg.u32PicWidth = w;
    a.stVeAttr.stAttrJpeg.u32PicHeight = h;
    a.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_MJPEGFIXQP;
    a.stRcAttr.stAttrMjpegFixQp.u32SrcFrmRateNum = 20;
    a.stRcAttr.stAttrMjpegFixQp.u32SrcFrmRateDen = 1;
    a.stRcAttr.stAttrMjpegFixQp.u32Qfactor = 50;
    return a;
}

// Regions and the palette: once per MI_RGN_Init (they outlive the chain).
inline void build_regions() {
    MI_RGN_PaletteTable_t pal = palette();
    CHAIN_OK(MI_RGN_Init(0, &pal));
    CHAIN_OK(create_region(0, 130, 130));
    CHAIN_OK(create_region(1, 1140, 131));
    CHAIN_OK(create_region(4, 3840, 2160));
    CHAIN_OK(create_region(2, 16, 16));
    CHAIN_OK(create_region(3, 152, 17));
    // Regions 0, 1 and 4 go on scaler port 0, regions 2 and 3 on the snapshot channel, so build
    // has to create both targets first.
    MI_SYS_ChnPort_t scl0 = P(34, 0, 0, 0), jpg = P(2, 8, 2, 0);
    // Region 1 starts where region 0 ends: 44 + 130 = 174. The snapshot pair follows the same rule
    // with 6 + 16 = 22.
    MI_RGN_ChnPortParam_t d0 = display(44, 44, 1), d1 = display(174, 44, 100), d4 = display(0, 0, 0);
    MI_RGN_ChnPortParam_t d2 = display(6, 6, 1), d3 = display(22, 6, 100);
    CHAIN_OK(MI_RGN_AttachToChn(0, 0, &scl0, &d0));
    CHAIN_OK(MI_RGN_AttachToChn(0, 1, &scl0, &d1));
    CHAIN_OK(MI_RGN_AttachToChn(0, 4, &scl0, &d4));
    CHAIN_OK(MI_RGN_AttachToChn(0, 2, &jpg, &d2));
    CHAIN_OK(MI_RGN_AttachToChn(0, 3, &jpg, &d3));
}

// Sets up the stages from the sensor downwards, and each bind comes after both of its ends exist.
// The first failing call returns at once and leaves the earlier stages standing, so the caller
// must clean up, as the fixtures do with sim_reset.
inline void build(const Options &o = Options()) {
    CHAIN_OK(MI_SYS_Init(0));
    CHAIN_OK(MI_SYS_InitPtsBase(0, 0));
    // Sensor.
    CHAIN_OK(MI_SNR_SetPlaneMode(0, 0));
    CHAIN_OK(MI_SNR_SetRes(0, 0));
    CHAIN_OK(MI_SNR_Enable(0));
    MI_SNR_Res_t res;
    CHAIN_OK(MI_SNR_GetRes(0, 0, &res));
    // Both comparisons are strict: a sensor whose lowest or highest rate is exactly 20 keeps the
    // rate it has.
    if (res.u32MinFps < 20 && 20 < res.u32MaxFps) CHAIN_OK(MI_SNR_SetFps(0, 20));
    // VIF.
    MI_SNR_PADInfo_t pad;
    MI_SNR_PlaneInfo_t plane;
    CHAIN_OK(MI_SNR_GetPadInfo(0, &pad));
    CHAIN_OK(MI_SNR_GetPlaneInfo(0, 0, &plane));
    MI_VIF_GroupAttr_t ga;
    memset(&ga, 0, sizeof ga);
    ga.eIntfMode = pad.eIntfMode;
    // The BT.656 member of the union is read only for interface mode 0; other modes use edge value
    // 2.
    ga.eClkEdge = pad.eIntfMode ? 2 : pad.unIntfAttr.stBt656Attr.eClkEdge;
    CHAIN_OK(MI_VIF_CreateDevGroup(0, &ga));
    // Raw Bayer formats lie in blocks of 12 per precision, starting at 20: precision 1 with Bayer
    // id 3 gives 12 + 3 + 20 = 35. An id of 12 or more means the sensor's output is not Bayer, and
    // its own pixel format is used.
    MI_U32 pix = plane.eBayerId < 12 ? 12 * plane.ePixPrecision + plane.eBayerId + 20 : plane.ePixel;
    MI_VIF_DevAttr_t da;
    memset(&da, 0, sizeof da);
    da.eInputPixel = pix;
    da.stInputRect = plane.stCapRect;
    CHAIN_OK(MI_VIF_SetDevAttr(0, &da));
    CHAIN_OK(MI_VIF_EnableDev(0));
    MI_VIF_OutputPortAttr_t pa;
    memset(&pa, 0, sizeof pa);
    pa.stCapRect = plane.stCapRect;
    // The output size equals the capture size, so this stage does not scale.
    pa.stDestSize = MI_SYS_WindowSize_t{plane.stCapRect.u16Width, plane.stCapRect.u16Height};
    pa.ePixFormat = pix;
    CHAIN_OK(MI_VIF_SetOutputPortAttr(0, 0, &pa));
    CHAIN_OK(MI_VIF_EnableOutputPort(0, 0));
    // ISP.
    MI_ISP_DevAttr_t ida{1};
    CHAIN_OK(MI_ISP_CreateDevice(0, &ida));
    MI_ISP_ChannelAttr_t ica;
    memset(&ica, 0, sizeof ica);
    ica.u32SensorBindId = 1;
    ica.u32Sync3AType = 7;
    CHAIN_OK(MI_ISP_CreateChannel(0, 0, &ica));
    MI_ISP_ChnParam_t icp;
    memset(&icp, 0, sizeof icp);
    icp.e3DNRLevel = 1;
    CHAIN_OK(MI_ISP_StartChannel(0, 0));
    CHAIN_OK(MI_ISP_SetChnParam(0, 0, &icp));  // after the start: accepted
    MI_ISP_OutPortParam_t iop;
    memset(&iop, 0, sizeof iop);
    iop.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    CHAIN_OK(MI_ISP_SetOutputPortParam(0, 0, 0, &iop));
    CHAIN_OK(MI_ISP_EnableOutputPort(0, 0, 0));
    MI_SYS_ChnPort_t vif0 = P(6, 0, 0, 0), isp0 = P(33, 0, 0, 0), scl0 = P(34, 0, 0, 0);
    if (o.bind_vif_isp) CHAIN_OK(MI_SYS_BindChnPort2(0, &vif0, &isp0, 20, 20, E_MI_SYS_BIND_TYPE_REALTIME, 0));
    // Scaler.
    MI_SCL_DevAttr_t sda{7};
    CHAIN_OK(MI_SCL_CreateDevice(0, &sda));
    MI_SYS_GlobalPrivPoolConfig_t pool;
    memset(&pool, 0, sizeof pool);
    pool.eConfigType = E_MI_SYS_PER_DEV_PRIVATE_RING_POOL;
    pool.bCreate = 1;
    pool.eModule = 34;
    pool.u16MaxWidth = 3840;
    pool.u16MaxHeight = 2160;
    pool.u16RingLine = 1080;
    CHAIN_OK(MI_SYS_ConfigPrivateMMAPool(0, &pool));
    MI_SCL_ChannelAttr_t sca{0};
    CHAIN_OK(MI_SCL_CreateChannel(0, 0, &sca));
    // The all-zero rectangle stands for no crop: the whole input is scaled.
    MI_SYS_WindowRect_t crop{0, 0, 0, 0};
    CHAIN_OK(MI_SCL_SetInputPortCrop(0, 0, &crop));
    MI_SCL_ChnParam_t scp{0};
    CHAIN_OK(MI_SCL_SetChnParam(0, 0, &scp));
    CHAIN_OK(MI_SCL_StartChannel(0, 0));
    // Port 0 feeds the main encoder, port 1 the snapshots, and port 2 is read as raw frames. Only
    // port 0 is compressed.
    const uint16_t sizes[3][2] = {{3840, 2160}, {640, 360}, {640, 352}};
    const uint32_t fmts[3] = {11, 0, 11};
    for (uint32_t j = 0; j < 3; j++) {
        MI_SCL_OutPortParam_t sp;
        memset(&sp, 0, sizeof sp);
        sp.stSCLOutputSize = MI_SYS_WindowSize_t{sizes[j][0], sizes[j][1]};
        sp.ePixelFormat = fmts[j];
        sp.eCompressMode = j == 0 ? 6 : 0;
        CHAIN_OK(MI_SCL_SetOutputPortParam(0, 0, j, &sp));
        CHAIN_OK(MI_SCL_EnableOutputPort(0, 0, j));
    }
    MI_SYS_ChnPort_t scl2 = P(34, 0, 0, 2);
    // A reader may hold 3 frames while up to 4 wait. After six frames with no reader, frames 2 to
    // 5 are left.
    CHAIN_OK(MI_SYS_SetChnOutputPortDepth(0, &scl2, 3, 4));
    if (o.bind_isp_scl) CHAIN_OK(MI_SYS_BindChnPort2(0, &isp0, &scl0, 20, 20, E_MI_SYS_BIND_TYPE_REALTIME, 0));
    // Encoders.
    MI_VENC_InitParam_t devA{3840, 2160}, devB{1280, 720};
    // Both encoder devices are created whatever the options say, because teardown destroys both
    // unconditionally.
    CHAIN_OK(MI_VENC_CreateDev(0, &devA));
    CHAIN_OK(MI_VENC_CreateDev(8, &devB));
    MI_SYS_ChnPort_t v0 = P(2, 0, 0, 0), v1 = P(2, 0, 1, 0), v2 = P(2, 8, 2, 0), scl1 = P(34, 0, 0, 1);
    if (o.main) {
        MI_VENC_ChnAttr_t a = h265_attr(3840, 2160, o.gop, 3200000, true);
        CHAIN_OK(MI_VENC_CreateChn(0, 0, &a));
        MI_VENC_InputSourceConfig_t isc{4};
        CHAIN_OK(MI_VENC_SetInputSourceConfig(0, 0, &isc));
        CHAIN_OK(MI_VENC_StartRecvPic(0, 0));
        if (o.bind_main) CHAIN_OK(MI_SYS_BindChnPort2(0, &scl0, &v0, 20, 20, E_MI_SYS_BIND_TYPE_HW_RING, 0));
    }
    if (o.sub) {
        // Copies the scaler's pool settings, so the pool type and the create flag carry over and
        // only the module and the sizes change.
        MI_SYS_GlobalPrivPoolConfig_t p2 = pool;
        p2.eModule = 2;
        p2.u16MaxWidth = 848;
        p2.u16MaxHeight = 480;
        p2.u16RingLine = 480;
        CHAIN_OK(MI_SYS_ConfigPrivateMMAPool(0, &p2));
        MI_VENC_ChnAttr_t a = h265_attr(848, 480, o.gop, 300000, false);
        CHAIN_OK(MI_VENC_CreateChn(0, 1, &a));
        CHAIN_OK(MI_VENC_StartRecvPic(0, 1));
        // The source is the main encoder channel, so without the scaler-to-main bind the sub
        // stream gets no frames either.
        if (o.bind_sub) CHAIN_OK(MI_SYS_BindChnPort2(0, &v0, &v1, 20, 20, E_MI_SYS_BIND_TYPE_HW_RING, 0));
    }
    if (o.jpeg) {
        MI_VENC_ChnAttr_t a = jpeg_attr(640, 360);
        CHAIN_OK(MI_VENC_CreateChn(8, 2, &a));
        CHAIN_OK(MI_VENC_StartRecvPic(8, 2));
        // Going from 20 to 5 lets one frame in four through: 0, 4, 8 and so on.
        if (o.bind_jpeg) CHAIN_OK(MI_SYS_BindChnPort2(0, &scl1, &v2, 20, 5, E_MI_SYS_BIND_TYPE_REALTIME, 0));
    }
}

// The board's teardown order; answers the first failing code.
inline int32_t teardown(const Options &o = Options()) {
    MI_SYS_ChnPort_t vif0 = P(6, 0, 0, 0), isp0 = P(33, 0, 0, 0), scl0 = P(34, 0, 0, 0), scl1 = P(34, 0, 0, 1);
    MI_SYS_ChnPort_t v0 = P(2, 0, 0, 0), v1 = P(2, 0, 1, 0), v2 = P(2, 8, 2, 0);
    int32_t rc;
// Expands to a bare if, so an else written after a guarded STEP would attach to the macro's if and
// not to the option check.
#define STEP(call) \
    if ((rc = (call)) != 0) return rc
    // All links are cut before any channel or port is destroyed, so no stage still feeds one that
    // is going away.
    if (o.main && o.bind_main) STEP(MI_SYS_UnBindChnPort(0, &scl0, &v0));
    if (o.sub && o.bind_sub) STEP(MI_SYS_UnBindChnPort(0, &v0, &v1));
    if (o.jpeg && o.bind_jpeg) STEP(MI_SYS_UnBindChnPort(0, &scl1, &v2));
    if (o.bind_isp_scl) STEP(MI_SYS_UnBindChnPort(0, &isp0, &scl0));
    if (o.bind_vif_isp) STEP(MI_SYS_UnBindChnPort(0, &vif0, &isp0));
    if (o.main) {
        STEP(MI_VENC_StopRecvPic(0, 0));
        STEP(MI_VENC_DestroyChn(0, 0));
    }
    if (o.sub) {
        STEP(MI_VENC_StopRecvPic(0, 1));
        STEP(MI_VENC_DestroyChn(0, 1));
    }
    if (o.jpeg) {
        STEP(MI_VENC_StopRecvPic(8, 2));
        STEP(MI_VENC_DestroyChn(8, 2));
    }
    // The devices go after their channels, and even when no channel was built on them.
    STEP(MI_VENC_DestroyDev(0));
    STEP(MI_VENC_DestroyDev(8));
    // From here each stage is undone in reverse: ports, then channel, then device, with the sensor
    // last.
    for (uint32_t j = 0; j < 3; j++) STEP(MI_SCL_DisableOutputPort(0, 0, j));
    STEP(MI_SCL_StopChannel(0, 0));
    STEP(MI_SCL_DestroyChannel(0, 0));
    STEP(MI_SCL_DestroyDevice(0));
    STEP(MI_ISP_DisableOutputPort(0, 0, 0));
    STEP(MI_ISP_StopChannel(0, 0));
    STEP(MI_ISP_DestroyChannel(0, 0));
    STEP(MI_ISP_DestoryDevice(0));
    STEP(MI_VIF_DisableOutputPort(0, 0));
    STEP(MI_VIF_DisableDev(0));
    STEP(MI_VIF_DestroyDevGroup(0));
    STEP(MI_SNR_Disable(0));
#undef STEP
    // MI_SYS_Exit is left to the caller and regions are not touched, so build can run again
    // straight away without build_regions.
    return 0;
}

// One fetched frame: payloads of all packs, in order.
struct Got {
    // Owned copy of the bytes, still usable after the stream is released.
    std::vector<uint8_t> data;
    // The type and the pts are those of the first pack, even when the frame has several.
    uint32_t type = 0, seq = 0, packs = 0, code = 0;
    uint64_t pts = 0;
};

// Answers false when nothing is ready.
inline bool fetch(MI_U32 dev, MI_U32 chn, Got *g) {
    MI_VENC_ChnStat_t st;
    memset(&st, 0, sizeof st);
    // u32CurPacks counts the packs of the next frame alone and sizes the array below. A failed
    // query, such as for a channel that does not exist, also reads as nothing ready.
    if (MI_VENC_Query(dev, chn, &st) != 0 || st.u32CurPacks == 0) return false;
    std::vector<MI_VENC_Pack_t> packs(st.u32CurPacks);
    MI_VENC_Stream_t s;
    memset(&s, 0, sizeof s);
    s.pstPack = packs.data();
    // Goes in as the capacity of the pack array; after the call it is read as the number of packs
    // delivered.
    s.u32PackCount = st.u32CurPacks;
    if (MI_VENC_GetStream(dev, chn, &s, 40) != 0) return false;
    // Cleared only once a frame is in hand, so a false answer leaves the previous contents of g as
    // they were.
    g->data.clear();
    for (uint32_t i = 0; i < s.u32PackCount; i++)
        g->data.insert(g->data.end(), packs[i].pu8Addr + packs[i].u32Offset, packs[i].pu8Addr + packs[i].u32Len);
    g->type = packs[0].u32DataType;
    g->pts = packs[0].u64PTS;
    g->seq = s.u32Seq;
    g->packs = s.u32PackCount;
    g->code = s.u32StreamCode;
    // The packs are copied by now, as their addresses are only good while the frame is held.
    // Without the release, repeated fetches would use up the limit on held frames.
    CHAIN_EXPECT_OK(MI_VENC_ReleaseStream(dev, chn, &s));
    return true;
}

// Decodes an H.265 elementary stream; answers the pictures' sizes and their luma planes.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> luma;  // stride = width
};

inline std::vector<Decoded> decode_h265(const std::vector<uint8_t> &es) {
    std::vector<Decoded> out;
    de265_decoder_context *ctx = de265_new_decoder();
    de265_push_data(ctx, es.data(), (int)es.size(), 0, nullptr);
    // Marks the end of the input, so the decoder also hands out the last pictures it would
    // otherwise keep back.
    de265_flush_data(ctx);
    int more = 1;
    while (more) {
        de265_error e = de265_decode(ctx, &more);
        // Waiting for input is no failure; a real error ends the loop, and the pictures decoded so
        // far are still returned.
        if (e != DE265_OK && e != DE265_ERROR_WAITING_FOR_INPUT_DATA && !de265_isOK(e)) break;
        // The image belongs to the decoder, so its luma is copied before the next one is
        // requested.
        while (const de265_image *img = de265_get_next_picture(ctx)) {
            Decoded d;
            d.width = de265_get_image_width(img, 0);
            d.height = de265_get_image_height(img, 0);
            int stride = 0;
            const uint8_t *p = de265_get_image_plane(img, 0, &stride);
            d.luma.resize((size_t)d.width * d.height);
            // Copied row by row because the decoder's stride can be wider than the picture. One
            // byte per sample is assumed, that is 8-bit video.
            for (int r = 0; r < d.height; r++) memcpy(&d.luma[(size_t)r * d.width], p + (size_t)r * stride, d.width);
            out.push_back(std::move(d));
        }
    }
    de265_free_decoder(ctx);
    return out;
}

// Decodes a JPEG to RGB; answers false when it is not one.
inline bool decode_jpeg(const std::vector<uint8_t> &jpg, int *w, int *h, std::vector<uint8_t> *rgb) {
    tjhandle tj = tjInitDecompress();
    int sub = 0, cs = 0;
    // The header is read first because the size of the output buffer depends on it; if this fails,
    // rgb is left untouched.
    bool ok = tjDecompressHeader3(tj, jpg.data(), jpg.size(), w, h, &sub, &cs) == 0;
    if (ok) {
        rgb->resize((size_t)*w * *h * 3);
        // A pitch of 0 means rows packed without padding, matching the buffer: 640x360 takes
        // 691200 bytes.
        ok = tjDecompress2(tj, jpg.data(), jpg.size(), rgb->data(), *w, 0, *h, TJPF_RGB, 0) == 0;
    }
    tjDestroy(tj);
    return ok;
}

}  // namespace chain

#endif
