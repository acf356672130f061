// The sound-event service on the emulated neural unit with a band model (class 0 answers a
// 1 kHz tone) at its defaults, one run:
//   - the worker's time per 40 ms block, amortised over a stride (one inference per 50
//     blocks), and its share of real time;
//   - features: the extractor on 640-sample blocks next to numpy's same pipeline on the whole
//     signal (bench/sed_numpy.py, /usr/bin/python3);
//   - detection: median of 9 over 447 x 250 probabilities and the events of the newest 50
//     frames next to vectorised numpy, with both results compared element for element;
//   - latency through the processing instance fed at 4x real time: from the process() call of
//     the block that completes a window to its line; and the capture thread's extra time per
//     block (process() with the detector against the same instance without it).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orvela_audio_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sizes below tie together: 640 samples at 16 kHz last 40 ms, a stride of 50 blocks is 2 s,
// and 250 blocks are exactly 10 s, so the first window is complete one block after the 10 s mark.
const int kRate = 16000;
const int kBlock = 640;
const int kStride = 50;       // blocks between inferences at the defaults
const int kFirstWindow = 251;  // the block that completes the first window
const double kToneHz = 1000.0;

std::string g_dir;
std::string g_model;

// Noise at a low level, with a 1 kHz tone at 8000 where `tone` says.
std::vector<int16_t> scene(size_t samples, bool tone, unsigned seed = 3) {
    // The seed fixes the noise, so two calls with the same length and seed differ in the tone
    // alone. A peak of 8000 plus noise of deviation 60 stays far inside int16_t, so no clamp is
    // needed.
    std::vector<int16_t> x(samples);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 60.0);
    for (size_t i = 0; i < samples; i++) {
        double v = noise(rng);
        if (tone) v += 8000.0 * std::sin(2.0 * M_PI * kToneHz * (double)i / kRate);
        x[i] = (int16_t)std::lround(v);
    }
    return x;
}

// Averages each of the 128 bands over the frames the extractor gives back. The result is what
// make_band_model compares between background and tone. If no extractor could be made the loop is
// skipped and the means stay zero.
std::vector<double> mean_features(const std::vector<int16_t> &x) {
    sed_feature_extractor *ex = sed_feature_extractor_init(kRate, 128, 1);
    std::vector<double> mean(128, 0.0);
    int total = 0;
    for (size_t at = 0; ex && at + kBlock <= x.size(); at += kBlock) {
        sed_feature_extractor_putdata(ex, &x[at], kBlock);
        float *f = nullptr;
        int count = 0;
        // A block need not yield a frame, so a result below 1 just moves on to the next block.
        // `total` counts frames and not blocks, because one call may return several rows of 128.
        if (sed_feature_extractor_process(ex, &f, &count) < 1) continue;
        for (int i = 0; i < count; i++, total++)
            for (int m = 0; m < 128; m++) mean[m] += f[i * 128 + m];
    }
    sed_feature_extractor_free(ex);
    for (double &v : mean) v /= std::max(total, 1);
    return mean;
}

// Class 0: the tone's strongest band and its neighbours, half way from background to tone.
bool make_band_model() {
    const std::vector<double> bg = mean_features(scene(kRate, false)), tone = mean_features(scene(kRate, true));
    // The search covers bands 1 to 126 only, so that best - 1 and best + 1 are valid indices in
    // the three-band average below.
    int best = 1;
    for (int m = 1; m < 127; m++)
        if (tone[m] - bg[m] > tone[best] - bg[best]) best = m;
    auto near = [&](const std::vector<double> &f) { return (f[best - 1] + f[best] + f[best + 1]) / 3.0; };
    const double lo = near(bg), hi = near(tone);
    g_model = g_dir + "/sed.img";
    // The level is the midpoint of the two averages and the gain is 10 over their distance, so
    // background and tone lie 5 below and 5 above the level once scaled. With lo = 2 and hi = 12
    // the level is 7 and the gain 1. Both come from the same extractor that later feeds the model.
    const std::string cmd = "/usr/bin/python3 '" DRAVIK_BENCH_SRC "/../tests/support/ipu_model_gen.py' sed_band '" +
                            g_model + "' mels=128 window=1000 classes=447 frames=250 bands=" + std::to_string(best) +
                            " levels=" + std::to_string(0.5 * (lo + hi)) + " gain=" + std::to_string(10.0 / (hi - lo)) +
                            " > /dev/null";
    return system(cmd.c_str()) == 0;
}

