// The maker's audio codec library on libopus: one 40 ms frame of 16 kHz mono PCM is one Opus
// packet; whole files are Ogg Opus streams, unpacked with libogg and decoded at 16 kHz.
#include "audio_codecs.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// Wide-band speech at a rate where the coded waveform still follows the input closely.
constexpr int kBitrate = 32000;
// The longest Opus packet lasts 120 ms.
constexpr int kMaxPacketSamples = ORV_AUDIO_SAMPLE_RATE * 120 / 1000;
// Ogg Opus positions count 48 kHz samples whatever the input rate was.
constexpr int kGranuleRatio = 48000 / ORV_AUDIO_SAMPLE_RATE;

std::mutex g_enc_lock;  // the capture side encodes
std::mutex g_dec_lock;  // the playback side decodes
OpusEncoder *g_enc = nullptr;
OpusDecoder *g_dec = nullptr;

void release_locked() {
    if (g_enc) opus_encoder_destroy(g_enc);
    if (g_dec) opus_decoder_destroy(g_dec);
    g_enc = nullptr;
    g_dec = nullptr;
}

uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// One logical Ogg Opus stream being decoded.
struct FileDecoder {
    ogg_stream_state os;
    bool stream_open = false;
    int packets = 0;          // packets seen in this stream (0: OpusHead, 1: OpusTags)
    OpusDecoder *dec = nullptr;
    int64_t preskip48 = 0;    // leading samples (48 kHz units) the encoder asks us to drop
    int64_t pos48 = 0;        // decoded position in 48 kHz units, pre-skip included
    bool ended = false;       // the stream's last page was seen
    bool fault = false;
    orv_audio_pcm_cb cb = nullptr;

    ~FileDecoder() { close(); }

    void close() {
        if (stream_open) ogg_stream_clear(&os);
        stream_open = false;
        if (dec) opus_decoder_destroy(dec);
        dec = nullptr;
    }

    void start(int serial) {
        close();
        ogg_stream_init(&os, serial);
        stream_open = true;
        packets = 0;
        preskip48 = 0;
        pos48 = 0;
        ended = false;
    }

    bool header(const ogg_packet &op) {
        const unsigned char *p = op.packet;
        if (op.bytes < 19 || memcmp(p, "OpusHead", 8) != 0) return false;
        if ((p[8] & 0xF0) != 0) return false;  // an incompatible major version
        int channels = p[9];
        int family = p[18];
        // Mono and stereo files use the plain mapping; multichannel layouts are not played.
        if (family != 0 || channels < 1 || channels > 2) return false;
        preskip48 = le16(p + 10);
        int gain_q8 = (int16_t)le16(p + 16);
        int err = 0;
        // One output channel: the decoder itself mixes a stereo stream down.
        dec = opus_decoder_create(ORV_AUDIO_SAMPLE_RATE, 1, &err);
        if (err != OPUS_OK || !dec) return false;
        if (gain_q8 != 0) opus_decoder_ctl(dec, OPUS_SET_GAIN(gain_q8));
        return true;
    }

    bool audio(const ogg_packet &op) {
        int16_t pcm[kMaxPacketSamples];
        int n = opus_decode(dec, op.packet, (opus_int32)op.bytes, pcm, kMaxPacketSamples, 0);
        if (n < 0) return false;
        int64_t start48 = pos48;
        pos48 += (int64_t)n * kGranuleRatio;
        // Keep the samples whose position lies at or after the pre-skip and, on the last
        // page, before the stream's final position.
        int64_t first = 0, last = n;
        if (preskip48 > start48) first = (preskip48 - start48 + kGranuleRatio - 1) / kGranuleRatio;
        if (op.e_o_s && op.granulepos >= 0) {
            int64_t keep = (op.granulepos - start48 + kGranuleRatio - 1) / kGranuleRatio;
            if (keep < last) last = keep < 0 ? 0 : keep;
        }
        if (last > first) cb(pcm + first, (int)((last - first) * (int64_t)sizeof(int16_t)));
        return true;
    }

    // Feeds one page of the stream; answers false on a fault that ends decoding.
    bool page(ogg_page &og) {
        if (ogg_stream_pagein(&os, &og) != 0) return true;  // not ours
        ogg_packet op;
        int r;
        while ((r = ogg_stream_packetout(&os, &op)) != 0) {
            if (r < 0) {  // a gap in the stream: lost data, keep going
                fault = true;
                continue;
            }
            int index = packets++;
            if (index == 0) {
                if (!header(op)) return false;
            } else if (index == 1) {
                if (op.bytes < 8 || memcmp(op.packet, "OpusTags", 8) != 0) return false;
            } else if (!audio(op)) {
                return false;
            }
            if (op.e_o_s) ended = true;
        }
        return true;
    }
};

}  // namespace

