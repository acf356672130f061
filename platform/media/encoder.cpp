// Encoder channel: queue of encoded frames, holds, readiness descriptor, real-time worker.
#include "encoder.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "video_media.h"

namespace mi {

// Turns submitted pictures into encoded frames and lends them to readers, who give each one back.
// A picture goes through submit to encode_now, on the caller's thread with the manual clock, else
// by way of inbox_ and worker; the result enters queue_, get moves it into held_ and release frees
// it. codec_mu_ covers encoding and the key frame request, mu_ the queues, holds, counters and
// descriptor, and the two are not held together. Code that fills or empties queue_ must call
// update_fd_locked under the same lock.
constexpr size_t kMaxHeld = 16;

EncoderChannel::EncoderChannel(const MI_VENC_ChnAttr_t &attr, std::unique_ptr<Codec> codec)
    : attr_(attr), codec_(std::move(codec)) {
    if (attr.stVeAttr.eType == E_MI_VENC_MODTYPE_JPEGE) {
        width_ = attr.stVeAttr.stAttrJpeg.u32PicWidth;
        height_ = attr.stVeAttr.stAttrJpeg.u32PicHeight;
    } else {
        width_ = attr.stVeAttr.stAttrH265e.u32PicWidth;
        height_ = attr.stVeAttr.stAttrH265e.u32PicHeight;
    }
}

EncoderChannel::~EncoderChannel() {
    close();
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ >= 0) ::close(fd_);
}

// Sets the flags under mu_ but joins outside it, because the worker needs mu_ to see stop_ and
// return. Moving thread_ out leaves it not joinable, so a second call, as from the destructor,
// finds nothing to join.
void EncoderChannel::close() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> g(mu_);
        closed_ = true;
        stop_ = true;
        inbox_.clear();
        worker = std::move(thread_);
    }
    inbox_cv_.notify_all();
    cv_.notify_all();
    if (worker.joinable()) worker.join();
}

