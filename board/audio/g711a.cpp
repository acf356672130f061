#include "dravik.h"

#include <array>
#include <cstdint>

namespace {

constexpr int kClip = 32635;

// Exponent of a magnitude from its bits 8 to 14: 1 for 0 and 1, else one more than the
// position of the highest set bit.
constexpr std::array<unsigned char, 128> make_segments() {
    std::array<unsigned char, 128> t{};
    for (int i = 0; i < 128; ++i) {
        int e = 1;
        for (int v = i; v > 1; v >>= 1) ++e;
        t[i] = static_cast<unsigned char>(e);
    }
    return t;
}
constexpr std::array<unsigned char, 128> kSegment = make_segments();

// Decoding table on the 16-bit scale: the centre of each code's quantisation step.
constexpr std::array<int16_t, 256> make_expansion() {
    std::array<int16_t, 256> t{};
    for (int code = 0; code < 256; ++code) {
        int a = code ^ 0x55;
        int mantissa = (a & 0x0F) << 4;
        int segment = (a >> 4) & 0x07;
        int v = segment == 0 ? mantissa + 8 : (mantissa + 0x108) << (segment - 1);
        t[code] = static_cast<int16_t>((a & 0x80) ? v : -v);
    }
    return t;
}
constexpr std::array<int16_t, 256> kExpansion = make_expansion();

}  // namespace

extern "C" unsigned char linearToALawSample(short sample) {
    int sign = sample >= 0 ? 0x80 : 0;
    int magnitude = sample >= 0 ? sample : -static_cast<int>(sample);
    if (magnitude > kClip) magnitude = kClip;
    int code;
    if (magnitude >= 256) {
        int exponent = kSegment[(magnitude >> 8) & 0x7F];
        int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
        code = exponent * 16 + mantissa;
    } else {
        code = magnitude >> 4;
    }
    return static_cast<unsigned char>(code ^ (sign ^ 0x55));
}

extern "C" int g711a_Encode(const unsigned char *src, int start, int len, unsigned char *dst) {
    if (len < 0 || start < 0) return -1;
    int n = len / 2;
    if (n > 0 && (!src || !dst)) return -1;
    const unsigned char *p = src + start;
    for (int i = 0; i < n; ++i) {
        auto s = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
        dst[i] = linearToALawSample(s);
    }
    return n;
}

extern "C" int orv_g711a_encode(const unsigned char *src, int start, int len, unsigned char *dst) {
    return g711a_Encode(src, start, len, dst);
}

extern "C" int g711a_decode(const unsigned char *src, int, int count, unsigned char *dst) {
    if (count < 0) return -1;
    if (count > 0 && (!src || !dst)) return -1;
    for (int i = 0; i < count; ++i) {
        auto v = static_cast<uint16_t>(kExpansion[src[i]]);
        dst[2 * i] = static_cast<unsigned char>(v & 0xFF);
        dst[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    return 2 * count;
}
