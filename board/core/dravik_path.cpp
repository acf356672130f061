#include "dravik_path.h"

#include <cstdio>
#include <cstdlib>

extern "C" const char *dravik_path(const char *fixed, char *buf, size_t size) {
    if (!buf || size == 0) return "";
    const char *root = getenv("DRAVIK_ROOT");
    int n = snprintf(buf, size, "%s%s", root ? root : "", fixed ? fixed : "");
    // A cut path could name another file that happens to exist: give nothing to open instead.
    if (n < 0 || (size_t)n >= size) buf[0] = '\0';
    return buf;
}
