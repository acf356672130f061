// ns-quality: how well the DSP chain's noise suppressor cleans speech.
//
// Mixes a clean speech clip with white and pink noise at 0, 5 and 10 dB SNR and runs the chain's
// spectral part on the mixture (STFT 512/256 with square-root Hann window, tone detector, MSR
// suppressor with the minimum gain the processing instance uses, inverse STFT). The gains the
// suppressor chose for each hop and bin are then applied to the clean speech and to the noise
// alone, each through its own STFT, so the speech and noise that reach the output can be
// measured apart:
//   SNR gain            output SNR (speech part / noise part) minus input SNR, dB
//   speech attenuation  energy the speech part lost, dB
//   noise attenuation   energy the noise part lost, dB
//   segmental SNR       mean over 256-sample frames of 10 log10(speech / (output - speech)),
//                       each frame clamped to [-10, 35] dB, over the frames with speech
//                       (within 40 dB of the loudest), for input and output
// speexdsp's preprocessor (denoise on, its default -15 dB suppression) runs on the same mixture
// for comparison; only its segmental SNR can be measured, since its gains are not exposed.
//
// Usage: ns-quality [speech.wav]  (16 kHz mono 16-bit; default tests/data/speech_16k.wav)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <speex/speex_preprocess.h>

#include "ooura_fft.h"
#include "orvela_audio_process.h"
#include "orvela_msr_ns.h"
#include "orvela_stft_processor.h"
#include "orvela_tone_detector.h"
#include "dravik_wav.h"

