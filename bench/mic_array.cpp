// Microphone array: the whole chain per 40 ms block through the instance (2/4/6 microphones,
// modes 7 and 3), the MVDR share of a beamformer hop (mode 3 minus mode 5) next to 257 bare
// chetrf_ + chetri_ pairs on the same matrices, and the radix-2 real FFT next to FFTW.
// Prints, after the table, each figure against its goal, and the allocations made per block and
// per hop while they run (none are expected).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../tests/support/free_field.h"
#include "alloc_count.h"
#include "fftw_pair.h"
#include "orvela_audio_process.h"
#include "orvela_beamforming.h"
#include "orvela_fft.h"

extern "C" {
// Fortran routines: arguments go by pointer, and the trailing size_t is the hidden length of the
// character argument. orvela_fft_complex stands in for Fortran's single-precision COMPLEX, so it
// must stay two adjacent floats, real part first.
void chetrf_(const char *, const int *, orvela_fft_complex *, const int *, int *, orvela_fft_complex *, const int *,
             int *, size_t);
void chetri_(const char *, const int *, orvela_fft_complex *, const int *, const int *, orvela_fft_complex *, int *,
             size_t);
}

namespace {

// At 16 kHz a block of 640 samples is 40 ms and a hop of 256 is 16 ms; main relies on both when it
// turns times into percentages.
const int kBlock = 640, kHop = 256;

// A target at 0 degrees with an interferer at 50 and white noise, as 16-bit interleaved blocks.
std::vector<std::vector<double>> scene(int mics, size_t n) {
    // The result has one vector per microphone; the callers interleave it, to 16-bit samples for
    // the chain and to floats for the beamformer.
    const free_field::Array a = free_field::Array::line(mics, 0.04);
    auto ch = free_field::plane_wave(a, free_field::voiced_bursts(n, 0.1), 0.0);
    free_field::add(ch, free_field::plane_wave(a, free_field::white(n, 0.03, 5), 50.0));
    free_field::add(ch, free_field::white_noise(a, n, 0.01, 6));
    return ch;
}

void BM_ArrayChain(benchmark::State &state) {
    const int mics = (int)state.range(0), mode = (int)state.range(1);
    // All input channels are declared as microphones, none as a reference, which fits the null
    // reference passed to the process call.
    const std::string cfg = "enable_mic_array=1\nenable_dsp_ns=0\ninput_audio_channel=" + std::to_string(mics) +
                            "\nmic_array_mic_channels=" + std::to_string(mics) +
                            "\nmic_array_mode=" + std::to_string(mode) + "\n";
    int err = 0;
    void *h = orvela_audio_process_algo_init(cfg.c_str(), 0, &err);
    // 25 blocks are one second of sound, prepared before timing and then replayed in a loop.
    const size_t blocks = 25;
    const std::vector<int16_t> mic = free_field::interleave_samples(scene(mics, blocks * kBlock));
    std::vector<int16_t> out(kBlock);
    size_t b = 0;
    g_allocations = 0;
    for (auto _ : state) {
        // Counting is on only around the call, and the counter is cleared after set-up, so
        // allocations by init, the scene and the benchmark harness stay out of the figure.
        g_counting = true;
        // Samples are interleaved, so a block spans kBlock * mics values: with 4 microphones,
        // block 3 starts at 7680.
        orvela_audio_process_algo_process(h, &mic[b * kBlock * mics], nullptr, out.data());
        g_counting = false;
        b = (b + 1) % blocks;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs_per_block"] = (double)g_allocations / (double)state.iterations();
    orvela_audio_process_algo_uninit(h);
}
BENCHMARK(BM_ArrayChain)->Name("array_chain_block")->ArgsProduct({{2, 4, 6}, {7, 3}})->Unit(benchmark::kMicrosecond);

void BM_BeamformerHop(benchmark::State &state) {
    const int mics = (int)state.range(0), mode = (int)state.range(1);
    orvela_beamforming_cfg c;
    orvela_beamforming_cfg_init(&c);
    orvela_beamforming_state *bf = orvela_beamforming_create(1, kHop, mics, 16000, &c, 0.04f);
    // Apart from the mode, both runs get the same parameters and the same scene, so that
    // subtracting their times in main leaves what mode 3 does beyond mode 5.
    orvela_beamforming_set_parameters(bf, mode, 0, -15, 0, 0, 1, 30);
    const size_t hops = 40;
    const std::vector<float> x = free_field::interleave(scene(mics, hops * kHop));
    std::vector<float> out(2 * kHop);
    size_t h = 0;
    g_allocations = 0;
    for (auto _ : state) {
        g_counting = true;
        orvela_beamforming_process(bf, &x[h * kHop * mics], out.data());
        g_counting = false;
        h = (h + 1) % hops;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs_per_hop"] = (double)g_allocations / (double)state.iterations();
    orvela_beamforming_destroy(bf);
}
BENCHMARK(BM_BeamformerHop)->Name("beamformer_hop")->ArgsProduct({{2, 4, 6}, {5, 3}})->Unit(benchmark::kMicrosecond);

// The same 257 loaded matrices a mode-3 hop inverts, through LAPACK alone.
void BM_BareLapack(benchmark::State &state) {
    const int M = (int)state.range(0);
    orvela_beamforming_cfg c;
    orvela_beamforming_cfg_init(&c);
    orvela_beamforming_state *bf = orvela_beamforming_create(1, kHop, M, 16000, &c, 0.04f);
    orvela_beamforming_set_parameters(bf, 3, 0, -15, 0, 0, 1, 30);
    const std::vector<float> x = free_field::interleave(scene(M, 20 * kHop));
    std::vector<float> out(2 * kHop);
    // Twenty hops of the scene, 0.32 s, fill the smoothed covariance with real signal statistics
    // before it is copied out below.
    for (int h = 0; h < 20; h++) orvela_beamforming_process(bf, &x[(size_t)h * kHop * M], out.data());
    std::vector<orvela_fft_complex> loaded(257 * (size_t)M * M), a((size_t)M * M), work(100);
    for (size_t k = 0; k < 257; k++)
        for (int e = 0; e < M * M; e++) {
            loaded[k * M * M + e] = bf->smoothed_cov[k * M * M + e];
            // In a row-by-row M x M matrix the diagonal lies at multiples of M + 1: for M = 4 at
            // 0, 5, 10 and 15. A Hermitian diagonal is real, so only re is raised; this loading
            // keeps a near-singular matrix invertible.
            if (e % (M + 1) == 0) loaded[k * M * M + e].re += 1e-4f;
        }
    orvela_beamforming_destroy(bf);
    // ipiv and chetri_'s work area need M entries each, so 100 is ample for the 6 microphones at
    // most registered below.
    int ipiv[100], info = 0, lwork = 100;
    for (auto _ : state) {
        for (size_t k = 0; k < 257; k++) {
            // Both routines overwrite a, so each matrix is copied in afresh, and the copy is part
            // of the measured time. It also turns row order into Fortran's column order: for M =
            // 4, element (1, 2) goes from offset 6 to offset 9.
            for (int i = 0; i < M; i++)
                for (int j = 0; j < M; j++) a[i + j * M] = loaded[k * M * M + i * M + j];
            // "U" makes both calls work on the upper triangle only. The order matters: chetri_
            // inverts from the factors and pivots that chetrf_ leaves in a and ipiv.
            chetrf_("U", &M, a.data(), &M, ipiv, work.data(), &lwork, &info, 1);
            chetri_("U", &M, a.data(), &M, ipiv, work.data(), &info, 1);
        }
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(BM_BareLapack)->Name("bare_lapack_257")->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);

void BM_RealFftPair(benchmark::State &state) {
    const int n = (int)state.range(0);
    // The size is passed as a power of two, 512 as 9; rounding guards against a logarithm that
    // lands just under the whole number.
    orvela_fft_real *f = orvela_fft_real_create((unsigned)std::lround(std::log2(n)));
    std::vector<float> x(n);
    for (int i = 0; i < n; i++) x[i] = (float)std::sin(0.1 * i);
    std::vector<orvela_fft_complex> spec(n / 2 + 1);
    for (auto _ : state) {
        orvela_fft_real_run_fwd_fft(f, x.data(), spec.data());
        orvela_fft_real_run_inv_fft(f, spec.data(), x.data());
        // x is also the next pass's input, so the round trip has to return to its own scale;
        // growing by 512 each time, the values would overflow a float after about 15 passes.
        for (float &v : x) v *= 1.0f / n;
        benchmark::DoNotOptimize(x.data());
    }
    orvela_fft_real_destroy(f);
}
BENCHMARK(BM_RealFftPair)->Name("radix2_fft_pair")->Arg(512)->Arg(1024);

#ifdef DRAVIK_HAVE_FFTW
void BM_FftwPair(benchmark::State &state) {
    std::vector<float> x((size_t)state.range(0));
    for (size_t i = 0; i < x.size(); i++) x[i] = (float)std::sin(0.1 * (double)i);
    run_fftw_pair(state, x);
}
BENCHMARK(BM_FftwPair)->Name("fftw_fft_pair")->Arg(512)->Arg(1024);
#endif

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                // Kept in nanoseconds whatever the display unit.
                const double scale = r.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0;
                // Benchmarks registered in microseconds report 12.5 where the FFT pairs, left at
                // the default unit, would report 12500; the factor puts both on one scale.
                ns[r.benchmark_name()] = r.GetAdjustedRealTime() * scale;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Gives -1 for a benchmark that did not run, for instance one filtered out on the command
    // line; the tests for > 0 below then skip its line.
    auto get = [&](const std::string &name) {
        auto it = rep.ns.find(name);
        return it == rep.ns.end() ? -1.0 : it->second;
    };
    for (int mics : {2, 4, 6})
        for (int mode : {7, 3}) {
            // The name carries the arguments in registration order, microphones before mode, as in
            // array_chain_block/4/7.
            const double t = get("array_chain_block/" + std::to_string(mics) + "/" + std::to_string(mode));
            // Times are in nanoseconds and 40e6 of them make a block, so 200000 ns prints as
            // 0.50%.
            if (t > 0) std::printf("chain %d mics mode %d: %.2f%% of a 40 ms block\n", mics, mode, 100 * t / 40e6);
        }
    for (int mics : {2, 4, 6}) {
        // With 90 us for mode 3, 50 us for mode 5 and 32 us for bare LAPACK, the MVDR share is 40
        // us, or 1.25x, and the mode-3 hop takes 0.56% of its 16 ms.
        const double m3 = get("beamformer_hop/" + std::to_string(mics) + "/3");
        const double m5 = get("beamformer_hop/" + std::to_string(mics) + "/5");
        const double bare = get("bare_lapack_257/" + std::to_string(mics));
        if (m3 > 0 && m5 > 0 && bare > 0)
            std::printf("MVDR %d mics: %.1f us per hop = %.2fx bare LAPACK (%.1f us); mode-3 hop %.2f%% of 16 ms\n",
                        mics, (m3 - m5) / 1e3, (m3 - m5) / bare, bare / 1e3, 100 * m3 / 16e6);
    }
    for (int n : {512, 1024}) {
        const double a = get("radix2_fft_pair/" + std::to_string(n)), b = get("fftw_fft_pair/" + std::to_string(n));
        if (a > 0 && b > 0) std::printf("ratio radix2_fft_pair/%d / fftw_fft_pair/%d = %.2f\n", n, n, a / b);
    }
    // The goals are printed for the reader to compare; they do not affect the exit status.
    std::printf("goals: MVDR within 1.5x of bare LAPACK; 2-mic mode-7 chain under 1%% of the block; "
                "6-mic mode-3 hop under 4%% of 16 ms\n");
    benchmark::Shutdown();
    return 0;
}
