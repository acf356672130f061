#include "sed_feature.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orvela_audio_process.h"

namespace {

constexpr int kPresetRate = 16000;

// Grows a buffer to hold at least `need` elements by doubling; false when it cannot.
template <typename T>
bool grow_doubling(T **buf, int *capacity, int need) {
    if (need <= *capacity) return true;
    long long cap = *capacity > 0 ? *capacity : 1;
    while (cap < need) cap *= 2;
    if (cap > INT_MAX) cap = need;
    T *p = static_cast<T *>(realloc(*buf, sizeof(T) * static_cast<size_t>(cap)));
    if (!p) return false;
    *buf = p;
    *capacity = static_cast<int>(cap);
    return true;
}

}  // namespace

extern "C" {

sed_feature_extractor *sed_feature_extractor_init(int sample_rate, int mels, int model_type) {
    // The presets are fixed at 16 kHz; the PCM buffer's size follows the rate, and a rate that
    // gives it no room would never grow.
    if (sample_rate != kPresetRate) return nullptr;
    if (model_type != 1 && model_type != 2) return nullptr;
    if (mels != (model_type == 1 ? 128 : 64)) return nullptr;
    auto *ex = static_cast<sed_feature_extractor *>(calloc(1, sizeof(sed_feature_extractor)));
    if (!ex) return nullptr;
    ex->mel = model_type == 1 ? create_model_mel() : create_model_mel_ced();
    ex->stream = streaming_mel_stft_init(ex->mel);
    ex->mels = mels;
    ex->pcm_capacity = static_cast<int>(sample_rate * 0.2);
    ex->pcm = static_cast<int16_t *>(malloc(sizeof(int16_t) * static_cast<size_t>(ex->pcm_capacity)));
    ex->feature_capacity = mels * 8;
    ex->features = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(ex->feature_capacity)));
    if (!ex->mel || !ex->stream || !ex->pcm || !ex->features) {
        sed_feature_extractor_free(ex);
        return nullptr;
    }
    return ex;
}

int sed_feature_extractor_putdata(sed_feature_extractor *ex, const int16_t *pcm, int n) {
    if (!ex || !pcm || n <= 0) return 0;
    if (n > INT_MAX - ex->pcm_count) return 0;
    if (!grow_doubling(&ex->pcm, &ex->pcm_capacity, ex->pcm_count + n)) return 0;
    memcpy(ex->pcm + ex->pcm_count, pcm, sizeof(int16_t) * static_cast<size_t>(n));
    ex->pcm_count += n;
    return 1;
}

int sed_feature_extractor_process(sed_feature_extractor *ex, float **frames, int *count) {
    if (!ex || !frames || !count) return 0;
    *frames = nullptr;
    *count = 0;
    int need = 0, out_floats = 0;
    streaming_mel_stft_getneedinfo(ex->stream, &need, ex->pcm_count, &out_floats);
    if (ex->pcm_count < need || ex->pcm_count < 1) return 0;
    if (!grow_doubling(&ex->samples, &ex->sample_capacity, ex->pcm_count)) return 0;
    for (int i = 0; i < ex->pcm_count; ++i) ex->samples[i] = audio_process_sample_to_float(ex->pcm[i]);
    if (ex->feature_capacity < out_floats) {
        float *p = static_cast<float *>(realloc(ex->features, sizeof(float) * static_cast<size_t>(out_floats)));
        if (!p) return 0;
        ex->features = p;
        ex->feature_capacity = out_floats;
    }
    int made = streaming_mel_stft_process_frame(ex->stream, ex->samples, ex->pcm_count, ex->features);
    if (made <= 0) return 0;
    ex->pcm_count = 0;  // the stream has taken every sample and carries the remainder
    *frames = ex->features;
    *count = made;
    return made;
}

int sed_feature_extractor_get_feature_dim(const sed_feature_extractor *ex) { return ex ? ex->mels : 0; }

void sed_feature_extractor_reset(sed_feature_extractor *ex) {
    if (ex) ex->pcm_count = 0;
}

