// The audio-processing configuration as a file on flash: read by the parser alone, then the
// instance built from the file as the board's capture start-up does.
#include "fuzz_common.h"
#include "orvela_audio_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::put_file("/mnt/data/fuzz_asp_config.txt", data, size);
    audio_process_config c;
    set_default_config(&c);
    parse_config_file(path.c_str(), &c);
    if ((long long)c.input_audio_framelen > fuzz::kLargestFuzzedBlock) return 0;
    int error = 0;
    if (void *h = orvela_audio_process_algo_init(path.c_str(), 1, &error)) orvela_audio_process_algo_uninit(h);
    return 0;
}
