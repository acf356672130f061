// Clock, fault injection, trace and knobs of the emulated board.
#include "sim_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t kTraceLimit = 1000000;

struct Fault {
    std::string function;
    int remaining;  // calls left before it fires; 0 = every call
    int32_t code;
};

// One mutex guards every field here. It is not recursive, so no function below may call another
// one that locks while it holds the lock.
struct SimState {
    std::mutex lock;
    bool manual = false;
    uint64_t manual_now_us = 0;
    std::vector<Fault> faults;
    std::deque<std::string> trace;
    std::map<std::string, int64_t> knobs_int;
    std::map<std::string, std::string> knobs_str;
    std::vector<void (*)(void)> reset_hooks;
};

// Built on the first call, so a module that registers its reset hook during static initialization
// already finds a complete state.
SimState &state() {
    static SimState *s = new SimState;  // never destroyed: modules may trace during exit
    return *s;
}

// The steady clock does not jump when the system time is changed, which keeps the real-time
// answers monotonic.
uint64_t real_now_us() {
    using namespace std::chrono;
    return (uint64_t)duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

extern "C" {

void sim_clock_set_manual(int manual) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Only the change from real to manual sets the start time; asking for manual again keeps the
    // time already stepped to.
    if (manual && !s.manual) s.manual_now_us = 1000000;  // a non-zero start, like a booted board
    s.manual = manual != 0;
}

int sim_clock_is_manual(void) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.manual ? 1 : 0;
}

uint64_t sim_clock_now_us(void) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.manual ? s.manual_now_us : real_now_us();
}

void sim_clock_advance_us(uint64_t us) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Under the real-time clock the step is dropped without an error.
    if (s.manual) s.manual_now_us += us;
}

void sim_fault_inject(const char *function, int nth, int32_t code) {
    if (!function) return;
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // A negative nth is taken as 1, the next call, while 0 is stored as it is and means every
    // call.
    s.faults.push_back(Fault{function, nth < 0 ? 1 : nth, code});
}

void sim_fault_clear(void) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.faults.clear();
}

void sim_trace_clear(void) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.trace.clear();
}

size_t sim_trace_count(void) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.trace.size();
}

int sim_trace_get(size_t i, char *buf, size_t size) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (i >= s.trace.size() || !buf || size == 0) return -1;
    snprintf(buf, size, "%s", s.trace[i].c_str());
    return 0;
}

long sim_trace_find(const char *prefix, size_t from) {
    if (!prefix) return -1;
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    size_t n = strlen(prefix);
    // An index past the end runs no iteration and gives -1; an empty prefix matches the line at
    // from itself.
    for (size_t i = from; i < s.trace.size(); i++)
        if (s.trace[i].compare(0, n, prefix) == 0) return (long)i;
    return -1;
}

void sim_knob_set_int(const char *name, int64_t value) {
    if (!name) return;
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Integer and string knobs live in separate maps, so one name can hold a value of each kind
    // without either replacing the other.
    s.knobs_int[name] = value;
}

int64_t sim_knob_get_int(const char *name, int64_t dflt) {
    if (!name) return dflt;
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.knobs_int.find(name);
    return it == s.knobs_int.end() ? dflt : it->second;
}

void sim_knob_set_str(const char *name, const char *value) {
    if (!name) return;
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // A null value unsets the knob, so later reads get their default again.
    if (value)
        s.knobs_str[name] = value;
    else
        s.knobs_str.erase(name);
}

int sim_knob_get_str(const char *name, char *buf, size_t size, const char *dflt) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // A null name counts as unset: buf still receives the default, or an empty string when the
    // default is null too.
    auto it = name ? s.knobs_str.find(name) : s.knobs_str.end();
    const char *v = it == s.knobs_str.end() ? (dflt ? dflt : "") : it->second.c_str();
    if (buf && size) snprintf(buf, size, "%s", v);
    return it == s.knobs_str.end() ? -1 : 0;
}

void sim_knob_clear(void) {
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.knobs_int.clear();
    s.knobs_str.clear();
}

void sim_reset(void) {
    SimState &s = state();
    std::vector<void (*)(void)> hooks;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // The list is copied so that the hooks can run without the lock; a hook that traces goes
        // through sim_enter, which takes the same mutex and would deadlock.
        hooks = s.reset_hooks;
    }
    // Modules drop their state first (they may still trace while doing so), then ours goes.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
    std::lock_guard<std::mutex> g(s.lock);
    // The hook list is left alone, so the next reset reaches the same modules again.
    s.faults.clear();
    s.trace.clear();
    s.knobs_int.clear();
    s.knobs_str.clear();
    s.manual = false;
    s.manual_now_us = 0;
}

void sim_register_reset(void (*hook)(void)) {
    if (!hook) return;
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // A hook registered twice keeps its first place in the list, and that place decides when
    // sim_reset runs it.
    if (std::find(s.reset_hooks.begin(), s.reset_hooks.end(), hook) == s.reset_hooks.end())
        s.reset_hooks.push_back(hook);
}

// The line is traced before the faults are looked at, so a call that is made to fail still appears
// in the trace. An injected code of 0 cannot be told from no fault.
int32_t sim_enter(const char *function, const char *fmt, ...) {
    char args[512];
    args[0] = '\0';
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        // Arguments longer than 511 characters are cut here; the call itself goes on.
        vsnprintf(args, sizeof args, fmt, ap);
        va_end(ap);
    }
    SimState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.trace.push_back(std::string(function) + "(" + args + ")");
    // A long run (an inference per hop, for minutes) must not grow the trace without bound.
    if (s.trace.size() > kTraceLimit) s.trace.pop_front();
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->function != function) continue;
        if (it->remaining == 0) return it->code;
        // With nth = 3 the counter goes 3 to 2 and 2 to 1 on two calls that do their work. The
        // third call brings it to 0, gets the code and removes the entry, so the fourth works
        // again.
        if (--it->remaining == 0) {
            // The code is saved first because erase destroys the entry it is stored in.
            int32_t code = it->code;
            s.faults.erase(it);
            return code;
        }
    }
    return 0;
}

}  // extern "C"
