#include "dravik_path.h"

#include <cstdio>
#include <cstdlib>

extern "C" const char *dravik_path(const char *fixed, char *buf, size_t size) {
    if (!buf || size == 0) return "";
    const char *root = getenv("DRAVIK_ROOT");
    snprintf(buf, size, "%s%s", root ? root : "", fixed ? fixed : "");
    return buf;
}
