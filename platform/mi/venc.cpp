// Video encoder: devices and channels with their attributes; the streams themselves are the
// encoder channel objects of platform/media.
#include <cstring>

#include "encoder.h"
#include "video_hw.h"

namespace {

// Keeps the encoder devices and channels in hw().venc and serves them through C entry points.
// Control calls look the entry up and change or read it under video_lock(). Stream calls hold that
// lock only to copy the channel's shared_ptr, then work on the encoder object without it. A device
// has to be created before its channels, and its channels destroyed before it. A channel's encoder
// is built at creation and closed at destruction.
constexpr uint32_t kMod = E_MI_MODULE_ID_VENC;
inline int32_t err(int reason) { return mi::mod_err(kMod, reason); }
const int32_t kErrBase = MI_DEF_ERR(kMod, 0);

int32_t dev_of(uint32_t dev, mi::VencDev **out) { return mi::find_dev(kMod, mi::hw().venc, dev, out); }
int32_t chn_of(uint32_t dev, uint32_t chn, mi::VencChn **out) { return mi::find_chn(kMod, mi::hw().venc, dev, chn, out); }

// Declares the guard and c in the caller's scope, so the lock lasts to the end of that scope, and
// a failed lookup returns from the calling function. As it expands to several statements, it can't
// be the body of an unbraced if. The mutex isn't recursive: don't use this where video_lock() is
// already held.
#define VENC_CHN(dev, chn, c)                               \
    std::lock_guard<std::mutex> guard__(mi::video_lock());  \
    mi::VencChn *c = nullptr;                               \
    if (int32_t rc__ = chn_of(dev, chn, &c)) return rc__

// The channel's encoder object, taken under the lock and used after it: streams are read
// and waited for without holding up the rest of the hardware.
int32_t encoder_of(uint32_t dev, uint32_t chn, std::shared_ptr<mi::EncoderChannel> *out) {
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::VencChn *c = nullptr;
    // On failure *out stays untouched, so callers must return before using their pointer.
    if (int32_t rc = chn_of(dev, chn, &c)) return rc;
    *out = c->enc;
    // The copy in *out holds its own reference: a DestroyChn on another thread can empty the table
    // entry without freeing the object under the caller.
    return 0;
}

// Takes video_lock() itself, so it must be called without it. The channel is looked up first, so a
// missing channel is reported ahead of a bad port number.
int32_t check_port(const MI_SYS_ChnPort_t &p, mi::PortUse use) {
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::VencChn *c = nullptr;
    if (int32_t rc = chn_of(p.u32DevId, p.u32ChnId, &c)) return rc;
    if (p.u32PortId != 0) return err(MI_ERR_INVALID_PORTID);
    if (use == mi::PORT_USE_TAKE || use == mi::PORT_USE_DEPTH) return err(MI_ERR_NOT_SUPPORT);  // streams, not buffers
    return 0;
}

// The static instance registers check_port during static initialisation, so no entry point has to
// do it.
struct Registrar {
    Registrar() { mi::sys_register_port_checker(kMod, check_port); }
} registrar;

// Answers 0 or the error code to return. The device limits come from the shared table, so the
// caller holds video_lock() while this runs.
int32_t validate(const MI_VENC_ChnAttr_t &a, const MI_VENC_InitParam_t &dev) {
    uint32_t w, h, maxw, maxh;
    if (a.stVeAttr.eType == E_MI_VENC_MODTYPE_H265E) {
        const MI_VENC_AttrH26x_t &v = a.stVeAttr.stAttrH265e;
        const MI_VENC_H265Abr_t &rc = a.stRcAttr.stAttrH265Abr;
        w = v.u32PicWidth, h = v.u32PicHeight, maxw = v.u32MaxPicWidth, maxh = v.u32MaxPicHeight;
        if (a.stRcAttr.eRcMode != E_MI_VENC_RC_MODE_H265ABR) return err(MI_ERR_NOT_SUPPORT);
        // The source frame rate is a fraction, so a zero in either term leaves no usable rate.
        if (rc.u32Gop == 0 || rc.u32BitRate == 0 || rc.u32SrcFrmRateNum == 0 || rc.u32SrcFrmRateDen == 0)
            return err(MI_ERR_ILLEGAL_PARAM);
        // QP runs up to 51, and the two tests together bound the minimum as well. A range of
        // 30..30 passes, 40..30 fails on order and 30..52 fails on the limit.
        if (rc.u32MinQp > rc.u32MaxQp || rc.u32MaxQp > 51) return err(MI_ERR_ILLEGAL_PARAM);
    } else if (a.stVeAttr.eType == E_MI_VENC_MODTYPE_JPEGE) {
        const MI_VENC_AttrJpeg_t &v = a.stVeAttr.stAttrJpeg;
        w = v.u32PicWidth, h = v.u32PicHeight, maxw = v.u32MaxPicWidth, maxh = v.u32MaxPicHeight;
        if (a.stRcAttr.eRcMode != E_MI_VENC_RC_MODE_MJPEGFIXQP) return err(MI_ERR_NOT_SUPPORT);
        uint32_t q = a.stRcAttr.stAttrMjpegFixQp.u32Qfactor;
        if (q < 1 || q > 100) return err(MI_ERR_ILLEGAL_PARAM);
    } else {
        return err(MI_ERR_NOT_SUPPORT);  // H.264 is not served
    }
    // Sizes must be even, at least 16 and within the channel's own maximum. With a maximum of
    // 1920x1080, 1920x1080 passes, 1919x1080 fails as odd and 2048x1080 as too wide.
    if (w < 16 || h < 16 || (w & 1) || (h & 1) || w > maxw || h > maxh) return err(MI_ERR_ILLEGAL_PARAM);
    // The device limit is compared with the picture size, not with the channel's stated maximum.
    if (w > dev.u32MaxWidth || h > dev.u32MaxHeight) return err(MI_ERR_ILLEGAL_PARAM);
    return 0;
}

}  // namespace

