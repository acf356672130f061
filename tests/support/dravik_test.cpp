/*
 * These fixtures alter process-wide state when built and put it back or release it when destroyed:
 * the host's log sink, an open descriptor, the DRAVIK_ROOT variable. Captured log lines go to one
 * list shared by all HostLogCapture objects, so building another empties what the first had
 * gathered. Captured descriptor output goes to a temporary file instead, and is read back by path.
 * The free functions turn the emulator's trace, or raw bytes, into strings that a test can
 * compare.
 */
#include "dravik_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "dravik_host.h"
#include "sim.h"

namespace dravik_test {

namespace {
std::mutex g_lines_lock;
std::vector<HostLine> g_lines;

// The text is copied into a string under the lock, so host threads may log while a test reads.
void sink(int level, const char *line, void *) {
    std::lock_guard<std::mutex> g(g_lines_lock);
    g_lines.push_back(HostLine{level, line});
}
}  // namespace

HostLogCapture::HostLogCapture() {
    clear();
    host_set_log_sink(sink, nullptr);
}
HostLogCapture::~HostLogCapture() { host_set_log_sink(nullptr, nullptr); }

// Returns a copy made under the lock, so contains() can walk it while new lines are still
// arriving.
std::vector<HostLine> HostLogCapture::lines() const {
    std::lock_guard<std::mutex> g(g_lines_lock);
    return g_lines;
}

// A negative level matches every level.
bool HostLogCapture::contains(const std::string &needle, int level) const {
    for (const auto &l : lines())
        if ((level < 0 || l.level == level) && l.text.find(needle) != std::string::npos) return true;
    return false;
}

void HostLogCapture::clear() {
    std::lock_guard<std::mutex> g(g_lines_lock);
    g_lines.clear();
}

namespace {
void flush_fd_stream(int fd) { fflush(fd == 2 ? stderr : stdout); }
}  // namespace

FdCapture::FdCapture(int fd) : fd_(fd) {
    char tmpl[] = "/tmp/dravik-capture-XXXXXX";
    int tmp = mkstemp(tmpl);
    path_ = tmpl;
    // Text still buffered from before the capture must reach the old target, or it would turn up
    // in the file.
    flush_fd_stream(fd_);
    saved_fd_ = dup(fd_);
    dup2(tmp, fd_);
    // fd_ now refers to the same open file, so this extra descriptor is not needed.
    close(tmp);
}

FdCapture::~FdCapture() {
    // GoogleTest reports a failure on standard output as it happens: while captured it would
    // vanish, so a failed test gets the captured text back on standard error.
    std::string seen = ::testing::Test::HasFailure() ? text() : std::string();
    // Flushed while fd_ still points at the file; after the dup2 below, leftover captured text
    // would go to the real output.
    flush_fd_stream(fd_);
    if (saved_fd_ >= 0) {
        dup2(saved_fd_, fd_);
        close(saved_fd_);
    }
    unlink(path_.c_str());
    if (!seen.empty()) fprintf(stderr, "---- captured output of fd %d ----\n%s---- end ----\n", fd_, seen.c_str());
}

bool make_ipu_model(const std::string &path, const std::string &kind, const std::string &args) {
    // args stays unquoted so that the shell splits it into separate arguments.
    std::string cmd = "/usr/bin/python3 '" DRAVIK_SUPPORT_SRC "/ipu_model_gen.py' " + kind + " '" + path + "' " + args;
    return system(cmd.c_str()) == 0;
}

std::string FdCapture::text() {
    flush_fd_stream(fd_);
    // A separate open has its own read position, so reading from the start leaves the capture's
    // write position alone and text() can be called repeatedly.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempRoot::TempRoot() {
    if (const char *prev = getenv("DRAVIK_ROOT")) {
        had_prev_ = true;
        // Copied, because the setenv below may invalidate the pointer from getenv.
        prev_ = prev;
    }
    char tmpl[] = "/tmp/dravik-root-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (const char *sub : {"/mnt/data", "/var/run", "/mnt/sdcard", "/tmp", "/proc/mi_modules/mi_rgn"})
        std::filesystem::create_directories(dir_ + sub);
    setenv("DRAVIK_ROOT", dir_.c_str(), 1);
}

TempRoot::~TempRoot() {
    // Left unset under an enclosing root, the board would reach the real device paths.
    if (had_prev_)
        setenv("DRAVIK_ROOT", prev_.c_str(), 1);
    else
        unsetenv("DRAVIK_ROOT");
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void TempRoot::write_file(const std::string &fixed, const std::string &content) const {
    std::filesystem::create_directories(std::filesystem::path(path(fixed)).parent_path());
    std::ofstream out(path(fixed), std::ios::binary | std::ios::trunc);
    out << content;
}

// A missing file reads as an empty string; exists() tells the two apart.
std::string TempRoot::read_file(const std::string &fixed) const {
    std::ifstream in(path(fixed), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempRoot::exists(const std::string &fixed) const { return std::filesystem::exists(path(fixed)); }

std::vector<std::string> trace_lines() {
    std::vector<std::string> out;
    char buf[1024];
    for (size_t i = 0; sim_trace_get(i, buf, sizeof buf) == 0; i++) out.push_back(buf);
    return out;
}

std::vector<std::string> trace_calls(const std::vector<std::string> &prefixes) {
    std::vector<std::string> out;
    for (const auto &l : trace_lines()) {
        // "f(1, 2)" gives "f"; a line without a parenthesis is kept whole.
        std::string name = l.substr(0, l.find('('));
        bool keep = prefixes.empty();
        for (const auto &p : prefixes)
            if (name.compare(0, p.size(), p) == 0) keep = true;
        if (keep) out.push_back(name);
    }
    return out;
}

std::vector<unsigned char> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes a, b, 0, 0, c give "ab" and an empty string, with "c" as the rest.
std::vector<std::string> split_nul_terminated(const std::vector<unsigned char> &bytes, std::string *rest) {
    std::vector<std::string> strings;
    std::string cur;
    for (unsigned char c : bytes) {
        if (c == 0) {
            strings.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    if (rest) *rest = cur;
    return strings;
}

std::string eq_gain_settings(const std::string &gain) {
    std::string s;
    for (int k = 0; k <= 12; ++k) {
        s += "ai_eq_gaindb" + std::to_string(k) + "=";
        for (int i = 0; i < (k == 12 ? 9 : 10); ++i) s += gain + ",";
        s += "\n";
    }
    return s;
}

}  // namespace dravik_test