sed_config unit_config() {
    sed_config c;
    orvela_ai_sed_init_config(&c, ORVELA_AI_PLATFORM_SIGMASTAR);
    return c;
}

// Atomic, so lines can be counted on another thread than the one that reads the total.
std::atomic<int> g_lines{0};
void count_line(int, const char *, int, void *) { g_lines++; }

// ---- worker time per block ----

double g_worker_block_s = 0.0;

void BM_WorkerPerBlock(benchmark::State &state) {
    orvela_async_task_queue *q = orvela_async_task_queue_create(1);
    sed_config cfg = unit_config();
    ai_sed_handle *h = orvela_ai_sed_create(g_model.c_str(), &cfg);
    if (!q || !h) {
        state.SkipWithError("no detector");
        orvela_async_task_queue_destroy(q);
        return;
    }
    orvela_ai_sed_set_task_queue(h, q);
    orvela_ai_sed_set_callback(h, count_line, nullptr);
    const int all = -1;
    orvela_ai_sed_register_interested_events(h, &all, 1);
    const int strides = 10;
    // The scene has 250 + 10 * 50 = 750 blocks, 30 s of sound: the lead-in that almost fills the
    // first window, then ten strides to measure.
    const std::vector<int16_t> x = scene((size_t)(kFirstWindow - 1 + strides * kStride) * kBlock, true);
    // The feature task is the worker's whole share of a block: run it here, on one thread.
    auto feed = [&](int from, int to) {
        for (int b = from; b < to; b++) {
            // The argument lives on the stack, which is enough because the task is called directly
            // and has returned before the next pass builds a new one.
            sed_feature_task_arg arg{h, const_cast<int16_t *>(&x[(size_t)b * kBlock]), kBlock};
            benchmark::DoNotOptimize(sed_feature_task(&arg));
        }
    };
    for (auto _ : state) {
        // The lead-in stops one block short of a full window and is not timed. The timed part
        // starts with the block that completes it, so inferences fall on block indices 250, 300
        // and so on to 700: ten in 500 blocks, the true ratio of one per stride.
        feed(0, kFirstWindow - 1);
        const auto t0 = Clock::now();
        feed(kFirstWindow - 1, kFirstWindow - 1 + strides * kStride);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        g_worker_block_s = s / (strides * kStride);
    }
    // Anything still waiting in the queue has to finish before g_lines is read and before the
    // detector is destroyed.
    orvela_async_task_queue_drain(q);
    state.counters["ms_per_block"] = g_worker_block_s * 1e3;
    state.counters["share_of_real_time"] = g_worker_block_s / 0.040;
    state.counters["lines"] = g_lines.load();
    orvela_ai_sed_destroy(h);
    orvela_async_task_queue_destroy(q);
}
// One iteration only: the detector is created outside the loop and keeps its state, so a second
// pass would start its lead-in on a window that is already full.
BENCHMARK(BM_WorkerPerBlock)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- features ----

const int kFeatureSeconds = 60;
// Seconds for the whole signal. Zero means not measured, and main then leaves out the comparison
// line.
double g_features_s = 0.0, g_numpy_features_s = 0.0;

void BM_Features640Blocks(benchmark::State &state) {
    std::vector<int16_t> pcm((size_t)kRate * kFeatureSeconds);
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 3000.0);
    // The clamp keeps a rare extreme sample from wrapping in the cast. The bounds are long because
    // std::lround returns long and std::clamp wants one type.
    for (int16_t &s : pcm) s = (int16_t)std::clamp(std::lround(g(rng)), -32768L, 32767L);
    for (auto _ : state) {
        // A new extractor for each iteration, made and freed outside the timed span, so no samples
        // carry over and set-up is not charged to the blocks.
        sed_feature_extractor *ex = sed_feature_extractor_init(kRate, 128, 1);
        const auto t0 = Clock::now();
        long frames = 0;
        for (size_t at = 0; at + kBlock <= pcm.size(); at += kBlock) {
            sed_feature_extractor_putdata(ex, &pcm[at], kBlock);
            float *f = nullptr;
            int count = 0;
            if (sed_feature_extractor_process(ex, &f, &count) > 0) frames += count;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(frames);
        sed_feature_extractor_free(ex);
        state.SetIterationTime(s);
        // The fastest iteration is kept, to match the numpy script, which also reports the best of
        // its repeats.
        if (g_features_s == 0.0 || s < g_features_s) g_features_s = s;
    }
    state.counters["audio_s_per_s"] = kFeatureSeconds / g_features_s;
}
BENCHMARK(BM_Features640Blocks)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- detection ----

