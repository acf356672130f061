// 16-bit PCM WAV files for the tools, tests, benchmarks and the emulated audio devices, on
// libsndfile. Multichannel samples stay interleaved.
#ifndef DRAVIK_WAV_H
#define DRAVIK_WAV_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dravik_wav {

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads a 16-bit PCM WAV file (chunks in any order; a data chunk cut short is read as far as
// it goes). On failure answers false with the reason in *why: "cannot open: <errno text>",
// "not a WAV file", "not 16-bit PCM", "no channels", "read error".
bool read(const std::string &path, Wav &out, std::string *why = nullptr);

// Writes a whole file; false when it cannot be created or written.
bool write(const std::string &path, const int16_t *samples, size_t count, int rate, int channels = 1);
inline bool write(const std::string &path, const std::vector<int16_t> &samples, int rate, int channels = 1) {
    return write(path, samples.data(), samples.size(), rate, channels);
}

// A file that grows by appends; its header is valid after every append, so a reader may open
// it at any moment (and a process that dies leaves a valid file).
class Writer {
public:
    Writer() = default;
    ~Writer() { close(); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    bool open(const std::string &path, int rate, int channels = 1);
    bool is_open() const { return file_ != nullptr; }
    // Appends count samples (whole frames of `channels` samples).
    bool append(const int16_t *samples, size_t count);
    void close();
    uint64_t frames() const { return frames_; }

private:
    void *file_ = nullptr;  // SNDFILE*
    int channels_ = 1;
    uint64_t frames_ = 0;
};

}  // namespace dravik_wav

#endif
