// Digital automatic gain control, fixed point (see orvela_webrtc_agc.h).
//
// The arithmetic follows a 32-bit device: products that may leave the 32-bit range wrap
// modulo 2^32 and are written with the w* helpers below, so the results are defined (and the
// same on every host) instead of being undefined signed overflow.
#include "orvela_webrtc_agc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Unsigned arithmetic makes the wrap defined, and the cast back keeps the bit pattern: wmul(65536,
// 65536) is 0.
inline int32_t wmul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t wadd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t wsub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
// Shifting as unsigned also allows a negative a; n must stay within 0 ... 31.
inline int32_t wshl(int32_t a, int n) { return (int32_t)((uint32_t)a << n); }

// b + (a >> 16) * c + (((a & 0xFFFF) * c) >> 16): a Q16 multiply-accumulate whose low product is
// exact and floors.
inline int32_t scale_diff(int32_t c, int32_t a, int32_t b)
{
    // The arithmetic shift floors and the masked low half is non-negative, so the split is right
    // for negative a too. scale_diff(-1000, 65536, 65536) gives 65536 - 1000 = 64536.
    int32_t hi = wmul(a >> 16, c);
    int32_t lo = (int32_t)(((int64_t)(a & 0xFFFF) * c) >> 16);
    return wadd(wadd(b, hi), lo);
}

// Floor of the square root, taken in single precision as the device does; 0 for a negative value.
inline int16_t sqrt_floor(int32_t x)
{
    if (x < 0)
        return 0;
    return (int16_t)(int32_t)std::sqrt((float)x);
}

// __builtin_clz is undefined for 0, so zero is answered separately.
inline int clz32(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }

const int kCompressionRatio = 3;

}  // namespace

