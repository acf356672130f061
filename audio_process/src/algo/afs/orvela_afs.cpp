// The feedback suppressor's front end and core: the quiet gate, the accumulation of hops into
// a 1024-sample analysis frame, its windowed spectrum, the frame class and the peak search, the
// reference level, the analysis log, and the output step that drives the notch pool.
#include "orvela_afs.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ooura_fft.h"

namespace {

const int kRate = 16000;
const int kFrameLen = 160;
const float kQuietLimit = 325.0f;
const float kPeakFloor = 3000.0f;

struct orvela_afs_window {
    float w[AFS_FFT_SIZE];
    orvela_afs_window() {
        // A symmetric Hann window whose four outermost entries at each end are exactly zero.
        for (int n = 0; n < AFS_FFT_SIZE; n++)
            w[n] = (n < 4 || n > AFS_FFT_SIZE - 5) ? 0.0f
                                                   : (float)(0.5 - 0.5 * cos(2.0 * M_PI * n / (AFS_FFT_SIZE - 1)));
    }
};

// Indexed by frame_class, so the order must follow the numbers that classify returns. log_analysis
// uses entry 4 for a number outside the table.
const char *const kClassLines[6] = {
    "xxxxxxxxxxxxx Speech Frame xxxxxxxxxxxxx\r\n",
    "xxxxxxxxxxxxx Howling frame \xD6\xA1"
    "xxxxxxxxxxxxx\r\n",
    "xxxxxxxxxxxxx \xD6\xA1"
    "Speech and howling frame xxxxxxxxxxxxx\r\n",
    "xxxxxxxxxxxxx Noise frame xxxxxxxxxxxx\r\n",
    "xxxxxxxxxxxxx Unknown frame xxxxxxxxxxxx\r\n",
    "xxxxxxxxxxxx Background noise xxxxxxxxxxxxx\r\n",
};

bool usable(const afs_core_state *core) { return core && core->initialised == 1; }

// One bin is 15.625 Hz wide at 16000 Hz, so bin 64 is 1000 Hz.
float bin_hz(int bin, int rate) { return (float)(bin * rate) / 1024.0f; }

void log_tracks(FILE *log, const char *name, const afs_track_list &l, int rate) {
    for (int i = 0; i < l.count; i++)
        fprintf(log, "%s for %d : magn = %.2f\t, pin = %d(%.2f)\t, num = %d\t, freeze = %d\t, offset = %d\r\n", name, i,
                (double)l.magn[i], l.pin[i], (double)bin_hz(l.pin[i], rate), l.num[i], l.freeze[i], l.offset[i]);
    fputs("\r\n", log);
}

// Has to run after afs_estimate_noise_floor, which fills the peak levels, and before
// afs_track_peaks, which overwrites freeze in the PREV entries it continues.
void log_analysis(const afs_core_state *core, FILE *log) {
    const int n = core->analysis_count;
    // A hop lasts 10 ms, so the first analysis covers 0 to 0.03 s and the second 0.03 to 0.06 s.
    // Quiet hops are not accumulated and do not advance this clock, so it can lag behind the real
    // stream.
    const float t0 = (float)(core->hops_per_analysis * (n - 1)) / 100.0f;
    const float t1 = (float)(core->hops_per_analysis * n) / 100.0f;
    fprintf(log, "****time = [%.4f, %.4f] fs = %d  bw = %.4f, sc = %.4f, peak_cnt = %d***************************\r\n",
            (double)t0, (double)t1, core->sample_rate, (double)core->spread, (double)core->centroid, core->peak_count);
    log_tracks(log, "PREV", core->prev, core->sample_rate);
    for (int b = 0; b < AFS_BANDS; b++)
        fprintf(log, "Bands for %d : energys = %.2f\t, T = %.2f\r\n", b, (double)core->band_energy[b],
                (double)(core->band_energy[b] / core->band_energy[0]));
    fputs("\r\n", log);
    const char *line = kClassLines[core->frame_class >= 0 && core->frame_class < 6 ? core->frame_class : 4];
    fwrite(line, 1, strlen(line), log);
    fputs("\r\n", log);
    for (int i = 0; i < core->peak_count; i++) {
        const afs_peak &p = core->peaks[i];
        fprintf(log, "PEAK for %d : magn = %.2f\t, pin = %d(%.2f)\t, %.4f\r\n", i, (double)p.magn, p.bin,
                (double)bin_hz(p.bin, core->sample_rate), (double)p.level_db);
    }
    fputs("\r\n", log);
}

// The order of the steps is fixed by their data: the class sets how many peaks may be searched,
// the peaks shape the reference, tracking needs both, and the scores are taken from merged tracks.
// The log calls sit where the lists they print are complete.
void run_analysis(afs_core_state *core, FILE *log) {
    core->analysis_count++;
    // Three hops of 160 bring in 480 new samples, and the other 544 of the 1024 are kept from the
    // previous frame.
    afs_shift_in(core->accum, core->hops_per_analysis * core->hop, AFS_FFT_SIZE, core->frame);
    // The transform works in place, so it gets a separate buffer; frame must stay unwindowed
    // because the next analysis shifts and reuses it.
    afs_apply_window(core->frame, core->window, core->windowed, AFS_FFT_SIZE);
    afs_compute_spectrum(core);
    afs_classify_frame(core);
    afs_estimate_noise_floor(core);
    if (log) log_analysis(core, log);
    afs_track_peaks(core);
    afs_merge_tracks(core);
    if (log) log_tracks(log, "CURR", core->curr, core->sample_rate);
    afs_update_result(core);
    if (log) {
        // No count of flagged bins is kept, so the block holds only its markers.
        fputs("RESULT>>>>>>\r\n", log);
        fputs("<<<<<<RESULT\r\n", log);
    }
    // Swaps only the array pointers and counts, not the entries themselves. CURR becomes the next
    // PREV, and its old arrays are reused once count is back at zero.
    afs_track_list t = core->prev;
    core->prev = core->curr;
    core->curr = t;
    core->tracked_count = core->prev.count;
    core->curr.count = 0;
}

// The lists point into the core's own storage, so a core must not be copied as a plain struct: the
// copy's lists would still refer to the arrays of the first one.
void attach_lists(afs_core_state *core) {
    afs_track_storage *s[2] = {&core->track_storage[0], &core->track_storage[1]};
    afs_track_list *l[2] = {&core->prev, &core->curr};
    for (int i = 0; i < 2; i++) {
        l[i]->magn = s[i]->magn;
        l[i]->pin = s[i]->pin;
        l[i]->num = s[i]->num;
        l[i]->freeze = s[i]->freeze;
        l[i]->offset = s[i]->offset;
        l[i]->count = 0;
    }
}

// The zeroed record has initialised at 0 and no pool, a state that both afs_init_core and
// afs_free_core accept.
afs_core_state *alloc_core() {
    afs_core_state *core = static_cast<afs_core_state *>(calloc(1, sizeof(afs_core_state)));
    if (core) attach_lists(core);
    return core;
}

// The configuration's log path, bounded by its field and always NUL-terminated.
void copy_cfg(orvela_afs_cfg *dst, const orvela_afs_cfg *src) {
    dst->sample_rate = src->sample_rate;
    dst->frame_len = src->frame_len;
    dst->enable_log = src->enable_log;
    // Stops one short of the field size, so there is room for the terminator even if the source
    // has none. The rest of the field is then cleared, so dst may start out uninitialised.
    const size_t len = strnlen(src->log_path, AFS_LOG_PATH_SIZE - 1);
    memcpy(dst->log_path, src->log_path, len);
    memset(dst->log_path + len, 0, AFS_LOG_PATH_SIZE - len);
}

// Compares as many characters as copy_cfg keeps, so an overlong path still equals its own
// shortened copy.
bool same_path(const char *a, const char *b) { return strncmp(a, b, AFS_LOG_PATH_SIZE - 1) == 0; }

FILE *open_log(const orvela_afs_cfg &cfg) {
    if (!cfg.enable_log || cfg.log_path[0] == '\0') return nullptr;
    // This mode empties an existing file, so each opening starts the log afresh. A file that
    // cannot be opened gives null, which the callers treat as logging switched off.
    return fopen(cfg.log_path, "w+");
}

}  // namespace

