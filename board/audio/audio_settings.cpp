#include "audio_settings.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio_config.h"

namespace {

// Two's-complement truncation, as storing the parsed integer into a narrower field does.
int to_s32(long long v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
short to_s16(long long v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
signed char to_s8(long long v) { return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint64_t>(v))); }

template <typename T>
void log_values(const char *key, const T *values, int count) {
    std::string line;
    for (int i = 0; i < count; ++i) {
        if (i) line += ',';
        line += std::to_string(static_cast<long long>(values[i]));
    }
    log_debug("%s=%s\n", key, line.c_str());
}

// Reads a list text over values, each member truncated by conv; answers the numbers parsed.
template <typename T, typename Conv>
int read_list(const char *key, T *values, int count, Conv conv) {
    char text[AUDIO_CFG_TEXT_SIZE];
    if (!values || count < 1 || !audio_config_read_text(key, text, sizeof text)) return 0;
    long long parsed[AUDIO_EQ_GAINS];
    if (count > AUDIO_EQ_GAINS) count = AUDIO_EQ_GAINS;
    int n = audio_config_parse_ints(text, parsed, count);
    for (int i = 0; i < n; ++i) values[i] = conv(parsed[i]);
    log_values(key, values, count);
    return n;
}

std::string prefixed(const char *prefix, const char *key) { return std::string(prefix) + key; }

void read_int_key(const std::string &key, int *v) { audio_config_read_int(key.c_str(), v); }

void read_unsigned_key(const char *key, unsigned *v) {
    int t = static_cast<int>(*v);
    if (audio_config_read_int(key, &t)) *v = static_cast<unsigned>(t);
}

// stem is "ai_agc_", "ao_agc_" or "ai_agc2_".
void read_curves(const std::string &stem, audio_band_curves *c) {
    struct { const char *key; int *v; } keys[] = {
        {"compressratio_low_in", c->low_in}, {"compressratio_low_out", c->low_out},
        {"compressratio_mid_in", c->mid_in}, {"compressratio_mid_out", c->mid_out},
        {"compressratio_high_in", c->high_in}, {"compressratio_high_out", c->high_out},
    };
    for (auto &k : keys) audio_config_read_list((stem + k.key).c_str(), k.v, 7);
}

void default_curves(audio_band_curves *c) {
    static const int points_in[7] = {-80, -60, -40, -20, 0, 0, 0};
    for (int i = 0; i < 7; ++i) {
        c->low_in[i] = c->mid_in[i] = c->mid_out[i] = c->high_in[i] = c->high_out[i] = points_in[i];
        c->low_out[i] = -5;
    }
}

const short kCompressionIn[7] = {-65, -55, -48, -25, -18, -12, 0};
const short kCompressionOut[7] = {-65, -50, -27, -12, -1, -1, -1};

// Enable switches are texts that must read as the number 1.
void read_enable(const char *key, int *present, int *value) {
    char text[AUDIO_CFG_TEXT_SIZE];
    if (!audio_config_read_text(key, text, sizeof text)) return;
    long long n = 0;
    audio_config_parse_ints(text, &n, 1);
    *present = 1;
    *value = to_s32(n);
    log_debug("%s=%s\n", key, text);
}

}  // namespace

extern "C" int audio_config_parse_ints(const char *text, long long *values, int max) {
    if (!text || !values) return 0;
    const char *p = text;
    int n = 0;
    while (n < max) {
        if (n > 0) {
            if (*p != ',') break;
            ++p;
        }
        const char *q = p;
        while (isspace(static_cast<unsigned char>(*q))) ++q;
        bool negative = false;
        if (*q == '+' || *q == '-') negative = (*q++ == '-');
        if (!isdigit(static_cast<unsigned char>(*q))) break;
        unsigned long long mag = 0;
        bool saturated = false;
        for (; isdigit(static_cast<unsigned char>(*q)); ++q) {
            unsigned d = static_cast<unsigned>(*q - '0');
            if (mag > (static_cast<unsigned long long>(LLONG_MAX) - d) / 10) saturated = true;
            else mag = mag * 10 + d;
        }
        long long v;
        if (saturated) v = negative ? LLONG_MIN : LLONG_MAX;
        else v = negative ? -static_cast<long long>(mag) : static_cast<long long>(mag);
        values[n++] = v;
        p = q;
    }
    return n;
}

extern "C" int audio_config_read_int(const char *key, int *value) {
    int v = 0;
    if (!value || get_audio_config(key, &v, sizeof v, AUDIO_CFG_TYPE_INT) != 0) return 0;
    *value = v;
    log_debug("%s=%d\n", key, v);
    return 1;
}

extern "C" int audio_config_read_text(const char *key, char *buf, unsigned size) {
    return buf && get_audio_config(key, buf, size, AUDIO_CFG_TYPE_TEXT) == 0;
}

extern "C" int audio_config_read_list(const char *key, int *values, int count) {
    return read_list(key, values, count, to_s32);
}

