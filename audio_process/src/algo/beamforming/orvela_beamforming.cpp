// Beamformer set-up: configuration, instance, parameters with their conversions and limits,
// and the precomputed steering vectors, delay-and-sum weights and diffuse-noise coherence.
#include "orvela_beamforming.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "orvela_beamforming_internal.h"

// Row b is {b, b}. Eight blocks of 64 rows plus the row for 512 give the 513 entries, rows 0 to
// 512. The macros paste their argument without parentheses, which works because they only nest
// sums.
const int32_t band_table[513][2] = {
#define BAND_ROW(b) {b, b}
#define BAND_ROWS8(b) BAND_ROW(b), BAND_ROW(b + 1), BAND_ROW(b + 2), BAND_ROW(b + 3), BAND_ROW(b + 4), \
                      BAND_ROW(b + 5), BAND_ROW(b + 6), BAND_ROW(b + 7)
#define BAND_ROWS64(b) BAND_ROWS8(b), BAND_ROWS8(b + 8), BAND_ROWS8(b + 16), BAND_ROWS8(b + 24), \
                       BAND_ROWS8(b + 32), BAND_ROWS8(b + 40), BAND_ROWS8(b + 48), BAND_ROWS8(b + 56)
    BAND_ROWS64(0), BAND_ROWS64(64), BAND_ROWS64(128), BAND_ROWS64(192),
    BAND_ROWS64(256), BAND_ROWS64(320), BAND_ROWS64(384), BAND_ROWS64(448), BAND_ROW(512),
#undef BAND_ROWS64
#undef BAND_ROWS8
#undef BAND_ROW
};

// Laid out as direction, microphone, bin: entry (i, m, k) sits at i * 514 + m * 257 + k, so
// direction 1, microphone 1, bin 0 is at 771. Filled once per process by the first create call
// that passes its checks, and read when a two-microphone line array is baked.
float ds_weight_table_re[72 * 2 * 257];
float ds_weight_table_im[72 * 2 * 257];

