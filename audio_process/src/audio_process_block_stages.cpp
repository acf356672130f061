// The pre-AGC and the level meter of the processing instance: their set-up, their places on
// the block road and their release.
#include <stdio.h>
#include <string.h>

#include "audio_process_ctx.h"
#include "orvela_spl.h"
#include "orvela_webrtc_agc.h"

namespace {

const int kAgcChunk = 160;

void say(const char *line) {
    printf("%s\n", line);
    fflush(stdout);
}

}  // namespace

extern "C" void audio_process_create_pre_agc(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    void *agc = WebRtcAgc_Create();
    if (!agc) {
        say("AGC Create failed");
        return;
    }
    if (WebRtcAgc_Init(agc, (uint32_t)c.input_audio_sample_rate) != 0) {
        say("AGC initialization failed");
        WebRtcAgc_Free(agc);
        return;
    }
    const agc_digital_config cfg = {(int16_t)c.pre_agc_targetLevelDbfs, (int16_t)c.pre_agc_compressionGaindB, 1};
    if (WebRtcAgc_set_config(agc, cfg) != 0) {
        say("AGC config failed");
        WebRtcAgc_Free(agc);
        return;
    }
    ctx->pre_agc = agc;
}

extern "C" void audio_process_create_level_meter(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    orvela_spl_cfg cfg;
    orvela_spl_cfg_init(&cfg);
    cfg.sample_rate = c.input_audio_sample_rate;
    cfg.frame = ctx->algo_process_len;
    cfg.mic_sensitivity = c.mic_sensitivity_dBVPa;
    cfg.history_length = c.spl_size;
    ctx->spl = orvela_spl_create(&cfg);
}

extern "C" void audio_process_run_level_meter(audio_process_ctx *ctx, const int16_t *block) {
    orvela_spl *meter = static_cast<orvela_spl *>(ctx->spl);
    if (!meter) return;
    orvela_spl_process(meter, block, (uint16_t)ctx->algo_process_len);
    orvela_spl_get_data(meter, &ctx->spl_current, &ctx->spl_max, &ctx->spl_min);
}

extern "C" void audio_process_run_pre_agc(audio_process_ctx *ctx, const int16_t *in, int16_t *out) {
    const int len = ctx->algo_process_len;
    for (int pos = 0; pos + kAgcChunk <= len; pos += kAgcChunk) {
        uint8_t saturation = 1;  // the AGC resets it on every chunk
        if (WebRtcAgc_Process(ctx->pre_agc, in + pos, kAgcChunk, out + pos, &saturation) != 0) {
            say("WebRtcAgc Process failed ");
            // A refused chunk leaves the output unwritten: let the samples through unchanged.
            if (in != out) memcpy(out + pos, in + pos, sizeof(int16_t) * kAgcChunk);
        }
    }
    // The internal length is a multiple of the chunk whenever the pre-AGC is on; a shorter tail
    // is not a frame the AGC takes, and passes unchanged.
    const int tail = len % kAgcChunk;
    if (tail) {
        uint8_t saturation = 1;
        if (WebRtcAgc_Process(ctx->pre_agc, in + len - tail, (uint32_t)tail, out + len - tail, &saturation) != 0) {
            say("failed in WebRtcAgc_Process during filteringg the last chunk");
            if (in != out) memcpy(out + len - tail, in + len - tail, sizeof(int16_t) * (size_t)tail);
        }
    }
}

extern "C" void audio_process_release_level_meter(audio_process_ctx *ctx) {
    orvela_spl_destroy(static_cast<orvela_spl *>(ctx->spl));
    ctx->spl = nullptr;
}

extern "C" void audio_process_release_pre_agc(audio_process_ctx *ctx) {
    WebRtcAgc_Free(ctx->pre_agc);
    ctx->pre_agc = nullptr;
}
