/*
 * Loads whole 16-bit PCM WAV files into memory and writes them through libsndfile, either in one
 * go or by appending. The one-shot write runs on the same Writer as a growing file, so both follow
 * the same checks. A Writer takes samples only between open and close, and it owns the libsndfile
 * handle for that time. Lengths are given in samples but handed to the library in frames, one
 * sample per channel.
 */
#include "dravik_wav.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dravik_wav {

namespace {
void say(std::string *why, const std::string &text) {
    if (why) *why = text;
}
}  // namespace

// out is left untouched until the format checks have passed, so a refused file does not disturb
// what the caller had in it.
bool read(const std::string &path, Wav &out, std::string *why) {
    // libsndfile folds "missing" into its generic failure; the caller wants the system's reason.
    FILE *probe = fopen(path.c_str(), "rb");
    if (!probe) {
        say(why, std::string("cannot open: ") + strerror(errno));
        return false;
    }
    fclose(probe);
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        say(why, "not a WAV file");
        return false;
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    bool ok = false;
    // WAVEX is the extensible form of the WAV header and can carry the same 16-bit PCM, so both
    // are accepted.
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        say(why, "not a WAV file");
    } else if (sub != SF_FORMAT_PCM_16) {
        say(why, "not 16-bit PCM");
    } else if (info.channels < 1) {
        say(why, "no channels");
    } else {
        out.rate = info.samplerate;
        out.channels = info.channels;
        // The buffer is sized from the header and trimmed to what was read: 1000 stereo frames
        // reserve 2000 samples, and if only 600 frames arrive 1200 remain.
        out.samples.assign((size_t)info.frames * (size_t)info.channels, 0);
        sf_count_t got = info.frames > 0 ? sf_readf_short(f, out.samples.data(), info.frames) : 0;
        if (got < 0) {
            say(why, "read error");
        } else {
            out.samples.resize((size_t)got * (size_t)info.channels);  // a cut data chunk ends early
            ok = true;
        }
    }
    sf_close(f);
    return ok;
}

bool write(const std::string &path, const int16_t *samples, size_t count, int rate, int channels) {
    Writer w;
    if (!w.open(path, rate, channels)) return false;
    bool ok = w.append(samples, count);
    w.close();
    return ok;
}

bool Writer::open(const std::string &path, int rate, int channels) {
    // An earlier file is closed even when the new arguments are then refused.
    close();
    if (rate < 1 || channels < 1) return false;
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // Rewrites the header's sizes after every write.
    sf_command(f, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    file_ = f;
    channels_ = channels;
    frames_ = 0;
    return true;
}

bool Writer::append(const int16_t *samples, size_t count) {
    if (!file_) return false;
    // Division keeps whole frames only: 5 stereo samples make 2 frames, and a count below one
    // frame writes nothing and still succeeds.
    const sf_count_t frames = (sf_count_t)(count / (size_t)channels_);
    if (frames == 0) return true;
    sf_count_t n = sf_writef_short((SNDFILE *)file_, samples, frames);
    // A short write still counts the frames that got out, although the call answers false.
    if (n > 0) frames_ += (uint64_t)n;
    return n == frames;
}

void Writer::close() {
    if (file_) sf_close((SNDFILE *)file_);
    // Clearing the handle lets the destructor call close again after an explicit one. The frame
    // count stays readable until the next open.
    file_ = nullptr;
}

}  // namespace dravik_wav
