// A processing instance held for one test, and the DC notch the road starts with run on its own.
#ifndef PROCESSING_INSTANCE_H
#define PROCESSING_INSTANCE_H

#include <string>
#include <vector>

#include "audio_process_ctx.h"
#include "orvela_audio_process.h"
#include "orvela_dc_notch.h"

struct Instance {
    void *h = nullptr;
    int error = 12345;
    explicit Instance(const std::string &text) { h = orvela_audio_process_algo_init(text.c_str(), 0, &error); }
    ~Instance() {
        if (h) orvela_audio_process_algo_uninit(h);
    }
    audio_process_ctx *ctx() const { return static_cast<audio_process_ctx *>(h); }
};

inline std::vector<int16_t> notch(const std::vector<int16_t> &mic, float radius = 0.95f) {
    orvela_dc_notch_cfg cfg;
    orvela_dc_notch_cfg_init(&cfg);
    cfg.radius = radius;
    orvela_dc_notch *n = orvela_dc_notch_create(&cfg);
    std::vector<int16_t> out(mic.size());
    orvela_dc_notch_process_int16(n, mic.data(), out.data(), (int)mic.size());
    orvela_dc_notch_destroy(n);
    return out;
}

#endif
