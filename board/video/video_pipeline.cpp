// Bring-up and teardown of the hardware video chain: sensor, capture interface, image
// processor, lens correction, scaler with three output ports, encoders and their bindings.
#include "video_pipeline.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "board_sleep.h"
#include "board_trace.h"
#include "mi_isp.h"
#include "mi_rgn.h"
#include "mi_scl.h"
#include "mi_sensor.h"
#include "mi_sys.h"
#include "mi_venc.h"
#include "mi_vif.h"
#include "osd_setup.h"

#include <initializer_list>

// Builds the capture chain from sensor to encoders and takes it down again. mstar_video_init works
// on a copy of the configuration record and starts the stages in the order data flows; image
// processor, scaler and encoders bind themselves to their sources once they are set up. The first
// failing stage ends the start-up. Mstar_video_exit clears video_init_flag, stops the snapshot
// thread, unbinds everything and then destroys the stages from the encoders back to the sensor.
// Overlay regions are made along the way and survive the teardown.
extern "C" int orv_init_ldc(void);
extern "C" int orv_ldc_uninit(void);
extern "C" int Mstar_set_video_normal(void);

// Non-zero from the end of a successful bring-up until the next Mstar_video_exit begins. Atomic,
// because video_not_init reads it without a lock.
std::atomic<u8> video_init_flag{0};

// Output of the identification command; kept, never read.
static char s_hid_text[12];

// Whether each encoder device exists. Kept beside the record as well, so that a teardown
// after the record was released still destroys the devices it created.
static u8 s_venc_dev_created[2];

// True means the caller must back out; func and line name that caller in the message.
bool video_not_init(const char *func, int line) {
    if (video_init_flag.load()) return false;
    printf("%s(%d), video is not init \n", func, line);
    return true;
}

static MI_SYS_ChnPort_t chn_port(u32 module, u32 device, u32 channel, u32 port) {
    // Zeroed first, so that any member beyond the four set below reaches the engine as 0.
    MI_SYS_ChnPort_t p;
    memset(&p, 0, sizeof p);
    p.eModId = module;
    p.u32DevId = device;
    p.u32ChnId = channel;
    p.u32PortId = port;
    return p;
}

static MI_SYS_ChnPort_t chn_port(const video_port_rec &r) { return chn_port(r.module, r.device, r.channel, r.port); }

// A rectangle of four zeroes stands for no crop configured; a single non-zero field makes it
// count.
static bool rect_set(const video_rect16 &r) { return r.x || r.y || r.width || r.height; }

static MI_SYS_WindowRect_t window(const video_rect16 &r) {
    MI_SYS_WindowRect_t w;
    w.u16X = r.x;
    w.u16Y = r.y;
    w.u16Width = r.width;
    w.u16Height = r.height;
    return w;
}

// The overlay driver's /proc path may carry a test root; quote it when it holds anything a
// shell would read as more than a file name.
static void shell_quote_path(const char *path, char *out, size_t size) {
    bool plain = true;
    for (const char *c = path; *c; c++)
        if (!(isalnum((unsigned char)*c) || strchr("/._-+", *c))) plain = false;
    if (plain) {
        snprintf(out, size, "%s", path);
        return;
    }
    size_t n = 0;
    auto put = [&](char ch) {
        // Keeps one byte free for the terminator and drops characters that no longer fit.
        if (n + 1 < size) out[n++] = ch;
    };
    put('\'');
    for (const char *c = path; *c; c++) {
        if (*c == '\'') {
            // A quote cannot be escaped inside single quotes, so the string is closed, an escaped
            // quote added and the string reopened: a'b becomes 'a'\''b'.
            for (const char *e = "'\\''"; *e; e++) put(*e);
        } else {
            put(*c);
        }
    }
    put('\'');
    out[n] = 0;
}

// With rotation 1 or 3 the scaler ports and the encoders swap width and height.
static bool rotated(const video_base_info *rec) { return rec->rotation == 1 || rec->rotation == 3; }

// Worked out from the codec rather than stored, so unbinding and destroying name the same device
// that orv_init_venc used.
static u32 venc_device_of(const video_venc_chn &c) { return c.codec == VIDEO_CODEC_JPEG ? VIDEO_JPEG_DEV : 0; }

// ---- binding ----

struct ST_Sys_BindInfo_T {
    MI_SYS_ChnPort_t stSrcChnPort;
    MI_SYS_ChnPort_t stDstChnPort;
    u32 u32SrcFrmrate;
    u32 u32DstFrmrate;
    u32 eBindType;
    u32 u32BindParam;
};

// Prints both ends as module-device-channel-port, followed by the bind type, before asking the
// engine; a failed binding can thus be matched to the line above it.
extern "C" int ST_Sys_Bind(ST_Sys_BindInfo_T *b) {
    printf("\n");
    printf("src(%d-%d-%d-%d)  dst(%d-%d-%d-%d)  %d...\n", (int)b->stSrcChnPort.eModId, (int)b->stSrcChnPort.u32DevId,
           (int)b->stSrcChnPort.u32ChnId, (int)b->stSrcChnPort.u32PortId, (int)b->stDstChnPort.eModId,
           (int)b->stDstChnPort.u32DevId, (int)b->stDstChnPort.u32ChnId, (int)b->stDstChnPort.u32PortId,
           (int)b->eBindType);
    printf("\n");
    return BOARD_TRACE(MI_SYS_BindChnPort2(0, &b->stSrcChnPort, &b->stDstChnPort, b->u32SrcFrmrate,
                                           b->u32DstFrmrate, b->eBindType, b->u32BindParam));
}

