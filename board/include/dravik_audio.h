/* The board's audio entry points: playback, volume and the speaker. */
#ifndef DRAVIK_AUDIO_H
#define DRAVIK_AUDIO_H

#ifdef __cplusplus
extern "C" {
#endif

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
#endif
#endif
