// The processing instance: set-up from a configuration, release, and the small entry points.
#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio_process_ctx.h"
#include "orvela_audio_process.h"
#include "orvela_log.h"

namespace {

// The three parts are joined with underscores and a closing line feed by format_version, so the
// version text already ends its own line wherever it is printed.
const char kVersionMajor[] = "1.0.0";
const char kVersionDate[] = "202511101230";
const char kVersionCommit[] = "9f8c3cb3";

// Written only inside pthread_once, through format_version. The pointer handed out by the version
// entry point stays good for the whole process and belongs to no instance.
char g_version[256];
pthread_once_t g_version_once = PTHREAD_ONCE_INIT;

// The text never changes, so it is formatted once: instances started on several threads
// then only read the shared buffer.
void format_version() { snprintf(g_version, sizeof(g_version), "%s_%s_%s\n", kVersionMajor, kVersionDate, kVersionCommit); }

// A power of two has a single set bit, so clearing the lowest one leaves zero: 512 & 511 is 0,
// while 384 & 383 is 256. The n > 0 test comes first because 0 would otherwise pass.
bool is_power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

// True when some stage works hop by hop through the hop rings. Only then does check_values look at
// frame_size and does audio_process_latency add the hop pre-load and transform delay.
bool chain_enabled(const audio_process_config &c) {
    return c.enable_ai_aec || c.enable_ai_ns || c.enable_dsp_aec || c.enable_dsp_ns || c.enable_mic_array;
}

// The neural stages win over the DSP ones: with both asked for, the DSP chain is not built. Both
// kinds keep their transform in ctx->mic_stft and their spectrum in ctx->mic_spectrum, so building
// both would overwrite and leak the first pair.
bool dsp_chain_enabled(const audio_process_config &c) {
    return (c.enable_dsp_aec || c.enable_dsp_ns) && !c.enable_ai_aec && !c.enable_ai_ns;
}

// Values that would divide by zero, overflow a buffer, leave a dead chain or make a filter
// unstable. Answers the key at fault (with its ERROR line logged), or NULL when all are sound.
const char *check_values(const audio_process_config &c) {
    // The order of the tests matters: the two lengths are proved positive first, so a block length
    // below 1 further down can only mean that rounding up went past the int range.
    if (c.input_audio_framelen < 1) {
        orvela_log_error("input_audio_framelen must be at least 1 but now input_audio_framelen:%d",
                         c.input_audio_framelen);
        return "input_audio_framelen";
    }
    if (c.shift_size < 1) {
        orvela_log_error("shift_size must be at least 1 but now shift_size:%d", c.shift_size);
        return "shift_size";
    }
    if (audio_process_block_length(&c) < 1) {
        orvela_log_error("input_audio_framelen and shift_size give no block length but now input_audio_framelen:%d, "
                         "shift_size:%d",
                         c.input_audio_framelen, c.shift_size);
        // Blames the larger of the two lengths, since that is the one audio_process_block_length
        // rounds up.
        return c.shift_size > c.input_audio_framelen ? "shift_size" : "input_audio_framelen";
    }
    // Written as a negated range test so that a NaN is refused too: every comparison with NaN is
    // false, which makes the whole condition true.
    if (!(c.dc_notch_radius > 0.0f && c.dc_notch_radius < 1.0f)) {
        orvela_log_error("dc_notch_radius must lie between 0 and 1 but now dc_notch_radius:%f",
                         (double)c.dc_notch_radius);
        return "dc_notch_radius";
    }
    if (chain_enabled(c)) {
        if (!is_power_of_two(c.frame_size) || c.frame_size < 4) {
            orvela_log_error("frame_size must be a power of two of at least 4 but now frame_size:%d", c.frame_size);
            return "frame_size";
        }
        if (c.shift_size >= c.frame_size) {
            orvela_log_error("shift_size must be less than frame_size but now shift_size:%d, frame_size:%d",
                             c.shift_size, c.frame_size);
            return "shift_size";
        }
        // The DSP chain sizes its tone detector as shift_size + 1 bins, which equals the
        // frame_size / 2 + 1 bins of a real transform only when the frame is exactly two hops. For
        // example, 512 and 256 both give 257.
        if (dsp_chain_enabled(c) && c.frame_size != 2 * c.shift_size) {
            orvela_log_error("frame_size must be 2 x shift_size for the DSP chain but now frame_size:%d, shift_size:%d",
                             c.frame_size, c.shift_size);
            return "frame_size";
        }
    }
    return nullptr;
}

float *alloc_floats(int n) { return static_cast<float *>(calloc((size_t)n, sizeof(float))); }
int16_t *alloc_samples(int n) { return static_cast<int16_t *>(calloc((size_t)n, sizeof(int16_t))); }

// Capacity counts 16-bit samples, not bytes, and arrives as a long so that products such as 10 x
// length x channels are tested before being narrowed to int. A refused capacity still leaves the
// ring initialised, so the release path can treat it like the others.
bool make_ring(audio_ring_buffer *ring, long capacity) {
    if (capacity < 1 || capacity > 0x7fffffffL) {
        audio_ring_buffer_init(ring, 0, (int)sizeof(int16_t));  // leaves an empty ring without storage
        return false;
    }
    return audio_ring_buffer_init(ring, (int)capacity, (int)sizeof(int16_t)) != nullptr;
}

bool write_silence(audio_ring_buffer *ring, int count) {
    // Asks for at least one sample because calloc may answer NULL for a zero size, which would
    // look like a lack of memory.
    int16_t *zeros = alloc_samples(count > 0 ? count : 1);
    if (!zeros) return false;
    // A short write counts as failure: with less silence than planned the road would not have the
    // delay that audio_process_latency reports.
    bool ok = audio_ring_buffer_write(ring, zeros, count) == count;
    free(zeros);
    return ok;
}

// The handles made here are not tested and nothing is reported to init. The spectrum that goes
// with this chain is allocated, and checked, by init itself.
void create_dsp_chain(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    orvela_stft_processor_cfg stft;
    orvela_stft_processor_cfg_init(&stft);
    stft.frame_size = c.frame_size;
    stft.hop_size = c.shift_size;
    stft.sqrt_window = 1;
    ctx->mic_stft = orvela_stft_processor_create(&stft);

    orvela_msr_ns_cfg ns;
    orvela_msr_ns_cfg_init(&ns);
    ns.hop_count = c.shift_size;
    ns.sample_rate = c.input_audio_sample_rate;
    ns.min_gain = c.dios_min_gain;
    ctx->msr_ns = orvela_msr_ns_create(&ns);

    orvela_tone_detector_cfg tone;
    orvela_tone_detector_cfg_init(&tone);
    tone.peak_ratio_th_low = c.tone_peak_ratio_th_low;
    tone.local_energy_ratio_th = c.tone_local_energy_ratio_th;
    // Turns a level in decibels into a linear power: a setting of -30 becomes 10^-3 = 0.001.
    tone.min_peak_power = powf(10.0f, c.tone_min_psd_th / 10.0f);
    ctx->tone_detector = orvela_tone_detector_create(&tone, c.shift_size + 1);
}

// A failure here is logged but does not stop init. The suppressor and its buffer are kept as a
// pair: after this function either both pointers are set or both are NULL, so testing ctx->afs is
// enough.
void create_feedback_suppressor(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    orvela_afs_cfg cfg;
    orvela_afs_cfg_init(&cfg);
    cfg.sample_rate = c.input_audio_sample_rate;
    cfg.frame_len = AUDIO_PROCESS_AFS_FRAME;
    // The path doubles as the switch: an empty one leaves logging as the defaults have it. A path
    // longer than cfg.log_path is cut, not refused.
    if (c.afs_log_path[0] != '\0') {
        cfg.enable_log = 1;
        snprintf(cfg.log_path, sizeof(cfg.log_path), "%s", c.afs_log_path);
    }
    ctx->afs = orvela_afs_create(&cfg);
    if (!ctx->afs) {
        orvela_log_error("AFS create failed");
        return;
    }
    ctx->afs_buffer = alloc_floats(AUDIO_PROCESS_AFS_FRAME);
    if (!ctx->afs_buffer) {
        orvela_afs_destroy(ctx->afs);
        ctx->afs = nullptr;
        orvela_log_error("AFS data buffer allocation failed");
    }
}

// One set-up for the microphone, reference and synthesis transforms, so that their frames and
// spectra have the same size and advance by the same hop.
orvela_stft_processor *create_neural_stft(const audio_process_config &c) {
    orvela_stft_processor_cfg stft;
    orvela_stft_processor_cfg_init(&stft);
    stft.frame_size = c.frame_size;
    stft.hop_size = c.shift_size;
    stft.sqrt_window = 1;
    return orvela_stft_processor_create(&stft);
}

// The neural echo canceller, or else the neural noise suppressor, with their transforms and
// spectra. False only when a spectrum cannot be allocated; a front end that cannot be made
// leaves its handle NULL and the chain passes the microphone through the STFT.
bool create_neural_stage(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    // With both neural keys set the echo canceller is the one built, and the noise suppressor's
    // handle and spectrum stay NULL.
    const bool aec = c.enable_ai_aec != 0;
    ctx->mic_stft = create_neural_stft(c);
    if (aec) ctx->ref_stft = create_neural_stft(c);
    ctx->synthesis_stft = create_neural_stft(c);
    // A real transform of frame_size points has frame_size / 2 + 1 complex bins, at two floats
    // each: 512 points need 514 floats.
    ctx->mic_spectrum = alloc_floats(c.frame_size + 2);
    if (aec) {
        ctx->ref_spectrum = alloc_floats(c.frame_size + 2);
        ctx->aec_spectrum = alloc_floats(c.frame_size + 2);
        // Whatever was made before a failed allocation stays in ctx. Init then goes through fail,
        // which releases it, so nothing is freed here.
        if (!ctx->mic_spectrum || !ctx->ref_spectrum || !ctx->aec_spectrum) return false;
    } else {
        ctx->ns_spectrum = alloc_floats(c.frame_size + 2);
        if (!ctx->mic_spectrum || !ctx->ns_spectrum) return false;
    }
    ai_backend_config backend;
    orvela_ai_aec_init_config(&backend, (orvela_ai_platform)c.backend_type);
    if (c.backend_type == ORVELA_AI_PLATFORM_SIGMASTAR) backend.ipu_variable_buffersize = c.ipu_variable_buffersize;
    if (aec) {
        ctx->ai_aec = orvela_ai_aec_create(c.shift_size, c.frame_size, c.model_path, &backend);
        if (!ctx->ai_aec) orvela_log_error("Failed to create AI ASP instance");
    } else {
        ctx->ai_ns = orvela_ai_ns_create(c.shift_size, c.frame_size, c.model_path, &backend);
        if (!ctx->ai_ns) orvela_log_error("Failed to create AI NS instance");
    }
    return true;
}

// The echo canceller with its three transforms and three spectra, then the noise suppressor
// with its two and two. Every pointer is cleared as it goes, so with both keys set (only the
// echo canceller made) the noise suppressor's turn finds nothing left.
void release_neural_stage(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    // Release goes by the configuration keys, not by the pointers, so ctx->config must keep the
    // values init used. Were enable_ai_aec cleared in between, the reference transform and
    // spectrum would never be released, as no other step here frees them.
    if (c.enable_ai_aec) {
        orvela_ai_aec_destroy(static_cast<ai_model_handle *>(ctx->ai_aec));
        ctx->ai_aec = nullptr;
        orvela_stft_processor *stfts[] = {ctx->mic_stft, ctx->ref_stft, ctx->synthesis_stft};
        for (orvela_stft_processor *p : stfts) orvela_stft_processor_destroy(p);
        ctx->mic_stft = ctx->ref_stft = ctx->synthesis_stft = nullptr;
        float *spectra[] = {ctx->mic_spectrum, ctx->ref_spectrum, ctx->aec_spectrum};
        for (float *p : spectra) free(p);
        ctx->mic_spectrum = ctx->ref_spectrum = ctx->aec_spectrum = nullptr;
    }
    if (c.enable_ai_ns) {
        orvela_ai_ns_destroy(static_cast<ai_model_handle *>(ctx->ai_ns));
        ctx->ai_ns = nullptr;
        orvela_stft_processor *stfts[] = {ctx->mic_stft, ctx->synthesis_stft};
        for (orvela_stft_processor *p : stfts) orvela_stft_processor_destroy(p);
        ctx->mic_stft = ctx->synthesis_stft = nullptr;
        float *spectra[] = {ctx->mic_spectrum, ctx->ns_spectrum};
        for (float *p : spectra) free(p);
        ctx->mic_spectrum = ctx->ns_spectrum = nullptr;
    }
}

// The sound-event detector (tagging: the audio tagger) on the instance's queue; NULL when it
// cannot be made. With the array on, the detectors hear channel 0, gathered into a block here.
void *create_detector(audio_process_ctx *ctx, bool tagging) {
    const audio_process_config &c = ctx->config;
    sed_config cfg;
    if (tagging)
        orvela_ai_at_init_config(&cfg, (orvela_ai_platform)c.backend_type);
    else
        orvela_ai_sed_init_config(&cfg, (orvela_ai_platform)c.backend_type);
    if (c.backend_type == ORVELA_AI_PLATFORM_SIGMASTAR) cfg.ipu_variable_buffersize = c.ipu_variable_buffersize;
    const int stride = tagging ? c.at_stride_ms : c.sed_stride_ms;
    const float threshold = tagging ? c.at_detection_threshold : c.sed_detection_threshold;
    // Zero or a negative value means "not configured" and keeps the default that the init_config
    // call put in place; the threshold works the same way.
    if (stride > 0) cfg.stride_ms = stride;
    if (threshold > 0.0f) cfg.threshold = threshold;
    ai_sed_handle *h = orvela_ai_sed_create(tagging ? c.at_model_path : c.sed_model_path, &cfg);
    // The detector shares the instance's queue and does not own it, which is why release_instance
    // stops the queue first and frees the detector afterwards.
    if (h) orvela_ai_sed_set_task_queue(h, ctx->task_queue);
    return h;
}

// Each stage is optional, and one that cannot be made leaves its handle NULL without failing init.
void create_output_stages(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    if (c.enable_pre_de_emphasis) {
        orvela_preemphasis_cfg e;
        orvela_preemphasis_cfg_init(&e);
        e.alpha = c.emphasis_alpha;
        ctx->emphasis = orvela_preemphasis_create(&e);
        if (!ctx->emphasis) orvela_log_error("Pre-emphasis filter create failed");
    }
    if (c.enable_limiter) {
        orvela_limiter_cfg l;
        orvela_limiter_cfg_init(&l);
        l.desired_amplitude = c.limiter_desired_am;
        l.cap_max = c.limiter_amp_high_th;
        l.threshold_ratio = c.limiter_threshold_ratio;
        l.cap_growth = c.limiter_amp_inc;
        l.cap_decay = c.limiter_amp_dec;
        ctx->limiter = orvela_limiter_create(&l);
    }
    if (c.enable_noise_gate) {
        orvela_noise_gate_cfg g;
        orvela_noise_gate_cfg_init(&g);
        g.threshold = c.noise_gate_threshold;
        g.closed_gain = c.noise_gate_scale_down;
        ctx->noise_gate1 = orvela_noise_gate_create(&g);
        // The configuration is reset between the two gates, so the second keeps the default
        // threshold and takes only the closed gain from the settings.
        orvela_noise_gate_cfg_init(&g);
        g.closed_gain = c.noise_gate_scale_down;
        ctx->noise_gate2 = orvela_noise_gate_create(&g);
    }
}

// Re-blocking rings and buffers, with one internal block of silence ahead of the caller's.
bool make_block_road(audio_process_ctx *ctx) {
    const int len = ctx->algo_process_len;
    // Every ring is tried, so that the uninit path finds each one made or empty.
    const bool mic = make_ring(&ctx->mic_block_ring, 3L * len);
    // Each ring holds three internal blocks. The caller's block is never longer than an internal
    // one, because audio_process_block_length rounds up from the larger of the caller's length and
    // the hop.
    const bool ref = make_ring(&ctx->ref_block_ring, 3L * len);
    const bool out = make_ring(&ctx->out_block_ring, 3L * len);
    bool ok = mic && ref && out;
    if (!ok) return false;
    ctx->mic_block = alloc_samples(len);
    ctx->ref_block = alloc_samples(len);
    ctx->out_block = alloc_samples(len);
    // Only the two input rings get silence. With a caller block of 100 and an internal block of
    // 256, the first call brings the microphone ring to 356 samples, already enough for one
    // internal block. This head start is the one-block lag that audio_process_latency counts.
    return ok && ctx->mic_block && ctx->ref_block && ctx->out_block && write_silence(&ctx->mic_block_ring, len) &&
           write_silence(&ctx->ref_block_ring, len);
}

// Builds the rings and buffers that carry blocks of algo_process_len into hops of shift_size and
// back. It relies on algo_process_len and channels being set already. On failure it frees nothing
// itself and leaves that to fail.
bool make_hop_road(audio_process_ctx *ctx) {
    const audio_process_config &c = ctx->config;
    const int len = ctx->algo_process_len;
    // The microphone ring holds the samples of all channels, so its capacity, and the silence
    // written below, are multiplied by the channel count. The reference and output rings carry one
    // channel.
    const long ring = 10L * len * ctx->channels;
    const bool mic = make_ring(&ctx->mic_hop_ring, ring);
    const bool ref = make_ring(&ctx->ref_hop_ring, 10L * len);
    const bool out = make_ring(&ctx->out_hop_ring, 10L * len);
    bool ok = mic && ref && out;
    ctx->null_size = audio_process_null_size(len, c.shift_size);
    printf("null_size:%d, algo_process_len:%d, shift_size:%d \n", ctx->null_size, len, c.shift_size);
    fflush(stdout);
    if (!ok) return false;  // no ring for such a length: nothing more is made for it
    // The silence always fits: null_size is below shift_size, the internal block is at least one
    // hop long, and each ring has room for ten blocks.
    if (ctx->null_size > 0)
        ok = write_silence(&ctx->ref_hop_ring, ctx->null_size) &&
             write_silence(&ctx->mic_hop_ring, ctx->null_size * ctx->channels);
    // Zero-filled, so that a hop a missing transform never writes reads as silence. A chain
    // has frame_size > shift_size; without one frame_size is not checked and not used, and the
    // buffers only need to hold a hop.
    const int hop_buffer = c.frame_size > c.shift_size ? c.frame_size : c.shift_size;
    ctx->mic_hop_samples = alloc_samples(ctx->channels * hop_buffer);
    ctx->ref_hop_samples = alloc_samples(hop_buffer);
    ctx->mic_hop = alloc_floats(ctx->channels * hop_buffer);
    ctx->ref_hop = alloc_floats(hop_buffer);
    ctx->out_hop = alloc_floats(hop_buffer);
    ctx->tail_block = alloc_floats(len);
    // Sized by the caller's block rather than the internal one, since that is the length in which
    // a reference is handed in.
    ctx->silent_ref = alloc_samples(c.input_audio_framelen);
    return ok && ctx->mic_hop_samples && ctx->ref_hop_samples && ctx->mic_hop && ctx->ref_hop && ctx->out_hop &&
           ctx->tail_block && ctx->silent_ref;
}

// Everything but the task queue, in uninit's order: the stages, the block road, the detectors'
// place, the microphone array, the hop road.
void release_stages(audio_process_ctx *ctx) {
    // Works on an instance at any stage of set-up. The context comes zeroed from calloc, so a
    // stage that was never made is passed to its destroy function as NULL, and a ring that was
    // never initialised is all zeros. Any replacement for one of these functions must accept that.
    orvela_dc_notch_destroy(ctx->dc_notch);
    ctx->dc_notch = nullptr;
    orvela_preemphasis_destroy(ctx->emphasis);
    ctx->emphasis = nullptr;
    release_neural_stage(ctx);
    audio_process_release_level_meter(ctx);
    // Serves the DSP chain. If a neural stage was built, release_neural_stage has already cleared
    // this pointer and the spectrum below, so neither is released twice.
    orvela_stft_processor_destroy(ctx->mic_stft);
    ctx->mic_stft = nullptr;
    free(ctx->mic_spectrum);
    ctx->mic_spectrum = nullptr;
    orvela_msr_ns_destroy(ctx->msr_ns);
    ctx->msr_ns = nullptr;
    orvela_tone_detector_destroy(ctx->tone_detector);
    ctx->tone_detector = nullptr;
    orvela_afs_destroy(ctx->afs);
    ctx->afs = nullptr;
    free(ctx->afs_buffer);
    ctx->afs_buffer = nullptr;
    audio_process_release_pre_agc(ctx);
    orvela_limiter_destroy(ctx->limiter);
    ctx->limiter = nullptr;
    orvela_noise_gate_destroy(ctx->noise_gate1);
    orvela_noise_gate_destroy(ctx->noise_gate2);
    ctx->noise_gate1 = ctx->noise_gate2 = nullptr;

    audio_ring_buffer *block_rings[] = {&ctx->mic_block_ring, &ctx->ref_block_ring, &ctx->out_block_ring};
    for (audio_ring_buffer *r : block_rings) audio_ring_buffer_free(r);
    int16_t *blocks[] = {ctx->mic_block, ctx->ref_block, ctx->out_block};
    for (int16_t *b : blocks) free(b);
    ctx->mic_block = ctx->ref_block = ctx->out_block = nullptr;

    // Only after the queue's worker has been joined: no feature task runs on a freed detector.
    orvela_ai_sed_destroy(static_cast<ai_sed_handle *>(ctx->sed));
    orvela_ai_sed_destroy(static_cast<ai_sed_handle *>(ctx->at));
    ctx->sed = ctx->at = nullptr;
    free(ctx->detector_block);
    ctx->detector_block = nullptr;

    audio_process_release_mic_array(ctx);

    audio_ring_buffer *hop_rings[] = {&ctx->mic_hop_ring, &ctx->ref_hop_ring, &ctx->out_hop_ring};
    for (audio_ring_buffer *r : hop_rings) audio_ring_buffer_free(r);
    void *buffers[] = {ctx->mic_hop_samples, ctx->ref_hop_samples, ctx->mic_hop,   ctx->ref_hop,
                       ctx->out_hop,         ctx->tail_block,      ctx->silent_ref};
    for (void *b : buffers) free(b);
    ctx->mic_hop_samples = ctx->ref_hop_samples = ctx->silent_ref = nullptr;
    ctx->mic_hop = ctx->ref_hop = ctx->out_hop = ctx->tail_block = nullptr;
}

// Every release path: the queue is detached from logging before it is destroyed (so no log
// line is submitted to a freed queue), its worker is joined before anything it could use goes,
// then the stages and buffers, then logging is switched off for every instance.
void release_instance(audio_process_ctx *ctx) {
    orvela_log_detach_async_task_queue(ctx->task_queue);
    orvela_async_task_queue_destroy(ctx->task_queue);
    ctx->task_queue = nullptr;
    release_stages(ctx);
    orvela_log_uninit();
    free(ctx);
}

// Lets init leave with a single return statement. Log the ERROR line before calling it: the
// release switches logging off, so a later line would be lost.
void *fail(audio_process_ctx *ctx, int *error, int code) {
    if (error) *error = code;
    release_instance(ctx);
    return nullptr;
}

}  // namespace

