// Following the suppressor's peaks from analysis to analysis: the PREV list left by the last
// analysis and this analysis's peaks build the CURR list, equal entries merge, and recurring
// tracks become RESULT scores and HISTORY flags for the notch pool.
#include <math.h>
#include <string.h>

#include "orvela_afs.h"

namespace {

// Entries stay strictly inside the spectrum, so every neighbour of an entry has a magnitude
// and no score or flag lands on bin 0 or 512.
bool inner_bin(int bin) { return bin >= 1 && bin <= AFS_BINS - 2; }

// Power of the bin over core->reference in dB: a magnitude of 10000 against a reference of 1e6
// gives 1e8 / 1e6 = 100, so 20 dB. afs_compute_spectrum adds 1 to each magnitude, which keeps the
// logarithm's argument above zero.
double level_db(const afs_core_state *core, int bin) {
    const float m = core->mag[bin];
    return 10.0 * log10((double)(m * m / core->reference));
}

// Either test alone makes a track weak: for a track at 8000 the bin fails below 2000, whatever its
// level.
bool weak(const afs_core_state *core, float magn, int bin, double limit_db) {
    return (double)core->mag[bin] < 0.25 * (double)magn || level_db(core, bin) < limit_db;
}

float smoothed(float magn, float towards) { return 0.9f * magn + 0.1f * towards; }

// Appends to CURR; an entry that does not fit the full list is dropped and counted.
void add(afs_core_state *core, float magn, int pin, int num, int freeze, int offset) {
    afs_track_list &c = core->curr;
    if (!inner_bin(pin)) return;
    if (c.count >= AFS_TRACK_CAPACITY) {
        core->dropped_entries++;
        return;
    }
    const int i = c.count++;
    c.magn[i] = magn;
    c.pin[i] = pin;
    c.num[i] = num;
    c.freeze[i] = freeze;
    c.offset[i] = offset;
}

// Removes entry i by moving the last entry into its place.
void remove_entry(afs_track_list &l, int i) {
    // The order of the list is not kept, and index i may then hold an entry the caller has not
    // looked at, so a loop must not step past i after a removal.
    const int last = l.count - 1;
    if (i != last) {
        l.magn[i] = l.magn[last];
        l.pin[i] = l.pin[last];
        l.num[i] = l.num[last];
        l.freeze[i] = l.freeze[last];
        l.offset[i] = l.offset[last];
    }
    l.count--;
}

// num stays and freeze grows by one, so freeze counts the weak analyses in a row. The pin must
// already be inside the spectrum, since mag is read before add checks it.
void carry_weak(afs_core_state *core, const afs_track_list &p, int i) {
    add(core, smoothed(p.magn[i], core->mag[p.pin[i]]), p.pin[i], p.num[i], p.freeze[i] + 1, p.offset[i]);
}

// search_peaks finds peaks in bins 32 to 511 only, so p - 1 and p + 1 are valid indices here; add
// itself turns bin 512 away.
void seed(afs_core_state *core) {
    const float *mag = core->mag;
    for (int i = 0; i < core->peak_count; i++) {
        const int p = core->peaks[i].bin;
        if (mag[p - 1] >= 3000.0f) add(core, mag[p - 1], p - 1, 1, 0, 0);
        add(core, core->peaks[i].magn, p, 1, 0, 0);
        if (p + 1 < AFS_BINS && mag[p + 1] >= 3000.0f) add(core, mag[p + 1], p + 1, 1, 0, 0);
    }
}

void continue_with_peaks(afs_core_state *core) {
    afs_track_list &prev = core->prev;
    const int prev_count = core->tracked_count < prev.count ? core->tracked_count : prev.count;
    for (int i = 0; i < core->peak_count; i++) {
        const int p = core->peaks[i].bin;
        const float m = core->peaks[i].magn;
        bool had[3] = {false, false, false};
        for (int d = 0; d < 3; d++) {
            const int q = p - 1 + d;
            if (!inner_bin(q)) continue;
            const float towards = q == p ? m : core->mag[q];
            for (int e = 0; e < prev_count; e++) {
                if (prev.pin[e] != q) continue;
                had[d] = true;
                // A track that returns after five or more weak analyses gains 2 instead of 1: num
                // 4 with freeze 6 becomes num 6 with freeze 0.
                const int num = prev.num[e] + (prev.freeze[e] < 5 ? 1 : 2);
                add(core, smoothed(prev.magn[e], towards), q, num, 0, prev.offset[e]);
                // Marks the entry as used for the leftover loop below. Peaks two bins apart can
                // both continue the entry between them; the copies agree in pin, freeze and
                // offset, so afs_merge_tracks folds them into one.
                prev.freeze[e] = -1;
            }
        }
        for (int d = 0; d < 3; d++) {
            const int q = p - 1 + d;
            if (!had[d] && inner_bin(q)) add(core, q == p ? m : core->mag[q], q, 1, 0, 0);
        }
    }
    for (int e = 0; e < prev_count; e++) {
        if (prev.freeze[e] == -1) continue;
        const int pin = prev.pin[e];
        const float magn = prev.magn[e];
        if (!inner_bin(pin)) continue;
        if (weak(core, magn, pin, -5.0)) {
            carry_weak(core, prev, e);
            continue;
        }
        // A leftover track can continue on its own bin and spread to both neighbours at once, or
        // end here if no test holds. Each move changes offset by one, and the drift adds up over
        // analyses until afs_update_result drops a track more than 2 bins away.
        if (level_db(core, pin) > 10.0 || (magn < core->mag[pin] && prev.freeze[e] > 4))
            add(core, smoothed(magn, core->mag[pin]), pin, prev.num[e] + 1, 0, prev.offset[e]);
        if (level_db(core, pin - 1) > 5.0)
            add(core, smoothed(magn, core->mag[pin - 1]), pin - 1, prev.num[e] + 1, 0, prev.offset[e] - 1);
        if (level_db(core, pin + 1) > 5.0)
            add(core, smoothed(magn, core->mag[pin + 1]), pin + 1, prev.num[e] + 1, 0, prev.offset[e] + 1);
    }
}

}  // namespace

