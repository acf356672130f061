// Audio output: device 0 plays 16-bit mono samples on the speaker (the left side), which the
// capture device hears through the room (platform/audio).
#include <cstdio>
#include <cstring>

#include "audio_hw.h"
#include "mi_internal.h"

namespace {

constexpr uint32_t kMod = E_MI_MODULE_ID_AO;
// Periods a real-time writer may have queued before it waits.
constexpr uint32_t kQueuePeriods = 4;
inline int32_t err(int reason) { return MI_DEF_ERR(kMod, reason); }

bool volume_ok(int db) { return db >= audio::kMinGainDb && db <= audio::kMaxGainDb; }

int32_t dev_of(uint32_t dev) {
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (dev != 0) return err(MI_ERR_INVALID_DEVID);
    if (!audio::hw().ao.open) return err(MI_ERR_UNEXIST);
    return 0;
}

}  // namespace

extern "C" {

MI_S32 MI_AO_Open(MI_AUDIO_DEV AoDevId, MI_AO_Attr_t *pstAttr) {
    if (!pstAttr) {
        SIM_ENTER("MI_AO_Open", "%u,NULL", AoDevId);
        return err(MI_ERR_NULL_PTR);
    }
    SIM_ENTER("MI_AO_Open", "%u,{%u,%u,%u,%u,%u,%u}", AoDevId, pstAttr->enFormat, pstAttr->enSoundMode,
              pstAttr->enSampleRate, pstAttr->u32PeriodSize, pstAttr->u32ChnCnt, pstAttr->enOutSampleRate);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (AoDevId != 0) return err(MI_ERR_INVALID_DEVID);
    if (h.ao.open) return err(MI_ERR_EXIST);
    // An output rate of 0 means the same rate as the input, so it passes the check below along
    // with an explicit 16 kHz.
    const MI_U32 out_rate = pstAttr->enOutSampleRate ? pstAttr->enOutSampleRate : pstAttr->enSampleRate;
    if (pstAttr->enFormat != E_MI_AUDIO_BIT_WIDTH_16 || pstAttr->enSoundMode != E_MI_AUDIO_SOUND_MODE_MONO ||
        pstAttr->enSampleRate != E_MI_AUDIO_SAMPLE_RATE_16000 || out_rate != E_MI_AUDIO_SAMPLE_RATE_16000 ||
        pstAttr->u32ChnCnt != 1)
        return err(MI_ERR_NOT_SUPPORT);
    if (pstAttr->u32PeriodSize < 1 || pstAttr->u32PeriodSize > audio::kMaxPeriod) return err(MI_ERR_ILLEGAL_PARAM);
    audio::advance(h);
    char path[4096];
    std::unique_ptr<dravik_wav::Writer> out;
    // An empty knob means that no file is written. The writer is opened before h.ao is touched, so
    // a path that cannot be created leaves the device closed.
    if (sim_knob_get_str("ao.out_file", path, sizeof(path), "") == 0 && path[0]) {
        out.reset(new dravik_wav::Writer);
        if (!out->open(path, audio::kRate, 1)) {
            fprintf(stderr, "MI_AO_Open: ao.out_file %s: cannot create\n", path);
            return err(MI_ERR_FAILED);
        }
    }
    // A fresh AoDev drops the queue, volumes and mutes of an earlier open. The device plays from
    // here on without MI_AO_Start, but MI_AO_Write still needs MI_AO_AttachIf first.
    h.ao = audio::AoDev{};
    h.ao.out = std::move(out);
    h.ao.attr = *pstAttr;
    h.ao.open = true;
    h.ao.playing = true;
    return MI_SUCCESS;
}

MI_S32 MI_AO_AttachIf(MI_AUDIO_DEV AoDevId, MI_U32 enAoIf, MI_U32 u32Reserved) {
    SIM_ENTER("MI_AO_AttachIf", "%u,%u,%u", AoDevId, enAoIf, u32Reserved);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(AoDevId)) return rc;
    if (enAoIf != E_MI_AO_IF_DAC_AB) return err(MI_ERR_ILLEGAL_PARAM);
    h.ao.attached = true;
    return MI_SUCCESS;
}

