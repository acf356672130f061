/* The board's audio entry points: capture set-up and shut-down, captured frames (coded, PCM,
 * raw), the echo-canceller switch, motor movement and the PCM frame queues. */
#ifndef DRAVIK_AUDIO_H
#define DRAVIK_AUDIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One captured 40 ms frame: 640 samples of 16-bit mono at 16 kHz. */
#define DRAVIK_AUDIO_FRAME_SAMPLES 640
#define DRAVIK_AUDIO_FRAME_BYTES 1280

/* The caller's descriptor of one captured frame. */
typedef struct audio_frame_info {
    uint32_t sequence;        /* low 32 bits of the device frame's sequence number */
    uint32_t bits_per_sample; /* 16 */
    uint32_t channels;        /* 1 */
    uint64_t timestamp;       /* the device frame's time stamp */
    uint32_t length;          /* bytes delivered (coded length, PCM length or 0) */
} audio_frame_info;

/* ---- Capture set-up and shut-down ---- */
/* Reads /mnt/data/audioCfg.txt (without it the process ends with status 1), creates the
 * echo canceller, the capture chain, the optional second AGC and the audio-processing
 * instance, and opens the capture device. Answers the OR of the step results. */
int Mstar_AI_init(void);
/* Disables the echo-reference and microphone groups and closes the device, stopping at and
 * answering the first failure; only then the processing instance and its buffer go. */
int Mstar_AI_exit(void);
/* Steps of the set-up (0 or a failure value). */
int audio_aec_init(void);
int audio_ai_apc_init(void);
int audio_ai_chn_init(int device, int group);
/* Output block of the audio-processing instance: one frame, 1280 bytes at least. */
extern int16_t *orv_ai_asp_out;

/* ---- Captured frames (one 40 ms frame per call, 100 ms wait per device read) ---- */
/* Coded frame into buf (size bytes): 0, -1 or the device's code. */
int Mstar_get_audio_stream(void *buf, int size, audio_frame_info *info);
int get_audio_stream(void *buf, int size, audio_frame_info *info);
/* Processed PCM frame (1280 bytes) into buf; a buf smaller than the frame gets nothing, the
 * answer stays 0 and info's length 1280. */
int Mstar_get_audio_stream_ex(void *buf, int size, audio_frame_info *info);
int get_audio_stream_ex(void *buf, int size, audio_frame_info *info);
/* Raw microphone frame, unprocessed and not queued; answers the release result. */
int Mstar_get_audio_stream_pcm_direct(void *buf, unsigned size, audio_frame_info *info);
int get_audio_stream_pcm_direct(void *buf, unsigned size, audio_frame_info *info);

/* Echo-canceller switch (off after start-up); answer 0. */
int Mstar_enable_aec(void);
int Mstar_disable_aec(void);
int enable_aec(void);
int disable_aec(void);
/* Logs that it is not needed and answers 0. */
int Mstar_AEC_switchkey(void);

/* A pan (direction 0) or tilt (1) motor starts (reduce set) or stops (reduce clear): the
 * microphone interface gain follows; 0 or the device's code. */
int Mstar_set_motor_rotation_ai_gain(unsigned char reduce, int direction);
int set_motor_rotation_ai_gain(int reduce, int direction);

/* ---- PCM frame queues (25 frames each, one lock over both) ---- */
#define PCM_QUEUE_FRAMES 25
typedef struct pcm_frame_queue {
    unsigned char frames[PCM_QUEUE_FRAMES][DRAVIK_AUDIO_FRAME_BYTES];
    uint32_t sequence[PCM_QUEUE_FRAMES];
    int front; /* slot of the oldest frame */
    int rear;  /* slot for the next frame */
    int count; /* frames held */
} pcm_frame_queue;

void resetQueue(pcm_frame_queue *queue);
int isEmpty(const pcm_frame_queue *queue);
int isFull(const pcm_frame_queue *queue);
/* A full queue drops all its frames first. A frame longer than 1280 bytes keeps its first 1280,
 * a shorter one is zero-filled. The self-check push does nothing unless self-check mode is on. */
void pcm_queue_push(uint32_t sequence, const void *pcm, unsigned length);
void self_check_queue_push(uint32_t sequence, const void *pcm, unsigned length);
/* The oldest frame into buffer (size bytes, 1280 needed): 1280, or 0 when nothing was taken
 * (empty, a buffer too small, or for the normal queue self-check mode 1). */
int pcm_queue_pop(uint32_t *sequence, void *buffer, unsigned size);
int self_check_queue_pop(uint32_t *sequence, void *buffer, unsigned size);
/* Self-check mode; every call empties the self-check queue. */
void orv_s_audio_self_check_flag(int on);
/* A queued frame into buffer: 0, or -1 with length 0 when none was taken. */
int Mstar_get_audio_stream_pcm(void *buffer, unsigned size, audio_frame_info *info);
int Mstar_get_audio_stream_pcm_self_check(void *buffer, unsigned size, audio_frame_info *info);
int get_audio_stream_pcm(void *buffer, unsigned size, audio_frame_info *info);
int get_audio_stream_pcm_self_check(void *buffer, unsigned size, audio_frame_info *info);

#ifdef __cplusplus
}
static_assert(sizeof(audio_frame_info) == 32, "audio_frame_info is 32 bytes");
static_assert(offsetof(audio_frame_info, timestamp) == 16, "audio_frame_info.timestamp at 16");
static_assert(offsetof(audio_frame_info, length) == 24, "audio_frame_info.length at 24");
#else
_Static_assert(sizeof(audio_frame_info) == 32, "audio_frame_info is 32 bytes");
#endif
#endif
