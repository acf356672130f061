// Beamformer processing: the mono path (noise, speech and SNR estimators), the microphone path
// (delay-and-sum or MVDR beam, coherence post filter, synthesis) and the stream path (post gain
// and synthesis into the output).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "orvela_beamforming.h"
#include "orvela_beamforming_internal.h"

extern "C" {
// LAPACK's Fortran interface: the arguments go by pointer, matrices are column-major, and the
// length of the uplo string follows as a hidden last argument passed by value.
void chetrf_(const char *uplo, const int *n, orvela_bf_complex *a, const int *lda, int *ipiv, orvela_bf_complex *work,
             const int *lwork, int *info, size_t uplo_len);
// Works on the factors and pivots that chetrf_ left in a and ipiv, so it may only follow a
// factorisation that returned info 0.
void chetri_(const char *uplo, const int *n, orvela_bf_complex *a, const int *lda, const int *ipiv,
             orvela_bf_complex *work, int *info, size_t uplo_len);
}

namespace {

typedef orvela_bf_complex cpx;

inline float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
inline float sq(cpx v) { return v.re * v.re + v.im * v.im; }
// v - v is 0 for a finite number and NaN for infinity or NaN, and NaN compares unequal to 0.
// Compiler options that assume finite math would break this test.
inline bool finite(cpx v) { return v.re - v.re == 0.0f && v.im - v.im == 0.0f; }

// Drops the oldest hop of a 2-hop history and appends the new one.
inline float *shift_history(float *history, int keep, int hop) {
    memmove(history, history + hop, sizeof(float) * (size_t)keep);
    return history + keep;
}

// Zero-fills whatever the two hops leave of the transform length: a hop of 160 with 512 points
// gives 320 windowed samples and 192 zeros. 2 * hop_size must not exceed fft_size, or the memset
// length turns negative and wraps to a huge size.
void window_frame(const orvela_beamforming_state *bf, const float *history, float *frame) {
    const int n = 2 * bf->hop_size;
    for (int i = 0; i < n; i++) frame[i] = bf->window[i] * history[i];
    memset(frame + n, 0, sizeof(float) * (size_t)(bf->fft_size - n));
}

// The window was already applied before the forward transform, so overlapping frames add up under
// the squared window. inv_fft_size goes into the same multiplication, so this must run exactly
// once after each inverse transform.
void synthesis_window(const orvela_beamforming_state *bf, float *frame) {
    const int n = 2 * bf->hop_size;
    for (int i = 0; i < n; i++) frame[i] *= bf->window[i] * bf->inv_fft_size;
}

// Shared by both gain steps: the noise-based gain of one bin given the spatial factor x.
float bin_gain(const orvela_beamforming_state *bf, int k, float p0, float x) {
    const float n = bf->noise_estimate[k];
    const float q = bf->low_snr_bin_weight[k], w = bf->low_snr_weight;
    const float g_min = powf(10.0f, bf->max_suppression_db / 20.0f);
    // The share of the bin's power above the noise: n = 1 and p0 = 4 give 0.75, and the share is 0
    // once the noise reaches p0. p0 was floored at power_floor by overlap_plus_pre, which keeps
    // the divisor above zero for a positive floor.
    const float a = 1.0f - fminf(1.0f, n / p0);
    // Compares the noise with the power credited to the target, p0 * x. The 2 for x <= 0 avoids a
    // division by zero and forces the fallback below. With n = 1 and p0 = 4, x = 0.5 gives r =
    // 0.5, while x = 0.2 gives 1.25, so r becomes 1 and x about 0.25.
    float r = x > 0.0f ? n / (p0 * x) : 2.0f;
    if (r > 1.0f) {
        r = 1.0f;
        x = fminf(1.0f, n / (p0 + bf->cfg.power_floor));
    }
    const float b = 1.0f - r;
    // b carries the spatial factor and is taken in mode 7 alone; in modes 3 and 5 x has no effect
    // on the result.
    const float s = bf->mode == 7 ? b : (bf->mode == 1 ? 1.0f : a);
    // q * w is large when both this bin and the band as a whole have a low SNR, and it pulls the
    // gain toward g_min. With s = 0.75, q = w = 0.5 and a limit of -20 dB (g_min = 0.1), g = 0.75
    // * 0.75 + 0.25 * 0.1 = 0.5875.
    float g = (1.0f - q * w) * s + q * w * g_min;
    if (g < g_min) g = g_min;
    if (bf->mode == 1) g = 1.0f;
    // Applied after the lower limit, so in mode 7 the gain can end below g_min.
    if (bf->mode == 7) g *= x;
    return g;
}

}  // namespace

