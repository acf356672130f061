// Sound level meter (see orvela_spl.h).
#include "orvela_spl.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>

namespace {

// Equals -68 dBFS on the meter's scale. Unwritten slots take part in the extremes, so with ten
// slots the minimum cannot read above 30 before the tenth measured block.
const float kHistoryFill = 30.0f;
// Reported for all three readings until the first block that is not silent, and the starting value
// of the first averager.
const float kInitialLevel = 60.0f;
const float kSilenceRms = 1e-7f;
const double kWeightingRate = 48000.0;
const int kMaxSections = 3;
// A block reaches the meter with a 16-bit count, so a longer frame could never be measured; and
// the history is filled at creation, so its length (from the caller's configuration) is held to
// what a meter can use (a million blocks, over ten hours at 40 ms a block).
const int kMaxFrame = 65535;
const int kMaxHistory = 1 << 20;

// One second-order section with its own delay state, z1 and z2, kept in double because the
// low-frequency poles lie very close to the unit circle at 48000 Hz.
struct Section {
    double b[3];
    double a[3];  // a[0] = 1
    double z1, z2;
};

}  // namespace

struct spl_weighting_filter {
    int type;
    int sections;
    Section sec[kMaxSections];
};

struct spl_time_averager {
    float alpha;
    float value;
};

// Owns the filter, the averager and both buffers; orvela_spl_destroy releases them together.
struct orvela_spl {
    orvela_spl_cfg cfg;
    float current, maximum, minimum;
    float frame_duration;
    spl_weighting_filter *weighting;
    spl_time_averager *averager;
    float *history;
    // Slot the next level goes into; it must stay below cfg.history_length.
    int history_index;
    float *work;
    // Sizes of the buffers actually held, kept apart from the configuration, which set_config
    // may change.
    int history_capacity;
    int work_capacity;
};

namespace {

// Bilinear transform of (b0 s^2 + b1 s + b2) / (a0 s^2 + a1 s + a2).
Section bilinear(const double bs[3], const double as[3])
{
    // Substitutes s = k (1 - z^-1) / (1 + z^-1) and multiplies through by (1 + z^-1)^2. A
    // numerator of s^2 becomes k2 * (1, -2, 1), which blocks DC, and a constant 1 becomes (1, 2,
    // 1), which is zero at half the sample rate.
    const double k = 2.0 * kWeightingRate, k2 = k * k;
    double b[3] = {bs[0] * k2 + bs[1] * k + bs[2], 2.0 * (bs[2] - bs[0] * k2),
                   bs[0] * k2 - bs[1] * k + bs[2]};
    double a[3] = {as[0] * k2 + as[1] * k + as[2], 2.0 * (as[2] - as[0] * k2),
                   as[0] * k2 - as[1] * k + as[2]};
    Section s{};
    for (int i = 0; i < 3; i++) {
        // Dividing by a[0] makes the leading denominator coefficient 1, which the filter loop
        // relies on when it leaves that coefficient out.
        s.b[i] = b[i] / a[0];
        s.a[i] = a[i] / a[0];
    }
    return s;
}

std::complex<double> response(const spl_weighting_filter &w, double f)
{
    // z1 stands for z^-1 on the unit circle; at 1000 Hz its angle is -2 pi / 48. The sections run
    // in series, so their responses multiply.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / kWeightingRate);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (int i = 0; i < w.sections; i++) {
        const Section &s = w.sec[i];
        h *= (s.b[0] + s.b[1] * z1 + s.b[2] * z2) / (s.a[0] + s.a[1] * z1 + s.a[2] * z2);
    }
    return h;
}

}  // namespace

