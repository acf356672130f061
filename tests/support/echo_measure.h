// The echo canceller's yardsticks, for its tests and its benchmark: microphone and reference
// as captured on the emulated board, bare speexdsp on the same capture, and the echo return
// loss enhancement of a canceller's output.
#ifndef DRAVIK_ECHO_MEASURE_H
#define DRAVIK_ECHO_MEASURE_H

#include <speex/speex_echo.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace echo_measure {

struct Capture {
    std::vector<short> mic, ref;
};

// speexdsp's canceller at 16 kHz on 128-sample frames with a 1024-tap filter: the output of
// every whole frame (a partial last frame stays 0).
inline std::vector<short> speexdsp_cancel(const Capture &c) {
    const int frame = 128;
    SpeexEchoState *st = speex_echo_state_init(frame, 1024);
    int rate = 16000;
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    std::vector<short> out(c.mic.size());
    for (size_t o = 0; o + frame <= out.size(); o += frame) speex_echo_cancellation(st, &c.mic[o], &c.ref[o], &out[o]);
    speex_echo_state_destroy(st);
    return out;
}

// Microphone energy over output energy in dB, from sample `from` to the end.
inline double erle_db(const std::vector<short> &mic, const std::vector<short> &out, size_t from) {
    double em = 0, eo = 0;
    for (size_t i = from; i < mic.size() && i < out.size(); i++) {
        em += (double)mic[i] * mic[i];
        eo += (double)out[i] * out[i];
    }
    return 10 * std::log10((em + 1e-9) / (eo + 1e-9));
}

}  // namespace echo_measure

#endif