// Looks at the two ports alone, which is why unbind_ports leaves the rates and the type at zero.
extern "C" int ST_Sys_UnBind(ST_Sys_BindInfo_T *b) {
    return BOARD_TRACE(MI_SYS_UnBindChnPort(0, &b->stSrcChnPort, &b->stDstChnPort));
}

static int bind_ports(const MI_SYS_ChnPort_t &src, const MI_SYS_ChnPort_t &dst, u32 src_rate, u32 dst_rate,
                      u32 type) {
    ST_Sys_BindInfo_T b;
    memset(&b, 0, sizeof b);
    b.stSrcChnPort = src;
    b.stDstChnPort = dst;
    b.u32SrcFrmrate = src_rate;
    b.u32DstFrmrate = dst_rate;
    b.eBindType = type;
    b.u32BindParam = 0;
    return ST_Sys_Bind(&b);
}

static int unbind_ports(const MI_SYS_ChnPort_t &src, const MI_SYS_ChnPort_t &dst) {
    ST_Sys_BindInfo_T b;
    memset(&b, 0, sizeof b);
    b.stSrcChnPort = src;
    b.stDstChnPort = dst;
    return ST_Sys_UnBind(&b);
}

// A private ring pool of one device's frames, `ring_line` lines deep.
static int config_ring_pool(u32 module, u32 device, u32 width, u32 height, u32 ring_line) {
    MI_SYS_GlobalPrivPoolConfig_t pool;
    memset(&pool, 0, sizeof pool);
    pool.eConfigType = E_MI_SYS_PER_DEV_PRIVATE_RING_POOL;
    pool.bCreate = 1;
    pool.eModule = module;
    pool.u32Devid = device;
    pool.u16MaxWidth = (u16)width;
    pool.u16MaxHeight = (u16)height;
    pool.u16RingLine = (u16)ring_line;
    return MI_SYS_ConfigPrivateMMAPool(0, &pool);
}

// ---- sensor ----

extern "C" int orv_init_sensor(video_base_info *rec, video_sensor_part *snr) {
    // Plane mode and resolution are both chosen before the sensor is enabled; the frame rate comes
    // last, once the limits of that resolution have been read.
    int ret = BOARD_TRACE(MI_SNR_SetPlaneMode(snr->pad, rec->hdr_type ? 1 : 0));
    if (ret != 0) return ret;
    printf("\033[0;32m[DBG]:%s[%d]: \033[0m", __func__, __LINE__);
    printf("pstSensorAttr->u8ResIdx = %d\n", snr->u8ResIdx);
    if ((ret = BOARD_TRACE(MI_SNR_SetRes(snr->pad, snr->u8ResIdx))) != 0) return ret;
    if ((ret = BOARD_TRACE(MI_SNR_Enable(snr->pad))) != 0) return ret;
    MI_SNR_Res_t res;
    memset(&res, 0, sizeof res);
    if ((ret = BOARD_TRACE(MI_SNR_GetRes(snr->pad, snr->u8ResIdx, &res))) != 0) return ret;
    printf("kx test>>>sensor width=%d,height=%d\n", res.stOutputSize.u16Width, res.stOutputSize.u16Height);
    const u32 fps = VIDEO_FRAME_RATE;
    // The comparisons are strict: at a limit, or outside the range, the sensor keeps the rate it
    // already has.
    if (res.u32MinFps < fps && fps < res.u32MaxFps) {
        if ((ret = BOARD_TRACE(MI_SNR_SetFps(snr->pad, fps))) != 0) return ret;
    }
    return 0;
}

// ---- capture interface ----

extern "C" int orv_init_vif(video_base_info *rec, u32 pad, video_vif_part *vif) {
    MI_SNR_PADInfo_t pad_info;
    memset(&pad_info, 0, sizeof pad_info);
    // Pad and plane descriptions come from the sensor, so orv_init_sensor has to run first; the
    // interface mode, pixel format and capture size below derive from them.
    int ret = BOARD_TRACE(MI_SNR_GetPadInfo(pad, &pad_info));
    if (ret != 0) return ret;
    MI_SNR_PlaneInfo_t plane;
    memset(&plane, 0, sizeof plane);
    if ((ret = BOARD_TRACE(MI_SNR_GetPlaneInfo(pad, 0, &plane))) != 0) return ret;

    MI_VIF_GroupAttr_t group;
    memset(&group, 0, sizeof group);
    group.eIntfMode = pad_info.eIntfMode;
    group.eHDRType = rec->hdr_type;
    // The BT.656 member of the attribute union is read for interface mode 0 alone. In other modes
    // those bytes belong to another layout, so a fixed value is used.
    group.eClkEdge = pad_info.eIntfMode != 0 ? 2 : pad_info.unIntfAttr.stBt656Attr.eClkEdge;
    if ((ret = BOARD_TRACE(MI_VIF_CreateDevGroup(vif->group, &group))) != 0) return ret;

    // A Bayer format number combines precision and colour order, with twelve orders per precision
    // step: precision 1 and id 3 give 12 + 3 + 20 = 35. An id of 12 or more means the plane is not
    // Bayer and carries its own format.
    u32 pixel = plane.eBayerId < 12 ? 12 * plane.ePixPrecision + plane.eBayerId + 20 : plane.ePixel;

    MI_VIF_DevAttr_t dev;
    memset(&dev, 0, sizeof dev);
    dev.eInputPixel = pixel;
    dev.stInputRect = plane.stCapRect;
    printf("setchnportattr (%d,%d,%d,%d) \n", plane.stCapRect.u16X, plane.stCapRect.u16Y, plane.stCapRect.u16Width,
           plane.stCapRect.u16Height);
    if ((ret = BOARD_TRACE(MI_VIF_SetDevAttr(vif->device, &dev))) != 0) return ret;
    if ((ret = BOARD_TRACE(MI_VIF_EnableDev(vif->device))) != 0) return ret;

    MI_VIF_OutputPortAttr_t out;
    memset(&out, 0, sizeof out);
    // A configured crop wins; otherwise the whole captured plane is passed on.
    out.stCapRect = rect_set(vif->crop) ? window(vif->crop) : plane.stCapRect;
    // One non-zero dimension is enough to take both from the record, so set both or neither. With
    // neither, the output has the size of the crop and nothing is scaled.
    if (vif->out_width || vif->out_height) {
        out.stDestSize.u16Width = vif->out_width;
        out.stDestSize.u16Height = vif->out_height;
    } else {
        out.stDestSize.u16Width = out.stCapRect.u16Width;
        out.stDestSize.u16Height = out.stCapRect.u16Height;
    }
    out.ePixFormat = pixel;
    printf("sensor bayerid %d, bit mode %d \n", (int)plane.eBayerId, (int)plane.ePixPrecision);
    // The port is described before it is enabled, and the device beneath it is already running by
    // then.
    if ((ret = BOARD_TRACE(MI_VIF_SetOutputPortAttr(vif->device, vif->port, &out))) != 0) return ret;
    return BOARD_TRACE(MI_VIF_EnableOutputPort(vif->device, vif->port));
}