namespace {

const int kRate = 16000;
const int kHop = 256;
const int kFrame = 512;
const float kMinGain = 0.44f;  // the processing instance's dios_min_gain default
const int kLeadIn = kRate / 2; // noise alone before the speech, as a microphone hears it

// The clip as floats; mono only.
bool read_clip(const std::string &path, std::vector<float> &out, int &rate) {
    dravik_wav::Wav wav;
    std::string why;
    if (!dravik_wav::read(path, wav, &why) || wav.channels != 1) return false;
    rate = wav.rate;
    out.reserve(wav.samples.size());
    for (int16_t s : wav.samples) out.push_back(audio_process_sample_to_float(s));
    return true;
}

double energy(const std::vector<float> &x, size_t from = 0, size_t to = SIZE_MAX) {
    double e = 0;
    for (size_t i = from; i < x.size() && i < to; i++) e += (double)x[i] * x[i];
    return e;
}

// Noise with a 1/f power spectrum from 40 Hz up (nothing below, where the capture path's DC notch
// would remove it anyway): white noise shaped in one long transform.
std::vector<float> pink_noise(size_t n, std::mt19937 &rng) {
    int size = 4;
    while ((size_t)size < n) size *= 2;
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> buf(size + 2);
    for (int i = 0; i < size; i++) buf[i] = g(rng);
    ooura_fft_ctx *fft = ooura_fft_init(size, 1);
    ooura_fft_fft(fft, buf.data());
    const int half = size / 2;
    const int lowest = (int)(40.0 * size / kRate) + 1;
    for (int k = 0; k <= half; k++) {
        float s = k < lowest ? 0.0f : 1.0f / std::sqrt((float)k);
        buf[k] *= s;
        buf[half + 1 + k] *= s;
    }
    ooura_fft_ifft(fft, buf.data());
    ooura_fft_uinit(fft);
    return std::vector<float>(buf.begin(), buf.begin() + n);
}

struct Outputs {
    std::vector<float> out, speech, noise;  // all delayed by frame - hop
};

// The chain's spectral part on the mixture; the same per-bin gains on speech and noise alone.
Outputs run_chain(const std::vector<float> &speech, const std::vector<float> &noise) {
    orvela_stft_processor_cfg sc = {kFrame, kHop, 1};
    orvela_stft_processor *st_mix = orvela_stft_processor_create(&sc);
    orvela_stft_processor *st_s = orvela_stft_processor_create(&sc);
    orvela_stft_processor *st_n = orvela_stft_processor_create(&sc);
    orvela_msr_ns_cfg nc = {};
    nc.hop_count = kHop;
    nc.sample_rate = kRate;
    orvela_msr_ns_cfg_init(&nc);
    nc.min_gain = kMinGain;
    orvela_msr_ns *ns = orvela_msr_ns_create(&nc);
    orvela_tone_detector_cfg tc;
    orvela_tone_detector_cfg_init(&tc);
    orvela_tone_detector *tone = orvela_tone_detector_create(&tc, kHop + 1);

    Outputs o;
    const size_t hops = speech.size() / kHop;
    std::vector<float> mix(kHop), spec(kFrame + 2), spec_s(kFrame + 2), spec_n(kFrame + 2), hop_out(kHop);
    for (size_t h = 0; h < hops; h++) {
        for (int i = 0; i < kHop; i++) mix[i] = speech[h * kHop + i] + noise[h * kHop + i];
        orvela_stft_processor_forward(st_mix, mix.data(), spec.data());
        orvela_stft_processor_forward(st_s, &speech[h * kHop], spec_s.data());
        orvela_stft_processor_forward(st_n, &noise[h * kHop], spec_n.data());
        orvela_tone_detector_process(tone, spec.data(), 0);
        int flag = 0, bin = 0;
        orvela_tone_detector_get_result(tone, &flag, &bin);
        orvela_msr_ns_process(ns, spec.data(), 1, bin);
        float *gain;
        orvela_msr_ns_get_final_gain(ns, &gain);
        for (int k = 1; k < kHop; k++) {
            float g = (bin > 0 && k == bin) ? 1.0f : gain[k];
            spec_s[k] *= g;
            spec_s[kHop + 1 + k] *= g;
            spec_n[k] *= g;
            spec_n[kHop + 1 + k] *= g;
        }
        orvela_stft_processor_inverse(st_mix, spec.data(), hop_out.data());
        o.out.insert(o.out.end(), hop_out.begin(), hop_out.end());
        orvela_stft_processor_inverse(st_s, spec_s.data(), hop_out.data());
        o.speech.insert(o.speech.end(), hop_out.begin(), hop_out.end());
        orvela_stft_processor_inverse(st_n, spec_n.data(), hop_out.data());
        o.noise.insert(o.noise.end(), hop_out.begin(), hop_out.end());
    }
    orvela_tone_detector_destroy(tone);
    orvela_msr_ns_destroy(ns);
    orvela_stft_processor_destroy(st_mix);
    orvela_stft_processor_destroy(st_s);
    orvela_stft_processor_destroy(st_n);
    return o;
}

// speexdsp's preprocessor on the mixture, 256-sample frames; the output with its delay found by
// correlation against the clean speech.
std::vector<float> run_speex(const std::vector<float> &speech, const std::vector<float> &noise, int &delay) {
    SpeexPreprocessState *st = speex_preprocess_state_init(kHop, kRate);
    int on = 1, off = 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    std::vector<float> out;
    std::vector<spx_int16_t> frame(kHop);
    const size_t hops = speech.size() / kHop;
    for (size_t h = 0; h < hops; h++) {
        for (int i = 0; i < kHop; i++) {
            frame[i] = audio_process_float_to_sample(speech[h * kHop + i] + noise[h * kHop + i]);
        }
        speex_preprocess_run(st, frame.data());
        for (int i = 0; i < kHop; i++) out.push_back(audio_process_sample_to_float(frame[i]));
    }
    speex_preprocess_state_destroy(st);
    double best = -1e300;
    delay = 0;
    for (int d = 0; d <= kFrame; d++) {
        double c = 0;
        for (size_t i = 0; i + d < out.size() && i < speech.size(); i++) c += (double)out[i + d] * speech[i];
        if (c > best) {
            best = c;
            delay = d;
        }
    }
    return out;
}

// Mean of per-frame SNRs of `out` (delayed by `delay`) against `clean`, clamped to [-10, 35] dB,
// over the frames where speech is active (within 40 dB of the loudest frame).
double segmental_snr(const std::vector<float> &clean, const std::vector<float> &out, int delay) {
    double loudest = 0;
    for (size_t f = 0; (f + 1) * kHop <= clean.size(); f++) {
        double s = 0;
        for (int i = 0; i < kHop; i++) s += (double)clean[f * kHop + i] * clean[f * kHop + i];
        if (s > loudest) loudest = s;
    }
    double sum = 0;
    int frames = 0;
    for (size_t f = 0; (f + 1) * kHop + delay <= out.size() && (f + 1) * kHop <= clean.size(); f++) {
        double s = 0, e = 0;
        for (int i = 0; i < kHop; i++) {
            double c = clean[f * kHop + i];
            double d = out[f * kHop + i + delay] - c;
            s += c * c;
            e += d * d;
        }
        if (s < loudest * 1e-4) continue;
        double v = 10.0 * std::log10((s + 1e-20) / (e + 1e-20));
        sum += v < -10 ? -10 : v > 35 ? 35 : v;
        frames++;
    }
    return frames ? sum / frames : 0.0;
}

std::vector<float> delayed_view(const std::vector<float> &x, int delay) {
    return std::vector<float>(x.begin() + delay, x.end());
}

}  // namespace