extern "C" {

spl_weighting_filter *spl_weighting_filter_create(int type)
{
    if (type < 0 || type > 2)
        return nullptr;
    spl_weighting_filter *w = static_cast<spl_weighting_filter *>(std::calloc(1, sizeof(*w)));
    if (w == nullptr)
        return nullptr;
    w->type = type;
    // Pole frequencies of the standard A and C weighting curves (without pre-warping the
    // designed curve stays within 0.05 dB of the standard one up to 4 kHz).
    const double w1 = 2.0 * M_PI * 20.598997, w2 = 2.0 * M_PI * 107.65265,
                 w3 = 2.0 * M_PI * 737.86223, w4 = 2.0 * M_PI * 12194.217;
    // The denominators are products of real poles: low1 is (s + w1)^2, low4 is (s + w4)^2 and
    // low23 is (s + w2)(s + w3).
    const double highpass1[3] = {1, 0, 0}, low1[3] = {1, 2 * w1, w1 * w1};
    const double lowpass4[3] = {0, 0, 1}, low4[3] = {1, 2 * w4, w4 * w4};
    const double low23[3] = {1, w2 + w3, w2 * w3};
    // A is C plus the section with poles w2 and w3. Type 2 matches neither branch and keeps the
    // zero section count from calloc, so processing leaves its samples unchanged.
    if (type == 0) {
        w->sec[0] = bilinear(highpass1, low1);
        w->sec[1] = bilinear(highpass1, low23);
        w->sec[2] = bilinear(lowpass4, low4);
        w->sections = 3;
    } else if (type == 1) {
        w->sec[0] = bilinear(highpass1, low1);
        w->sec[1] = bilinear(lowpass4, low4);
        w->sections = 2;
    }
    if (w->sections > 0) {
        // 0 dB at 1 kHz, as the weighting curves are defined.
        const double g = 1.0 / std::abs(response(*w, 1000.0));
        // Scaling the numerator of one section scales the whole cascade, so the others stay as
        // designed.
        for (int i = 0; i < 3; i++)
            w->sec[0].b[i] *= g;
    }
    return w;
}

int spl_weighting_filter_sections(const spl_weighting_filter *w) { return w ? w->sections : -1; }

int spl_weighting_filter_process(spl_weighting_filter *w, float *x, int n)
{
    if (w == nullptr || x == nullptr || n < 1)
        return -1;
    // The whole block passes through one section before the next one reads it from x. The delay
    // state survives the call, so consecutive blocks filter as one stream.
    for (int i = 0; i < w->sections; i++) {
        Section &s = w->sec[i];
        for (int j = 0; j < n; j++) {
            const double in = x[j];
            const double out = s.b[0] * in + s.z1;
            // Needs the z2 of the previous sample, so it must run before the line that replaces
            // z2.
            s.z1 = s.b[1] * in - s.a[1] * out + s.z2;
            s.z2 = s.b[2] * in - s.a[2] * out;
            x[j] = (float)out;
        }
    }
    return 0;
}

void spl_weighting_filter_destroy(spl_weighting_filter *w) { std::free(w); }

spl_time_averager *spl_time_averager_create(int type, float frame_duration, float initial)
{
    spl_time_averager *a = static_cast<spl_time_averager *>(std::calloc(1, sizeof(*a)));
    if (a == nullptr)
        return nullptr;
    const float tau = type == 0 ? 0.12f : 1.0f;
    // A 256-sample frame at 16000 Hz lasts 0.016 s: alpha is about 0.125 for the fast type and
    // 0.016 for the slow one.
    a->alpha = 1.0f - std::exp(-frame_duration / tau);
    a->value = initial;
    return a;
}

float spl_time_averager_update(spl_time_averager *a, float value)
{
    if (a == nullptr)
        return value;
    a->value += a->alpha * (value - a->value);
    return a->value;
}

float spl_time_averager_value(const spl_time_averager *a) { return a ? a->value : 0.0f; }

void spl_time_averager_destroy(spl_time_averager *a) { std::free(a); }

void orvela_spl_cfg_init(orvela_spl_cfg *cfg)
{
    if (cfg == nullptr)
        return;
    cfg->sample_rate = 16000;
    cfg->frame = 256;
    cfg->mic_sensitivity = -38;
    cfg->history_length = 10;
    cfg->weighting = 1;
    cfg->averaging = 0;
}

void orvela_spl_destroy(orvela_spl *m)
{
    // Also works on a half-built meter: calloc left the missing members NULL, and free accepts
    // NULL.
    if (m == nullptr)
        return;
    spl_weighting_filter_destroy(m->weighting);
    spl_time_averager_destroy(m->averager);
    std::free(m->history);
    std::free(m->work);
    std::free(m);
}

orvela_spl *orvela_spl_create(const orvela_spl_cfg *cfg)
{
    // Both sizes are bounded before they reach the multiplications in malloc.
    if (cfg == nullptr || cfg->history_length < 1 || cfg->frame < 1 || cfg->history_length > kMaxHistory ||
        cfg->frame > kMaxFrame)
        return nullptr;
    orvela_spl *m = static_cast<orvela_spl *>(std::calloc(1, sizeof(*m)));
    if (m == nullptr)
        return nullptr;
    m->cfg = *cfg;
    m->frame_duration = (float)cfg->frame / (float)cfg->sample_rate;
    m->history = static_cast<float *>(std::malloc(sizeof(float) * cfg->history_length));
    m->work = static_cast<float *>(std::malloc(sizeof(float) * cfg->frame));
    m->weighting = spl_weighting_filter_create(cfg->weighting);
    m->averager = spl_time_averager_create(cfg->averaging, m->frame_duration, kInitialLevel);
    // An unknown weighting type also ends here, because its filter comes back NULL.
    if (m->history == nullptr || m->work == nullptr || m->weighting == nullptr ||
        m->averager == nullptr) {
        orvela_spl_destroy(m);
        return nullptr;
    }
    m->history_capacity = cfg->history_length;
    m->work_capacity = cfg->frame;
    for (int i = 0; i < cfg->history_length; i++)
        m->history[i] = kHistoryFill;
    m->current = m->maximum = m->minimum = kInitialLevel;
    m->history_index = 0;
    return m;
}

int orvela_spl_process(orvela_spl *m, const int16_t *samples, uint16_t n)
{
    // work holds at least cfg.frame samples, so a longer block would overrun it; shorter blocks
    // are accepted.
    if (m == nullptr || samples == nullptr || n == 0 || n > m->cfg.frame)
        return -1;
    // Double holds the sum exactly: 65535 squares of at most 2^30 stay below 2^53.
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        m->work[i] = (float)samples[i];
        sum += (double)m->work[i] * m->work[i];
    }
    const double r = std::sqrt(sum / n) / 32767.0;
    // A single sample of 1 in 65535 still gives about 1.19e-7, so only an all-zero block stops
    // here. That avoids log10(0) and leaves history and readings as they were.
    if (r < kSilenceRms)
        return 0;
    const float dbfs = (float)(20.0 * std::log10(r));
    // An RMS of half scale is -6.02 dBFS and gives (53.98 * 1.25) + 40, about 107.5; full scale
    // gives 115.
    const float level = (dbfs + 60.0f) * 1.25f + 40.0f;
    const int len = m->cfg.history_length;
    m->history[m->history_index] = level;
    m->history_index = (m->history_index + 1) % len;
    // The slot just overwritten may have held an extreme, so both are searched again over the
    // whole history, at a cost of one pass per block.
    float hi = m->history[0], lo = m->history[0];
    for (int i = 1; i < len; i++) {
        if (m->history[i] > hi)
            hi = m->history[i];
        if (m->history[i] < lo)
            lo = m->history[i];
    }
    m->maximum = hi;
    m->minimum = lo;
    m->current = level;
    return 0;
}