// ---- image processor ----

extern "C" int orv_init_isp(video_base_info *rec, u32 pad, video_isp_part *isp) {
    MI_ISP_DevAttr_t dev_attr;
    memset(&dev_attr, 0, sizeof dev_attr);
    dev_attr.u32DevStitchMask = 1;
    int ret = BOARD_TRACE(MI_ISP_CreateDevice(isp->device, &dev_attr));
    if (ret != 0) return ret;

    MI_ISP_ChannelAttr_t attr;
    memset(&attr, 0, sizeof attr);
    // Pad 0 gives 1 and pad 2 gives 4, the bit at the pad's position; other pads give 0.
    attr.u32SensorBindId = pad == 0 ? 1 : pad == 2 ? 4 : 0;
    attr.u32Sync3AType = 7;
    for (u32 c = 0; c < isp->chn_count; c++) {
        video_isp_chn &ch = isp->chn[c];
        if ((ret = BOARD_TRACE(MI_ISP_CreateChannel(isp->device, c, &attr))) != 0) return ret;
        MI_ISP_ChnParam_t param;
        memset(&param, 0, sizeof param);
        param.eHDRType = rec->hdr_type;
        param.e3DNRLevel = ch.nr3d_level;
        param.bMirror = rec->mirror;
        param.bFlip = rec->flip;
        param.eRot = rec->rotation;
        // Mirror, flip and rotation are in place before the channel starts, so no frame is
        // processed without them.
        if ((ret = BOARD_TRACE(MI_ISP_SetChnParam(isp->device, c, &param))) != 0) return ret;
        if ((ret = BOARD_TRACE(MI_ISP_StartChannel(isp->device, c))) != 0) return ret;
        if (ch.out.enable) {
            MI_ISP_OutPortParam_t port;
            memset(&port, 0, sizeof port);
            // Without a configured crop the rectangle stays all zero from the memset.
            if (rect_set(ch.out.crop)) port.stCropRect = window(ch.out.crop);
            port.ePixelFormat = ch.out.pixel_format;
            if ((ret = BOARD_TRACE(MI_ISP_SetOutputPortParam(isp->device, c, ch.out.port_id, &port))) != 0)
                return ret;
            if ((ret = BOARD_TRACE(MI_ISP_EnableOutputPort(isp->device, c, ch.out.port_id))) != 0) return ret;
        }
    }
    // Bound last, when the output ports are enabled. Channel 0 is the one connected, whatever
    // chn_count says.
    return bind_ports(chn_port(E_MI_MODULE_ID_VIF, rec->vif.device, 0, 0),
                      chn_port(E_MI_MODULE_ID_ISP, isp->device, 0, 0), VIDEO_FRAME_RATE, VIDEO_FRAME_RATE,
                      VIDEO_BIND_REALTIME);
}

// ---- overlay regions made at bring-up ----

// Creates region `handle` and attaches it to `port`. A region that a previous start-up made is
// kept as it is (regions outlive teardown). The attach result of regions 0 and 2 is only shown.
static int osd_create_attach(u32 handle, u32 width, u32 height, const MI_SYS_ChnPort_t &port, u32 x, u32 y,
                             u32 layer) {
    // Returning 0 lets a restart carry on as if the region had just been made. Its size, position
    // and attachment are not looked at again.
    if (osd_region_exists(handle)) return 0;
    osd_region_attr attr = {0, E_MI_RGN_PIXEL_FORMAT_I4, width, height};
    int ret = ST_OSD_Create(handle, &attr);  // traces its own failure
    if (ret != 0) return ret;
    MI_RGN_ChnPortParam_t disp;
    memset(&disp, 0, sizeof disp);
    disp.bShow = 1;
    disp.stPoint.u32X = x;
    disp.stPoint.u32Y = y;
    disp.stOsdChnPort.u32Layer = layer;
    disp.stOsdChnPort.stOsdAlphaAttr.eAlphaMode = E_MI_RGN_PIXEL_ALPHA;
    disp.stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8BgAlpha = 0;
    disp.stOsdChnPort.stOsdAlphaAttr.stAlphaPara.stArgb1555Alpha.u8FgAlpha = 255;
    MI_SYS_ChnPort_t p = port;
    ret = MI_RGN_AttachToChn(0, handle, &p, &disp);
    // A failed attach of region 0 or 2 therefore does not stop the bring-up, while one of region
    // 1, 3 or 4 does.
    if (handle == 0 || handle == 2) {
        printf("kx test>>>>MI_RGN_AttachToChn=%d\n", ret);
        return 0;
    }
    return BOARD_TRACE(ret);
}