// Built on the first call and then shared read-only by all cores. core->window only points at it
// and must not be freed.
extern "C" const float *afs_window(void) {
    static const orvela_afs_window table;
    return table.w;
}

// Gives a core that is allocated but not set up: analysis and processing answer -1 until
// afs_init_core succeeds.
extern "C" int afs_create_core(afs_core_state **out) {
    if (!out) return -1;
    afs_core_state *core = alloc_core();
    if (!core) return -1;
    core->restart = 1;
    *out = core;
    return 0;
}

// Only 16000 Hz is set up: at 8000 Hz the analysis has no band edges or peak limits, and the
// front end's 160-sample calls would carry two 80-sample hops of which one is processed.
extern "C" int afs_init_core(afs_core_state *core, int rate) {
    if (!core || rate != kRate) return -1;
    // A core set up again is unusable until the new set-up has succeeded: a pool that cannot be
    // made must not leave it answering 0 with no notch pool behind it.
    core->initialised = 0;
    core->sample_rate = rate;
    memset(core->frame, 0, sizeof(core->frame));
    memset(core->accum, 0, sizeof(core->accum));
    memset(core->mag, 0, sizeof(core->mag));
    core->window = afs_window();
    core->n_fft = AFS_FFT_SIZE;
    core->bins = AFS_BINS;
    core->hop = 160;
    core->low_bin = 32;
    core->hops_per_analysis = 3;
    // At 15.625 Hz per bin these edges are 500, 1000, 2000, 4000 and 8000 Hz. The zero below for
    // band 0 means that band is never searched for peaks; it serves as the base of the band
    // ratios.
    const int32_t edges[AFS_BANDS] = {32, 64, 128, 256, 512};
    const int32_t allowed[AFS_BANDS] = {0, 2, 2, 3, 4};
    memcpy(core->band_edge, edges, sizeof(edges));
    memcpy(core->peaks_allowed, allowed, sizeof(allowed));
    // A core may be set up more than once, so the old pool is released before a new one replaces
    // it.
    if (core->pool) HowlingFPoolFree(core->pool);
    core->pool = nullptr;
    if (HowlingFPoolCreate(&core->pool) != 0) return -1;
    core->tracked_count = 0;
    core->quiet = 0;
    core->restart = 1;
    // A zero here makes rdft build its work tables on the next call; later calls reuse them.
    core->fft_ip[0] = 0;
    core->hop_counter = 0;
    core->analysis_count = 0;
    memset(core->track_storage, 0, sizeof(core->track_storage));
    attach_lists(core);
    memset(core->history, 0, sizeof(core->history));
    memset(core->result, 0, sizeof(core->result));
    core->history_count = core->result_count = 0;
    memset(core->band_energy, 0, sizeof(core->band_energy));
    core->reference = 0.0f;
    core->peak_count = 0;
    core->dropped_entries = 0;
    core->frame_class = 0;
    core->initialised = 1;
    return 0;
}

