// Audio input: device 0 with the microphone group 0 and the echo reference group 1. The
// samples come from platform/audio (the sources, the room echo of the speaker).
#include <cstdio>
#include <cstring>

#include "audio_hw.h"
#include "mi_internal.h"

namespace {

constexpr uint32_t kMod = E_MI_MODULE_ID_AI;
inline int32_t err(int reason) { return MI_DEF_ERR(kMod, reason); }

bool gain_ok(int db) { return db >= audio::kMinGainDb && db <= audio::kMaxGainDb; }

// Device checks shared by the calls; caller holds the audio lock.
int32_t dev_of(uint32_t dev) {
    // The order decides which error wins: an uninitialised system before a bad device id, and a
    // bad id before a closed device.
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (dev != 0) return err(MI_ERR_INVALID_DEVID);
    if (!audio::hw().ai.open) return err(MI_ERR_UNEXIST);
    return 0;
}

// Caller holds the audio lock. A return of 0 also means that grp is below kGroups, so callers run
// this before they index h.ai.grp.
int32_t grp_of(uint32_t dev, uint32_t grp) {
    if (int32_t rc = dev_of(dev)) return rc;
    if (grp >= audio::kGroups) return err(MI_ERR_INVALID_CHNID);
    return 0;
}

// Depths may be set on {4, 0, group, 0} once the device is open.
int32_t check_port(const MI_SYS_ChnPort_t &p, mi::PortUse use) {
    if (use != mi::PORT_USE_DEPTH) return err(MI_ERR_NOT_SUPPORT);
    // Unlike the checks it calls, this takes the audio lock itself, so code that already holds the
    // lock must not call it: a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> g(audio::hw().lock);
    if (int32_t rc = grp_of(p.u32DevId, p.u32ChnId)) return rc;
    if (p.u32PortId != 0) return err(MI_ERR_INVALID_PORTID);
    return 0;
}

// Resets input and output together, since both live in the same audio::Hw; the output code
// registers no hook of its own. The ring is zeroed but keeps its size.
void reset_hook() {
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    audio::close_ai(h);
    audio::close_ao(h);
    h.started = false;
    h.any_loud = false;
    h.played = 0;
    h.orphans.clear();
    std::fill(h.spk_ring.begin(), h.spk_ring.end(), 0);
}

struct Registrar {
    Registrar() {
        sim_register_reset(reset_hook);
        mi::sys_register_port_checker(kMod, check_port);
    }
} registrar;

// Takes the frame whose buffer the caller holds; nullptr when it holds none of that group.
std::unique_ptr<audio::AiFrame> take_held(audio::AiGroup &grp, const void *addr) {
    // Frames are told apart by the address of their sample buffer, the pointer that MI_AI_Read put
    // in apVirAddr[0]. Ownership moves to the caller, so dropping the result frees the frame.
    for (size_t i = 0; i < grp.held.size(); i++) {
        if (grp.held[i]->data.data() == addr) {
            std::unique_ptr<audio::AiFrame> f = std::move(grp.held[i]);
            grp.held.erase(grp.held.begin() + (long)i);
            return f;
        }
    }
    return nullptr;
}

}  // namespace

namespace mi {
// Waiting reads and writes compare h.exits with the value they started with. The count still
// differs if the system is set up and the device opened again before they wake, which a test of
// the open flag alone would miss.
void audio_release_for_exit() {
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    audio::advance(h);
    h.exits++;
    audio::close_ai(h);
    audio::close_ao(h);
}
}  // namespace mi

