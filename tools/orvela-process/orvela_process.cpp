// orvela-process: runs a 16 kHz WAV file through the audio-processing library.
//
//   orvela-process [-c config] [-d] [-q] mic.wav [ref.wav] -o out.wav
//
//   -c config  key=value configuration file (default: the library's built-in defaults)
//   -d         compensate the road's fixed latency: the output lines up with the input
//   -q         no progress bar
//
// The microphone file is 16-bit PCM at 16 kHz, mono (or input_audio_channel interleaved
// channels when the configuration turns the microphone array on); the optional echo reference
// is 16-bit mono at 16 kHz. Blocks of input_audio_framelen samples (640 by default) go through
// orvela_audio_process_algo_process; the output is 16-bit mono at 16 kHz.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orvela_audio_process.h"
#include "dravik_wav.h"

namespace {

const int kRate = 16000;

void usage() {
    fprintf(stderr, "usage: orvela-process [-c config] [-d] [-q] mic.wav [ref.wav] -o out.wav\n"
                    "  -c config  key=value configuration file (default: built-in defaults)\n"
                    "  -d         compensate the road's fixed latency\n"
                    "  -q         no progress bar\n");
}

int fail(const std::string &message) {
    fprintf(stderr, "orvela-process: %s\n", message.c_str());
    return 1;
}

class Progress {
public:
    Progress(size_t total, bool show) : total_(total), show_(show) {}
    void update(size_t done) {
        if (!show_ || total_ == 0) return;
        const int pct = (int)(100.0 * (double)done / (double)total_);
        if (pct == last_) return;
        last_ = pct;
        const int width = 40, fill = pct * width / 100;
        fprintf(stderr, "\r[%.*s%*s] %3d%%", fill, "########################################", width - fill, "", pct);
        if (pct == 100) fputc('\n', stderr);
        fflush(stderr);
    }

private:
    size_t total_;
    bool show_;
    int last_ = -1;
};

// Sound events and tags, printed as they come (on the instance's worker thread).
void print_line(int type, const char *data, int len, void *) {
    printf("%s %.*s\n", type == 1 ? "sound event" : "audio tag", len > 0 ? len - 1 : 0, data ? data : "");
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    std::string config_path, out_path;
    std::vector<std::string> inputs;
    bool compensate = false, quiet = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-c" || a == "-o") {
            if (i + 1 >= argc) {
                usage();
                return fail("option " + a + " needs a file name");
            }
            (a == "-c" ? config_path : out_path) = argv[++i];
        } else if (a == "-d") {
            compensate = true;
        } else if (a == "-q") {
            quiet = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return fail("unknown option " + a);
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty() || inputs.size() > 2 || out_path.empty()) {
        usage();
        return 1;
    }

    // The tool reads the configuration the way the library does, to know the block length,
    // the channel count and the latency before it starts.
    audio_process_config cfg;
    set_default_config(&cfg);
    if (!config_path.empty()) {
        FILE *probe = fopen(config_path.c_str(), "r");
        if (!probe) return fail("cannot read configuration " + config_path + ": " + strerror(errno));
        fclose(probe);
        parse_config_file(config_path.c_str(), &cfg);
    }
    const int framelen = cfg.input_audio_framelen;
    const int channels = cfg.enable_mic_array ? cfg.input_audio_channel : 1;

    dravik_wav::Wav mic, ref;
    std::string why;
    if (!dravik_wav::read(inputs[0], mic, &why)) return fail(inputs[0] + ": " + why);
    if (mic.rate != kRate) return fail(inputs[0] + ": sample rate " + std::to_string(mic.rate) + " Hz, needs 16000 Hz");
    if (mic.channels != channels)
        return fail(inputs[0] + ": " + std::to_string(mic.channels) + " channels, the configuration needs " +
                    std::to_string(channels));
    const bool have_ref = inputs.size() == 2;
    if (have_ref) {
        if (!dravik_wav::read(inputs[1], ref, &why)) return fail(inputs[1] + ": " + why);
        if (ref.rate != kRate)
            return fail(inputs[1] + ": sample rate " + std::to_string(ref.rate) + " Hz, needs 16000 Hz");
        if (ref.channels != 1) return fail(inputs[1] + ": " + std::to_string(ref.channels) + " channels, needs 1");
    }

    int error = 0;
    void *h = config_path.empty() ? orvela_audio_process_algo_init("", 0, &error)
                                  : orvela_audio_process_algo_init(config_path.c_str(), 1, &error);
    if (!h) return fail("the library refused the configuration (error " + std::to_string(error) + ")");

    const bool detecting = cfg.enable_ai_sed || cfg.enable_ai_at;
    if (cfg.enable_ai_sed && orvela_audio_process_algo_set_callback(h, 1, print_line, nullptr) != 0)
        fprintf(stderr, "orvela-process: no sound-event detector (backend_type, sed_model_path?)\n");
    if (cfg.enable_ai_at && orvela_audio_process_algo_set_callback(h, 2, print_line, nullptr) != 0)
        fprintf(stderr, "orvela-process: no audio tagger (backend_type, at_model_path?)\n");

    const size_t frames = mic.samples.size() / (size_t)channels;
    const size_t latency = compensate ? (size_t)audio_process_latency(&cfg) : 0;
    // Whole blocks covering the input plus the latency to flush; the tail is padded with silence.
    const size_t needed = frames + latency;
    const size_t blocks = (needed + (size_t)framelen - 1) / (size_t)framelen;
    std::vector<int16_t> mic_block((size_t)framelen * channels), ref_block((size_t)framelen), out_block((size_t)framelen);
    std::vector<int16_t> out;
    out.reserve(blocks * (size_t)framelen);
    Progress progress(blocks, !quiet && frames > 30u * kRate);
    for (size_t b = 0; b < blocks; b++) {
        const size_t start = b * (size_t)framelen;
        for (size_t i = 0; i < (size_t)framelen; i++) {
            const size_t t = start + i;
            for (int c = 0; c < channels; c++)
                mic_block[i * channels + c] = t < frames ? mic.samples[t * channels + c] : 0;
            ref_block[i] = have_ref && t < ref.samples.size() ? ref.samples[t] : 0;
        }
        if (orvela_audio_process_algo_process(h, mic_block.data(), have_ref ? ref_block.data() : nullptr,
                                              out_block.data()) != 0) {
            orvela_audio_process_algo_uninit(h);
            return fail("processing failed at block " + std::to_string(b));
        }
        out.insert(out.end(), out_block.begin(), out_block.end());
        progress.update(b + 1);
        if (detecting && b % 256 == 255) orvela_audio_process_algo_drain(h);
    }
    if (detecting) orvela_audio_process_algo_drain(h);
    const char *meter = orvela_audio_process_algo_get_parameter(h, "noise_meter");
    if (meter) fprintf(stderr, "noise meter: %s\n", meter);
    orvela_audio_process_algo_uninit(h);

    std::vector<int16_t> result(out.begin() + (long)latency, out.begin() + (long)(latency + frames));
    if (!dravik_wav::write(out_path, result, kRate)) return fail("cannot write " + out_path + ": " + strerror(errno));
    fprintf(stderr, "orvela-process: %zu samples (%.2f s) in blocks of %d%s -> %s\n", frames, frames / (double)kRate,
            framelen, compensate ? ", latency compensated" : "", out_path.c_str());
    return 0;
}
