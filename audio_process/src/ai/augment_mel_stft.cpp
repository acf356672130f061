#include "augment_mel_stft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float kPreemphasisCoef = -0.97f;
constexpr float kLogFloor = 1e-7f;
constexpr float kDbFloor = 1e-10f;

bool is_pow2(int n) { return n >= 4 && (n & (n - 1)) == 0; }

// One frame of n_fft samples: window, FFT, power, mel bands, compression.
void run_frame(augment_mel_stft *m, const float *samples, float *out) {
    const int n = m->n_fft, half = n / 2;
    for (int j = 0; j < n; ++j) m->frame[j] = samples[j] * m->window[j];
    ooura_fft_fft(m->fft, m->frame);
    const float *re = m->frame, *im = m->frame + half + 1;
    for (int k = 0; k <= half; ++k) m->power[k] = re[k] * re[k] + im[k] * im[k];
    if (m->decibel) apply_mel_filter_fbank(out, m->power, m);
    else apply_mel_filter(out, m->power, m);
}

// Weighted sum of one band over its non-zero bins, in ascending bin order.
inline float band_energy(const augment_mel_stft *m, int band, const float *power) {
    const float *w = m->mel_basis[band];
    float sum = 0.0f;
    for (int k = m->band_first[band]; k <= m->band_last[band]; ++k) sum += w[k] * power[k];
    return sum;
}

void find_band_ranges(augment_mel_stft *m) {
    const int bins = m->n_fft / 2 + 1;
    for (int b = 0; b < m->mels; ++b) {
        int first = bins, last = -1;
        for (int k = 0; k < bins; ++k) {
            if (m->mel_basis[b][k] != 0.0f) {
                if (first == bins) first = k;
                last = k;
            }
        }
        m->band_first[b] = first;
        m->band_last[b] = last;
    }
}

}  // namespace

extern "C" {

void create_hann_window(float *w, int n, uint8_t periodic) {
    if (!w || n < 1) return;
    // A one-point symmetric window passes its sample (its formula would divide 0 by 0); the
    // periodic one is well defined (0) and keeps its formula.
    if (n == 1 && !periodic) {
        w[0] = 1.0f;
        return;
    }
    const double d = periodic ? n : n - 1;
    for (int i = 0; i < n; ++i) {
        const float angle = static_cast<float>(2.0 * M_PI * static_cast<double>(i) / d);
        w[i] = 0.5f * (1.0f - cosf(angle));
    }
}

float kaldi_hz_to_mel(float hz) { return 1127.0f * logf(1.0f + hz / 700.0f); }
float kaldi_mel_to_hz(float mel) { return 700.0f * (expf(mel / 1127.0f) - 1.0f); }
float htk_hz_to_mel(float hz) { return 2595.0f * log10f(1.0f + hz / 700.0f); }
float htk_mel_to_hz(float mel) { return 700.0f * (powf(10.0f, mel / 2595.0f) - 1.0f); }

void create_mel_basis(float **rows, int mels, int n_fft, int sample_rate, float fmin, float fmax,
                      int mel_scale) {
    if (mels < 1) {
        printf("Mel 滤波器数量必须至少为 1");
        return;
    }
    if (!rows || n_fft < 2) return;
    const float nyquist = static_cast<float>(sample_rate) * 0.5f;
    if (fmax <= 0.0f) fmax = nyquist;
    if (!(fmin >= 0.0f && fmin < nyquist && fmax > 0.0f && fmax <= nyquist && fmin < fmax)) {
        printf("频率范围无效: low-freq %f, high-freq %f, nyquist %f\n", fmin, fmax, nyquist);
        return;
    }
    float (*to_mel)(float) = mel_scale == 0 ? kaldi_hz_to_mel : htk_hz_to_mel;
    float (*to_hz)(float) = mel_scale == 0 ? kaldi_mel_to_hz : htk_mel_to_hz;
    const int bins = n_fft / 2 + 1;
    for (int m = 0; m < mels; ++m) memset(rows[m], 0, sizeof(float) * static_cast<size_t>(bins));

    float *freq = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(bins)));
    float *points = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(mels + 2)));
    float *hz = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(mels + 2)));
    if (!freq || !points || !hz) {
        printf("内存分配失败");
        free(freq);
        free(points);
        free(hz);
        return;
    }
    const float bin_hz = static_cast<float>(sample_rate) / static_cast<float>(n_fft);
    for (int k = 0; k < bins; ++k) freq[k] = static_cast<float>(k) * bin_hz;
    const float mel_lo = to_mel(fmin), mel_hi = to_mel(fmax);
    for (int i = 0; i < mels + 2; ++i) {
        points[i] = (mel_hi - mel_lo) * static_cast<float>(i) / static_cast<float>(mels + 1) + mel_lo;
        hz[i] = to_hz(points[i]);
    }
    if (mel_scale == 1) {
        // Triangles in Hz between neighbouring band edges.
        for (int m = 0; m < mels; ++m) {
            const float l = hz[m], c = hz[m + 1], r = hz[m + 2];
            const float d_rise = c - l, d_fall = r - c;
            const float rise = d_rise != 0.0f ? 1.0f / d_rise : 0.0f;
            const float fall = d_fall != 0.0f ? 1.0f / d_fall : 0.0f;
            for (int k = 0; k < bins; ++k) {
                const float f = freq[k];
                if (l <= f && f <= c) rows[m][k] = rise * (f - l);
                else if (c < f && f <= r) rows[m][k] = fall * (r - f);
            }
        }
    } else {
        // Triangles on the mel axis, over the bins' mel values (taken once, not per band).
        float *bin_mel = freq;
        for (int k = 0; k < bins; ++k) bin_mel[k] = to_mel(freq[k]);
        const float step = (mel_hi - mel_lo) / static_cast<float>(mels + 1);
        for (int m = 0; m < mels; ++m) {
            const float l = mel_lo + static_cast<float>(m) * step;
            const float c = mel_lo + static_cast<float>(m + 1) * step;
            const float r = mel_lo + static_cast<float>(m + 2) * step;
            for (int k = 0; k < bins; ++k) {
                const float x = bin_mel[k];
                const float rise = (c - l) != 0.0f ? (x - l) / (c - l) : 0.0f;
                const float fall = (r - c) != 0.0f ? (r - x) / (r - c) : 0.0f;
                const float w = fminf(rise, fall);
                rows[m][k] = w > 0.0f ? w : 0.0f;
            }
        }
    }
    free(freq);
    free(points);
    free(hz);
}

