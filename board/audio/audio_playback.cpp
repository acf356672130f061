// Playback: the device's set-up and shut-down, coded sound (one frame through the playback
// chain, or a whole file straight to the device), PCM, interruption, volume and mute.
//
// Interruption and restart share one lock. An interruption raises interrupt_flag, switches
// the speaker off and stops the device as one step; a restart starts the device, switches the
// speaker on and clears the flag as one step. "Stopped by an interruption" is kept apart from
// the flag, so whatever clears the flag (play_sound_ex does, without a restart) the next
// play_sound still finds the device stopped and starts it. The lock is never held across a
// device write: the stop has to reach a writer that waits there.
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "audio_algo.h"
#include "audio_codecs.h"
#include "audio_config.h"
#include "audio_settings.h"
#include "audio_setup.h"
#include "board_trace.h"
#include "dravik.h"
#include "mi_ao.h"

extern "C" {
int interrupt_flag = 0;
}

namespace {

const int kDevice = 0;
const int kIf = 1;                       // the playback interface
const int kBlockBytes = 256;             // one chain block: 128 samples
const int kBlockSamples = kBlockBytes / 2;

std::mutex g_play_lock;
bool g_stopped = false;                  // stopped by an interruption, not started since
int g_volume_max[2] = {0, 0};            // ao_volume once the device was set up
// The playback chain: made at start-up, never released (a restart initialises it again in the
// same working buffer).
audio_apc_chain g_ao_chain;
const audio_apc_chain_params kAoChain = {"ao_", "audio_ao_apc_init", "/tmp/ao_apc", 0, 1};

int flag_load() { return __atomic_load_n(&interrupt_flag, __ATOMIC_SEQ_CST); }
void flag_store(int v) { __atomic_store_n(&interrupt_flag, v, __ATOMIC_SEQ_CST); }

// Volumes are signed 8-bit on the device: out-of-range values saturate instead of wrapping,
// so the device sees (and refuses) a value on the side the caller meant.
signed char saturate8(long long v) {
    if (v < SCHAR_MIN) return SCHAR_MIN;
    if (v > SCHAR_MAX) return SCHAR_MAX;
    return static_cast<signed char>(v);
}

// Starts the device and switches the speaker on again when an interruption stopped it or its
// flag is still up (a set-up in between reopened the device but left the speaker off); clears
// the flag either way.
void restart_after_interruption() {
    std::lock_guard<std::mutex> g(g_play_lock);
    if (g_stopped || flag_load()) {
        // A start that fails leaves the device stopped: the next play_sound tries again.
        if (MI_AO_Start(kDevice) == 0) g_stopped = false;
        Mstar_enable_speaker();
    }
    flag_store(0);
}

// Runs one chain block in place; a block that is short or not 16-bit aligned in the caller's
// buffer is run in a zeroed work block, and only its own bytes go back and into the dumps.
void run_chain_block(unsigned char *at, int bytes, int debug) {
    short work[kBlockSamples];
    bool direct = bytes == kBlockBytes && reinterpret_cast<uintptr_t>(at) % alignof(short) == 0;
    short *block = direct ? reinterpret_cast<short *>(at) : work;
    if (!direct) {
        memset(work, 0, sizeof work);
        memcpy(work, at, static_cast<size_t>(bytes));
    }
    IaaApc_Run(g_ao_chain.apc, block);
    if (!direct) memcpy(at, work, static_cast<size_t>(bytes));
    if (debug) {
        short nr[kBlockSamples];
        IaaApc_GetNrResult(g_ao_chain.apc, nr);
        audio_dump_write("ao_nr", nr, static_cast<unsigned>(bytes));
        audio_dump_write("ao_apc", at, static_cast<unsigned>(bytes));
    }
}

}  // namespace

