// The tools' WAV reader and writer: 16-bit PCM in RIFF/WAVE, any chunk order before the data, the
// extensible header's sub-format honoured, a truncated last chunk taken as far as it goes.
#ifndef TOOLS_WAV_READER_H
#define TOOLS_WAV_READER_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Header fields are filled in as chunks are parsed, so they can be set even when read_wav returns
// false; rely on them only after true.
struct Wav {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    int format = 0;
    // Frame i, channel c is samples[i * channels + c]; a truncated file can end in a partial
    // frame.
    std::vector<int16_t> samples;  // interleaved
};

// Each byte is widened before shifting, because p[3] << 24 on a promoted int could reach the sign
// bit.
uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Reads a RIFF/WAVE file; on failure returns false with the reason in `why`.
bool read_wav(const std::string &path, Wav &wav, std::string &why) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        why = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) b.insert(b.end(), buf, buf + n);
    // fread returns 0 for both end of file and error, so the stream must be asked before fclose
    // ends it.
    const bool read_error = ferror(f) != 0;
    fclose(f);
    if (read_error) {
        why = "read error";
        return false;
    }
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) {
        why = "not a WAV file";
        return false;
    }
    bool have_fmt = false, have_data = false;
    for (size_t o = 12; o + 8 <= b.size();) {
        uint64_t len = le32(&b[o + 4]);
        const uint8_t *body = &b[o + 8];
        const uint64_t avail = b.size() - o - 8;
        if (len > avail) len = avail;  // a truncated last chunk: take what is there
        if (memcmp(&b[o], "fmt ", 4) == 0 && len >= 16) {
            wav.format = le16(body);
            wav.channels = le16(body + 2);
            wav.rate = (int)le32(body + 4);
            wav.bits = le16(body + 14);
            // Bytes 24 and 25 open the sub-format GUID and carry the plain format code, so
            // extensible PCM becomes 1 and passes the check at the data chunk.
            if (wav.format == 0xfffe && len >= 26) wav.format = le16(body + 24);  // extensible: sub-format
            have_fmt = true;
        } else if (memcmp(&b[o], "data", 4) == 0 && have_fmt) {
            if (wav.format != 1 || wav.bits != 16) {
                why = "not 16-bit PCM";
                return false;
            }
            // An odd trailing byte is dropped: len 5 gives 2 samples.
            wav.samples.resize((size_t)(len / 2));
            for (size_t i = 0; i < wav.samples.size(); i++) wav.samples[i] = (int16_t)le16(body + 2 * i);
            have_data = true;
            break;
        }
        // Chunks are padded to even length: len 5 advances 8 + 5 + 1 = 14 bytes.
        o += 8 + len + (len & 1);
    }
    // A data chunk ahead of the format chunk is skipped, so that order also ends here; an empty
    // data chunk after it counts as found.
    if (!have_fmt || !have_data) {
        why = "no format or data chunk";
        return false;
    }
    if (wav.channels < 1) {
        why = "no channels";
        return false;
    }
    return true;
}

// Writes 16-bit mono PCM at `rate`.
inline bool write_wav(const std::string &path, const std::vector<int16_t> &s, int rate = 16000) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t data = (uint32_t)(s.size() * 2);
    uint8_t h[44];
    auto put32 = [&](int o, uint32_t v) {
        for (int i = 0; i < 4; i++) h[o + i] = (uint8_t)(v >> (8 * i));
    };
    auto put16 = [&](int o, uint16_t v) {
        h[o] = (uint8_t)v;
        h[o + 1] = (uint8_t)(v >> 8);
    };
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 100 samples give 200 data bytes and 236
    // here.
    put32(4, 36 + data);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, (uint32_t)rate);
    put32(28, (uint32_t)rate * 2);
    put16(32, 2);
    put16(34, 16);
    memcpy(h + 36, "data", 4);
    put32(40, data);
    std::vector<uint8_t> body(data);
    for (size_t i = 0; i < s.size(); i++) {
        // Low byte first whatever the host order: -2 is 0xfffe, stored as fe ff.
        body[2 * i] = (uint8_t)((uint16_t)s[i] & 0xff);
        body[2 * i + 1] = (uint8_t)((uint16_t)s[i] >> 8);
    }
    bool ok = fwrite(h, 1, sizeof(h), f) == sizeof(h) && fwrite(body.data(), 1, body.size(), f) == body.size();
    // fclose runs first so the file is closed even after a failed write, and an error flushing
    // buffered data also yields false.
    return fclose(f) == 0 && ok;
}

}  // namespace

#endif
