// Direct double-precision DFT of a real signal, the reference the transforms are checked
// against, and the random test signal they are fed.
#ifndef DFT_REFERENCE_H
#define DFT_REFERENCE_H

#include <cmath>
#include <random>
#include <vector>

// Split spectrum of x (n + 2 values: the real parts of bins 0..n/2, then their imaginary parts).
template <typename T>
std::vector<double> dft_split(const T *x, int n) {
    std::vector<double> out((size_t)n + 2, 0.0);
    const int half = n / 2;
    for (int k = 0; k <= half; k++) {
        double re = 0, im = 0;
        for (int j = 0; j < n; j++) {
            const double ang = -2.0 * M_PI * (double)((long)j * k % n) / n;
            re += x[j] * std::cos(ang);
            im += x[j] * std::sin(ang);
        }
        out[k] = re;
        out[half + 1 + k] = im;
    }
    return out;
}

inline std::vector<float> random_signal(int len, unsigned seed, float amp = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v((size_t)len);
    for (auto &s : v) s = d(rng);
    return v;
}

#endif
