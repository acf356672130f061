// The captured-frame road: one 40 ms frame per call from the microphone (group 0) and the echo
// reference (group 1), through the audio-processing instance on special variants, the echo
// canceller while switched on, the second AGC and the capture chain; then queued as PCM and
// handed over coded or as PCM. Also the canceller switch and the motor's interface gain.
#include <atomic>
#include <cstring>

#include "audio_capture.h"
#include "audio_codecs.h"
#include "board_sleep.h"
#include "board_trace.h"
#include "dravik.h"
#include "mi_ai.h"
#include "orvela_audio_process.h"

namespace {

const int kReadWaitMs = 100;
const int kBlockBytes = AUDIO_CAPTURE_BLOCK_SAMPLES * 2;
// Reads of one group to bring its frame level with the other's before giving up.
const int kPairingReads = 5;
const uint64_t kMotorSettleUs = 500000;

// Other host threads switch the canceller and move the motors between frames.
std::atomic<int> s_aec_switch{0};
std::atomic<int> s_motor_count{0};

int read_group(int group, MI_AI_Frame_t *frame) {
    memset(frame, 0, sizeof *frame);
    return MI_AI_Read(AUDIO_CAPTURE_DEV, group, frame, nullptr, kReadWaitMs);
}

int release_group(int group, MI_AI_Frame_t *frame) {
    return MI_AI_ReleaseData(AUDIO_CAPTURE_DEV, group, frame, nullptr);
}

int release_both(MI_AI_Frame_t *mic, MI_AI_Frame_t *echo) {
    int ret = release_group(AUDIO_CAPTURE_GRP_MIC, mic);
    return ret | release_group(AUDIO_CAPTURE_GRP_ECHO, echo);
}

int16_t *samples(MI_AI_Frame_t *frame) { return static_cast<int16_t *>(frame->apVirAddr[0]); }

struct Pairing {
    int ret;         // 0 paired; else every frame has been released
    bool read_fail;  // ret is a failed read's code (else the frames stayed apart)
};

// The canceller needs the reference of the very period the microphone heard. A frame lost on
// one group (a failed read, a read of the microphone alone) leaves the other group a period
// ahead for good: the older frame is dropped and its group read again until both meet.
Pairing pair_frames(const char *func, MI_AI_Frame_t *mic, MI_AI_Frame_t *echo) {
    for (int reads = 0; mic->u64Seq != echo->u64Seq; ++reads) {
        if (reads == kPairingReads) {
            log_err("[%s][%d], microphone frame %llu and reference frame %llu stay apart ... \n", func, __LINE__,
                    (unsigned long long)mic->u64Seq, (unsigned long long)echo->u64Seq);
            release_both(mic, echo);
            return {-1, false};
        }
        bool mic_older = mic->u64Seq < echo->u64Seq;
        int group = mic_older ? AUDIO_CAPTURE_GRP_MIC : AUDIO_CAPTURE_GRP_ECHO;
        MI_AI_Frame_t *older = mic_older ? mic : echo;
        MI_AI_Frame_t *other = mic_older ? echo : mic;
        release_group(group, older);
        int ret = read_group(group, older);
        if (ret != 0) {
            release_group(mic_older ? AUDIO_CAPTURE_GRP_ECHO : AUDIO_CAPTURE_GRP_MIC, other);
            return {ret, true};
        }
    }
    return {0, false};
}

void dump_raw(MI_AI_Frame_t *mic, MI_AI_Frame_t *echo) {
    if (!audio_debug_enabled()) return;
    audio_dump_write("ai_ori", mic->apVirAddr[0], mic->u32Byte[0]);
    audio_dump_write("echo_ori", echo->apVirAddr[0], echo->u32Byte[0]);
}

// Both frames must hold exactly one period: the stages and the queue slots are sized for it.
// Otherwise *bad is the first byte count that differs.
bool one_period_each(const MI_AI_Frame_t *mic, const MI_AI_Frame_t *echo, unsigned *bad) {
    *bad = mic->u32Byte[0] != DRAVIK_AUDIO_FRAME_BYTES ? mic->u32Byte[0] : echo->u32Byte[0];
    return mic->u32Byte[0] == DRAVIK_AUDIO_FRAME_BYTES && echo->u32Byte[0] == DRAVIK_AUDIO_FRAME_BYTES;
}

void fill_info(audio_frame_info *info, const MI_AI_Frame_t *frame, uint32_t length) {
    info->sequence = static_cast<uint32_t>(frame->u64Seq);
    info->bits_per_sample = 16;
    info->channels = 1;
    info->timestamp = frame->u64TimeStamp;
    info->length = length;
}

// The stages on one paired frame of 1280 bytes, in place in the microphone frame.
void run_stages(int16_t *mic, const int16_t *echo) {
    const audio_capture_state &s = g_audio_capture;
    const bool debug = audio_debug_enabled();
    if (__atomic_load_n(&if_special_dev, __ATOMIC_SEQ_CST) && s.instance && orv_ai_asp_out) {
        if (orvela_audio_process_algo_process(s.instance, mic, echo, orv_ai_asp_out) == 0) {
            memcpy(mic, orv_ai_asp_out, DRAVIK_AUDIO_FRAME_BYTES);
            if (debug) audio_dump_write("orvela_aec_out", mic, DRAVIK_AUDIO_FRAME_BYTES);
        }
    }
    if (s_aec_switch.load() == 1 && s.aec) {
        int16_t mic_block[AUDIO_CAPTURE_BLOCK_SAMPLES], echo_block[AUDIO_CAPTURE_BLOCK_SAMPLES];
        for (int off = 0; off < DRAVIK_AUDIO_FRAME_SAMPLES; off += AUDIO_CAPTURE_BLOCK_SAMPLES) {
            memcpy(mic_block, mic + off, kBlockBytes);
            memcpy(echo_block, echo + off, kBlockBytes);
            IaaAec_Run(s.aec, mic_block, echo_block);
            memcpy(mic + off, mic_block, kBlockBytes);
            if (debug) audio_dump_write("aec_ori", mic + off, kBlockBytes);
        }
    }
    if (s.chain.apc) {
        int16_t nr_block[AUDIO_CAPTURE_BLOCK_SAMPLES];
        for (int off = 0; off < DRAVIK_AUDIO_FRAME_SAMPLES; off += AUDIO_CAPTURE_BLOCK_SAMPLES) {
            if (s.chain.agc2) IaaAgc_Run(s.chain.agc2, mic + off);
            IaaApc_Run(s.chain.apc, mic + off);
            if (debug) {
                IaaApc_GetNrResult(s.chain.apc, nr_block);
                audio_dump_write("ai_nr", nr_block, kBlockBytes);
                audio_dump_write("ai_apc", mic + off, kBlockBytes);
            }
        }
    }
}

int release_and_answer(const char *func, MI_AI_Frame_t *mic, MI_AI_Frame_t *echo) {
    int ret = release_both(mic, echo);
    if (ret != 0) log_err("[%s][%d], MI_AI_ReleaseData ret=0x%x ... \n", func, __LINE__, (unsigned)ret);
    return ret;
}

// A frame of another length than one period: no stage runs; it was queued as it came (the
// queue cuts or pads it) and the caller gets -1.
int refuse_length(const char *func, MI_AI_Frame_t *mic, MI_AI_Frame_t *echo, unsigned bytes, audio_frame_info *info) {
    fill_info(info, mic, mic->u32Byte[0]);
    log_err("[%s][%d], MI_AI_ReleaseData %d %d \n", func, __LINE__, (int)bytes, DRAVIK_AUDIO_FRAME_BYTES);
    release_both(mic, echo);
    return -1;
}

}  // namespace

