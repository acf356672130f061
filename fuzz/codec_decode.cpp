// The codec library on bytes from outside: a whole Ogg Opus sound file, and single packets.
#include <vector>

#include "audio_codecs.h"
#include "fuzz_common.h"

static int count_block(void *pcm, int bytes) {
    if (!pcm || bytes < 0) abort();
    volatile const uint8_t *p = (const uint8_t *)pcm;
    if (bytes > 0) (void)p[bytes - 1];  // the whole block must be readable
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = orv_api_audio_codecs_init() == 0;
    (void)ready;
    orv_api_audio_decode_file(data, (int)size, count_block);
    std::vector<uint8_t> pcm(ORV_AUDIO_FRAME_BYTES);
    orv_api_audio_decode_frame(data, (int)size, pcm.data(), (int)pcm.size());
    if (size > 1) orv_api_audio_decode_frame(data + 1, (int)size - 1, pcm.data(), (int)pcm.size() / 2);
    return 0;
}
