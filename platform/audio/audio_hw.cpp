// Data plane of the emulated audio devices: the sample clock, the capture sources, the room
// echo and the speaker.
#include "audio_hw.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mi_internal.h"
#include "sim_internal.h"

namespace audio {

namespace {

constexpr size_t kRing = 32768;  // > kMaxEchoDelay + kMaxIrTaps
constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kNoiseSeed = 0x5EED0A0D10ull;
constexpr uint64_t kRoomSeed = 0x2004E5C0ull;

uint64_t xorshift(uint64_t &s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}
// Uniform in [-1, 1).
double uniform(uint64_t &s) { return (double)(xorshift(s) >> 11) / (double)(1ull << 52) - 1.0; }

// Uniform noise with an RMS of -60 dBFS (the uniform law's RMS is its half width / sqrt 3).
const double kNoiseHalfWidth = 32768.0 * 1e-3 * std::sqrt(3.0);
// The talker's peak amplitude, chosen for about -30 dBFS RMS over its syllables and pauses.
constexpr double kTalkerAmp = 2160.0;
// A 1 kHz sine at -20 dBFS RMS.
const double kSineAmp = 32768.0 * 0.1 * std::sqrt(2.0);

// The talker: syllables of 250 ms (raised-sine envelope), six per 2 s sentence, then a
// pause; a voiced sound on a gliding pitch with harmonics falling as 1/h up to 4 kHz.
double talker(uint64_t i) {
    const double t = (double)i / kRate;
    const double in_sentence = std::fmod(t, 2.0);
    if (in_sentence >= 1.5) return 0.0;
    const double syl = std::fmod(in_sentence, 0.25) / 0.25;
    const double env = std::sin(kPi * syl) * std::sin(kPi * syl);
    // Pitch 110..170 Hz; its phase is the integral of the pitch, written in closed form.
    const double f_mean = 140.0, f_dev = 30.0, f_rate = 0.7;
    const double phase = 2 * kPi * (f_mean * t - f_dev / (2 * kPi * f_rate) * std::cos(2 * kPi * f_rate * t));
    const double f0 = f_mean + f_dev * std::sin(2 * kPi * f_rate * t);
    const int harmonics = (int)(4000.0 / f0);
    // sin(h x) by the recurrence sin((h+1)x) = 2 cos x sin(hx) - sin((h-1)x).
    const double c2 = 2 * std::cos(phase);
    double prev = 0.0, cur = std::sin(phase), sum = 0.0;
    for (int h = 1; h <= harmonics; h++) {
        sum += cur / h;
        const double next = c2 * cur - prev;
        prev = cur;
        cur = next;
    }
    return kTalkerAmp * env * sum;
}

std::vector<double> default_room() {
    // 32 ms, falling by 60 dB over its length, unit energy.
    const size_t taps = kRate * 32 / 1000;
    std::vector<double> h(taps);
    uint64_t s = kRoomSeed;
    double e = 0.0;
    for (size_t k = 0; k < taps; k++) {
        h[k] = uniform(s) * std::exp(-(double)k * std::log(1000.0) / (double)taps);
        e += h[k] * h[k];
    }
    for (double &v : h) v /= std::sqrt(e);
    return h;
}

bool load_file(const char *knob, Source &src, std::string &why) {
    char path[4096];
    if (sim_knob_get_str(knob, path, sizeof(path), "") != 0 || !path[0]) return true;
    dravik_wav::Wav w;
    std::string reason;
    if (!dravik_wav::read(path, w, &reason)) {
        why = std::string(knob) + " " + path + ": " + reason;
        return false;
    }
    if (w.rate != (int)kRate || w.channels != 1) {
        why = std::string(knob) + " " + path + ": " + std::to_string(w.rate) + " Hz, " + std::to_string(w.channels) +
              " channels; needs 16000 Hz mono";
        return false;
    }
    if (w.samples.empty()) {
        why = std::string(knob) + " " + path + ": no samples";
        return false;
    }
    src.samples = std::move(w.samples);
    return true;
}

void deliver(Hw &h, const std::vector<int16_t> &acc, uint32_t g) {
    AiDev &d = h.ai;
    AiGroup &grp = d.grp[g];
    std::unique_ptr<AiFrame> f(new AiFrame);
    f->bytes = d.frame_bytes ? d.frame_bytes : (uint32_t)(acc.size() * 2);
    f->data.assign((f->bytes + 1) / 2, 0);
    memcpy(f->data.data(), acc.data(), std::min(f->data.size(), acc.size()) * 2);
    f->seq = d.period_k;
    f->pts = mi::sys_pts_at(time_of(d.start_n + d.period_k * d.attr.u32PeriodSize));
    grp.produced++;
    uint32_t user = 0, queue = 0;
    const MI_SYS_ChnPort_t port{E_MI_MODULE_ID_AI, 0, g, 0};
    if (!mi::sys_port_depth(port, &user, &queue) || queue == 0) {
        grp.dropped++;  // nowhere to keep it
        return;
    }
    grp.waiting.push_back(std::move(f));
    while (grp.waiting.size() > queue) {
        grp.waiting.pop_front();
        grp.dropped++;
    }
}

// The speaker file takes what was played in one append per call: every header update
// rewrites the header, which per sample would cost more than the rest of the emulator.
void flush_out(AoDev &o) {
    if (o.out && !o.out_batch.empty()) o.out->append(o.out_batch.data(), o.out_batch.size());
    o.out_batch.clear();
}

void set_spk(Hw &h, uint64_t n, int16_t s) {
    // Each sample is stored twice, kRing apart, so any window of the ring is contiguous.
    h.spk_ring[n % kRing] = s;
    h.spk_ring[n % kRing + kRing] = s;
}

void play_one(Hw &h, uint64_t n) {
    AoDev &o = h.ao;
    int16_t s = 0;
    if (o.open && o.playing && !o.queue.empty()) {
        const int16_t x = o.queue.front();
        o.queue.pop_front();
        h.played++;
        if (!o.mute_l) s = round_sat(x * db_gain(o.vol_l + o.if_vol_l));
        if (o.out) {
            if (o.pending_zeros) {
                flush_out(o);
                static const int16_t zeros[256] = {};
                while (o.pending_zeros) {
                    const size_t z = std::min<uint64_t>(o.pending_zeros, 256);
                    o.out->append(zeros, z);
                    o.pending_zeros -= z;
                }
            }
            o.out_batch.push_back(s);
        }
        o.played_any = true;
    } else if (o.open && o.played_any) {
        o.pending_zeros++;
    }
    set_spk(h, n, s);
    if (s != 0) {
        h.last_loud_n = n + 1;
        h.any_loud = true;
    }
}

void capture_one(Hw &h, uint64_t n) {
    AiDev &d = h.ai;
    const uint32_t P = d.attr.u32PeriodSize;
    if (d.mic_acc.empty())
        for (uint32_t g = 0; g < kGroups; g++) d.period_to[g] = d.grp[g].enabled;
    double echo = 0.0;
    if (d.echo && h.any_loud && !d.ir.empty()) {
        // spk[n - delay - k] for k = 0..taps-1, only when that window saw sound.
        const uint64_t newest = n >= d.echo_delay ? n - d.echo_delay : 0;
        const uint64_t taps = d.ir.size();
        const uint64_t oldest = newest + 1 >= taps ? newest + 1 - taps : 0;
        if (n >= d.echo_delay && oldest < h.last_loud_n) {
            const size_t kmax = (size_t)std::min<uint64_t>(taps, newest + 1);
            const int16_t *spk = h.spk_ring.data() + newest % kRing + kRing;  // spk[-k] = sample newest - k
            const double *ir = d.ir.data();
            // Four partial sums (tap k into sum k mod 4), so the additions need not wait on each
            // other; models of the room add in the same order.
            double s4[4] = {0, 0, 0, 0};
            size_t k = 0;
            for (; k + 4 <= kmax; k += 4) {
                s4[0] += ir[k] * spk[-(ptrdiff_t)k];
                s4[1] += ir[k + 1] * spk[-(ptrdiff_t)(k + 1)];
                s4[2] += ir[k + 2] * spk[-(ptrdiff_t)(k + 2)];
                s4[3] += ir[k + 3] * spk[-(ptrdiff_t)(k + 3)];
            }
            for (; k < kmax; k++) s4[k % 4] += ir[k] * spk[-(ptrdiff_t)k];
            echo = (s4[0] + s4[1]) + (s4[2] + s4[3]);
        }
    }
    const double near = d.near.sample();
    const double reff = d.refsrc.samples.empty() ? 0.0 : d.refsrc.sample();
    const double g0 = db_gain(d.if_gain_r + d.grp[0].gain_db);
    const double g1 = db_gain(d.if_gain_l + d.grp[1].gain_db);
    d.mic_acc.push_back(round_sat(g0 * (near + d.echo_gain * echo)));
    d.ref_acc.push_back(round_sat(g1 * (reff + h.spk_ring[n % kRing])));
    if (d.mic_acc.size() == P) {
        if (d.period_to[0]) deliver(h, d.mic_acc, 0);
        if (d.period_to[1]) deliver(h, d.ref_acc, 1);
        d.mic_acc.clear();
        d.ref_acc.clear();
        d.period_k++;
    }
}

// Periods computed in full at the end of a long real-time gap: more than a group's queue
// can keep (16), so every frame of the skipped periods would have been dropped anyway.
constexpr uint64_t kKeepPeriods = 17;
// A gap this much longer than the kept periods is skipped.
constexpr uint64_t kSkipSlack = kRate;

// A long real-time gap (a process that stood still, a clock switched from manual) is not
// computed sample by sample: the speaker plays what is queued and then stays dry, capture
// counts the skipped periods as produced and dropped, and only the last periods are computed.
// Moves n to the first sample still to compute.
void skip_gap(Hw &h, uint64_t &n, uint64_t target) {
    AiDev &d = h.ai;
    const uint64_t P = d.capturing ? d.attr.u32PeriodSize : 1;
    const uint64_t keep = d.capturing ? kKeepPeriods * P : 0;
    if (target - n <= keep + kSkipSlack) return;
    // Finish the period being filled, so the skip covers whole periods.
    for (; d.capturing && (n - d.start_n) % P != 0; n++) {
        play_one(h, n);
        capture_one(h, n);
    }
    uint64_t end = target - keep;
    if (d.capturing) end -= (end - d.start_n) % P;
    if (end <= n) return;
    const uint64_t len = end - n;
    AoDev &o = h.ao;
    const uint64_t queued = o.open && o.playing ? std::min<uint64_t>(o.queue.size(), len) : 0;
    for (uint64_t i = 0; i < queued; i++) play_one(h, n + i);
    const uint64_t dry = len - queued;
    if (o.open && o.played_any) o.pending_zeros += dry;
    if (dry >= kRing)
        std::fill(h.spk_ring.begin(), h.spk_ring.end(), 0);
    else
        for (uint64_t i = n + queued; i < end; i++) set_spk(h, i, 0);
    if (d.capturing) {
        const uint64_t periods = len / P;
        for (uint32_t g = 0; g < kGroups; g++) {
            if (!d.grp[g].enabled) continue;
            d.grp[g].produced += periods;
            d.grp[g].dropped += periods;
        }
        d.period_k += periods;
        d.near.next += len;
        d.refsrc.next += len;
    }
    n = end;
}

}  // namespace

double Source::sample() {
    const uint64_t i = next++;
    if (!samples.empty()) return samples[i % samples.size()];
    switch (scene) {
    case 1:
        return kNoiseHalfWidth * uniform(rng);
    case 2:
        return talker(i) + kNoiseHalfWidth * uniform(rng);
    case 3:
        return kSineAmp * std::sin(2 * kPi * 1000.0 * (double)(i % 16) / kRate);
    default:
        return 0.0;
    }
}

Hw &hw() {
    static Hw *h = new Hw;
    return *h;
}

uint64_t sample_at(uint64_t clock_us) { return clock_us * kRate / 1000000; }
uint64_t time_of(uint64_t n) { return (n * 1000000 + kRate - 1) / kRate; }

double db_gain(double db) { return std::pow(10.0, db / 20.0); }

int16_t round_sat(double v) {
    const double r = std::nearbyint(v);  // ties to even
    if (r >= 32767.0) return 32767;
    if (r <= -32768.0) return -32768;
    return (int16_t)r;
}

void advance(Hw &h) {
    const uint64_t target = sample_at(sim_clock_now_us());
    if (h.spk_ring.empty()) h.spk_ring.assign(2 * kRing, 0);
    if (!h.started || target < h.now_n) {
        h.started = true;
        h.now_n = target;
        return;
    }
    if (!h.ai.open && !h.ao.open) {
        // Nothing plays and nothing listens: the speaker is silent.
        if (h.any_loud) std::fill(h.spk_ring.begin(), h.spk_ring.end(), 0);
        h.any_loud = false;
        h.now_n = target;
        return;
    }
    uint64_t n = h.now_n;
    if (!sim_clock_is_manual()) skip_gap(h, n, target);
    for (; n < target; n++) {
        play_one(h, n);
        if (h.ai.capturing) capture_one(h, n);
    }
    flush_out(h.ao);
    if (h.any_loud && target - h.last_loud_n > kRing) h.any_loud = false;
    h.now_n = target;
}

bool ai_load_knobs(AiDev &d, std::string &why) {
    d.near = Source{};
    d.refsrc = Source{};
    if (!load_file("ai.mic_file", d.near, why) || !load_file("ai.ref_file", d.refsrc, why)) return false;
    d.near.scene = (int)sim_knob_get_int("ai.scene", 2);
    d.near.rng = kNoiseSeed;
    d.refsrc.rng = kNoiseSeed + 1;
    int64_t fb = sim_knob_get_int("ai.frame_bytes", 0);
    d.frame_bytes = fb > 0 ? (uint32_t)std::min<int64_t>(fb, 1 << 20) : 0;
    d.echo = sim_knob_get_int("echo.enable", 1) != 0;
    int64_t delay = sim_knob_get_int("echo.delay_samples", 48);
    if (delay < 0 || delay > (int64_t)kMaxEchoDelay) {
        why = "echo.delay_samples " + std::to_string(delay) + ": outside 0..16000";
        return false;
    }
    d.echo_delay = (uint32_t)delay;
    d.echo_gain = db_gain((double)sim_knob_get_int("echo.gain_db", -10));
    // 4096 taps written in full run past any fixed buffer: grow it until the text fits, so
    // the last taps are never cut off.
    std::vector<char> ir(1 << 16);
    int have = -1;
    for (;;) {
        have = sim_knob_get_str("echo.ir", ir.data(), ir.size(), "");
        if (have != 0 || strlen(ir.data()) + 1 < ir.size()) break;
        ir.resize(ir.size() * 2);
    }
    if (have == 0 && ir[0]) {
        d.ir.clear();
        const char *p = ir.data();
        while (*p) {
            char *end = nullptr;
            const double v = strtod(p, &end);
            if (end == p || d.ir.size() >= kMaxIrTaps) {
                why = "echo.ir: taps must be numbers separated by commas, at most 4096";
                return false;
            }
            d.ir.push_back(v);
            p = end;
            while (*p == ',' || *p == ' ') p++;
        }
    } else {
        d.ir = default_room();
    }
    return true;
}

void ai_start(Hw &h) {
    AiDev &d = h.ai;
    d.capturing = true;
    d.start_n = h.now_n;
    d.period_k = 0;
    d.mic_acc.clear();
    d.ref_acc.clear();
    d.mic_acc.reserve(d.attr.u32PeriodSize);
    d.ref_acc.reserve(d.attr.u32PeriodSize);
}

void close_ai(Hw &h) {
    for (AiGroup &g : h.ai.grp)
        for (std::unique_ptr<AiFrame> &f : g.held) h.orphans.push_back(std::move(f));
    // A reader that never releases must not grow this without bound: the oldest go first.
    while (h.orphans.size() > kMaxOrphans) h.orphans.pop_front();
    h.ai = AiDev{};
    h.cv.notify_all();
}

void close_ao(Hw &h) {
    flush_out(h.ao);
    h.ao = AoDev{};
    h.cv.notify_all();
}

void wait_until(std::unique_lock<std::mutex> &g, uint64_t until_us) {
    const uint64_t now = sim_clock_now_us();
    if (until_us <= now) return;
    hw().cv.wait_for(g, std::chrono::microseconds(until_us - now));
}

}  // namespace audio