// ---- scaler ----

extern "C" int orv_scl_create_chn(video_base_info *rec, video_scl_part *scl) {
    int ret;
    // Each channel is created, configured and started before its output ports are touched. A port
    // is then described, enabled and, where needed, given overlays or user buffers.
    for (u32 c = 0; c < scl->chn_count; c++) {
        video_scl_chn &ch = scl->chn[c];
        u32 chn = ch.channel;
        MI_SCL_ChannelAttr_t chn_attr;
        memset(&chn_attr, 0, sizeof chn_attr);
        if ((ret = BOARD_TRACE(MI_SCL_CreateChannel(scl->DevId, chn, &chn_attr))) != 0) return ret;
        MI_SYS_WindowRect_t crop;
        memset(&crop, 0, sizeof crop);
        // Without an input crop a zero rectangle is still sent, so the setting is explicit either
        // way.
        if (rect_set(ch.input_crop)) crop = window(ch.input_crop);
        if ((ret = BOARD_TRACE(MI_SCL_SetInputPortCrop(scl->DevId, chn, &crop))) != 0) return ret;
        MI_SCL_ChnParam_t param;
        memset(&param, 0, sizeof param);
        if ((ret = BOARD_TRACE(MI_SCL_SetChnParam(scl->DevId, chn, &param))) != 0) return ret;
        if ((ret = BOARD_TRACE(MI_SCL_StartChannel(scl->DevId, chn))) != 0) return ret;

        for (u32 j = 0; j < 3; j++) {
            video_scl_port &pt = ch.port[j];
            // orv_scl_uninit skips ports by the same flag; both must see the same value, or a port
            // would be left enabled or disabled without having been enabled.
            if (!pt.enable) continue;
            MI_SCL_OutPortParam_t pp;
            memset(&pp, 0, sizeof pp);
            pp.stSCLOutCropRect = window(pt.crop);
            // A quarter turn swaps the sides: the 640x360 port then delivers 360x640.
            pp.stSCLOutputSize.u16Width = rotated(rec) ? pt.height : pt.width;
            pp.stSCLOutputSize.u16Height = rotated(rec) ? pt.width : pt.height;
            pp.bMirror = 0;
            pp.bFlip = 0;
            pp.ePixelFormat = pt.pixel_format;
            pp.eCompressMode = j == 0 ? 6 : 0;
            printf("\033[0;32m[DBG]:%s[%d]: \033[0m", __func__, __LINE__);
            printf("j=%d,devId=%d,chnId=%d,portId=%d\n", (int)j, (int)scl->DevId, (int)chn, (int)pt.port_id);
            if ((ret = BOARD_TRACE(MI_SCL_SetOutputPortParam(scl->DevId, chn, pt.port_id, &pp))) != 0) return ret;
            if ((ret = BOARD_TRACE(MI_SCL_EnableOutputPort(scl->DevId, chn, pt.port_id))) != 0) return ret;

            if (pt.port_id == 0) {
                MI_SYS_ChnPort_t port = chn_port(E_MI_MODULE_ID_SCL, scl->DevId, chn, 0);
                // Regions 0 and 1 take place and size from the layout table. Region 4 covers the
                // whole 3840x2160 picture, since boxes and polygons may appear anywhere on it.
                for (u32 h : {0u, 1u, 4u}) {
                    u32 x = 0, y = 0, w = 3840, hgt = 2160;
                    // Region 0 gets layer 1, region 1 layer 100 and region 4 layer 0, so no two
                    // regions on this port share a layer.
                    u32 layer = h == 0 ? 1 : h == 1 ? 100 : 0;
                    if (h != 4) {
                        x = (u32)osd_region_layout[h].x;
                        y = (u32)osd_region_layout[h].y;
                        w = (u32)osd_region_layout[h].width;
                        hgt = (u32)osd_region_layout[h].height;
                    }
                    if ((ret = osd_create_attach(h, w, hgt, port, x, y, layer)) != 0) return ret;
                }
            }
            if (j == 2) {
                MI_SYS_ChnPort_t port = chn_port(E_MI_MODULE_ID_SCL, scl->DevId, chn, 2);
                // This port's raw frames are fetched by the program for person detection, so its
                // output is given a user depth of 3 within a queue of 4.
                if ((ret = BOARD_TRACE(MI_SYS_SetChnOutputPortDepth(0, &port, 3, 4))) != 0) return ret;
            }
        }
    }
    return 0;
}