extern "C" {

MI_S32 MI_AI_Open(MI_AUDIO_DEV AiDevId, MI_AI_Attr_t *pstAttr) {
    if (!pstAttr) {
        SIM_ENTER("MI_AI_Open", "%u,NULL", AiDevId);
        return err(MI_ERR_NULL_PTR);
    }
    SIM_ENTER("MI_AI_Open", "%u,{%u,%u,%u,%u,%u}", AiDevId, pstAttr->enFormat, pstAttr->enSoundMode,
              pstAttr->enSampleRate, pstAttr->u32PeriodSize, (unsigned)pstAttr->bInterleaved);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (AiDevId != 0) return err(MI_ERR_INVALID_DEVID);
    if (h.ai.open) return err(MI_ERR_EXIST);
    if (pstAttr->enFormat != E_MI_AUDIO_BIT_WIDTH_16 || pstAttr->enSoundMode != E_MI_AUDIO_SOUND_MODE_MONO ||
        pstAttr->enSampleRate != E_MI_AUDIO_SAMPLE_RATE_16000)
        return err(MI_ERR_NOT_SUPPORT);
    if (pstAttr->u32PeriodSize < 1 || pstAttr->u32PeriodSize > audio::kMaxPeriod) return err(MI_ERR_ILLEGAL_PARAM);
    audio::advance(h);
    // The settings are loaded into a local device first, so a bad knob leaves h.ai closed and
    // unchanged. The move below then replaces the whole device at once.
    audio::AiDev d;
    std::string why;
    if (!audio::ai_load_knobs(d, why)) {
        fprintf(stderr, "MI_AI_Open: %s\n", why.c_str());
        return err(MI_ERR_FAILED);
    }
    d.attr = *pstAttr;
    d.open = true;
    h.ai = std::move(d);
    return MI_SUCCESS;
}

MI_S32 MI_AI_GetAttr(MI_AUDIO_DEV AiDevId, MI_AI_Attr_t *pstAttr) {
    SIM_ENTER("MI_AI_GetAttr", "%u", AiDevId);
    if (!pstAttr) return err(MI_ERR_NULL_PTR);
    std::lock_guard<std::mutex> g(audio::hw().lock);
    if (int32_t rc = dev_of(AiDevId)) return rc;
    *pstAttr = audio::hw().ai.attr;
    return MI_SUCCESS;
}

MI_S32 MI_AI_AttachIf(MI_AUDIO_DEV AiDevId, MI_U32 *penAiIf, MI_U32 u32IfNum) {
    if (!penAiIf) {
        SIM_ENTER("MI_AI_AttachIf", "%u,NULL,%u", AiDevId, u32IfNum);
        return err(MI_ERR_NULL_PTR);
    }
    SIM_ENTER("MI_AI_AttachIf", "%u,{%u},%u", AiDevId, u32IfNum ? penAiIf[0] : 0, u32IfNum);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(AiDevId)) return rc;
    if (u32IfNum != 1 || penAiIf[0] != E_MI_AI_IF_ADC_AB) return err(MI_ERR_ILLEGAL_PARAM);
    h.ai.attached = true;
    return MI_SUCCESS;
}

// There is no device argument, so device 0 is checked. MI_AI_AttachIf must have come first;
// MI_AI_SetGain has no such condition.
MI_S32 MI_AI_SetIfGain(MI_U32 enAiIf, MI_S8 s8LeftIfGain, MI_S8 s8RightIfGain) {
    SIM_ENTER("MI_AI_SetIfGain", "%u,%d,%d", enAiIf, s8LeftIfGain, s8RightIfGain);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(0)) return rc;
    if (enAiIf != E_MI_AI_IF_ADC_AB) return err(MI_ERR_ILLEGAL_PARAM);
    if (!h.ai.attached) return err(MI_ERR_NOT_CONFIG);
    if (!gain_ok(s8LeftIfGain) || !gain_ok(s8RightIfGain)) return err(MI_ERR_ILLEGAL_PARAM);
    // Time that has already passed is worked off with the old gains; without this the new ones
    // would reach back over it.
    audio::advance(h);
    h.ai.if_gain_l = s8LeftIfGain;
    h.ai.if_gain_r = s8RightIfGain;
    return MI_SUCCESS;
}

