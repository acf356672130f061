// The data plane: each sensor frame travels along the bindings, sensor -> VIF -> ISP (-> LDC)
// -> scaler -> encoders, and only along complete, enabled, bound chains. On the manual clock
// a test steps frames through synchronously; on the real-time clock a thread paces the
// sensor and the encoders work on their own threads.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "encoder.h"
#include "video_media.h"

namespace mi {

// Allocated once and never destroyed, so the mutex stays valid for threads still running while
// static objects are torn down at exit.
std::mutex &video_lock() {
    static std::mutex *m = new std::mutex;
    return *m;
}

VideoHw &hw() {
    static VideoHw *h = new VideoHw;
    return *h;
}

namespace {

// Each id keeps its low 16 bits, so ids that differ only above bit 15 would share a key. Device 0,
// channel 1, port 2 fill the low 48 bits as 0x000000010002.
uint64_t port_key(const MI_SYS_ChnPort_t &p) {
    return (uint64_t)(p.eModId & 0xFFFF) << 48 | (uint64_t)(p.u32DevId & 0xFFFF) << 32 | (uint64_t)(p.u32ChnId & 0xFFFF) << 16 |
           (p.u32PortId & 0xFFFF);
}

struct Seen {
    // Shared with the stages downstream rather than copied, so a frame must not be changed once it
    // has been recorded.
    FramePtr last;
    uint64_t count = 0;
};

struct Delivery {
    // Holding a reference keeps the encoder alive between collecting the frame under video_lock()
    // and submitting it after the lock is gone, even if the channel is torn down meanwhile.
    std::shared_ptr<EncoderChannel> enc;
    FramePtr frame;
};

// Everything here is guarded by video_lock() except the thread fields (thread_mu).
struct Pipe {
    std::map<uint64_t, Seen> seen;
    std::mutex thread_mu;
    std::condition_variable thread_cv;
    std::thread thread;
    bool thread_running = false;
    bool thread_stop = false;
};

Pipe &pipe() {
    static Pipe *p = new Pipe;
    return *p;
}

void record(const MI_SYS_ChnPort_t &port, const FramePtr &f) {
    Seen &s = pipe().seen[port_key(port)];
    s.last = f;
    s.count++;
}

MI_SYS_ChnPort_t make_port(uint32_t m, uint32_t d, uint32_t c, uint32_t p) { return MI_SYS_ChnPort_t{m, d, c, p}; }

// Declared early because the calls are mutually recursive: route_from calls deliver, deliver calls
// a stage, and the stage calls route_from for its own outputs.
void deliver(const MI_SYS_ChnPort_t &dst, const FramePtr &f, std::vector<Delivery> &out, int depth);

// Goes depth first: everything downstream of one destination is finished before the next binding
// is looked at. The VIF output starts at depth 0 and each hop adds one, so a stage reached at
// depth 9 still runs but passes nothing on.
void route_from(const MI_SYS_ChnPort_t &src, const FramePtr &f, std::vector<Delivery> &out, int depth) {
    if (depth > 8) return;  // a binding loop must not run away
    for (const Binding &b : sys_bindings_from(src))
        if (sys_binding_pass(src, b.dst)) deliver(b.dst, f, out, depth + 1);
}

// Returns f itself, not a copy, when there is nothing to cut or the crop cannot be applied, so the
// result must be treated as shared. A zero width or height means no crop.
FramePtr crop_frame(const FramePtr &f, const MI_SYS_WindowRect_t &r) {
    if (r.u16Width == 0 || r.u16Height == 0) return f;
    // Offsets and sizes are rounded down to even numbers because a chroma pair covers 2x2 pixels.
    // In a 640 wide frame, x 101 with width 301 becomes x 100 with width 300.
    uint32_t x = r.u16X & ~1u, y = r.u16Y & ~1u;
    if (x >= f->width || y >= f->height || f->format != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) return f;
    uint32_t w = std::min<uint32_t>(r.u16Width, f->width - x) & ~1u, h = std::min<uint32_t>(r.u16Height, f->height - y) & ~1u;
    if (w == f->width && h == f->height) return f;
    if (w < 2 || h < 2) return f;
    auto o = Frame::make(w, h, f->format);
    o->pts = f->pts;
    o->index = f->index;
    for (uint32_t row = 0; row < h; row++) memcpy(o->y() + (size_t)row * w, f->y() + (size_t)(y + row) * f->stride + x, w);
    // Chroma has half the rows but the same w bytes per row, as each U and V pair takes two bytes
    // for two pixels.
    for (uint32_t row = 0; row < h / 2; row++)
        memcpy(o->uv() + (size_t)row * w, f->uv() + (size_t)(y / 2 + row) * f->stride + x, w);
    return o;
}

void isp_process(const MI_SYS_ChnPort_t &in, const FramePtr &f, std::vector<Delivery> &out, int depth) {
    if (in.u32DevId >= kIspDevs || in.u32ChnId >= kIspChns || in.u32PortId != 0) return;
    IspDev &d = hw().isp[in.u32DevId];
    IspChn &c = d.chn[in.u32ChnId];
    if (!d.created || !c.created || !c.started) return;
    // Skipped frames are swallowed before any record is made, so they do not add to the port's
    // frame count. The count runs down only while the channel is started.
    if (c.skip) {
        c.skip--;
        return;
    }
    const SensorPad &sp = hw().snr[isp_sensor_pad(c)];
    // The inequality works as an exclusive or: a mirror set on both the sensor and the channel
    // cancels out, and the same holds for flip.
    bool mirror = sp.mirror != (c.param.bMirror != 0), flip = sp.flip != (c.param.bFlip != 0);
    std::shared_ptr<Frame> oriented;
    if (mirror || flip) oriented = orient_frame(*f, mirror, flip);
    // Exposure, white balance and grey on the oriented picture (the oriented copy is ours to
    // change; the sensor's frame is not).
    FramePtr pic = isp_apply_effects(oriented ? FramePtr(oriented) : f, oriented, c.iq);
    // Statistics five times a second at 20 fps are plenty for the controls that read them:
    // colour and average luma of what the ISP puts out, exposure of what it takes in.
    if (!c.awb_stats || f->index % 4 == 0) {
        c.awb_stats = isp_measure_awb(*pic);
        c.avg_y = isp_measure_luma(*pic);
        c.input = isp_measure_input(*f);
    }
    for (uint32_t p = 0; p < kIspPorts; p++) {
        if (!c.port_enabled[p]) continue;
        FramePtr po = crop_frame(pic, c.port[p].stCropRect);
        MI_SYS_ChnPort_t op = make_port(E_MI_MODULE_ID_ISP, in.u32DevId, in.u32ChnId, p);
        // Regions may be attached to an ISP output as to any other; they show on its frames.
        std::vector<OverlayItem> ov = rgn_overlays_for(op);
        if (overlays_visible(ov)) {
            // The overlay goes onto a copy because po may be the same frame that other ports, or
            // the sensor side, still hold.
            auto o = copy_frame(*po);
            composite_overlays(*o, ov, hw().palette);
            po = o;
        }
        // A lens-correction channel attached to this output works on the frames on their way on;
        // its correction is the identity here, so the frame itself goes on unchanged.
        for (uint32_t ldev = 0; ldev < kLdcDevs; ldev++)
            for (uint32_t lchn = 0; lchn < kLdcChns; lchn++) {
                const LdcChn &lc = hw().ldc[ldev].chn[lchn];
                if (hw().ldc[ldev].created && lc.created && lc.attached && same_port(lc.attached_to, op))
                    record(make_port(E_MI_MODULE_ID_LDC, ldev, lchn, 0), po);
            }
        record(op, po);
        sys_port_offer(op, po);
        route_from(op, po, out, depth);
    }
}

void scl_process(const MI_SYS_ChnPort_t &in, const FramePtr &f, std::vector<Delivery> &out, int depth) {
    if (in.u32DevId >= kSclDevs || in.u32ChnId >= kSclChns || in.u32PortId != 0) return;
    SclDev &d = hw().scl[in.u32DevId];
    SclChn &c = d.chn[in.u32ChnId];
    if (!d.created || !c.created || !c.started) return;
    // This crop comes before the rotation and is in input coordinates, while each port's crop
    // below applies to the turned picture.
    FramePtr src = crop_frame(f, c.crop);
    // An odd number of quarter turns swaps the sides: a 1920x1080 input with eRot 1 reaches the
    // ports as 1080x1920.
    if (c.param.eRot & 3) src = rotate_frame(*src, c.param.eRot);  // ports then take the turned size
    for (uint32_t j = 0; j < MI_SCL_MAX_OUTPUT_PORTS; j++) {
        if (!c.port_enabled[j]) continue;
        const MI_SCL_OutPortParam_t &pp = c.port[j];
        FramePtr cropped = crop_frame(src, pp.stSCLOutCropRect);
        MI_SYS_ChnPort_t op = make_port(E_MI_MODULE_ID_SCL, in.u32DevId, in.u32ChnId, j);
        std::vector<OverlayItem> ov = rgn_overlays_for(op);
        const uint32_t ow = pp.stSCLOutputSize.u16Width, oh = pp.stSCLOutputSize.u16Height;
        FramePtr fo;
        if (cropped->width == ow && cropped->height == oh && cropped->format == pp.ePixelFormat && !overlays_visible(ov)) {
            fo = cropped;  // nothing to change: the frame goes on as it is
        } else {
            // scale_frame returns a frame of its own even when size and format already match, so
            // the overlays can be drawn into it directly. Drawing after scaling puts their
            // positions in output pixels.
            auto o = scale_frame(*cropped, ow, oh, pp.ePixelFormat);
            o->pts = f->pts;
            o->index = f->index;
            composite_overlays(*o, ov, hw().palette);
            fo = o;
        }
        record(op, fo);
        sys_port_offer(op, fo);
        route_from(op, fo, out, depth);
    }
}

// The destination port doubles as the channel's source port: in is the key for the overlays, for
// the record and for the bindings that lead on.
void venc_process(const MI_SYS_ChnPort_t &in, const FramePtr &f, std::vector<Delivery> &out, int depth) {
    if (in.u32DevId >= kVencDevs || in.u32ChnId >= kVencChns || in.u32PortId != 0) return;
    VencDev &d = hw().venc[in.u32DevId];
    VencChn &c = d.chn[in.u32ChnId];
    if (!d.created || !c.created || !c.receiving || !c.enc) return;
    FramePtr pic = f;
    std::vector<OverlayItem> ov = rgn_overlays_for(in);
    if (overlays_visible(ov)) {
        auto o = copy_frame(*f);
        composite_overlays(*o, ov, hw().palette);
        pic = o;
    }
    record(in, pic);
    // Only queued here; produce_all submits it once video_lock() is released.
    out.push_back(Delivery{c.enc, pic});
    // The channel's output port carries its input pictures on (the sub stream's source).
    route_from(in, pic, out, depth);
}

// A destination in any other module ends the chain there and the frame goes no further.
void deliver(const MI_SYS_ChnPort_t &dst, const FramePtr &f, std::vector<Delivery> &out, int depth) {
    switch (dst.eModId) {
    case E_MI_MODULE_ID_ISP: isp_process(dst, f, out, depth); break;
    case E_MI_MODULE_ID_SCL: scl_process(dst, f, out, depth); break;
    case E_MI_MODULE_ID_VENC: venc_process(dst, f, out, depth); break;
    default: break;
    }
}

// One frame of a pad; caller holds video_lock(). Answers whether the pad produced one.
bool produce_locked(uint32_t pad, std::vector<Delivery> &out) {
    SensorPad &sp = hw().snr[pad];
    if (!sp.enabled) return false;
    MI_SNR_Res_t r = snr_res(sp.res_idx);
    // The index advances even when the VIF is off, so frames made meanwhile leave a gap in the
    // indices seen downstream. The pad still answers true in that case.
    uint64_t index = sp.frames++;
    auto f = scene_frame(r.stOutputSize.u16Width, r.stOutputSize.u16Height, index);
    f->pts = sys_pts_at(sim_clock_now_us());
    // Pad n feeds VIF device n, so a pad number beyond the VIF devices has nowhere to send its
    // frame.
    if (pad >= kVifDevs) return true;
    const VifDev &v = hw().vif[pad];
    if (!v.group_created || !v.enabled || !v.port_enabled) return true;
    FramePtr vf = crop_frame(f, v.port.stCapRect);
    uint32_t dw = v.port.stDestSize.u16Width, dh = v.port.stDestSize.u16Height;
    // A zero destination width or height means the cropped size is kept.
    if (dw && dh && (dw != vf->width || dh != vf->height)) {
        auto s = scale_frame(*vf, dw, dh, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420);
        s->pts = f->pts;
        s->index = index;
        vf = s;
    }
    MI_SYS_ChnPort_t op = make_port(E_MI_MODULE_ID_VIF, pad, 0, 0);
    record(op, vf);
    sys_port_offer(op, vf);
    route_from(op, vf, out, 0);
    return true;
}

// Produces one frame on every enabled pad and encodes what reached an encoder.
int produce_all() {
    std::vector<Delivery> out;
    int n = 0;
    {
        std::lock_guard<std::mutex> g(video_lock());
        for (uint32_t pad = 0; pad < kSnrPads; pad++)
            if (produce_locked(pad, out)) n++;
    }
    // Submitting without video_lock() means a slow submit does not hold up calls that need the
    // lock. The list keeps production order, so an encoder gets its frames in sequence.
    for (Delivery &d : out) d.enc->submit(d.frame);
    return n;
}

// The first enabled pad with a frame rate sets the pace for all pads: 30 fps gives 33333 us. With
// none, 50000 us is used, which is 20 fps.
uint32_t frame_period_us() {
    std::lock_guard<std::mutex> g(video_lock());
    for (const SensorPad &sp : hw().snr)
        if (sp.enabled && sp.fps) return 1000000u / sp.fps;
    return 50000;
}

// Takes video_lock() itself, and std::mutex is not recursive, so the caller must not hold it.
bool any_pad_enabled() {
    std::lock_guard<std::mutex> g(video_lock());
    for (const SensorPad &sp : hw().snr)
        if (sp.enabled) return true;
    return false;
}

void real_time_loop() {
    Pipe &p = pipe();
    uint64_t next = sim_clock_now_us();
    for (;;) {
        {
            std::unique_lock<std::mutex> l(p.thread_mu);
            // any_pad_enabled() takes video_lock() while thread_mu is held. That fixes the lock
            // order: code holding video_lock() must not take thread_mu, or the two can deadlock.
            if (p.thread_stop || sim_clock_is_manual() || !any_pad_enabled()) {
                p.thread_running = false;
                return;
            }
            uint64_t now = sim_clock_now_us();
            if (now < next) {
                // The wait can end early, on a notify or spuriously, so the loop goes back and
                // checks the stop conditions and the time again.
                p.thread_cv.wait_for(l, std::chrono::microseconds(next - now));
                continue;
            }
        }
        produce_all();
        uint64_t period = frame_period_us(), now = sim_clock_now_us();
        // Counting from the planned time rather than from now stops small delays adding up. With a
        // period of 50000 and next moved to 150000, being at 180000 produces the next frame at
        // once, while being at 210000 moves next to 260000.
        next += period;
        if (now > next + period) next = now + period;  // late: the frames in between are dropped
    }
}

void stop_thread() {
    Pipe &p = pipe();
    std::thread t;
    {
        std::lock_guard<std::mutex> l(p.thread_mu);
        p.thread_stop = true;
        // The thread is moved out and joined without the lock, because the loop needs thread_mu to
        // see thread_stop; joining under it would deadlock. The loop also takes video_lock(), so
        // the caller must not hold that either.
        t = std::move(p.thread);
    }
    p.thread_cv.notify_all();
    if (t.joinable()) t.join();
    std::lock_guard<std::mutex> l(p.thread_mu);
    // Cleared after the join, otherwise a thread started later would stop at its first check.
    p.thread_stop = false;
    p.thread_running = false;
}

void drop_video_hw(bool keep_overlays) {
    // The producer has to be gone first, or it could route frames through the state while it is
    // replaced.
    stop_thread();
    std::vector<std::shared_ptr<EncoderChannel>> encs;
    {
        std::lock_guard<std::mutex> g(video_lock());
        // Encoders are moved out so that closing and releasing them happens after video_lock() is
        // dropped, not inside the assignment to hw().
        for (VencDev &d : hw().venc)
            for (VencChn &c : d.chn)
                if (c.enc) encs.push_back(std::move(c.enc));
        VideoHw fresh;
        if (keep_overlays) {
            fresh.rgn_ready = hw().rgn_ready;
            fresh.palette = hw().palette;
            fresh.rgn = std::move(hw().rgn);
        }
        hw() = std::move(fresh);
        // Port counts start again from zero, and the last frames held for reading are let go.
        pipe().seen.clear();
    }
    for (auto &e : encs) e->close();
    encs.clear();
    scene_reset();
}

void reset_hook() { drop_video_hw(false); }

// The constructor runs during static initialisation, which registers the hook without an explicit
// call. A reset through it discards the overlay regions as well.
struct Registrar {
    Registrar() { sim_register_reset(reset_hook); }
} registrar;

}  // namespace

// Only starts the thread; the loop ends by itself when no pad is enabled or the clock turns
// manual. Call it without video_lock() held.
void pipeline_sensor_changed() {
    if (sim_clock_is_manual() || !any_pad_enabled()) return;
    Pipe &p = pipe();
    std::thread old;
    {
        std::lock_guard<std::mutex> l(p.thread_mu);
        if (p.thread_running) return;
        old = std::move(p.thread);
    }
    // A finished thread is still joinable, and destroying a joinable std::thread ends the program.
    if (old.joinable()) old.join();  // a loop that ended on its own
    std::lock_guard<std::mutex> l(p.thread_mu);
    // The lock was released for the join, so another caller may have started the loop in between.
    if (p.thread_running) return;
    p.thread_running = true;
    p.thread = std::thread(real_time_loop);
}

void pipeline_release_for_exit() { drop_video_hw(true); }

}  // namespace mi

