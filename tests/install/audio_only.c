/* An outside caller of the audio-processing library, built only from the installed tree:
 * runs a WAV file through the processing instance and writes the enhanced audio.
 * usage: audio_only in.wav out.wav */
#include <dravik.h>
#include <orvela_audio_process.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    SF_INFO in_info = {0};
    SNDFILE *in = sf_open(argv[1], SFM_READ, &in_info);
    if (!in || in_info.channels != 1 || in_info.samplerate != 16000) {
        fprintf(stderr, "audio_only: %s is no 16 kHz mono file\n", argv[1]);
        return 1;
    }
    int error = 0;
    void *h = orvela_audio_process_algo_init("input_audio_framelen=640\n", 0, &error);
    if (!h) {
        fprintf(stderr, "audio_only: init failed (%d)\n", error);
        return 1;
    }
    SF_INFO out_info = {0};
    out_info.samplerate = 16000;
    out_info.channels = 1;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(argv[2], SFM_WRITE, &out_info);
    if (!out) return 1;
    int16_t mic[640], res[640];
    long blocks = 0;
    while (sf_read_short(in, mic, 640) == 640) {
        if (orvela_audio_process_algo_process(h, mic, NULL, res) != 0) return 1;
        sf_write_short(out, res, 640);
        blocks++;
    }
    orvela_audio_process_algo_uninit(h);
    sf_close(out);
    sf_close(in);
    printf("%ld blocks\n", blocks);
    return blocks > 0 ? 0 : 1;
}