extern "C" int afs_free_core(afs_core_state *core) {
    if (!core) return 0;
    HowlingFPoolFree(core->pool);
    free(core);
    return 0;
}

// One sample beyond the limit on either side makes the whole hop loud. The limit itself still
// counts as quiet, and so does an empty hop.
extern "C" int afs_is_quiet_frame(const float *hop, int n) {
    for (int i = 0; i < n; i++)
        if (hop[i] > kQuietLimit || hop[i] < -kQuietLimit) return 0;
    return 1;
}

// With n = 480 and total = 1024, samples 480 to 1023 move to 0 to 543 and the new ones fill 544 to
// 1023. The two ranges overlap, hence memmove. A null src shifts in silence.
extern "C" void afs_shift_in(const float *src, int n, int total, float *buffer) {
    if (n > total) n = total;
    memmove(buffer, buffer + n, sizeof(float) * (size_t)(total - n));
    if (src)
        memcpy(buffer + total - n, src, sizeof(float) * (size_t)n);
    else
        memset(buffer + total - n, 0, sizeof(float) * (size_t)n);
}

extern "C" void afs_apply_window(const float *frame, const float *window, float *out, int n) {
    for (int i = 0; i < n; i++) out[i] = window[i] * frame[i];
}

extern "C" int afs_compute_spectrum(afs_core_state *core) {
    if (!usable(core)) return -1;
    float *a = core->windowed;
    // The result replaces the windowed frame. rdft packs the two purely real bins into a[0] (bin
    // 0) and a[1] (bin 512); each bin between has a real and imaginary pair at 2k and 2k + 1.
    rdft(AFS_FFT_SIZE, 1, a, core->fft_ip, core->fft_w);
    core->mag[0] = fabsf(a[0]) + 1.0f;
    core->mag[AFS_BINS - 1] = fabsf(a[1]) + 1.0f;
    for (int k = 1; k < AFS_BINS - 1; k++) {
        const float re = a[2 * k], im = a[2 * k + 1];
        // The added 1 keeps every magnitude positive even for digital silence, which the later
        // logarithms and divisions by energy rely on. A pair of 3 and 4 gives 5 + 1 = 6.
        core->mag[k] = sqrtf(re * re + im * im) + 1.0f;
    }
    return 0;
}

