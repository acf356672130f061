/* Used inside the emulated board only. */
#ifndef DRAVIK_SIM_INTERNAL_H
#define DRAVIK_SIM_INTERNAL_H

#include <stdint.h>
#include "sim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends "function(<formatted args>)" to the trace and answers the injected code for this
 * call, or 0 when the call should do its work. Every public platform call starts with it. */
int32_t sim_enter(const char *function, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Called by sim_reset(), newest registration first. Registering the same function twice
 * keeps one entry. */
void sim_register_reset(void (*hook)(void));

#ifdef __cplusplus
}

/* Convenience for the MI modules: trace, then leave with the injected code. */
#define SIM_ENTER(fn, ...)                                   \
    do {                                                     \
        int32_t sim_injected__ = sim_enter(fn, __VA_ARGS__); \
        if (sim_injected__ != 0) return sim_injected__;      \
    } while (0)
#endif

#endif
