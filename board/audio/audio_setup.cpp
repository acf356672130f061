// The set-up steps capture and playback share: the settings file or the end of the process,
// the vendor processing chain (high-pass, noise reduction, equaliser, AGC with band curves)
// from the ai_ or ao_ keys, and its text dump of the active configuration.
#include "audio_setup.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_config.h"
#include "audio_settings.h"
#include "dravik.h"
#include "dravik_path.h"

namespace {

std::atomic<int> s_debug{0};

const char kTuningFile[] = "/mnt/data/NrJson.json";

// Samples per vendor block, channels, rate: the records every vendor Init takes.
AudioProcessInit process_init() {
    AudioProcessInit init;
    memset(&init, 0, sizeof init);
    init.point_number = 128;
    init.channel = 1;
    init.sample_rate = 16000;
    return init;
}

// Cutoff index of the high-pass: 80, 120, 150, 500 Hz. Anything else is logged and takes the
// default 150 Hz, so the chain keeps filtering as it would without the key.
unsigned hpf_index(const audio_apc_chain_params *p, int hz) {
    switch (hz) {
    case 80: return 0;
    case 120: return 1;
    case 150: return 2;
    case 500: return 3;
    default:
        log_err("[%s] %shpf_freq do not support %d\n", p->func, p->prefix, hz);
        return 2;
    }
}

void fill_records(const audio_apc_chain_params *p, const audio_chain_settings &s, AudioHpfConfig *hpf,
                  AudioAnrConfig *anr, AudioAgcConfig *agc, AudioEqConfig *eq) {
    memset(hpf, 0, sizeof *hpf);
    memset(anr, 0, sizeof *anr);
    memset(agc, 0, sizeof *agc);
    memset(eq, 0, sizeof *eq);
    hpf->hpf_enable = s.hpf_cfg;
    hpf->user_mode = static_cast<unsigned>(s.hpf_mode);
    hpf->cutoff_frequency = static_cast<int>(hpf_index(p, s.hpf_freq));

    anr->anr_enable = s.anr_cfg;
    anr->user_mode = static_cast<unsigned>(s.anr_mode);
    for (int i = 0; i < 6; ++i) anr->anr_intensity_band[i] = s.anr_intensityband[i];
    for (int i = 0; i < 7; ++i) anr->anr_intensity[i] = s.anr_intensity[i];
    anr->anr_smooth_level = static_cast<unsigned>(s.anr_smoothlevel);
    anr->anr_converge_speed = s.anr_speed;
    anr->anr_filter_mode = s.anr_filtermode;

    agc->agc_enable = s.agc_cfg;
    agc->user_mode = static_cast<unsigned>(s.agc_mode);
    agc->gain_max = s.agc_gainmax;
    agc->gain_min = s.agc_gainmin;
    agc->gain_init = s.agc_gaininit;
    agc->drop_gain_max = static_cast<unsigned>(s.agc_dropgainmax);
    agc->attack_time = static_cast<unsigned>(s.agc_attacktime);
    agc->release_time = static_cast<unsigned>(s.agc_releasetime);
    for (int i = 0; i < 7; ++i) {
        agc->compression_ratio_input[i] = s.agc_compressionratioinput[i];
        agc->compression_ratio_output[i] = s.agc_compressionratiooutput[i];
    }
    agc->drop_gain_threshold = s.agc_dropgainthreshold;
    agc->noise_gate_db = s.agc_noisegatedb;
    agc->noise_gate_attenuation_db = static_cast<unsigned>(s.agc_noisegateattenuationdb);
    agc->gain_step = static_cast<unsigned>(s.agc_gainstep);

    eq->eq_enable = s.eq_cfg;
    eq->user_mode = static_cast<unsigned>(s.eq_mode);
    for (int i = 0; i < AUDIO_EQ_GAINS; ++i) eq->eq_gain_db[i] = s.eq_gain_db[i];
}

void agc2_record(const audio_agc2_settings &s, AudioAgcConfig *agc) {
    memset(agc, 0, sizeof *agc);
    agc->agc_enable = s.cfg;
    agc->user_mode = static_cast<unsigned>(s.mode);
    agc->gain_max = s.gainmax;
    agc->gain_min = s.gainmin;
    agc->gain_init = s.gaininit;
    agc->drop_gain_max = static_cast<unsigned>(s.dropgainmax);
    agc->attack_time = static_cast<unsigned>(s.attacktime);
    agc->release_time = static_cast<unsigned>(s.releasetime);
    for (int i = 0; i < 7; ++i) {
        agc->compression_ratio_input[i] = s.compressionratioinput[i];
        agc->compression_ratio_output[i] = s.compressionratiooutput[i];
    }
    agc->drop_gain_threshold = s.dropgainthreshold;
    agc->noise_gate_db = s.noisegatedb;
    agc->noise_gate_attenuation_db = static_cast<unsigned>(s.noisegateattenuationdb);
    agc->gain_step = static_cast<unsigned>(s.gainstep);
}

// ---- text dump ----

// One block of the dump: formatted into a zeroed 512-byte buffer, shown on standard output and
// written with its NUL, as the dump's readers expect.
class DumpBlock {
public:
    char text[512];
    int len = 0;
    DumpBlock() { memset(text, 0, sizeof text); }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(text + len, sizeof text - len, fmt, ap);
        va_end(ap);
        if (n > 0) len += n;
        if (len > static_cast<int>(sizeof text) - 1) len = sizeof text - 1;
    }
    void emit(FILE *f) const {
        printf("%s", text);
        fwrite(text, strlen(text) + 1, 1, f);
    }
};

