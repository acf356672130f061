// The block road: one caller block in, one enhanced block of the same length out.
#include <math.h>
#include <string.h>

#include "audio_process_ctx.h"
#include "orvela_audio_process.h"
#include "orvela_log.h"
#include "orvela_sample_clamp.h"

namespace {

// The scaling of every sample on the float road, kept here so the loops inline it.
inline float sample_to_float(int16_t sample) { return (float)sample * 3.0517578e-5f; }

inline int16_t float_to_sample(float value) {
    const float y = value * 32768.0f;
    if (y >= 32767.0f) return 32767;
    if (y <= -32768.0f) return -32768;
    if (y != y) return 0;  // NaN has no sample value
    return (int16_t)lrintf(y);
}

void to_float(const int16_t *in, float *out, int n) {
    for (int i = 0; i < n; i++) out[i] = sample_to_float(in[i]);
}

void to_samples(const float *in, int16_t *out, int n) {
    for (int i = 0; i < n; i++) out[i] = float_to_sample(in[i]);
}

// A transform that fails leaves its output unwritten: the hop then passes through unchanged,
// and the fault is reported once rather than on every hop.
void transform_failed(audio_process_ctx *ctx, const char *what) {
    const int hop = ctx->config.shift_size;
    memcpy(ctx->out_hop, ctx->mic_hop, sizeof(float) * (size_t)hop);
    if (!ctx->transform_error_logged) {
        orvela_log_error("%s failed; the hop passes unprocessed", what);
        ctx->transform_error_logged = 1;
    }
}

// DSP chain on one hop: STFT, tone detector, MSR suppressor, inverse STFT, then the gate held
// open by a tone, de-emphasis, the limiter keyed by the suppressor's speech presence, and the
// second gate.
void dsp_frame(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    const int hop = c.shift_size;
    if (orvela_stft_processor_forward(ctx->mic_stft, ctx->mic_hop, ctx->mic_spectrum) != 0) {
        transform_failed(ctx, "STFT analysis");
    } else {
        int tone_bin = 0;
        if (c.enable_dsp_tone_detector) {
            int flag = 0, bin = 0;
            orvela_tone_detector_process(ctx->tone_detector, ctx->mic_spectrum, ORVELA_TONE_LAYOUT_SPLIT);
            orvela_tone_detector_get_result(ctx->tone_detector, &flag, &bin);
            tone_bin = bin;
        }
        orvela_msr_ns_process(ctx->msr_ns, ctx->mic_spectrum, 1, tone_bin);
        if (orvela_stft_processor_inverse(ctx->mic_stft, ctx->mic_spectrum, ctx->out_hop) != 0)
            transform_failed(ctx, "STFT synthesis");
        float presence = 0.0f;
        orvela_msr_ns_get_frame_pres_prob(ctx->msr_ns, &presence);
        const int voice = presence > c.vad_trigger_th ? 1 : 0;
        if (c.enable_noise_gate) orvela_noise_gate_process(ctx->noise_gate1, ctx->out_hop, hop, tone_bin);
        if (c.enable_pre_de_emphasis) orvela_deemphasis_process_float(ctx->emphasis, ctx->out_hop, ctx->out_hop, hop);
        if (c.enable_limiter) orvela_limiter_process(ctx->limiter, ctx->out_hop, hop, voice);
        if (c.enable_noise_gate) orvela_noise_gate_process(ctx->noise_gate2, ctx->out_hop, hop, -1);
        return;
    }
    // The analysis failed: the output stages still run on the passed-through hop.
    if (c.enable_noise_gate) orvela_noise_gate_process(ctx->noise_gate1, ctx->out_hop, hop, 0);
    if (c.enable_pre_de_emphasis) orvela_deemphasis_process_float(ctx->emphasis, ctx->out_hop, ctx->out_hop, hop);
    if (c.enable_limiter) orvela_limiter_process(ctx->limiter, ctx->out_hop, hop, -1);
    if (c.enable_noise_gate) orvela_noise_gate_process(ctx->noise_gate2, ctx->out_hop, hop, -1);
}

// What follows both neural frames: DC removal on the float hop (the 16-bit notch is off for
// them), then de-emphasis, the limiter and the first gate, each when enabled.
void neural_tail(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    const int hop = c.shift_size;
    orvela_dc_notch_process_float(ctx->dc_notch, ctx->out_hop, ctx->out_hop, hop);
    if (c.enable_pre_de_emphasis) orvela_deemphasis_process_float(ctx->emphasis, ctx->out_hop, ctx->out_hop, hop);
    if (c.enable_limiter) orvela_limiter_process(ctx->limiter, ctx->out_hop, hop, -1);
    if (c.enable_noise_gate) orvela_noise_gate_process(ctx->noise_gate1, ctx->out_hop, hop, -1);
}

// Neural echo canceller on one hop: microphone and reference spectra through the model (the
// output spectrum starts as the microphone's, so a missing canceller passes it through).
void ai_aec_frame(audio_process_ctx *ctx) {
    const size_t spectrum_bytes = sizeof(float) * (size_t)(ctx->config.frame_size + 2);
    if (orvela_stft_processor_forward(ctx->mic_stft, ctx->mic_hop, ctx->mic_spectrum) != 0 ||
        orvela_stft_processor_forward(ctx->ref_stft, ctx->ref_hop, ctx->ref_spectrum) != 0) {
        transform_failed(ctx, "STFT analysis");
    } else {
        memcpy(ctx->aec_spectrum, ctx->mic_spectrum, spectrum_bytes);
        orvela_ai_aec_process(static_cast<ai_model_handle *>(ctx->ai_aec), ctx->mic_spectrum, ctx->ref_spectrum,
                              ctx->aec_spectrum);
        if (orvela_stft_processor_inverse(ctx->synthesis_stft, ctx->aec_spectrum, ctx->out_hop) != 0)
            transform_failed(ctx, "STFT synthesis");
    }
    neural_tail(ctx);
}

// Neural noise suppressor on one hop.
void ai_ns_frame(audio_process_ctx *ctx) {
    const size_t spectrum_bytes = sizeof(float) * (size_t)(ctx->config.frame_size + 2);
    if (orvela_stft_processor_forward(ctx->mic_stft, ctx->mic_hop, ctx->mic_spectrum) != 0) {
        transform_failed(ctx, "STFT analysis");
    } else {
        memcpy(ctx->ns_spectrum, ctx->mic_spectrum, spectrum_bytes);
        orvela_ai_ns_process(static_cast<ai_model_handle *>(ctx->ai_ns), ctx->mic_spectrum, ctx->ns_spectrum);
        if (orvela_stft_processor_inverse(ctx->synthesis_stft, ctx->ns_spectrum, ctx->out_hop) != 0)
            transform_failed(ctx, "STFT synthesis");
    }
    neural_tail(ctx);
}

// The chain's frame function: the first enabled of the neural echo canceller, the neural
// noise suppressor, and the DSP chain.
void run_frame(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    if (c.enable_ai_aec)
        ai_aec_frame(ctx);
    else if (c.enable_ai_ns)
        ai_ns_frame(ctx);
    else if (c.enable_mic_array)
        audio_process_mic_array_frame(ctx);
    else
        dsp_frame(ctx);
}

// Cuts the internal block into hops (with the silence pre-loaded at init keeping the output
// ring ahead), runs the chain on each, and gathers one internal block of output.
void hop_engine(audio_process_ctx *ctx, const int16_t *block, const int16_t *ref, int16_t *stage_out) {
    const int hop = ctx->config.shift_size;
    const int len = ctx->algo_process_len;
    const int ch = ctx->channels;
    audio_ring_buffer_write(&ctx->mic_hop_ring, block, ch * len);
    audio_ring_buffer_write(&ctx->ref_hop_ring, ref, len);
    const int hops = audio_ring_buffer_get_length(&ctx->mic_hop_ring) / (ch * hop);
    for (int h = 0; h < hops; h++) {
        audio_ring_buffer_read(&ctx->mic_hop_ring, ctx->mic_hop_samples, ch * hop);
        audio_ring_buffer_read(&ctx->ref_hop_ring, ctx->ref_hop_samples, hop);
        to_float(ctx->mic_hop_samples, ctx->mic_hop, ch * hop);
        to_float(ctx->ref_hop_samples, ctx->ref_hop, hop);
        run_frame(ctx);
        to_samples(ctx->out_hop, ctx->mic_hop_samples, hop);
        audio_ring_buffer_write(&ctx->out_hop_ring, ctx->mic_hop_samples, hop);
    }
    const int got = audio_ring_buffer_read(&ctx->out_hop_ring, stage_out, len);
    if (got < len) memset(stage_out + got, 0, sizeof(int16_t) * (size_t)(len - got));
}

// Limiter, gate and de-emphasis on the whole block when no chain runs.
void block_tail(audio_process_ctx *ctx, const int16_t *block, int16_t *stage_out) {
    const audio_process_config &c = ctx->config;
    const int len = ctx->algo_process_len;
    float *x = ctx->tail_block;
    to_float(block, x, len);
    if (c.enable_pre_de_emphasis) orvela_deemphasis_process_float(ctx->emphasis, x, x, len);
    if (c.enable_limiter) orvela_limiter_process(ctx->limiter, x, len, -1);
    if (c.enable_noise_gate) orvela_noise_gate_process(ctx->noise_gate1, x, len, -1);
    to_samples(x, stage_out, len);
}

// Feedback suppressor on each whole 160-sample chunk, on the unscaled sample values. Its notches
// can overshoot the 16-bit range (a notch brought back with old states), so the results are
// saturated before they are truncated. Samples after the last whole chunk pass unchanged.
void run_feedback_suppressor(audio_process_ctx *ctx, const int16_t *in, int16_t *out) {
    const int len = ctx->algo_process_len;
    const int chunk = AUDIO_PROCESS_AFS_FRAME;
    float *buf = ctx->afs_buffer;
    int pos = 0;
    for (; pos + chunk <= len; pos += chunk) {
        if (!buf) {
            // No suppressor was made: it is still asked and refuses, and the chunk passes.
            if (orvela_afs_process(ctx->afs, nullptr, nullptr) < 0) orvela_log_error("AFS process error");
            if (in != out) memcpy(out + pos, in + pos, sizeof(int16_t) * (size_t)chunk);
            continue;
        }
        for (int i = 0; i < chunk; i++) buf[i] = (float)in[pos + i];
        if (orvela_afs_process(ctx->afs, buf, buf) < 0) orvela_log_error("AFS process error");
        for (int i = 0; i < chunk; i++) out[pos + i] = clamp_trunc_int16(buf[i]);
    }
    if (in != out && pos < len) memcpy(out + pos, in + pos, sizeof(int16_t) * (size_t)(len - pos));
}

}  // namespace