int orvela_spl_get_data(orvela_spl *m, float *current, float *maximum, float *minimum)
{
    if (m == nullptr || current == nullptr || maximum == nullptr || minimum == nullptr)
        return -1;
    *current = m->current;
    *maximum = m->maximum;
    *minimum = m->minimum;
    return 0;
}

int orvela_spl_reset_data(orvela_spl *m)
{
    if (m == nullptr)
        return -1;
    m->maximum = m->minimum = m->current;
    return 0;
}

int orvela_spl_set_mic_sensitivity(orvela_spl *m, int dBV_per_Pa)
{
    if (m == nullptr)
        return -1;
    m->cfg.mic_sensitivity = dBV_per_Pa;
    return 0;
}

int orvela_spl_set_weighting(orvela_spl *m, int type)
{
    if (m == nullptr)
        return -1;
    // Build first: a refused type leaves the meter as it was.
    spl_weighting_filter *w = spl_weighting_filter_create(type);
    if (w == nullptr)
        return -1;
    // The replacement starts with cleared delay state; nothing of the old filter carries over.
    spl_weighting_filter_destroy(m->weighting);
    m->weighting = w;
    m->cfg.weighting = type;
    return 0;
}

int orvela_spl_set_averaging(orvela_spl *m, int type)
{
    if (m == nullptr)
        return -1;
    // Seeding with the current level lets the new averager continue from the latest reading
    // instead of from 60.
    spl_time_averager *a = spl_time_averager_create(type, m->frame_duration, m->current);
    if (a == nullptr)
        return -1;
    spl_time_averager_destroy(m->averager);
    m->averager = a;
    m->cfg.averaging = type;
    return 0;
}

int orvela_spl_get_config(orvela_spl *m, orvela_spl_cfg *out)
{
    if (m == nullptr || out == nullptr)
        return -1;
    *out = m->cfg;
    return 0;
}

int orvela_spl_set_config(orvela_spl *m, const orvela_spl_cfg *cfg)
{
    if (m == nullptr || cfg == nullptr || cfg->history_length < 1 || cfg->frame < 1)
        return -1;
    // Grow the buffers before anything changes, so that a failed allocation leaves the meter
    // as it was.
    if (cfg->frame > m->work_capacity) {
        // The result goes to a temporary because a failed realloc leaves the old block allocated;
        // assigning it directly would lose that pointer.
        float *w = static_cast<float *>(std::realloc(m->work, sizeof(float) * cfg->frame));
        if (w == nullptr)
            return -1;
        m->work = w;
        m->work_capacity = cfg->frame;
    }
    // Buffers grow but do not shrink. After going from 20 levels to 10, a change to 15 needs no
    // allocation, yet slots 10 to 14 are filled afresh below.
    if (cfg->history_length > m->history_capacity) {
        float *h =
            static_cast<float *>(std::realloc(m->history, sizeof(float) * cfg->history_length));
        if (h == nullptr)
            return -1;
        m->history = h;
        m->history_capacity = cfg->history_length;
    }
    // Slots that become part of the history start as at creation.
    for (int i = m->cfg.history_length; i < cfg->history_length; i++)
        m->history[i] = kHistoryFill;
    // With a shorter history the write position may lie outside it: index 8 with a new length of 5
    // restarts at 0.
    if (m->history_index >= cfg->history_length)
        m->history_index = 0;
    // Comes last because the fill loop above still needs the old history_length.
    m->cfg = *cfg;
    return 0;
}

}  // extern "C"
