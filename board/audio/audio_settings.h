// Readers of the audio settings file's keys, each over its built-in default. The file must be
// loaded (load_audio_config) while they run; a missing key, an empty text or a text too long
// for the 64-byte reader buffer leaves the default and logs nothing. Each value read is logged
// through log_debug as key=value.
#ifndef AUDIO_SETTINGS_H
#define AUDIO_SETTINGS_H

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_CFG_TEXT_SIZE 64   // readers' buffer for lists, pairs and texts
#define AUDIO_EQ_GAINS 129

// Parses up to max decimal numbers separated by commas, as "%d,%d,...": blanks may precede a
// number (so may follow a comma) but not a comma. Answers how many were parsed. A number too
// large for 64 bits saturates; callers truncate to their width.
int audio_config_parse_ints(const char *text, long long *values, int max);

// Integer key (C syntax: decimal, 0x hexadecimal, leading-0 octal; not a number reads 0).
// Answers 1 when found and stored, 0 when absent (value left alone).
int audio_config_read_int(const char *key, int *value);
// Text key copied into buf (at most size bytes with the NUL); answers 1 when copied.
int audio_config_read_text(const char *key, char *buf, unsigned size);
// Lists over their defaults, 32-bit or truncated to 16-bit members; answer the numbers parsed
// (0 when the key is absent). A short list leaves the remaining members as they were.
int audio_config_read_list(const char *key, int *values, int count);
int audio_config_read_list16(const char *key, short *values, int count);
// "L,R" over pair's current values; answers the numbers parsed.
int audio_config_read_pair(const char *key, int pair[2]);

// Capture device: interface-gain pairs and channel-group gains, signed 8-bit each.
typedef struct audio_capture_device_settings {
    signed char chn_if_gain[2];      // ai_chn_if_gain, 0,11
    signed char motor_v_if_gain[2];  // ai_motor_v_if_gain, 0,8
    signed char motor_h_if_gain[2];  // ai_motor_h_if_gain, 0,9
    signed char chn_gain;            // ai_chn_gain, -10
    signed char echo_gain;           // ai_echo_gain, -10
} audio_capture_device_settings;

// Echo canceller (ai_aec_*).
typedef struct audio_aec_settings {
    int cfg_present;          // ai_aec_cfg found
    int cfg;                  // its value (on when absent)
    unsigned noise_enable;    // ai_aec_noiseenable, 0
    short delay_sample;       // ai_aec_delaysample, 0
    int sup_freq[6];          // ai_aec_supfreq, 20,40,60,80,100,120
    int sup_intensity[7];     // ai_aec_supintensity, 4 each
} audio_aec_settings;

// One band-compression curve set: low, mid and high input and output points.
typedef struct audio_band_curves {
    int low_in[7], low_out[7], mid_in[7], mid_out[7], high_in[7], high_out[7];
} audio_band_curves;

// A processing chain, read with prefix "ai_" (capture) or "ao_" (playback).
typedef struct audio_chain_settings {
    int hpf_cfg, hpf_mode, hpf_freq;                   // 1, 1, 150 (Hz)
    int anr_cfg, anr_mode, anr_filtermode;             // 1, 1, 0
    int anr_intensityband[6];                          // 3,24,40,64,80,128
    int anr_intensity[7];                              // 0,30,0,30,0,30,0
    int anr_smoothlevel, anr_speed;                    // 10, 2
    int agc_cfg, agc_mode;                             // 1, 2 capture / 1 playback
    int agc_gainmax, agc_gainmin, agc_gaininit;        // 40, -10, 12
    int agc_dropgainmax, agc_attacktime, agc_releasetime;  // 36, 1, 1
    short agc_compressionratioinput[7];                // -65,-55,-48,-25,-18,-12,0
    short agc_compressionratiooutput[7];               // -65,-50,-27,-12,-1,-1,-1
    int agc_dropgainthreshold, agc_noisegatedb;        // -5, -80
    int agc_noisegateattenuationdb, agc_gainstep;      // 0, 1
    int eq_cfg, eq_mode;                               // 1, 1
    short eq_gain_db[AUDIO_EQ_GAINS];                  // 0 each
    audio_band_curves curves;                          // low -80..0 / -5 each, mid and high -80..0
} audio_chain_settings;

// The capture chain's frequency bands (ai_agc_freqband, ai_agc_freqcompratio_enable).
typedef struct audio_capture_band_settings {
    int freqband[3];          // 0,0,0
    int enable_present;       // ai_agc_freqcompratio_enable found
    int enable;               // its text read as a number
} audio_capture_band_settings;

// The second AGC (ai_agc2_*).
typedef struct audio_agc2_settings {
    int cfg_present, cfg;     // ai_agc2_cfg (absent: no second AGC; agc_enable 1)
    int mode;                 // 2
    int gainmax, gainmin, gaininit, dropgainmax, attacktime, releasetime;  // 40,-10,12,36,1,1
    short compressionratioinput[7], compressionratiooutput[7];
    int dropgainthreshold, noisegatedb, noisegateattenuationdb, gainstep;  // -5,-80,0,1
    audio_band_curves curves; // the capture chain's curves unless set
    int freqband[3];          // ai_agc2_freqcompratio_band, ai_agc_freqband unless set
    int enable_present, enable;  // ai_agc2_freqcompratio_enable
} audio_agc2_settings;

// Playback device (ao_volume 15,15 and ao_if_volume 0,0; held as signed 8-bit by the device).
typedef struct audio_playback_device_settings {
    int volume[2];
    int if_volume[2];
} audio_playback_device_settings;

void audio_config_read_capture_device(audio_capture_device_settings *s);
void audio_config_read_aec(audio_aec_settings *s);
// prefix "ai_" or "ao_"; any other prefix reads nothing and leaves the playback defaults.
void audio_config_read_chain(const char *prefix, audio_chain_settings *s);
void audio_config_read_capture_band(audio_capture_band_settings *s);
// capture and band give the defaults of the curves and the band boundaries (NULL: built-in ones).
void audio_config_read_agc2(audio_agc2_settings *s, const audio_chain_settings *capture,
                            const audio_capture_band_settings *band);
void audio_config_read_playback_device(audio_playback_device_settings *s);

#ifdef __cplusplus
}
#endif
#endif
