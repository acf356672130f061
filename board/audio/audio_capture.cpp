// Capture set-up and shut-down: the settings, the echo canceller, the capture chain with its
// optional second AGC, the audio-processing instance and the capture device with its
// microphone (group 0) and echo-reference (group 1) channel groups.
#include "audio_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_config.h"
#include "audio_process_ctx.h"
#include "board_trace.h"
#include "dravik.h"
#include "dravik_path.h"
#include "mi_ai.h"
#include "mi_sys.h"
#include "orvela_audio_process.h"

extern "C" {
audio_capture_state g_audio_capture;
int16_t *orv_ai_asp_out = nullptr;
}

namespace {

// The instance is made for the board's frames: 640 mono samples in and out per call.
bool instance_fits_frames(void *instance) {
    const audio_process_config &c = static_cast<audio_process_ctx *>(instance)->config;
    if (c.input_audio_framelen == DRAVIK_AUDIO_FRAME_SAMPLES && c.input_audio_channel == 1) return true;
    log_err("[%s %d] processing instance takes blocks of %d samples, %d channels; frames of %d mono "
            "samples pass unprocessed\n",
            "Mstar_AI_init", __LINE__, c.input_audio_framelen, c.input_audio_channel, DRAVIK_AUDIO_FRAME_SAMPLES);
    return false;
}

void release_instance() {
    if (g_audio_capture.instance) {
        orvela_audio_process_algo_uninit(g_audio_capture.instance);
        g_audio_capture.instance = nullptr;
    }
}

void release_asp_out() {
    free(orv_ai_asp_out);
    orv_ai_asp_out = nullptr;
}

void create_instance() {
    printf("[%s %d] tolvan orvela_audio_process_algo_init test \n", "Mstar_AI_init", __LINE__);
    // A start-up after a shut-down that could not finish finds the old instance still alive.
    release_instance();
    char path[512];
    int error = 0;
    void *instance = orvela_audio_process_algo_init(dravik_path(AUDIO_PROCESS_CONFIG_FILE, path, sizeof path), 1, &error);
    if (instance && !instance_fits_frames(instance)) {
        orvela_audio_process_algo_uninit(instance);
        instance = nullptr;
    }
    g_audio_capture.instance = instance;
}

int enable_group(int device, int group) {
    MI_SYS_ChnPort_t port = {E_MI_MODULE_ID_AI, static_cast<MI_U32>(device), static_cast<MI_U32>(group), 0};
    int ret = BOARD_TRACE_AS("audio_ai_chn_init", MI_SYS_SetChnOutputPortDepth(0, &port, 3, 5));
    if (ret != 0) return ret;
    return BOARD_TRACE_AS("audio_ai_chn_init", MI_AI_EnableChnGroup(device, group));
}

}  // namespace

extern "C" int audio_aec_init(void) {
    audio_aec_settings s;
    audio_config_read_aec(&s);
    g_audio_capture.aec = nullptr;
    if (s.cfg_present && s.cfg == 0) {
        log_info("[%s]aec is off\n", "audio_aec_init");
        return -1;
    }
    aec_config cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.comfort_noise_enable = s.noise_enable;
    cfg.delay_sample = s.delay_sample;
    memcpy(cfg.suppression_mode_freq, s.sup_freq, sizeof cfg.suppression_mode_freq);
    memcpy(cfg.suppression_mode_intensity, s.sup_intensity, sizeof cfg.suppression_mode_intensity);
    AudioAecProcessStruct init;
    memset(&init, 0, sizeof init);
    init.point_number = AUDIO_CAPTURE_BLOCK_SAMPLES;
    init.nearend_channel = 1;
    init.farend_channel = 1;
    init.sample_rate = 16000;

    void *buffer = audio_algo_buffer_get(&g_audio_capture.aec_buffer, IaaAec_GetBufferSize());
    void *aec = IaaAec_Init(buffer, &init);
    if (!aec) {
        puts("AEC init error\r");
        return -1;
    }
    puts("AEC init succeed\r");
    g_audio_capture.aec = aec;
    if (IaaAec_Config(aec, &cfg) != 0) {
        printf("Error occured in AEC config function ");
        return -1;  // the canceller runs with the settings it had
    }
    return 0;
}

extern "C" int audio_ai_apc_init(void) {
    static const audio_apc_chain_params params = {"ai_", "audio_ai_apc_init", "/tmp/ai_apc", 1, 0};
    return audio_apc_chain_init(&params, &g_audio_capture.chain);
}

