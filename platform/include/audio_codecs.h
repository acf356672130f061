/* The maker's audio codec library (libaudio_codecs.so.1): one 40 ms frame of 16 kHz mono
 * 16-bit PCM (640 samples, 1280 bytes) <-> one Opus packet, and whole Ogg Opus files. */
#ifndef AUDIO_CODECS_H
#define AUDIO_CODECS_H

#ifdef __cplusplus
extern "C" {
#endif

#define ORV_AUDIO_SAMPLE_RATE 16000
#define ORV_AUDIO_FRAME_SAMPLES 640
#define ORV_AUDIO_FRAME_BYTES 1280
/* Enough room for any packet the encoder makes of one frame. */
#define ORV_AUDIO_MAX_PACKET 1500

/* Called once per decoded block of a whole file: native-endian 16-bit mono PCM at 16 kHz,
 * `bytes` bytes. Its answer is not used. */
typedef int (*orv_audio_pcm_cb)(void *pcm, int bytes);

/* Creates the frame encoder and decoder. A second call while they exist keeps them and
 * answers 0. Answers -1 when they cannot be made. */
int orv_api_audio_codecs_init(void);

/* Releases the frame encoder and decoder (nothing happens when they do not exist); answers 0. */
int orv_api_audio_codecs_deinit(void);

/* Encodes exactly ORV_AUDIO_FRAME_BYTES of PCM into out. Answers the packet length, or -1 for
 * a NULL pointer, any other length, an output too small for the packet (nothing is written
 * then) or a library that is not initialised. */
int orv_api_audio_encode_frame(const void *pcm, int len, void *out, int out_size);

/* Decodes one packet into pcm (room for pcm_size bytes; a frame needs ORV_AUDIO_FRAME_BYTES).
 * Answers the PCM bytes written, or -1 for a NULL pointer, an empty or corrupt packet, too
 * little room or a library that is not initialised. */
int orv_api_audio_decode_frame(const void *data, int len, void *pcm, int pcm_size);

/* Decodes a whole Ogg Opus file held in memory (mono or stereo; stereo is mixed down) with a
 * decoder of its own, calling cb for each decoded block before it returns. Works whether or
 * not the library is initialised. Answers 0 when the whole file decoded, -1 when the data is
 * not an Ogg Opus stream or breaks off corrupt (blocks before the fault have been delivered). */
int orv_api_audio_decode_file(const void *data, int len, orv_audio_pcm_cb cb);

#ifdef __cplusplus
}
#endif
#endif