const int kClasses = 447, kFrames = 250;
double g_detect_s = 0.0, g_numpy_detect_s = 0.0;
std::vector<float> g_table;
std::vector<float> g_filtered;
std::vector<sed_event_record> g_events;

// One row per class, so class c at frame f is t[c * kFrames + f]. The background stays below the
// 0.2 that BM_Detection passes on, and the runs lie from 0.2 up. The fixed seed gives the same
// table on each run.
std::vector<float> detection_table() {
    std::vector<float> t((size_t)kClasses * kFrames);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> low(0.0f, 0.15f), high(0.2f, 1.0f);
    for (float &v : t) v = low(rng);
    for (int c = 0; c < kClasses; c += 7) {  // runs across the stride's start and inside it
        // Runs are 3 to 62 frames long and are cut at the end of the row: one that starts at 240
        // with length 30 fills only frames 240 to 249 and does not spill into the next class.
        const int from = (int)(rng() % kFrames), len = 3 + (int)(rng() % 60);
        for (int f = from; f < std::min(kFrames, from + len); f++) t[(size_t)c * kFrames + f] = high(rng);
    }
    // The same cell can be drawn twice, so this places at most 40 NaNs.
    for (int k = 0; k < 40; k++) t[rng() % t.size()] = NAN;  // a broken output sorts last
    return t;
}

