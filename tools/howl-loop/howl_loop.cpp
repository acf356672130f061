// howl-loop: plays the block road's output back into its microphone through a simulated
// loudspeaker and room, once with the feedback suppressor and once without.
//
//   howl-loop [-g dB] [-s seed] speech.wav -o prefix
//
//   -g dB    loop gain at the path's strongest frequency (default 2)
//   -s seed  seed of the room's taps (default 1)
//
// The talker is speech.wav (16-bit mono, 16 kHz) repeated to 20 s at a quarter of its level.
// Writes prefix_afs.wav and prefix_noafs.wav (what the loudspeaker played in each loop) and
// prints the levels of the second half against the talker's, and whether each loop howled.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../howl_loop.h"
#include "dravik_wav.h"

namespace {

void usage() { fprintf(stderr, "usage: howl-loop [-g dB] [-s seed] speech.wav -o prefix\n"); }

double db(double a, double b) { return 20.0 * log10((a + 1e-9) / (b + 1e-9)); }

}  // namespace

int main(int argc, char **argv) {
    double gain = 2.0;
    unsigned seed = 1;
    std::string input, prefix;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "-g" || a == "-s" || a == "-o") && i + 1 < argc) {
            const char *v = argv[++i];
            char *end = nullptr;
            if (a == "-g") {
                gain = strtod(v, &end);
            } else if (a == "-s") {
                seed = (unsigned)strtoul(v, &end, 10);
            } else {
                prefix = v;
                continue;
            }
            if (!end || *end != '\0') {
                usage();
                return 2;
            }
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            input = a;
        } else {
            usage();
            return 2;
        }
    }
    if (input.empty() || prefix.empty()) {
        usage();
        return 2;
    }
    dravik_wav::Wav wav;
    std::string why;
    if (!dravik_wav::read(input, wav, &why)) {
        fprintf(stderr, "howl-loop: %s: %s\n", input.c_str(), why.c_str());
        return 1;
    }
    if (wav.rate != howl::kRate || wav.channels != 1) {
        fprintf(stderr, "howl-loop: %s: needs 16-bit mono at 16000 Hz\n", input.c_str());
        return 1;
    }
    const std::vector<int16_t> source = howl::make_source(wav.samples);
    const std::vector<double> path = howl::make_path(seed);
    int status = 0;
    for (int afs = 1; afs >= 0; afs--) {
        const howl::LoopResult r = howl::run_loop(source, path, gain, afs != 0);
        const std::string out = prefix + (afs ? "_afs.wav" : "_noafs.wav");
        if (r.speaker.empty()) {
            fprintf(stderr, "howl-loop: the road could not be made\n");
            return 1;
        }
        if (!dravik_wav::write(out, r.speaker, howl::kRate)) {
            fprintf(stderr, "howl-loop: cannot write %s\n", out.c_str());
            status = 1;
        }
        printf("%-16s gain %+.1f dB seed %u: speaker %.1f dB re talker, %.3f%% clipped, %s -> %s\n",
               afs ? "with suppressor" : "without", gain, seed, db(r.speaker_rms, r.source_rms), 100.0 * r.clipped,
               r.howling ? "HOWLS" : "stable", out.c_str());
    }
    return status;
}
