/*
 * Fills an audio_process_config record from key=value text, driven by a table that ties each key
 * to a setter and to the byte offset of its field. The file and text entry points cut their input
 * into lines and hand them to one line parser, which looks the key up and calls the row's setter
 * with the value as text. Only fields named by a line are written, so the defaults have to be set
 * first, and a later line for the same key replaces an earlier one. The setters convert without
 * range checks, so a parsed record may hold values that audio_process_check_mic_array refuses.
 */
#include "audio_process_config.h"

#include <ctype.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "orvela_log.h"

namespace {

// The lookup ignores case and stops at the first match, so rows whose names differ only in case
// must carry the same value. Several names may share a platform: SIGMASTAR and IPU give the same
// one.
const config_enum_entry kPlatformNames[] = {
    {"ORVELA_AI_PLATFORM_UNKNOWN", ORVELA_AI_PLATFORM_UNKNOWN},
    {"ORVELA_AI_PLATFORM_ONNX", ORVELA_AI_PLATFORM_ONNX},
    {"ORVELA_AI_PLATFORM_SIGMASTAR", ORVELA_AI_PLATFORM_SIGMASTAR},
    {"UNKNOWN", ORVELA_AI_PLATFORM_UNKNOWN},
    {"ONNX", ORVELA_AI_PLATFORM_ONNX},
    {"SIGMASTAR", ORVELA_AI_PLATFORM_SIGMASTAR},
    {"IPU", ORVELA_AI_PLATFORM_SIGMASTAR},
    {"onnx", ORVELA_AI_PLATFORM_ONNX},
    {"sigmastar", ORVELA_AI_PLATFORM_SIGMASTAR},
    {"ipu", ORVELA_AI_PLATFORM_SIGMASTAR},
};

// The offset counts bytes, hence the step through char *. Nothing checks T against the real field:
// a row pairing a float field with set_int would store integer bits in it.
template <typename T>
T *field(void *config, uint32_t offset) {
    return reinterpret_cast<T *>(static_cast<char *>(config) + offset);
}

// Splits a comma-separated list; pieces blank after trimming are skipped. strtok_r because two
// instances may parse their configurations at the same time.
template <typename T, typename Convert>
void set_array(void *config, const char *value, uint32_t offset, uint32_t size, uint32_t count_offset,
               Convert convert) {
    if (!config || !value) return;
    char buffer[AUDIO_PROCESS_CONFIG_STRING_SIZE];
    // strtok_r writes terminators into the text it splits and value is const, so the split runs on
    // a copy.
    snprintf(buffer, sizeof(buffer), "%s", value);
    T *list = field<T>(config, offset);
    int count = 0;
    char *save = nullptr;
    // Stopping at size entries keeps the list inside its field; further pieces are dropped. For
    // "3, ,7" with size 8 the blank piece is skipped, list[0] is 3, list[1] is 7 and the count
    // becomes 2.
    for (char *piece = strtok_r(buffer, ",", &save); piece && (uint32_t)count < size;
         piece = strtok_r(nullptr, ",", &save)) {
        char *item = trim_whitespace(piece);
        if (!item) continue;
        list[count++] = convert(item);
    }
    *field<int>(config, count_offset) = count;
}

// The key ends at the first '=', so the value may contain more of them: "a=b=c" gives key "a" and
// value "b=c". A key that is not in the table is passed over without a log line.
void parse_line(char *line, audio_process_config *config) {
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\0') return;
    char key_buf[100], value_buf[100];
    // Both parts need at least one character, so "key=" yields one conversion and is ignored
    // quietly. The widths of 99 leave room for the terminator in the 100-byte buffers.
    if (sscanf(line, "%99[^=]=%99[^\n]", key_buf, value_buf) != 2) return;
    char *key = trim_whitespace(key_buf);
    // Trimming also removes the '\r' that a file with CRLF line ends leaves after the value.
    char *value = trim_whitespace(value_buf);
    // Reached when one side is only white space; the field then keeps its value instead of being
    // converted to zero.
    if (!key || !value) {
        orvela_log_warn("Warning: Invalid format at line %s", line);
        return;
    }
    for (const config_mapping &row : config_mappings) {
        if (strcmp(row.key, key) == 0) {
            orvela_log_info("key:%s, value:%s", key, value);
            row.setter(config, value, row.offset, row.size, row.count_offset);
            return;
        }
    }
}

}  // namespace

