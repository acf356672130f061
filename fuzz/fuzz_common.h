// Shared by the fuzz harnesses: a private root for the board's fixed paths, quiet host logs,
// and writing the fuzzed bytes where a reader expects its file.
#ifndef FUZZ_COMMON_H
#define FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dravik_host.h"

namespace fuzz {

inline void quiet_sink(int, const char *, void *) {}

// A folder of this process's own that DRAVIK_ROOT points at, made once, with its usual subfolders.
inline const std::string &root() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/dravik-fuzz-XXXXXX";
        std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
        for (const char *sub : {"/mnt", "/mnt/data", "/tmp", "/var", "/var/run"}) mkdir((d + sub).c_str(), 0755);
        setenv("DRAVIK_ROOT", d.c_str(), 1);
        setenv("DRAVIK_SLEEP_SCALE", "0", 1);
        host_set_log_sink(quiet_sink, nullptr);
        return d;
    }();
    return dir;
}

// Writes the bytes to a file under the root (a path as the library names it) and answers the
// full path.
inline std::string put_file(const char *fixed_path, const uint8_t *data, size_t size) {
    const std::string path = root() + fixed_path;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    return path;
}

// Block lengths above this are left to the instance tests (LengthsNearTheIntRange and its
// neighbours): the rings of such a length are reserved but never touched, which the plain build
// does in microseconds, while AddressSanitizer takes over a second to release them, and the
// fuzzer would report that as a hang of the library.
constexpr long long kLargestFuzzedBlock = 1 << 20;

// The bytes as a NUL-terminated text.
inline std::string text(const uint8_t *data, size_t size) { return std::string((const char *)data, size); }

}  // namespace fuzz

#endif