// Lengths near the int range come from the configuration file: the sums are taken in 64 bits,
// and a block length that an int cannot hold answers 0.
extern "C" int audio_process_block_length(const audio_process_config *c) {
    if (!c) return 0;
    long long len = c->input_audio_framelen;
    if (c->input_audio_framelen < c->shift_size || c->enable_pre_agc) {
        // Rounds the larger length up to a whole number of units. With a caller block of 100 and a
        // hop of 256, units of 128 give 256, while units of 160 give (159 + 256) / 160 = 2 units,
        // so 320.
        const long long unit = (c->enable_afs || c->enable_pre_agc) ? 160 : 128;
        const long long m = c->shift_size > c->input_audio_framelen ? c->shift_size : c->input_audio_framelen;
        len = unit * ((unit + m - 1) / unit);
    }
    return len > INT_MAX ? 0 : (int)len;
}

extern "C" int audio_process_null_size(int len, int shift) {
    if (len < 1 || shift < 1) return 0;
    // Follows the samples left over after each block when only whole hops are taken, and keeps the
    // largest remainder. For a block of 320 and a hop of 256 the remainders are 64, 128, 192, 0,
    // so the answer is 192. Without that silence the first block would yield one hop of 256, 64
    // samples short of the block due back.
    long long r = len % shift;
    long long largest = r;
    // The remainders repeat once 0 is reached, which is bound to happen, and shift - 1 is the
    // largest possible, so either value ends the search.
    while (r != 0 && r != shift - 1) {
        r = ((long long)len + r) % shift;
        if (r > largest) largest = r;
    }
    return (int)largest;
}

