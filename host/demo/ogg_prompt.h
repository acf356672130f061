// A spoken-prompt stand-in for the demo: a short chime coded as an Ogg Opus file in memory,
// as the camera application keeps its prompts.
#ifndef OGG_PROMPT_H
#define OGG_PROMPT_H

#include <cstdint>
#include <vector>

// Two tones of `seconds` in all at 16 kHz, each sample at most `peak`.
std::vector<int16_t> make_chime(double seconds, double peak);
// Codes 16 kHz mono PCM as an Ogg Opus stream (20 ms packets); empty on failure.
std::vector<unsigned char> make_ogg_opus(const std::vector<int16_t> &pcm);

#endif