void BM_Detection(benchmark::State &state) {
    sed_events_result *list = sed_events_result_init(10);
    std::vector<float> p(g_table.size());
    for (auto _ : state) {
        // Detection filters the table in place, so it is refilled before each timing. Without this
        // the second iteration would filter data that is already smoothed, and g_filtered would no
        // longer match numpy's single pass.
        std::copy(g_table.begin(), g_table.end(), p.begin());
        const auto t0 = Clock::now();
        sed_detect_events(p.data(), kClasses, kFrames, 50, 9, list, 0.2f);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        if (g_detect_s == 0.0 || s < g_detect_s) g_detect_s = s;
    }
    g_filtered = p;
    // The records are copied out because the list is freed just below, while detection_identical
    // needs them after the benchmarks have ended.
    g_events.assign(list->events, list->events + list->count);
    state.counters["events"] = list->count;
    sed_events_result_free(list);
}
BENCHMARK(BM_Detection)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// numpy's times are measured by the script itself (best of its repeats, after a warm-up).
void report_numpy(benchmark::State &state, double seconds) {
    // Zero is what last_number returns when the script could not be started, failed or printed no
    // number.
    if (seconds <= 0.0) {
        state.SkipWithError("numpy peer did not run");
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
}
void BM_NumpyFeatures(benchmark::State &state) { report_numpy(state, g_numpy_features_s); }
BENCHMARK(BM_NumpyFeatures)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_NumpyDetection(benchmark::State &state) { report_numpy(state, g_numpy_detect_s); }
BENCHMARK(BM_NumpyDetection)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- latency and the capture thread ----

std::mutex g_arrival_lock;
// Filled by stamp_line under the lock. BM_LatencyAt4xRealTime reads it without the lock, which
// relies on run_instance having drained and closed the instance first.
std::vector<Clock::time_point> g_arrivals;
void stamp_line(int, const char *, int, void *) {
    std::lock_guard<std::mutex> l(g_arrival_lock);
    g_arrivals.push_back(Clock::now());
}

std::vector<double> g_latency_ms;
double g_capture_extra_us = 0.0;

// Mean process() time per block over blocks [from, to); paced at 4x real time when asked,
// with the call time of each window-completing block in `calls`.
double run_instance(bool detector, bool paced, int blocks, std::vector<Clock::time_point> *calls) {
    std::string text = "input_audio_framelen=640\n";
    if (detector) text += "enable_ai_sed=1\nsed_event=-1\nbackend_type=ipu\nsed_model_path=" + g_model + "\n";
    // Flushed before the switch so that text already buffered reaches the real output. The second
    // flush, after init, sends init's own text to /dev/null before descriptor 1 is put back.
    fflush(stdout);
    const int saved = dup(1);  // init prints its version and block sizes
    if (!freopen("/dev/null", "w", stdout)) return -1.0;
    void *h = orvela_audio_process_algo_init(text.c_str(), 0, nullptr);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (!h) return -1.0;
    if (detector) orvela_audio_process_algo_set_callback(h, 1, stamp_line, nullptr);
    const std::vector<int16_t> x = scene((size_t)blocks * kBlock, true, 9);
    std::vector<int16_t> out(kBlock);
    // This is 240, so pacing and timing begin ten blocks before the first window is completed at
    // index 250.
    const int warm = kFirstWindow - 11;  // fed as fast as the worker takes them
    double busy = 0.0;
    int timed = 0;
    auto next = Clock::now();
    for (int b = 0; b < blocks; b++) {
        // Clears the backlog of the fast lead-in. Otherwise the first latency would include the
        // wait for those queued blocks.
        if (b == warm && detector) orvela_audio_process_algo_drain(h);
        if (paced && b >= warm) {
            // Sleeping until a fixed schedule, and not for a fixed time, keeps the time spent in
            // process() from stretching the pace. One 40 ms block every 10 ms gives the 4x.
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(10);
        } else {
            next = Clock::now();
        }
        const auto t0 = Clock::now();
        // True for block indices 250, 300, 350 and so on, where the number of blocks fed reaches
        // 251 and then grows by whole strides.
        const bool completes = b + 1 >= kFirstWindow && (b + 1 - kFirstWindow) % kStride == 0;
        if (completes && calls) calls->push_back(t0);
        orvela_audio_process_algo_process(h, &x[(size_t)b * kBlock], nullptr, out.data());
        if (b >= warm) {
            busy += std::chrono::duration<double>(Clock::now() - t0).count();
            timed++;
        }
    }
    // Waits for the last line, so g_arrivals is complete when the caller compares it with `calls`.
    if (detector) orvela_audio_process_algo_drain(h);
    orvela_audio_process_algo_uninit(h);
    return busy / std::max(timed, 1);
}

void BM_LatencyAt4xRealTime(benchmark::State &state) {
    // 551 blocks complete seven windows, the last one with the very last block.
    const int blocks = kFirstWindow + 6 * kStride;
    for (auto _ : state) {
        g_arrivals.clear();
        std::vector<Clock::time_point> calls;
        const double with = run_instance(true, true, blocks, &calls);
        // The same scene at the same pace without the detector, so the difference of the two means
        // is what the detector adds to the calling thread.
        const double without = run_instance(false, true, blocks, nullptr);
        // Lines and calls are paired by position below, which only works with exactly one line per
        // completed window. A missing or extra line would shift the later pairs.
        if (with < 0.0 || without < 0.0 || g_arrivals.size() != calls.size()) {
            state.SkipWithError("the instance gave no line per window");
            return;
        }
        g_latency_ms.clear();
        for (size_t i = 0; i < calls.size(); i++)
            g_latency_ms.push_back(std::chrono::duration<double, std::milli>(g_arrivals[i] - calls[i]).count());
        g_capture_extra_us = (with - without) * 1e6;
        state.SetIterationTime(*std::max_element(g_latency_ms.begin(), g_latency_ms.end()) / 1e3);
    }
    state.counters["max_latency_ms"] = *std::max_element(g_latency_ms.begin(), g_latency_ms.end());
    state.counters["capture_extra_us"] = g_capture_extra_us;
}
BENCHMARK(BM_LatencyAt4xRealTime)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the numpy peers ----

std::string numpy(const std::string &args) {
    // OpenBLAS's core-type override slows a current numpy; the peer runs without it.
    return "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 '" DRAVIK_BENCH_SRC "/sed_numpy.py' " + args;
}

// Runs a command and returns the last line that starts with a number, so other output before it
// does no harm. A failed start or a non-zero exit gives 0, even if a number was printed.
double last_number(const std::string &cmd) {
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

// Writes the table as two 32-bit sizes followed by the floats row by row, and closes it so the
// script sees all of it. Besides printing its time, the script leaves the two result files that
// detection_identical reads.
double run_numpy_detection() {
    const std::string table = g_dir + "/table.bin";
    FILE *f = fopen(table.c_str(), "wb");
    if (!f) return 0.0;
    const int32_t shape[2] = {kClasses, kFrames};
    fwrite(shape, sizeof shape, 1, f);
    fwrite(g_table.data(), sizeof(float), g_table.size(), f);
    fclose(f);
    return last_number(numpy("detect '" + table + "' '" + g_dir + "' 50"));
}

// A file that cannot be opened gives an empty vector, which then fails the size check in
// detection_identical.
std::vector<float> read_floats(const std::string &path) {
    std::vector<float> v;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return v;
    float x;
    while (fread(&x, sizeof x, 1, f) == 1) v.push_back(x);
    fclose(f);
    return v;
}

// Ours against numpy's, element for element (NaN where NaN).
bool detection_identical() {
    const std::vector<float> q = read_floats(g_dir + "/filtered.f32"), ev = read_floats(g_dir + "/events.f32");
    // An event takes four floats: class, first frame, last frame and peak. The sizes are checked
    // first because the loops below index both sides by the same counter.
    if (q.size() != g_filtered.size() || ev.size() != g_events.size() * 4) return false;
    for (size_t i = 0; i < q.size(); i++)
        if (!(q[i] == g_filtered[i] || (std::isnan(q[i]) && std::isnan(g_filtered[i])))) return false;
    for (size_t i = 0; i < g_events.size(); i++) {
        const sed_event_record &e = g_events[i];
        // Class and frame numbers are small enough to be exact as floats, so plain equality is
        // right here.
        if (ev[4 * i] != (float)e.class_id || ev[4 * i + 1] != (float)e.start_frame ||
            ev[4 * i + 2] != (float)e.end_frame || ev[4 * i + 3] != e.peak)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/dravik-bench-sed-XXXXXX";
    // mkdtemp writes the final name into the array itself, so it must be a writable array and is
    // copied to g_dir only afterwards.
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    if (!make_band_model()) {
        fprintf(stderr, "bench_sed_service: the band model could not be made\n");
        return 1;
    }
    // The table must exist before either side runs, since both work on the same values. The numpy
    // scripts finish before the benchmarks start: BM_NumpyFeatures and BM_NumpyDetection only
    // report stored times, and no script competes with a measurement.
    g_table = detection_table();
    g_numpy_features_s = last_number(numpy("features " + std::to_string(kFeatureSeconds) + " 5"));
    g_numpy_detect_s = run_numpy_detection();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printf("worker per 40 ms block (amortised over a stride): %.3f ms, %.1f%% of real time\n",
           g_worker_block_s * 1e3, 100.0 * g_worker_block_s / 0.040);
    // Both times must be present, as a benchmark filter on the command line or a failed script
    // leaves one at zero.
    if (g_numpy_features_s > 0.0 && g_features_s > 0.0)
        printf("features, %d s in 640-sample blocks: ours %.2f ms, numpy %.2f ms (whole signal), %.1fx faster (goal 4x)\n",
               kFeatureSeconds, g_features_s * 1e3, g_numpy_features_s * 1e3, g_numpy_features_s / g_features_s);
    if (g_numpy_detect_s > 0.0 && g_detect_s > 0.0)
        printf("detection, median 9 over %d x %d and events: ours %.3f ms, numpy %.3f ms, %.1fx faster (goal 4x); "
               "results %s\n",
               kClasses, kFrames, g_detect_s * 1e3, g_numpy_detect_s * 1e3, g_numpy_detect_s / g_detect_s,
               detection_identical() ? "identical" : "DIFFER");
    // Empty when the latency benchmark was filtered out or gave up before its first result;
    // max_element and the first entry need at least one value.
    if (!g_latency_ms.empty()) {
        printf("latency at 4x real time, window-completing block to its line (%zu windows): max %.2f ms, first %.2f ms "
               "(goal under 40 ms)\n",
               g_latency_ms.size(), *std::max_element(g_latency_ms.begin(), g_latency_ms.end()), g_latency_ms[0]);
        printf("capture thread's extra time per block with the detector: %.1f us\n", g_capture_extra_us);
    }
    // Comes last because the comparison printed above still reads numpy's result files from this
    // directory.
    std::filesystem::remove_all(g_dir);
    return 0;
}
