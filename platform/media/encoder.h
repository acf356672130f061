// One encoder channel: its codec (libx265 or TurboJPEG), the bounded queue of encoded frames
// with the user's holds, and the readiness descriptor.
#ifndef DRAVIK_ENCODER_H
#define DRAVIK_ENCODER_H

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mi_internal.h"
#include "mi_venc.h"

namespace mi {

struct EncodedFrame {
    std::vector<uint8_t> data;           // the packs' memory, one after the other
    std::vector<MI_VENC_Pack_t> packs;   // pu8Addr filled when taken
    std::vector<size_t> pack_start;      // where each pack begins in data
    uint32_t seq = 0;
    uint32_t code = 0;
};

struct CodecOutput {
    std::vector<uint8_t> data;
    bool idr = false;
    uint64_t pts = 0;  // of the picture that came out (an encoder may hold pictures back)
};

class Codec {
public:
    enum Result { kFrame, kPending, kFailed };
    virtual ~Codec() = default;
    // Encodes one picture (already at the channel's size). kPending: the picture was taken
    // but nothing came out yet.
    virtual Result encode(const Frame &f, bool force_idr, CodecOutput &out) = 0;
};

std::unique_ptr<Codec> make_h265_codec(const MI_VENC_ChnAttr_t &attr);
std::unique_ptr<Codec> make_jpeg_codec(const MI_VENC_ChnAttr_t &attr);

class EncoderChannel {
public:
    EncoderChannel(const MI_VENC_ChnAttr_t &attr, std::unique_ptr<Codec> codec);
    ~EncoderChannel();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Takes one input frame: encoded at once on the manual clock, else by the channel's own
    // worker (which keeps at most two frames waiting and drops the oldest when late).
    void submit(const FramePtr &f);
    void request_idr();
    void query(MI_VENC_ChnStat_t *st);
    int32_t get(MI_VENC_Stream_t *s, int32_t timeout_ms, int32_t module_err_base);
    int32_t release(MI_VENC_Stream_t *s, int32_t module_err_base);
    int get_fd();
    bool close_fd();
    // The channel is gone: ends the worker, takes no more pictures and wakes every waiting
    // reader.
    void close();
    uint64_t encoded() const;
    uint64_t dropped() const;

private:
    void encode_now(const FramePtr &f);
    void worker();
    void update_fd_locked();

    MI_VENC_ChnAttr_t attr_;
    uint32_t width_, height_;
    std::unique_ptr<Codec> codec_;
    std::mutex codec_mu_;  // one picture at a time
    bool idr_request_ = false;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<EncodedFrame> queue_;
    std::map<uint32_t, EncodedFrame> held_;
    uint32_t next_handle_ = 1;
    uint32_t seq_ = 0;
    uint64_t encoded_ = 0, dropped_ = 0;
    int fd_ = -1;
    bool fd_signalled_ = false;

    // Real-time worker.
    std::deque<FramePtr> inbox_;
    std::condition_variable inbox_cv_;
    std::thread thread_;
    bool stop_ = false;
    bool closed_ = false;
};

}  // namespace mi

#endif
