// Test support: host log capture, stdout capture, a private DRAVIK_ROOT, emulator helpers.
#ifndef DRAVIK_TEST_H
#define DRAVIK_TEST_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_wav.h"

namespace dravik_test {

struct HostLine {
    int level;  // 0 err, 1 info, 2 debug
    std::string text;
};

// Captures the host's log_err/log_info/log_debug lines while alive.
class HostLogCapture {
public:
    HostLogCapture();
    ~HostLogCapture();
    std::vector<HostLine> lines() const;
    bool contains(const std::string &needle, int level = -1) const;
    void clear();
};

// Captures everything written to a file descriptor (1: printf and std::cout, 2: stderr)
// while alive.
class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    std::string text();  // what was written so far (flushes the stream first)
private:
    int fd_;
    int saved_fd_ = -1;
    std::string path_;
};
class StdoutCapture : public FdCapture {
public:
    StdoutCapture() : FdCapture(1) {}
};
class StderrCapture : public FdCapture {
public:
    StderrCapture() : FdCapture(2) {}
};

// Writes a model file of the emulated neural unit with tests/support/ipu_model_gen.py
// (kind and key=value arguments as that script lists); false when the script failed.
bool make_ipu_model(const std::string &path, const std::string &kind, const std::string &args = "");

// A private folder set as DRAVIK_ROOT while alive; removed afterwards, and the root that was
// set before (an enclosing TempRoot's, or none) comes back.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &fixed) const { return dir_ + fixed; }  // fixed starts with '/'
    void write_file(const std::string &fixed, const std::string &content) const;
    std::string read_file(const std::string &fixed) const;
    bool exists(const std::string &fixed) const;
private:
    std::string dir_;
    bool had_prev_ = false;
    std::string prev_;
};

// Emulator trace helpers (over sim.h).
std::vector<std::string> trace_lines();
// Only the lines whose function name starts with one of the prefixes, function names only.
std::vector<std::string> trace_calls(const std::vector<std::string> &prefixes = {});

// 16-bit PCM WAV files through the one WAV layer (multichannel samples stay interleaved).
using Wav = dravik_wav::Wav;
inline bool read_wav(const std::string &path, Wav &out) { return dravik_wav::read(path, out); }
inline bool write_wav(const std::string &path, const std::vector<int16_t> &samples, int rate, int channels = 1) {
    return dravik_wav::write(path, samples, rate, channels);
}

// Whole file as bytes (empty when missing).
std::vector<unsigned char> read_bytes(const std::string &path);

// The NUL-terminated strings in `bytes`, in order; what follows the last NUL goes to *rest.
std::vector<std::string> split_nul_terminated(const std::vector<unsigned char> &bytes, std::string *rest = nullptr);

// Settings lines ai_eq_gaindb0 ... ai_eq_gaindb12 holding 129 equaliser gains in all (ten a
// line, nine on the last), each `gain` followed by a comma.
std::string eq_gain_settings(const std::string &gain);

}  // namespace dravik_test

#endif
