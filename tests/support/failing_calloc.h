// calloc that fails on demand, for tests of allocation failures inside the library (its calloc
// resolves to this one). Include it in one source of a test executable only. Sanitizer builds
// keep their own allocator: DRAVIK_FAILING_CALLOC is then left undefined and such tests skip.
#ifndef DRAVIK_FAILING_CALLOC_H
#define DRAVIK_FAILING_CALLOC_H

#include <stddef.h>

#include <atomic>

static std::atomic<bool> g_fail_calloc{false};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define DRAVIK_FAILING_CALLOC 1
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *calloc(size_t a, size_t b) {
    if (g_fail_calloc.load()) return nullptr;
    return __libc_calloc(a, b);
}
#endif

#endif