extern "C" {

int orv_api_audio_codecs_init(void) {
    std::lock_guard<std::mutex> ge(g_enc_lock);
    std::lock_guard<std::mutex> gd(g_dec_lock);
    if (g_enc && g_dec) return 0;
    release_locked();
    int err = 0;
    g_enc = opus_encoder_create(ORV_AUDIO_SAMPLE_RATE, 1, OPUS_APPLICATION_AUDIO, &err);
    if (err != OPUS_OK || !g_enc) {
        g_enc = nullptr;
        return -1;
    }
    opus_encoder_ctl(g_enc, OPUS_SET_BITRATE(kBitrate));
    opus_encoder_ctl(g_enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    g_dec = opus_decoder_create(ORV_AUDIO_SAMPLE_RATE, 1, &err);
    if (err != OPUS_OK || !g_dec) {
        g_dec = nullptr;
        release_locked();
        return -1;
    }
    return 0;
}

int orv_api_audio_codecs_deinit(void) {
    std::lock_guard<std::mutex> ge(g_enc_lock);
    std::lock_guard<std::mutex> gd(g_dec_lock);
    release_locked();
    return 0;
}

int orv_api_audio_encode_frame(const void *pcm, int len, void *out, int out_size) {
    if (!pcm || !out || len != ORV_AUDIO_FRAME_BYTES || out_size < 1) return -1;
    int16_t samples[ORV_AUDIO_FRAME_SAMPLES];
    memcpy(samples, pcm, sizeof samples);  // the caller's buffer need not be aligned
    unsigned char packet[ORV_AUDIO_MAX_PACKET];
    std::lock_guard<std::mutex> g(g_enc_lock);
    if (!g_enc) return -1;
    int n = opus_encode(g_enc, samples, ORV_AUDIO_FRAME_SAMPLES, packet, sizeof packet);
    if (n < 1 || n > out_size) return -1;
    memcpy(out, packet, (size_t)n);
    return n;
}

int orv_api_audio_decode_frame(const void *data, int len, void *pcm, int pcm_size) {
    if (!data || !pcm || len < 1 || pcm_size < (int)sizeof(int16_t)) return -1;
    int16_t samples[kMaxPacketSamples];
    int room = pcm_size / (int)sizeof(int16_t);
    if (room > kMaxPacketSamples) room = kMaxPacketSamples;
    std::lock_guard<std::mutex> g(g_dec_lock);
    if (!g_dec) return -1;
    // Too little room for the packet's duration makes the decoder refuse it.
    int n = opus_decode(g_dec, (const unsigned char *)data, len, samples, room, 0);
    if (n < 1) return -1;
    memcpy(pcm, samples, (size_t)n * sizeof(int16_t));
    return n * (int)sizeof(int16_t);
}

int orv_api_audio_decode_file(const void *data, int len, orv_audio_pcm_cb cb) {
    if (!data || len < 1 || !cb) return -1;
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    char *buf = ogg_sync_buffer(&oy, len);
    if (!buf) {
        ogg_sync_clear(&oy);
        return -1;
    }
    memcpy(buf, data, (size_t)len);
    ogg_sync_wrote(&oy, len);

    FileDecoder fd;
    fd.cb = cb;
    bool any_stream = false, ok = true;
    ogg_page og;
    int r;
    while (ok && (r = ogg_sync_pageout(&oy, &og)) != 0) {
        if (r < 0) {  // bytes that are not a page (damage between pages)
            if (any_stream) fd.fault = true;
            continue;
        }
        if (ogg_page_bos(&og)) {
            // A file may chain streams one after the other; other multiplexed streams
            // beginning while ours runs are skipped.
            if (!fd.stream_open || fd.ended) {
                fd.start(ogg_page_serialno(&og));
                any_stream = true;
            } else {
                continue;
            }
        }
        if (!fd.stream_open) continue;
        ok = fd.page(og);
    }
    ogg_sync_clear(&oy);
    // A file that breaks off before its last page, or lost pages, is reported as damaged.
    if (!any_stream || !ok || fd.fault || !fd.ended || fd.packets < 2) return -1;
    return 0;
}

}  // extern "C"