extern "C" {

// Advances the clock before each round, so a frame's time stamp already includes its period. The
// result counts frames over all pads: five steps with two enabled pads give 10.
int sim_video_step(unsigned n) {
    if (!sim_clock_is_manual()) return -1;
    int produced = 0;
    for (unsigned i = 0; i < n; i++) {
        sim_clock_advance_us(mi::frame_period_us());
        produced += mi::produce_all();
    }
    return produced;
}

// With a null buf the answer is the byte count needed, such as 3110400 for 1920x1080 NV12. The
// size outputs are filled even if the buffer then proves too small. A later call may see a newer
// frame of another size.
long sim_video_picture(unsigned module, unsigned dev, unsigned chn, unsigned port, void *buf, size_t size,
                       uint32_t *width, uint32_t *height, uint32_t *format) {
    mi::FramePtr f;
    {
        std::lock_guard<std::mutex> g(mi::video_lock());
        auto it = mi::pipe().seen.find(mi::port_key(MI_SYS_ChnPort_t{module, dev, chn, port}));
        if (it == mi::pipe().seen.end() || !it->second.last) return -1;
        // The reference keeps the frame alive, so the copy below runs without holding up the
        // pipeline.
        f = it->second.last;
    }
    if (width) *width = f->width;
    if (height) *height = f->height;
    if (format) *format = f->format;
    if (!buf) return (long)f->data.size();
    if (size < f->data.size()) return -1;
    memcpy(buf, f->data.data(), f->data.size());
    return (long)f->data.size();
}

uint64_t sim_video_port_frames(unsigned module, unsigned dev, unsigned chn, unsigned port) {
    std::lock_guard<std::mutex> g(mi::video_lock());
    auto it = mi::pipe().seen.find(mi::port_key(MI_SYS_ChnPort_t{module, dev, chn, port}));
    return it == mi::pipe().seen.end() ? 0 : it->second.count;
}

// Zero stands both for a port that has seen no frame and for a frame stamped zero.
uint64_t sim_video_picture_pts(unsigned module, unsigned dev, unsigned chn, unsigned port) {
    std::lock_guard<std::mutex> g(mi::video_lock());
    auto it = mi::pipe().seen.find(mi::port_key(MI_SYS_ChnPort_t{module, dev, chn, port}));
    return it == mi::pipe().seen.end() || !it->second.last ? 0 : it->second.last->pts;
}

int sim_venc_counters(unsigned dev, unsigned chn, uint64_t *encoded, uint64_t *dropped) {
    std::shared_ptr<mi::EncoderChannel> enc;
    {
        std::lock_guard<std::mutex> g(mi::video_lock());
        if (dev >= mi::kVencDevs || chn >= mi::kVencChns) return -1;
        // Takes a reference under the lock and reads the counters after it. A channel with no
        // encoder answers -1 and leaves the outputs untouched.
        enc = mi::hw().venc[dev].chn[chn].enc;
    }
    if (!enc) return -1;
    if (encoded) *encoded = enc->encoded();
    if (dropped) *dropped = enc->dropped();
    return 0;
}

}  // extern "C"