// eFading is only traced; the new volume is stored in one step, with no ramp set up here.
MI_S32 MI_AO_SetVolume(MI_AUDIO_DEV AoDevId, MI_S8 s8LeftVolume, MI_S8 s8RightVolume, MI_U32 eFading) {
    SIM_ENTER("MI_AO_SetVolume", "%u,%d,%d,%u", AoDevId, s8LeftVolume, s8RightVolume, eFading);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(AoDevId)) return rc;
    if (!volume_ok(s8LeftVolume) || !volume_ok(s8RightVolume)) return err(MI_ERR_ILLEGAL_PARAM);
    // Samples due before this moment are played at the old volume. MI_AO_SetMute and
    // MI_AO_SetIfVolume catch up first for the same reason.
    audio::advance(h);
    h.ao.vol_l = s8LeftVolume;
    h.ao.vol_r = s8RightVolume;
    return MI_SUCCESS;
}

MI_S32 MI_AO_SetMute(MI_AUDIO_DEV AoDevId, MI_BOOL bLeftMute, MI_BOOL bRightMute, MI_U32 eFading) {
    SIM_ENTER("MI_AO_SetMute", "%u,%u,%u,%u", AoDevId, (unsigned)bLeftMute, (unsigned)bRightMute, eFading);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(AoDevId)) return rc;
    audio::advance(h);
    // Mute is kept apart from the volumes, so unmuting brings back the volume set before.
    h.ao.mute_l = bLeftMute != 0;
    h.ao.mute_r = bRightMute != 0;
    return MI_SUCCESS;
}

MI_S32 MI_AO_SetIfVolume(MI_U32 enAoIf, MI_S8 s8LeftVolume, MI_S8 s8RightVolume) {
    SIM_ENTER("MI_AO_SetIfVolume", "%u,%d,%d", enAoIf, s8LeftVolume, s8RightVolume);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(0)) return rc;
    if (enAoIf != E_MI_AO_IF_DAC_AB) return err(MI_ERR_ILLEGAL_PARAM);
    // The interface volume can be set only after MI_AO_AttachIf; MI_AO_SetVolume works without it.
    if (!h.ao.attached) return err(MI_ERR_NOT_CONFIG);
    if (!volume_ok(s8LeftVolume) || !volume_ok(s8RightVolume)) return err(MI_ERR_ILLEGAL_PARAM);
    audio::advance(h);
    h.ao.if_vol_l = s8LeftVolume;
    h.ao.if_vol_r = s8RightVolume;
    return MI_SUCCESS;
}

