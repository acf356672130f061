// dravik-test-labels: threaded
// The neural unit helper, the echo-canceller, noise-suppressor and sound-event backends, and
// the two neural front ends, on models made for the test.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "ipu_helper.h"
#include "orvela_ai_aec.h"
#include "orvela_ai_ns.h"
#include "sigmastar_backend.h"
#include "sim.h"

using dravik_test::StderrCapture;
using dravik_test::StdoutCapture;

namespace {

// Split spectra here are kFft + 2 = 10 floats: five real parts at 0..4, then five imaginary parts
// at kBins + k. The byte counts in the contract tests follow from this: one spectrum part is 5 x 4
// = 20 bytes, a history of three is 60.
constexpr int kFft = 8;
constexpr int kBins = kFft / 2 + 1;

// Filled by SetUpTestSuite and read through path(), so path() gives a usable name only once the
// suite has been set up.
std::string g_dir;
std::string path(const std::string &name) { return g_dir + "/" + name; }

// Split spectrum of hop h: distinct small integers, so every sum is exact.
std::vector<float> spectrum(int h, float sign) {
    // Hop 0 starts at 100, not 0, so a real frame can't be mistaken for the zeros that stand
    // before the first hop. Hop 1 with sign 1 is 200..209; hops lie 100 apart and the index adds
    // at most 9, so no two positions share a value. A sign of -0.5 gives halves, which floats
    // still hold exactly.
    std::vector<float> s(kFft + 2);
    for (int i = 0; i < kFft + 2; i++) s[i] = sign * (float)(100 * (h + 1) + i);
    return s;
}

// Frame `back` hops before hop h (0: h itself); zero before the first hop.
float at(int h, int back, float sign, int i) { return h - back < 0 ? 0.0f : spectrum(h - back, sign)[i]; }

// The models are built once for the suite and shared, while the simulator is reset around each
// test so that injected faults and counters do not carry over. A test that creates contexts has to
// destroy them before it calls expect_nothing_left().
class Neural : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/dravik-neural-XXXXXX";
        g_dir = mkdtemp(tmpl);
        const std::string b = " bins=" + std::to_string(kBins);
        struct M {
            const char *file, *kind;
            std::string args;
        };
        // bins6.img is the same kind as oldest.img but one bin wider, which makes its tensors
        // unfit for kFft = 8. sed.img takes 3 x 4 floats (48 bytes) and gives 2 x 5 (40 bytes),
        // the sizes that sed_cfg() describes and the sound-event contract test departs from.
        const std::vector<M> models = {
            {"oldest.img", "ns_oldest", b + " vbuf=3000"},
            {"twin.img", "ns_twin", b + " vbuf=2000"},
            {"plain.img", "aec_plain", b},
            {"counter.img", "aec_counter", b},
            {"bins6.img", "ns_oldest", " bins=6"},
            {"sed.img", "sed_copy", " mels=3 window=4 classes=2 frames=5"},
        };
        for (const M &m : models) ASSERT_TRUE(dravik_test::make_ipu_model(path(m.file), m.kind, m.args)) << m.file;
        // The scan test's models declare megabytes of buffer. A directory of their own keeps them
        // out of the listing of g_dir, from which the zero-size set-up test expects 4096.
        std::filesystem::create_directories(path("scan"));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_dir); }
    void SetUp() override { sim_reset(); }
    void TearDown() override { sim_reset(); }

    // Uses EXPECT, not ASSERT, so a leak is reported and the calling loop still goes on to its
    // next case. Blocks, mappings, channels and device references are checked apart because a
    // set-up that stops halfway can leave one kind behind without the others.
    static void expect_nothing_left() {
        EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
        EXPECT_EQ(sim_sys_mma_live_mappings(), 0u);
        EXPECT_EQ(sim_ipu_channel_count(), 0u);
        EXPECT_EQ(sim_ipu_device_refs(), 0u);
    }
    // The 2 is the backend type that the front ends report as "backend type 2". A size of 0 makes
    // the helper look for the size in the model's directory, so tests that don't want that scan
    // pass a size.
    static ai_backend_config ipu_config(uint32_t size = 0) { return ai_backend_config{2, size}; }
};