extern "C" int audio_config_read_list16(const char *key, short *values, int count) {
    return read_list(key, values, count, to_s16);
}

extern "C" int audio_config_read_pair(const char *key, int pair[2]) {
    return read_list(key, pair, 2, to_s32);
}

extern "C" void audio_config_read_capture_device(audio_capture_device_settings *s) {
    if (!s) return;
    *s = audio_capture_device_settings{{0, 11}, {0, 8}, {0, 9}, -10, -10};
    // The three interface-gain pairs share one parsed pair: a single number takes its second
    // number from the previous pair key read.
    int shared[2] = {0, 0};
    struct { const char *key; signed char *gain; } pairs[] = {
        {"ai_chn_if_gain", s->chn_if_gain},
        {"ai_motor_v_if_gain", s->motor_v_if_gain},
        {"ai_motor_h_if_gain", s->motor_h_if_gain},
    };
    for (auto &p : pairs) {
        char text[AUDIO_CFG_TEXT_SIZE];
        if (!audio_config_read_text(p.key, text, sizeof text)) continue;
        long long parsed[2];
        int n = audio_config_parse_ints(text, parsed, 2);
        for (int i = 0; i < n; ++i) shared[i] = to_s32(parsed[i]);
        p.gain[0] = to_s8(shared[0]);
        p.gain[1] = to_s8(shared[1]);
        log_debug("%s=%d,%d\n", p.key, p.gain[0], p.gain[1]);
    }
    int v;
    if (audio_config_read_int("ai_chn_gain", &v)) s->chn_gain = to_s8(v);
    if (audio_config_read_int("ai_echo_gain", &v)) s->echo_gain = to_s8(v);
}

extern "C" void audio_config_read_aec(audio_aec_settings *s) {
    if (!s) return;
    *s = audio_aec_settings{0, 1, 0, 0, {20, 40, 60, 80, 100, 120}, {4, 4, 4, 4, 4, 4, 4}};
    if (audio_config_read_int("ai_aec_cfg", &s->cfg)) s->cfg_present = 1;
    read_unsigned_key("ai_aec_noiseenable", &s->noise_enable);
    int v;
    if (audio_config_read_int("ai_aec_delaysample", &v)) s->delay_sample = to_s16(v);
    audio_config_read_list("ai_aec_supfreq", s->sup_freq, 6);
    audio_config_read_list("ai_aec_supintensity", s->sup_intensity, 7);
}

extern "C" void audio_config_read_chain(const char *prefix, audio_chain_settings *s) {
    if (!s) return;
    bool capture = prefix && strcmp(prefix, "ai_") == 0;
    bool playback = prefix && strcmp(prefix, "ao_") == 0;
    audio_chain_settings d{};
    d.hpf_cfg = 1; d.hpf_mode = 1; d.hpf_freq = 150;
    d.anr_cfg = 1; d.anr_mode = 1; d.anr_filtermode = 0;
    const int band[6] = {3, 24, 40, 64, 80, 128}, intensity[7] = {0, 30, 0, 30, 0, 30, 0};
    memcpy(d.anr_intensityband, band, sizeof band);
    memcpy(d.anr_intensity, intensity, sizeof intensity);
    d.anr_smoothlevel = 10; d.anr_speed = 2;
    d.agc_cfg = 1; d.agc_mode = capture ? 2 : 1;
    d.agc_gainmax = 40; d.agc_gainmin = -10; d.agc_gaininit = 12;
    d.agc_dropgainmax = 36; d.agc_attacktime = 1; d.agc_releasetime = 1;
    memcpy(d.agc_compressionratioinput, kCompressionIn, sizeof kCompressionIn);
    memcpy(d.agc_compressionratiooutput, kCompressionOut, sizeof kCompressionOut);
    d.agc_dropgainthreshold = -5; d.agc_noisegatedb = -80;
    d.agc_noisegateattenuationdb = 0; d.agc_gainstep = 1;
    d.eq_cfg = 1; d.eq_mode = 1;
    default_curves(&d.curves);
    *s = d;
    if (!capture && !playback) return;

    struct { const char *key; int *v; } ints[] = {
        {"hpf_cfg", &s->hpf_cfg}, {"hpf_mode", &s->hpf_mode}, {"hpf_freq", &s->hpf_freq},
        {"anr_cfg", &s->anr_cfg}, {"anr_mode", &s->anr_mode}, {"anr_filtermode", &s->anr_filtermode},
        {"anr_smoothlevel", &s->anr_smoothlevel}, {"anr_speed", &s->anr_speed},
        {"agc_cfg", &s->agc_cfg}, {"agc_mode", &s->agc_mode}, {"agc_gainmax", &s->agc_gainmax},
        {"agc_gainmin", &s->agc_gainmin}, {"agc_gaininit", &s->agc_gaininit},
        {"agc_dropgainmax", &s->agc_dropgainmax}, {"agc_attacktime", &s->agc_attacktime},
        {"agc_releasetime", &s->agc_releasetime}, {"agc_dropgainthreshold", &s->agc_dropgainthreshold},
        {"agc_noisegatedb", &s->agc_noisegatedb},
        {"agc_noisegateattenuationdb", &s->agc_noisegateattenuationdb},
        {"agc_gainstep", &s->agc_gainstep}, {"eq_cfg", &s->eq_cfg}, {"eq_mode", &s->eq_mode},
    };
    for (auto &k : ints) read_int_key(prefixed(prefix, k.key), k.v);
    audio_config_read_list(prefixed(prefix, "anr_intensityband").c_str(), s->anr_intensityband, 6);
    audio_config_read_list(prefixed(prefix, "anr_intensity").c_str(), s->anr_intensity, 7);
    audio_config_read_list16(prefixed(prefix, "agc_compressionratioinput").c_str(),
                             s->agc_compressionratioinput, 7);
    audio_config_read_list16(prefixed(prefix, "agc_compressionratiooutput").c_str(),
                             s->agc_compressionratiooutput, 7);
    // Key k holds gains 10k to 10k+9; the last key holds the nine gains 120 to 128.
    for (int k = 0; k <= 12; ++k) {
        char key[16];
        snprintf(key, sizeof key, "%seq_gaindb%d", prefix, k);
        char text[AUDIO_CFG_TEXT_SIZE];
        if (!audio_config_read_text(key, text, sizeof text)) continue;
        log_debug("%s=%s\n", key, text);
        long long parsed[10];
        int n = audio_config_parse_ints(text, parsed, k == 12 ? 9 : 10);
        for (int i = 0; i < n; ++i) s->eq_gain_db[10 * k + i] = to_s16(parsed[i]);
    }
    read_curves(prefixed(prefix, "agc_"), &s->curves);
}