void print_mel_basis(float **rows, int mels, int bins, int max_rows, int max_cols) {
    if (!rows) return;
    printf("\nMel 滤波器组 (部分):");
    const int nr = mels < max_rows ? mels : max_rows;
    const int nc = bins < max_cols ? bins : max_cols;
    for (int m = 0; m < nr; ++m) {
        printf("\n");
        for (int k = 0; k < nc; ++k) printf("%.4f ", rows[m][k]);
    }
    printf("\n...\n");
}

int apply_preemphasis(float *out, const float *in, int n, float alpha) {
    if (!out || !in || n < 1) return 0;
    for (int i = 0; i + 1 < n; ++i) out[i] = in[i + 1] + alpha * in[i];
    return n - 1;
}

int apply_preemphasis_frame(float *out, const float *in, int n, float alpha, float previous) {
    if (!out || !in || n < 1) return 0;
    float prev = previous;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        out[i] = x + alpha * prev;
        prev = x;
    }
    return n;
}

void apply_mel_filter(float *out, const float *power, const augment_mel_stft *mel) {
    if (!out || !power || !mel) return;
    for (int b = 0; b < mel->mels; ++b) out[b] = logf(fmaxf(band_energy(mel, b, power), kLogFloor));
}

void apply_mel_filter_fbank(float *out, const float *power, const augment_mel_stft *mel) {
    if (!out || !power || !mel) return;
    for (int b = 0; b < mel->mels; ++b) out[b] = single_amplitude_to_db(band_energy(mel, b, power));
}

float single_amplitude_to_db(float value) { return 10.0f * log10f(fmaxf(value, kDbFloor)); }

void apply_fast_norm(float *out, const float *in, int n) {
    if (!out || !in) return;
    for (int i = 0; i < n; ++i) out[i] = (in[i] + 4.5f) / 5.0f;
}

int apply_center_padding(float *out, const float *in, int n, int n_fft) {
    const int p = n_fft / 2;
    if (!out || !in || n < p + 1) return -1;
    for (int i = 0; i < p; ++i) out[i] = in[p - i];
    memcpy(out + p, in, sizeof(float) * static_cast<size_t>(n));
    for (int i = 0; i < p; ++i) out[p + n + i] = in[n - 2 - i];
    return n + 2 * p;
}

int apply_center_padding_frame(float *out, const float *in, int n, int n_fft) {
    const int p = n_fft / 2;
    if (!out || !in || n < p + 1) return -1;
    for (int i = 0; i < p; ++i) out[i] = in[p - i];
    memcpy(out + p, in, sizeof(float) * static_cast<size_t>(n));
    return p + n;
}