namespace {

// E, the centroid c and the spread s describe this frame alone, while B and the ratio r come from
// the smoothed band energies. The tests run in order and the first match decides. With c = 60, s =
// 1000, B[0] = 5e10 and r = 30 the first region applies and the answer is 2, as r lies between 20
// and 50.
int classify(const afs_core_state *core, float E, const float *B, float c, float s, float r) {
    const double Ed = E, B0d = B[0];
    if (20.0f < c && c < 100.0f && 100.0f < s && s < 5000.0f) {
        if (B0d >= 3e10) {
            if (r <= 1.0f) return Ed > 1e11 ? 0 : 5;
            if (r < 20.0f) return 0;
            if (r <= 50.0f) return 2;
            return 1;
        }
        if (E < 2e10f) return 3;
        return B[0] >= 2e10f ? 5 : 4;
    }
    // Overlaps the region above for s from 3000 up to 5000 and c from 80 up to 100; those frames
    // have already been answered there, so moving this test up would change their class.
    if (3000.0f <= s && s <= 10000.0f && c >= 80.0f) {
        if (E < 2e10f) return 3;
        if (5e11 <= B0d && B0d < 1e14) {
            if (r < 3.0f) return 0;
            if (r >= 5.0f) return 2;
            return 4;
        }
        if (B[0] > 1e9f && r > 50.0f) return 1;
        return r > 300.0f ? 1 : 4;
    }
    if (s > 10000.0f && c > 80.0f) return (r < 20.0f && Ed < 5e10) ? 3 : 4;
    if (s < 3000.0f && c >= 120.0f) return r > 50.0f ? 1 : 4;
    if (20.0f < c && c < 50.0f && 50.0f < s && s <= 100.0f)
        return ((double)(B[0] + B[1]) > 1e11 && Ed <= 1e13) ? 0 : 4;
    (void)core;
    return r > 200.0f ? 1 : 4;
}

void set_peaks_allowed(afs_core_state *core, const float *B) {
    int32_t *a = core->peaks_allowed;
    switch (core->frame_class) {
    case 1:
    case 2: {
        const int32_t most[AFS_BANDS] = {0, 2, 2, 3, 4};
        // A band is searched only if it clearly outweighs band 0: with B[0] = 1e9 and B[3] = 5e10
        // the ratio is 50 and band 3 may give three peaks.
        for (int b = 0; b < AFS_BANDS; b++) a[b] = (b > 0 && B[b] / B[0] > 40.0f) ? most[b] : 0;
        break;
    }
    case 4: {
        // The weaker band 0 is, the larger the ratio a band must reach, since a small divisor
        // inflates every ratio. With B[0] = 1e8 the limit is 100.
        const float T = B[0] < 5e7f ? 200.0f : (B[0] < 5e9f ? 100.0f : 50.0f);
        for (int b = 0; b < AFS_BANDS; b++) a[b] = (b > 0 && B[b] / B[0] > T) ? (b == 4 ? 3 : 2) : 0;
        break;
    }
    case 0:
        for (int b = 0; b < AFS_BANDS; b++) a[b] = 0;
        // Makes the next frame's band energies start from their own values, so the energy of this
        // class 0 frame is not smoothed into them.
        core->restart = 1;
        break;
    default:  // noise and background noise keep the limits of the last other class
        break;
    }
}

bool inside_found_peak(const afs_core_state *core, int k) {
    for (int i = 0; i < core->peak_count; i++)
        if (k >= core->peaks[i].lower && k <= core->peaks[i].upper) return true;
    return false;
}

void search_peaks(afs_core_state *core) {
    const float *mag = core->mag;
    core->peak_count = 0;
    for (int b = 1; b < AFS_BANDS; b++) {
        const int first = core->band_edge[b - 1], end = core->band_edge[b];
        for (int t = 0; t < core->peaks_allowed[b] && core->peak_count < AFS_PEAK_SLOTS; t++) {
            int p = -1;
            // Takes the strongest bin above the floor that no earlier peak covers. The end edge is
            // left out, so a bin on an edge belongs to the higher band, and bin 512 is never a
            // peak.
            for (int k = first; k < end; k++)
                if (mag[k] > kPeakFloor && !inside_found_peak(core, k) && (p < 0 || mag[k] > mag[p])) p = k;
            if (p < 0) break;
            afs_peak &pk = core->peaks[core->peak_count];
            pk.bin = p;
            pk.magn = mag[p];
            pk.lower = pk.upper = p;
            pk.level_db = 0.0f;
            int L = first, R = end;
            // Other peaks limit how far the bounds may spread, up to and including their nearest
            // bound, so neighbouring peaks can share one edge bin. The new peak is not counted yet
            // and does not limit itself.
            for (int i = 0; i < core->peak_count; i++) {
                const afs_peak &o = core->peaks[i];
                if (o.upper < p && o.upper > L) L = o.upper;
                if (o.lower > p && o.lower < R) R = o.lower;
            }
            // Walks outwards through falls and small rises and stops before a steep one: from a
            // bin of 2000 it goes on to 2900 but not to 3100, which is more than 1.5 times as much
            // and likely the flank of another peak.
            for (int k = p; k > L && !(mag[k - 1] > 1.5f * mag[k]); k--) pk.lower = k - 1;
            for (int k = p; k < R && !(mag[k + 1] > 1.5f * mag[k]); k++) pk.upper = k + 1;
            core->peak_count++;
        }
    }
    // Bounds are tightened towards the bins with at least half the peak's magnitude, 5000 for a
    // peak of 10000. This waits until all peaks are found, because the search needs the wide
    // bounds to keep a peak's shoulders from being picked as peaks.
    for (int i = 0; i < core->peak_count; i++) {
        afs_peak &pk = core->peaks[i];
        const float half = 0.5f * pk.magn;
        for (int k = pk.lower; k <= pk.bin - 1; k++)
            if (mag[k] >= half) {
                pk.lower = k;
                break;
            }
        for (int k = pk.upper; k >= pk.bin + 1; k--)
            if (mag[k] >= half) {
                pk.upper = k;
                break;
            }
    }
}

}  // namespace

