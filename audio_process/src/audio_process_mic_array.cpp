// The microphone-array stage of the processing instance: its configuration checks, set-up,
// frame function and release.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "audio_process_ctx.h"
#include "orvela_log.h"

namespace {

// For a finite v the difference is 0; for an infinity or a NaN it is NaN, which equals nothing.
// This relies on IEEE arithmetic, so options such as -ffast-math would break it.
bool finite(float v) { return v - v == 0.0f; }

}  // namespace

// Stops at the first failing setting and returns its key, so the order of the tests decides which
// one is reported. With the array off, the other array settings are not looked at. The returned
// keys are string literals and stay valid after the call.
extern "C" const char *audio_process_check_mic_array(const audio_process_config *config) {
    const audio_process_config &c = *config;
    if (!c.enable_mic_array) return nullptr;
    const int mics = c.mic_array_mic_channels;
    if (mics != 2 && mics != 3 && mics != 4 && mics != 6) {
        orvela_log_error("mic_array_mic_channels must be 2, 3, 4 or 6 but now mic_array_mic_channels:%d", mics);
        return "mic_array_mic_channels";
    }
    if (c.input_audio_channel != mics) {
        orvela_log_error("input_audio_channel must equal mic_array_mic_channels but now input_audio_channel:%d, "
                         "mic_array_mic_channels:%d",
                         c.input_audio_channel, mics);
        return "input_audio_channel";
    }
    // Zero is refused along with negative, infinite and NaN distances.
    if (!(finite(c.mic_array_mic_distance) && c.mic_array_mic_distance > 0.0f)) {
        orvela_log_error("mic_array_mic_distance must be a positive number but now mic_array_mic_distance:%f",
                         (double)c.mic_array_mic_distance);
        return "mic_array_mic_distance";
    }
    if (!finite(c.mic_array_target_direction)) {
        orvela_log_error("mic_array_target_direction must be a number but now mic_array_target_direction:%f",
                         (double)c.mic_array_target_direction);
        return "mic_array_target_direction";
    }
    if (!finite(c.mic_array_max_sup_db)) {
        orvela_log_error("mic_array_max_sup_db must be a number but now mic_array_max_sup_db:%f",
                         (double)c.mic_array_max_sup_db);
        return "mic_array_max_sup_db";
    }
    // The array's transforms are 512 points at 16 kHz: a frame of two hops must fit them.
    if (c.shift_size > 256) {
        orvela_log_error("shift_size must be at most 256 with the microphone array but now shift_size:%d",
                         c.shift_size);
        return "shift_size";
    }
    // The hop engine takes channels x block samples from the caller's block: re-blocking and the
    // 16-bit stages that write one channel into out would read or write past it.
    if (c.input_audio_framelen < c.shift_size) {
        orvela_log_error("input_audio_framelen must be at least shift_size with the microphone array but now "
                         "input_audio_framelen:%d, shift_size:%d",
                         c.input_audio_framelen, c.shift_size);
        return "input_audio_framelen";
    }
    const struct {
        const char *key;
        int on;
    } block_stages[] = {
        {"enable_pre_agc", c.enable_pre_agc},
        {"enable_pre_de_emphasis", c.enable_pre_de_emphasis},
        {"enable_afs", c.enable_afs},
    };
    // Any non-zero switch counts as on, and the table order decides the report: with both
    // enable_pre_agc and enable_afs set, enable_pre_agc is returned.
    for (const auto &s : block_stages) {
        if (s.on) {
            orvela_log_error("%s cannot run with the microphone array but now %s:%d", s.key, s.key, s.on);
            return s.key;
        }
    }
    return nullptr;
}

