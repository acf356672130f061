// Runs one processing instance over raw 16-bit microphone and reference files for the
// whole-road reference comparison, in 640-sample blocks.
// Usage: neural_road_dump CONFIG_FILE MIC.raw REF.raw OUT.raw
// Exit 0 when every block was processed and uninit left no tensor block, channel or device.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "orvela_audio_process.h"
#include "sim.h"

namespace {

std::vector<int16_t> read_raw(const char *path) {
    std::vector<int16_t> v;
    FILE *f = std::fopen(path, "rb");
    if (!f) return v;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof(int16_t), 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s config mic.raw ref.raw out.raw\n", argv[0]);
        return 2;
    }
    const std::vector<int16_t> mic = read_raw(argv[2]), ref = read_raw(argv[3]);
    if (mic.empty() || mic.size() != ref.size() || mic.size() % 640 != 0) return 2;
    int error = 0;
    void *h = orvela_audio_process_algo_init(argv[1], 1, &error);
    if (!h) {
        std::fprintf(stderr, "init failed: %d\n", error);
        return 3;
    }
    std::vector<int16_t> out(mic.size());
    for (size_t at = 0; at < mic.size(); at += 640)
        if (orvela_audio_process_algo_process(h, &mic[at], &ref[at], &out[at]) != 0) return 4;
    if (orvela_audio_process_algo_uninit(h) != 0) return 5;
    if (sim_sys_mma_live_blocks() != 0 || sim_ipu_channel_count() != 0 || sim_ipu_device_refs() != 0) {
        std::fprintf(stderr, "uninit left IPU resources\n");
        return 6;
    }
    FILE *f = std::fopen(argv[4], "wb");
    if (!f || std::fwrite(out.data(), sizeof(int16_t), out.size(), f) != out.size()) return 7;
    return std::fclose(f) == 0 ? 0 : 7;
}
