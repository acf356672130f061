// The audio-processing configuration handed in as text by an outside caller: the instance is
// built from it and, when it is accepted, runs a few blocks of the length it asked for.
#include <vector>

#include "fuzz_common.h"
#include "orvela_audio_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::root();
    const std::string cfg = fuzz::text(data, size);
    audio_process_config c;
    set_default_config(&c);
    parse_config_text(cfg.c_str(), &c);
    if ((long long)c.input_audio_framelen > fuzz::kLargestFuzzedBlock) return 0;
    int error = 0;
    void *h = orvela_audio_process_algo_init(cfg.c_str(), 0, &error);
    if (!h) return 0;
    const int channels = c.enable_mic_array ? c.input_audio_channel : 1;
    const long len = (long)c.input_audio_framelen;
    if (len > 0 && len <= 16000 && channels > 0 && channels <= 16) {
        std::vector<int16_t> mic((size_t)(len * channels)), ref((size_t)(len * channels)), out((size_t)(len * channels));
        uint32_t seed = (uint32_t)size;
        for (int block = 0; block < 3; block++) {
            for (auto &s : mic) s = (int16_t)((seed = seed * 1103515245u + 12345u) >> 16);
            for (auto &s : ref) s = (int16_t)((seed = seed * 1103515245u + 12345u) >> 16);
            orvela_audio_process_algo_process(h, mic.data(), ref.data(), out.data());
        }
    }
    orvela_audio_process_algo_uninit(h);
    return 0;
}
