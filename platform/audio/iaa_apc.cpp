// Processing-chain stand-in (high-pass filter, noise reduction on speexdsp, linear-phase
// equaliser, AGC with band curves) and the stand-alone AGC.
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "iaa_common.h"

namespace {

constexpr int kEqGrid = 256;  // eq_gain_db[k] sits on bin k of a 256-point grid (62.5 Hz apart)
constexpr int kEqTaps = kEqGrid + 1;  // odd and symmetric about tap 128: exactly linear phase
constexpr double kPi = 3.14159265358979323846;

// A curve's points as the trace shows them: {in...},{out...}.
std::string curve_text(const int in[7], const int out[7]) {
    if (!in || !out) return "NULL";
    std::string t;
    for (const int *v : {in, out}) {
        t += t.empty() ? "{" : ",{";
        for (int k = 0; k < 7; ++k) t += (k ? "," : "") + std::to_string(v[k]);
        t += "}";
    }
    return t;
}

// Lives in the caller's working buffer. head has to stay the first member: registry_find casts the
// handle to Head, and registry_add uses the address of head as the key, which equals the buffer
// address only at offset 0.
struct Apc {
    iaa::Head head;
    AudioApcSwitch sw;
    AudioProcessInit init;
    AudioAnrConfig anr;
    AudioEqConfig eq;
    AudioHpfConfig hpf;
    bool configured;
    SpeexPreprocessState *nr;
    // The suppression in dB as a positive number; at 0 IaaApc_Run skips the denoiser altogether.
    int nr_depth_db;
    // The high-pass biquad: five coefficients from hpf_design and the two state values that carry
    // it from one block to the next.
    double hpf_c[5], hpf_s[2];
    float eq_h[kEqTaps];
    float eq_hist[kEqTaps - 1 + iaa::kBlock];  // the last kEqTaps - 1 inputs, then this block
    // The signal after noise reduction and before the equaliser, kept for IaaApc_GetNrResult;
    // zeros until the first configured run.
    short nr_out[iaa::kBlock];
    iaa::Agc agc;
};

struct AgcOnly {
    iaa::Head head;
    AudioProcessInit init;
    iaa::Agc agc;
};

// Has the two-pointer form the registry calls when a buffer is taken over; the chain owns one
// object, so the second is ignored. nr is null when the chain was initialised without noise
// reduction.
void release_apc(void *nr, void *) {
    if (nr) speex_preprocess_state_destroy((SpeexPreprocessState *)nr);
}

Apc *find_apc(void *h) { return (Apc *)iaa::registry_find(h, iaa::KIND_APC); }
AgcOnly *find_agc(void *h) { return (AgcOnly *)iaa::registry_find(h, iaa::KIND_AGC); }

// Needs a->nr to exist; the callers check that. The depth changes sign on the way to Speex, which
// takes an attenuation as negative dB: 12 here is sent as -12. Speex's own AGC, VAD and
// dereverberation are turned off, so the denoiser is the one stage that acts.
void set_nr_depth(Apc *a, int depth) {
    a->nr_depth_db = depth;
    int on = depth > 0, sup = -depth, off = 0;
    speex_preprocess_ctl(a->nr, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(a->nr, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &sup);
    speex_preprocess_ctl(a->nr, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(a->nr, SPEEX_PREPROCESS_SET_VAD, &off);
    speex_preprocess_ctl(a->nr, SPEEX_PREPROCESS_SET_DEREVERB, &off);
}

// Frequency sampling on the 256-point grid: the response equals the gains exactly at the
// grid's bins. The grid's period-256 response is spread over 257 taps, its tap 0 halved
// between the two ends, so the filter is symmetric about tap 128 (a constant delay of 128
// samples at every frequency) and still exact at the bins.
void eq_design(Apc *a) {
    constexpr int half = kEqGrid / 2;
    double H[half + 1];
    // Gains in dB become amplitudes: 0 dB gives 1, -20 dB gives 0.1. Bins 0 to 128 are read, so
    // bin 128 is the gain at half the sample rate.
    for (int k = 0; k <= half; k++) H[k] = std::pow(10.0, a->eq.eq_gain_db[k] / 20.0);
    for (int n = 0; n < kEqTaps; n++) {
        // Bins 0 and 128 have no mirror image and count once; the loop doubles the others for
        // their negative frequencies. With every gain at 0 dB the centre tap is (1 + 1 + 2 * 127)
        // / 256 = 1 and the others come to 0, which is a plain delay.
        double v = H[0] + H[half] * std::cos(kPi * (n - half));
        for (int k = 1; k < half; k++) v += 2 * H[k] * std::cos(2 * kPi * k * (n - half) / kEqGrid);
        // Taps 0 and 256 are the same point of the period-256 response, so each carries half of
        // it.
        if (n == 0 || n == kEqGrid) v *= 0.5;
        a->eq_h[n] = (float)(v / kEqGrid);
    }
}

bool anr_ok(const AudioAnrConfig &c) {
    for (int v : c.anr_intensity)
        if (v < 0 || v > 30) return false;
    return true;
}
bool eq_ok(const AudioEqConfig &c) {
    for (short g : c.eq_gain_db)
        if (g < -50 || g > 20) return false;
    return true;
}
// The bound also protects hpf_design, which uses this number as an index into a table of four
// cut-offs.
bool hpf_ok(const AudioHpfConfig &c) { return c.cutoff_frequency >= 0 && c.cutoff_frequency <= 3; }

// Speex takes one depth for the whole spectrum, so the strongest of the intensities stands for
// them all: {2,7,3} gives 7. Starting from 0 keeps the result from being negative.
int largest(const int *v, int n) {
    int m = 0;
    for (int i = 0; i < n; i++) m = std::max(m, v[i]);
    return m;
}

// A JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; answers its length, 0 if none.
// strtod alone would also take "nan", "inf" and hexadecimal.
size_t json_number(const char *p) {
    // Reads until a character does not fit, so p must be NUL-terminated. "-12.5e3," gives 7, while
    // "1." gives 0 because a point needs digits after it.
    size_t i = 0;
    auto digits = [&] {
        const size_t from = i;
        while (isdigit((unsigned char)p[i])) i++;
        return i > from;
    };
    if (p[i] == '-') i++;
    // A leading 0 ends the integer part. "01" therefore measures 1, and the parser then refuses
    // the "1" it finds where a comma or brace belongs.
    if (p[i] == '0')
        i++;
    else if (!digits())
        return 0;
    if (p[i] == '.') {
        i++;
        if (!digits()) return 0;
    }
    if (p[i] == 'e' || p[i] == 'E') {
        i++;
        if (p[i] == '+' || p[i] == '-') i++;
        if (!digits()) return 0;
    }
    return i;
}

// A flat JSON object of numbers: {"key": number, ...}. False for anything else.
bool parse_flat_json(const std::string &t, std::vector<std::pair<std::string, double>> &out) {
    // One cursor moves through the text; each test checks the end before it reads and consumes a
    // character. Pairs are appended in file order with duplicates kept, and out may already hold
    // some pairs when the answer is false.
    size_t i = 0;
    auto ws = [&] {
        while (i < t.size() && isspace((unsigned char)t[i])) i++;
    };
    ws();
    if (i >= t.size() || t[i++] != '{') return false;
    ws();
    if (i < t.size() && t[i] == '}') return true;
    for (;;) {
        ws();
        if (i >= t.size() || t[i++] != '"') return false;
        size_t e = t.find('"', i);
        if (e == std::string::npos) return false;
        std::string key = t.substr(i, e - i);
        i = e + 1;
        ws();
        if (i >= t.size() || t[i++] != ':') return false;
        ws();
        const char *p = t.c_str() + i;
        const size_t len = json_number(p);
        if (len == 0) return false;
        // strtod sees just the measured characters, so it cannot read further than the JSON
        // grammar allows: of "0x10" it would get "0", and the "x" then fails the parse.
        out.emplace_back(key, strtod(std::string(p, len).c_str(), nullptr));
        i += len;
        ws();
        if (i >= t.size()) return false;
        // After a comma the loop demands another quoted key, so {"a":1,} is refused.
        if (t[i] == ',') {
            i++;
            continue;
        }
        if (t[i++] != '}') return false;
        ws();
        return i == t.size();
    }
}

}  // namespace

extern "C" {

/* ---- processing chain ---- */

unsigned int IaaApc_GetBufferSize(const AudioApcSwitch *sw) {
    IAA_ENTER_OR("IaaApc_GetBufferSize", 0u, "%s", sw ? "sw" : "NULL");
    // The size is the same for every combination of switches; sw is used for the trace alone.
    return (unsigned)sizeof(Apc);
}

unsigned int IaaApc_GetJsonFileSize(const char *path) {
    IAA_ENTER_OR("IaaApc_GetJsonFileSize", 0u, "%s", path ? path : "NULL");
    if (!path) return 0;
    FILE *f = fopen(path, "rb");
    if (!f) return 0;
    // n stays -1 if the seek fails, so a failed seek, a failed ftell, an empty file and one of 1
    // GiB or more all end as 0, a size that IaaApc_NrReadJson refuses.
    long n = -1;
    if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
    fclose(f);
    return n > 0 && n < (1L << 30) ? (unsigned)n : 0;
}

void *IaaApc_Init(void *working_buffer, const AudioProcessInit *init, const AudioApcSwitch *sw) {
    IAA_ENTER_OR("IaaApc_Init", nullptr, "%s,%u,%u,%d", working_buffer ? "buf" : "NULL", init ? init->point_number : 0,
                 init ? init->channel : 0, init ? init->sample_rate : 0);
    // Checked before the buffer is taken over, so a refused call leaves an instance already living
    // there intact.
    if (!working_buffer || !sw || !iaa::init_ok(init)) return nullptr;
    // Has to come before registry_add, which overwrites the entry of the same address: the earlier
    // instance's Speex state would then never be destroyed.
    iaa::registry_take_over(working_buffer);
    Apc *a = new (working_buffer) Apc;
    // Zeroing leaves the chain unconfigured, with empty filter histories and nr null, which is how
    // the other calls recognise a chain without a denoiser.
    memset(a, 0, sizeof(*a));
    a->head.kind = iaa::KIND_APC;
    a->sw = *sw;
    a->init = *init;
    // The denoiser is created here or not at all: anr_enable in a later IaaApc_Config has no
    // effect on a chain whose switch was off.
    if (sw->anr_enable) {
        a->nr = speex_preprocess_state_init(iaa::kBlock, iaa::kRate);
        set_nr_depth(a, 0);
    }
    iaa::agc_reset(a->agc);
    // Registered last, because the registry keeps its own copy of the nr pointer and the handle
    // becomes valid with this call.
    iaa::registry_add(&a->head, iaa::Owned{release_apc, a->nr, nullptr});
    return a;
}

int IaaApc_Config(void *handle, const AudioAnrConfig *anr, const AudioEqConfig *eq, const AudioHpfConfig *hpf,
                  void *dr_config, void *vad_config, const AudioAgcConfig *agc) {
    IAA_ENTER("IaaApc_Config", "%s", handle ? "h" : "NULL");
    (void)dr_config;
    (void)vad_config;
    Apc *a = find_apc(handle);
    if (!a || !anr || !eq || !hpf || !agc) return -1;
    if (!anr_ok(*anr) || !eq_ok(*eq) || !hpf_ok(*hpf)) return -1;
    // Tried on a copy, so a refused AGC setting changes nothing in the chain. The copy also
    // carries over the bands and curves set earlier, which agc_config does not touch.
    iaa::Agc next = a->agc;
    if (!iaa::agc_config(next, *agc)) return -1;
    a->agc = next;
    a->anr = *anr;
    a->eq = *eq;
    a->hpf = *hpf;
    a->configured = true;
    iaa::hpf_design(hpf->cutoff_frequency, a->hpf_c);
    // The state belongs to the old coefficients, so the new filter starts from rest. The
    // equaliser's input history is kept.
    a->hpf_s[0] = a->hpf_s[1] = 0;
    eq_design(a);
    // Replaces a depth loaded from JSON: after noise_suppress_db 25, a Config whose largest
    // intensity is 10 leaves 10. A tuning file has to be read after Config for its depth to last.
    if (a->nr) set_nr_depth(a, largest(anr->anr_intensity, 7));
    return 0;
}

int IaaApc_NrReadJson(void *handle, void *json_buffer, const char *path, unsigned int size) {
    IAA_ENTER("IaaApc_NrReadJson", "%s,%u", path ? path : "NULL", size);
    Apc *a = find_apc(handle);
    if (!a || !json_buffer || !path || size == 0) return -1;
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    const size_t n = fread(json_buffer, 1, size, f);
    // One byte past the limit is tried: a file of exactly size bytes meets the end here and is
    // accepted.
    const bool more = fgetc(f) != EOF;
    fclose(f);
    if (more || n == 0) return -1;  // a tuning file larger than the buffer
    std::vector<std::pair<std::string, double>> kv;
    if (!parse_flat_json(std::string((const char *)json_buffer, n), kv)) return -1;
    // A tuning value out of its range refuses the whole file: nothing of it is taken.
    for (const auto &p : kv) {
        const double v = p.second;
        // The range is tested on the double, before any conversion to int: 1e999 reads as infinity
        // and is refused here.
        if (p.first == "noise_suppress_db" && !(v >= 0 && v <= 60)) return -1;
        if ((p.first == "prob_start" || p.first == "prob_continue") && !(v >= 0 && v <= 100)) return -1;
    }
    for (const auto &p : kv) {
        const bool known = p.first == "noise_suppress_db" || p.first == "prob_start" || p.first == "prob_continue";
        // Without a denoiser the file is still parsed and range-checked, but nothing is applied
        // and the call succeeds.
        if (!a->nr || !known) continue;  // other keys' numbers may lie outside int
        // The fraction is cut off, 12.7 becoming 12. When a key occurs twice, the later value is
        // applied last and stays.
        int v = (int)p.second;           // in range, checked above
        if (p.first == "noise_suppress_db") set_nr_depth(a, v);
        else if (p.first == "prob_start") speex_preprocess_ctl(a->nr, SPEEX_PREPROCESS_SET_PROB_START, &v);
        else if (p.first == "prob_continue") speex_preprocess_ctl(a->nr, SPEEX_PREPROCESS_SET_PROB_CONTINUE, &v);
    }
    return 0;
}

int IaaApc_SetAgcFreqBand(void *handle, const int band[3]) {
    IAA_ENTER("IaaApc_SetAgcFreqBand", "%d,%d,%d", band ? band[0] : 0, band ? band[1] : 0, band ? band[2] : 0);
    Apc *a = find_apc(handle);
    // Works before Config too, since agc_config keeps the bands. A null band shows as zeros in the
    // trace and is then refused by agc_set_band.
    return a && iaa::agc_set_band(a->agc, band) ? 0 : -1;
}

int IaaApc_SetLowFreqCompressionRatioCurve(void *handle, const int in[7], const int out[7]) {
    IAA_ENTER("IaaApc_SetLowFreqCompressionRatioCurve", "%s,%s", handle ? "h" : "NULL", curve_text(in, out).c_str());
    Apc *a = find_apc(handle);
    // Curve 0 is low, 1 mid and 2 high, the order in which agc_run lists its bands. The curves act
    // only while band splitting is active.
    return a && iaa::agc_set_curve(a->agc, 0, in, out) ? 0 : -1;
}

int IaaApc_SetMidFreqCompressionRatioCurve(void *handle, const int in[7], const int out[7]) {
    IAA_ENTER("IaaApc_SetMidFreqCompressionRatioCurve", "%s,%s", handle ? "h" : "NULL", curve_text(in, out).c_str());
    Apc *a = find_apc(handle);
    return a && iaa::agc_set_curve(a->agc, 1, in, out) ? 0 : -1;
}

int IaaApc_SetHighFreqCompressionRatioCurve(void *handle, const int in[7], const int out[7]) {
    IAA_ENTER("IaaApc_SetHighFreqCompressionRatioCurve", "%s,%s", handle ? "h" : "NULL", curve_text(in, out).c_str());
    Apc *a = find_apc(handle);
    return a && iaa::agc_set_curve(a->agc, 2, in, out) ? 0 : -1;
}

// Filters one block in place: high-pass, noise reduction, equaliser, then AGC, so the AGC measures
// the signal the earlier stages have shaped.
int IaaApc_Run(void *handle, short *block) {
    IAA_ENTER("IaaApc_Run", "%s", handle ? "h" : "NULL");
    Apc *a = find_apc(handle);
    if (!a || !block) return -1;
    // Before the first accepted Config the block passes unchanged with answer 0, and nr_out is not
    // updated.
    if (!a->configured) return 0;
    if (a->hpf.hpf_enable)
        for (int i = 0; i < iaa::kBlock; i++) block[i] = iaa::to_sample(iaa::hpf_step(a->hpf_c, a->hpf_s, block[i]));
    if (a->nr && a->anr.anr_enable && a->nr_depth_db > 0) speex_preprocess_run(a->nr, block);
    // Copied even when the denoiser was skipped; it then holds the block as the high-pass stage
    // left it.
    memcpy(a->nr_out, block, sizeof(a->nr_out));
    if (a->sw.eq_enable && a->eq.eq_enable) {
        float *h = a->eq_hist;
        // Keeps the newest 256 inputs as history before the new block goes in behind them. With
        // 128-sample blocks the source and destination overlap, hence memmove.
        memmove(h, h + iaa::kBlock, (kEqTaps - 1) * sizeof(float));
        for (int i = 0; i < iaa::kBlock; i++) h[kEqTaps - 1 + i] = block[i];
        for (int i = 0; i < iaa::kBlock; i++) {
            double y = 0;
            const float *x = h + i + kEqTaps - 1;  // newest input of output i
            // For output 0, x points at h[256], and tap 256 reaches back to h[0]; for the last
            // output, x is the last element, so the reads stay inside the array.
            for (int k = 0; k < kEqTaps; k++) y += (double)a->eq_h[k] * x[-k];
            block[i] = iaa::to_sample(y);
        }
    }
    // Two switches apply: this one from Init, and agc_enable of the AGC configuration, which
    // agc_run tests itself.
    if (a->sw.agc_enable) iaa::agc_run(a->agc, block);
    return 0;
}

int IaaApc_GetNrResult(void *handle, short *nr_out) {
    IAA_ENTER("IaaApc_GetNrResult", "%s", handle ? "h" : "NULL");
    Apc *a = find_apc(handle);
    if (!a || !nr_out) return -1;
    memcpy(nr_out, a->nr_out, sizeof(a->nr_out));
    return 0;
}

int IaaApc_GetConfig(void *handle, AudioProcessInit *init, AudioAnrConfig *anr, AudioEqConfig *eq, AudioHpfConfig *hpf,
                     void *dr_config, void *vad_config, AudioAgcConfig *agc) {
    IAA_ENTER("IaaApc_GetConfig", "%s", handle ? "h" : "NULL");
    (void)dr_config;
    (void)vad_config;
    Apc *a = find_apc(handle);
    if (!a) return -1;
    // Each output is optional and skipped when null. Before the first accepted Config the stage
    // settings read as the zeros or defaults that Init left.
    if (init) *init = a->init;
    if (anr) *anr = a->anr;
    if (eq) *eq = a->eq;
    if (hpf) *hpf = a->hpf;
    if (agc) *agc = a->agc.cfg;
    return 0;
}

/* ---- stand-alone AGC ---- */

unsigned int IaaAgc_GetBufferSize(void) {
    IAA_ENTER_OR("IaaAgc_GetBufferSize", 0u, "%s", "");
    return (unsigned)sizeof(AgcOnly);
}

void *IaaAgc_Init(void *working_buffer, const AudioProcessInit *init) {
    IAA_ENTER_OR("IaaAgc_Init", nullptr, "%s,%u,%u,%d", working_buffer ? "buf" : "NULL", init ? init->point_number : 0,
                 init ? init->channel : 0, init ? init->sample_rate : 0);
    if (!working_buffer || !iaa::init_ok(init)) return nullptr;
    iaa::registry_take_over(working_buffer);
    AgcOnly *a = new (working_buffer) AgcOnly;
    memset(a, 0, sizeof(*a));
    a->head.kind = iaa::KIND_AGC;
    a->init = *init;
    iaa::agc_reset(a->agc);
    // This instance owns nothing outside its buffer, so there is no release function;
    // registry_take_over then just drops the entry.
    iaa::registry_add(&a->head, iaa::Owned{nullptr, nullptr, nullptr});
    return a;
}

int IaaAgc_Config(void *handle, const AudioAgcConfig *agc) {
    IAA_ENTER("IaaAgc_Config", "%s", handle ? "h" : "NULL");
    AgcOnly *a = find_agc(handle);
    // agc_config can work on the live state here because it checks everything before its first
    // write; the test of agc comes first, since the call dereferences it.
    return a && agc && iaa::agc_config(a->agc, *agc) ? 0 : -1;
}

int IaaAgc_SetAgcFreqBand(void *handle, const int band[3]) {
    IAA_ENTER("IaaAgc_SetAgcFreqBand", "%d,%d,%d", band ? band[0] : 0, band ? band[1] : 0, band ? band[2] : 0);
    AgcOnly *a = find_agc(handle);
    return a && iaa::agc_set_band(a->agc, band) ? 0 : -1;
}

int IaaAgc_SetLowFreqCompressionRatioCurve(void *handle, const int in[7], const int out[7]) {
    IAA_ENTER("IaaAgc_SetLowFreqCompressionRatioCurve", "%s,%s", handle ? "h" : "NULL", curve_text(in, out).c_str());
    AgcOnly *a = find_agc(handle);
    return a && iaa::agc_set_curve(a->agc, 0, in, out) ? 0 : -1;
}

int IaaAgc_SetMidFreqCompressionRatioCurve(void *handle, const int in[7], const int out[7]) {
    IAA_ENTER("IaaAgc_SetMidFreqCompressionRatioCurve", "%s,%s", handle ? "h" : "NULL", curve_text(in, out).c_str());
    AgcOnly *a = find_agc(handle);
    return a && iaa::agc_set_curve(a->agc, 1, in, out) ? 0 : -1;
}

int IaaAgc_SetHighFreqCompressionRatioCurve(void *handle, const int in[7], const int out[7]) {
    IAA_ENTER("IaaAgc_SetHighFreqCompressionRatioCurve", "%s,%s", handle ? "h" : "NULL", curve_text(in, out).c_str());
    AgcOnly *a = find_agc(handle);
    return a && iaa::agc_set_curve(a->agc, 2, in, out) ? 0 : -1;
}

int IaaAgc_Run(void *handle, short *block) {
    IAA_ENTER("IaaAgc_Run", "%s", handle ? "h" : "NULL");
    AgcOnly *a = find_agc(handle);
    if (!a || !block) return -1;
    // agc_run returns at once when unconfigured or disabled, so the block is then unchanged and
    // the answer is still 0.
    iaa::agc_run(a->agc, block);
    return 0;
}

int IaaAgc_GetConfig(void *handle, AudioProcessInit *init, AudioAgcConfig *agc) {
    IAA_ENTER("IaaAgc_GetConfig", "%s", handle ? "h" : "NULL");
    AgcOnly *a = find_agc(handle);
    if (!a) return -1;
    if (init) *init = a->init;
    if (agc) *agc = a->agc.cfg;
    return 0;
}

}
