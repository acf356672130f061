// The neural noise suppressor on the emulated neural unit. Per hop: the backend (histories,
// state feedback, tensor copies and flushes, the emulated unit's checks and inference) on a
// generated 257-bin model, next to the same graph run directly by OpenCV's dnn module with the
// same inputs on the same single thread; the same on a larger graph (a 257 x 257 MatMul per
// spectrum half). Per 40 ms block: the instance with enable_ai_ns=1 next to the default DSP
// road. Allocations are counted per hop: those made from the library's own code must be none.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include "dravik_wav.h"
#include "orvela_audio_process.h"
#include "sigmastar_backend.h"

namespace {
// Benchmark loops measure time first, then a separate pass counts heap allocations. Replacements
// for malloc, calloc, realloc and operator new report to one counter, which is idle unless
// switched on and credits the library when the calling code lies in its loaded image. Each model
// file is generated once and parsed back, so the backend, given its path, and OpenCV, given the
// ONNX bytes inside it, run the same graph. After the benchmarks, main prints ratios from the
// times its reporter kept, counts allocations and removes the model directory.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_library_allocations{0};
// Null until main looks it up; while it is null the library count stays at 0.
const void *g_library_base = nullptr;
// Stops a thread from counting allocations that dladdr makes inside the hook; being per thread, it
// leaves other threads' allocations counted.
thread_local bool t_in_hook = false;

// Counts one allocation; `caller` is the code that asked for it.
void count(const void *caller) {
    // With counting off, the hook costs the timed loops little more than this one load.
    if (!g_counting.load(std::memory_order_relaxed) || t_in_hook) return;
    t_in_hook = true;
    g_allocations++;
    Dl_info info;
    // Only the direct caller is tested: memory that OpenCV requests while serving the library adds
    // to the total, not to the library's share.
    if (g_library_base && dladdr(caller, &info) && info.dli_fbase == g_library_base) g_library_allocations++;
    t_in_hook = false;
}
}  // namespace

// Sanitizer builds keep their own allocator (the counts then read 0).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);
// The __libc_ entry points reach glibc's allocator without coming back through these wrappers. The
// return address is taken here, in the wrapper itself, because inside count() it would name the
// wrapper.
extern "C" void *malloc(size_t n) {
    count(__builtin_return_address(0));
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t a, size_t b) {
    count(__builtin_return_address(0));
    return __libc_calloc(a, b);
}
// Counts as one allocation even when the block is resized in place.
extern "C" void *realloc(void *p, size_t n) {
    count(__builtin_return_address(0));
    return __libc_realloc(p, n);
}
// operator new reaches malloc from the C++ runtime: the caller that matters is new's.
void *operator new(size_t n) {
    count(__builtin_return_address(0));
    t_in_hook = true;
    // A zero-byte new must still return a usable non-null pointer, so it asks for one byte.
    void *p = __libc_malloc(n ? n : 1);
    t_in_hook = false;
    if (!p) throw std::bad_alloc();
    return p;
}
// Memory from new comes from __libc_malloc, so it goes back through the matching __libc_free.
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete(void *p, size_t) noexcept { __libc_free(p); }
#endif

