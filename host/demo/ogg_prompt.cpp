/*
 * Synthesises a two-tone chime as 16 kHz PCM and codes such PCM into a complete Ogg Opus stream
 * held in memory. The encoder turns 20 ms blocks into packets, libogg gathers the packets into
 * pages, and flush_pages appends finished pages to the output vector. The two header packets must
 * go in before the audio. Encoder and stream state live within one call, so calls share nothing.
 */
#include "ogg_prompt.h"

#include <cmath>
#include <cstring>

#include <ogg/ogg.h>
#include <opus.h>

namespace {

const int kRate = 16000;
const int kPacketSamples = 320;  // 20 ms
const int kGranuleRatio = 48000 / kRate;  // Ogg Opus counts granules at 48 kHz

// Opus header fields are little-endian, so bytes are stored one by one whatever the host's order:
// 320 (0x0140) becomes 40 01.
void put16(unsigned char *p, unsigned v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
void put32(unsigned char *p, unsigned v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

// Without force, libogg yields a page only once enough data has gathered; with it, whatever is
// pending comes out. The page points into the stream's own buffers, so it is copied before the
// next libogg call.
void flush_pages(ogg_stream_state *os, std::vector<unsigned char> &out, bool force) {
    ogg_page page;
    while (force ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
}

}  // namespace

std::vector<int16_t> make_chime(double seconds, double peak) {
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * kRate));
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < pcm.size(); ++i) {
        double t = static_cast<double>(i) / kRate;
        double f = i < pcm.size() / 2 ? 880.0 : 660.0;
        // Soft edges (10 ms) on each tone keep the chime free of clicks.
        double edge = std::fmod(t, seconds / 2);
        // The gain climbs from 0 to 1 over 10 ms and falls likewise at the tone's end: 5 ms in, it
        // is 0.5.
        double ramp = std::fmin(1.0, std::fmin(edge, seconds / 2 - edge) / 0.01);
        pcm[i] = static_cast<int16_t>(std::lround(peak * ramp * std::sin(2 * pi * f * t)));
    }
    return pcm;
}

std::vector<unsigned char> make_ogg_opus(const std::vector<int16_t> &pcm) {
    std::vector<unsigned char> out;
    int err = 0;
    OpusEncoder *enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &err);
    if (!enc || err != OPUS_OK) return out;
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    const int64_t preskip = static_cast<int64_t>(lookahead) * kGranuleRatio;

    ogg_stream_state os;
    ogg_stream_init(&os, 0x64726176);
    unsigned char head[19];
    memcpy(head, "OpusHead", 8);
    head[8] = 1;  // version
    head[9] = 1;  // channels
    put16(head + 10, static_cast<unsigned>(preskip));
    put32(head + 12, kRate);
    put16(head + 16, 0);  // output gain
    head[18] = 0;         // mapping family: mono/stereo
    ogg_packet op{};
    op.packet = head;
    op.bytes = sizeof head;
    op.b_o_s = 1;
    ogg_stream_packetin(&os, &op);
    // Forced, because the identification header must stand alone on the first page; the tags below
    // likewise end their page before audio starts.
    flush_pages(&os, out, true);

    static const char vendor[] = "dravik-demo";
    unsigned char tags[8 + 4 + sizeof vendor - 1 + 4];
    memcpy(tags, "OpusTags", 8);
    put32(tags + 8, sizeof vendor - 1);
    memcpy(tags + 12, vendor, sizeof vendor - 1);
    put32(tags + 12 + sizeof vendor - 1, 0);  // no comments
    op = ogg_packet{};
    op.packet = tags;
    op.bytes = sizeof tags;
    op.packetno = 1;
    ogg_stream_packetin(&os, &op);
    flush_pages(&os, out, true);

    // The encoder's look-ahead is fed as trailing silence so the last samples come out too;
    // the final granule position trims it off again.
    std::vector<int16_t> padded(pcm);
    size_t total = pcm.size() + static_cast<size_t>(lookahead);
    // Rounds up to whole packets, as the encoder takes only full frames: 6400 samples plus a
    // look-ahead of 104 make 6504, padded to 6720, or 21 packets.
    total = (total + kPacketSamples - 1) / kPacketSamples * kPacketSamples;
    padded.resize(total, 0);
    unsigned char packet[1500];
    int64_t packetno = 2;
    for (size_t at = 0; at < total; at += kPacketSamples) {
        int n = opus_encode(enc, padded.data() + at, kPacketSamples, packet, sizeof packet);
        if (n < 0) {
            // A failed encode drops the pages gathered so far, so the caller sees an empty result,
            // not a truncated stream; the break still reaches the cleanup.
            out.clear();
            break;
        }
        bool last = at + kPacketSamples >= total;
        op = ogg_packet{};
        op.packet = packet;
        op.bytes = n;
        op.packetno = packetno++;
        op.e_o_s = last ? 1 : 0;
        op.granulepos = last ? preskip + static_cast<int64_t>(pcm.size()) * kGranuleRatio
                             : preskip + static_cast<int64_t>(at + kPacketSamples) * kGranuleRatio;
        if (op.granulepos > preskip + static_cast<int64_t>(pcm.size()) * kGranuleRatio)
            op.granulepos = preskip + static_cast<int64_t>(pcm.size()) * kGranuleRatio;
        // libogg copies the packet's bytes, so the buffer can be reused on the next turn.
        ogg_stream_packetin(&os, &op);
        flush_pages(&os, out, last);
    }
    ogg_stream_clear(&os);
    opus_encoder_destroy(enc);
    return out;
}