namespace {

typedef orvela_bf_complex cpx;

const float kSoundSpeed = 346.287f;
const float kPi = 3.1415927f;
// The 72 directions are 2.5 degrees apart and cover 0 to 177.5 degrees. The 257 bins are those of
// a 512-point transform, so the tables fit 16000 Hz instances only.
const int kTableDirections = 72;
const int kTableBins = 257;

// The tables are shared by all instances. With call_once, a second thread creating an instance
// waits until the fill is complete and cannot read a half-written table.
std::once_flag g_tables_once;

// Each row is distortionless toward its direction: w = s / 2 with s the line steering of two
// microphones 0.06 m apart, so conj(w0) s0 + conj(w1) s1 = 1 in every bin.
void fill_two_mic_tables() {
    for (int i = 0; i < kTableDirections; i++) {
        for (int m = 0; m < 2; m++) {
            for (int k = 0; k < kTableBins; k++) {
                // The step of 2.5 degrees has to match the index computed for profile 1, angle /
                // 180 * 72: 90 degrees gives index 36, and 36 * 2.5 is 90 again.
                const cpx s = bf_line_steering(bf_wave_number(k, 16000, 512), 0.06f, 2.5f * (float)i, m, 2);
                const size_t at = (size_t)i * 2 * kTableBins + (size_t)m * kTableBins + k;
                ds_weight_table_re[at] = 0.5f * s.re;
                ds_weight_table_im[at] = 0.5f * s.im;
            }
        }
    }
}

// NaN fails both comparisons and infinity fails the second, so both are refused without a call to
// isfinite.
bool finite_positive(float v) { return v > 0.0f && v <= 3.4e38f; }

// Zeroed array, or one filled with value; null when memory runs out. At least one element is
// requested because calloc may return null for size zero, which callers would take for a failure.
float *floats(size_t n, float value = 0.0f) {
    float *p = static_cast<float *>(calloc(n ? n : 1, sizeof(float)));
    if (p && value != 0.0f)
        for (size_t i = 0; i < n; i++) p[i] = value;
    return p;
}

cpx *complexes(size_t n) { return static_cast<cpx *>(calloc(n ? n : 1, sizeof(cpx))); }

void fill(float *p, size_t n, float value) {
    for (size_t i = 0; i < n; i++) p[i] = value;
}

// The upper limit is applied first, so the lower one wins if the two ever cross. With the default
// limits of -6 and -50 dB, 0 becomes -6, -60 becomes -50 and -10 stays.
float limit_suppression(const orvela_beamforming_cfg &c, float db) {
    if (db > c.max_suppression_upper_db) db = c.max_suppression_upper_db;
    if (db < c.max_suppression_lower_db) db = c.max_suppression_lower_db;
    return db;
}

// The band is half open: snr_band_end is one past the last bin and may equal the bin count. An
// empty or reversed band is refused.
bool snr_band_fits(const orvela_beamforming_cfg &c, int bins) {
    return c.snr_band_first >= 0 && c.snr_band_first < c.snr_band_end && c.snr_band_end <= bins;
}

// trunc(value) when it lies in 0 .. count-1 (tested in float, so inf and NaN too), else 0.
int grid_index(float value, int count) {
    // Written as a negated range test so that NaN lands here too. The cast below is then reached
    // only with values an int can hold; converting others would be undefined.
    if (!(value >= 0.0f && value < (float)count)) return 0;
    return (int)value;
}

// Microphone positions of the circular forms, metres.
void circle_position(int m, int mics, float radius, float *x, float *y) {
    float az;
    // Seven microphones means one in the centre, index 0, and six on the circle at 60 degree steps
    // starting with index 1. Other counts have all microphones on the circle.
    if (mics == 7) {
        if (m == 0) {
            *x = *y = 0.0f;
            return;
        }
        az = 2.0f * kPi * (float)(m - 1) / 6.0f;
    } else {
        az = 2.0f * kPi * (float)m / (float)mics;
    }
    *x = radius * cosf(az);
    *y = radius * sinf(az);
}

// Writes the M x M row-major block of bin k: the sin(u) / u coherence of a diffuse field between
// each pair of microphones, where u is wave number times distance. The matrix is real and
// symmetric.
void fill_coherence(orvela_beamforming_state *bf, int k, float kappa) {
    const int M = bf->num_mics;
    float *g = bf->diffuse_coherence + (size_t)k * M * M;
    for (int i = 0; i < M; i++) {
        for (int j = 0; j < M; j++) {
            if (i == j) {
                // The diagonal needs its own branch, as distance zero would give 0 / 0 below. It
                // is set slightly above the limit value of 1, which weights the diagonal against
                // the other entries.
                g[i * M + j] = 1.01f;
                continue;
            }
            float dist;
            if (bf->profile_id == 1) {
                // On a line mic_distance is the spacing of neighbours, so microphones 0 and 2 are
                // two spacings apart. In the circular branch the same field is the radius and the
                // distance is the chord.
                dist = bf->mic_distance * (float)abs(i - j);
            } else {
                float xi, yi, xj, yj;
                circle_position(i, M, bf->mic_distance, &xi, &yi);
                circle_position(j, M, bf->mic_distance, &xj, &yj);
                dist = sqrtf((xi - xj) * (xi - xj) + (yi - yj) * (yi - yj));
            }
            // The wave number is above zero even in bin 0, because bins are taken at k + 1, so u
            // does not vanish for two separate microphones.
            const float u = kappa * dist;
            g[i * M + j] = sinf(u) / u;
        }
    }
}

}  // namespace

// Radians per metre. Bin 0 at 16000 Hz and 512 points is 31.25 Hz, which gives about 0.567. The
// weight tables and the steering vectors both go through here and so agree on the bin frequencies.
float bf_wave_number(int k, int sample_rate, int fft_size) {
    // Bin k is taken at (k + 1) * fs / N throughout the beamformer.
    const float f = (float)(k + 1) * (float)sample_rate / (float)fft_size;
    return 2.0f * kPi * f / kSoundSpeed;
}

// Unit-magnitude phase term of microphone m, with phase kappa * distance * ((mics - 1) - m *
// cos(angle)). The mics - 1 part is common to all microphones and keeps the phase from going
// negative. At 90 degrees all microphones get the same phase; at 0 degrees neighbours differ by
// kappa * distance.
cpx bf_line_steering(float kappa, float distance, float angle_deg, int m, int mics) {
    const float a = -kappa * distance * cosf(angle_deg * kPi / 180.0f);
    const float b = kappa * distance * (float)(mics - 1);
    const float v = (float)m * a + b;
    return cpx{cosf(v), sinf(v)};
}