extern "C" {

// Consecutive entries are interpolated, so a lookup at i also needs i + 1. Away from the start
// they rise by about 369.3 (256 * log2 e). The last entries exceed 32767, hence the unsigned type.
const uint16_t agc_log_table[128] = {
    256, 485, 786, 1126, 1484, 1849, 2217, 2586, 2955, 3324, 3693, 4063,
    4432, 4801, 5171, 5540, 5909, 6279, 6648, 7017, 7387, 7756, 8125, 8495,
    8864, 9233, 9603, 9972, 10341, 10711, 11080, 11449, 11819, 12188, 12557, 12927,
    13296, 13665, 14035, 14404, 14773, 15143, 15512, 15881, 16251, 16620, 16989, 17359,
    17728, 18097, 18466, 18836, 19205, 19574, 19944, 20313, 20682, 21052, 21421, 21790,
    22160, 22529, 22898, 23268, 23637, 24006, 24376, 24745, 25114, 25484, 25853, 26222,
    26592, 26961, 27330, 27700, 28069, 28438, 28808, 29177, 29546, 29916, 30285, 30654,
    31024, 31393, 31762, 32132, 32501, 32870, 33240, 33609, 33978, 34348, 34717, 35086,
    35456, 35825, 36194, 36564, 36933, 37302, 37672, 38041, 38410, 38780, 39149, 39518,
    39888, 40257, 40626, 40996, 41365, 41734, 42104, 42473, 42842, 43212, 43581, 43950,
    44320, 44689, 45058, 45428, 45797, 46166, 46536, 46905,
};

// Truncates toward zero and keeps the low 16 bits without saturating. The 64-bit quotient avoids
// the overflow of INT32_MIN / -1.
int16_t agc_div16(int32_t num, int16_t den)
{
    if (den == 0)
        return 32767;
    return (int16_t)(int32_t)((int64_t)num / den);
}

int32_t agc_div32(int32_t num, int16_t den)
{
    // agc_vad_process relies on this value when its long-term deviation is 0.
    if (den == 0)
        return 0x7FFFFFFF;
    return (int32_t)((int64_t)num / den);
}

// Zero yields 0, not 32, so callers that want silence at the quiet end of the curve substitute 31
// themselves.
int agc_norm_u32(uint32_t x) { return x == 0 ? 0 : clz32(x); }

// Left shifts that x can take before its sign bit changes: 30 for 1, 31 for -1, and 0 for 0 by
// convention.
int agc_norm_w32(int32_t x)
{
    if (x == 0)
        return 0;
    uint32_t u = x < 0 ? ~(uint32_t)x : (uint32_t)x;
    return clz32(u) - 1;
}

int16_t agc_sat16(int32_t x)
{
    if (x > 32767)
        return 32767;
    if (x < -32768)
        return -32768;
    return (int16_t)x;
}

int16_t agc_add_sat16(int16_t a, int16_t b) { return agc_sat16((int32_t)a + b); }

// Entry i stands for a level i - 1 power halvings (3.01 dB each) below full scale. Its gain is
// worked out in dB / 20 (Q14), turned into a base-2 exponent and expanded to Q16. Entries go to a
// local table first, so a failure halfway leaves the caller's curve alone.
int WebRtcAgc_CalculateGainTable(int32_t *curve, int16_t compression_gain, int16_t target_level,
                                 uint8_t limiter_on, int16_t limiter_ref)
{
    if (curve == nullptr)
        return -1;
    const int32_t C = compression_gain, T = target_level, R = limiter_ref;

    // WebRtcAgc_set_config passes R equal to C, so the quotient is 0 and max_gain is R - T, the
    // configured gain: 12 - 3 = 9 for the default configuration.
    int32_t max_gain = R - T + agc_div16((C - R) * 2 + 1, kCompressionRatio);
    if (max_gain < R - T)
        max_gain = R - T;
    // Two thirds of C, rounded: C = 12 gives 25 / 3 = 8. It indexes agc_log_table, hence the range
    // check.
    const int32_t diff_gain = agc_div16(2 * C + 1, kCompressionRatio);
    if (diff_gain < 0 || diff_gain > 127)
        return -1;
    // R dB counted in 3.01 dB steps, plus 2. For R = 12 this is 2 + 98304 / 24660 = 5, so the
    // limiter takes over entries 0 to 4.
    const int32_t limiter_idx = 2 + agc_div16(R * 8192, 24660);
    const int32_t limiter_lvl = T;
    const int32_t const_max_gain = agc_log_table[diff_gain];
    const int32_t den = 20 * const_max_gain;

    int32_t table[32];
    for (int i = 0; i < 32; i++) {
        // 49321 is 3.0103 dB in Q14. Each entry moves the table argument down by two thirds of
        // that, which makes the compression slope 3:1.
        int32_t in_level = diff_gain * 16384 - agc_div32(2 * (i - 1) * 49321 + 1, 3);
        uint32_t a = (uint32_t)std::abs(in_level);
        uint32_t int_part = a >> 14;
        uint32_t frac = a & 0x3FFF;
        // The loudest entries read G[diffGain + 3]: from diffGain 125 on that is past the table.
        if (int_part + 1 > 127)
            return -1;
        uint32_t g0 = agc_log_table[int_part], g1 = agc_log_table[int_part + 1];
        uint32_t t1 = (g1 - g0) * frac + (g0 << 14);
        int32_t log_approx = (int32_t)(t1 >> 8);
        // For a negative argument, log2(1 + e^-x) = log2(1 + e^x) - x * log2(e), with 23637 as
        // log2(e) in Q14. The shifts on a keep that product within 32 bits, and s brings t1 to the
        // same scale before the subtraction.
        if (in_level < 0) {
            int z = agc_norm_u32(a);
            int s = 0;
            uint32_t t2;
            if (z < 15) {
                t2 = (a >> (15 - z)) * 23637u;
                if (z < 9) {
                    s = 9 - z;
                    t1 >>= s;
                } else {
                    t2 >>= z - 9;
                }
            } else {
                t2 = (a * 23637u) >> 6;
            }
            log_approx = t1 > t2 ? (int32_t)((t1 - t2) >> (8 - s)) : 0;
        }
        int32_t num = wsub(wshl(wmul(max_gain, const_max_gain), 6), wmul(log_approx, diff_gain));
        int z;
        // A small num cannot use its own headroom, since den is shifted along with it and would
        // overflow. The shift then comes from den's headroom, leaving den one bit to spare.
        if ((int64_t)num > (den >> 8) || -(int64_t)num > (den >> 8))
            z = agc_norm_w32(num);
        else
            z = agc_norm_w32(den) + 8;
        num = wshl(num, z);
        // den is shifted 9 places less than num, which makes the quotient Q15; the rounded halving
        // below brings it to Q14, rounding halves away from zero.
        int32_t d = z >= 9 ? wshl(den, z - 9) : den >> (9 - z);
        if (d == 0)
            return -1;
        int32_t y = num / d;
        y = y >= 0 ? (y + 1) >> 1 : -((1 - y) >> 1);
        // The limiter line replaces the compressor gain so that the output stays T dB below full
        // scale. Entry 1 with T = 3 gives (-49152 + 10) / 20 = -2457, which is -3 dB / 20 in Q14.
        if (limiter_on && i < limiter_idx)
            y = agc_div32(wadd(wsub((i - 1) * 49321, wshl(limiter_lvl, 14)), 10), 20);
        int32_t e;
        // 54426 is log2(10) in Q14. Above 39000 the product nears 2^31, so y is halved first and
        // one shift fewer follows.
        if (y > 39000)
            e = (wmul(y >> 1, 54426) + 4096) >> 13;
        else
            e = (wmul(y, 54426) + 8192) >> 14;
        // Adding 16 to the exponent makes the result Q16.
        e += 16 << 14;
        if (e > 0) {
            int ip = e >> 14;
            int32_t f = e & 0x3FFF;
            // 2^ip does not fit a curve value from ip 31 on.
            if (ip > 30)
                return -1;
            // 2^f - 1 is approximated by two straight lines that meet at 6433 for f = 8192, so the
            // curve has no jump. Entry 1 of the default curve has ip = 15 and f = 8222 and becomes
            // 32768 + 12940 = 45708, a gain of about 0.70.
            int32_t fr = f >= 8192 ? 16384 - (((16384 - f) * 9951) >> 13) : (f * 6433) >> 13;
            int32_t part = ip >= 14 ? (fr << (ip - 14)) : (fr >> (14 - ip));
            table[i] = (int32_t)(1u << ip) + part;
        } else {
            table[i] = 0;
        }
    }
    std::memcpy(curve, table, sizeof(table));
    return 0;
}

// The means start at 15 (Q10) and the variances at 500 (Q8). With the counter at 3, the first
// frame raises it to 4 and so gets a weight of 1/5 in the long-term averages.
void agc_vad_init(agc_vad_state *vad)
{
    std::memset(vad, 0, sizeof(*vad));
    vad->hp_state = 0;
    vad->counter = 3;
    vad->log_ratio = 0;
    vad->mean_long = 15360;
    vad->mean_short = 15360;
    vad->var_long = 128000;
    vad->var_short = 128000;
    vad->std_long = 0;
    vad->std_short = 0;
}

// Leaves the curve as it is; WebRtcAgc_set_config has to build it before the first frame is
// processed. The starting gain is 1.0 in Q16.
void agc_digital_init(agc_digital_state *state)
{
    state->slow_env = 0;
    state->fast_env = 0;
    state->gain = 65536;
    state->gate_prev = 0;
    agc_vad_init(&state->vad);
}

// Turns exactly 8 samples into 4. Even samples pass three all-pass sections using s[0..3], odd
// ones another three using s[4..7]. A section's last output is also the next section's last input,
// so each state must be read before it is overwritten.
void agc_downsample_by2(const int16_t *in, int16_t *out, int32_t *s)
{
    for (int i = 0; i < 4; i++) {
        int32_t v = (int32_t)in[2 * i] * 1024;
        int32_t t1 = scale_diff(12199, wsub(v, s[1]), s[0]);
        s[0] = v;
        int32_t t2 = scale_diff(37471, wsub(t1, s[2]), s[1]);
        s[1] = t1;
        s[3] = scale_diff(60255, wsub(t2, s[3]), s[2]);
        s[2] = t2;

        v = (int32_t)in[2 * i + 1] * 1024;
        t1 = scale_diff(3284, wsub(v, s[5]), s[4]);
        s[4] = v;
        t2 = scale_diff(24441, wsub(t1, s[6]), s[5]);
        s[5] = t1;
        s[7] = scale_diff(49528, wsub(t2, s[7]), s[6]);
        s[6] = t2;

        // The shift by 11 removes the Q10 scale and averages the two branches; 1024 rounds.
        out[i] = agc_sat16(wadd(wadd(s[3], s[7]), 1024) >> 11);
    }
}

// Expects n to be 80 or 160 and works in ten sub-frames. Longer frames are first averaged in
// pairs, so both sizes reach the decimator as 8 samples per sub-frame. The result is positive when
// the frame is louder than its long-term average.
int16_t agc_vad_process(agc_vad_state *vad, const int16_t *x, int n)
{
    const int L = n == 160 ? 16 : 8;
    uint32_t nrg = 0;
    for (int k = 0; k < 10; k++) {
        const int16_t *sub = x + k * L;
        int16_t pairs[8], s[4];
        const int16_t *src = sub;
        if (L == 16) {
            for (int i = 0; i < 8; i++)
                pairs[i] = (int16_t)(((int32_t)sub[2 * i] + sub[2 * i + 1]) >> 1);
            src = pairs;
        }
        agc_downsample_by2(src, s, vad->decimator);
        for (int i = 0; i < 4; i++) {
            // High-pass: each output is the change in the input plus 600/1024 of the previous
            // output.
            int32_t o = (int32_t)s[i] + vad->hp_state;
            vad->hp_state = (int16_t)(((600 * o) >> 10) - s[i]);
            // Adds o * o / 64 in two parts, because o can reach 65536 in magnitude and its full
            // square would not fit in 32 bits.
            nrg += (uint32_t)(o * (o / 64) + o * (o % 64) / 64);
        }
    }
    // Energy as a whole power of two, where each doubling adds 2048. An energy of 65536 gives 0,
    // and silence gives -32768, the lowest value int16_t holds.
    int zeros = nrg == 0 ? 31 : clz32(nrg);
    int16_t dB = (int16_t)((15 - zeros) * 2048);

    // The cap turns the long-term average from a growing mean into a slow follower with a weight
    // of 1/251 per frame.
    if (vad->counter < 250)
        vad->counter++;

    const int32_t dB2 = ((int32_t)dB * dB) >> 12;
    vad->mean_short = (int16_t)((15 * vad->mean_short + dB) >> 4);
    vad->var_short = (dB2 + 15 * vad->var_short) / 16;
    // Q8 shifted by 12 matches the Q20 square of the Q10 mean, so the root is Q10. A difference
    // below zero gives 0.
    vad->std_short = sqrt_floor(wsub(wshl(vad->var_short, 12),
                                     (int32_t)vad->mean_short * vad->mean_short));

    const int16_t cnt1 = agc_add_sat16(vad->counter, 1);
    vad->mean_long = agc_div16(dB + (int32_t)vad->counter * vad->mean_long, cnt1);
    vad->var_long = agc_div32(dB2 + vad->counter * vad->var_long, cnt1);
    vad->std_long = sqrt_floor(wsub(wshl(vad->var_long, 12),
                                    (int32_t)vad->mean_long * vad->mean_long));

    // A steady input drives the long-term deviation to 0; the division then saturates and the
    // sum wraps, as it does on the device.
    int32_t t = agc_div32((int16_t)(dB - vad->mean_long) * 12288, vad->std_long);
    // Blends 3/16 of the new normalised deviation with 13/16 of the old ratio. One deviation above
    // the mean from a ratio of 0 gives 12288 >> 6 = 192. The result is clamped to 2.0 in Q10
    // either way.
    t = wadd(t, (vad->log_ratio * 53248) >> 10) >> 6;
    if (t > 2048)
        t = 2048;
    if (t < -2048)
        t = -2048;
    vad->log_ratio = (int16_t)t;
    return vad->log_ratio;
}

// level must be non-negative: z is then at least 1 and curve[z - 1] exists. Full scale, 2^30,
// returns curve[1]; 3 * 2^28 has z = 2 and fraction 2048, halfway between curve[2] and curve[1]; 0
// returns curve[31].
int32_t agc_curve_gain(const int32_t *curve, int32_t level)
{
    const int z = level == 0 ? 31 : agc_norm_u32((uint32_t)level);
    const int32_t frac = (int32_t)((((uint32_t)level << z) & 0x7FFFFFFF) >> 19);
    // The step between neighbouring entries times the 12-bit fraction leaves 32 bits on the
    // steep part of high-gain curves (from about 26 dB on); a wrapped product would put the gain
    // outside the two entries, so the product is taken exactly.
    const int64_t step = ((int64_t)curve[z - 1] - curve[z]) * frac;
    return (int32_t)(curve[z] + (step >> 12));
}

// Everything after the copy works on out, so in and out may be the same buffer. gains[k] and
// gains[k + 1] are the gains at the start and end of sub-frame k, and gains[0] carries over from
// the last frame.
void agc_digital_process(agc_digital_state *st, const int16_t *in, int16_t *out,
                         uint32_t sample_rate)
{
    const int L = sample_rate == 8000 ? 8 : 16;
    const int L2 = sample_rate == 8000 ? 3 : 4;
    const int n = 10 * L;
    if (in != out)
        std::memmove(out, in, sizeof(int16_t) * n);

    const int16_t log_ratio = agc_vad_process(&st->vad, out, n);
    // The slow envelope decays only when the voice ratio is positive, by at most 65/65536 per
    // sub-frame, so the gain does not climb during pauses.
    int32_t decay;
    if (log_ratio > 1024)
        decay = -65;
    else if (log_ratio < 0)
        decay = 0;
    else
        decay = (-log_ratio * 65) >> 10;

    int32_t env[10];
    for (int k = 0; k < 10; k++) {
        int32_t m = 0;
        for (int i = 0; i < L; i++) {
            int32_t x = out[k * L + i];
            if (x * x > m)
                m = x * x;
        }
        env[k] = m;
    }

    int32_t gains[11];
    gains[0] = st->gain;
    const int32_t *curve = st->curve;
    int32_t level = 0;
    for (int k = 0; k < 10; k++) {
        // The fast envelope loses about 1.5 % per sub-frame but jumps to a new peak at once; the
        // slow one closes only 500/65536 of the gap upward.
        st->fast_env = scale_diff(-1000, st->fast_env, st->fast_env);
        if (env[k] > st->fast_env)
            st->fast_env = env[k];
        if (env[k] > st->slow_env)
            st->slow_env = scale_diff(500, env[k] - st->slow_env, st->slow_env);
        else
            st->slow_env = scale_diff(decay, st->slow_env, st->slow_env);
        level = st->fast_env > st->slow_env ? st->fast_env : st->slow_env;
        gains[k + 1] = agc_curve_gain(curve, level);
    }

    // Gate: lower the gain while the fast envelope stays near the last sub-frame's level and
    // the short-term voice statistics are flat.
    const int z = level == 0 ? 31 : agc_norm_u32((uint32_t)level);
    const int32_t frac = (int32_t)((((uint32_t)level << z) & 0x7FFFFFFF) >> 19);
    // Logarithmic level with 512 units per halving. If the fast envelope is a quarter of the level
    // and the short-term deviation is 500, the gate is 1000 + 1024 - 500 = 1524.
    int16_t zl = (int16_t)((z << 9) - (frac >> 3));
    int zf0 = st->fast_env == 0 ? 31 : agc_norm_u32((uint32_t)st->fast_env);
    int16_t zf = (int16_t)((zf0 << 9) -
                           (int32_t)((((uint32_t)st->fast_env << zf0) & 0x7FFFFFFF) >> 22));
    int16_t gate = (int16_t)(1000 + zf - zl - st->vad.std_short);
    if (gate < 0) {
        st->gate_prev = 0;
    } else {
        // One eighth new, seven eighths old, so the gate builds up slowly, while a negative value
        // drops it at once.
        gate = (int16_t)((gate + 7 * st->gate_prev) >> 3);
        st->gate_prev = gate;
    }
    if (gate > 0) {
        // Scales each gain's distance from curve[0] by (178 + adj) / 256: nearly 1 for a small
        // gate, about 0.70 from 2500 on.
        int32_t adj = gate < 2500 ? (2500 - gate) >> 5 : 0;
        for (int k = 0; k < 10; k++) {
            int32_t d = wsub(gains[k + 1], curve[0]);
            int32_t g = d > 8388608 ? wmul(d >> 8, 178 + adj)
                                    : (int32_t)(((int64_t)d * (178 + adj)) >> 8);
            gains[k + 1] = wadd(curve[0], g);
        }
    }

    // Overload limit: -0.1 dB steps until gain^2 * envelope fits the 16-bit range.
    for (int k = 0; k < 10; k++) {
        int zs = 10;
        // Larger gains get a larger shift so that b * b still fits in 32 bits; limit is scaled by
        // the same shift.
        if (gains[k + 1] > 47453132)
            zs = 16 - agc_norm_w32(gains[k + 1]);
        const uint32_t A = (uint32_t)(env[k] >> 12) + 1;
        const int sh = 2 * (11 - zs);
        const uint32_t limit = sh >= 0 ? 32767u << sh : 32767u >> -sh;
        // Full-scale input at unit gain takes two steps, 65536 to 64768 to 64009, because the + 1
        // terms round the estimate up.
        for (;;) {
            uint32_t b = (uint32_t)((gains[k + 1] >> zs) + 1);
            uint32_t B = b * b;
            uint32_t p = (B >> 13) * A + (((B & 0x1FFF) * A) >> 13);
            if (p <= limit)
                break;
            // Multiplying first keeps precision for small gains; larger ones divide first so the
            // product cannot overflow.
            if (gains[k + 1] < 8388608)
                gains[k + 1] = wmul(gains[k + 1], 253) / 256;
            else
                gains[k + 1] = gains[k + 1] / 256 * 253;
        }
    }

    // Brings a gain drop forward by one sub-frame, so the reduction is complete before the louder
    // sub-frame starts. gains[0] stays, as the previous frame already ended on it.
    for (int k = 1; k < 10; k++)
        if (gains[k + 1] < gains[k])
            gains[k] = gains[k + 1];
    st->gain = gains[10];

    // Apply: the first sub-frame ramps from the previous frame's gain and may saturate. The
    // saturation test takes its product exactly: after quiet input the previous gain can be
    // large enough (from about 18 dB on) for a 32-bit product to wrap and turn a loud sample
    // into one of the opposite sign.
    int32_t delta = wshl(wsub(gains[1], gains[0]), 4 - L2);
    // g is the gain in Q20. delta is the gain difference times 16 / L, so after L samples g lands
    // on the next sub-frame's starting gain.
    int32_t g = wshl(gains[0], 4);
    for (int i = 0; i < L; i++) {
        int32_t x = out[i];
        // t is the output divided by 8, with the gain rounded up. gains[0] was never checked
        // against this frame's peaks by the overload limit, so clipping has to be caught here.
        int64_t t = ((int64_t)x * (wadd(g, 127) >> 7)) >> 16;
        if (t > 4095)
            out[i] = 32767;
        else if (t < -4096)
            out[i] = -32768;
        else
            out[i] = (int16_t)(wmul(x, g >> 4) >> 16);
        g = wadd(g, delta);
    }
    for (int k = 1; k < 10; k++) {
        delta = wshl(wsub(gains[k + 1], gains[k]), 4 - L2);
        g = wshl(gains[k], 4);
        for (int i = 0; i < L; i++) {
            int16_t *x = &out[k * L + i];
            int64_t v = ((int64_t)*x * (g >> 4)) >> 16;
            *x = v > 32767 ? 32767 : v < -32768 ? -32768 : (int16_t)v;
            g = wadd(g, delta);
        }
    }
}

void *WebRtcAgc_Create(void)
{
    // Zero-filled: a process before init sees rate 0 and refuses instead of reading garbage.
    return std::calloc(1, sizeof(agc_instance));
}

void WebRtcAgc_Free(void *inst) { std::free(inst); }

int WebRtcAgc_Init(void *handle, uint32_t sample_rate)
{
    agc_instance *inst = static_cast<agc_instance *>(handle);
    if (inst == nullptr)
        return -1;
    agc_digital_init(&inst->digital);
    inst->sample_rate = sample_rate;
    // The mark must be set before WebRtcAgc_set_config is called, which refuses an instance
    // without it.
    inst->init_mark = AGC_INIT_MARK;
    inst->default_config = agc_digital_config{3, 9, 1};
    inst->config = inst->default_config;
    if (WebRtcAgc_set_config(inst, inst->default_config) != 0) {
        inst->last_error = AGC_ERR_CONFIG_INIT;
        return -1;
    }
    return 0;
}

// Processing reads only the curve, so after a refused call the previous curve stays in force and
// WebRtcAgc_get_config still returns the previous configuration.
int WebRtcAgc_set_config(void *handle, agc_digital_config config)
{
    agc_instance *inst = static_cast<agc_instance *>(handle);
    if (inst == nullptr)
        return -1;
    if (inst->init_mark != AGC_INIT_MARK) {
        inst->last_error = AGC_ERR_NOT_INITIALISED;
        return -1;
    }
    if (config.limiterEnable != 0 && config.limiterEnable != 1) {
        inst->last_error = AGC_ERR_BAD_PARAMETER;
        return -1;
    }
    inst->limiter_on = config.limiterEnable;
    inst->compression_gain = config.compressionGaindB;
    if (config.targetLevelDbfs < 0 || config.targetLevelDbfs > 31) {
        inst->last_error = AGC_ERR_BAD_PARAMETER;
        return -1;
    }
    inst->target_level = config.targetLevelDbfs;
    // The target is added to the requested gain: 9 + 3 = 12 by default, at most 90 + 31 = 121.
    inst->compression_gain = (int16_t)(inst->compression_gain + config.targetLevelDbfs);
    inst->limiter_ref = inst->compression_gain;
    // Above 90 dB the curve no longer fits its table and its 32-bit values: refused like any
    // other curve that cannot be built.
    if (config.compressionGaindB > AGC_MAX_COMPRESSION_GAIN_DB)
        return -1;
    if (WebRtcAgc_CalculateGainTable(inst->digital.curve, inst->compression_gain,
                                     inst->target_level, inst->limiter_on,
                                     inst->limiter_ref) != 0)
        return -1;
    inst->config = config;
    return 0;
}

int WebRtcAgc_get_config(void *handle, agc_digital_config *out)
{
    agc_instance *inst = static_cast<agc_instance *>(handle);
    if (inst == nullptr)
        return -1;
    if (out == nullptr) {
        inst->last_error = AGC_ERR_NULL_OUTPUT;
        return -1;
    }
    if (inst->init_mark != AGC_INIT_MARK) {
        inst->last_error = AGC_ERR_NOT_INITIALISED;
        return -1;
    }
    *out = inst->config;
    return 0;
}

int WebRtcAgc_Process(void *handle, const int16_t *in, uint32_t samples, int16_t *out,
                      uint8_t *saturation)
{
    agc_instance *inst = static_cast<agc_instance *>(handle);
    if (inst == nullptr || in == nullptr || out == nullptr)
        return -1;
    // agc_digital_process takes its frame length from the rate alone, so the sample count must be
    // matched here before any buffer is touched.
    switch (inst->sample_rate) {
    case 8000:
        if (samples != 80)
            return -1;
        break;
    case 16000:
    case 32000:
    case 48000:
        if (samples != 160)
            return -1;
        break;
    default:
        return -1;
    }
    if (saturation != nullptr)
        *saturation = 0;
    agc_digital_process(&inst->digital, in, out, inst->sample_rate);
    return 0;
}

}  // extern "C"