namespace {

// A block of 640 samples is 40 ms at 16 kHz and holds 640 / 256 = 2.5 hops.
const int kFrame = 512, kBins = kFrame / 2 + 1, kHop = 256, kBlock = 640;

struct Model {
    std::string path;
    std::vector<std::string> inputs, outputs;
    // Runs parallel to inputs: entry i is the shape of the input named inputs[i].
    std::vector<std::vector<int>> input_shapes;
    std::vector<uint8_t> onnx;
};

// The generated model file of `kind` (made once), with its graph and tensor names read back.
const Model &model(const std::string &kind) {
    // Map nodes do not move when other kinds are added, so returned references, and the pointer
    // Direct keeps, stay valid.
    static std::map<std::string, Model> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    // One directory serves all kinds; mkdtemp fills in the X characters in place, hence the
    // writable array.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/dravik-bench-ipu-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    Model m;
    m.path = dir + "/" + kind + ".img";
    const std::string cmd = "/usr/bin/python3 '" DRAVIK_BENCH_SRC "/../tests/support/ipu_model_gen.py' " + kind + " '" +
                            m.path + "' bins=" + std::to_string(kBins);
    // A failure is reported but not fatal: if no file was written, the loop below reads nothing
    // and an empty Model is cached for this kind.
    if (system(cmd.c_str()) != 0) fprintf(stderr, "model generation failed: %s\n", cmd.c_str());
    std::ifstream in(m.path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string key, name, shape;
        f >> key >> name >> shape;
        if (key == "onnx") {
            // On the onnx line the second field is a byte count. getline has already taken the
            // newline, so the read starts at the first byte of the graph, and the break keeps
            // binary data from being parsed as lines.
            m.onnx.resize(std::stoul(name));
            in.read(reinterpret_cast<char *>(m.onnx.data()), (std::streamsize)m.onnx.size());
            break;
        }
        if (key == "out") m.outputs.push_back(name);
        if (key != "in") continue;
        m.inputs.push_back(name);
        std::vector<int> dims;
        // "1x257x3" gives 1, 257 and 3: pieces start at 0, 2 and 6, then at becomes 8, past the
        // length of 7, and the loop ends. An input line without a shape makes stoi throw.
        for (size_t at = 0; at <= shape.size();) {
            size_t x = shape.find('x', at);
            if (x == std::string::npos) x = shape.size();
            dims.push_back(std::stoi(shape.substr(at, x - at)));
            at = x + 1;
        }
        m.input_shapes.push_back(dims);
    }
    return made.emplace(kind, std::move(m)).first->second;
}

// Spectra of speech with noise, one per hop.
const std::vector<std::vector<float>> &spectra() {
    static std::vector<std::vector<float>> s = [] {
        std::vector<std::vector<float>> out;
        // The allocation passes in main index with a literal 200, so this count must not drop
        // below it.
        for (int h = 0; h < 200; h++) {
            std::vector<float> v(kFrame + 2);
            for (int k = 0; k < kBins; k++) {
                v[k] = std::sin(0.37f * (float)(k * (h + 1)));
                // The second half is zero at bins 0 and 256, as the imaginary parts of a real
                // signal's spectrum are.
                v[kBins + k] = (k == 0 || k == kBins - 1) ? 0.0f : std::cos(0.11f * (float)(k + h));
            }
            out.push_back(v);
        }
        return out;
    }();
    return s;
}

void *make_backend(const std::string &kind) {
    // The same 1048576 that neural_config passes as ipu_variable_buffersize.
    ai_backend_config cfg = {ORVELA_AI_PLATFORM_SIGMASTAR, 1u << 20};
    fflush(stdout);
    return sigmastar_ns_create_context(kHop, kFrame, model(kind).path.c_str(), &cfg);
}

void BM_BackendHop(benchmark::State &state, const char *kind) {
    void *ctx = make_backend(kind);
    // Reports the benchmark as failed instead of timing a null context.
    if (!ctx) {
        state.SkipWithError("backend create failed");
        return;
    }
    std::vector<float> out(kFrame + 2);
    size_t h = 0;
    for (auto _ : state) {
        sigmastar_ns_process_internal(ctx, spectra()[h++ % spectra().size()].data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    sigmastar_ns_destroy_context(ctx);
}

// The same graph on OpenCV directly: the backend's histories as inputs (states zero), outputs
// copied out as the backend copies them.
struct Direct {
    cv::dnn::Net net;
    std::vector<cv::String> names;
    // One flat buffer per model input; run() wraps these in Mat headers that do not own the
    // memory, so they must live as long as the net uses them.
    std::vector<std::vector<float>> in;
    std::vector<cv::Mat> results;
    const Model *m = nullptr;
    explicit Direct(const std::string &kind) {
        m = &model(kind);
        // This setting is global to OpenCV, not private to this net.
        cv::setNumThreads(1);
        // Loaded from memory because the file on disk has text lines ahead of the graph.
        net = cv::dnn::readNetFromONNX(reinterpret_cast<const char *>(m->onnx.data()), m->onnx.size());
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        for (const std::string &n : m->outputs) names.push_back(n);
        for (const auto &s : m->input_shapes) {
            // The element count is the product of the dimensions: 1 x 257 x 3 gives 771 floats.
            size_t n = 1;
            for (int d : s) n *= (size_t)d;
            in.emplace_back(n, 0.0f);
        }
    }
    void run(const float *spectrum, float *out) {
        for (int k = 0; k < kBins; k++) {  // the newest frame of each history
            // Each bin holds three consecutive frames, newest last, so bin 256 writes index 770,
            // the last of 771. The two older slots stay at zero, which does not change the amount
            // of work.
            in[0][3 * k + 2] = spectrum[k];
            in[1][3 * k + 2] = spectrum[kBins + k];
        }
        for (size_t i = 0; i < in.size(); i++) {
            const std::vector<int> &s = m->input_shapes[i];
            net.setInput(cv::Mat((int)s.size(), s.data(), CV_32F, in[i].data()), m->inputs[i]);
        }
        // Results come back in the order of names, so the first two "out" entries of the model
        // file must be the two spectrum halves.
        net.forward(results, names);
        memcpy(out, results[0].ptr<float>(), sizeof(float) * kBins);
        memcpy(out + kBins, results[1].ptr<float>(), sizeof(float) * kBins);
    }
};

void BM_DirectHop(benchmark::State &state, const char *kind) {
    Direct d(kind);
    std::vector<float> out(kFrame + 2);
    size_t h = 0;
    for (auto _ : state) {
        d.run(spectra()[h++ % spectra().size()].data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// main looks the times up by these names, such as "BM_BackendHop/small", so a rename here has to
// be made there too.
BENCHMARK_CAPTURE(BM_BackendHop, small, "ns_road");
BENCHMARK_CAPTURE(BM_DirectHop, small, "ns_road");
BENCHMARK_CAPTURE(BM_BackendHop, matmul, "ns_matmul");
BENCHMARK_CAPTURE(BM_DirectHop, matmul, "ns_matmul");

const std::vector<int16_t> &speech() {
    static const std::vector<int16_t> s = [] {
        dravik_wav::Wav wav;
        std::string why;
        std::vector<int16_t> v;
        if (dravik_wav::read(DRAVIK_TEST_DATA "/speech_16k.wav", wav, &why)) v = std::move(wav.samples);
        // An unreadable or very short recording is replaced by ten blocks of silence, so the
        // benchmark still runs.
        if (v.size() < (size_t)kBlock * 10) v.assign((size_t)kBlock * 10, 0);
        // Cuts to a multiple of 1280 samples, so 50000 becomes 49920. BM_Block then steps by 640
        // and wraps exactly to 0, never reading past the end.
        v.resize(v.size() / (kBlock * 2) * (kBlock * 2));
        return v;
    }();
    return s;
}

std::string neural_config() {
    return "enable_ai_ns=1\nbackend_type=2\nipu_variable_buffersize=1048576\nmodel_path=" + model("ns_road").path + "\n";
}

void BM_Block(benchmark::State &state, bool neural) {
    // An empty configuration string selects the default DSP road.
    const std::string cfg = neural ? neural_config() : std::string();
    fflush(stdout);
    void *h = orvela_audio_process_algo_init(cfg.c_str(), 0, nullptr);
    orvela_log_uninit();
    if (!h) {
        state.SkipWithError("init failed");
        return;
    }
    const std::vector<int16_t> &x = speech();
    const std::vector<int16_t> ref(kBlock, 0);
    std::vector<int16_t> out(kBlock);
    size_t at = 0;
    for (auto _ : state) {
        orvela_audio_process_algo_process(h, &x[at], ref.data(), out.data());
        at = (at + kBlock) % x.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    orvela_audio_process_algo_uninit(h);
}
BENCHMARK_CAPTURE(BM_Block, dsp_road, false);
BENCHMARK_CAPTURE(BM_Block, ai_ns, true);

// Gives 0 for a benchmark that was filtered out or failed; main's tests for > 0 then drop that
// line and avoid dividing by zero.
double us_per_item(const std::map<std::string, double> &t, const std::string &name) {
    auto it = t.find(name);
    return it == t.end() ? 0.0 : it->second;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The factor 1e-3 relies on the default nanosecond unit, so 250000 becomes 250 us; a benchmark
    // registered with another unit would be scaled wrongly. A repeated run replaces the earlier
    // value.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.iterations > 0) us_[r.benchmark_name()] = r.GetAdjustedRealTime() * 1e-3;  // ns -> us
    }
    std::map<std::string, double> us_;
};

// Allocations per hop over 100 hops once warm: all of them, and those asked for by the
// library's own code.
void count_allocations(const char *what, void (*hop)(void *), void *arg) {
    // Ten uncounted hops let one-time allocations, such as lazily built tables, happen first.
    for (int i = 0; i < 10; i++) hop(arg);
    g_allocations = 0;
    g_library_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 100; i++) hop(arg);
    // Counting stops before printf, whose own buffer would otherwise be included; 250 allocations
    // over the 100 hops print as 2.50.
    g_counting = false;
    printf("allocations per %s: %.2f, from the library's code %.2f\n", what, g_allocations / 100.0,
           g_library_allocations / 100.0);
}

}  // namespace

int main(int argc, char **argv) {
    Dl_info info;
    // Any function of the library would do, since only the base address of the image holding it is
    // kept.
    if (dladdr(reinterpret_cast<void *>(&sigmastar_ns_process_internal), &info)) g_library_base = info.dli_fbase;
    benchmark::Initialize(&argc, argv);
    RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    const auto &t = r.us_;
    const double bs = us_per_item(t, "BM_BackendHop/small"), ds = us_per_item(t, "BM_DirectHop/small");
    const double bm = us_per_item(t, "BM_BackendHop/matmul"), dm = us_per_item(t, "BM_DirectHop/matmul");
    const double road = us_per_item(t, "BM_Block/dsp_road"), ai = us_per_item(t, "BM_Block/ai_ns");
    if (bs > 0 && ds > 0)
        printf("per hop, 257-bin model: backend %.1f us, cv::dnn directly %.1f us (ratio %.2f, goal <= 1.5)\n", bs, ds,
               bs / ds);
    if (bm > 0 && dm > 0)
        printf("per hop, 257x257 MatMul: backend %.1f us, cv::dnn directly %.1f us (added %.1f us; small model "
               "added %.1f us)\n",
               bm, dm, bm - dm, bs - ds);
    // A 640-sample block runs 2.5 hops on average at hop 256.
    if (road > 0 && ai > 0 && ds > 0)
        printf("per 40 ms block: enable_ai_ns %.1f us, DSP road %.1f us, DSP road + 2.5 direct inferences %.1f us "
               "(ratio %.2f, goal <= 1)\n",
               ai, road, road + 2.5 * ds, ai / (road + 2.5 * ds));

    // count_allocations takes a plain function pointer, which a capturing lambda cannot become, so
    // the state travels through the void pointer.
    struct Hop {
        void *ctx;
        Direct *direct;
        std::vector<float> out;
        size_t h;
    } hop{make_backend("ns_road"), new Direct("ns_road"), std::vector<float>(kFrame + 2), 0};
    // Without a backend context this count is skipped, and the direct one below still runs.
    if (hop.ctx) {
        count_allocations("backend hop", [](void *a) {
            auto *p = static_cast<Hop *>(a);
            sigmastar_ns_process_internal(p->ctx, spectra()[p->h++ % 200].data(), p->out.data());
        }, &hop);
        sigmastar_ns_destroy_context(hop.ctx);
    }
    count_allocations("direct cv::dnn hop", [](void *a) {
        auto *p = static_cast<Hop *>(a);
        p->direct->run(spectra()[p->h++ % 200].data(), p->out.data());
    }, &hop);
    delete hop.direct;
    std::error_code ec;
    // The parent of one model file is the directory shared by all kinds, so this removes them
    // together and must follow their last use. The error code form ignores a failed removal
    // instead of throwing.
    std::filesystem::remove_all(std::filesystem::path(model("ns_road").path).parent_path(), ec);
    benchmark::Shutdown();
    return 0;
}
