/* The board's audio entry points: capture set-up and shut-down, captured frames (coded, PCM,
 * raw), the echo-canceller switch, motor movement, the PCM frame queues; playback, volume and
 * the speaker. */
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

/* ---- Playback ---- */
/* Brings up the playback chain and device 0 (volumes from ao_volume and ao_if_volume) and
 * leaves the speaker off; answers the OR of the step results. Without a readable settings
 * file the process ends with status 1. */
int Mstar_AO_init(void);
/* Closes playback device 0; answers its result. The playback chain lives on. */
int Mstar_AO_exit(void);
int audio_ao_apc_init(void);                    /* 0, or -1 when the chain cannot be made */
int audio_ao_chn_init(int device, int group);   /* 0 or the first failing device code */

/* 1 from an interruption until a play call clears it. Read it with an atomic load. */
extern int interrupt_flag;

/* Coded sound: up to 1280 bytes are one frame (decoded, through the playback chain), more a
 * whole Ogg Opus file (decoded block by block straight to the device). A stopped device is
 * restarted first. Answers the frame write's code, else 0. */
int Mstar_play_sound(const void *data, int len);
int play_sound(const void *data, int len);
/* PCM straight to the device; answers the write's code. Does not restart a stopped device. */
int Mstar_play_sound_by_pcm(const void *pcm, unsigned len);
int play_sound_by_pcm(const void *pcm, unsigned len);
/* PCM through the playback chain, processed in place; -1 for NULL or len below 1. Clears a
 * pending interruption's flag and switches the speaker on, without restarting the device. */
int Mstar_play_sound_ex(void *pcm, int len);
int play_sound_ex(void *pcm, int len);
/* The chain and the device write of PCM, and the whole-file decoder's block callback. */
int mstar_play_frame(void *pcm, int len);
int mstar_play_file(void *pcm, int len);
/* Stops playback at once (a waiting write returns) with the speaker off; answers the stop's
 * result. The next play_sound restarts the device. */
int orv_interrupt_play_sound(void);
int interrupt_play_sound(void);

/* ---- Volume, mute and the speaker ---- */
/* Both sides to db dB (saturated to -128..127); answers the device's result. */
int Mstar_AO_SetVolume(int db);
int set_speaker_vol(int db);
/* Percent (clamped to 0..100) of the range up to the ao_volume maximum: 0 gives -60 dB,
 * otherwise percent x (max + 26) / 100 - 26 per side; answers the device's result. */
int Mstar_set_speaker_vol(int percent);
int set_speaker_vol_percentage(int percent);
/* Any non-zero mute silences the speaker; answers the device's result. */
int Mstar_set_speaker_mute(unsigned char mute);
int set_speaker_mute(int mute);   /* passes the low 8 bits */
/* The host's speaker amplifier on and off; answer the host's result. */
int Mstar_enable_speaker(void);
int Mstar_disable_speaker(void);
int enable_speaker(void);
int disable_speaker(void);

/* ---- Utilities offered to the host ---- */
/* Writes value as decimal text to /sys/class/gpio/gpio<gpio>/value; 0, or -1 when it cannot
 * be opened. */
int GPIO_set_value(int gpio, int value);
/* A 0..100 volume setting as dB: volume x 0.9 - 60 in single precision, truncated. */
int custom_volume_to_actual(int volume);

#ifdef __cplusplus
}
static_assert(sizeof(audio_frame_info) == 32, "audio_frame_info is 32 bytes");
static_assert(offsetof(audio_frame_info, timestamp) == 16, "audio_frame_info.timestamp at 16");
static_assert(offsetof(audio_frame_info, length) == 24, "audio_frame_info.length at 24");
#else
_Static_assert(sizeof(audio_frame_info) == 32, "audio_frame_info is 32 bytes");
#endif
#endif
