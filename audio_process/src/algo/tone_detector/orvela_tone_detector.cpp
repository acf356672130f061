// Tone detector. The strongest bin of a frame is a hit when its power has been stable over the
// last five frames and it stands out from its neighbours or holds most of the frame's power;
// ten hits report a tone, short gaps are held over, and a weak or low frame forgets everything.
#include "orvela_tone_detector.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const float kEps = 2.2204e-16f;
const int32_t kLowestToneBin = 8;  // a peak at or below bin 7 is never a tone
const int32_t kHoldRearm = 2;      // the hold counter is re-armed with this on every hit

void clear_history(orvela_tone_detector *d) {
    std::memset(d->ring, 0, sizeof d->ring);
    d->ring_sum = 0.0f;
    d->ring_sum_sq = 0.0f;
    d->ring_pos = 0;
    d->ring_full = 0;
    d->hit_count = 0;
    d->miss_count = 0;
    d->tone_flag = 0;
    d->tone_bin = 0;
    d->stability = 0.0f;
    d->peak_ratio = 0.0f;
    d->concentration = 0.0f;
}

// Mean and variance of the ring, from its five values. Running sums kept across frames drift in
// float after a loud stretch (the variance of a later quiet tone can go negative or stay huge),
// so the statistics are rebuilt every frame; the variance is taken about the mean, never below 0.
void ring_statistics(orvela_tone_detector *d, float *mean, float *variance) {
    float sum = 0.0f, sum_sq = 0.0f;
    for (int i = 0; i < ORVELA_TONE_RING; i++) {
        sum += d->ring[i];
        sum_sq += d->ring[i] * d->ring[i];
    }
    d->ring_sum = sum;
    d->ring_sum_sq = sum_sq;
    float m = sum / (float)ORVELA_TONE_RING;
    float dev = 0.0f;
    for (int i = 0; i < ORVELA_TONE_RING; i++) {
        float e = d->ring[i] - m;
        dev += e * e;
    }
    *mean = m;
    *variance = dev / (float)ORVELA_TONE_RING;
}

}  // namespace

extern "C" {

orvela_tone_detector_cfg *orvela_tone_detector_cfg_init(orvela_tone_detector_cfg *cfg) {
    cfg->peak_ratio_th = 22.0f;
    cfg->peak_ratio_th_low = 7.0f;
    cfg->stability_th = 0.95f;
    cfg->local_energy_ratio_th = 0.9f;
    cfg->min_peak_power = 0.01f;
    cfg->confirm_count = 10;
    cfg->reset_count = 100;
    cfg->hold_count = 2;
    return cfg;
}

orvela_tone_detector *orvela_tone_detector_create(const orvela_tone_detector_cfg *cfg, int bins) {
    if (bins < 1) return nullptr;
    orvela_tone_detector *d = (orvela_tone_detector *)std::calloc(1, sizeof *d);
    if (!d) return nullptr;
    if (cfg) d->cfg = *cfg;
    else orvela_tone_detector_cfg_init(&d->cfg);
    d->power = (float *)std::calloc((size_t)bins, sizeof(float));
    d->power_copy = (float *)std::calloc((size_t)bins, sizeof(float));
    if (!d->power || !d->power_copy) {
        orvela_tone_detector_destroy(d);
        return nullptr;
    }
    d->bins = bins;
    d->total_power = 0.0f;
    clear_history(d);
    return d;
}

void orvela_tone_detector_destroy(orvela_tone_detector *detector) {
    if (!detector) return;
    std::free(detector->power);
    std::free(detector->power_copy);
    std::free(detector);
}

int orvela_tone_detector_reset(orvela_tone_detector *detector) {
    if (!detector) return -1;
    clear_history(detector);
    return 0;
}

int orvela_tone_detector_process(orvela_tone_detector *d, const float *spectrum, uint8_t layout) {
    if (!d || !spectrum) return -1;
    const int32_t n = d->bins;
    d->total_power = 0.0f;
    d->tone_flag = 0;

    int32_t peak = 0;
    float peak_power = 0.0f;
    for (int32_t i = 0; i < n; i++) {
        float re, im;
        if (layout == ORVELA_TONE_LAYOUT_SPLIT) {
            re = spectrum[i];
            im = spectrum[n + i];
        } else {
            re = spectrum[2 * i];
            im = spectrum[2 * i + 1];
        }
        float p = re * re + im * im;
        d->power[i] = p;
        d->power_copy[i] = p;
        d->total_power += p;
        if (p > peak_power) {
            peak_power = p;
            peak = i;
        }
    }

    // Written as a negated comparison so that a NaN peak also clears the history.
    if (!(peak_power >= d->cfg.min_peak_power) || peak < kLowestToneBin) {
        clear_history(d);
        return 0;
    }

    d->ring[d->ring_pos] = peak_power;
    if (d->ring_pos > ORVELA_TONE_RING - 2) d->ring_full = 1;
    if (!d->ring_full) {
        d->ring_pos++;
        // Keep the running sums of the partly filled ring current for inspection.
        d->ring_sum += peak_power;
        d->ring_sum_sq += peak_power * peak_power;
        return 0;
    }

    float mean, variance;
    ring_statistics(d, &mean, &variance);
    double stab = std::exp(-(double)(variance / (mean * mean + kEps)));
    d->stability = stab >= 1.0 ? 1.0f : (float)stab;

    float side = 0.0f;
    for (int32_t j = peak - 3; j <= peak + 3; j++) {
        if (j == peak || j < 0 || j >= n) continue;
        side += d->power[j];
    }
    d->peak_ratio = d->power[peak] / (side / 6.0f + kEps);

    float local = 0.0f;
    for (int32_t j = peak - 2; j <= peak + 2; j++) {
        if (j < 0 || j >= n) continue;
        local += d->power[j];
    }
    d->concentration = local / (d->total_power + kEps);

    bool hit = d->stability > d->cfg.stability_th &&
               (d->peak_ratio > d->cfg.peak_ratio_th || d->concentration > d->cfg.local_energy_ratio_th);
    if (hit) {
        d->hit_count++;
        d->miss_count = 0;
        d->cfg.hold_count = kHoldRearm;
        if (d->hit_count >= d->cfg.confirm_count) {
            d->tone_flag = 1;
            d->tone_bin = peak;
        }
    } else if (d->cfg.hold_count > 0) {
        // The reported bin is held over a short gap (0 while nothing was confirmed yet).
        d->cfg.hold_count--;
        d->tone_flag = 1;
    } else {
        d->hit_count = 0;
        d->miss_count++;
        d->tone_bin = 0;
        d->tone_flag = 0;
        if (d->miss_count >= d->cfg.reset_count) {
            clear_history(d);
            return 0;
        }
    }
    d->ring_pos = (d->ring_pos + 1) % ORVELA_TONE_RING;
    return 0;
}

int orvela_tone_detector_get_result(orvela_tone_detector *detector, int *flag, int *bin) {
    if (!detector || !flag || !bin) return -1;
    *flag = detector->tone_flag;
    *bin = detector->tone_bin;
    return 0;
}

int orvela_tone_detector_get_config(orvela_tone_detector *detector, orvela_tone_detector_cfg *out) {
    if (!detector || !out) return -1;
    *out = detector->cfg;
    return 0;
}

int orvela_tone_detector_set_config(orvela_tone_detector *detector, const orvela_tone_detector_cfg *cfg) {
    if (!detector || !cfg) return -1;
    detector->cfg = *cfg;
    return 0;
}

}  // extern "C"