extern "C" int orv_init_scl(video_base_info *rec, video_scl_part *scl, video_venc_part *venc) {
    MI_SCL_DevAttr_t dev;
    memset(&dev, 0, sizeof dev);
    // Bits 0 to 2, one for each of the three output ports.
    dev.u32NeedUseHWOutPortMask = 7;
    int ret = BOARD_TRACE(MI_SCL_CreateDevice(scl->DevId, &dev));
    if (ret != 0) return ret;

    const video_venc_chn *ring = nullptr;
    // The first ring-bound encoder channel sets the size of the scaler's pool; without one, no
    // pool is configured.
    for (u32 i = 0; i < venc->u32MaxNum; i++)
        if (venc->chn[i].bind_type == VIDEO_BIND_RING) {
            ring = &venc->chn[i];
            break;
        }
    printf("kx test>>>pstSclAttr->DevId=%d,bNeedConfigPrivatePool=%d,w*h=%d*%d\n", (int)scl->DevId, ring ? 1 : 0,
           ring ? (int)ring->width : 0, ring ? (int)ring->height : 0);
    if (ring) {
        // The ring holds half a picture: a height of 2160 gives 1080 lines. It is set up after the
        // device exists and before any channel is created.
        ret = config_ring_pool(E_MI_MODULE_ID_SCL, scl->DevId, ring->width, ring->height, ring->height / 2);
        if ((ret = BOARD_TRACE(ret)) != 0) return ret;
    }
    if ((ret = BOARD_TRACE(orv_scl_create_chn(rec, scl))) != 0) return ret;
    // Bound after the channels and ports are ready, so the scaler can take frames as soon as the
    // image processor delivers them.
    return bind_ports(chn_port(E_MI_MODULE_ID_ISP, 0, 0, 0), chn_port(E_MI_MODULE_ID_SCL, scl->DevId, 0, 0),
                      VIDEO_FRAME_RATE, VIDEO_FRAME_RATE, VIDEO_BIND_REALTIME);
}

// ---- encoders ----

static u32 align32(u32 v) { return (v + 31u) & ~31u; }

static void fill_venc_attr(MI_VENC_ChnAttr_t *a, const video_venc_chn &c, u32 row, u32 W, u32 H) {
    memset(a, 0, sizeof *a);
    a->stVeAttr.eType = c.codec;
    if (c.codec == VIDEO_CODEC_JPEG) {
        MI_VENC_AttrJpeg_t &j = a->stVeAttr.stAttrJpeg;
        j.u32MaxPicWidth = W;
        j.u32MaxPicHeight = H;
        j.u32BufSize = 131072;
        j.u32PicWidth = W;
        j.u32PicHeight = H;
        a->stRcAttr.eRcMode = c.rc_mode;
        a->stRcAttr.stAttrMjpegFixQp.u32SrcFrmRateNum = c.frame_rate;
        a->stRcAttr.stAttrMjpegFixQp.u32SrcFrmRateDen = 1;
        a->stRcAttr.stAttrMjpegFixQp.u32Qfactor = 50;
        return;
    }
    // The H.265 member is filled for H.264 as well, so the two codecs' layouts have to agree. The
    // same holds for the rate control member below.
    MI_VENC_AttrH26x_t &h = a->stVeAttr.stAttrH265e;
    h.u32MaxPicWidth = W;
    h.u32MaxPicHeight = H;
    // Sides are rounded up to multiples of 32: 3840 stays, 2160 becomes 2176, and 3840 * 2176 * 4
    // / 10 gives 3342336. Other channels leave the size at 0.
    if (c.codec == VIDEO_CODEC_H265 && row == 0) h.u32BufSize = align32(H) * align32(W) * 4u / 10u;
    h.bByFrame = 1;
    h.u32PicWidth = W;
    h.u32PicHeight = H;
    if (c.codec == VIDEO_CODEC_H264) h.u32RefNum = 2;
    a->stRcAttr.eRcMode = c.rc_mode;
    MI_VENC_H265Abr_t &rc = a->stRcAttr.stAttrH265Abr;
    rc.u32Gop = c.gop;
    rc.u32StatTime = 0;
    rc.u32SrcFrmRateNum = c.frame_rate;
    rc.u32SrcFrmRateDen = 1;
    rc.u32BitRate = c.bit_rate;
    // Rate control may move the quantiser between 30 and 48, where a higher value means coarser
    // pictures and fewer bits.
    rc.u32MaxQp = 48;
    rc.u32MinQp = 30;
}