TEST_F(Neural, ModelDirectoryAndSuffix) {
    struct Dir {
        const char *path, *dir;
    };
    // The edges are a model directly under the root, which must give "/" and not an empty string,
    // and a bare name, which must give ".". A trailing slash is cut as well: "a/" gives "a".
    for (const Dir &d : std::vector<Dir>{{"/m.img", "/"}, {"m.img", "."}, {"a/b/m.img", "a/b"}, {"/x/m.img", "/x"},
                                         {"a/", "a"}}) {
        char *got = ipu_helper_model_dir(d.path);
        EXPECT_STREQ(got, d.dir) << d.path;
        // The directory name is a heap string that belongs to the caller.
        free(got);
    }
    // The test is on the last four characters, case included: the bare suffix passes, while
    // "a.IMG" and "a.img.bak" do not. NULL answers false.
    EXPECT_TRUE(ipu_helper_is_model_file(".img"));
    EXPECT_TRUE(ipu_helper_is_model_file("a.img"));
    EXPECT_FALSE(ipu_helper_is_model_file("a.IMG"));
    EXPECT_FALSE(ipu_helper_is_model_file("img"));
    EXPECT_FALSE(ipu_helper_is_model_file("a.img.bak"));
    EXPECT_FALSE(ipu_helper_is_model_file(nullptr));
}

