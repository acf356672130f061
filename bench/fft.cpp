// Real FFT and STFT against FFTW's single-precision r2c/c2r, side by side in one run.
// Prints, after the table, each of our pairs' time as a multiple of FFTW's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ooura_fft.h"
#include "fftw_pair.h"
#include "orvela_stft_processor.h"

#ifdef DRAVIK_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

// The values drawn for a seed do not depend on the length, so noise(514, 1) starts with the same
// 512 values as noise(512, 1) and both peers transform the same signal.
std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v((size_t)n);
    for (auto &s : v) s = d(rng);
    return v;
}

// Forward + inverse through the split-spectrum wrapper, as the spectral code calls it.
void BM_OuraPair(benchmark::State &state) {
    const int n = (int)state.range(0);
    ooura_fft_ctx *ctx = ooura_fft_init(n, 1);
    // The transform works in place, and n real samples become n / 2 + 1 complex bins, hence two
    // more floats: 512 samples give 257 bins, or 514 floats.
    std::vector<float> buf = noise(n + 2, 1);
    for (auto _ : state) {
        ooura_fft_fft(ctx, buf.data());
        ooura_fft_ifft(ctx, buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    ooura_fft_uinit(ctx);
}
BENCHMARK(BM_OuraPair)->Name("ours_fft_pair")->Arg(512)->Arg(1024);

#ifdef DRAVIK_HAVE_FFTW
void BM_FftwPair(benchmark::State &state) { run_fftw_pair(state, noise((int)state.range(0), 1)); }
BENCHMARK(BM_FftwPair)->Name("fftw_fft_pair")->Arg(512)->Arg(1024);
#endif

// One STFT hop: analysis of 256 new samples and synthesis of 256 output samples (frame 512).
void BM_StftHop(benchmark::State &state) {
    orvela_stft_processor_cfg cfg{512, 256, 1};
    orvela_stft_processor *p = orvela_stft_processor_create(&cfg);
    const std::vector<float> in = noise(256, 2);
    std::vector<float> spec(514), out(256);
    for (auto _ : state) {
        orvela_stft_processor_forward(p, in.data(), spec.data());
        orvela_stft_processor_inverse(p, spec.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    orvela_stft_processor_destroy(p);
}
BENCHMARK(BM_StftHop)->Name("ours_stft_hop_512_256");

#ifdef DRAVIK_HAVE_FFTW
// The same hop on FFTW: window, r2c, c2r, window, overlap-add with the squared-window sum.
void BM_FftwStftHop(benchmark::State &state) {
    const int n = 512, hop = 256;
    float *frame = fftwf_alloc_real(n);
    fftwf_complex *spec = fftwf_alloc_complex(n / 2 + 1);
    // FFTW_MEASURE overwrites the arrays while planning; nothing is lost here, as frame is filled
    // anew on each hop.
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(n, frame, spec, FFTW_MEASURE);
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(n, spec, frame, FFTW_MEASURE);
    // hist holds the last 512 input samples, acc the overlapping windowed output, and wacc the sum
    // of squared windows that divides it.
    std::vector<float> win(n), hist(n, 0.0f), acc(n, 0.0f), wacc(n, 0.0f), out(hop);
    // Square root of a periodic Hann window, applied both before and after the transforms. Its
    // squares half a frame apart add up to 1: at i = 128 and i = 384 both are 0.5.
    for (int i = 0; i < n; i++) win[i] = (float)std::sqrt((1 - std::cos(2 * M_PI * i / n)) * 0.5);
    const std::vector<float> in = noise(hop, 2);
    for (auto _ : state) {
        std::copy(hist.begin() + hop, hist.end(), hist.begin());
        std::copy(in.begin(), in.end(), hist.begin() + (n - hop));
        for (int i = 0; i < n; i++) frame[i] = hist[i] * win[i];
        fftwf_execute(fwd);
        // The c2r transform destroys spec, which the next forward run refills, and returns values
        // n times too large; the 1.0f / n below takes that out.
        fftwf_execute(inv);
        for (int i = 0; i < n; i++) {
            wacc[i] += win[i] * win[i];
            acc[i] += frame[i] * (1.0f / n) * win[i];
        }
        // On the first hop only one frame has been added and win[0] is 0, so sample 0 would be 0 /
        // 0; the tiny term makes it 0.
        for (int i = 0; i < hop; i++) out[i] = acc[i] / (wacc[i] + 1e-30f);
        // The finished half leaves and the unfinished half moves to the front. The tail must then
        // be cleared, or the next frame would add to sums already used.
        std::copy(acc.begin() + hop, acc.end(), acc.begin());
        std::copy(wacc.begin() + hop, wacc.end(), wacc.begin());
        std::fill(acc.begin() + (n - hop), acc.end(), 0.0f);
        std::fill(wacc.begin() + (n - hop), wacc.end(), 0.0f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(frame);
    fftwf_free(spec);
}
BENCHMARK(BM_FftwStftHop)->Name("fftw_stft_hop_512_256");
#endif

// Console output as usual, and each run's time kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    // Aggregates and failed runs are not kept, and a name that runs again keeps its last time. The
    // base class call is what prints the table.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Each string must equal the registered name plus any "/" and argument. A name not found,
    // through a typing slip, a command-line filter or a build without FFTW, just drops its ratio
    // line.
    const char *pairs[][2] = {{"ours_fft_pair/512", "fftw_fft_pair/512"},
                              {"ours_fft_pair/1024", "fftw_fft_pair/1024"},
                              {"ours_stft_hop_512_256", "fftw_stft_hop_512_256"}};
    for (const auto &p : pairs) {
        auto a = rep.ns.find(p[0]), b = rep.ns.find(p[1]);
        if (a != rep.ns.end() && b != rep.ns.end() && b->second > 0)
            std::printf("ratio %-24s / %-24s = %.2f\n", p[0], p[1], a->second / b->second);
    }
    std::printf("goal: ours_fft_pair/512 within 1.5x of fftw_fft_pair/512\n");
    benchmark::Shutdown();
    return 0;
}
