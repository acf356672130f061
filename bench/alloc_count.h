// Allocation counting for benchmarks: include in one source of a benchmark binary. Every
// malloc, calloc and realloc made while `g_counting` is set adds one to `g_allocations`.
// Sanitizer builds keep their own allocator (the count then reads 0).
#ifndef BENCH_ALLOC_COUNT_H
#define BENCH_ALLOC_COUNT_H

#include <atomic>
#include <cstddef>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

extern "C" void *malloc(size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations++;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t a, size_t b) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations++;
    return __libc_calloc(a, b);
}
extern "C" void *realloc(void *p, size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations++;
    return __libc_realloc(p, n);
}
#endif

#endif