extern "C" {

int orvela_beamforming_process(orvela_beamforming_state *bf, const float *in, float *out) {
    if (!bf || !in || !out) return -1;
    if (!bf_supported_count(bf->profile_id, bf->num_mics)) {
        // No beam exists for this array: silence rather than a stale buffer.
        memset(out, 0, sizeof(float) * 2 * (size_t)bf->hop_size);
        if (bf->profile_id != 1 && bf->profile_id != 2)
            fprintf(stderr, "Error: Unsupported profileID in %s:%d\n", BF_SOURCE_PATH, __LINE__);
        else
            fprintf(stderr, "Error: Unsupported channel number for profileID %d in %s:%d\n", bf->profile_id,
                    BF_SOURCE_PATH, __LINE__);
        return -1;
    }
    return orvela_beamforming_process_frame(bf, in, out);
}

// The order matters. The mono path updates the noise estimate and SNR weights that the post gain
// reads, and delay_sum fills beam_buffer for the stream path. prepare copies the old tail of
// stream_frame[0] into out before overlap_plus_pre overwrites that frame, and overlap_plus_post
// then adds the new first half.
int orvela_beamforming_process_frame(orvela_beamforming_state *bf, const float *in, float *out) {
    orvela_beamforming_prepare(bf, in, nullptr, -1);
    orvela_beamforming_overlap_plus_pre(bf, -1);
    orvela_beamforming_gain_estimator(bf);
    if (bf->profile_id != 1 && bf->profile_id != 2) {
        fprintf(stderr, "Error: Unsupported profileID in %s:%d\n", BF_SOURCE_PATH, __LINE__);
        return -1;
    }
    orvela_beamforming_delay_sum(bf, in);
    orvela_beamforming_prepare(bf, bf->beam_buffer, out, 0);
    orvela_beamforming_prepare(bf, bf->beam_buffer, out, 1);
    orvela_beamforming_overlap_plus_pre(bf, 0);
    orvela_beamforming_gain_estimator_ch_opt(bf, 0);
    orvela_beamforming_overlap_plus_post(bf, out, 0);
    // Stops at the largest int: a wrapped, negative count would put the noise tracker back into
    // its startup phase.
    if (bf->frame_count < 0x7fffffff) bf->frame_count++;
    return 0;
}

void orvela_beamforming_prepare(orvela_beamforming_state *bf, const float *in, float *out, int stream) {
    const int hop = bf->hop_size, M = bf->num_mics;
    if (stream < 0) {
        float *dst = shift_history(bf->mono_history, bf->history_size, hop);
        // Dividing by the root of M keeps the power of uncorrelated, equally strong noise
        // unchanged, while equal samples grow by that root: four samples of 1 give 4 * 0.5 = 2.
        const float scale = 1.0f / sqrtf((float)M);
        for (int i = 0; i < hop; i++) {
            float sum = 0.0f;
            for (int m = 0; m < M; m++) sum += in[(size_t)i * M + m];
            dst[i] = sum * scale;
        }
        return;
    }
    if (!bf_supported_count(bf->profile_id, M)) {
        if (bf->profile_id == 1 || bf->profile_id == 2)
            fprintf(stderr, "Error: Unsupported channel number for profileID %d in %s:%d\n", bf->profile_id,
                    BF_SOURCE_PATH, __LINE__);
        else
            fprintf(stderr, "Error: Unsupported profileID in %s:%d\n", BF_SOURCE_PATH, __LINE__);
        return;
    }
    // The beam lies as two interleaved copies whatever the microphone count.
    float *dst = shift_history(bf->stream_history[stream], bf->history_size, hop);
    for (int i = 0; i < hop; i++) dst[i] = in[2 * i + stream];
    if (out) {
        // Both channels take the tail of stream 0, the only stream that process_frame synthesises.
        // The assignment also clears what the caller had in out, which the later += relies on.
        const float *tail = bf->stream_frame[0] + bf->history_size;
        for (int i = 0; i < hop; i++) out[2 * i + stream] = tail[i];
    }
}

void orvela_beamforming_overlap_plus_pre(orvela_beamforming_state *bf, int stream) {
    float *history = stream < 0 ? bf->mono_history : bf->stream_history[stream];
    float *frame = stream < 0 ? bf->mono_frame : bf->stream_frame[stream];
    cpx *spectrum = stream < 0 ? bf->mono_spectrum : bf->stream_spectrum[stream];
    float *power = stream < 0 ? bf->mono_power : bf->stream_power[stream];
    window_frame(bf, history, frame);
    orvela_fft_real_run_fwd_fft(bf->analysis_fft, frame, spectrum);
    const float floor = bf->cfg.power_floor;
    for (int b = 0; b < bf->num_bins; b++) {
        const int first = band_table[b][0], last = band_table[b][1];
        float sum = 0.0f;
        for (int k = first; k <= last; k++) sum += sq(spectrum[k]);
        float p = sum / (float)(last - first + 1);
        // Later steps divide by this power, so a silent bin is lifted to the floor.
        power[b] = p < floor ? floor : p;
    }
}

// Noise comes first because the speech estimate uses this frame's noise, and the SNR uses both.
// The noise tracker itself still reads the SNR weights of the previous frame.
void orvela_beamforming_gain_estimator(orvela_beamforming_state *bf) {
    orvela_beamforming_noise_spectrum_estimator(bf);
    orvela_beamforming_vocal_spectrum_estimator(bf);
    orvela_beamforming_snr_estimator(bf);
}

void orvela_beamforming_noise_spectrum_estimator(orvela_beamforming_state *bf) {
    const int B = bf->num_bins;
    const float *P = bf->mono_power;
    float *S = bf->smoothed_power, *N = bf->noise_estimate;
    const float alpha = bf->cfg.power_smoothing, floor = bf->cfg.noise_floor;
    S[0] = alpha * S[0] + (1.0f - alpha) * P[0];
    // Smooths over neighbouring bins with weights 1, 2, 1 before smoothing over time: powers 1, 4,
    // 1 give 10 / 4 = 2.5. The two edge bins lack a neighbour and are smoothed over time alone.
    for (int k = 1; k <= B - 2; k++) S[k] = alpha * S[k] + (1.0f - alpha) * (P[k - 1] + 2.0f * P[k] + P[k + 1]) / 4.0f;
    S[B - 1] = alpha * S[B - 1] + (1.0f - alpha) * P[B - 1];
    const bool startup = bf->frame_count < bf->cfg.noise_startup_frames;
    for (int k = 0; k < B; k++) {
        float n;
        if (startup) {
            n = S[k];
        } else {
            // Falls are followed quickly and rises slowly, so speech barely lifts the noise
            // estimate. From N = 1, S = 0.5 gives 0.95 at once. With S = 10 at high SNR r is
            // 0.0001 and N reaches only 1.0009; since r shrinks with N / S, a rise in that case
            // stays below 0.1 % per frame however loud the input.
            float r = 0.1f;
            if (S[k] > N[k]) {
                if ((double)bf->low_snr_weight < 0.1)
                    r = 0.001f * N[k] / S[k];
                else
                    r = 0.01f * N[k] / S[k] * fmaxf(bf->low_snr_bin_weight[k], 0.1f);
            }
            n = (1.0f - r) * N[k] + r * S[k];
        }
        N[k] = n < floor ? floor : n;
    }
}

void orvela_beamforming_vocal_spectrum_estimator(orvela_beamforming_state *bf) {
    const float beta = bf->cfg.speech_estimate_smoothing;
    for (int k = 0; k < bf->num_bins; k++) {
        const float P = bf->mono_power[k], N = bf->noise_estimate[k];
        float V = bf->speech_estimate[k];
        // For steady P above N, repeating this step with beta = 1 settles at V = P - N: with P = 4
        // and N = 1, V goes 1, 2, 2.67 and on toward 3. With beta = 1 the next line adds nothing.
        V = beta * P * V / (V + N);
        if (P > N) V += (1.0f - beta) * (P - N);
        // Each frame scales the estimate by about P/N: after digital silence it would reach 0
        // and stay there (0 times anything), holding the gain at its lowest for good. A floor
        // lets speech grow it back within a few frames.
        bf->speech_estimate[k] = V < bf->cfg.power_floor ? bf->cfg.power_floor : V;
    }
}

void orvela_beamforming_snr_estimator(orvela_beamforming_state *bf) {
    const orvela_beamforming_cfg &c = bf->cfg;
    const float gamma = c.snr_smoothing;
    for (int k = 0; k < bf->num_bins; k++) {
        // The noise floor set by the tracker keeps this divisor above zero.
        float s = gamma * bf->snr_estimate[k] + (1.0f - gamma) * bf->speech_estimate[k] / bf->noise_estimate[k];
        if (s > c.snr_max)
            s = c.snr_max;
        else if (s < c.snr_min)
            s = c.snr_min;
        bf->snr_estimate[k] = s;
    }
    float sum = 0.0f;
    // The band must be non-empty and lie inside the bins, as its width is the divisor below and
    // its ends index the array unchecked.
    for (int k = c.snr_band_first; k < c.snr_band_end; k++) sum += bf->snr_estimate[k];
    float mean = sum / (float)(c.snr_band_end - c.snr_band_first);
    if (mean > c.snr_max)
        mean = c.snr_max;
    else if (mean < c.snr_min)
        mean = c.snr_min;
    bf->mean_snr = mean;
    // 0 at a mean SNR of snr_max, rising as the SNR drops: with snr_max = 10, a mean of 2.5 gives
    // 0.75 and the minimum of 0.1 gives 0.99.
    bf->low_snr_weight = 1.0f - mean / c.snr_max;
    for (int k = 0; k < bf->num_bins; k++) bf->low_snr_bin_weight[k] = 1.0f - bf->snr_estimate[k] / c.snr_max;
}

void orvela_beamforming_delay_sum(orvela_beamforming_state *bf, const float *in) {
    const int M = bf->num_mics, B = bf->num_bins, hop = bf->hop_size, N = bf->fft_size;
    for (int m = 0; m < M; m++) {
        float *history = bf->mic_history + (size_t)m * N;
        float *dst = shift_history(history, bf->history_size, hop);
        for (int i = 0; i < hop; i++) dst[i] = in[(size_t)i * M + m];
        float *frame = bf->mic_frame + (size_t)m * N;
        window_frame(bf, history, frame);
        orvela_fft_real_run_fwd_fft(bf->mic_fft, frame, bf->mic_spectrum + (size_t)m * B);
    }
    // Must run before the loop below, which overwrites the raw microphone spectra that the
    // covariance is built from.
    if (bf->mode == 3) orvela_beamforming_mvdr_c(bf);
    const cpx *w = bf->mode == 3 ? bf->mvdr_weights : bf->ds_weights;
    for (size_t i = 0; i < (size_t)M * B; i++) {
        const cpx x = bf->mic_spectrum[i], s = bf->steering[i], wi = w[i];
        // Multiplying by the conjugate steering lines the microphones up in phase without
        // weighting them; the post filter compares these. The weighted products replace the raw
        // spectra.
        bf->mic_steered[i] = cpx{x.re * s.re + x.im * s.im, x.im * s.re - x.re * s.im};
        bf->mic_spectrum[i] = cpx{x.re * wi.re + x.im * wi.im, x.im * wi.re - x.re * wi.im};
    }
    // The sum is gathered in microphone 0's row, so the loop starts at 1. From here that row is
    // the beam's spectrum.
    cpx *Y = bf->mic_spectrum;
    for (int m = 1; m < M; m++) {
        const cpx *X = bf->mic_spectrum + (size_t)m * B;
        for (int k = 0; k < B; k++) {
            Y[k].re += X[k].re;
            Y[k].im += X[k].im;
        }
    }
    // Reads the finished sum in that row, so it has to follow the loop above. It leaves the beam
    // unchanged and only updates post_gain.
    orvela_beamforming_post_filter(bf);
    orvela_fft_real_run_inv_fft(bf->mic_fft, Y, bf->beam_synthesis);
    synthesis_window(bf, bf->beam_synthesis);
    // The first half completes the frame of the previous call; the saved overlap must be read
    // before the second half replaces it.
    for (int i = 0; i < hop; i++) {
        bf->beam_hop[i] = bf->beam_synthesis[i] + bf->beam_overlap[i];
        bf->beam_overlap[i] = bf->beam_synthesis[bf->history_size + i];
        bf->beam_buffer[2 * i] = bf->beam_buffer[2 * i + 1] = bf->beam_hop[i];
    }
}

void orvela_beamforming_mvdr_c(orvela_beamforming_state *bf) {
    const int M = bf->num_mics, B = bf->num_bins;
    const size_t MM = (size_t)M * M;
    float lambda = bf->cfg.covariance_smoothing;
    // With the default factor of 1 a held covariance stays as it was, because the new matrix gets
    // weight 0.
    if (bf->state != 0)
        lambda = bf->cfg.speech_estimate_smoothing;
    else if (bf->previous_state != 0)
        lambda = bf->cfg.covariance_release_smoothing;
    // Stored only after lambda is chosen, so the release factor applies to a single MVDR frame and
    // then the normal one returns.
    bf->previous_state = bf->state;
    int not_finite = 0;  // bins inverted but with unusable weights (LAPACK passes inf and NaN off its diagonal)
    for (int k = 0; k < B; k++) {
        cpx *R = bf->instant_cov;
        if (bf->state != 0) {
            const float *g = bf->diffuse_coherence + (size_t)k * MM;
            for (size_t e = 0; e < MM; e++) R[e] = cpx{g[e], 0.0f};
        } else {
            for (int i = 0; i < M; i++) {
                const cpx xi = bf->mic_spectrum[(size_t)i * B + k];
                R[i * M + i] = cpx{sq(xi), 0.0f};
                for (int j = i + 1; j < M; j++) {
                    const cpx xj = bf->mic_spectrum[(size_t)j * B + k];
                    // xi times the conjugate of xj. The mirrored entry is its conjugate, which
                    // keeps the matrix Hermitian as the LAPACK routines require.
                    const cpx r{xi.re * xj.re + xi.im * xj.im, xi.im * xj.re - xi.re * xj.im};
                    R[i * M + j] = r;
                    R[j * M + i] = cpx{r.re, -r.im};
                }
            }
        }
        cpx *S = bf->smoothed_cov + (size_t)k * MM;
        for (size_t e = 0; e < MM; e++) {
            if (bf->first_frame)
                S[e] = R[e];
            else
                S[e] = cpx{lambda * S[e].re + (1.0f - lambda) * R[e].re, lambda * S[e].im + (1.0f - lambda) * R[e].im};
            // The loading goes into a copy, so it does not build up in the smoothed matrix. It is
            // needed because the covariance of a single frame has rank one and cannot be inverted.
            bf->loaded_cov[e] = cpx{S[e].re + bf->loading[e], S[e].im};
        }
        const cpx *s = bf->steering + k;  // microphone m at s[m * B]
        const bool inverted = orvela_beamforming_inverse_bin_c(bf) == 0;
        bool ok = inverted;
        float den = 0.0f;
        if (ok) {
            const cpx *Ri = bf->loaded_cov;  // column-major: (i, j) at i + j * M
            for (int i = 0; i < M; i++) {
                cpx g{0.0f, 0.0f};
                for (int j = 0; j < M; j++) {
                    const cpx a = Ri[i + (size_t)j * M], b = s[(size_t)j * B];
                    g.re += a.re * b.re - a.im * b.im;
                    g.im += a.re * b.im + a.im * b.re;
                }
                bf->rinv_steering[i] = g;
                den += s[(size_t)i * B].re * g.re + s[(size_t)i * B].im * g.im;  // Re(conj(s) g)
            }
            // g / den gives the target direction a gain of 1. The floor keeps den positive; a NaN
            // passes this comparison and is caught by the finite test below.
            if (den < bf->cfg.mvdr_denominator_floor) den = bf->cfg.mvdr_denominator_floor;
            for (int m = 0; m < M && ok; m++) {
                const cpx g = bf->rinv_steering[m];
                const cpx w{g.re / den, g.im / den};
                ok = finite(w);
                bf->mvdr_weights[(size_t)m * B + k] = w;
            }
        }
        // A bin without a usable inverse (non-finite spectra) keeps a beam: delay-and-sum.
        if (!ok) {
            if (inverted) not_finite++;
            for (int m = 0; m < M; m++) bf->mvdr_weights[(size_t)m * B + k] = bf->ds_weights[(size_t)m * B + k];
        }
    }
    if (not_finite)
        fprintf(stderr, "Error: MVDR weights not finite in %d bins, delay-and-sum taken in %s:%d\n", not_finite,
                BF_SOURCE_PATH, __LINE__);
    // Cleared after the loop, so that every bin starts from its own first matrix instead of
    // blending with old contents.
    bf->first_frame = 0;
}

int orvela_beamforming_inverse_bin_c(orvela_beamforming_state *bf) {
    const int M = bf->num_mics;
    // Row-major to column-major: element (i, j) moves from i * M + j to i + j * M.
    for (int i = 0; i < M; i++)
        for (int j = 0; j < M; j++) bf->lapack_matrix[i + j * M] = bf->loaded_cov[i * M + j];
    // lwork is the length of lapack_work.
    const int n = M, lda = M, lwork = 100;
    int info = 0;
    chetrf_("U", &n, bf->lapack_matrix, &lda, bf->lapack_pivots, bf->lapack_work, &lwork, &info, 1);
    // A positive info means an exactly zero pivot, a negative one a bad argument. Either return
    // leaves loaded_cov as it was.
    if (info != 0) {
        fprintf(stderr, "Error: chetrf_ failed with info = %ld in %s:%d\n", (long)info, BF_SOURCE_PATH, __LINE__);
        return info;
    }
    chetri_("U", &n, bf->lapack_matrix, &lda, bf->lapack_pivots, bf->lapack_work, &info, 1);
    if (info != 0) {
        fprintf(stderr, "Error: chetri_ failed with info = %ld in %s:%d\n", (long)info, BF_SOURCE_PATH, __LINE__);
        return info;
    }
    // chetri_ fills only the upper triangle. The lower one is completed by conjugation, since the
    // caller multiplies with full rows.
    for (int j = 0; j < M; j++)
        for (int i = 0; i < j; i++) {
            const cpx u = bf->lapack_matrix[i + j * M];
            bf->lapack_matrix[j + i * M] = cpx{u.re, -u.im};
        }
    memcpy(bf->loaded_cov, bf->lapack_matrix, sizeof(cpx) * (size_t)M * M);
    return 0;
}

void orvela_beamforming_post_filter(orvela_beamforming_state *bf) {
    const int M = bf->num_mics, B = bf->num_bins;
    const float rho = bf->cfg.post_filter_smoothing;
    // Counts ordered pairs, while the loop sums each pair once, hence the factor 2 below. With M =
    // 4, six products of 1 give 2 * 6 / 12 = 1. M must be at least 2, or the divisor is 0.
    const float pairs = (float)(M * M - M);
    for (int k = 0; k < B; k++) {
        float cross = 0.0f;
        for (int i = 0; i < M; i++) {
            const cpx zi = bf->mic_steered[(size_t)i * B + k];
            for (int j = i + 1; j < M; j++) {
                const cpx zj = bf->mic_steered[(size_t)j * B + k];
                cross += zi.re * zj.re + zi.im * zj.im;
            }
        }
        bf->cross_power[k] = cross;
        bf->output_power[k] = sq(bf->mic_spectrum[k]);
        bf->smoothed_cross_power[k] = rho * bf->smoothed_cross_power[k] + (1.0f - rho) * cross;
        bf->smoothed_output_power[k] = rho * bf->smoothed_output_power[k] + (1.0f - rho) * bf->output_power[k];
        bf->post_gain[k] = clamp01(2.0f * bf->smoothed_cross_power[k] / pairs / (bf->smoothed_output_power[k] + 1e-6f));
    }
}

void orvela_beamforming_gain_estimator_ch_opt(orvela_beamforming_state *bf, int stream) {
    // A direction weight outside [0, 1] would turn the mix below into an extrapolation with a
    // negative spatial factor and a negative gain.
    const float dw = clamp01(bf->direction_weight);
    for (int k = 0; k < bf->num_bins; k++) {
        // A blend of coherence and direction: weight 0.5, post gain 0.8 and match 0.2 give 0.5.
        const float x = (1.0f - dw) * clamp01(bf->post_gain[k]) + dw * bf->direction_match;
        const float g = bin_gain(bf, k, bf->stream_power[0][k], x);
        // Halves the distance to the new gain on each frame, from 0 toward 1 as 0.5, 0.75, 0.875,
        // which softens jumps between frames.
        const float smoothed = 0.5f * bf->stream_smoothed_gain[stream][k] + 0.5f * g;
        bf->stream_smoothed_gain[stream][k] = bf->stream_gain[stream][k] = smoothed;
    }
}

void orvela_beamforming_gain_estimator_ch(orvela_beamforming_state *bf, int stream) {
    for (int k = 0; k < bf->num_bins; k++) {
        const float p0 = bf->stream_power[0][k], p1 = bf->stream_power[1][k];
        // Stream 1 serves as the reference to subtract: p0 = 4, p1 = 1 and a weight of 2 leave x =
        // 0.5. Both streams' powers must be current.
        float x = 1.0f - fminf(1.0f, bf->direction_weight_clamped * p1 / p0);
        const float least = fminf(1.0f, bf->noise_estimate[k] / p0);
        if (x < least) x = least;
        const float g = bin_gain(bf, k, p0, x);
        const float smoothed = 0.5f * bf->stream_smoothed_gain[stream][k] + 0.5f * g;
        bf->stream_smoothed_gain[stream][k] = bf->stream_gain[stream][k] = smoothed;
    }
}

// Only the first hop is added to out. The second stays in stream_frame until the next prepare
// call, so nothing may overwrite it in between.
void orvela_beamforming_overlap_plus_post(orvela_beamforming_state *bf, float *out, int stream) {
    cpx *X = bf->stream_spectrum[stream];
    for (int b = 0; b < bf->num_bins; b++) {
        const float g = bf->stream_gain[stream][b];
        for (int k = band_table[b][0]; k <= band_table[b][1]; k++) {
            X[k].re *= g;
            X[k].im *= g;
        }
    }
    float *frame = bf->stream_frame[stream];
    orvela_fft_real_run_inv_fft(bf->analysis_fft, X, frame);
    synthesis_window(bf, frame);
    if (!out) return;
    for (int i = 0; i < bf->hop_size; i++) {
        out[2 * i] += frame[i];
        out[2 * i + 1] += frame[i];
    }
}

}  // extern "C"