// CURR must be empty on entry because add only appends; run_analysis empties it after each swap.
extern "C" int afs_track_peaks(afs_core_state *core) {
    if (!core || core->initialised != 1) return -1;
    // Class 0 is allowed no peaks, so seed then adds nothing and all tracks end.
    if (core->frame_class == 0) core->tracked_count = 0;
    if (core->tracked_count == 0) {
        seed(core);
        return 0;
    }
    if (core->peak_count == 0) {
        const afs_track_list &prev = core->prev;
        const int prev_count = core->tracked_count < prev.count ? core->tracked_count : prev.count;
        // Without peaks the reference is the total power from low_bin up, so the -15 dB limit
        // means less than about 3 % of that total. Classes 3 and 5 carry every track; in the
        // others a track that is not weak ends.
        const bool noise = core->frame_class == 3 || core->frame_class == 5;
        for (int e = 0; e < prev_count; e++)
            if (inner_bin(prev.pin[e]) && (noise || weak(core, prev.magn[e], prev.pin[e], -15.0)))
                carry_weak(core, prev, e);
        return 0;
    }
    continue_with_peaks(core);
    return 0;
}

extern "C" int afs_merge_tracks(afs_core_state *core) {
    if (!core || core->initialised != 1) return -1;
    afs_track_list &c = core->curr;
    for (int i = 0; i < c.count; i++) {
        for (int j = i + 1; j < c.count;) {
            // Duplicates would count twice in the per-bin sum of afs_update_result. Tracks on one
            // pin that differ in freeze or offset stay apart and do add up there.
            if (c.pin[j] == c.pin[i] && c.freeze[j] == c.freeze[i] && c.offset[j] == c.offset[i]) {
                if (c.num[i] < c.num[j]) {
                    c.num[i] = c.num[j];
                    c.magn[i] = c.magn[j];
                }
                remove_entry(c, j);  // position j now holds another entry: examined next
            } else {
                j++;
            }
        }
    }
    return 0;
}

extern "C" int afs_update_result(afs_core_state *core) {
    if (!core || core->initialised != 1) return -1;
    memset(core->result, 0, sizeof(core->result));
    afs_track_list &c = core->curr;
    for (int i = 0; i < c.count;) {
        if (c.offset[i] < -2 || c.offset[i] > 2) {
            remove_entry(c, i);
            continue;
        }
        if (c.num[i] > 2 && c.freeze[i] < 50) core->result[c.pin[i]] += c.num[i];
        // Removal comes after scoring, so a track reaching num 20 still adds its 20, enough to set
        // the history flag below, before it goes. A track with num 4 is given up at freeze 15.
        if ((c.num[i] > 1 && c.freeze[i] > c.num[i] + 10) || c.freeze[i] > 49 || c.num[i] > 19)
            remove_entry(c, i);
        else
            i++;
    }
    if (core->frame_class == 0) {
        HowlingFPoolRemoveAllFilter(core->pool);
        memset(core->history, 0, sizeof(core->history));
        core->history_count = 0;
        core->restart = 1;
        return 0;
    }
    for (int k = 0; k < AFS_BINS; k++)
        if (core->result[k] > 19) core->history[k] = 1;
    // Keeps a peak on a bin with a history flag marked even while its new track is below the num
    // of 3 needed to score.
    for (int i = 0; i < core->peak_count; i++) {
        const int p = core->peaks[i].bin;
        if (core->result[p] <= 0 && core->history[p] == 1) core->result[p] = 1;
    }
    return 0;
}