extern "C" int audio_process_latency(const audio_process_config *c) {
    if (!c) return 0;
    const int len = audio_process_block_length(c);
    // Example with the DSP or a neural chain, a caller block of 160, a hop of 256, a frame of 512
    // and the feedback suppressor on: the internal block is 320, the hop pre-load 192 and the
    // transform 512 - 256 = 256, together 768 samples. With no chain only the re-blocking part
    // remains.
    long long latency = len != c->input_audio_framelen ? len : 0;
    // The array chain delays by one hop per overlap-add stage (two), the STFT chains by one frame.
    const bool array_chain = c->enable_mic_array && !c->enable_ai_aec && !c->enable_ai_ns;
    if (chain_enabled(*c))
        latency += (long long)audio_process_null_size(len, c->shift_size) +
                   (array_chain ? 2LL * c->shift_size : (long long)c->frame_size - c->shift_size);
    return latency > INT_MAX ? INT_MAX : (int)latency;
}

extern "C" const char *orvela_audio_process_algo_get_version(void) {
    pthread_once(&g_version_once, format_version);
    return g_version;
}

extern "C" int orvela_audio_process_algo_show_help(void) { return 0; }

extern "C" void *orvela_audio_process_algo_init(const char *config, int is_file, int *error) {
    if (error) *error = 0;
    const char *version = orvela_audio_process_algo_get_version();
    printf("%s \n", version);
    fflush(stdout);
    if (!config) {
        if (error) *error = ORVELA_AUDIO_PROCESS_ERR_NULL;
        return nullptr;
    }
    audio_process_ctx *ctx = static_cast<audio_process_ctx *>(calloc(1, sizeof(audio_process_ctx)));
    if (!ctx) {
        if (error) *error = ORVELA_AUDIO_PROCESS_ERR_MEMORY;
        return nullptr;
    }
    // A single worker, so the feature tasks and callbacks of one instance never overlap each
    // other.
    ctx->task_queue = orvela_async_task_queue_create(1);
    if (!ctx->task_queue) {
        orvela_log_error("Failed to create callback task queue");
        if (error) *error = ORVELA_AUDIO_PROCESS_ERR_TASK_QUEUE;
        // Frees the context directly instead of calling fail: release_instance would also switch
        // logging off, for instances that are already running as well.
        free(ctx);
        return nullptr;
    }
    orvela_log_config log;
    memset(&log, 0, sizeof(log));
    log.level = ORVELA_LOG_LEVEL_INFO;
    log.output_mode = ORVELA_LOG_OUTPUT_STDOUT;
    log.enable_timestamp = 1;
    log.task_queue = ctx->task_queue;
    // Logging starts before the configuration is read and checked, so that the ERROR lines naming
    // a refused key have somewhere to go.
    orvela_log_init(&log);

    audio_process_config &c = ctx->config;
    // Defaults go in first and the parser then works on the same structure, so a key that the text
    // does not mention keeps its default.
    set_default_config(&c);
    if (is_file)
        parse_config_file(config, &c);
    else
        parse_config_text(config, &c);

    // The sample rate is fixed at 16000. More than one channel is accepted only with the
    // microphone array on.
    if (c.input_audio_sample_rate != 16000 || (c.input_audio_channel != 1 && !c.enable_mic_array)) {
        orvela_log_error("input_audio_sample_rate must 16000 and input_audio_channel must 1 (unless mic_array is "
                         "enabled)  but now  input_audio_sample_rate:%d, input_audio_channel:%d",
                         c.input_audio_sample_rate, c.input_audio_channel);
        return fail(ctx, error, ORVELA_AUDIO_PROCESS_ERR_CONFIG);
    }
    // The array's own check runs only after check_values has accepted the lengths. Both answer
    // non-NULL or non-zero for a refused configuration.
    if (check_values(c) || audio_process_check_mic_array(&c)) return fail(ctx, error, ORVELA_AUDIO_PROCESS_ERR_CONFIG);
    ctx->channels = c.enable_mic_array ? c.input_audio_channel : 1;

    // The block length and the channel count must be set before the block and hop roads are built,
    // as both size their rings from them.
    ctx->algo_process_len = audio_process_block_length(&c);
    ctx->reblocking = ctx->algo_process_len != c.input_audio_framelen;
    if (ctx->reblocking && !make_block_road(ctx)) return fail(ctx, error, ORVELA_AUDIO_PROCESS_ERR_MEMORY);

    orvela_log_info("%s", version);

    orvela_dc_notch_cfg notch;
    orvela_dc_notch_cfg_init(&notch);
    notch.radius = c.dc_notch_radius;
    ctx->dc_notch = orvela_dc_notch_create(&notch);
    if (!ctx->dc_notch) {
        orvela_log_error("DC notch filter create failed");
        return fail(ctx, error, ORVELA_AUDIO_PROCESS_ERR_MEMORY);
    }

    // Stages in their set-up order.
    if (c.enable_afs) create_feedback_suppressor(ctx);
    if (c.enable_pre_agc) audio_process_create_pre_agc(ctx);
    if ((c.enable_ai_aec || c.enable_ai_ns) && !create_neural_stage(ctx))
        return fail(ctx, error, ORVELA_AUDIO_PROCESS_ERR_MEMORY);
    if (c.enable_spl) audio_process_create_level_meter(ctx);
    if (dsp_chain_enabled(c)) {
        create_dsp_chain(ctx);
        ctx->mic_spectrum = alloc_floats(c.frame_size + 2);
        if (!ctx->mic_spectrum) return fail(ctx, error, ORVELA_AUDIO_PROCESS_ERR_MEMORY);
    }
    create_output_stages(ctx);
    if (c.enable_ai_sed) ctx->sed = create_detector(ctx, false);
    if (c.enable_ai_at) ctx->at = create_detector(ctx, true);
    if (c.enable_mic_array) audio_process_create_mic_array(ctx);
    // A mono stream needs no gathering, so the extra block exists only when there are several
    // channels and at least one detector was really made.
    if ((ctx->sed || ctx->at) && ctx->channels > 1) {
        ctx->detector_block = alloc_samples(c.input_audio_framelen);
        if (!ctx->detector_block) return fail(ctx, error, ORVELA_AUDIO_PROCESS_ERR_MEMORY);
    }

    if (!make_hop_road(ctx)) return fail(ctx, error, ORVELA_AUDIO_PROCESS_ERR_MEMORY);
    return ctx;
}