// Works in two passes. The first finds the largest picture each device must handle; the second
// creates the channels, making a device when the first channel that needs it comes up. The device
// size therefore has to be known before any channel exists.
extern "C" int orv_init_venc(video_base_info *rec, video_venc_part *venc) {
    memset(&venc->dev_a, 0, sizeof venc->dev_a);
    memset(&venc->dev_b, 0, sizeof venc->dev_b);
    venc->dev_a.id = 0;
    venc->dev_b.id = VIDEO_JPEG_DEV;
    for (u32 i = 0; i < venc->u32MaxNum; i++) {
        const video_venc_chn &c = venc->chn[i];
        if (c.codec == VIDEO_CODEC_H264 || c.codec == VIDEO_CODEC_H265) {
            // Width and height are maximised separately: 3840x2160 and 848x480 give 3840x2160.
            if (c.width > venc->dev_a.max_width) venc->dev_a.max_width = c.width;
            if (c.height > venc->dev_a.max_height) venc->dev_a.max_height = c.height;
        } else if (c.codec == VIDEO_CODEC_JPEG) {
            // The JPEG device has a fixed size that does not follow the channel, so a larger
            // snapshot channel needs this changed as well.
            venc->dev_b.max_width = 1280;
            venc->dev_b.max_height = 720;
        }
    }
    // Start-up assumes that no encoder device exists yet and creates each one anew.
    s_venc_dev_created[0] = s_venc_dev_created[1] = 0;

    int ret;
    for (u32 i = 0; i < venc->u32MaxNum; i++) {
        const video_venc_chn &c = venc->chn[i];
        u32 W = rotated(rec) ? c.height : c.width;
        u32 H = rotated(rec) ? c.width : c.height;
        MI_VENC_ChnAttr_t attr;
        fill_venc_attr(&attr, c, i, W, H);

        bool jpeg = c.codec == VIDEO_CODEC_JPEG;
        video_venc_dev &dev = jpeg ? venc->dev_b : venc->dev_a;
        // A reference, like dev above it, so marking the device as created updates the file-level
        // flag and the record together.
        u8 &created = s_venc_dev_created[jpeg ? 1 : 0];
        if (!created) {
            MI_VENC_InitParam_t init;
            memset(&init, 0, sizeof init);
            init.u32MaxWidth = dev.max_width;
            init.u32MaxHeight = dev.max_height;
            if ((ret = BOARD_TRACE(MI_VENC_CreateDev(dev.id, &init))) != 0) return ret;
            created = 1;
            dev.created = 1;
        }
        u32 device = dev.id;

        // A channel fed by another encoder channel gets a ring as tall as the full picture, unlike
        // the half-height ring of the scaler, and gets it before the channel is created.
        if (c.bind_src.module == E_MI_MODULE_ID_VENC && c.bind_type == VIDEO_BIND_RING) {
            ret = config_ring_pool(E_MI_MODULE_ID_VENC, device, W, H, H);
            if ((ret = BOARD_TRACE(ret)) != 0) return ret;
        }
        if ((ret = BOARD_TRACE(MI_VENC_CreateChn(device, c.channel, &attr))) != 0) return ret;
        // A ring coming from the scaler has to be announced on the channel between its creation
        // and the start of reception.
        if (c.bind_src.module == E_MI_MODULE_ID_SCL && c.bind_type == VIDEO_BIND_RING) {
            MI_VENC_InputSourceConfig_t src;
            memset(&src, 0, sizeof src);
            src.eInputSrcBufferMode = E_MI_VENC_INPUT_MODE_RING_UNIFIED_DMA;
            if ((ret = BOARD_TRACE(MI_VENC_SetInputSourceConfig(device, c.channel, &src))) != 0) return ret;
        }
        // The channel is already receiving when it is bound, so the first frame finds it ready.
        if ((ret = BOARD_TRACE(MI_VENC_StartRecvPic(device, c.channel))) != 0) return ret;
        // The snapshot channel takes 5 frames per second from a source running at
        // VIDEO_FRAME_RATE; the video channels take their configured rate.
        u32 dst_rate = jpeg ? 5 : c.frame_rate;
        if ((ret = bind_ports(chn_port(c.bind_src), chn_port(E_MI_MODULE_ID_VENC, device, c.channel, 0),
                              VIDEO_FRAME_RATE, dst_rate, c.bind_type)) != 0)
            return ret;
        if (jpeg) {
            // Regions 2 and 3 hang on the JPEG encoder rather than on a scaler port, so they show
            // up in snapshots and not in the video streams.
            MI_SYS_ChnPort_t port = chn_port(E_MI_MODULE_ID_VENC, VIDEO_JPEG_DEV, VIDEO_JPEG_CHN, 0);
            if ((ret = osd_create_attach(2, (u32)osd_region_layout[2].width, (u32)osd_region_layout[2].height, port,
                                         (u32)osd_region_layout[2].x, (u32)osd_region_layout[2].y, 1)) != 0)
                return ret;
            if ((ret = osd_create_attach(3, (u32)osd_region_layout[3].width, (u32)osd_region_layout[3].height, port,
                                         (u32)osd_region_layout[3].x, (u32)osd_region_layout[3].y, 100)) != 0)
                return ret;
        }
    }
    return 0;
}

// Reads the settings of channels 0 and 1, changes three fields and writes them back, which
// preserves the rest. Both channels must exist, so this follows orv_init_venc. The returned code
// is that of channel 1's write; the earlier results are logged.
extern "C" int init_venc_super_frame(void) {
    log_info("test>>>init super \n");
    MI_VENC_SuperFrameCfg_t cfg;
    memset(&cfg, 0, sizeof cfg);
    int ret = MI_VENC_GetSuperFrameCfg(0, 0, &cfg);
    log_debug("MI_VENC_GetSuperFrameCfg:get venc0 ,ret=%d,0x%x\n", ret, (unsigned)ret);
    cfg.eSuperFrameMode = 1;
    // The threshold is in bits: 4096000 is 512000 bytes for a single frame.
    cfg.u32SuperIFrmBitsThr = 4096000;
    cfg.u32SuperPFrmBitsThr = 4096000;
    ret = MI_VENC_SetSuperFrameCfg(0, 0, &cfg);
    log_debug("set super frame:set venc0 ,ret=%d,0x%x\n", ret, (unsigned)ret);

    memset(&cfg, 0, sizeof cfg);
    MI_VENC_GetSuperFrameCfg(0, 1, &cfg);
    cfg.eSuperFrameMode = 1;
    // 1600000 bits, or 200000 bytes, for the smaller stream.
    cfg.u32SuperIFrmBitsThr = 1600000;
    cfg.u32SuperPFrmBitsThr = 1600000;
    ret = MI_VENC_SetSuperFrameCfg(0, 1, &cfg);
    log_debug("set super frame:set venc1 ,ret=%d,0x%x\n", ret, (unsigned)ret);
    log_info("test>>>init super ret=%d\n", ret);
    if (ret != 0) log_err("%s error,ret=0x%x\n", "init_venc_super_frame", (unsigned)ret);
    return ret;
}

// ---- start-up ----