// Needs the magnitudes of afs_compute_spectrum, and leaves behind the smoothed energies, the class
// and the peaks that the reference and the tracking build on.
extern "C" int afs_classify_frame(afs_core_state *core) {
    if (!usable(core)) return -1;
    const float *mag = core->mag;
    float E = 0.0f;
    for (int k = 0; k < AFS_BINS; k++) E += mag[k] * mag[k];
    float bands[AFS_BANDS];
    for (int b = 0; b < AFS_BANDS; b++) {
        // Each band ends on its edge and the next starts one bin later: 0 to 32, 33 to 64 and so
        // on to 512, so every bin is counted exactly once.
        const int from = b == 0 ? 0 : core->band_edge[b - 1] + 1;
        float e = 0.0f;
        for (int k = from; k <= core->band_edge[b]; k++) e += mag[k] * mag[k];
        bands[b] = e;
    }
    // After a restart the energies are taken as they are; otherwise nine tenths come from this
    // frame, so a step from 1e9 to 2e9 gives 1.9e9.
    for (int b = 0; b < AFS_BANDS; b++)
        core->band_energy[b] =
            core->restart == 1 ? bands[b] : (float)(0.1 * (double)core->band_energy[b] + 0.9 * (double)bands[b]);
    core->restart = 0;
    const float *B = core->band_energy;
    // The centroid is the power-weighted mean bin, and the spread below is the variance around it
    // in squared bins. E cannot be zero, since each magnitude is at least 1.
    float c = 0.0f;
    for (int k = 0; k < AFS_BINS; k++) c += (float)k * mag[k] * mag[k];
    c /= E;
    float s = 0.0f;
    for (int k = 0; k < AFS_BINS; k++) s += ((float)k - c) * ((float)k - c) * mag[k] * mag[k];
    s /= E;
    core->centroid = c;
    core->spread = s;
    float r = B[1] / B[0];
    for (int b = 2; b < AFS_BANDS; b++)
        if (B[b] / B[0] > r) r = B[b] / B[0];
    core->frame_class = classify(core, E, B, c, s, r);
    set_peaks_allowed(core, B);
    search_peaks(core);
    return 0;
}