extern "C" int orvela_audio_process_algo_uninit(void *handle) {
    if (!handle) return ORVELA_AUDIO_PROCESS_ERR_NULL;
    // The handle is gone after this. It must not be called from a sound-event or tag callback:
    // those run on the queue's worker, which would then be waiting for itself to finish.
    release_instance(static_cast<audio_process_ctx *>(handle));
    return ORVELA_AUDIO_PROCESS_OK;
}

extern "C" int orvela_audio_process_algo_set_parameter(void *handle, const char *name, int) {
    if (!handle || !name) return ORVELA_AUDIO_PROCESS_ERR_NULL;
    return ORVELA_AUDIO_PROCESS_OK;
}

extern "C" const char *orvela_audio_process_algo_get_parameter(void *handle, const char *name) {
    if (!handle || !name || strcmp(name, "noise_meter") != 0) return nullptr;
    audio_process_ctx *ctx = static_cast<audio_process_ctx *>(handle);
    // The level meter may be missing because its key is off or because it could not be made; the
    // caller sees NULL in both cases.
    if (!ctx->spl) return nullptr;
    memset(ctx->parameter_text, 0, sizeof(ctx->parameter_text));
    snprintf(ctx->parameter_text, sizeof(ctx->parameter_text), "spl_db:%.1f,spl_max_db:%.1f,spl_min_db:%.1f",
             (double)ctx->spl_current, (double)ctx->spl_max, (double)ctx->spl_min);
    // The text lives inside the instance, so besides being overwritten by the next successful
    // query it disappears with uninit.
    return ctx->parameter_text;
}

