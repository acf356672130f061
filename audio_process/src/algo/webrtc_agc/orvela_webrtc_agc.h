// Digital automatic gain control for 16-bit mono audio, fixed point.
//
// A compressor curve with an optional limiter (32 entries, Q16) is built from a target level
// and a compression gain; per frame a fast and a slow envelope detector pick the gain off the
// curve, a voice-activity detector gates it down while there is no speech, an overload limit
// keeps the output in range, and the gain is applied with per-sample interpolation.
// Frames: 80 samples at 8000 Hz, 160 samples at 16000, 32000 and 48000 Hz (the two upper rates
// are processed exactly as 16000 Hz).
//
// The entry points keep the names of the algorithm this one follows; the instance layout below
// is public so that callers and tests can look at the state, but callers only need the handle.
#ifndef ORVELA_WEBRTC_AGC_H
#define ORVELA_WEBRTC_AGC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int16_t targetLevelDbfs;    // dB below full scale, 0 ... 31
    int16_t compressionGaindB;  // dB, at most 90
    uint8_t limiterEnable;      // 0 or 1
} agc_digital_config;

// Last-error codes of the instance.
enum {
    AGC_ERR_CONFIG_INIT = 18000,     // configuration failed during init
    AGC_ERR_NOT_INITIALISED = 18002,
    AGC_ERR_NULL_OUTPUT = 18003,
    AGC_ERR_BAD_PARAMETER = 18004,
};

// Value of the initialised mark once init has run.
#define AGC_INIT_MARK 42
// Largest compression gain whose curve fits the gain table and the 32-bit curve values.
#define AGC_MAX_COMPRESSION_GAIN_DB 90

typedef struct {
    int32_t decimator[8];  // all-pass states of the 2:1 decimator
    int16_t hp_state;
    int16_t counter;
    int16_t log_ratio;     // Q10
    int16_t mean_long;     // Q10
    int32_t var_long;      // Q8
    int16_t std_long;      // Q10
    int16_t mean_short;    // Q10
    int32_t var_short;     // Q8
    int16_t std_short;     // Q10
} agc_vad_state;

typedef struct {
    int32_t slow_env;
    int32_t fast_env;
    int32_t gain;          // Q16, the gain at the end of the previous frame
    int32_t curve[32];     // Q16, indexed by the leading zeros of the level
    int16_t gate_prev;
    agc_vad_state vad;
} agc_digital_state;

typedef struct {
    uint32_t sample_rate;
    int16_t compression_gain;      // compressionGaindB + targetLevelDbfs
    int16_t target_level;
    uint8_t limiter_on;
    agc_digital_config default_config;
    agc_digital_config config;     // the configuration in use
    int16_t init_mark;
    int16_t last_error;
    agc_digital_state digital;
    int16_t limiter_ref;           // limiter reference level (= compression_gain)
} agc_instance;

// Public interface.
void *WebRtcAgc_Create(void);
int WebRtcAgc_Init(void *inst, uint32_t sample_rate);
int WebRtcAgc_set_config(void *inst, agc_digital_config config);
int WebRtcAgc_get_config(void *inst, agc_digital_config *out);
int WebRtcAgc_Process(void *inst, const int16_t *in, uint32_t samples, int16_t *out,
                      uint8_t *saturation);
void WebRtcAgc_Free(void *inst);

// Gain curve from the internal compression gain, the target, the limiter switch and the
// limiter reference level. 0, or -1 (curve untouched) when the curve cannot be built.
int WebRtcAgc_CalculateGainTable(int32_t *curve, int16_t compression_gain, int16_t target_level,
                                 uint8_t limiter_on, int16_t limiter_ref);

// Internal helpers, exposed for the tests.
void agc_digital_init(agc_digital_state *state);
void agc_vad_init(agc_vad_state *vad);
int16_t agc_vad_process(agc_vad_state *vad, const int16_t *x, int n);
void agc_digital_process(agc_digital_state *state, const int16_t *in, int16_t *out,
                         uint32_t sample_rate);
// Gain (Q16) that the curve gives for an envelope level: the entry at the level's leading
// zeros, interpolated toward the next louder entry by the 12 bits under the leading one.
int32_t agc_curve_gain(const int32_t *curve, int32_t level);
void agc_downsample_by2(const int16_t *in, int16_t *out, int32_t *state);

int16_t agc_div16(int32_t num, int16_t den);
int32_t agc_div32(int32_t num, int16_t den);
int agc_norm_u32(uint32_t x);
int agc_norm_w32(int32_t x);
int16_t agc_sat16(int32_t x);
int16_t agc_add_sat16(int16_t a, int16_t b);

// Built-in table G[i] = 256 * log2(1 + e^i), rounded (Q8).
extern const uint16_t agc_log_table[128];

#ifdef __cplusplus
}
#endif

#endif