void add_agc_body(DumpBlock &b, const AudioAgcConfig &a) {
    b.add("user_mode=%u\ngain_max=%d\ngain_min=%d\ngain_init=%d\ndrop_gain_max=%u\nattack_time=%u\n"
          "release_time=%u\ncompression_ratio_input=[%hd,%hd,%hd,%hd,%hd,%hd,%hd]\n"
          "compression_ratio_output=[%hd,%hd,%hd,%hd,%hd,%hd,%hd]\ndrop_gain_threshold=%d\n"
          "noise_gate_db=%d\nnoise_gate_attenuation_db=%u\ngain_step=%u\n",
          (unsigned)a.user_mode, (int)a.gain_max, (int)a.gain_min, (int)a.gain_init,
          (unsigned)a.drop_gain_max, (unsigned)a.attack_time, (unsigned)a.release_time,
          (short)a.compression_ratio_input[0], (short)a.compression_ratio_input[1],
          (short)a.compression_ratio_input[2], (short)a.compression_ratio_input[3],
          (short)a.compression_ratio_input[4], (short)a.compression_ratio_input[5],
          (short)a.compression_ratio_input[6], (short)a.compression_ratio_output[0],
          (short)a.compression_ratio_output[1], (short)a.compression_ratio_output[2],
          (short)a.compression_ratio_output[3], (short)a.compression_ratio_output[4],
          (short)a.compression_ratio_output[5], (short)a.compression_ratio_output[6],
          (int)a.drop_gain_threshold, (int)a.noise_gate_db, (unsigned)a.noise_gate_attenuation_db,
          (unsigned)a.gain_step);
}