extern "C" {

MI_S32 MI_VENC_CreateDev(MI_VENC_DEV VeDev, MI_VENC_InitParam_t *pstInitParam) {
    // These arguments are evaluated before the null check below, hence the guarded reads.
    SIM_ENTER("MI_VENC_CreateDev", "%u,%ux%u", VeDev, pstInitParam ? pstInitParam->u32MaxWidth : 0,
              pstInitParam ? pstInitParam->u32MaxHeight : 0);
    if (!pstInitParam) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(mi::video_lock());
    // dev_of() can't be used here because it refuses a device that doesn't exist yet, so readiness
    // and range are checked by hand.
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (VeDev >= mi::kVencDevs) return err(MI_ERR_INVALID_DEVID);
    mi::VencDev &d = mi::hw().venc[VeDev];
    if (d.created) return err(MI_ERR_EXIST);
    if (pstInitParam->u32MaxWidth == 0 || pstInitParam->u32MaxHeight == 0 || pstInitParam->u32MaxWidth > 8192 ||
        pstInitParam->u32MaxHeight > 8192)
        return err(MI_ERR_ILLEGAL_PARAM);
    // Resets the whole entry, channels included, so nothing from an earlier device of this number
    // shows through.
    d = mi::VencDev{};
    d.created = true;
    d.init = *pstInitParam;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_DestroyDev(MI_VENC_DEV VeDev) {
    SIM_ENTER("MI_VENC_DestroyDev", "%u", VeDev);
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::VencDev *d = nullptr;
    if (int32_t rc = dev_of(VeDev, &d)) return rc;
    // Resetting a device with a live channel would drop its encoder without the close() that
    // DestroyChn gives it.
    for (const mi::VencChn &c : d->chn)
        if (c.created) return err(MI_ERR_BUSY);
    *d = mi::VencDev{};
    return MI_SUCCESS;
}

MI_S32 MI_VENC_CreateChn(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_ChnAttr_t *pstAttr) {
    SIM_ENTER("MI_VENC_CreateChn", "%u,%u,%u", VeDev, VeChn, pstAttr ? pstAttr->stVeAttr.eType : 0);
    if (!pstAttr) return err(MI_ERR_NULL_PTR);
    // One private copy is validated, given to the codec and stored, so all three see the same
    // values whatever the caller does with its struct.
    MI_VENC_ChnAttr_t attr = *pstAttr;
    {
        std::lock_guard<std::mutex> g(mi::video_lock());
        mi::VencDev *d = nullptr;
        if (int32_t rc = dev_of(VeDev, &d)) return rc;
        if (VeChn >= mi::kVencChns) return err(MI_ERR_INVALID_CHNID);
        if (d->chn[VeChn].created) return err(MI_ERR_EXIST);
        if (int32_t rc = validate(attr, d->init)) return rc;
    }
    // Opening a codec takes a while; it is done without holding up the hardware.
    std::unique_ptr<mi::Codec> codec =
        attr.stVeAttr.eType == E_MI_VENC_MODTYPE_JPEGE ? mi::make_jpeg_codec(attr) : mi::make_h265_codec(attr);
    // Nothing has been written to the table yet, so a failed codec needs no undoing.
    if (!codec) return err(MI_ERR_FAILED);
    auto enc = std::make_shared<mi::EncoderChannel>(attr, std::move(codec));
    std::lock_guard<std::mutex> g(mi::video_lock());
    mi::VencDev *d = nullptr;
    // The lock was free while the codec opened, so the device may have gone or another thread may
    // have taken the channel; both are checked again. The number itself needs no second range
    // check, as kVencChns is constant. On an early return the lock is released before enc is
    // destroyed, since locals go in reverse order.
    if (int32_t rc = dev_of(VeDev, &d)) return rc;
    mi::VencChn &c = d->chn[VeChn];
    if (c.created) return err(MI_ERR_EXIST);
    // The reset also leaves receiving false until StartRecvPic is called.
    c = mi::VencChn{};
    c.created = true;
    c.attr = attr;
    c.enc = enc;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_DestroyChn(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn) {
    SIM_ENTER("MI_VENC_DestroyChn", "%u,%u", VeDev, VeChn);
    std::shared_ptr<mi::EncoderChannel> enc;
    {
        // The inner braces end the lock before close() below; a failed lookup still leaves the
        // whole function.
        VENC_CHN(VeDev, VeChn, c);
        // Moved out first, as the reset would otherwise drop the table's reference before close()
        // could be called.
        enc = std::move(c->enc);
        *c = mi::VencChn{};
    }
    // Stream calls already under way may hold references too, so the object lives until the last
    // of them returns.
    if (enc) enc->close();
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetChnAttr(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_ChnAttr_t *pstAttr) {
    SIM_ENTER("MI_VENC_GetChnAttr", "%u,%u", VeDev, VeChn);
    if (!pstAttr) return err(MI_ERR_NULL_PTR);
    // These are the attributes given at creation; no call here changes them later.
    VENC_CHN(VeDev, VeChn, c);
    *pstAttr = c->attr;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_SetInputSourceConfig(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_InputSourceConfig_t *pstInputSourceConfig) {
    SIM_ENTER("MI_VENC_SetInputSourceConfig", "%u,%u,%u", VeDev, VeChn,
              pstInputSourceConfig ? pstInputSourceConfig->eInputSrcBufferMode : 0);
    if (!pstInputSourceConfig) return err(MI_ERR_NULL_PTR);
    VENC_CHN(VeDev, VeChn, c);
    if (pstInputSourceConfig->eInputSrcBufferMode != E_MI_VENC_INPUT_MODE_NORMAL_FRMBASE &&
        pstInputSourceConfig->eInputSrcBufferMode != E_MI_VENC_INPUT_MODE_RING_UNIFIED_DMA)
        return err(MI_ERR_NOT_SUPPORT);
    c->input = *pstInputSourceConfig;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_StartRecvPic(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn) {
    SIM_ENTER("MI_VENC_StartRecvPic", "%u,%u", VeDev, VeChn);
    VENC_CHN(VeDev, VeChn, c);
    // Starting twice is harmless, whereas a second stop is answered with MI_ERR_NOT_ENABLE.
    c->receiving = true;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_StopRecvPic(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn) {
    SIM_ENTER("MI_VENC_StopRecvPic", "%u,%u", VeDev, VeChn);
    VENC_CHN(VeDev, VeChn, c);
    if (!c->receiving) return err(MI_ERR_NOT_ENABLE);
    c->receiving = false;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_Query(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_ChnStat_t *pstStat) {
    SIM_ENTER("MI_VENC_Query", "%u,%u", VeDev, VeChn);
    if (!pstStat) return err(MI_ERR_NULL_PTR);
    std::shared_ptr<mi::EncoderChannel> enc;
    if (int32_t rc = encoder_of(VeDev, VeChn, &enc)) return rc;
    enc->query(pstStat);
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetStream(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_Stream_t *pstStream, MI_S32 s32MilliSec) {
    SIM_ENTER("MI_VENC_GetStream", "%u,%u,%d", VeDev, VeChn, s32MilliSec);
    if (!pstStream) return err(MI_ERR_NULL_PTR);
    std::shared_ptr<mi::EncoderChannel> enc;
    if (int32_t rc = encoder_of(VeDev, VeChn, &enc)) return rc;
    return enc->get(pstStream, s32MilliSec, kErrBase);
}

MI_S32 MI_VENC_ReleaseStream(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_Stream_t *pstStream) {
    SIM_ENTER("MI_VENC_ReleaseStream", "%u,%u", VeDev, VeChn);
    if (!pstStream) return err(MI_ERR_NULL_PTR);
    std::shared_ptr<mi::EncoderChannel> enc;
    if (int32_t rc = encoder_of(VeDev, VeChn, &enc)) return rc;
    // The lookup comes first, so a stream has to be released before its channel is destroyed;
    // afterwards this fails with MI_ERR_UNEXIST.
    return enc->release(pstStream, kErrBase);
}

MI_S32 MI_VENC_GetFd(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn) {
    SIM_ENTER("MI_VENC_GetFd", "%u,%u", VeDev, VeChn);
    std::shared_ptr<mi::EncoderChannel> enc;
    if (int32_t rc = encoder_of(VeDev, VeChn, &enc)) return rc;
    int fd = enc->get_fd();
    // The descriptor shares the return value with the error codes. Zero counts as a valid
    // descriptor, and a negative one becomes MI_ERR_NOMEM.
    return fd >= 0 ? fd : err(MI_ERR_NOMEM);
}

MI_S32 MI_VENC_CloseFd(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn) {
    SIM_ENTER("MI_VENC_CloseFd", "%u,%u", VeDev, VeChn);
    std::shared_ptr<mi::EncoderChannel> enc;
    if (int32_t rc = encoder_of(VeDev, VeChn, &enc)) return rc;
    return enc->close_fd() ? MI_SUCCESS : err(MI_ERR_NOT_PERM);
}

MI_S32 MI_VENC_RequestIdr(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_BOOL bInstant) {
    SIM_ENTER("MI_VENC_RequestIdr", "%u,%u,%u", VeDev, VeChn, bInstant);
    std::shared_ptr<mi::EncoderChannel> enc;
    if (int32_t rc = encoder_of(VeDev, VeChn, &enc)) return rc;
    enc->request_idr();
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetSuperFrameCfg(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_SuperFrameCfg_t *pstSuperFrmParam) {
    SIM_ENTER("MI_VENC_GetSuperFrameCfg", "%u,%u", VeDev, VeChn);
    if (!pstSuperFrmParam) return err(MI_ERR_NULL_PTR);
    // Before the first SetSuperFrameCfg this yields zeros, as the channel entry starts
    // value-initialised.
    VENC_CHN(VeDev, VeChn, c);
    *pstSuperFrmParam = c->super;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_SetSuperFrameCfg(MI_VENC_DEV VeDev, MI_VENC_CHN VeChn, MI_VENC_SuperFrameCfg_t *pstSuperFrmParam) {
    SIM_ENTER("MI_VENC_SetSuperFrameCfg", "%u,%u,%u,%u,%u", VeDev, VeChn, pstSuperFrmParam ? pstSuperFrmParam->eSuperFrameMode : 0,
              pstSuperFrmParam ? pstSuperFrmParam->u32SuperIFrmBitsThr : 0,
              pstSuperFrmParam ? pstSuperFrmParam->u32SuperPFrmBitsThr : 0);
    if (!pstSuperFrmParam) return err(MI_ERR_NULL_PTR);
    VENC_CHN(VeDev, VeChn, c);
    // Only the mode is checked, with 0 to 2 accepted; the thresholds are stored as given.
    if (pstSuperFrmParam->eSuperFrameMode > 2) return err(MI_ERR_ILLEGAL_PARAM);
    c->super = *pstSuperFrmParam;
    return MI_SUCCESS;
}

}  // extern "C"