void sed_feature_extractor_free(sed_feature_extractor *ex) {
    if (!ex) return;
    streaming_mel_stft_free(ex->stream);
    augment_mel_stft_free(ex->mel);
    free(ex->pcm);
    free(ex->features);
    free(ex->samples);
    free(ex);
}

sed_feature_buffer *sed_feature_buffer_create(const sed_config *config) {
    // A frame length of 0 would divide the stride by zero.
    if (!config || config->mels < 1 || !(config->frame_ms > 0.0f)) return nullptr;
    const int window = config->window_frames > 1 ? config->window_frames : 1;
    const double cap_d = static_cast<double>(window) * 1.1;
    if (cap_d > static_cast<double>(INT_MAX) / config->mels) {
        // As large a request as an allocation could never serve: the caller hears the same.
        fprintf(stderr, "Failed to allocate mel feature buffer\n");
        return nullptr;
    }
    int capacity = static_cast<int>(cap_d);
    if (capacity < window) capacity = window;
    auto *b = static_cast<sed_feature_buffer *>(calloc(1, sizeof(sed_feature_buffer)));
    if (!b) return nullptr;
    b->mels = config->mels;
    b->capacity = capacity;
    b->ring_length = capacity * config->mels;
    b->ring = static_cast<float *>(calloc(static_cast<size_t>(b->ring_length), sizeof(float)));
    if (!b->ring) {
        fprintf(stderr, "Failed to allocate mel feature buffer\n");
        free(b);
        return nullptr;
    }
    b->window = window;
    const float hop = static_cast<float>(config->stride_ms) / config->frame_ms;
    // Out-of-range quotients (a tiny frame length) saturate rather than overflow the int.
    if (hop >= static_cast<float>(INT_MAX)) b->hop = INT_MAX;
    else if (hop <= static_cast<float>(INT_MIN)) b->hop = INT_MIN;
    else b->hop = static_cast<int>(hop);
    return b;
}

void sed_feature_buffer_destroy(sed_feature_buffer *b) {
    if (!b) return;
    free(b->ring);
    free(b);
}

int sed_feature_buffer_should_run_inference(const sed_feature_buffer *b) {
    return b && b->total >= b->window && b->since_last >= b->hop;
}

void sed_feature_buffer_put(sed_feature_buffer *b, const float *frames, int count, int dim,
                            sed_inference_runner runner, void *runner_arg) {
    if (!b || !frames || count < 1) return;
    const int take = dim < 0 ? 0 : (dim < b->mels ? dim : b->mels);
    for (int f = 0; f < count; ++f) {
        float *slot = b->ring + static_cast<size_t>(b->write_index) * b->mels;
        const float *src = frames + static_cast<size_t>(f) * (dim > 0 ? dim : 0);
        memcpy(slot, src, sizeof(float) * static_cast<size_t>(take));
        memset(slot + take, 0, sizeof(float) * static_cast<size_t>(b->mels - take));
        b->write_index = (b->write_index + 1) % b->capacity;
        if (b->since_last < INT_MAX) ++b->since_last;
        if (b->total < INT_MAX) ++b->total;
        if (runner && sed_feature_buffer_should_run_inference(b)) runner(runner_arg);
    }
}

void sed_feature_buffer_get_inference_data(const sed_feature_buffer *b, float *out) {
    if (!b || !out) return;
    const int window = b->window, mels = b->mels;
    // The newest window frames, oldest first, read straight out of the ring in mel-major order.
    int start = b->write_index - window;
    if (start < 0) start += b->capacity;
    for (int t = 0; t < window; ++t) {
        const float *frame = b->ring + static_cast<size_t>((start + t) % b->capacity) * mels;
        for (int m = 0; m < mels; ++m) out[static_cast<size_t>(m) * window + t] = frame[m];
    }
}

void sed_feature_buffer_inference_done(sed_feature_buffer *b) {
    if (b) b->since_last = 0;
}

void sed_feature_buffer_get_info(const sed_feature_buffer *b, int *window, int *mels) {
    if (!b) return;
    if (window) *window = b->window;
    if (mels) *mels = b->mels;
}

}  // extern "C"