void write_text_dump(const audio_apc_chain_params *p, const audio_apc_chain *chain) {
    char path[512];
    FILE *f = fopen(dravik_path(p->dump_path, path, sizeof path), "w+");
    if (!f) {
        log_err("pelko: cannot create %s", p->dump_path);
        return;
    }
    AudioProcessInit init;
    AudioAnrConfig anr;
    AudioEqConfig eq;
    AudioHpfConfig hpf;
    AudioAgcConfig agc;
    memset(&init, 0, sizeof init);
    memset(&anr, 0, sizeof anr);
    memset(&eq, 0, sizeof eq);
    memset(&hpf, 0, sizeof hpf);
    memset(&agc, 0, sizeof agc);
    IaaApc_GetConfig(chain->apc, &init, &anr, &eq, &hpf, nullptr, nullptr, &agc);
    {
        DumpBlock b;
        b.add("point_number=%u channel=%u sample_rate=%d\n", (unsigned)init.point_number,
              (unsigned)init.channel, (int)init.sample_rate);
        b.emit(f);
    }
    {
        DumpBlock b;
        b.add("\n\nANR:\nanr_enable=%u\nuser_mode=%u\nanr_intensity_band=[%d,%d,%d,%d,%d,%d]\n"
              "anr_intensity=[%d,%d,%d,%d,%d,%d,%d]\nanr_smooth_level=%u\nanr_converge_speed=%d\n"
              "anr_filter_mode=%d\n",
              (unsigned)anr.anr_enable, (unsigned)anr.user_mode, (int)anr.anr_intensity_band[0],
              (int)anr.anr_intensity_band[1], (int)anr.anr_intensity_band[2], (int)anr.anr_intensity_band[3],
              (int)anr.anr_intensity_band[4], (int)anr.anr_intensity_band[5], (int)anr.anr_intensity[0],
              (int)anr.anr_intensity[1], (int)anr.anr_intensity[2], (int)anr.anr_intensity[3],
              (int)anr.anr_intensity[4], (int)anr.anr_intensity[5], (int)anr.anr_intensity[6],
              (unsigned)anr.anr_smooth_level, (int)anr.anr_converge_speed, (int)anr.anr_filter_mode);
        b.emit(f);
    }
    {
        DumpBlock b;
        b.add("\n\nEQ:\neq_enable=%u\nuser_mode=%u\neq_gain_db=[\n", (unsigned)eq.eq_enable,
              (unsigned)eq.user_mode);
        // Gains go in while the closing "]\n" and the NUL still fit behind them: the last comma
        // becomes the bracket and the line feed follows it.
        const int room = static_cast<int>(sizeof b.text) - 2;
        for (int i = 0; i < AUDIO_EQ_GAINS; ++i) {
            char gain[16];
            int n = snprintf(gain, sizeof gain, "%hd,", (short)eq.eq_gain_db[i]);
            if (b.len + n > room) break;
            memcpy(b.text + b.len, gain, n);
            b.len += n;
        }
        b.text[b.len - 1] = ']';
        b.text[b.len++] = '\n';
        b.emit(f);
    }
    {
        DumpBlock b;
        b.add("\n\nHPF:\nhpf_enable=%u\nuser_mode=%u\ncutoff_frequency=%d\n", (unsigned)hpf.hpf_enable,
              (unsigned)hpf.user_mode, (int)hpf.cutoff_frequency);
        b.emit(f);
    }
    {
        DumpBlock b;
        b.add("\n\nAGC:\nagc_enable=%u\n", (unsigned)agc.agc_enable);
        add_agc_body(b, agc);
        b.emit(f);
    }
    if (chain->agc2) {
        AudioAgcConfig agc2;
        memset(&agc2, 0, sizeof agc2);
        IaaAgc_GetConfig(chain->agc2, &init, &agc2);
        DumpBlock b;
        b.add("\n\nAGC2:\nagc2_enable=%u\n", (unsigned)agc2.agc_enable);
        add_agc_body(b, agc2);
        b.emit(f);
    }
    fclose(f);
}

}  // namespace