extern "C" void audio_config_read_capture_band(audio_capture_band_settings *s) {
    if (!s) return;
    *s = audio_capture_band_settings{{0, 0, 0}, 0, 0};
    audio_config_read_list("ai_agc_freqband", s->freqband, 3);
    read_enable("ai_agc_freqcompratio_enable", &s->enable_present, &s->enable);
}

extern "C" void audio_config_read_agc2(audio_agc2_settings *s, const audio_chain_settings *capture,
                                       const audio_capture_band_settings *band) {
    if (!s) return;
    audio_agc2_settings d{};
    d.cfg = 1; d.mode = 2;
    d.gainmax = 40; d.gainmin = -10; d.gaininit = 12; d.dropgainmax = 36;
    d.attacktime = 1; d.releasetime = 1;
    memcpy(d.compressionratioinput, kCompressionIn, sizeof kCompressionIn);
    memcpy(d.compressionratiooutput, kCompressionOut, sizeof kCompressionOut);
    d.dropgainthreshold = -5; d.noisegatedb = -80; d.noisegateattenuationdb = 0; d.gainstep = 1;
    if (capture) d.curves = capture->curves;
    else default_curves(&d.curves);
    if (band) memcpy(d.freqband, band->freqband, sizeof d.freqband);
    *s = d;
    if (audio_config_read_int("ai_agc2_cfg", &s->cfg)) s->cfg_present = 1;
    struct { const char *key; int *v; } ints[] = {
        {"ai_agc2_mode", &s->mode}, {"ai_agc2_gainmax", &s->gainmax}, {"ai_agc2_gainmin", &s->gainmin},
        {"ai_agc2_gaininit", &s->gaininit}, {"ai_agc2_dropgainmax", &s->dropgainmax},
        {"ai_agc2_attacktime", &s->attacktime}, {"ai_agc2_releasetime", &s->releasetime},
        {"ai_agc2_dropgainthreshold", &s->dropgainthreshold}, {"ai_agc2_noisegatedb", &s->noisegatedb},
        {"ai_agc2_noisegateattenuationdb", &s->noisegateattenuationdb},
        {"ai_agc2_gainstep", &s->gainstep},
    };
    for (auto &k : ints) audio_config_read_int(k.key, k.v);
    audio_config_read_list16("ai_agc2_compressionratioinput", s->compressionratioinput, 7);
    audio_config_read_list16("ai_agc2_compressionratiooutput", s->compressionratiooutput, 7);
    read_curves("ai_agc2_", &s->curves);
    audio_config_read_list("ai_agc2_freqcompratio_band", s->freqband, 3);
    read_enable("ai_agc2_freqcompratio_enable", &s->enable_present, &s->enable);
}

extern "C" void audio_config_read_playback_device(audio_playback_device_settings *s) {
    if (!s) return;
    *s = audio_playback_device_settings{{15, 15}, {0, 0}};
    audio_config_read_pair("ao_volume", s->volume);
    audio_config_read_pair("ao_if_volume", s->if_volume);
}
