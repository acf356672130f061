// The capture chain's noise-reduction tuning file (/mnt/data/NrJson.json): sized and handed to
// the noise reduction the way the board's capture chain set-up does (that set-up runs once over
// the first input, it is slow), then the chain runs a block.
#include <vector>

#include "audio_algo.h"
#include "audio_settings.h"
#include "audio_setup.h"
#include "dravik.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::put_file("/mnt/data/NrJson.json", data, size);
    static audio_apc_chain chain;
    static const bool ready = [] {
        static const uint8_t none[] = "# capture chain with its defaults\n";
        fuzz::put_file("/mnt/data/audioCfg.txt", none, sizeof none - 1);
        if (load_audio_config() != 0) abort();
        static const audio_apc_chain_params capture = {"ai_", "audio_ai_apc_init", "/tmp/ai_apc", 1, 0};
        const int rc = audio_apc_chain_init(&capture, &chain);
        release_audio_config();
        return rc == 0 && chain.apc;
    }();
    if (!ready) abort();
    const unsigned tuning_size = IaaApc_GetJsonFileSize(path.c_str());
    std::vector<char> tuning(tuning_size > 0 ? tuning_size : 1);
    IaaApc_NrReadJson(chain.apc, tuning.data(), path.c_str(), tuning_size);
    short block[128];
    for (int i = 0; i < 128; i++) block[i] = (short)((i * 2654435761u) >> 17);
    if (IaaApc_Run(chain.apc, block) != 0) abort();
    return 0;
}