void EncoderChannel::submit(const FramePtr &f) {
    if (sim_clock_is_manual()) {
        encode_now(f);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
    // The worker starts with the first picture. Testing closed_ under the same lock keeps a new
    // thread from starting after close has taken the old one.
    if (!thread_.joinable()) thread_ = std::thread(&EncoderChannel::worker, this);
    inbox_.push_back(f);
    while (inbox_.size() > 2) {  // late: the oldest waiting picture goes
        inbox_.pop_front();
        dropped_++;
    }
    inbox_cv_.notify_one();
}

void EncoderChannel::worker() {
    for (;;) {
        FramePtr f;
        {
            std::unique_lock<std::mutex> l(mu_);
            inbox_cv_.wait(l, [&] { return stop_ || !inbox_.empty(); });
            if (stop_) return;
            f = inbox_.front();
            inbox_.pop_front();
        }
        // Runs without mu_, so submit can still replace waiting pictures while the codec is busy.
        encode_now(f);
    }
}

void EncoderChannel::request_idr() {
    std::lock_guard<std::mutex> g(codec_mu_);
    idr_request_ = true;
}

void EncoderChannel::encode_now(const FramePtr &in) {
    // H.265 input is scaled to NV12, the only format that codec accepts, while JPEG keeps the
    // picture's own format.
    uint32_t fmt = attr_.stVeAttr.eType == E_MI_VENC_MODTYPE_JPEGE ? in->format : (uint32_t)E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    FramePtr f = in;
    // Input of another size (the sub stream takes the main stream's pictures) is stretched.
    if (in->width != width_ || in->height != height_) f = scale_frame(*in, width_, height_, fmt);
    CodecOutput o;
    {
        std::lock_guard<std::mutex> g(codec_mu_);
        // Read and cleared in one step: several requests before a picture give one forced key
        // frame.
        bool force = idr_request_;
        idr_request_ = false;
        if (codec_->encode(*f, force, o) != Codec::kFrame) return;
    }
    // For tests: every access unit padded (or cut) to exactly this many bytes.
    int64_t exact = sim_knob_get_int("venc.au_bytes", 0);
    if (exact > 0 && exact <= (64 << 20)) o.data.resize((size_t)exact, 0);
    const std::vector<uint8_t> &au = o.data;
    const bool idr = o.idr;
    EncodedFrame e;
    uint32_t npacks = (uint32_t)sim_knob_get_int("venc.packs", 1);
    if (npacks < 1) npacks = 1;
    if (npacks > 80) npacks = 80;
    // No pack is left without bytes of the access unit unless that is empty, which still gives one
    // pack.
    if (npacks > au.size()) npacks = au.size() ? (uint32_t)au.size() : 1;
    uint32_t offset = (uint32_t)sim_knob_get_int("venc.pack_offset", 0);
    if (offset > 4096) offset = 4096;
    e.code = (uint32_t)sim_knob_get_int("venc.stream_code", 0);
    uint32_t type = attr_.stVeAttr.eType == E_MI_VENC_MODTYPE_JPEGE ? E_MI_VENC_JPEGE_PACK_PIC
                    : idr                                          ? E_MI_VENC_H265E_NALU_ISLICE
                                                                   : E_MI_VENC_H265E_NALU_PSLICE;
    size_t at = 0;
    for (uint32_t i = 0; i < npacks; i++) {
        // The remainder goes to the first packs, one byte each: 10 bytes in 3 packs give 4, 3 and
        // 3. With an offset of 2 those packs start at 0, 6 and 11 in e.data.
        size_t len = au.size() / npacks + (i < au.size() % npacks ? 1 : 0);
        // A pack with a payload offset carries that many bytes of its own in front.
        e.pack_start.push_back(e.data.size());
        e.data.insert(e.data.end(), offset, 0xA5);
        e.data.insert(e.data.end(), au.begin() + at, au.begin() + at + len);
        at += len;
        MI_VENC_Pack_t p;
        memset(&p, 0, sizeof p);
        p.u32Len = (MI_U32)(offset + len);
        p.u64PTS = o.pts;
        p.bFrameEnd = i + 1 == npacks;
        p.u32DataType = type;
        p.u32Offset = offset;
        // A corrupt pack for tests: its payload offset lies past its end.
        if (sim_knob_get_int("venc.pack_offset_past_end", 0)) p.u32Offset = p.u32Len + 1;
        e.packs.push_back(p);
    }
    size_t cap = (size_t)sim_knob_get_int("venc.queue", 8);
    if (cap < 1) cap = 1;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Numbered before the cap is applied, so a reader sees a dropped frame as a gap in u32Seq.
        e.seq = seq_++;
        encoded_++;
        queue_.push_back(std::move(e));
        while (queue_.size() > cap) {
            queue_.pop_front();
            dropped_++;
        }
        update_fd_locked();
    }
    cv_.notify_all();
}

void EncoderChannel::query(MI_VENC_ChnStat_t *st) {
    std::lock_guard<std::mutex> g(mu_);
    memset(st, 0, sizeof *st);
    st->u32LeftStreamFrames = (MI_U32)queue_.size();
    for (const EncodedFrame &e : queue_) st->u32LeftStreamBytes += (MI_U32)e.data.size();
    // Pack count of the frame that get would hand out next, so a caller can size pstPack for it.
    st->u32CurPacks = queue_.empty() ? 0 : (MI_U32)queue_.front().packs.size();
    st->u32LeftPics = (MI_U32)inbox_.size();
    if (attr_.stVeAttr.eType == E_MI_VENC_MODTYPE_JPEGE) {
        st->u32FrmRateNum = attr_.stRcAttr.stAttrMjpegFixQp.u32SrcFrmRateNum;
        st->u32FrmRateDen = attr_.stRcAttr.stAttrMjpegFixQp.u32SrcFrmRateDen;
    } else {
        st->u32FrmRateNum = attr_.stRcAttr.stAttrH265Abr.u32SrcFrmRateNum;
        st->u32FrmRateDen = attr_.stRcAttr.stAttrH265Abr.u32SrcFrmRateDen;
        st->u32BitRate = attr_.stRcAttr.stAttrH265Abr.u32BitRate;
    }
}