extern "C" void mstar_rgn_set_max_canvas(u32 handle) {
    char path[512];
    dravik_path("/proc/mi_modules/mi_rgn/mi_rgn0", path, sizeof path);
    char quoted[1100];
    shell_quote_path(path, quoted, sizeof quoted);
    char cmd[1200];
    // For region 4 this yields "echo setMaxCanvasForHandle 4 1 > " and the path. The redirection
    // is the reason a shell is involved and the path needs quoting.
    snprintf(cmd, sizeof cmd, "echo setMaxCanvasForHandle %d 1 > %s", (int)handle, quoted);
    run_cmd(cmd, nullptr, 0);
}

extern "C" int mstar_video_init(u32 gop) {
    memset(s_hid_text, 0, sizeof s_hid_text);
    run_cmd("factory get hid", s_hid_text, sizeof s_hid_text);
    if (orv_init_base_info(gop) != 0) return -1;
    // The stages work on a local copy, so the record's mutex is not held during the hardware
    // calls.
    video_base_info rec;
    video_base_info_copy(&rec);

    int ret;
    // Comes before the scaler and encoder stages, because both create overlay regions and this
    // call empties the handle table.
    if ((ret = BOARD_TRACE(ST_OSD_Init())) != 0) return ret;
    if ((ret = BOARD_TRACE(orv_init_sensor(&rec, &rec.sensor))) != 0) return ret;
    if ((ret = BOARD_TRACE(orv_init_vif(&rec, rec.sensor.pad, &rec.vif))) != 0) return ret;
    if ((ret = BOARD_TRACE(orv_init_isp(&rec, rec.sensor.pad, &rec.isp))) != 0) return ret;
    // Attaches to the image processor's output, so it has to follow orv_init_isp; the scaler is
    // bound to that same output next.
    if ((ret = BOARD_TRACE(orv_init_ldc())) != 0) return ret;
    if ((ret = BOARD_TRACE(orv_init_scl(&rec, &rec.scl, &rec.venc))) != 0) return ret;
    ret = BOARD_TRACE(orv_init_venc(&rec, &rec.venc));
    // Stored before the result is checked, so the record shows which encoder devices exist even
    // when a later channel failed.
    video_base_info_store_venc(&rec.venc);
    if (ret != 0) return ret;

    // Started after orv_init_venc has succeeded, when the snapshot channel exists.
    video_snapshot_thread_start();
    if ((ret = BOARD_TRACE(init_venc_super_frame())) != 0) return ret;
    // Until this point video_not_init reports true. It is raised before the two closing calls, so
    // these already run with the chain marked as up.
    video_init_flag.store(1);
    Mstar_set_video_normal();
    mstar_rgn_set_max_canvas(4);
    return 0;
}

// ---- teardown ----

extern "C" int mstar_video_unbind(video_base_info *rec) {
    int ret;
    for (u32 i = 0; i < rec->venc.u32MaxNum; i++) {
        const video_venc_chn &c = rec->venc.chn[i];
        if ((ret = unbind_ports(chn_port(c.bind_src), chn_port(E_MI_MODULE_ID_VENC, venc_device_of(c), c.channel, 0))) !=
            0)
            return ret;
    }
    if ((ret = unbind_ports(chn_port(E_MI_MODULE_ID_ISP, 0, 0, 0), chn_port(E_MI_MODULE_ID_SCL, rec->scl.DevId, 0, 0))) !=
        0)
        return ret;
    return unbind_ports(chn_port(E_MI_MODULE_ID_VIF, rec->vif.device, 0, 0),
                        chn_port(E_MI_MODULE_ID_ISP, rec->isp.device, 0, 0));
}

extern "C" int orv_venc_uninit(video_venc_part *venc) {
    int ret;
    for (u32 i = 0; i < venc->u32MaxNum; i++) {
        const video_venc_chn &c = venc->chn[i];
        u32 device = venc_device_of(c);
        // Reception is stopped before the channel is destroyed, and both device loops come in that
        // order as well: channels first, then the devices that hold them.
        if ((ret = BOARD_TRACE(MI_VENC_StopRecvPic(device, c.channel))) != 0) return ret;
        if ((ret = BOARD_TRACE(MI_VENC_DestroyChn(device, c.channel))) != 0) return ret;
    }
    for (int d = 0; d < 2; d++) {
        // A start-up without a JPEG channel, or one that broke off early, leaves a flag at 0, and
        // that device is skipped.
        if (!s_venc_dev_created[d]) continue;
        if ((ret = BOARD_TRACE(MI_VENC_DestroyDev(d == 0 ? venc->dev_a.id : venc->dev_b.id))) != 0) return ret;
        // Cleared as soon as the device is gone, so a repeated teardown does not destroy it a
        // second time.
        s_venc_dev_created[d] = 0;
        (d == 0 ? venc->dev_a : venc->dev_b).created = 0;
    }
    return 0;
}

// Takes things down from the inside out: ports, then their channel, then the device. A failure
// returns at once and leaves the enclosing objects in place.
extern "C" int orv_scl_uninit(video_scl_part *scl) {
    int ret;
    for (u32 c = 0; c < scl->chn_count; c++) {
        video_scl_chn &ch = scl->chn[c];
        for (u32 j = 0; j < 3; j++) {
            if (!ch.port[j].enable) continue;
            if ((ret = BOARD_TRACE(MI_SCL_DisableOutputPort(scl->DevId, ch.channel, ch.port[j].port_id))) != 0)
                return ret;
        }
        if ((ret = BOARD_TRACE(MI_SCL_StopChannel(scl->DevId, ch.channel))) != 0) return ret;
        if ((ret = BOARD_TRACE(MI_SCL_DestroyChannel(scl->DevId, ch.channel))) != 0) return ret;
    }
    return BOARD_TRACE(MI_SCL_DestroyDevice(scl->DevId));
}

