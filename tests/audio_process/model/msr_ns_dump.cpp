// Runs the MSR noise suppressor over a file of spectra for the reference-model comparison.
// Input: int32 hop, int32 rate, int32 hops, float min_gain, then per hop int32 apply,
// int32 tone_bin and 2 x (hop + 1) floats of split spectrum.
// Output, per hop: the processed spectrum, final gains, bin presence and posterior SNR
// (hop floats each), frame presence and smoothed SNR.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "orvela_msr_ns.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s spectra.bin results.bin\n", argv[0]);
        return 2;
    }
    FILE *in = std::fopen(argv[1], "rb");
    FILE *out = std::fopen(argv[2], "wb");
    if (!in || !out) {
        std::perror("open");
        return 2;
    }
    int32_t head[3];
    float min_gain;
    if (std::fread(head, sizeof head, 1, in) != 1 || std::fread(&min_gain, sizeof min_gain, 1, in) != 1) return 2;
    orvela_msr_ns_cfg cfg = {};
    cfg.hop_count = head[0];
    cfg.sample_rate = head[1];
    orvela_msr_ns_cfg_init(&cfg);
    cfg.min_gain = min_gain;
    orvela_msr_ns *ns = orvela_msr_ns_create(&cfg);
    if (!ns) return 3;
    const int hop = head[0];
    std::vector<float> spec(2 * (hop + 1));
    for (int h = 0; h < head[2]; h++) {
        int32_t ctl[2];
        if (std::fread(ctl, sizeof ctl, 1, in) != 1 || std::fread(spec.data(), sizeof(float), spec.size(), in) != spec.size())
            return 4;
        if (orvela_msr_ns_process(ns, spec.data(), (uint32_t)ctl[0], ctl[1]) != 0) return 5;
        float *gain, *pres, *post, fp, snr;
        orvela_msr_ns_get_final_gain(ns, &gain);
        orvela_msr_ns_get_speech_presence_prob(ns, &pres);
        orvela_msr_ns_get_posterior_snr(ns, &post);
        orvela_msr_ns_get_frame_pres_prob(ns, &fp);
        orvela_msr_ns_get_snr(ns, &snr);
        std::fwrite(spec.data(), sizeof(float), spec.size(), out);
        std::fwrite(gain, sizeof(float), hop, out);
        std::fwrite(pres, sizeof(float), hop, out);
        std::fwrite(post, sizeof(float), hop, out);
        std::fwrite(&fp, sizeof fp, 1, out);
        std::fwrite(&snr, sizeof snr, 1, out);
    }
    orvela_msr_ns_destroy(ns);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 6;
}