// The largest variable buffer over the directory's ".img" files, whatever their order; other
// names and unreadable files only print.
TEST_F(Neural, ScanTakesTheLargestModel) {
    const std::string dir = path("scan");
    // The largest file, big.IMG at 9 MiB, has the wrong case, so a filter that ignored case would
    // answer 9 MiB instead of 3. The winner b.img is neither first nor last in the list.
    for (auto &[name, size] : std::vector<std::pair<std::string, int>>{{"a.img", 1 << 20}, {"b.img", 3 << 20},
                                                                       {".img", 2 << 20}, {"big.IMG", 9 << 20}})
        ASSERT_TRUE(dravik_test::make_ipu_model(dir + "/" + name, "ns_oldest", "bins=2 vbuf=" + std::to_string(size)));
    {
        // This one has the right suffix, so the scan does open it; its failure must print an error
        // and leave the maximum as it was.
        FILE *f = fopen((dir + "/broken.img").c_str(), "w");
        fputs("not a model\n", f);
        fclose(f);
    }
    StdoutCapture out;
    StderrCapture err;
    // any.img does not exist: the argument serves only to name the directory.
    EXPECT_EQ(ipu_helper_scan_model_dir((dir + "/any.img").c_str()), 3u << 20);
    const std::string text = out.text();
    // The line shows the running maximum after this model. As b.img is the largest, its own line
    // reads 0x300000 (3 << 20) in whatever order the directory is listed.
    EXPECT_NE(text.find("model name:" + dir + "/b.img,  IPU variable buffer size: 0x300000   "
                        "max_ipu_variable_buffersize: 0x300000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(dir + "/.img,"), std::string::npos);
    EXPECT_EQ(text.find("big.IMG"), std::string::npos);
    EXPECT_NE(err.text().find("Error: MI_IPU_GetOfflineModeStaticInfo failed.\n"), std::string::npos);

    // A directory that can't be opened answers 0, with a message on standard output rather than on
    // standard error.
    EXPECT_EQ(ipu_helper_scan_model_dir((g_dir + "/nowhere/m.img").c_str()), 0u);
    EXPECT_NE(out.text().find("\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xC4\xBF\xC2\xBC: " + g_dir + "/nowhere\n"),
              std::string::npos);
}

// Each step of the helper's set-up failing: its line, NULL, and nothing left behind.
TEST_F(Neural, HelperInitUnwindsEveryStep) {
    // The nth call of `call` after the injection fails with the injected code, and `line` must
    // then appear on standard error.
    struct Step {
        const char *call;
        int nth;
        const char *line;
    };
    // oldest.img has two inputs and two outputs, allocated in that order with one block each.
    // Allocation 2 is therefore input 1 and allocation 4 is output 1. The failing Mmap comes after
    // its own allocation has succeeded, so that block has to be released too.
    const std::vector<Step> steps = {
        {"MI_IPU_CreateDevice", 1, "Error: IPUCreateDevice failed.\n"},
        {"MI_IPU_CreateCHN", 1, "Error: IPUCreateChannel failed.\n"},
        {"MI_IPU_GetInOutTensorDesc", 1, "Error: MI_IPU_GetInOutTensorDesc failed.\n"},
        {"MI_SYS_MMA_Alloc", 2, "Error: IPU_Malloc for input tensor 1 failed.\n"},
        {"MI_SYS_Mmap", 1, "Error: IPU_Malloc for input tensor 0 failed.\n"},
        {"MI_SYS_MMA_Alloc", 4, "Error: IPU_Malloc for output tensor 1 failed.\n"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.call) + " #" + std::to_string(s.nth));
        // Starts the step on a fresh simulator, so that leftovers of one failure are not counted
        // against the next.
        sim_reset();
        sim_fault_inject(s.call, s.nth, -9);
        StdoutCapture out;
        StderrCapture err;
        EXPECT_EQ(ipu_helper_init(path("oldest.img").c_str(), 4096, ""), nullptr);
        EXPECT_NE(err.text().find(s.line), std::string::npos) << err.text();
        // Expected even when CreateDevice fails, so the size (4096 = 0x1000) must be printed
        // before the device is opened.
        EXPECT_NE(out.text().find("Info: Sigmastar IPU variable buffer size: 0x1000\n"), std::string::npos);
        expect_nothing_left();
    }
    // A size of 0 scans the directory: the largest model there (4096 bytes) sizes the device.
    sim_reset();
    StdoutCapture out;
    ipu_context_t *ipu = ipu_helper_init(path("oldest.img").c_str(), 0, "");
    ASSERT_NE(ipu, nullptr);
    EXPECT_EQ(sim_ipu_device_size(), 4096u);
    // One block for each of the two input and two output tensors.
    EXPECT_EQ(sim_sys_mma_live_blocks(), 4u);
    ipu_helper_destroy(ipu);
    expect_nothing_left();
    EXPECT_EQ(ipu_helper_init(path("missing.img").c_str(), 4096, ""), nullptr);
    expect_nothing_left();
}

// The noise twin feeds output i back into input i: hop h sees state h (and 2h).
TEST_F(Neural, NoiseBackendHistoriesAndState) {
    StdoutCapture quiet;
    ai_backend_config cfg = ipu_config(4096);
    // Both contexts stay open together and take turns hop by hop, so state leaking from one model
    // into the other would show in the sums below.
    void *oldest = sigmastar_ns_create_context(4, kFft, path("oldest.img").c_str(), &cfg);
    void *twin = sigmastar_ns_create_context(4, kFft, path("twin.img").c_str(), &cfg);
    ASSERT_NE(oldest, nullptr);
    ASSERT_NE(twin, nullptr);
    std::vector<float> out(kFft + 2);
    // The history holds three frames, so hops 0 and 1 still see zeros as the oldest one and hops 2
    // to 4 see it slide.
    for (int h = 0; h < 5; h++) {
        std::vector<float> in = spectrum(h, 1.0f);
        sigmastar_ns_process_internal(oldest, in.data(), out.data());
        // The model answers the oldest frame of its history: zeros at hops 0 and 1, then 100..109
        // at hop 2, which is the spectrum of hop 0.
        for (int i = 0; i < kFft + 2; i++) ASSERT_EQ(out[i], at(h, 2, 1.0f, i)) << "oldest, hop " << h << " value " << i;
        sigmastar_ns_process_internal(twin, in.data(), out.data());
        for (int k = 0; k < kBins; k++) {
            // The state starts at 0 and grows by one a hop. At hop 3, bin 0 is 400 + 3 = 403 for
            // the real part and 405 - 6 = 399 for the imaginary part.
            ASSERT_EQ(out[k], in[k] + (float)h) << "twin real, hop " << h;
            ASSERT_EQ(out[kBins + k], in[kBins + k] - 2.0f * (float)h) << "twin imaginary, hop " << h;
        }
    }
    sigmastar_ns_destroy_context(oldest);
    sigmastar_ns_destroy_context(twin);
    expect_nothing_left();
}

// The counter model: outputs 2 and 3 feed inputs 4 and 5; mic - ref + hop counters.
TEST_F(Neural, EchoBackendHistoriesAndState) {
    StdoutCapture quiet;
    ai_backend_config cfg = ipu_config(4096);
    void *plain = sigmastar_aec_create_context(4, kFft, path("plain.img").c_str(), &cfg);
    void *counter = sigmastar_aec_create_context(4, kFft, path("counter.img").c_str(), &cfg);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(counter, nullptr);
    std::vector<float> out(kFft + 2);
    for (int h = 0; h < 5; h++) {
        // The reference has another sign and scale than the microphone, so swapping the two inputs
        // would change the sums.
        std::vector<float> mic = spectrum(h, 1.0f), ref = spectrum(h, -0.5f);
        sigmastar_aec_process_internal(plain, mic.data(), ref.data(), out.data());
        for (int k = 0; k < kBins; k++) {
            // The two halves read different places of the histories: the real part takes the
            // newest microphone and the oldest reference frame, the imaginary part the middle
            // microphone and the newest reference frame. At hop 2, bin 0, that is 300 + 50 = 350
            // and 205 - 152.5 = 52.5.
            ASSERT_EQ(out[k], mic[k] - at(h, 2, -0.5f, k)) << "plain real, hop " << h;
            ASSERT_EQ(out[kBins + k], at(h, 1, 1.0f, kBins + k) + ref[kBins + k]) << "plain imaginary, hop " << h;
        }
        sigmastar_aec_process_internal(counter, mic.data(), ref.data(), out.data());
        for (int k = 0; k < kBins; k++) {
            // The real part gains 1 a hop and the imaginary part 3, which tells the two state
            // pairs apart. At hop 1, bin 0: 200 + 100 + 1 = 301, and 205 + 102.5 + 3 = 310.5.
            ASSERT_EQ(out[k], mic[k] - ref[k] + (float)h) << "counter real, hop " << h;
            ASSERT_EQ(out[kBins + k], mic[kBins + k] - ref[kBins + k] + 3.0f * (float)h) << "counter imag, hop " << h;
        }
    }
    sigmastar_aec_destroy_context(plain);
    sigmastar_aec_destroy_context(counter);
    expect_nothing_left();
}

// Models whose tensors do not fit what the backend writes and reads are refused at creation.
TEST_F(Neural, ModelsAgainstTheContract) {
    // `h` is a history of three frames, 15 floats or 60 bytes; `s` is one real or imaginary part,
    // 5 floats or 20 bytes.
    const std::string h = "1x" + std::to_string(3 * kBins), s = "1x" + std::to_string(kBins);
    struct Case {
        const char *what;
        bool aec;
        std::string ins, outs;
        const char *line;
    };
    // State tensors come in pairs of an input and an output of equal size. Echo inputs from 4 on
    // pair with outputs from 2 on, so 6 inputs need 4 outputs; noise inputs from 2 on pair with
    // the outputs of the same number, so 3 inputs need 3. The sizes in the messages are 4 bytes a
    // float: 1x9 is 36 bytes, 1x6 is 24.
    const std::vector<Case> cases = {
        {"echo: 3 inputs", true, h + "," + h + "," + h, s + "," + s, "needs at least 4 inputs"},
        {"echo: 6 inputs, 3 outputs", true, h + "," + h + "," + h + "," + h + ",1x4,1x4", s + "," + s + ",1x4",
         "6 input and 3 output tensors, needs at least 4 inputs and 4 outputs"},
        {"echo: history of another frame size", true, h + "," + h + ",1x9," + h, s + "," + s,
         "input tensor 2 (in2) holds 36 bytes, expected 60"},
        {"echo: spectrum output short", true, h + "," + h + "," + h + "," + h, s + ",1x4",
         "output tensor 1 (out1) holds 16 bytes, expected 20"},
        {"echo: state pair unequal", true, h + "," + h + "," + h + "," + h + ",1x4", s + "," + s + ",1x3",
         "state input tensor 4 (in4) holds 16 bytes"},
        {"noise: one input", false, h, s + "," + s, "needs at least 2 inputs"},
        {"noise: state without output", false, h + "," + h + ",1x4", s + "," + s, "and 3 outputs"},
        {"noise: output 0 too long", false, h + "," + h, "1x6," + s, "output tensor 0 (out0) holds 24 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim_reset();
        // The same file is rewritten for each case, so a case must be finished with its model
        // before the next begins.
        ASSERT_TRUE(dravik_test::make_ipu_model(path("contract.img"), "shapes", "ins=" + c.ins + " outs=" + c.outs));
        ai_backend_config cfg = ipu_config(1 << 20);
        StdoutCapture quiet;
        StderrCapture err;
        void *ctx = c.aec ? sigmastar_aec_create_context(4, kFft, path("contract.img").c_str(), &cfg)
                          : sigmastar_ns_create_context(4, kFft, path("contract.img").c_str(), &cfg);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_NE(err.text().find(c.line), std::string::npos) << err.text();
        expect_nothing_left();
    }
    // A model for another frame size (6 bins against 5).
    StdoutCapture quiet;
    StderrCapture err;
    ai_backend_config cfg = ipu_config(1 << 20);
    // Six bins make the history 3 x 6 x 4 = 72 bytes where 60 are expected.
    EXPECT_EQ(sigmastar_ns_create_context(4, kFft, path("bins6.img").c_str(), &cfg), nullptr);
    EXPECT_NE(err.text().find("expected 60"), std::string::npos);
}

// A failed inference turns the backend into a pass-through (the front end still answers 0)
// until a reset makes a new context.
TEST_F(Neural, FailedInferencePassesThroughUntilReset) {
    StdoutCapture quiet;
    ai_backend_config cfg = ipu_config(4096);
    ai_model_handle *ns = orvela_ai_ns_create(4, kFft, path("twin.img").c_str(), &cfg);
    ASSERT_NE(ns, nullptr);
    // The third inference from here is hop 2; hops 0 and 1 still run through the model.
    sim_fault_inject("MI_IPU_Invoke", 3, -5);
    std::vector<float> out(kFft + 2);
    for (int h = 0; h < 5; h++) {
        std::vector<float> in = spectrum(h, 1.0f);
        ASSERT_EQ(orvela_ai_ns_process(ns, in.data(), out.data()), 0);
        // Bin 0 goes 100, 201, then plain 300: from hop 2 on the counter is no longer added. Just
        // one inference was made to fail, yet hops 3 and 4 pass through as well, so the backend
        // does not try the model again by itself.
        const float expect0 = h < 2 ? in[0] + (float)h : in[0];
        EXPECT_EQ(out[0], expect0) << "hop " << h;
        if (h >= 2) {
            EXPECT_EQ(out, in) << "hop " << h;
        }
    }
    // Checked while the handle is still open: the tensors are released at the failure, not at
    // destroy.
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);  // the helper went with the failure
    ASSERT_EQ(orvela_ai_ns_reset(ns), 0);
    std::vector<float> in = spectrum(9, 1.0f);
    ASSERT_EQ(orvela_ai_ns_process(ns, in.data(), out.data()), 0);
    EXPECT_EQ(out[0], in[0]);  // fresh state: counter 0 again
    EXPECT_EQ(out[kBins + 1], in[kBins + 1]);
    orvela_ai_ns_destroy(ns);
    expect_nothing_left();
}

// Needs no lock: the callback runs inside put_features, on the thread that calls it, and the
// two-thread test reads the record after joining that thread.
struct SedSeen {
    int calls = 0;
    std::vector<float> probs;
    int classes = 0, frames = 0;
};

void on_sed(float *p, int classes, int frames, void *user) {
    auto *s = static_cast<SedSeen *>(user);
    s->calls++;
    s->classes = classes;
    s->frames = frames;
    // Copies the values, so the test does not lean on the tensor after the callback has returned.
    // Each call replaces the previous one, leaving the last window.
    s->probs.assign(p, p + classes * frames);
}

// Describes sed.img exactly. A stride of 20 ms over 10 ms frames is two frames, so with a window
// of four the inferences fall on frames 4, 6, 8 and so on, counted from 1.
sed_config sed_cfg() {
    sed_config c{};
    c.platform = 2;
    c.mels = 3;
    c.window_frames = 4;
    c.frame_ms = 10.0f;
    c.stride_ms = 20;  // every second frame once the window is full
    c.output_frames = 5;
    c.classes = 2;
    c.ipu_variable_buffersize = 4096;
    return c;
}

// The model sees the newest window mel by mel (oldest frame first in each row) and copies its
// first classes x frames values out; a failed inference is retried with the next frame.
TEST_F(Neural, SoundEventWindowAndRetry) {
    StdoutCapture quiet;
    sed_config cfg = sed_cfg();
    void *ctx = sigmastar_sed_backend_interface.create(path("sed.img").c_str(), &cfg);
    ASSERT_NE(ctx, nullptr);
    SedSeen seen;
    sigmastar_sed_backend_interface.set_callback(ctx, on_sed, &seen);
    // Mel m of frame t is 10t + m, so a value tells both its frame and its mel.
    auto frame = [](int t) { return std::vector<float>{(float)(10 * t), (float)(10 * t + 1), (float)(10 * t + 2)}; };
    // Three frames must give nothing and the fourth one call. The temporary vector lives until the
    // end of the statement, so its data pointer holds for the whole call.
    for (int t = 0; t < 4; t++) sigmastar_sed_backend_interface.put_features(ctx, frame(t).data(), 1, 3);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.classes, 2);
    EXPECT_EQ(seen.frames, 5);
    // Row m holds mel m of frames 0..3: 0,10,20,30, 1,11,21,31, 2,12...
    const std::vector<float> expect = {0, 10, 20, 30, 1, 11, 21, 31, 2, 12};
    // The output has 2 x 5 = 10 values against 12 in the input, so the copy stops at 12, which is
    // mel 2 of frame 1.
    EXPECT_EQ(seen.probs, expect);

    StderrCapture err;
    // The count starts at the injection, so 1 means the next inference although one has already
    // run.
    sim_fault_inject("MI_IPU_Invoke", 1, -3);
    // One frame after the last inference: half a stride, so nothing runs and the fault stays
    // pending for frame 5.
    sigmastar_sed_backend_interface.put_features(ctx, frame(4).data(), 1, 3);
    sigmastar_sed_backend_interface.put_features(ctx, frame(5).data(), 1, 3);  // due: fails
    EXPECT_EQ(seen.calls, 1);
    EXPECT_NE(err.text().find("Failed to invoke IPU, error: -3\n"), std::string::npos);
    // Without the retry the next inference would wait for a full stride, until frame 7. The failed
    // one must therefore not count as done.
    sigmastar_sed_backend_interface.put_features(ctx, frame(6).data(), 1, 3);  // retried at once
    ASSERT_EQ(seen.calls, 2);
    // The window has moved on with the retry: its first value is mel 0 of frame 3, that is 10 x 3.
    EXPECT_EQ(seen.probs[0], 30.0f);  // window of frames 3..6
    // A NULL context, NULL data and a count of 0 must simply return; so must set_callback and
    // destroy on NULL.
    sigmastar_sed_backend_interface.put_features(nullptr, frame(7).data(), 1, 3);
    sigmastar_sed_backend_interface.put_features(ctx, nullptr, 1, 3);
    sigmastar_sed_backend_interface.put_features(ctx, frame(7).data(), 0, 3);
    sigmastar_sed_backend_interface.set_callback(nullptr, on_sed, &seen);
    sigmastar_sed_backend_interface.destroy(ctx);
    sigmastar_sed_backend_interface.destroy(nullptr);
    expect_nothing_left();
    // The list ends with a NULL entry, and this build holds one backend.
    EXPECT_EQ(sed_backend_list[0], &sigmastar_sed_backend_interface);
    EXPECT_EQ(sed_backend_list[1], nullptr);
}