// Key text and offset both come from the field name, so they cannot drift apart. The setter is
// picked by hand and has to fit the field's type.
#define ROW(name, setter) {#name, setter, (uint32_t)offsetof(audio_process_config, name), 0, 0}
#define STRING_ROW(name)                                                                  \
    {#name, set_string, (uint32_t)offsetof(audio_process_config, name), AUDIO_PROCESS_CONFIG_STRING_SIZE, 0}
// Needs a companion field: LIST_ROW(sed_event) also records the offset of sed_event_count, where
// the number of entries goes.
#define LIST_ROW(name)                                                                  \
    {#name, set_int_array, (uint32_t)offsetof(audio_process_config, name), AUDIO_PROCESS_CONFIG_LIST_MAX, \
     (uint32_t)offsetof(audio_process_config, name##_count)}

// The declared count must equal the number of rows. Too many rows do not compile, but too few
// leave rows with a NULL key, which parse_line would hand to strcmp.
extern "C" const config_mapping config_mappings[CONFIG_MAPPINGS_COUNT] = {
    ROW(frame_size, set_int),
    ROW(shift_size, set_int),
    ROW(input_audio_framelen, set_int),
    ROW(input_audio_channel, set_int),
    ROW(input_audio_sample_rate, set_int),
    ROW(ipu_variable_buffersize, set_unsigned_int),
    ROW(enable_ai_aec, set_int),
    ROW(enable_ai_ns, set_int),
    ROW(enable_spl, set_int),
    ROW(enable_dsp_aec, set_int),
    ROW(enable_afs, set_int),
    ROW(enable_pre_agc, set_int),
    ROW(enable_dsp_ns, set_int),
    ROW(enable_dsp_cng, set_int),
    ROW(enable_dsp_agc, set_int),
    ROW(enable_ai_sed, set_int),
    ROW(enable_ai_at, set_int),
    ROW(enable_dsp_tone_detector, set_int),
    ROW(enable_noise_gate, set_int),
    ROW(enable_limiter, set_int),
    ROW(enable_pre_de_emphasis, set_int),
    ROW(dc_notch_radius, set_float),
    ROW(emphasis_alpha, set_float),
    ROW(agc_desired_sum_power_dBth, set_float),
    ROW(agc_sum_power_th, set_float),
    ROW(agc_applied_gain_max_dB, set_float),
    ROW(vad_trigger_th, set_float),
    ROW(noise_gate_threshold, set_float),
    ROW(limiter_amp_high_th, set_float),
    ROW(limiter_desired_am, set_float),
    ROW(limiter_threshold_ratio, set_float),
    ROW(limiter_amp_inc, set_float),
    ROW(limiter_amp_dec, set_float),
    ROW(tone_local_energy_ratio_th, set_float),
    ROW(tone_peak_ratio_th_low, set_float),
    ROW(tone_min_psd_th, set_float),
    ROW(pre_agc_targetLevelDbfs, set_int),
    ROW(pre_agc_compressionGaindB, set_int),
    ROW(mic_sensitivity_dBVPa, set_int),
    ROW(spl_size, set_int),
    ROW(backend_type, set_backend_type),
    ROW(noise_gate_scale_down, set_float),
    ROW(sed_detection_threshold, set_float),
    ROW(sed_stride_ms, set_int),
    STRING_ROW(model_path),
    STRING_ROW(afs_log_path),
    STRING_ROW(sed_model_path),
    ROW(dios_min_gain, set_float),
    LIST_ROW(sed_event),
    ROW(at_detection_threshold, set_float),
    ROW(at_stride_ms, set_int),
    STRING_ROW(at_model_path),
    LIST_ROW(at_event),
    ROW(enable_mic_array, set_int),
    ROW(mic_array_target_direction, set_float),
    ROW(mic_array_mode, set_int),
    ROW(mic_array_max_sup_db, set_float),
    ROW(mic_array_mic_channels, set_int),
    ROW(mic_array_mic_distance, set_float),
};

extern "C" void set_default_config(audio_process_config *c) {
    if (!c) return;
    // Everything not set below is therefore off, zero or an empty string, the event lists and
    // their counts included.
    memset(c, 0, sizeof(*c));
    // At the default 16000 Hz a frame of 512 samples lasts 32 ms and a shift of 256 lasts 16 ms.
    c->frame_size = 512;
    c->shift_size = 256;
    c->input_audio_framelen = 640;
    c->input_audio_sample_rate = 16000;
    c->input_audio_channel = 1;
    c->enable_dsp_ns = 1;
    c->enable_dsp_agc = 1;
    c->enable_dsp_tone_detector = 1;
    c->enable_noise_gate = 1;
    c->emphasis_alpha = 0.95f;
    c->enable_limiter = 1;
    c->dc_notch_radius = 0.95f;
    c->dios_min_gain = 0.44f;
    c->agc_desired_sum_power_dBth = -70.0f;
    c->agc_sum_power_th = -70.0f;
    c->agc_applied_gain_max_dB = 15.0f;
    c->noise_gate_threshold = 0.001f;
    c->noise_gate_scale_down = 0.1f;
    c->limiter_amp_high_th = 40.0f;
    c->limiter_desired_am = 0.75f;
    c->limiter_threshold_ratio = 0.55f;
    c->limiter_amp_inc = 1.01f;
    c->limiter_amp_dec = 0.99f;
    c->vad_trigger_th = 0.4f;
    c->tone_local_energy_ratio_th = 0.9f;
    c->tone_peak_ratio_th_low = 7.0f;
    c->tone_min_psd_th = -20.0f;
    c->pre_agc_targetLevelDbfs = 3;
    c->pre_agc_compressionGaindB = 12;
    c->mic_sensitivity_dBVPa = -32;
    c->spl_size = 10;
    c->backend_type = ORVELA_AI_PLATFORM_ONNX;
    c->sed_detection_threshold = 0.2f;
    c->sed_stride_ms = 2000;
    snprintf(c->model_path, sizeof(c->model_path), "%s", "/tmp/tolvan/aec_stream_v10_fixed.sim_sgsimg.img");
    snprintf(c->sed_model_path, sizeof(c->sed_model_path), "%s", "/tmp/tolvan/sed_model_fixed.sim_sgsimg.img");
    c->at_detection_threshold = 0.1f;
    c->at_stride_ms = 10000;
    snprintf(c->at_model_path, sizeof(c->at_model_path), "%s", "/tmp/tolvan/ced_tiny_fixed.sim_sgsimg.img");
    c->mic_array_mode = 7;
    c->mic_array_max_sup_db = -15.0f;
    // input_audio_channel defaults to 1, so switching the array on takes a matching
    // input_audio_channel line as well, or audio_process_check_mic_array refuses the record.
    c->mic_array_mic_channels = 2;
    c->mic_array_mic_distance = 0.04f;
}

// Returns a pointer into the caller's own buffer, so the text must be writable and the result
// lives only as long as it does. The casts matter because isspace is undefined for negative char
// values.
extern "C" char *trim_whitespace(char *text) {
    if (!text) return nullptr;
    while (isspace((unsigned char)*text)) text++;
    if (*text == '\0') return nullptr;
    char *end = text + strlen(text) - 1;
    while (end > text && isspace((unsigned char)*end)) *end-- = '\0';
    return text;
}

// Text that does not start with a number stores 0, and trailing text is ignored: "12ms" stores 12.
extern "C" void set_int(void *config, const char *value, uint32_t offset, uint32_t, uint32_t) {
    if (config && value) *field<int>(config, offset) = atoi(value);
}

// Base 0 lets the prefix choose the base: "4096" and "0x1000" store the same value, while "010" is
// octal and stores 8.
extern "C" void set_unsigned_int(void *config, const char *value, uint32_t offset, uint32_t, uint32_t) {
    if (config && value) *field<uint32_t>(config, offset) = (uint32_t)strtoul(value, nullptr, 0);
}

// atof also accepts "nan" and "inf", so a float field can hold a value that is not finite.
extern "C" void set_float(void *config, const char *value, uint32_t offset, uint32_t, uint32_t) {
    if (config && value) *field<float>(config, offset) = (float)atof(value);
}

extern "C" void set_string(void *config, const char *value, uint32_t offset, uint32_t size, uint32_t) {
    if (!config || !value || size == 0) return;
    char *dst = field<char>(config, offset);
    // One byte is kept for the terminator: a size of 256 stores at most 255 characters.
    size_t n = strnlen(value, size - 1);
    memcpy(dst, value, n);
    dst[n] = '\0';
}

extern "C" void set_int_array(void *config, const char *value, uint32_t offset, uint32_t size,
                              uint32_t count_offset) {
    set_array<int>(config, value, offset, size, count_offset, [](const char *s) { return atoi(s); });
}

extern "C" void set_float_array(void *config, const char *value, uint32_t offset, uint32_t size,
                                uint32_t count_offset) {
    set_array<float>(config, value, offset, size, count_offset, [](const char *s) { return (float)atof(s); });
}

extern "C" void set_char(void *config, const char *value, uint32_t offset, uint32_t, uint32_t) {
    if (config && value) *field<char>(config, offset) = value[0];
}

// A NULL table goes straight to the number. The number need not belong to an entry: "9" returns 9,
// while "9x" and an empty text return default_value because the whole text must be consumed.
extern "C" int parse_enum_value(const char *value, const config_enum_entry *table, int count,
                                int default_value) {
    if (!value) return default_value;
    for (int i = 0; table && i < count; i++)
        if (strcasecmp(value, table[i].name) == 0) return table[i].value;
    char *end = nullptr;
    long number = strtol(value, &end, 10);
    if (end != value && *end == '\0') return (int)number;
    return default_value;
}

// An unrecognised name falls back to ONNX, not to UNKNOWN; UNKNOWN is stored only when the text
// names it or is "0".
extern "C" void set_backend_type(void *config, const char *value, uint32_t offset, uint32_t, uint32_t) {
    if (!config || !value) return;
    *field<int>(config, offset) = parse_enum_value(
        value, kPlatformNames, (int)(sizeof(kPlatformNames) / sizeof(kPlatformNames[0])), ORVELA_AI_PLATFORM_ONNX);
}

extern "C" void parse_config_file(const char *path, audio_process_config *config) {
    if (!path || !config) return;
    FILE *f = fopen(path, "r");
    if (!f) {
        orvela_log_error("Failed to open file %s \n", path);
        return;
    }
    // A physical line longer than the buffer arrives in pieces, each taken as a line.
    char line[AUDIO_PROCESS_CONFIG_LINE_SIZE];
    while (fgets(line, sizeof(line), f)) parse_line(line, config);
    fclose(f);
}

// Copies each line out because the text is const and parse_line needs a terminated string. An
// empty line becomes "" and is dropped there.
extern "C" void parse_config_text(const char *text, audio_process_config *config) {
    if (!text || !config) return;
    char line[AUDIO_PROCESS_CONFIG_LINE_SIZE];
    const char *p = text;
    while (*p) {
        const char *nl = strchr(p, '\n');
        size_t len = nl ? (size_t)(nl - p) : strlen(p);
        // Longer lines are cut; the rest of such a line is skipped.
        size_t take = len < sizeof(line) - 1 ? len : sizeof(line) - 1;
        memcpy(line, p, take);
        line[take] = '\0';
        parse_line(line, config);
        // The last line may lack its newline; it has been parsed by now, and there is no next line
        // to step to.
        if (!nl) break;
        p = nl + 1;
    }
}