extern "C" int audio_ai_chn_init(int device, int group) {
    audio_config_read_capture_device(&g_audio_capture.gains);
    const audio_capture_device_settings &g = g_audio_capture.gains;
    log_debug("ai_chn_if_gain=%d,%d\n", g.chn_if_gain[0], g.chn_if_gain[1]);
    log_debug("ai_motor_v_if_gain=%d,%d\n", g.motor_v_if_gain[0], g.motor_v_if_gain[1]);
    log_debug("ai_motor_h_if_gain=%d,%d\n", g.motor_h_if_gain[0], g.motor_h_if_gain[1]);
    log_debug("ai_chn_gain=%d\n", g.chn_gain);
    log_debug("ai_echo_gain=%d\n", g.echo_gain);

    MI_AI_Attr_t attr;
    memset(&attr, 0, sizeof attr);
    attr.enFormat = E_MI_AUDIO_BIT_WIDTH_16;
    attr.enSoundMode = E_MI_AUDIO_SOUND_MODE_MONO;
    attr.enSampleRate = E_MI_AUDIO_SAMPLE_RATE_16000;
    attr.u32PeriodSize = DRAVIK_AUDIO_FRAME_SAMPLES;
    attr.bInterleaved = 0;
    int ret;
    if ((ret = BOARD_TRACE(MI_AI_Open(device, &attr))) != 0) return ret;
    if ((ret = BOARD_TRACE(MI_AI_GetAttr(device, &attr))) != 0) return ret;
    log_info("[%s %d] enFormat=%d \n enSoundMode=%d \n enSampleRate=%d u32PeriodSize=%d bInterleaved=%d\n ",
             __func__, __LINE__, (int)attr.enFormat, (int)attr.enSoundMode, (int)attr.enSampleRate,
             (int)attr.u32PeriodSize, (int)attr.bInterleaved);

    // The road copies one whole frame out of it whatever period the device reports.
    size_t bytes = static_cast<size_t>(attr.u32PeriodSize) * 2;
    if (bytes < DRAVIK_AUDIO_FRAME_BYTES) bytes = DRAVIK_AUDIO_FRAME_BYTES;
    release_asp_out();
    orv_ai_asp_out = static_cast<int16_t *>(calloc(1, bytes));

    MI_U32 interfaces[1] = {E_MI_AI_IF_ADC_AB};
    if ((ret = BOARD_TRACE(MI_AI_AttachIf(device, interfaces, 1))) != 0) return ret;
    if ((ret = BOARD_TRACE(MI_AI_SetIfGain(E_MI_AI_IF_ADC_AB, g.chn_if_gain[0], g.chn_if_gain[1]))) != 0) return ret;
    MI_S8 chn_gain = g.chn_gain, echo_gain = g.echo_gain;
    if ((ret = BOARD_TRACE(MI_AI_SetGain(device, group, &chn_gain, 1))) != 0) return ret;
    if ((ret = BOARD_TRACE(MI_AI_SetGain(device, AUDIO_CAPTURE_GRP_ECHO, &echo_gain, 1))) != 0) return ret;
    if ((ret = enable_group(device, AUDIO_CAPTURE_GRP_ECHO)) != 0) return ret;
    return enable_group(device, group);
}

extern "C" int Mstar_AI_init(void) {
    audio_load_config_or_exit("Mstar_AI_init");
    int debug = 0;
    audio_config_read_int("audio_debug", &debug);
    audio_set_debug_enabled(debug);
    if (debug) audio_dump_init();

    int ret = audio_aec_init();
    log_info("audio_aec_init ret=%d\n", ret);
    ret |= audio_ai_apc_init();
    log_info("audio_apc_init ret=%d\n", ret);
    create_instance();
    ret |= audio_ai_chn_init(AUDIO_CAPTURE_DEV, AUDIO_CAPTURE_GRP_MIC);
    ret |= release_audio_config();
    if (ret != 0) log_err("%s error,ret=0x%x\n", "Mstar_AI_init", (unsigned)ret);
    return ret;
}

extern "C" int Mstar_AI_exit(void) {
    int ret;
    if ((ret = BOARD_TRACE(MI_AI_DisableChnGroup(AUDIO_CAPTURE_DEV, AUDIO_CAPTURE_GRP_ECHO))) != 0) return ret;
    if ((ret = BOARD_TRACE(MI_AI_DisableChnGroup(AUDIO_CAPTURE_DEV, AUDIO_CAPTURE_GRP_MIC))) != 0) return ret;
    if ((ret = BOARD_TRACE(MI_AI_Close(AUDIO_CAPTURE_DEV))) != 0) return ret;
    release_instance();
    release_asp_out();
    return 0;
}