extern "C" float audio_process_sample_to_float(int16_t sample) { return sample_to_float(sample); }

extern "C" int16_t audio_process_float_to_sample(float value) { return float_to_sample(value); }

extern "C" int orvela_audio_process_algo_process(void *handle, const int16_t *mic, const int16_t *ref, int16_t *out) {
    if (!handle || !mic || !out) return ORVELA_AUDIO_PROCESS_ERR_NULL;
    audio_process_ctx *ctx = static_cast<audio_process_ctx *>(handle);
    const audio_process_config &c = ctx->config;
    const int framelen = c.input_audio_framelen;
    const int len = ctx->algo_process_len;
    if (!ref) ref = ctx->silent_ref;

    // The raw block goes to the detectors first. An array block is interleaved: they take its
    // channel 0, which is framelen samples.
    if ((c.enable_ai_sed && ctx->sed) || (c.enable_ai_at && ctx->at)) {
        const int16_t *raw = mic;
        if (ctx->detector_block) {
            for (int i = 0; i < framelen; i++) ctx->detector_block[i] = mic[(size_t)i * ctx->channels];
            raw = ctx->detector_block;
        }
        if (c.enable_ai_sed && ctx->sed) orvela_ai_sed_process_audio(static_cast<ai_sed_handle *>(ctx->sed), raw, framelen);
        if (c.enable_ai_at && ctx->at) orvela_ai_sed_process_audio(static_cast<ai_sed_handle *>(ctx->at), raw, framelen);
    }

    // DC removal on the 16-bit road: every microphone sample passes the notch once. The neural
    // and array chains remove DC on their float output instead.
    const int16_t *work = mic;
    if (!c.enable_ai_aec && !c.enable_ai_ns && !c.enable_mic_array) {
        orvela_dc_notch_process_int16(ctx->dc_notch, mic, out, framelen);
        work = out;
    }

    int16_t *stage_out = out;
    if (ctx->reblocking) {
        audio_ring_buffer_write(&ctx->mic_block_ring, work, framelen);
        audio_ring_buffer_write(&ctx->ref_block_ring, ref, framelen);
        const bool ready = audio_ring_buffer_get_length(&ctx->mic_block_ring) >= len;
        if (ready) {
            audio_ring_buffer_read(&ctx->mic_block_ring, ctx->mic_block, len);
            audio_ring_buffer_read(&ctx->ref_block_ring, ctx->ref_block, len);
            work = ctx->mic_block;
            ref = ctx->ref_block;
            stage_out = ctx->out_block;
        } else {
            work = nullptr;
        }
    }

    if (work) {
        // Block-level stages on 16-bit samples.
        if (c.enable_spl) audio_process_run_level_meter(ctx, work);
        if (c.enable_afs) {
            run_feedback_suppressor(ctx, work, stage_out);
            work = stage_out;
        }
        if (c.enable_pre_de_emphasis) {
            // A missing filter leaves its output unwritten: the block then passes unchanged.
            if (orvela_preemphasis_process_int16(ctx->emphasis, work, stage_out, len) != 0 && work != stage_out)
                memcpy(stage_out, work, sizeof(int16_t) * (size_t)len);
            work = stage_out;
        }
        if (c.enable_pre_agc && ctx->pre_agc) {
            audio_process_run_pre_agc(ctx, work, stage_out);
            work = stage_out;
        }
        if (c.enable_ai_aec || c.enable_ai_ns || c.enable_dsp_aec || c.enable_dsp_ns || c.enable_mic_array) {
            hop_engine(ctx, work, ref, stage_out);
            work = stage_out;
        } else if (c.enable_limiter || c.enable_noise_gate || c.enable_pre_de_emphasis) {
            block_tail(ctx, work, stage_out);
            work = stage_out;
        }
        if (work != stage_out) memcpy(stage_out, work, sizeof(int16_t) * (size_t)len);
        if (ctx->reblocking) audio_ring_buffer_write(&ctx->out_block_ring, stage_out, len);
    }

    if (ctx->reblocking) {
        const int got = audio_ring_buffer_read(&ctx->out_block_ring, out, framelen);
        if (got < framelen) memset(out + got, 0, sizeof(int16_t) * (size_t)(framelen - got));
    }
    return ORVELA_AUDIO_PROCESS_OK;
}