MI_S32 MI_AI_SetGain(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId, MI_S8 *ps8ChnGain, MI_U32 u32ChnCnt) {
    SIM_ENTER("MI_AI_SetGain", "%u,%u,%d,%u", AiDevId, AiChnGrpId, ps8ChnGain && u32ChnCnt ? ps8ChnGain[0] : 0,
              u32ChnCnt);
    if (!ps8ChnGain) return err(MI_ERR_NULL_PTR);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = grp_of(AiDevId, AiChnGrpId)) return rc;
    // Only the first entry is used, whatever the count; a count of 0 is refused before the array
    // is read.
    if (u32ChnCnt < 1 || !gain_ok(ps8ChnGain[0])) return err(MI_ERR_ILLEGAL_PARAM);
    audio::advance(h);
    h.ai.grp[AiChnGrpId].gain_db = ps8ChnGain[0];
    return MI_SUCCESS;
}

MI_S32 MI_AI_EnableChnGroup(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId) {
    SIM_ENTER("MI_AI_EnableChnGroup", "%u,%u", AiDevId, AiChnGrpId);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = grp_of(AiDevId, AiChnGrpId)) return rc;
    if (!h.ai.attached) return err(MI_ERR_NOT_CONFIG);
    audio::advance(h);
    // The first group enabled starts the capture; a group enabled later joins the one already
    // running.
    if (!h.ai.capturing) audio::ai_start(h);
    h.ai.grp[AiChnGrpId].enabled = true;
    return MI_SUCCESS;
}

MI_S32 MI_AI_DisableChnGroup(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId) {
    SIM_ENTER("MI_AI_DisableChnGroup", "%u,%u", AiDevId, AiChnGrpId);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = grp_of(AiDevId, AiChnGrpId)) return rc;
    audio::advance(h);
    audio::AiGroup &grp = h.ai.grp[AiChnGrpId];
    // Frames not yet read are dropped, but those in grp.held stay, and MI_AI_ReleaseData still
    // takes them back because it does not ask for an enabled group. The notify wakes a waiting
    // MI_AI_Read, which then returns MI_ERR_NOT_ENABLE.
    grp.enabled = false;
    h.ai.period_to[AiChnGrpId] = false;
    grp.waiting.clear();
    h.cv.notify_all();
    return MI_SUCCESS;
}

