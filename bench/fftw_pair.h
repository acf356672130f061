// The peer of the FFT benchmarks: FFTW's real forward and inverse transform of one input,
// scaled back by 1/n as our transforms return it, timed the same way as ours.
#ifndef BENCH_FFTW_PAIR_H
#define BENCH_FFTW_PAIR_H
#ifdef DRAVIK_HAVE_FFTW

#include <fftw3.h>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

inline void run_fftw_pair(benchmark::State &state, const std::vector<float> &x) {
    const int n = (int)x.size();
    float *in = fftwf_alloc_real((size_t)n);
    fftwf_complex *spec = fftwf_alloc_complex((size_t)n / 2 + 1);
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(n, in, spec, FFTW_MEASURE);
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(n, spec, in, FFTW_MEASURE);
    std::copy(x.begin(), x.end(), in);  // after planning: FFTW_MEASURE overwrites the arrays
    const float scale = 1.0f / (float)n;
    for (auto _ : state) {
        fftwf_execute(fwd);
        fftwf_execute(inv);
        for (int i = 0; i < n; i++) in[i] *= scale;
        benchmark::DoNotOptimize(in);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(in);
    fftwf_free(spec);
}

#endif
#endif