extern "C" {

int audio_ao_apc_init(void) { return audio_apc_chain_init(&kAoChain, &g_ao_chain); }

int audio_ao_chn_init(int device, int group) {
    (void)group;  // one output group on this board
    // Each set-up stores its own maximum once the device is attached; a set-up that fails
    // before that leaves none (0,0), not an earlier start-up's.
    g_volume_max[0] = g_volume_max[1] = 0;
    int volume[2] = {15, 15}, if_volume[2] = {0, 0};
    // A key found is logged by its reader in the same form.
    if (!audio_config_read_pair("ao_volume", volume)) log_debug("ao_volume=%d,%d\n", volume[0], volume[1]);
    if (!audio_config_read_pair("ao_if_volume", if_volume))
        log_debug("ao_if_volume=%d,%d\n", if_volume[0], if_volume[1]);

    MI_AO_Attr_t attr;
    memset(&attr, 0, sizeof attr);
    attr.enFormat = 0;          // 16-bit
    attr.enSoundMode = 1;       // mono
    attr.enSampleRate = 16000;
    attr.u32PeriodSize = 640;   // one 40 ms frame
    attr.u32ChnCnt = 1;
    attr.enOutSampleRate = 16000;
    int ret = BOARD_TRACE(MI_AO_Open(device, &attr));
    if (ret) return ret;
    {
        // A device just opened plays: nothing is left to restart.
        std::lock_guard<std::mutex> g(g_play_lock);
        g_stopped = false;
    }
    ret = BOARD_TRACE(MI_AO_AttachIf(device, kIf, 0));
    if (ret) return ret;
    g_volume_max[0] = volume[0];
    g_volume_max[1] = volume[1];
    ret = BOARD_TRACE(MI_AO_SetVolume(device, static_cast<signed char>(volume[0]),
                                      static_cast<signed char>(volume[1]), 0));
    if (ret) return ret;
    return BOARD_TRACE(MI_AO_SetIfVolume(kIf, static_cast<signed char>(if_volume[0]),
                                         static_cast<signed char>(if_volume[1])));
}

int Mstar_AO_init(void) {
    audio_load_config_or_exit("Mstar_AO_init");
    int ret = audio_ao_apc_init();
    ret |= audio_ao_chn_init(0, 0);
    ret |= release_audio_config();
    orv_api_speaker_init();
    Mstar_disable_speaker();
    if (ret) log_err("%s error,ret=0x%x\n", "Mstar_AO_init", static_cast<unsigned>(ret));
    return ret;
}

int Mstar_AO_exit(void) { return BOARD_TRACE(MI_AO_Close(kDevice)); }

int mstar_play_frame(void *pcm, int len) {
    auto *bytes = static_cast<unsigned char *>(pcm);
    int debug = audio_debug_enabled();
    if (debug) audio_dump_write("ao_ori", pcm, static_cast<unsigned>(len));
    if (g_ao_chain.apc) {
        for (int off = 0; off < len; off += kBlockBytes)
            run_chain_block(bytes + off, len - off < kBlockBytes ? len - off : kBlockBytes, debug);
    }
    return MI_AO_Write(kDevice, pcm, static_cast<MI_U32>(len), 0, -1);
}

int mstar_play_file(void *pcm, int len) {
    if (flag_load()) {
        log_debug("[%s %d]", "mstar_play_file", __LINE__);
        return 0;
    }
    return MI_AO_Write(kDevice, pcm, static_cast<MI_U32>(len), 0, -1);
}

int Mstar_play_sound(const void *data, int len) {
    log_info("%s:%d,opus play sound file,length=%d\n", "Mstar_play_sound", __LINE__, len);
    restart_after_interruption();
    if (len <= ORV_AUDIO_FRAME_BYTES) {
        short pcm[ORV_AUDIO_FRAME_SAMPLES];
        memset(pcm, 0, sizeof pcm);
        int ret = 0;
        int n = orv_api_audio_decode_frame(data, len, pcm, ORV_AUDIO_FRAME_BYTES);
        // An interruption that arrives while the write waits keeps its flag: the device stays
        // stopped until the next play_sound starts it.
        if (n > 0) ret = mstar_play_frame(pcm, n);
        if (ret) log_err("%s error,ret=0x%x\n", "Mstar_play_sound", static_cast<unsigned>(ret));
        return ret;
    }
    orv_api_audio_decode_file(data, len, mstar_play_file);  // an interrupted file still answers 0
    restart_after_interruption();
    return 0;
}

int Mstar_play_sound_by_pcm(const void *pcm, unsigned len) { return MI_AO_Write(kDevice, pcm, len, 0, -1); }

int Mstar_play_sound_ex(void *pcm, int len) {
    if (!pcm || len < 1) return -1;
    {
        std::lock_guard<std::mutex> g(g_play_lock);
        if (flag_load() == 1) {
            flag_store(0);
            Mstar_enable_speaker();
        }
    }
    return mstar_play_frame(pcm, len);
}

int orv_interrupt_play_sound(void) {
    std::lock_guard<std::mutex> g(g_play_lock);
    flag_store(1);
    g_stopped = true;
    Mstar_disable_speaker();
    return MI_AO_Stop(kDevice);
}

int Mstar_AO_SetVolume(int db) {
    signed char v = saturate8(db);
    return MI_AO_SetVolume(kDevice, v, v, 0);
}

int Mstar_set_speaker_vol(int percent) {
    long long p = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    signed char side[2];
    for (int i = 0; i < 2; ++i)
        side[i] = p == 0 ? -60 : saturate8(p * (static_cast<long long>(g_volume_max[i]) + 26) / 100 - 26);
    log_info("[%s]pelko: set left=%d, right=%d, and vol_percent=%d, max is {%d,%d}", "Mstar_set_speaker_vol",
             side[0], side[1], static_cast<int>(p), g_volume_max[0], g_volume_max[1]);
    return MI_AO_SetVolume(kDevice, side[0], side[1], 0);
}

int Mstar_set_speaker_mute(unsigned char mute) {
    log_info("[%s]pelko: set mute_switch=%d", "Mstar_set_speaker_mute", mute);
    return MI_AO_SetMute(kDevice, mute, mute, 0);
}

int play_sound(const void *data, int len) { return Mstar_play_sound(data, len); }
int play_sound_ex(void *pcm, int len) { return Mstar_play_sound_ex(pcm, len); }
int play_sound_by_pcm(const void *pcm, unsigned len) { return Mstar_play_sound_by_pcm(pcm, len); }
int interrupt_play_sound(void) { return orv_interrupt_play_sound(); }
int set_speaker_vol(int db) { return Mstar_AO_SetVolume(db); }
int set_speaker_vol_percentage(int percent) { return Mstar_set_speaker_vol(percent); }
int set_speaker_mute(int mute) { return Mstar_set_speaker_mute(static_cast<unsigned char>(mute & 0xFF)); }

}  // extern "C"