// A tagging model named as the sound-event model would be overrun: refused.
TEST_F(Neural, SoundEventModelAgainstTheContract) {
    struct Case {
        const char *what;
        int window, classes, frames;
        const char *line;
    };
    // The input must match exactly: windows of 5 and 3 frames need 60 and 36 bytes, and both are
    // refused against the 48 of the model. Three classes of 5 frames would read 60 bytes out of an
    // output of 40.
    const std::vector<Case> cases = {
        {"window longer than input 0", 5, 2, 5, "input tensor 0 (mel) holds 48 bytes"},
        {"window shorter than input 0", 3, 2, 5, "input tensor 0 (mel) holds 48 bytes"},
        {"more classes than output 0", 4, 3, 5, "output tensor 0 (probs) holds 40 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sed_config cfg = sed_cfg();
        cfg.window_frames = c.window;
        cfg.classes = c.classes;
        cfg.output_frames = c.frames;
        StdoutCapture quiet;
        StderrCapture err;
        EXPECT_EQ(sigmastar_sed_create_context(path("sed.img").c_str(), &cfg), nullptr);
        EXPECT_NE(err.text().find(c.line), std::string::npos) << err.text();
        expect_nothing_left();
    }
    sed_config cfg = sed_cfg();
    EXPECT_EQ(sigmastar_sed_create_context(nullptr, &cfg), nullptr);
    EXPECT_EQ(sigmastar_sed_create_context(path("sed.img").c_str(), nullptr), nullptr);
}

// Enough hops for the two threads to overlap, while the values (at most 2999, plus or minus 598)
// stay exact in a float.
const int kThreadHops = 300;

// The noise twin's outputs hop by hop (real part of bin 1 and imaginary part of bin 2): hop h
// answers its own frame plus h, and minus 2h.
void run_noise(void *ctx, std::vector<float> *seen) {
    std::vector<float> in(kFft + 2), out(kFft + 2);
    for (int h = 0; h < kThreadHops; h++) {
        for (int i = 0; i < kFft + 2; i++) in[i] = (float)(h * 10 + i);
        sigmastar_ns_process_internal(ctx, in.data(), out.data());
        // Subtracting the input leaves the model's state alone, so the record does not depend on
        // the signal.
        seen->push_back(out[1] - in[1]);
        seen->push_back(out[kBins + 2] - in[kBins + 2]);
    }
}

void run_events(void *ctx) {
    for (int t = 0; t < kThreadHops; t++) {
        // The three mels follow different courses over time, so rows mixed up in the window would
        // change the result.
        const float frame[3] = {(float)t, (float)t + 0.5f, -(float)t};
        sigmastar_sed_put_features(ctx, frame, 1, 3);
    }
}

// Two models on the one shared unit from two threads, as a neural noise suppressor on the
// caller's thread and the sound-event backend on an instance's worker run them: each sees only
// its own tensors and state.
TEST_F(Neural, NoiseAndSoundEventModelsShareTheUnitAcrossThreads) {
    StdoutCapture quiet;
    ai_backend_config cfg = ipu_config(4096);
    const sed_config sc = sed_cfg();

    // One thread after the other first: what each must see.
    std::vector<float> noise_alone;
    SedSeen events_alone;
    {
        void *ns = sigmastar_ns_create_context(4, kFft, path("twin.img").c_str(), &cfg);
        void *sed = sigmastar_sed_create_context(path("sed.img").c_str(), &sc);
        ASSERT_NE(ns, nullptr);
        ASSERT_NE(sed, nullptr);
        sigmastar_sed_set_callback(sed, on_sed, &events_alone);
        run_noise(ns, &noise_alone);
        run_events(sed);
        sigmastar_ns_destroy_context(ns);
        sigmastar_sed_destroy_context(sed);
    }
    ASSERT_EQ(noise_alone.size(), 2u * kThreadHops);
    // Checks the reference run against the known counters first; otherwise two equally wrong runs
    // would compare equal.
    for (int h = 0; h < kThreadHops; h++) {
        ASSERT_EQ(noise_alone[2 * h], (float)h);
        ASSERT_EQ(noise_alone[2 * h + 1], -2.0f * (float)h);
    }
    // 300 frames with a window of 4 and a stride of 2 give (300 - 4) / 2 + 1 = 149 inferences. The
    // bound keeps the comparison below from passing on an empty record.
    ASSERT_GT(events_alone.calls, 100);

    // Both at once.
    void *ns = sigmastar_ns_create_context(4, kFft, path("twin.img").c_str(), &cfg);
    // New contexts, because the state of the first run would shift the counters.
    void *sed = sigmastar_sed_create_context(path("sed.img").c_str(), &sc);
    ASSERT_NE(ns, nullptr);
    ASSERT_NE(sed, nullptr);
    SedSeen events;
    sigmastar_sed_set_callback(sed, on_sed, &events);
    std::vector<float> noise;
    // No ASSERT may stand between here and the join: it would return from the test with the thread
    // still joinable, and that ends the program.
    std::thread worker(run_events, sed);
    run_noise(ns, &noise);
    // The join comes before events is read and before the contexts are destroyed, since the worker
    // uses both.
    worker.join();
    EXPECT_EQ(noise, noise_alone);
    EXPECT_EQ(events.calls, events_alone.calls);
    EXPECT_EQ(events.probs, events_alone.probs);  // the last window
    sigmastar_ns_destroy_context(ns);
    sigmastar_sed_destroy_context(sed);
    expect_nothing_left();
}

// The front ends: only the neural unit's records exist; reset, configuration and NULLs.
TEST_F(Neural, FrontEnds) {
    // Types without a record still get a configuration; it is create that refuses them. The
    // configuration made for the echo canceller serves the noise suppressor too.
    for (uint32_t type : {0u, 1u, 3u}) {
        ai_backend_config cfg{};
        ASSERT_EQ(orvela_ai_aec_init_config(&cfg, (orvela_ai_platform)type), 0);
        EXPECT_EQ(cfg.ipu_variable_buffersize, 0u);
        StderrCapture err;
        EXPECT_EQ(orvela_ai_aec_create(4, kFft, path("plain.img").c_str(), &cfg), nullptr);
        EXPECT_EQ(orvela_ai_ns_create(4, kFft, path("oldest.img").c_str(), &cfg), nullptr);
        const std::string text = err.text();
        EXPECT_NE(text.find("AI AEC Error: Backend type " + std::to_string(type) + " not available or not compiled.\n"),
                  std::string::npos);
        EXPECT_NE(text.find("AI NS Error: Backend type " + std::to_string(type) + " not available or not compiled.\n"),
                  std::string::npos);
    }
    {
        StderrCapture err;
        ai_backend_config cfg = ipu_config();
        EXPECT_EQ(orvela_ai_aec_create(4, kFft, nullptr, &cfg), nullptr);
        EXPECT_EQ(orvela_ai_ns_create(4, kFft, "x.img", nullptr), nullptr);
        EXPECT_NE(err.text().find("AI AEC Error: Invalid config or model_path provided.\n"), std::string::npos);
        EXPECT_NE(err.text().find("AI NS Error: Invalid config or model_path provided.\n"), std::string::npos);
        StdoutCapture quiet;
        EXPECT_EQ(orvela_ai_ns_create(4, kFft, path("plain.img").c_str(), &cfg), nullptr);  // an echo model
        EXPECT_NE(err.text().find("AI NS Error: Failed to initialize backend type 2.\n"), std::string::npos);
        expect_nothing_left();
    }
    EXPECT_EQ(aec_backend_list[0], &sigmastar_backend_interface);
    EXPECT_EQ(aec_backend_list[1], nullptr);
    EXPECT_EQ(ns_backend_list[0], &ns_sigmastar_backend_interface);
    EXPECT_EQ(ns_backend_list[1], nullptr);

    StdoutCapture out;
    StderrCapture err;
    ai_backend_config cfg = ipu_config(4096);
    ai_model_handle *aec = orvela_ai_aec_create(4, kFft, path("counter.img").c_str(), &cfg);
    ASSERT_NE(aec, nullptr);
    EXPECT_NE(out.text().find("AI AEC Info: Initialized successfully with backend type 2.\n"), std::string::npos);
    // The 7s in the output show whether a refused call has written to it.
    std::vector<float> mic = spectrum(0, 1.0f), ref = spectrum(0, -1.0f), o(kFft + 2, 7.0f);
    EXPECT_EQ(orvela_ai_aec_process(aec, mic.data(), nullptr, o.data()), -1);
    EXPECT_EQ(o[0], 7.0f);
    EXPECT_EQ(orvela_ai_aec_process(nullptr, mic.data(), ref.data(), o.data()), -1);

    ai_backend_config other{1, 4096}, bigger = ipu_config(8192), got{};
    EXPECT_EQ(orvela_ai_aec_set_config(aec, &other), -1);
    EXPECT_NE(err.text().find("AI AEC Error: Cannot change platform type dynamically.\n"), std::string::npos);
    // The new size is stored and can be read back at once, whereas a change of platform is
    // refused.
    EXPECT_EQ(orvela_ai_aec_set_config(aec, &bigger), 0);
    ASSERT_EQ(orvela_ai_aec_get_config(aec, &got), 0);
    EXPECT_EQ(got.ipu_variable_buffersize, 8192u);
    EXPECT_EQ(orvela_ai_aec_get_config(aec, nullptr), -1);
    EXPECT_EQ(orvela_ai_aec_set_config(nullptr, &bigger), -1);

    // Reset re-opens the model with the new size; failing, the handle stays without context.
    ASSERT_EQ(orvela_ai_aec_reset(aec), 0);
    EXPECT_NE(out.text().find("AI AEC Info: Reset successfully.\n"), std::string::npos);
    sim_fault_inject("MI_IPU_CreateCHN", 1, -1);
    EXPECT_EQ(orvela_ai_aec_reset(aec), -1);
    EXPECT_NE(err.text().find("AI AEC Error: Failed to reset (reinitialize backend).\n"), std::string::npos);
    // After a failed reset the front end answers -1 and leaves the output alone, unlike a failed
    // inference, where it answers 0 and copies the input.
    EXPECT_EQ(orvela_ai_aec_process(aec, mic.data(), ref.data(), o.data()), -1);
    EXPECT_EQ(o[0], 7.0f);
    EXPECT_EQ(orvela_ai_aec_reset(nullptr), -1);
    // Destroy has to cope with a handle whose context is gone.
    orvela_ai_aec_destroy(aec);
    orvela_ai_aec_destroy(nullptr);
    EXPECT_NE(out.text().find("AI AEC Info: Destroyed successfully.\n"), std::string::npos);
    expect_nothing_left();
}

// A path longer than 511 characters reaches the backend whole at creation; the handle keeps
// 511 characters, and that shortened path is what a reset opens.
TEST_F(Neural, LongModelPathIsCutForReset) {
    // Grows in parts of 200 characters because a single file name may not exceed 255 on common
    // file systems. The 25 characters of g_dir become 628 after three rounds, so the cut at 511
    // falls inside the third part.
    std::string dir = g_dir;
    while (dir.size() < 520) dir += "/" + std::string(200, 'd');
    std::filesystem::create_directories(dir);
    const std::string full = dir + "/m.img";
    std::filesystem::copy_file(path("oldest.img"), full);
    StdoutCapture out;
    StderrCapture err;
    ai_backend_config cfg = ipu_config(4096);
    ai_model_handle *ns = orvela_ai_ns_create(4, kFft, full.c_str(), &cfg);
    ASSERT_NE(ns, nullptr);
    // 511 characters plus the terminating zero fill a buffer of 512.
    EXPECT_EQ(std::string(ns->model_path), full.substr(0, 511));
    // The shortened path ends in the middle of a directory name, where nothing exists, so the
    // reset can't open a model. The handle must still be destroyed afterwards.
    EXPECT_EQ(orvela_ai_ns_reset(ns), -1);
    orvela_ai_ns_destroy(ns);
    expect_nothing_left();
}

}  // namespace
