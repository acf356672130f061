/* The vendor's audio algorithms: echo canceller (IaaAec), processing chain (IaaApc: high-pass
 * filter, noise reduction, equaliser, AGC with band compression curves) and a stand-alone AGC
 * (IaaAgc). Each instance lives in a working buffer of GetBufferSize bytes that the caller
 * allocates; Init answers the handle (NULL on failure). Run works in place on one block of
 * point_number (128) signed 16-bit mono samples at 16000 Hz. Other calls answer 0 on success
 * and -1 on failure (a NULL or unknown handle, a NULL record, a value out of range; a refused
 * record leaves the settings as they were). */
#ifndef AUDIO_ALGO_H
#define AUDIO_ALGO_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- records ---- */

typedef struct {
    unsigned int point_number;    /* samples per block: 128 */
    unsigned int nearend_channel; /* microphone channels: 1 */
    unsigned int farend_channel;  /* echo reference channels: 1 */
    int sample_rate;              /* 16000 */
} AudioAecProcessStruct;

/* The echo canceller's settings. */
typedef struct {
    unsigned int comfort_noise_enable;  /* 1 adds a faint noise floor where echo was removed */
    short delay_sample;                 /* the reference is delayed by this many samples, 0..4096 */
    int suppression_mode_freq[6];       /* band boundaries (stored) */
    int suppression_mode_intensity[7];  /* residual echo suppression per band, 0..15 */
} aec_config;

typedef struct {
    unsigned int point_number; /* 128 */
    unsigned int channel;      /* 1 */
    int sample_rate;           /* 16000 */
} AudioProcessInit;

/* Which stages of the chain exist (and so what its buffer must hold). */
typedef struct {
    unsigned int anr_enable;
    unsigned int eq_enable;
    unsigned int dr_enable;
    unsigned int vad_enable;
    unsigned int agc_enable;
} AudioApcSwitch;

typedef struct {
    unsigned int anr_enable;
    unsigned int user_mode;
    int anr_intensity_band[6];
    int anr_intensity[7];          /* suppression depth in dB, 0..30; the largest is used */
    unsigned int anr_smooth_level;
    int anr_converge_speed;
    int anr_filter_mode;
} AudioAnrConfig;

typedef struct {
    unsigned int eq_enable;
    unsigned int user_mode;
    short eq_gain_db[129]; /* gain in dB at k x 62.5 Hz, -50..+20 */
} AudioEqConfig;

typedef enum {
    AUDIO_HPF_FREQ_80 = 0,
    AUDIO_HPF_FREQ_120 = 1,
    AUDIO_HPF_FREQ_150 = 2,
    AUDIO_HPF_FREQ_500 = 3,
} AudioHpfFreq_e;

typedef struct {
    unsigned int hpf_enable;
    unsigned int user_mode;
    int cutoff_frequency; /* AudioHpfFreq_e */
} AudioHpfConfig;

/* Levels are dB RMS relative to full scale (a full-scale sine is -3 dB). */
typedef struct {
    unsigned int agc_enable;
    unsigned int user_mode;
    int gain_max;                       /* dB */
    int gain_min;                       /* dB */
    int gain_init;                      /* dB */
    unsigned int drop_gain_max;         /* dB the gain may fall at once on a sudden peak */
    unsigned int attack_time;           /* blocks between two steps down */
    unsigned int release_time;          /* blocks between two steps up */
    short compression_ratio_input[7];   /* input levels of the curve, rising */
    short compression_ratio_output[7];  /* output level for each input level */
    int drop_gain_threshold;            /* output level (dB) above which the gain drops at once */
    int noise_gate_db;                  /* input level (dB) below which the gate closes */
    unsigned int noise_gate_attenuation_db; /* dB taken off while the gate is closed */
    unsigned int gain_step;             /* dB per step */
} AudioAgcConfig;

/* ---- echo canceller ---- */
unsigned int IaaAec_GetBufferSize(void);
void *IaaAec_Init(void *working_buffer, const AudioAecProcessStruct *aec_struct);
int IaaAec_Config(void *handle, const aec_config *config);
/* Removes the echo of the 128 reference samples (only read) from the 128 microphone samples. */
int IaaAec_Run(void *handle, short *mic, const short *echo);

/* ---- processing chain ---- */
unsigned int IaaApc_GetBufferSize(const AudioApcSwitch *apc_switch);
/* Size in bytes of the noise-reduction tuning file, 0 when it cannot be read. */
unsigned int IaaApc_GetJsonFileSize(const char *json_path);
void *IaaApc_Init(void *working_buffer, const AudioProcessInit *init, const AudioApcSwitch *apc_switch);
/* The two unused slots take NULL. */
int IaaApc_Config(void *handle, const AudioAnrConfig *anr, const AudioEqConfig *eq, const AudioHpfConfig *hpf,
                  void *dr_config, void *vad_config, const AudioAgcConfig *agc);
/* Reads the tuning file (a flat JSON object of numbers) through the caller's buffer of size bytes. */
int IaaApc_NrReadJson(void *handle, void *json_buffer, const char *json_path, unsigned int size);
/* Band boundaries in Hz: below band[0], band[0]..band[1], band[1]..band[2]. */
int IaaApc_SetAgcFreqBand(void *handle, const int band[3]);
int IaaApc_SetLowFreqCompressionRatioCurve(void *handle, const int curve_in[7], const int curve_out[7]);
int IaaApc_SetMidFreqCompressionRatioCurve(void *handle, const int curve_in[7], const int curve_out[7]);
int IaaApc_SetHighFreqCompressionRatioCurve(void *handle, const int curve_in[7], const int curve_out[7]);
int IaaApc_Run(void *handle, short *block);
/* Copies the noise reduction's output of the last run (128 samples). */
int IaaApc_GetNrResult(void *handle, short *nr_out);
int IaaApc_GetConfig(void *handle, AudioProcessInit *init, AudioAnrConfig *anr, AudioEqConfig *eq,
                     AudioHpfConfig *hpf, void *dr_config, void *vad_config, AudioAgcConfig *agc);

/* ---- stand-alone AGC ---- */
unsigned int IaaAgc_GetBufferSize(void);
void *IaaAgc_Init(void *working_buffer, const AudioProcessInit *init);
int IaaAgc_Config(void *handle, const AudioAgcConfig *agc);
int IaaAgc_SetAgcFreqBand(void *handle, const int band[3]);
int IaaAgc_SetLowFreqCompressionRatioCurve(void *handle, const int curve_in[7], const int curve_out[7]);
int IaaAgc_SetMidFreqCompressionRatioCurve(void *handle, const int curve_in[7], const int curve_out[7]);
int IaaAgc_SetHighFreqCompressionRatioCurve(void *handle, const int curve_in[7], const int curve_out[7]);
int IaaAgc_Run(void *handle, short *block);
int IaaAgc_GetConfig(void *handle, AudioProcessInit *init, AudioAgcConfig *agc);

#ifdef __cplusplus
}
#endif
#endif