extern "C" int afs_estimate_noise_floor(afs_core_state *core) {
    if (!usable(core)) return -1;
    const float *mag = core->mag;
    const int lo = core->low_bin;
    float total = 0.0f;
    for (int k = lo; k < AFS_BINS; k++) total += mag[k] * mag[k];
    // With no peaks the reference is the whole power, not a mean per bin, so levels taken against
    // it are a bin's share of the total. The limits used in tracking differ between the two cases.
    if (core->peak_count == 0) {
        core->reference = total;
        return 0;
    }
    float S = total;
    int n = 0;
    for (int i = 0; i < core->peak_count; i++) {
        const afs_peak &p = core->peaks[i];
        for (int k = p.lower; k <= p.upper; k++) S -= mag[k] * mag[k];
        n += p.upper - p.lower + 1;
    }
    // A bin where two peaks touch was subtracted twice and is put back once. Peaks over 100 to 105
    // and 105 to 110 first give n = 12, then 11.
    for (int i = 0; i < core->peak_count; i++) {
        for (int j = 0; j < core->peak_count; j++)
            if (core->peaks[i].lower == core->peaks[j].upper) {
                S += mag[core->peaks[i].lower] * mag[core->peaks[i].lower];
                n--;
                break;
            }
    }
    // Bins below lo were never part of total, so subtracting them has to be undone. With low_bin
    // equal to the first band edge, 32, no bound falls below it and the loop does nothing; it
    // matters only if the two are set apart.
    for (int i = 0; i < core->peak_count; i++)
        for (int k = core->peaks[i].lower; k < lo; k++) {
            S += mag[k] * mag[k];
            n--;
        }
    if (S < 0.0f) S = 0.0f;  // rounding of the subtractions must not make a power negative
    // Bins from lo up that lie outside all peaks: 481 in total, so peaks covering 21 leave 460 to
    // average over.
    const int rest = AFS_BINS - n - lo;
    // When the peaks' bounds cover every bin from lo up, no bin is left outside them: the mean
    // power of those bins stands in, so the reference and the peak levels stay finite.
    core->reference = rest > 0 ? S / (float)rest + 9.99999994e-9f : total / (float)(AFS_BINS - lo) + 9.99999994e-9f;
    for (int i = 0; i < core->peak_count; i++) {
        afs_peak &p = core->peaks[i];
        p.level_db = (float)(10.0 * log10((double)(p.magn * p.magn / core->reference)));
    }
    return 0;
}

// Must run before afs_process_core for the same hop, since it sets the quiet flag and, on every
// third loud hop, the flags which that call reads.
extern "C" int afs_analyze_core(afs_core_state *core, const float *hop, FILE *log) {
    if (!usable(core) || !hop) return -1;
    // A quiet hop is left out of the accumulation, but hops already gathered stay, so an analysis
    // may join loud hops from either side of a pause.
    if (afs_is_quiet_frame(hop, core->hop)) {
        core->quiet = 1;
        return 0;
    }
    core->quiet = 0;
    memcpy(core->accum + core->hop_counter * core->hop, hop, sizeof(float) * (size_t)core->hop);
    core->hop_counter++;
    if (core->hop_counter >= core->hops_per_analysis) {
        run_analysis(core, log);
        core->hop_counter = 0;
    }
    return 0;
}