extern "C" int orvela_audio_process_algo_drain(void *handle) {
    if (!handle) return ORVELA_AUDIO_PROCESS_ERR_NULL;
    // Must not be called from a callback of this instance either: the only worker would wait for a
    // marker that it alone can run.
    return orvela_async_task_queue_drain(static_cast<audio_process_ctx *>(handle)->task_queue);
}

extern "C" int orvela_audio_process_algo_set_callback(void *handle, int type, audio_process_callback cb, void *user) {
    if (!handle) return ORVELA_AUDIO_PROCESS_ERR_NULL;
    // A NULL callback is refused, so this entry point cannot be used to remove a callback that was
    // set earlier.
    if (!cb) return ORVELA_AUDIO_PROCESS_ERR_ARGUMENT;
    audio_process_ctx *ctx = static_cast<audio_process_ctx *>(handle);
    if (type != 1 && type != 2) return ORVELA_AUDIO_PROCESS_ERR_ARGUMENT;
    const audio_process_config &c = ctx->config;
    ai_sed_handle *detector = static_cast<ai_sed_handle *>(type == 1 ? ctx->sed : ctx->at);
    // Also the answer when the detector was asked for in the configuration but could not be
    // created, since init goes on without it.
    if (!detector) return ORVELA_AUDIO_PROCESS_ERR_NO_DETECTOR;
    if (orvela_ai_sed_set_callback(detector, cb, user) != 0) return ORVELA_AUDIO_PROCESS_ERR_MEMORY;
    // Without configured identifiers the detector refuses the list and reports nothing.
    if (type == 1)
        orvela_ai_sed_register_interested_events(detector, c.sed_event, c.sed_event_count);
    else
        orvela_ai_sed_register_interested_events(detector, c.at_event, c.at_event_count);
    return ORVELA_AUDIO_PROCESS_OK;
}