augment_mel_stft *augment_mel_stft_init(int mels, int sample_rate, int win_length, int hop, int n_fft,
                                        uint8_t normalise, uint8_t preemphasis, uint8_t periodic,
                                        uint8_t decibel, int mel_scale, float fmin, float fmax) {
    // A bank without bands says so as the bank builder does, and no front end is made.
    if (mels < 1) {
        create_mel_basis(nullptr, mels, n_fft, sample_rate, fmin, fmax, mel_scale);
        return nullptr;
    }
    // A hop of 0 would divide by zero and one past n_fft would carry a negative sample count.
    if (!is_pow2(n_fft) || hop < 1 || hop > n_fft || win_length < 1 || win_length > n_fft) return nullptr;
    auto *m = static_cast<augment_mel_stft *>(calloc(1, sizeof(augment_mel_stft)));
    if (!m) return nullptr;
    m->mels = mels;
    m->sample_rate = sample_rate;
    m->win_length = win_length;
    m->hop = hop;
    m->n_fft = n_fft;
    m->fmin = fmin;
    m->fmax = fmax;
    m->normalise = normalise;
    m->preemphasis = preemphasis;
    m->periodic = periodic;
    m->decibel = decibel;
    m->preemphasis_coef = kPreemphasisCoef;
    const size_t bins = static_cast<size_t>(n_fft / 2 + 1);
    m->window = static_cast<float *>(calloc(static_cast<size_t>(n_fft), sizeof(float)));
    m->mel_basis = static_cast<float **>(calloc(static_cast<size_t>(mels), sizeof(float *)));
    m->frame = static_cast<float *>(calloc(static_cast<size_t>(n_fft) + 2, sizeof(float)));
    m->power = static_cast<float *>(calloc(bins, sizeof(float)));
    m->mel = static_cast<float *>(calloc(static_cast<size_t>(mels), sizeof(float)));
    m->band_first = static_cast<int *>(calloc(static_cast<size_t>(mels), sizeof(int)));
    m->band_last = static_cast<int *>(calloc(static_cast<size_t>(mels), sizeof(int)));
    m->fft = ooura_fft_init(n_fft, 1);
    bool ok = m->window && m->mel_basis && m->frame && m->power && m->mel && m->band_first &&
              m->band_last && m->fft;
    for (int b = 0; ok && b < mels; ++b) {
        m->mel_basis[b] = static_cast<float *>(calloc(bins + 1, sizeof(float)));
        ok = m->mel_basis[b] != nullptr;
    }
    if (!ok) {
        augment_mel_stft_free(m);
        return nullptr;
    }
    // The window sits centred in the frame with zeros on both sides.
    create_hann_window(m->window + (n_fft - win_length) / 2, win_length, periodic);
    create_mel_basis(m->mel_basis, mels, n_fft, sample_rate, fmin, fmax, mel_scale);
    find_band_ranges(m);
    return m;
}

void augment_mel_stft_free(augment_mel_stft *m) {
    if (!m) return;
    if (m->mel_basis)
        for (int b = 0; b < m->mels; ++b) free(m->mel_basis[b]);
    free(m->mel_basis);
    free(m->window);
    free(m->frame);
    free(m->power);
    free(m->mel);
    free(m->band_first);
    free(m->band_last);
    ooura_fft_uinit(m->fft);
    free(m);
}

int augment_mel_stft_frame_count(const augment_mel_stft *m, int n) {
    if (!m) return 0;
    const int p = m->n_fft / 2;
    const int len = m->preemphasis ? n - 1 : n;
    if (len < p + 1) return 0;
    return (len + 2 * p - m->n_fft) / m->hop + 1;
}

int augment_mel_stft_forward(augment_mel_stft *m, const float *signal, int n, float *out) {
    if (!m || !signal || !out) return -1;
    const int frames = augment_mel_stft_frame_count(m, n);
    // Reflect padding reads p samples in from each end: a shorter signal is refused.
    if (frames < 1) return -1;
    const int p = m->n_fft / 2;
    const int len = m->preemphasis ? n - 1 : n;
    float *emphasised = nullptr;
    const float *src = signal;
    if (m->preemphasis) {
        emphasised = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(len)));
        if (!emphasised) return -1;
        apply_preemphasis(emphasised, signal, n, m->preemphasis_coef);
        src = emphasised;
    }
    float *padded = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(len + 2 * p)));
    if (!padded) {
        free(emphasised);
        return -1;
    }
    apply_center_padding(padded, src, len, m->n_fft);
    for (int f = 0; f < frames; ++f) run_frame(m, padded + static_cast<size_t>(f) * m->hop, out + static_cast<size_t>(f) * m->mels);
    if (m->normalise) apply_fast_norm(out, out, frames * m->mels);
    free(padded);
    free(emphasised);
    return frames;
}

augment_mel_stft *create_model_mel(void) {
    return augment_mel_stft_init(128, 16000, 400, 160, 512, 1, 1, 0, 0, 0, 0.0f, 7000.0f);
}