extern "C" int afs_process_core(afs_core_state *core, const float *in, float *out) {
    if (!usable(core) || !in || !out) return -1;
    const int hop = core->hop;
    // Quiet hops pass unchanged and leave the pool alone: filter states, ages and the active list
    // stay as they were until the next loud hop.
    if (core->quiet) {
        if (in != out) memmove(out, in, sizeof(float) * (size_t)hop);
        return 0;
    }
    // Two updates per hop, one for the scores of the last analysis and one for the history flags;
    // a bin needs only one of them to hold its notch. Between analyses the same flags are applied
    // again, which keeps refreshing the ages.
    HowlingFPoolMakeAndUpdateFilter(core->pool, core->sample_rate, core->result, core->result_count);
    HowlingFPoolMakeAndUpdateFilter(core->pool, core->sample_rate, core->history, core->history_count);
    // The pool overwrites its input when it runs several notches, so it works on a copy and the
    // caller's samples stay intact.
    memcpy(core->hop_scratch, in, sizeof(float) * (size_t)hop);
    HowlingFPoolProcess(core->pool, core->hop_scratch, out, hop);
    return 0;
}

extern "C" void orvela_afs_cfg_init(orvela_afs_cfg *cfg) {
    if (!cfg) return;
    memset(cfg, 0, sizeof(*cfg));
    cfg->sample_rate = kRate;
    cfg->frame_len = kFrameLen;
    cfg->enable_log = 0;
}

// Null means a refused configuration or a failed allocation. A log that cannot be opened is no
// failure: the suppressor then runs without one.
extern "C" orvela_afs *orvela_afs_create(const orvela_afs_cfg *cfg) {
    if (!cfg || cfg->frame_len != kFrameLen || cfg->sample_rate != kRate) return nullptr;
    orvela_afs *afs = static_cast<orvela_afs *>(calloc(1, sizeof(orvela_afs)));
    if (!afs) return nullptr;
    copy_cfg(&afs->cfg, cfg);
    afs->core = alloc_core();
    if (!afs->core || afs_init_core(afs->core, cfg->sample_rate) != 0) {
        afs_free_core(afs->core);
        free(afs);
        return nullptr;
    }
    afs->log = open_log(afs->cfg);
    return afs;
}

extern "C" void orvela_afs_destroy(orvela_afs *afs) {
    if (!afs) return;
    if (afs->log) fclose(afs->log);
    afs_free_core(afs->core);
    free(afs);
}

// Replaces the core, so tracks, history and notches are lost, while the configuration and the open
// log are kept. If the new core cannot be made, the handle has none: process and a further reset
// then answer -1, and it can only usefully be destroyed.
extern "C" int orvela_afs_reset(orvela_afs *afs) {
    if (!afs || !afs->core) return -1;
    afs_free_core(afs->core);
    afs->core = alloc_core();
    if (!afs->core || afs_init_core(afs->core, afs->cfg.sample_rate) != 0) {
        afs_free_core(afs->core);
        afs->core = nullptr;
        return -1;
    }
    return 0;
}

// The analysis only reads the hop and finishes before any output is written, so in and out may be
// the same buffer. On an error out is left untouched.
extern "C" int orvela_afs_process(orvela_afs *afs, const float *in, float *out) {
    if (!afs || !afs->core || !in || !out) return -1;
    const int r = afs_analyze_core(afs->core, in, afs->log);
    if (r != 0) return r;
    return afs_process_core(afs->core, in, out);
}

extern "C" int orvela_afs_get_config(orvela_afs *afs, orvela_afs_cfg *out) {
    if (!afs || !out) return -1;
    copy_cfg(out, &afs->cfg);
    return 0;
}

// The rate and frame length are fixed at creation, and a different value is refused before
// anything changes.
extern "C" int orvela_afs_set_config(orvela_afs *afs, const orvela_afs_cfg *cfg) {
    if (!afs || !cfg || cfg->sample_rate != afs->cfg.sample_rate || cfg->frame_len != afs->cfg.frame_len) return -1;
    // The log is reopened only if its switch or path differs, because opening would empty the file
    // that is being written. The new settings must be stored before open_log reads them.
    if (cfg->enable_log != afs->cfg.enable_log || !same_path(cfg->log_path, afs->cfg.log_path)) {
        if (afs->log) fclose(afs->log);
        afs->log = nullptr;
        copy_cfg(&afs->cfg, cfg);
        afs->log = open_log(afs->cfg);
        return 0;
    }
    copy_cfg(&afs->cfg, cfg);
    return 0;
}