MI_S32 MI_AI_Read(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId, MI_AI_Frame_t *pstChnFrm, MI_AI_Frame_t *pstAecFrm,
                  MI_S32 s32MilliSec) {
    SIM_ENTER("MI_AI_Read", "%u,%u,%s,%d", AiDevId, AiChnGrpId, pstAecFrm ? "aec" : "NULL", s32MilliSec);
    if (!pstChnFrm) return err(MI_ERR_NULL_PTR);
    if (pstAecFrm) return err(MI_ERR_NOT_SUPPORT);
    audio::Hw &h = audio::hw();
    std::unique_lock<std::mutex> g(h.lock);
    const bool manual = sim_clock_is_manual() != 0;
    // Milliseconds become microseconds: 20 gives now + 20000. With 0 the call only polls, and a
    // negative value sets no limit; in both cases deadline is 0 and is not looked at.
    const uint64_t deadline = s32MilliSec > 0 ? sim_clock_now_us() + (uint64_t)s32MilliSec * 1000 : 0;
    const uint64_t exits = h.exits;
    // Each pass checks everything again, since another thread may close the device, disable the
    // group or change the depths during the wait.
    for (;;) {
        if (h.exits != exits) return err(MI_ERR_SYS_NOTREADY);  // MI_SYS_Exit while waiting
        if (int32_t rc = grp_of(AiDevId, AiChnGrpId)) return rc;
        audio::advance(h);
        audio::AiDev &d = h.ai;
        audio::AiGroup &grp = d.grp[AiChnGrpId];
        if (!grp.enabled) return err(MI_ERR_NOT_ENABLE);
        uint32_t user = 0, queue = 0;
        if (!mi::sys_port_depth(MI_SYS_ChnPort_t{kMod, AiDevId, AiChnGrpId, 0}, &user, &queue) || queue == 0)
            return err(MI_ERR_NOT_CONFIG);
        // The user depth caps how many frames the caller may hold, even if another is ready: with
        // a depth of 2 and two frames held, the read fails until one is released. A depth of 0
        // refuses every read.
        if (grp.held.size() >= user) return err(MI_ERR_NOBUF);
        if (!grp.waiting.empty()) {
            std::unique_ptr<audio::AiFrame> f = std::move(grp.waiting.front());
            grp.waiting.pop_front();
            memset(pstChnFrm, 0, sizeof(*pstChnFrm));
            // The caller gets a pointer into the frame, not a copy. Moving the unique_ptr into
            // held leaves the buffer where it is, so the address stays valid after the move.
            pstChnFrm->apVirAddr[0] = f->data.data();
            pstChnFrm->u32Byte[0] = f->bytes;
            pstChnFrm->u64TimeStamp = f->pts;
            pstChnFrm->u64Seq = f->seq;
            grp.held.push_back(std::move(f));
            return MI_SUCCESS;
        }
        const uint64_t now = sim_clock_now_us();
        // With a manual clock the call does not wait at all: an empty queue is answered at once,
        // whatever the timeout.
        if (manual || s32MilliSec == 0 || (s32MilliSec > 0 && now >= deadline)) return err(MI_ERR_TIMEOUT);
        // Wake when the period being filled ends (or at the deadline, or when woken).
        const uint64_t end_n = d.start_n + (d.period_k + 1) * d.attr.u32PeriodSize;
        // With start_n 0, period_k 2 and 320 samples a period, end_n is 960, which is 60 ms at 16
        // kHz. The extra microsecond puts the wake-up past the boundary.
        uint64_t until = audio::time_of(end_n) + 1;
        if (s32MilliSec > 0 && deadline < until) until = deadline;
        audio::wait_until(g, until);
    }
}

MI_S32 MI_AI_ReleaseData(MI_AUDIO_DEV AiDevId, MI_AI_CHN AiChnGrpId, MI_AI_Frame_t *pstChnFrm,
                         MI_AI_Frame_t *pstAecFrm) {
    SIM_ENTER("MI_AI_ReleaseData", "%u,%u,%s", AiDevId, AiChnGrpId, pstAecFrm ? "aec" : "NULL");
    if (!pstChnFrm) return err(MI_ERR_NULL_PTR);
    if (pstAecFrm) return err(MI_ERR_NOT_SUPPORT);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = grp_of(AiDevId, AiChnGrpId)) return rc;
    audio::advance(h);
    // Only apVirAddr[0] identifies the frame, and the group must be the one it was read from. The
    // returned pointer is a temporary, so the frame is freed at the end of this test.
    if (!take_held(h.ai.grp[AiChnGrpId], pstChnFrm->apVirAddr[0])) return err(MI_ERR_ILLEGAL_PARAM);
    return MI_SUCCESS;
}

MI_S32 MI_AI_Close(MI_AUDIO_DEV AiDevId) {
    SIM_ENTER("MI_AI_Close", "%u", AiDevId);
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (int32_t rc = dev_of(AiDevId)) return rc;
    for (const audio::AiGroup &grp : h.ai.grp)
        if (grp.enabled) return err(MI_ERR_NOT_DISABLE);
    audio::advance(h);
    audio::close_ai(h);
    return MI_SUCCESS;
}

/* ---- inspectors ---- */

int sim_ai_counters(unsigned grp, uint64_t *produced, uint64_t *dropped) {
    audio::Hw &h = audio::hw();
    std::lock_guard<std::mutex> g(h.lock);
    if (grp >= audio::kGroups) return -1;
    audio::advance(h);
    if (produced) *produced = h.ai.grp[grp].produced;
    if (dropped) *dropped = h.ai.grp[grp].dropped;
    return 0;
}

}