// Expects a configuration that passed audio_process_check_mic_array and a record whose array
// handles are still NULL, because a failure part-way releases all of them, including those not yet
// made. Afterwards either all three handles are set or none is.
extern "C" void audio_process_create_mic_array(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    orvela_beamforming_cfg bf_cfg;
    orvela_beamforming_cfg_init(&bf_cfg);
    ctx->beamformer = orvela_beamforming_create(1, c.shift_size, c.mic_array_mic_channels, c.input_audio_sample_rate,
                                                &bf_cfg, c.mic_array_mic_distance);
    if (!ctx->beamformer) {
        orvela_log_error("Failed to create beamforming");
        return;
    }
    // State and angle start at 0 here; the frame function replaces both with the localizer's
    // results on each hop.
    orvela_beamforming_set_parameters(ctx->beamformer, c.mic_array_mode, 0, c.mic_array_max_sup_db,
                                      c.mic_array_target_direction, 0.0f, 1.0f, 30.0f);
    orvela_localizer_cfg loc_cfg;
    orvela_localizer_cfg_init(&loc_cfg);
    orvela_time_vad_cfg vad_cfg;
    orvela_time_vad_cfg_init(&vad_cfg);
    ctx->localizer = orvela_localizer_create(1, c.shift_size, c.mic_array_mic_channels, c.input_audio_sample_rate,
                                             &loc_cfg, &vad_cfg, c.mic_array_mic_distance);
    if (!ctx->localizer) {
        orvela_log_error("Failed to create localizer");
        audio_process_release_mic_array(ctx);
        return;
    }
    // The frame function reads this buffer up to index 2 * (hop - 1), which fits because at least
    // two microphones are required. Two microphones and a hop of 256 give 512 floats.
    ctx->bf_output = static_cast<float *>(calloc((size_t)c.mic_array_mic_channels * c.shift_size, sizeof(float)));
    if (!ctx->bf_output) {
        orvela_log_error("Failed to allocate memory for bf_output_float");
        audio_process_release_mic_array(ctx);
    }
}

// Turns one interleaved microphone hop into one channel in out_hop, then runs the enabled tail
// stages on it in place. The localizer goes first because its angle and state steer the beamformer
// for the same hop.
extern "C" void audio_process_mic_array_frame(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    const int hop = c.shift_size;
    // Stays -1 when the localizer does not run; the noise gates and the limiter receive it either
    // way.
    int voice = -1;
    if (ctx->beamformer && ctx->localizer && ctx->bf_output) {
        orvela_localizer_process(ctx->localizer, ctx->mic_hop, ctx->localizer_result);
        const float angle = ctx->localizer_result[0];
        // Index 5 is the last of the AUDIO_PROCESS_LOCALIZER_RESULT values, so that size cannot
        // shrink without changing this line.
        voice = (int)ctx->localizer_result[5];
        const int state = orvela_localizer_get_state(ctx->localizer, c.mic_array_target_direction);
        orvela_beamforming_set_parameters(ctx->beamformer, c.mic_array_mode, state, c.mic_array_max_sup_db,
                                          c.mic_array_target_direction, angle, 1.0f, 30.0f);
        orvela_beamforming_process(ctx->beamformer, ctx->mic_hop, ctx->bf_output);
        // The beamformer writes two interleaved copies of its beam whatever the microphone count.
        for (int i = 0; i < hop; i++) ctx->out_hop[i] = ctx->bf_output[2 * i];
    } else {
        // The stage was not made (its creation logged why): microphone 0 goes on to the tail.
        for (int i = 0; i < hop; i++) ctx->out_hop[i] = ctx->mic_hop[(size_t)i * ctx->channels];
    }
    // The order matters, since each stage works on what the one before left in out_hop: the second
    // gate sees the limited signal, the first one does not.
    if (c.enable_noise_gate) orvela_noise_gate_process(ctx->noise_gate1, ctx->out_hop, hop, voice);
    if (c.enable_pre_de_emphasis) orvela_deemphasis_process_float(ctx->emphasis, ctx->out_hop, ctx->out_hop, hop);
    if (c.enable_limiter) orvela_limiter_process(ctx->limiter, ctx->out_hop, hop, voice);
    if (c.enable_noise_gate) orvela_noise_gate_process(ctx->noise_gate2, ctx->out_hop, hop, voice);
}

// Also cleans up after a partly failed set-up. Clearing the handles makes the frame function fall
// back to microphone 0 instead of using freed objects.
extern "C" void audio_process_release_mic_array(audio_process_ctx *ctx) {
    orvela_beamforming_destroy(ctx->beamformer);
    ctx->beamformer = nullptr;
    orvela_localizer_destroy(ctx->localizer);
    ctx->localizer = nullptr;
    free(ctx->bf_output);
    ctx->bf_output = nullptr;
}
