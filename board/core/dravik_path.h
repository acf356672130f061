// Every fixed path the board opens goes through here, so a PC run can redirect them.
#ifndef DRAVIK_PATH_H
#define DRAVIK_PATH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes DRAVIK_ROOT (empty when unset, as on a device) followed by `fixed` into buf and
// answers buf; a result that does not fit gives the empty path, so the open fails.
const char *dravik_path(const char *fixed, char *buf, size_t size);

#ifdef __cplusplus
}
#endif
#endif
