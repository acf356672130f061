// The emulated audio hardware shared by the AI and AO modules: one 16 kHz sample clock taken
// from the emulator clock, the capture device (microphone and echo reference sources, the
// room echo of the speaker) and the playback device (its queue and the speaker). There is no
// thread: every call first brings both devices up to the clock (audio::advance), so a setting
// acts from the next sample.
#ifndef DRAVIK_AUDIO_HW_H
#define DRAVIK_AUDIO_HW_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dravik_wav.h"
#include "mi_ai.h"
#include "mi_ao.h"

namespace audio {

constexpr uint32_t kRate = 16000;
constexpr uint32_t kGroups = 2;      // 0 microphone, 1 echo reference
constexpr uint32_t kMaxPeriod = 4096;
constexpr int kMinGainDb = -60;
constexpr int kMaxGainDb = 30;
constexpr uint32_t kMaxEchoDelay = 16000;
constexpr size_t kMaxIrTaps = 4096;
constexpr size_t kMaxOrphans = 64;  // held frames kept alive after their device closed

// One captured period of one group, owned by the device until the reader releases it.
struct AiFrame {
    std::vector<int16_t> data;  // u32Byte[0] bytes (rounded up to whole samples)
    uint32_t bytes = 0;
    uint64_t seq = 0;
    uint64_t pts = 0;
};

struct AiGroup {
    bool enabled = false;
    int gain_db = 0;
    std::deque<std::unique_ptr<AiFrame>> waiting;
    std::vector<std::unique_ptr<AiFrame>> held;
    uint64_t produced = 0;
    uint64_t dropped = 0;
};

// A looped file or a built-in scene, sample 0 first.
struct Source {
    std::vector<int16_t> samples;  // a file; empty: the scene
    int scene = 0;                 // 0 silence, 1 noise, 2 talker over noise, 3 1 kHz sine
    uint64_t next = 0;             // index of the next sample
    uint64_t rng = 0;              // noise state
    double sample(); // the next sample (not rounded)
};

struct AiDev {
    bool open = false;
    bool attached = false;
    MI_AI_Attr_t attr{};
    int if_gain_l = 0;  // echo reference
    int if_gain_r = 0;  // microphone
    AiGroup grp[kGroups];
    bool capturing = false;
    uint64_t start_n = 0;   // clock sample of the first sample captured
    uint64_t period_k = 0;  // period being filled
    bool period_to[kGroups] = {};  // groups enabled at the start of the period being filled
    std::vector<int16_t> mic_acc, ref_acc;  // the period being filled
    uint32_t frame_bytes = 0;  // knob: every frame's byte count (0: the period's)
    Source near, refsrc;
    bool echo = true;
    uint32_t echo_delay = 48;
    double echo_gain = 0.0;    // linear
    std::vector<double> ir;
};

struct AoDev {
    bool open = false;
    bool attached = false;
    bool playing = false;
    MI_AO_Attr_t attr{};
    int vol_l = 0, vol_r = 0;
    int if_vol_l = 0, if_vol_r = 0;
    bool mute_l = false, mute_r = false;
    std::deque<int16_t> queue;
    std::unique_ptr<dravik_wav::Writer> out;  // ao.out_file
    bool played_any = false;
    uint64_t pending_zeros = 0;  // dry samples after the last played one, written once more is played
    std::vector<int16_t> out_batch;  // played samples not yet in the file, appended once per advance
};

struct Hw {
    std::mutex lock;
    std::condition_variable cv;  // readers and writers wait here; woken on stop, disable, close
    uint64_t now_n = 0;          // samples of the clock already brought up to
    bool started = false;
    AiDev ai;
    AoDev ao;
    // Speaker samples by clock sample: a ring long enough for the largest delay and room.
    std::vector<int16_t> spk_ring;
    uint64_t last_loud_n = 0;  // last clock sample where the speaker was not 0 (+1), for speed
    bool any_loud = false;
    uint64_t played = 0;
    // System exits so far. The system is marked down only after the devices close, so a waiter
    // woken by that close tells an exit from a plain Close by this count.
    uint64_t exits = 0;
    // Frames a reader still held when its device closed: its pointers stay valid until
    // sim_reset, as a driver's buffers outlive the handle that gave them out.
    std::deque<std::unique_ptr<AiFrame>> orphans;
};

Hw &hw();
// Clock sample at a clock time and back (sample n starts at n * 62.5 us).
uint64_t sample_at(uint64_t clock_us);
uint64_t time_of(uint64_t n);
// Brings both devices up to the emulator clock; caller holds hw().lock.
void advance(Hw &h);
// Sets up the capture sources and echo from the knobs; false with the reason when a file is bad.
bool ai_load_knobs(AiDev &d, std::string &why);
// Starts capture at the current clock sample (first group enabled after Open).
void ai_start(Hw &h);
// Closes each device (MI_SYS_Exit, reset); wakes every waiter.
void close_ai(Hw &h);
void close_ao(Hw &h);
// Real-time waits: until the condition variable is notified or the clock reaches `until_us`.
void wait_until(std::unique_lock<std::mutex> &g, uint64_t until_us);
// 10^(db/20).
double db_gain(double db);
int16_t round_sat(double v);

}  // namespace audio

#endif
