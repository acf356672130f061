// WAV files from outside (orvela-process's inputs, the emulator's microphone files): the one WAV
// layer reads them, mono or multichannel; what it accepts must be whole frames.
#include "dravik_wav.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::put_file("/tmp/fuzz_input.wav", data, size);
    dravik_wav::Wav wav;
    std::string why;
    if (dravik_wav::read(path, wav, &why)) {
        if (wav.channels < 1 || wav.samples.size() % (size_t)wav.channels != 0) abort();
    } else if (why.empty()) {
        abort();  // a refusal always says why
    }
    return 0;
}