int32_t EncoderChannel::get(MI_VENC_Stream_t *s, int32_t timeout_ms, int32_t err_base) {
    if (!s->pstPack || s->u32PackCount == 0) return err_base | MI_ERR_ILLEGAL_PARAM;
    std::unique_lock<std::mutex> l(mu_);
    // On the manual clock nothing arrives while the caller waits: never block there.
    if (queue_.empty() && timeout_ms != 0 && !sim_clock_is_manual()) {
        auto ready = [&] { return !queue_.empty() || closed_; };
        if (timeout_ms < 0)
            cv_.wait(l, ready);
        else
            cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), ready);
    }
    if (closed_) return err_base | MI_ERR_UNEXIST;  // destroyed while the reader waited
    if (queue_.empty()) return err_base | MI_ERR_BUF_EMPTY;
    // Frames held and never released would pile up without bound: a reader must give back.
    if (held_.size() >= kMaxHeld) return err_base | MI_ERR_NOBUF;
    EncodedFrame e = std::move(queue_.front());
    queue_.pop_front();
    uint32_t h = next_handle_++;
    if (next_handle_ == 0) next_handle_ = 1;
    auto &held = held_[h] = std::move(e);
    uint32_t n = std::min<uint32_t>(s->u32PackCount, (uint32_t)held.packs.size());
    for (uint32_t i = 0; i < n; i++) {
        // Addresses are set only now that the data has its final place in held_. Map nodes do not
        // move when others come and go, so the addresses hold until release erases this entry.
        held.packs[i].pu8Addr = held.data.data() + held.pack_start[i];
        s->pstPack[i] = held.packs[i];
    }
    s->u32PackCount = n;
    s->u32Seq = held.seq;
    s->u32Handle = h;
    s->u32StreamCode = held.code;
    update_fd_locked();
    return 0;
}

// Erasing the entry frees the memory that pu8Addr of the frame's packs points to, so the reader
// must be done with them before this call.
int32_t EncoderChannel::release(MI_VENC_Stream_t *s, int32_t err_base) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = held_.find(s->u32Handle);
    if (it == held_.end()) return err_base | MI_ERR_ILLEGAL_PARAM;  // never taken, or released already
    held_.erase(it);
    return 0;
}

int EncoderChannel::get_fd() {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ < 0) {
        fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        fd_signalled_ = false;
        // Frames queued before the descriptor existed make it readable at once.
        update_fd_locked();
    }
    return fd_;
}

bool EncoderChannel::close_fd() {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ < 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
}

// Keeps the descriptor readable exactly while a frame is queued.
void EncoderChannel::update_fd_locked() {
    if (fd_ < 0) return;
    bool want = !queue_.empty();
    // Writes only on the change from empty to filled, so the counter stays at 0 or 1 and one read
    // clears it. The flag moves only when the call succeeds, so a failed one is tried again at the
    // next update.
    if (want && !fd_signalled_) {
        uint64_t one = 1;
        if (write(fd_, &one, sizeof one) == (ssize_t)sizeof one) fd_signalled_ = true;
    } else if (!want && fd_signalled_) {
        uint64_t v;
        if (read(fd_, &v, sizeof v) == (ssize_t)sizeof v) fd_signalled_ = false;
    }
}

uint64_t EncoderChannel::encoded() const {
    std::lock_guard<std::mutex> g(mu_);
    return encoded_;
}

// Counts both pictures pushed out of inbox_ and encoded frames pushed out of queue_; the latter
// are in encoded_ too.
uint64_t EncoderChannel::dropped() const {
    std::lock_guard<std::mutex> g(mu_);
    return dropped_;
}

}  // namespace mi