extern "C" {

int audio_load_config_or_exit(const char *setup) {
    if (load_audio_config() == 0) return 0;
    // Without its settings the board cannot run; the host's exit handlers still run.
    log_info("%s:exit(1)\n", setup);
    exit(1);
}

int audio_debug_enabled(void) { return s_debug.load(); }

void audio_set_debug_enabled(int on) { s_debug.store(on); }

void *audio_algo_buffer_get(audio_algo_buffer *b, size_t size) {
    if (!b || size == 0) return nullptr;
    if (b->data && b->size >= size) return b->data;
    free(b->data);
    b->data = malloc(size);
    b->size = b->data ? size : 0;
    return b->data;
}

void fill_agc2_config(AudioAgcConfig *config) {
    if (!config) return;
    audio_agc2_settings s;
    audio_config_read_agc2(&s, nullptr, nullptr);
    agc2_record(s, config);
}

int audio_apc_chain_init(const audio_apc_chain_params *p, audio_apc_chain *chain) {
    if (!p || !chain) return -1;
    chain->apc = nullptr;
    chain->agc2 = nullptr;

    audio_chain_settings cs;
    audio_config_read_chain(p->prefix, &cs);
    AudioHpfConfig hpf;
    AudioAnrConfig anr;
    AudioAgcConfig agc;
    AudioEqConfig eq;
    fill_records(p, cs, &hpf, &anr, &agc, &eq);

    AudioApcSwitch sw;
    memset(&sw, 0, sizeof sw);
    sw.anr_enable = cs.anr_cfg != 0;
    sw.eq_enable = cs.eq_cfg != 0;
    sw.dr_enable = 0;
    sw.vad_enable = 0;
    sw.agc_enable = cs.agc_cfg != 0;

    void *buffer = audio_algo_buffer_get(&chain->apc_buffer, static_cast<size_t>(IaaApc_GetBufferSize(&sw)));
    AudioProcessInit init = process_init();
    char tuning_path[512];
    dravik_path(kTuningFile, tuning_path, sizeof tuning_path);
    int tuning_size = 0;
    char *tuning = nullptr;
    if (p->capture) {
        tuning_size = static_cast<int>(IaaApc_GetJsonFileSize(tuning_path));
        tuning = static_cast<char *>(malloc(tuning_size > 0 ? static_cast<size_t>(tuning_size) : 1));
    }

    void *apc = IaaApc_Init(buffer, &init, &sw);
    if (!apc) {
        puts("APC init error\r");
        free(tuning);
        return -1;
    }
    puts("APC init succeed\r");
    chain->apc = apc;
    if (IaaApc_Config(apc, &anr, &eq, &hpf, nullptr, nullptr, &agc) == -1) {
        printf("Config Error!");
        if (p->drop_on_config_failure) chain->apc = nullptr;
        free(tuning);
        return -1;
    }

    if (!p->capture) {
        IaaApc_SetLowFreqCompressionRatioCurve(apc, cs.curves.low_in, cs.curves.low_out);
        IaaApc_SetMidFreqCompressionRatioCurve(apc, cs.curves.mid_in, cs.curves.mid_out);
        IaaApc_SetHighFreqCompressionRatioCurve(apc, cs.curves.high_in, cs.curves.high_out);
    } else {
        if (IaaApc_NrReadJson(apc, tuning, tuning_path, static_cast<unsigned>(tuning_size)) == -1) puts("IaaApc_NrReadJson fail ... ");
        else puts("IaaApc_NrReadJson succ ... ");

        audio_capture_band_settings band;
        audio_config_read_capture_band(&band);
        if (band.enable_present) {
            if (band.enable == 1 && band.freqband[0] != 0) {
                IaaApc_SetAgcFreqBand(apc, band.freqband);
                IaaApc_SetLowFreqCompressionRatioCurve(apc, cs.curves.low_in, cs.curves.low_out);
                IaaApc_SetMidFreqCompressionRatioCurve(apc, cs.curves.mid_in, cs.curves.mid_out);
                IaaApc_SetHighFreqCompressionRatioCurve(apc, cs.curves.high_in, cs.curves.high_out);
                log_info("[%s][%d], IaaApc Set FreqCompressionRatioCurve succ ... \n", p->func, __LINE__);
            } else {
                log_info("[%s][%d], IaaApc Set FreqCompressionRatioCurve fail, enable[%d] ... \n", p->func,
                         __LINE__, band.enable);
            }
        }

        // The second AGC's curves and band start from the chain's own values.
        audio_agc2_settings a2;
        audio_config_read_agc2(&a2, &cs, &band);
        if (a2.cfg_present && a2.cfg == 1) {
            void *agc2_buffer =
                audio_algo_buffer_get(&chain->agc2_buffer, static_cast<size_t>(IaaAgc_GetBufferSize()));
            AudioProcessInit agc2_init = process_init();
            chain->agc2 = IaaAgc_Init(agc2_buffer, &agc2_init);
            AudioAgcConfig agc2;
            agc2_record(a2, &agc2);
            IaaAgc_Config(chain->agc2, &agc2);
        }
        if (a2.enable_present && chain->agc2) {
            if (a2.enable == 1 && a2.freqband[0] != 0) {
                IaaAgc_SetAgcFreqBand(chain->agc2, a2.freqband);
                IaaAgc_SetLowFreqCompressionRatioCurve(chain->agc2, a2.curves.low_in, a2.curves.low_out);
                IaaAgc_SetMidFreqCompressionRatioCurve(chain->agc2, a2.curves.mid_in, a2.curves.mid_out);
                IaaAgc_SetHighFreqCompressionRatioCurve(chain->agc2, a2.curves.high_in, a2.curves.high_out);
                log_info("[%s][%d], IaaAgc Set FreqCompressionRatioCurve succ ... \n", p->func, __LINE__);
            } else {
                log_info("[%s][%d], IaaAgc Set FreqCompressionRatioCurve fail, enable[%d] ... \n", p->func,
                         __LINE__, a2.enable);
            }
        }
    }

    if (audio_debug_enabled()) write_text_dump(p, chain);
    free(tuning);
    return 0;
}

}  // extern "C"
