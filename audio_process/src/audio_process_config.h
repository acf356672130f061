// Settings of one audio-processing instance and the table-driven key=value parser that fills them.
#ifndef AUDIO_PROCESS_CONFIG_H
#define AUDIO_PROCESS_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_PROCESS_CONFIG_STRING_SIZE 256
#define AUDIO_PROCESS_CONFIG_LIST_MAX 8
#define AUDIO_PROCESS_CONFIG_LINE_SIZE 256
// The board's configuration file.
#define AUDIO_PROCESS_CONFIG_FILE "/mnt/data/kovra_a_asp_config.txt"

// Neural backend platforms named by backend_type. A configuration may name any number, which
// travels as the platform until a backend list finds none for it: in C++ the enumeration holds
// every int (as a C enumeration does), so such a number is a value, not undefined behaviour.
typedef enum orvela_ai_platform
#ifdef __cplusplus
    : int
#endif
{
    ORVELA_AI_PLATFORM_UNKNOWN = 0,
    ORVELA_AI_PLATFORM_ONNX = 1,
    ORVELA_AI_PLATFORM_SIGMASTAR = 2,
} orvela_ai_platform;

typedef struct audio_process_config {
    int frame_size;
    int shift_size;
    int input_audio_framelen;
    int input_audio_sample_rate;
    int input_audio_channel;
    uint32_t ipu_variable_buffersize;
    int enable_ai_aec;
    int enable_ai_ns;
    int enable_spl;
    int enable_dsp_aec;
    int enable_dsp_ns;
    int enable_dsp_cng;
    int enable_dsp_agc;
    int enable_dsp_tone_detector;
    int enable_noise_gate;
    int enable_pre_de_emphasis;
    float emphasis_alpha;
    int enable_limiter;
    int enable_afs;
    int enable_pre_agc;
    int enable_ai_sed;
    float dc_notch_radius;
    float dios_min_gain;
    float agc_desired_sum_power_dBth;
    float agc_sum_power_th;
    float agc_applied_gain_max_dB;
    float noise_gate_threshold;
    float noise_gate_scale_down;
    float limiter_amp_high_th;
    float limiter_desired_am;
    float limiter_threshold_ratio;
    float limiter_amp_inc;
    float limiter_amp_dec;
    float vad_trigger_th;
    float tone_local_energy_ratio_th;
    float tone_peak_ratio_th_low;
    float tone_min_psd_th;
    int pre_agc_targetLevelDbfs;
    int pre_agc_compressionGaindB;
    int mic_sensitivity_dBVPa;
    int spl_size;
    int backend_type;
    float sed_detection_threshold;
    int sed_stride_ms;
    char model_path[AUDIO_PROCESS_CONFIG_STRING_SIZE];
    char afs_log_path[AUDIO_PROCESS_CONFIG_STRING_SIZE];
    char sed_model_path[AUDIO_PROCESS_CONFIG_STRING_SIZE];
    int sed_event[AUDIO_PROCESS_CONFIG_LIST_MAX];
    int sed_event_count;
    int enable_ai_at;
    float at_detection_threshold;
    int at_stride_ms;
    char at_model_path[AUDIO_PROCESS_CONFIG_STRING_SIZE];
    int at_event[AUDIO_PROCESS_CONFIG_LIST_MAX];
    int at_event_count;
    int enable_mic_array;
    float mic_array_target_direction;
    int mic_array_mode;
    float mic_array_max_sup_db;
    int mic_array_mic_channels;
    float mic_array_mic_distance;
} audio_process_config;

// Every setter takes (record base, value text, field offset, size, count offset).
typedef void (*config_setter)(void *config, const char *value, uint32_t offset, uint32_t size,
                              uint32_t count_offset);

typedef struct config_mapping {
    const char *key;
    config_setter setter;
    uint32_t offset;        // byte offset of the field
    uint32_t size;          // 256 for strings, the list's maximum count, 0 otherwise
    uint32_t count_offset;  // byte offset of a list's count field, 0 otherwise
} config_mapping;

#define CONFIG_MAPPINGS_COUNT 59
extern const config_mapping config_mappings[CONFIG_MAPPINGS_COUNT];

void set_default_config(audio_process_config *config);
// Apply the key=value lines of a file or of a text. A NULL path, text or record is ignored;
// a file that cannot be opened logs an ERROR and leaves the record as it was.
void parse_config_file(const char *path, audio_process_config *config);
void parse_config_text(const char *text, audio_process_config *config);

void set_int(void *config, const char *value, uint32_t offset, uint32_t size, uint32_t count_offset);
void set_unsigned_int(void *config, const char *value, uint32_t offset, uint32_t size,
                      uint32_t count_offset);
void set_float(void *config, const char *value, uint32_t offset, uint32_t size, uint32_t count_offset);
void set_string(void *config, const char *value, uint32_t offset, uint32_t size, uint32_t count_offset);
void set_int_array(void *config, const char *value, uint32_t offset, uint32_t size,
                   uint32_t count_offset);
void set_float_array(void *config, const char *value, uint32_t offset, uint32_t size,
                     uint32_t count_offset);
void set_char(void *config, const char *value, uint32_t offset, uint32_t size, uint32_t count_offset);
void set_backend_type(void *config, const char *value, uint32_t offset, uint32_t size,
                      uint32_t count_offset);

typedef struct config_enum_entry {
    const char *name;
    int value;
} config_enum_entry;

// A name of the table (without regard to case, first match wins), else a whole decimal
// integer, else default_value.
int parse_enum_value(const char *value, const config_enum_entry *table, int count, int default_value);

// Skips leading white space, cuts trailing white space in place; NULL when nothing is left.
char *trim_whitespace(char *text);

#ifdef __cplusplus
}
#endif
#endif
