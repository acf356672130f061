// Log-mel features per second of audio: the tagging preset's whole-signal forward on 60 s of
// audio next to a numpy implementation of the same pipeline (/usr/bin/python3), run in the
// same process; also the sound-event preset and its streaming form. Prints the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "augment_mel_stft.h"

namespace {

const int kRate = 16000;
const int kSeconds = 60;

const std::vector<float> &audio() {
    static std::vector<float> x = [] {
        std::vector<float> v(static_cast<size_t>(kRate) * kSeconds);
        std::mt19937 rng(5);
        std::normal_distribution<float> g(0.0f, 0.2f);
        for (auto &s : v) s = g(rng);
        return v;
    }();
    return x;
}

double g_ours_tagging = 0.0;  // best seconds per 60 s run
double g_numpy_tagging = 0.0;

void run_forward(benchmark::State &state, augment_mel_stft *m, double *best) {
    const auto &x = audio();
    std::vector<float> out(static_cast<size_t>(augment_mel_stft_frame_count(m, static_cast<int>(x.size()))) * m->mels);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int frames = augment_mel_stft_forward(m, x.data(), static_cast<int>(x.size()), out.data());
        benchmark::DoNotOptimize(frames);
        benchmark::ClobberMemory();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        if (best && (*best == 0.0 || s < *best)) *best = s;
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_TaggingForward60s(benchmark::State &state) {
    augment_mel_stft *m = create_model_mel_ced();
    run_forward(state, m, &g_ours_tagging);
    augment_mel_stft_free(m);
}
BENCHMARK(BM_TaggingForward60s)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SoundEventForward60s(benchmark::State &state) {
    augment_mel_stft *m = create_model_mel();
    run_forward(state, m, nullptr);
    augment_mel_stft_free(m);
}
BENCHMARK(BM_SoundEventForward60s)->UseManualTime()->Unit(benchmark::kMillisecond);

// The sound-event service's road: 40 ms blocks through the streaming form.
void BM_SoundEventStreaming40msBlocks(benchmark::State &state) {
    augment_mel_stft *m = create_model_mel();
    const auto &x = audio();
    std::vector<float> out(128 * 8);
    for (auto _ : state) {
        streaming_mel_stft *s = streaming_mel_stft_init(m);
        for (size_t pos = 0; pos + 640 <= x.size(); pos += 640)
            benchmark::DoNotOptimize(streaming_mel_stft_process_frame(s, x.data() + pos, 640, out.data()));
        streaming_mel_stft_free(s);
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    augment_mel_stft_free(m);
}
BENCHMARK(BM_SoundEventStreaming40msBlocks)->Unit(benchmark::kMillisecond);

// numpy's time is measured by the script itself (best of its repeats, after a warm-up).
void BM_NumpyTaggingForward60s(benchmark::State &state) {
    if (g_numpy_tagging <= 0.0) {
        state.SkipWithError("numpy reference did not run");
        return;
    }
    for (auto _ : state) state.SetIterationTime(g_numpy_tagging);
    state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds / g_numpy_tagging);
}
BENCHMARK(BM_NumpyTaggingForward60s)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double run_numpy() {
    // OpenBLAS's core-type override slows a current numpy; the peer runs without it.
    std::string cmd = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 '" +
                      std::string(DRAVIK_BENCH_SRC) + "/mel_numpy.py' " + std::to_string(kSeconds) + " 10";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return 0.0;
    char line[256];
    double last = 0.0;
    while (fgets(line, sizeof line, p)) {
        double v;
        if (sscanf(line, "%lf", &v) == 1) last = v;
    }
    return pclose(p) == 0 ? last : 0.0;
}

}  // namespace

int main(int argc, char **argv) {
    g_numpy_tagging = run_numpy();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_numpy_tagging > 0.0 && g_ours_tagging > 0.0)
        printf("tagging log-mel, 60 s of audio: ours %.2f ms, numpy %.2f ms, %.1fx faster\n",
               g_ours_tagging * 1e3, g_numpy_tagging * 1e3, g_numpy_tagging / g_ours_tagging);
    return 0;
}