extern "C" {

int Mstar_get_audio_stream(void *buf, int size, audio_frame_info *info) {
    static const char *const func = "Mstar_get_audio_stream";
    if (!buf || !info) {
        log_err("[%s][%d], input err ... \n", func, __LINE__);
        return -1;
    }
    MI_AI_Frame_t mic, echo;
    int r_mic = read_group(AUDIO_CAPTURE_GRP_MIC, &mic);
    int r_echo = read_group(AUDIO_CAPTURE_GRP_ECHO, &echo);
    if (r_mic != 0 || r_echo != 0) {
        log_err("[%s][%d], MI_AI_Read error ret=0x%x ... \n", func, __LINE__, (unsigned)(r_mic | r_echo));
        if (r_mic == 0) release_group(AUDIO_CAPTURE_GRP_MIC, &mic);
        if (r_echo == 0) release_group(AUDIO_CAPTURE_GRP_ECHO, &echo);
        return r_mic | r_echo;
    }
    Pairing p = pair_frames(func, &mic, &echo);
    if (p.ret != 0) {
        if (p.read_fail) log_err("[%s][%d], MI_AI_Read error ret=0x%x ... \n", func, __LINE__, (unsigned)p.ret);
        return p.ret;
    }
    dump_raw(&mic, &echo);
    unsigned bytes;
    if (!one_period_each(&mic, &echo, &bytes)) {
        pcm_queue_push(static_cast<uint32_t>(mic.u64Seq), mic.apVirAddr[0], mic.u32Byte[0]);
        return refuse_length(func, &mic, &echo, bytes, info);
    }
    run_stages(samples(&mic), samples(&echo));
    pcm_queue_push(static_cast<uint32_t>(mic.u64Seq), mic.apVirAddr[0], DRAVIK_AUDIO_FRAME_BYTES);
    fill_info(info, &mic, DRAVIK_AUDIO_FRAME_BYTES);
    int coded = orv_api_audio_encode_frame(mic.apVirAddr[0], DRAVIK_AUDIO_FRAME_BYTES, buf, size);
    if (coded < 1) {
        log_err("[%s][%d], orv_api_audio_encode_frame error %d\n", func, __LINE__, coded);
        release_both(&mic, &echo);
        return -1;
    }
    info->length = static_cast<uint32_t>(coded);
    return release_and_answer(func, &mic, &echo);
}

int Mstar_get_audio_stream_ex(void *buf, int size, audio_frame_info *info) {
    static const char *const func = "Mstar_get_audio_stream_ex";
    if (!buf || !info) {
        log_err("[%s][%d], input err ... \n", func, __LINE__);
        return -1;
    }
    MI_AI_Frame_t mic, echo;
    int ret = read_group(AUDIO_CAPTURE_GRP_MIC, &mic);
    if (ret == 0) {
        ret = read_group(AUDIO_CAPTURE_GRP_ECHO, &echo);
        if (ret != 0) {
            log_info("[%s %d] [error] get audio data from ECHO_CHN_ID failed !!!", func, __LINE__);
            release_group(AUDIO_CAPTURE_GRP_MIC, &mic);
        }
    }
    if (ret == 0) {
        Pairing p = pair_frames(func, &mic, &echo);
        if (p.ret != 0 && !p.read_fail) return p.ret;
        ret = p.ret;
    }
    if (ret != 0) {
        log_err("[%s][%d], important error:MI_AI_Read error ret=0x%x ... \n", func, __LINE__, (unsigned)ret);
        return ret;
    }
    const uint32_t seq = static_cast<uint32_t>(mic.u64Seq);
    pcm_queue_push(seq, mic.apVirAddr[0], mic.u32Byte[0]);  // the raw frame, before any stage
    dump_raw(&mic, &echo);
    unsigned bytes;
    if (!one_period_each(&mic, &echo, &bytes)) {
        self_check_queue_push(seq, mic.apVirAddr[0], mic.u32Byte[0]);
        return refuse_length(func, &mic, &echo, bytes, info);
    }
    run_stages(samples(&mic), samples(&echo));
    self_check_queue_push(seq, mic.apVirAddr[0], DRAVIK_AUDIO_FRAME_BYTES);
    fill_info(info, &mic, DRAVIK_AUDIO_FRAME_BYTES);
    if (size >= static_cast<int>(info->length)) {
        memcpy(buf, mic.apVirAddr[0], DRAVIK_AUDIO_FRAME_BYTES);
    } else {
        log_err("Mstar_get_audio_stream_ex:size is not enough,your's %d<%d", size, (int)info->length);
    }
    return release_and_answer(func, &mic, &echo);
}

int Mstar_get_audio_stream_pcm_direct(void *buf, unsigned size, audio_frame_info *info) {
    static const char *const func = "Mstar_get_audio_stream_pcm_direct";
    if (!buf || !info) {
        log_err("[%s][%d], input err ... \n", func, __LINE__);
        return -1;
    }
    MI_AI_Frame_t mic;
    int ret = read_group(AUDIO_CAPTURE_GRP_MIC, &mic);
    if (ret != 0) {
        log_err("[%s][%d], MI_AI_Read error ret=0x%x ... \n", func, __LINE__, (unsigned)ret);
        return ret;
    }
    if (mic.u32Byte[0] <= size) {
        info->length = mic.u32Byte[0];
        memcpy(buf, mic.apVirAddr[0], mic.u32Byte[0]);
    } else {
        log_err("[%s %d] buf_size to small,buf_size=%d, u32Byte=%d", func, __LINE__, (int)size, (int)mic.u32Byte[0]);
    }
    ret = release_group(AUDIO_CAPTURE_GRP_MIC, &mic);
    if (ret != 0) log_err("[%s][%d], MI_AI_ReleaseData ret=0x%x ... \n", func, __LINE__, (unsigned)ret);
    return ret;
}

int Mstar_enable_aec(void) {
    s_aec_switch.store(1);
    return 0;
}

int Mstar_disable_aec(void) {
    s_aec_switch.store(0);
    return 0;
}

int Mstar_AEC_switchkey(void) {
    log_info("no need to call\n");
    return 0;
}

int Mstar_set_motor_rotation_ai_gain(unsigned char reduce, int direction) {
    log_info("[%s] reduce=%d(BOOL), direction=%d(0:H, 1:V)", __func__, reduce, direction);
    const audio_capture_device_settings &g = g_audio_capture.gains;
    if (reduce) {
        const signed char *pair = direction == 0 ? g.motor_h_if_gain : direction == 1 ? g.motor_v_if_gain : nullptr;
        if (pair) {
            int ret = BOARD_TRACE(MI_AI_SetIfGain(E_MI_AI_IF_ADC_AB, pair[0], pair[1]));
            if (ret != 0) return ret;
        }
        s_motor_count.fetch_add(1);
        return 0;
    }
    // The normal gain comes back only when the last moving motor has stopped and settled.
    if (s_motor_count.fetch_sub(1) - 1 != 0) return 0;
    board_sleep_us(kMotorSettleUs);
    return BOARD_TRACE(MI_AI_SetIfGain(E_MI_AI_IF_ADC_AB, g.chn_if_gain[0], g.chn_if_gain[1]));
}

int get_audio_stream(void *buf, int size, audio_frame_info *info) { return Mstar_get_audio_stream(buf, size, info); }
int get_audio_stream_ex(void *buf, int size, audio_frame_info *info) { return Mstar_get_audio_stream_ex(buf, size, info); }
int get_audio_stream_pcm_direct(void *buf, unsigned size, audio_frame_info *info) {
    return Mstar_get_audio_stream_pcm_direct(buf, size, info);
}
int enable_aec(void) { return Mstar_enable_aec(); }
int disable_aec(void) { return Mstar_disable_aec(); }
int set_motor_rotation_ai_gain(int reduce, int direction) {
    return Mstar_set_motor_rotation_ai_gain(static_cast<unsigned char>(reduce & 0xFF), direction);
}

}  // extern "C"
