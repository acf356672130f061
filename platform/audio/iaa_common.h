// Shared by the vendor-algorithm stand-ins: each instance's record lives in the caller's
// working buffer; the speexdsp states it needs hang from the record, and a registry of live
// records tells a handle from any other pointer.
#ifndef DRAVIK_IAA_COMMON_H
#define DRAVIK_IAA_COMMON_H

#include <cstdint>

#include "audio_algo.h"
#include "sim_internal.h"

namespace iaa {

constexpr int kBlock = 128;
constexpr int kRate = 16000;

enum Kind : uint32_t { KIND_AEC = 0x41454331u, KIND_APC = 0x41504331u, KIND_AGC = 0x41474331u };

// The record at the start of every working buffer.
struct Head {
    uint32_t kind;
};

// What hangs from a record (speexdsp states) and frees it. The registry keeps its own copy,
// so taking a buffer over never trusts the bytes a caller may have written over it.
struct Owned {
    void (*release)(void *, void *);
    void *a;
    void *b;
};

// Registers a record built in a buffer; a record already live there is released first (a
// restart that initialises again in its buffers leaks nothing).
void registry_take_over(void *buffer);
void registry_add(Head *h, const Owned &owned);
// The live record of that kind at a handle, or nullptr.
Head *registry_find(void *handle, uint32_t kind);

// True when the process init record is the one block size, channel count and rate served.
bool init_ok(const AudioProcessInit *init);

// Saturating conversion of a processed value back to a sample (ties to even).
short to_sample(double v);

// The AGC of the chain and of the stand-alone AGC.
struct Agc {
    AudioAgcConfig cfg;
    bool configured;
    int band[3];
    int curve_in[3][7];
    int curve_out[3][7];
    bool band_active;
    double gain_db[3];    // full band in [0]; per band when the band curves act
    uint32_t since_step[3];
    // Band split: two linear-phase low-passes at band[0] and band[1], so the three parts are
    // in phase and sum to the input delayed by kSplitDelay.
    static constexpr int kSplitTaps = 255;
    static constexpr int kSplitDelay = kSplitTaps / 2;
    float split_lp[2][kSplitTaps];
    float split_hist[kSplitTaps - 1 + kBlock];  // the last kSplitTaps - 1 inputs, then this block
};
void agc_reset(Agc &a);
// Checks and takes a configuration; false (nothing changed) when a value is out of range.
bool agc_config(Agc &a, const AudioAgcConfig &cfg);
bool agc_set_band(Agc &a, const int band[3]);
bool agc_set_curve(Agc &a, int which, const int in[7], const int out[7]);
void agc_run(Agc &a, short *block);
// The output level (dB) a curve gives an input level (dB), linear between points.
double curve_at(const short *in, const short *out, double level);
double curve_at(const int *in, const int *out, double level);
// RMS level of a block in dB relative to full scale (a full-scale sine is -3 dB).
double level_db(const double *x, int n);

}  // namespace iaa

// Trace and fault injection as for the MI calls: a call made to fail answers the injected
// code (Init: NULL, GetBufferSize and GetJsonFileSize: 0) and does nothing else.
#define IAA_ENTER(fn, ...)                                   \
    do {                                                     \
        int32_t iaa_injected__ = sim_enter(fn, __VA_ARGS__); \
        if (iaa_injected__ != 0) return iaa_injected__;      \
    } while (0)
#define IAA_ENTER_OR(fn, fail, ...)                          \
    do {                                                     \
        if (sim_enter(fn, __VA_ARGS__) != 0) return fail;    \
    } while (0)

#endif

namespace iaa {
// Second-order Butterworth high-pass at cutoff index 0..3 (80, 120, 150, 500 Hz).
void hpf_design(int index, double c[5]);
double hpf_step(const double c[5], double s[2], double x);
}  // namespace iaa