extern "C" int orv_isp_uninit(video_isp_part *isp) {
    int ret;
    for (u32 c = 0; c < isp->chn_count; c++) {
        video_isp_chn &ch = isp->chn[c];
        // Mirrors the condition in orv_init_isp, so a port that was not enabled is not disabled
        // either.
        if (ch.out.enable) {
            if ((ret = BOARD_TRACE(MI_ISP_DisableOutputPort(isp->device, c, ch.out.port_id))) != 0) return ret;
        }
        if ((ret = BOARD_TRACE(MI_ISP_StopChannel(isp->device, c))) != 0) return ret;
        if ((ret = BOARD_TRACE(MI_ISP_DestroyChannel(isp->device, c))) != 0) return ret;
    }
    return BOARD_TRACE(MI_ISP_DestoryDevice(isp->device));
}

extern "C" int orv_vif_uninit(video_vif_part *vif) {
    int ret;
    // Port, device, group: the reverse of the order in orv_init_vif, since each lives inside the
    // next.
    if ((ret = BOARD_TRACE(MI_VIF_DisableOutputPort(vif->device, vif->port))) != 0) return ret;
    if ((ret = BOARD_TRACE(MI_VIF_DisableDev(vif->device))) != 0) return ret;
    return BOARD_TRACE(MI_VIF_DestroyDevGroup(vif->group));
}

extern "C" int orv_sensor_uninit(video_sensor_part *snr) { return BOARD_TRACE(MI_SNR_Disable(snr->pad)); }

extern "C" int Mstar_video_exit(void) {
    // Cleared first, so that callers checking video_not_init are turned away while the stages
    // disappear.
    video_init_flag.store(0);
    // The snapshot thread has to be stopped before the encoder channels are destroyed.
    video_snapshot_thread_stop();

    // Without a record (no start-up yet, or released by ST_UnLoadIni) the teardown works
    // from the built-in tables it was built from, instead of dereferencing nothing.
    video_base_info rec;
    // The zero stands for the gop, which no teardown step reads.
    if (!video_base_info_copy(&rec)) video_base_info_fill(&rec, 0);

    int ret;
    // Correction is detached while the image processor still exists. The result needs no check,
    // because orv_ldc_uninit returns 0 regardless.
    BOARD_TRACE_AS("Mstar_video_exit", orv_ldc_uninit());
    if ((ret = BOARD_TRACE_AS("Mstar_video_exit", mstar_video_unbind(&rec))) != 0) return ret;
    ret = BOARD_TRACE_AS("Mstar_video_exit", orv_venc_uninit(&rec.venc));
    // Saved even after a failure, so the record's created marks match the devices that are left.
    video_base_info_store_venc(&rec.venc);
    if (ret != 0) return ret;
    if ((ret = BOARD_TRACE_AS("Mstar_video_exit", orv_scl_uninit(&rec.scl))) != 0) return ret;
    if ((ret = BOARD_TRACE_AS("Mstar_video_exit", orv_isp_uninit(&rec.isp))) != 0) return ret;
    if ((ret = BOARD_TRACE_AS("Mstar_video_exit", orv_vif_uninit(&rec.vif))) != 0) return ret;
    return BOARD_TRACE_AS("Mstar_video_exit", orv_sensor_uninit(&rec.sensor));
}

// ---- exported routines not used by start-up ----

extern "C" int ST_Sys_Init(void) {
    int ret;
    // The system layer has to be up before the version and clock calls below; a failing step skips
    // the remaining ones.
    if ((ret = BOARD_TRACE(MI_SYS_Init(0))) != 0) return ret;
    MI_SYS_Version_t version;
    memset(&version, 0, sizeof version);
    if ((ret = BOARD_TRACE(MI_SYS_GetVersion(0, &version))) != 0) return ret;
    printf("[INFO]:%s[%d]: \n", __func__, __LINE__);
    printf("u8Version:%s\n", (const char *)version.u8Version);
    MI_U64 pts = 0;
    if ((ret = BOARD_TRACE(MI_SYS_GetCurPts(0, &pts))) != 0) return ret;
    printf("[INFO]:%s[%d]: \n", __func__, __LINE__);
    printf("u64Pts:0x%llx\n", (unsigned long long)pts);
    // The time base is set first and the synchronisation follows it; both take fixed values rather
    // than the current time read above.
    if ((ret = BOARD_TRACE(MI_SYS_InitPtsBase(0, 0xF1237890F1237890ull))) != 0) return ret;
    return BOARD_TRACE(MI_SYS_SyncPts(0, 0xE1237890E1237890ull));
}

extern "C" int ST_Sys_Exit(void) { return BOARD_TRACE(MI_SYS_Exit(0)); }

// Shared by the two exported setters below, which differ in the module alone. user_depth is the
// number of frames the program may hold, queue_depth the length of the port's buffer queue.
static int set_output_depth(u32 module, u8 device, u8 channel, u8 port, u32 user_depth, u32 queue_depth) {
    MI_SYS_ChnPort_t p = chn_port(module, device, channel, port);
    return BOARD_TRACE(MI_SYS_SetChnOutputPortDepth(0, &p, user_depth, queue_depth));
}

extern "C" int ST_SetVifOutputBufDepth(u8 device, u8 channel, u8 port, u32 user_depth, u32 queue_depth) {
    return set_output_depth(E_MI_MODULE_ID_VIF, device, channel, port, user_depth, queue_depth);
}

extern "C" int ST_SetIspOutputBufDepth(u8 device, u8 channel, u8 port, u32 user_depth, u32 queue_depth) {
    return set_output_depth(E_MI_MODULE_ID_ISP, device, channel, port, user_depth, queue_depth);
}
