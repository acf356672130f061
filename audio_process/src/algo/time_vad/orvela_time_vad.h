// Time-domain voice-activity detector: the largest squared sample of each frame on a log scale,
// smoothed, followed by a fast-rising peak and a fast-falling floor. A frame is active when its
// level stands well above the floor within a wide and loud enough range, unless it has stayed
// close to the peak for too long (a steady sound). get_state turns the decisions into a
// start/end state.
//
// Level scale: L = log2(p) * 3.3219 with p the largest squared sample (at least 5.9605e-8);
// full scale gives 0, the floor of p gives -79.73. Thresholds below are in this scale.
#ifndef ORVELA_TIME_VAD_H
#define ORVELA_TIME_VAD_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvela_time_vad_cfg {
    float floor_time_const;  // s, floor rising toward a higher level (3.0)
    float peak_time_const;   // s, peak sinking toward a lower level (2.8)
    float level_time_const;  // s, level smoothing (0.032)
    float speech_ratio;      // active: level - floor > ratio * (peak - floor) (0.2)
    float init_time;         // s, both trackers follow the level (0.8)
    float min_span;          // smallest peak - floor allowing an active frame (2.0)
    float min_peak;          // smallest peak allowing an active frame (-44.0)
    float steady_margin;     // a level closer than this to the peak is steady (5.0)
    float steady_time;       // s of steadiness after which frames are inactive (0.45)
    int start_frames;        // more active frames in a row than this start speech (10)
    int end_frames;          // more inactive frames in a row than this end speech (15)
} orvela_time_vad_cfg;

typedef struct time_vad_coefs {
    float c_floor;
    float c_peak;
    float c_level;
    int init_frames;
    int steady_frames;
} time_vad_coefs;

typedef struct time_vad_trackers {
    float level;
    float peak;
    float floor;
    int frame_count;
    int steady_count;
} time_vad_trackers;

typedef struct orvela_time_vad_state {
    int frame_len;
    int stride;
    float sample_rate;
    int decision;
    time_vad_coefs *coefs;
    time_vad_trackers *trackers;
    int speech_run;
    int silence_run;
    int start_frames;
    int end_frames;
    int state;  // 0 idle, 1 speech started, 3 speech ended
    orvela_time_vad_cfg cfg;
} orvela_time_vad_state;

void orvela_time_vad_cfg_init(orvela_time_vad_cfg *cfg);
// Frames of frame_len samples taken every stride-th value (channel 0 of interleaved input).
// NULL for frame_len < 1, stride < 1, sample_rate < 1, a NULL cfg or no memory.
orvela_time_vad_state *orvela_time_vad_create(int frame_len, int stride, int sample_rate,
                                              const orvela_time_vad_cfg *cfg);
// One frame decision: 1.0 active, 0.0 not (also for a NULL detector or input).
float orvela_time_vad_process(orvela_time_vad_state *vad, const float *in);
// One frame decision folded into the state: 0, 1 or 3; -1 for a NULL detector or input.
int orvela_time_vad_get_state(orvela_time_vad_state *vad, const float *in);
int orvela_time_vad_reset(orvela_time_vad_state *vad);
int orvela_time_vad_get_config(const orvela_time_vad_state *vad, orvela_time_vad_cfg *out);
// New coefficients from the next frame on; trackers, runs and state continue.
int orvela_time_vad_set_config(orvela_time_vad_state *vad, const orvela_time_vad_cfg *in);
void orvela_time_vad_set(orvela_time_vad_state *vad);
void orvela_time_vad_destroy(orvela_time_vad_state *vad);

#ifdef __cplusplus
}
#endif

#endif