augment_mel_stft *create_model_mel_ced(void) {
    return augment_mel_stft_init(64, 16000, 512, 160, 512, 0, 0, 1, 1, 1, 0.0f, 8000.0f);
}

// ---- streaming ----

streaming_mel_stft *streaming_mel_stft_init(augment_mel_stft *mel) {
    if (!mel) return nullptr;
    auto *s = static_cast<streaming_mel_stft *>(calloc(1, sizeof(streaming_mel_stft)));
    if (!s) return nullptr;
    s->buffer = static_cast<float *>(calloc(static_cast<size_t>(mel->n_fft), sizeof(float)));
    if (!s->buffer) {
        free(s);
        return nullptr;
    }
    s->mel = mel;
    s->capacity = mel->n_fft;
    s->first = 1;
    const int p = mel->n_fft / 2;
    // The first chunk must leave p + 1 samples for the reflection after pre-emphasis.
    s->need = (mel->hop > p + 1 ? mel->hop : p + 1) + (mel->preemphasis ? 1 : 0);
    return s;
}

int streaming_mel_stft_getneedinfo(streaming_mel_stft *s, int *need, int n, int *out_floats) {
    if (!s) return -1;
    if (need) *need = s->need;
    if (out_floats) {
        const augment_mel_stft *m = s->mel;
        int frames = 0;
        // A chunk shorter than need is refused: it yields nothing.
        if (n >= s->need && n >= 1) {
            if (s->first) {
                const int len = m->preemphasis ? n - 1 : n;
                frames = (m->n_fft / 2 + len - m->n_fft) / m->hop + 1;
            } else {
                frames = (s->count + n - m->n_fft) / m->hop + 1;
            }
        }
        *out_floats = frames * m->mels;
    }
    return 0;
}

int streaming_mel_stft_process_frame(streaming_mel_stft *s, const float *in, int n, float *out) {
    if (!s || !in || !out || n < 1 || n < s->need) return -1;
    augment_mel_stft *m = s->mel;
    const int n_fft = m->n_fft, hop = m->hop, p = n_fft / 2;

    // Source samples of this chunk: pre-emphasised, with the left reflection on the first one.
    const size_t emphasis_floats = m->preemphasis ? static_cast<size_t>(n) : 0;
    const size_t padded_floats = s->first ? static_cast<size_t>(p) + n : 0;
    const size_t scratch_floats = emphasis_floats + padded_floats;
    if (scratch_floats > s->scratch_capacity) {
        float *grown = static_cast<float *>(realloc(s->scratch, sizeof(float) * scratch_floats));
        if (!grown) return -1;
        s->scratch = grown;
        s->scratch_capacity = scratch_floats;
    }
    const float *chunk = in;
    int len = n;
    if (m->preemphasis) {
        float *emphasised = s->scratch;
        len = s->first ? apply_preemphasis(emphasised, in, n, m->preemphasis_coef)
                       : apply_preemphasis_frame(emphasised, in, n, m->preemphasis_coef, s->last_sample);
        chunk = emphasised;
    }
    const float *src = chunk;
    int src_len = len;
    if (s->first) {
        float *padded = s->scratch + emphasis_floats;
        apply_center_padding_frame(padded, chunk, len, n_fft);
        src = padded;
        src_len = p + len;
    }
    s->last_sample = in[n - 1];
    const int frames = (s->count + src_len - n_fft) / hop + 1;
    s->total_frames += frames;
    int taken = 0;
    for (int f = 0; f < frames; ++f) {
        const int add = n_fft - s->count;
        memcpy(s->buffer + s->count, src + taken, sizeof(float) * static_cast<size_t>(add));
        taken += add;
        s->count = n_fft;
        run_frame(m, s->buffer, out + static_cast<size_t>(f) * m->mels);
        memmove(s->buffer, s->buffer + hop, sizeof(float) * static_cast<size_t>(n_fft - hop));
        s->count = n_fft - hop;
    }
    if (m->normalise) apply_fast_norm(out, out, frames * m->mels);
    s->first = 0;
    const int rest = src_len - taken;
    memcpy(s->buffer + s->count, src + taken, sizeof(float) * static_cast<size_t>(rest));
    s->count += rest;
    s->need = n_fft - s->count;
    return frames;
}

int streaming_mel_stft_flush(streaming_mel_stft *s, float *out) {
    if (!s || !out) return -1;
    // The chunk processor refuses an empty chunk: nothing is produced or dropped.
    return streaming_mel_stft_process_frame(s, nullptr, 0, out);
}

void streaming_mel_stft_free(streaming_mel_stft *s) {
    if (!s) return;
    free(s->buffer);
    free(s->scratch);
    free(s);
}

}  // extern "C"