// Profile 1 is the line array and profile 2 the circular one. Prebaking consults this before it
// writes any vector.
bool bf_supported_count(int profile, int mics) {
    if (profile == 1) return mics == 2 || mics == 3 || mics == 4 || mics == 6;
    if (profile == 2) return mics == 4 || mics == 6 || mics == 7;
    return false;
}

extern "C" {

// Writes the default tuning; cfg must point to valid storage. Callers can change single fields
// afterwards, and create checks the SNR band again.
void orvela_beamforming_cfg_init(orvela_beamforming_cfg *cfg) {
    cfg->mvdr_denominator_floor = 1e-8f;
    cfg->power_smoothing = 0.5f;
    cfg->speech_estimate_smoothing = 1.0f;
    cfg->covariance_smoothing = 0.99f;
    cfg->covariance_release_smoothing = 0.5f;
    cfg->post_filter_smoothing = 0.9f;
    cfg->snr_smoothing = 0.5f;
    cfg->noise_floor = 1e-7f;
    cfg->power_floor = 1e-9f;
    cfg->diagonal_loading = 1e-4f;
    cfg->snr_max = 10.0f;
    cfg->snr_min = 0.1f;
    cfg->max_suppression_upper_db = -6.0f;
    cfg->max_suppression_lower_db = -50.0f;
    cfg->direction_weight_max = 2.0f;
    cfg->direction_weight_min = 0.0f;
    // First bin included and end bin excluded, so the default band is bins 10 to 255. It fits both
    // the 257 and the 513 bin layouts.
    cfg->snr_band_first = 10;
    cfg->snr_band_end = 256;
    cfg->noise_startup_frames = 5;
}

// Checks the arguments, fills the shared tables if needed, allocates everything an instance uses
// and bakes a first set of vectors. Returns null on a refused argument or failed allocation, with
// nothing left allocated for the instance. The caller owns the result and releases it with
// orvela_beamforming_destroy.
orvela_beamforming_state *orvela_beamforming_create(int profile_id, int hop_size, int num_mics, int sample_rate,
                                                    const orvela_beamforming_cfg *cfg, float mic_distance) {
    // The LAPACK areas hold 100 entries (10 x 10); one microphone has no pairs to filter.
    if (!cfg || num_mics < 2 || num_mics > 10 || hop_size < 1 || sample_rate < 1 || !finite_positive(mic_distance))
        return nullptr;
    // 16000 Hz gives 512 points and 257 bins; any other rate gives 1024 points and 513 bins.
    const int fft_size = sample_rate == 16000 ? 512 : 1024;
    // The window spans two hops and has to fit in one transform frame: at 16000 Hz a hop may be at
    // most 256 samples.
    if (hop_size > fft_size / 2) return nullptr;
    if (!snr_band_fits(*cfg, fft_size / 2 + 1)) return nullptr;
    if (profile_id == 1 && num_mics == 2 && sample_rate != 16000) return nullptr;  // the tables hold 257 bins
    std::call_once(g_tables_once, fill_two_mic_tables);

    // Zeroed memory matters here: pointers not yet assigned are null, and fields not set below,
    // such as the target angle and the baked flag, start at 0.
    orvela_beamforming_state *bf =
        static_cast<orvela_beamforming_state *>(calloc(1, sizeof(orvela_beamforming_state)));
    if (!bf) return nullptr;
    bf->profile_id = profile_id;
    bf->hop_size = hop_size;
    bf->sample_rate = sample_rate;
    bf->num_mics = num_mics;
    bf->num_outputs = 2;
    bf->cfg = *cfg;
    bf->fft_size = fft_size;
    bf->half_fft = fft_size / 2;
    bf->num_bins = bf->half_fft + 1;
    bf->history_size = hop_size;
    // Starts at -10 dB, moved inside the configured limits when they exclude it.
    bf->max_suppression_db = limit_suppression(*cfg, -10.0f);
    bf->mode = 1;
    bf->direction_weight_clamped = 1.0f;
    bf->direction_weight = 0.5f;
    bf->direction_match = 1.0f;
    bf->first_frame = 1;

    const size_t N = (size_t)fft_size, B = (size_t)bf->num_bins, M = (size_t)num_mics, H = (size_t)hop_size;
    bf->window = floats(2 * H);
    bf->mono_frame = floats(N);
    bf->mono_spectrum = complexes(B);
    bf->mono_history = floats(N);
    bf->mono_power = floats(B);
    // Allocation failures are gathered in one flag instead of being handled one by one. The
    // remaining allocations still run, and a single cleanup below covers whatever succeeded.
    bool ok = bf->window && bf->mono_frame && bf->mono_spectrum && bf->mono_history && bf->mono_power;
    for (int c = 0; c < 2; c++) {
        bf->stream_frame[c] = floats(N);
        bf->stream_spectrum[c] = complexes(B);
        bf->stream_history[c] = floats(N);
        bf->stream_power[c] = floats(B);
        bf->stream_gain[c] = floats(B);
        bf->stream_smoothed_gain[c] = floats(B, 1.0f);
        ok = ok && bf->stream_frame[c] && bf->stream_spectrum[c] && bf->stream_history[c] && bf->stream_power[c] &&
             bf->stream_gain[c] && bf->stream_smoothed_gain[c];
    }
    // The running estimates start at 1, not 0. Reset puts back the same values, so the two places
    // have to be changed together.
    bf->smoothed_power = floats(B, 1.0f);
    bf->noise_estimate = floats(B, 1.0f);
    bf->speech_estimate = floats(B, 1.0f);
    bf->snr_estimate = floats(B, 1.0f);
    bf->low_snr_bin_weight = floats(B);
    bf->beam_hop = floats(H);
    bf->mic_frame = floats(M * N);
    bf->mic_history = floats(M * N);
    bf->beam_synthesis = floats(N);
    bf->mic_spectrum = complexes(M * B);
    bf->mic_steered = complexes(M * B);
    bf->cross_power = floats(B);
    bf->output_power = floats(B);
    bf->smoothed_cross_power = floats(B);
    bf->smoothed_output_power = floats(B);
    bf->post_gain = floats(B);
    bf->beam_buffer = floats(M * H);
    bf->beam_overlap = floats(H);
    bf->instant_cov = complexes(M * M);
    bf->smoothed_cov = complexes(B * M * M);
    bf->loaded_cov = complexes(M * M);
    bf->rinv_steering = complexes(M);
    bf->diffuse_coherence = floats(B * M * M);
    bf->steering = complexes(M * B);
    bf->ds_weights = complexes(M * B);
    bf->mvdr_weights = complexes(M * B);
    bf->loading = floats(M * M);
    ok = ok && bf->smoothed_power && bf->noise_estimate && bf->speech_estimate && bf->snr_estimate &&
         bf->low_snr_bin_weight && bf->beam_hop && bf->mic_frame && bf->mic_history && bf->beam_synthesis &&
         bf->mic_spectrum && bf->mic_steered && bf->cross_power && bf->output_power && bf->smoothed_cross_power &&
         bf->smoothed_output_power && bf->post_gain && bf->beam_buffer && bf->beam_overlap && bf->instant_cov &&
         bf->smoothed_cov && bf->loaded_cov && bf->rinv_steering && bf->diffuse_coherence && bf->steering &&
         bf->ds_weights && bf->mvdr_weights && bf->loading;
    if (ok) {
        // Only the diagonal is written, at i * M + i; the other entries keep the zeros from
        // calloc.
        for (size_t i = 0; i < M; i++) bf->loading[i * M + i] = 1e-4f;
        // Base-2 logarithm of the transform size: 512 gives 9 and 1024 gives 10. It is rounded
        // because the float quotient can fall just under the whole number, and truncation would
        // then halve the size.
        const unsigned order = (unsigned)lrintf(logf((float)fft_size) / logf(2.0f));
        bf->analysis_fft = orvela_fft_real_create(order);
        bf->mic_fft = orvela_fft_real_create(order);
        ok = bf->analysis_fft && bf->mic_fft;
    }
    if (!ok) {
        orvela_beamforming_destroy(bf);
        return nullptr;
    }
    bf->inv_fft_size = 1.0f / (float)fft_size;
    // Half a sine period over two hops. Samples one hop apart satisfy w[i]^2 + w[i + hop]^2 = 1,
    // so applying the window twice with half overlap keeps the level. For a hop of 160, w[0] is 0
    // and w[160] is 1.
    for (int i = 0; i < 2 * hop_size; i++) bf->window[i] = sinf(kPi * (float)i / (float)(2 * hop_size));
    bf->mic_distance = mic_distance;
    // Has to come after mic_distance is set, since the phases depend on it. The target angle is
    // still 0 here; on profiles 1 and 2 target direction 0 converts to 90 or 180 degrees, so the
    // first setter call normally bakes again.
    orvela_beamforming_prebake_steer_vector(bf);
    return bf;
}

// Common path of all setters. It converts the directions to array angles, rates how well source
// and target agree, limits suppression and weight, and bakes new vectors when the target moved. bf
// must not be null; the setters check that before calling.
void orvela_beamforming_apply_parameters(orvela_beamforming_state *bf, int mode, int state, float max_suppression_db,
                                         float target_direction, float source_direction, float direction_weight,
                                         float beam_width) {
    // Modes other than 3, 5 and 7 all fall back to 1.
    bf->mode = (mode == 3 || mode == 5 || mode == 7) ? mode : 1;
    bf->target_direction = target_direction;
    bf->source_direction = source_direction;
    // The match is 1 within half the beam width h and falls linearly to 0 over the next 5 degrees.
    // For a width of 30, h is 15 and e is 20, so a difference of 17 gives (20 - 17) / 5 = 0.6.
    const float h = beam_width / 2.0f, e = h + 5.0f;
    if (bf->profile_id == 1) {
        // Direction 0 is straight ahead of the line, which is array angle 90 and grid index 36.
        // Direction 90 becomes angle 0, along the line.
        bf->target_angle = 90.0f - target_direction;
        bf->source_angle = 90.0f - source_direction;
        bf->direction_index = grid_index(bf->target_angle / 180.0f * 72.0f, 72);
        const float d = fabsf(bf->target_angle - bf->source_angle);
        bf->direction_match = d < h ? 1.0f : d > e ? 0.0f : (e - d) / (e - h);
        // The unlimited value is kept next to the clamped one, because the single-value setters
        // pass it through here again.
        bf->direction_weight = direction_weight;
    } else if (bf->profile_id == 2) {
        // Moves -180 .. 180 to 0 .. 360, so direction 0 becomes 180 degrees. The grid step is 5
        // degrees here, and 180 gives index 36.
        bf->target_angle = target_direction + 180.0f;
        if (bf->target_angle < 0.0f) bf->target_angle += 360.0f;
        bf->source_angle = source_direction + 180.0f;
        if (bf->source_angle < 0.0f) bf->source_angle += 360.0f;
        bf->direction_index = grid_index(bf->target_angle / 360.0f * 72.0f, 72);
        const float d = fabsf(bf->target_angle - bf->source_angle);
        // Differences near 360 are small ones across the wrap. With h = 15, angles 355 and 5
        // differ by 350, above 345, and match fully. The last branch is the ramp on that side: 343
        // gives (343 - 340) / 5 = 0.6.
        if (d > 360.0f - h || d < h)
            bf->direction_match = 1.0f;
        else if (e < d && d < 360.0f - e)
            bf->direction_match = 0.0f;
        else if (h <= d && d <= e)
            bf->direction_match = (e - d) / (e - h);
        else
            bf->direction_match = (d - (360.0f - e)) / (e - h);
        bf->direction_weight = direction_weight;
    } else {
        // For other profiles the angles are taken over unconverted, and the grid index, match and
        // unlimited weight keep their previous values.
        fprintf(stderr, "Error: Unsupported profileID in %s:%d\n", BF_SOURCE_PATH, __LINE__);
        bf->target_angle = target_direction;
        bf->source_angle = source_direction;
    }
    bf->max_suppression_db = limit_suppression(bf->cfg, max_suppression_db);
    float w = direction_weight;
    if (w > bf->cfg.direction_weight_max) w = bf->cfg.direction_weight_max;
    if (w < bf->cfg.direction_weight_min) w = bf->cfg.direction_weight_min;
    bf->direction_weight_clamped = w;
    bf->state = state;
    // The vectors depend only on the target: the chain applies parameters before every hop,
    // and recomputing them each time would cost more than the hop itself.
    if (!bf->baked || bf->baked_angle != bf->target_angle || bf->baked_index != bf->direction_index)
        orvela_beamforming_prebake_steer_vector(bf);
}

int orvela_beamforming_set_parameters(orvela_beamforming_state *bf, int mode, int state, float max_suppression_db,
                                      float target_direction, float source_direction, float direction_weight,
                                      float beam_width) {
    if (!bf) return -1;
    orvela_beamforming_apply_parameters(bf, mode, state, max_suppression_db, target_direction, source_direction,
                                        direction_weight, beam_width);
    return 0;
}

// Changes the target and passes the stored values for the rest. The beam width is not among the
// values kept by orvela_beamforming_apply_parameters, so the match is computed for 30 degrees.
int orvela_beamforming_set_target_direction(orvela_beamforming_state *bf, float target_direction) {
    if (!bf) return -1;
    orvela_beamforming_apply_parameters(bf, bf->mode, bf->state, bf->max_suppression_db, target_direction,
                                        bf->source_direction, bf->direction_weight, 30.0f);
    return 0;
}

int orvela_beamforming_set_max_suppression(orvela_beamforming_state *bf, float max_suppression_db) {
    if (!bf) return -1;
    orvela_beamforming_apply_parameters(bf, bf->mode, bf->state, max_suppression_db, bf->target_direction,
                                        bf->source_direction, bf->direction_weight, 30.0f);
    return 0;
}

int orvela_beamforming_set_mode(orvela_beamforming_state *bf, int mode) {
    if (!bf) return -1;
    orvela_beamforming_apply_parameters(bf, mode, bf->state, bf->max_suppression_db, bf->target_direction,
                                        bf->source_direction, bf->direction_weight, 30.0f);
    return 0;
}

// Recomputes steering vectors, delay-and-sum weights and diffuse coherence for the current target
// angle. Needs the geometry, rate and transform size already set; on an unsupported profile or
// microphone count it reports and leaves the arrays as they were.
void orvela_beamforming_prebake_steer_vector(orvela_beamforming_state *bf) {
    const int M = bf->num_mics, B = bf->num_bins;
    // Recorded before the checks, so an unsupported microphone count is reported once per target
    // and not again on every hop with the same target.
    bf->baked = 1;
    bf->baked_angle = bf->target_angle;
    bf->baked_index = bf->direction_index;
    if (bf->profile_id != 1 && bf->profile_id != 2) {
        fprintf(stderr, "Error: Unsupported profileID in %s:%d\n", BF_SOURCE_PATH, __LINE__);
        return;
    }
    if (!bf_supported_count(bf->profile_id, M)) {
        printf("Error: Unsupported channel number for profileID %d in %s:%d\n", bf->profile_id, BF_SOURCE_PATH,
               __LINE__);
        fflush(stdout);
        return;
    }
    // Two microphones on a line take their weights from the shared tables. Create admits that
    // pairing at 16000 Hz only, so B equals the 257 table bins and the lookup stays in range.
    const bool table = bf->profile_id == 1 && M == 2;
    for (int k = 0; k < B; k++) {
        const float kappa = bf_wave_number(k, bf->sample_rate, bf->fft_size);
        const float kd = kappa * bf->mic_distance;
        for (int m = 0; m < M; m++) {
            cpx s;
            if (bf->profile_id == 1) {
                s = bf_line_steering(kappa, bf->mic_distance, bf->target_angle, m, M);
            } else {
                // Circular phase: kd * (2 - cos(target - microphone azimuth)), with the same
                // azimuths as circle_position. The centre microphone has no cosine term, and the
                // offset 2 * kd is common to all microphones.
                const float t = bf->target_angle * kPi / 180.0f;
                float p;
                if (M == 7)
                    p = m == 0 ? 2.0f * kd : -kd * cosf(t - (float)(m - 1) * 2.0f * kPi / 6.0f) + 2.0f * kd;
                else
                    p = -kd * cosf(t - (float)m * 2.0f * kPi / (float)M) + 2.0f * kd;
                s = cpx{cosf(p), sinf(p)};
            }
            // Steering and weights are stored microphone by microphone, m * B + k, whereas the
            // coherence is stored bin by bin. Mixing up the two layouts would still index valid
            // memory and give wrong values.
            bf->steering[(size_t)m * B + k] = s;
            cpx w;
            if (table) {
                const size_t at = (size_t)bf->direction_index * 2 * kTableBins + (size_t)m * kTableBins + k;
                w = cpx{ds_weight_table_re[at], ds_weight_table_im[at]};
            } else {
                w = cpx{s.re / (float)M, s.im / (float)M};  // distortionless: sum conj(w) s = 1
            }
            bf->ds_weights[(size_t)m * B + k] = w;
        }
        // Depends on the bin and the geometry but not on the target, so baking for a new target
        // writes the same values again.
        fill_coherence(bf, k, kappa);
    }
}

// Returns the histories, overlap and running estimates listed here to their starting values
// without allocating. Configuration, applied parameters and baked vectors stay, so no setter call
// is needed afterwards.
int orvela_beamforming_reset(orvela_beamforming_state *bf) {
    if (!bf) return -1;
    const size_t N = (size_t)bf->fft_size, B = (size_t)bf->num_bins, M = (size_t)bf->num_mics;
    const size_t H = (size_t)bf->hop_size;
    bf->frame_count = 0;
    bf->first_frame = 1;
    bf->previous_state = 0;
    bf->low_snr_weight = bf->mean_snr = 0.0f;
    fill(bf->smoothed_power, B, 1.0f);
    fill(bf->noise_estimate, B, 1.0f);
    fill(bf->speech_estimate, B, 1.0f);
    fill(bf->snr_estimate, B, 1.0f);
    fill(bf->low_snr_bin_weight, B, 0.0f);
    for (int c = 0; c < 2; c++) {
        fill(bf->stream_smoothed_gain[c], B, 1.0f);
        fill(bf->stream_gain[c], B, 0.0f);
        fill(bf->stream_history[c], N, 0.0f);
        fill(bf->stream_frame[c], N, 0.0f);
    }
    fill(bf->mono_history, N, 0.0f);
    fill(bf->mic_history, M * N, 0.0f);
    fill(bf->mic_frame, M * N, 0.0f);
    fill(bf->beam_synthesis, N, 0.0f);
    fill(bf->beam_overlap, H, 0.0f);
    fill(bf->smoothed_cross_power, B, 0.0f);
    fill(bf->smoothed_output_power, B, 0.0f);
    return 0;
}

int orvela_beamforming_get_config(const orvela_beamforming_state *bf, orvela_beamforming_cfg *out) {
    if (!bf || !out) return -1;
    *out = bf->cfg;
    return 0;
}

// The band is checked against this instance's bin count: an end of 513 is accepted at 1024 points
// and refused at 512. On -1 the old configuration stays untouched.
int orvela_beamforming_set_config(orvela_beamforming_state *bf, const orvela_beamforming_cfg *in) {
    if (!bf || !in || !snr_band_fits(*in, bf->num_bins)) return -1;
    bf->cfg = *in;
    // The current suppression is limited again so that new bounds hold at once. The direction
    // weight is limited anew only when parameters are next applied.
    bf->max_suppression_db = limit_suppression(bf->cfg, bf->max_suppression_db);
    return 0;
}

// Accepts null, and also a partly built instance from a failed create, since free ignores null
// pointers.
void orvela_beamforming_destroy(orvela_beamforming_state *bf) {
    if (!bf) return;
    // An array that create allocates has to be listed here or in the per-stream loop below,
    // otherwise it leaks.
    void *arrays[] = {bf->window,          bf->mono_frame,       bf->mono_spectrum,        bf->mono_history,
                      bf->mono_power,      bf->smoothed_power,   bf->noise_estimate,       bf->speech_estimate,
                      bf->snr_estimate,    bf->low_snr_bin_weight, bf->beam_hop,           bf->mic_frame,
                      bf->mic_history,     bf->beam_synthesis,   bf->mic_spectrum,         bf->mic_steered,
                      bf->cross_power,     bf->output_power,     bf->smoothed_cross_power, bf->smoothed_output_power,
                      bf->post_gain,       bf->beam_buffer,      bf->beam_overlap,         bf->instant_cov,
                      bf->smoothed_cov,    bf->loaded_cov,       bf->rinv_steering,        bf->diffuse_coherence,
                      bf->steering,        bf->ds_weights,       bf->mvdr_weights,         bf->loading};
    for (void *p : arrays) free(p);
    for (int c = 0; c < 2; c++) {
        free(bf->stream_frame[c]);
        free(bf->stream_spectrum[c]);
        free(bf->stream_history[c]);
        free(bf->stream_power[c]);
        free(bf->stream_gain[c]);
        free(bf->stream_smoothed_gain[c]);
    }
    orvela_fft_real_destroy(bf->analysis_fft);
    orvela_fft_real_destroy(bf->mic_fft);
    free(bf);
}

}  // extern "C"