// Success means that the last sample is queued, not that it has been played. Samples go in by
// parts as room appears, and a timeout leaves those already accepted in the queue. u64Pts is only
// traced.
MI_S32 MI_AO_Write(MI_AUDIO_DEV AoDevId, const void *pvData, MI_U32 u32Len, MI_U64 u64Pts, MI_S32 s32MilliSec) {
    SIM_ENTER("MI_AO_Write", "%u,%u,%llu,%d", AoDevId, u32Len, (unsigned long long)u64Pts, s32MilliSec);
    if (!pvData && u32Len) return err(MI_ERR_NULL_PTR);
    audio::Hw &h = audio::hw();
    std::unique_lock<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(AoDevId)) return rc;
    if (!h.ao.attached) return err(MI_ERR_NOT_CONFIG);
    if (u32Len & 1) return err(MI_ERR_ILLEGAL_PARAM);
    const bool manual = sim_clock_is_manual() != 0;
    const uint64_t deadline = s32MilliSec > 0 ? sim_clock_now_us() + (uint64_t)s32MilliSec * 1000 : 0;
    const uint8_t *p = (const uint8_t *)pvData;
    size_t left = u32Len / 2;
    const uint64_t exits = h.exits;
    for (;;) {
        if (h.exits != exits) return err(MI_ERR_SYS_NOTREADY);  // MI_SYS_Exit while waiting
        if (int32_t rc = dev_of(AoDevId)) return rc;  // closed while waiting
        audio::advance(h);
        audio::AoDev &o = h.ao;
        // A stopped device takes nothing: answered at once rather than waiting for a Start.
        if (!o.playing) return err(MI_ERR_NOT_ENABLE);
        // The manual clock never plays while a write waits: it queues the whole write on top of
        // what is already queued.
        const size_t cap = manual ? o.queue.size() + left : (size_t)kQueuePeriods * o.attr.u32PeriodSize;
        // With 320 samples a period the real-time limit is 4 x 320 = 1280, so a queue of 1200 has
        // room for 80. The comparison keeps the unsigned subtraction from wrapping when the queue
        // is already longer than cap, as it can be after writes under the manual clock.
        size_t room = o.queue.size() < cap ? cap - o.queue.size() : 0;
        const size_t n = room < left ? room : left;
        for (size_t i = 0; i < n; i++) {
            int16_t s;
            // Copied with memcpy because pvData need not be aligned for int16_t.
            memcpy(&s, p + 2 * i, 2);
            o.queue.push_back(s);
        }
        p += 2 * n;
        left -= n;
        // Tested before the timeout, so a write that fits succeeds even with s32MilliSec 0. Under
        // the manual clock the loop ends here on its first pass, because room equals left.
        if (left == 0) return MI_SUCCESS;
        const uint64_t now = sim_clock_now_us();
        if (s32MilliSec == 0 || (s32MilliSec > 0 && now >= deadline)) return err(MI_ERR_TIMEOUT);
        // Room for the rest (or a period) comes as the speaker plays.
        const size_t want = left < o.attr.u32PeriodSize ? left : o.attr.u32PeriodSize;
        // With 1000 samples left and a period of 320, the wait aims at 320 more samples played, 20
        // ms at 16 kHz; with 100 left it aims at 100. One microsecond more puts the wake-up past
        // that sample.
        uint64_t until = audio::time_of(h.now_n + want) + 1;
        if (s32MilliSec > 0 && deadline < until) until = deadline;
        audio::wait_until(g, until);
    }
}

MI_S32 MI_AO_Start(MI_AUDIO_DEV AoDevId) {
    SIM_ENTER("MI_AO_Start", "%u", AoDevId);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(AoDevId)) return rc;
    // The time spent stopped is worked off while playing is still false, so it does not count as
    // playing time.
    audio::advance(h);
    h.ao.playing = true;
    return MI_SUCCESS;
}

MI_S32 MI_AO_Stop(MI_AUDIO_DEV AoDevId) {
    SIM_ENTER("MI_AO_Stop", "%u", AoDevId);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(AoDevId)) return rc;
    audio::advance(h);
    h.ao.playing = false;
    // Queued samples are thrown away, not played out. The notify wakes a waiting MI_AO_Write,
    // which finds playing false and returns MI_ERR_NOT_ENABLE.
    h.ao.queue.clear();
    h.cv.notify_all();
    return MI_SUCCESS;
}

MI_S32 MI_AO_Close(MI_AUDIO_DEV AoDevId) {
    SIM_ENTER("MI_AO_Close", "%u", AoDevId);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    // MI_AO_Stop need not come first: unlike MI_AI_Close with its enabled groups, nothing here
    // asks whether the device is still playing.
    if (int32_t rc = dev_of(AoDevId)) return rc;
    audio::advance(h);
    audio::close_ao(h);
    return MI_SUCCESS;
}

// The count lives in audio::Hw and not in AoDev, so the fresh AoDev of a new open does not clear
// it; the reset hook does.
uint64_t sim_ao_samples_played(void) {
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    audio::advance(h);
    return h.played;
}

}
