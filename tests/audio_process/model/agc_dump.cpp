// Runs 16-bit samples from stdin through the digital AGC and writes the output samples and the
// end state to stdout, for the reference model to compare (agc_model.py compare).
// Arguments: sample rate, target level, compression gain, limiter switch.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orvela_webrtc_agc.h"

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s rate target gain limiter < in.s16 > out\n", argv[0]);
        return 2;
    }
    const uint32_t rate = (uint32_t)std::atoi(argv[1]);
    const agc_digital_config cfg = {(int16_t)std::atoi(argv[2]), (int16_t)std::atoi(argv[3]),
                                    (uint8_t)std::atoi(argv[4])};
    void *agc = WebRtcAgc_Create();
    if (agc == nullptr || WebRtcAgc_Init(agc, rate) != 0 || WebRtcAgc_set_config(agc, cfg) != 0) {
        std::fprintf(stderr, "AGC set-up failed\n");
        return 1;
    }
    const size_t frame = rate == 8000 ? 80 : 160;
    std::vector<int16_t> in(frame), out(frame);
    while (std::fread(in.data(), sizeof(int16_t), frame, stdin) == frame) {
        uint8_t saturation = 1;
        if (WebRtcAgc_Process(agc, in.data(), (uint32_t)frame, out.data(), &saturation) != 0 ||
            saturation != 0) {
            std::fprintf(stderr, "process failed\n");
            return 1;
        }
        std::fwrite(out.data(), sizeof(int16_t), frame, stdout);
    }
    const agc_instance *inst = static_cast<const agc_instance *>(agc);
    const agc_digital_state &d = inst->digital;
    const int32_t state[7] = {d.slow_env, d.fast_env, d.gain, d.gate_prev, d.vad.log_ratio,
                              d.vad.std_short, d.vad.std_long};
    std::fwrite(state, sizeof(int32_t), 7, stdout);
    WebRtcAgc_Free(agc);
    return 0;
}