int main(int argc, char **argv) {
    std::string path = argc > 1 ? argv[1] : "tests/data/speech_16k.wav";
    std::vector<float> clip;
    int rate = 0;
    if (!read_clip(path, clip, rate) || rate != kRate) {
        std::fprintf(stderr, "ns-quality: %s is no 16 kHz mono 16-bit WAV file\n", path.c_str());
        return 1;
    }
    std::vector<float> speech(kLeadIn, 0.0f);
    speech.insert(speech.end(), clip.begin(), clip.end());
    speech.resize((speech.size() / kHop + 2) * kHop, 0.0f);  // room for the STFT delay
    const double e_speech = energy(speech);
    const int delay = kFrame - kHop;

    std::printf("speech: %s, %.2f s (after %.2f s of noise alone)\n", path.c_str(),
                clip.size() / (double)kRate, kLeadIn / (double)kRate);
    std::printf("%-6s %6s | %8s %8s %8s %9s %9s | %10s\n", "noise", "SNR", "SNR gain", "speech", "noise",
                "segSNR in", "segSNR out", "speex seg");
    std::printf("%-6s %6s | %8s %8s %8s %9s %9s | %10s\n", "", "dB", "dB", "att. dB", "att. dB", "dB", "dB", "SNR dB");
    for (int kind = 0; kind < 2; kind++) {
        for (int snr_db : {0, 5, 10}) {
            std::mt19937 rng(1000 + 10 * kind + snr_db);
            std::vector<float> noise;
            if (kind == 0) {
                std::normal_distribution<float> g(0.0f, 1.0f);
                for (size_t i = 0; i < speech.size(); i++) noise.push_back(g(rng));
            } else {
                noise = pink_noise(speech.size(), rng);
            }
            const double scale = std::sqrt(e_speech / energy(noise) / std::pow(10.0, snr_db / 10.0));
            for (float &v : noise) v = (float)(v * scale);

            Outputs o = run_chain(speech, noise);
            // Output sample i + delay belongs to input sample i.
            std::vector<float> so = delayed_view(o.speech, delay), no = delayed_view(o.noise, delay);
            const size_t n = so.size();
            const double snr_in = 10 * std::log10(energy(speech, 0, n) / energy(noise, 0, n));
            const double snr_out = 10 * std::log10(energy(so) / energy(no));
            const double speech_att = 10 * std::log10(energy(speech, 0, n) / energy(so));
            const double noise_att = 10 * std::log10(energy(noise, 0, n) / energy(no));
            // The parts must add up to the chain's own output, or the split measures nothing.
            double residual = 0;
            for (size_t i = 0; i < o.out.size(); i++) {
                double d = o.out[i] - (o.speech[i] + o.noise[i]);
                residual += d * d;
            }
            if (residual > 1e-6 * energy(o.out)) {
                std::fprintf(stderr, "ns-quality: speech and noise parts do not add up to the output\n");
                return 1;
            }
            std::vector<float> mixture(speech.size());
            for (size_t i = 0; i < speech.size(); i++) mixture[i] = speech[i] + noise[i];
            const double seg_in = segmental_snr(speech, mixture, 0);
            const double seg_out = segmental_snr(speech, o.out, delay);
            int speex_delay = 0;
            std::vector<float> sx = run_speex(speech, noise, speex_delay);
            const double seg_speex = segmental_snr(speech, sx, speex_delay);
            std::printf("%-6s %6d | %8.2f %8.2f %8.2f %9.2f %9.2f | %10.2f\n", kind ? "pink" : "white", snr_db,
                        snr_out - snr_in, speech_att, noise_att, seg_in, seg_out, seg_speex);
        }
    }
    return 0;
}
