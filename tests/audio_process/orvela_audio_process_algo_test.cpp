// dravik-test-labels: threaded
#include "orvela_audio_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_process_ctx.h"
#include "dravik_test.h"
#include "processing_instance.h"

namespace {

using dravik_test::StdoutCapture;
using dravik_test::TempRoot;

// A 440 Hz tone at 16000 samples per second, on for 5000 of every 8000 samples, over noise and a
// constant offset that gives the notch something to remove. The seed is fixed, so equal arguments
// give the same signal within a run.
std::vector<int16_t> test_signal(size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 600.0);
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; i++) {
        double v = 1500.0 + 5000.0 * std::sin(2 * M_PI * 440.0 * (double)i / 16000.0) * (i % 8000 < 5000) +
                   noise(rng);
        // The value is clamped before rounding, so the conversion to 16 bits cannot overflow.
        x[i] = (int16_t)std::lround(std::max(-32768.0, std::min(32767.0, v)));
    }
    return x;
}

// Runs a whole signal through an instance in caller blocks of the configured length.
std::vector<int16_t> run(void *h, const std::vector<int16_t> &mic, int framelen, const std::vector<int16_t> *ref = nullptr) {
    std::vector<int16_t> out(mic.size());
    // A tail shorter than one block is not processed and stays zero in the result, so callers that
    // compare whole vectors pick lengths that divide evenly.
    for (size_t pos = 0; pos + (size_t)framelen <= mic.size(); pos += (size_t)framelen)
        EXPECT_EQ(orvela_audio_process_algo_process(h, &mic[pos], ref ? &(*ref)[pos] : nullptr, &out[pos]), 0);
    return out;
}

// Keeps the length: zeros come in at the front and the last d samples fall off, so {1, 2, 3}
// delayed by 1 becomes {0, 1, 2}.
std::vector<int16_t> delayed(const std::vector<int16_t> &x, size_t d) {
    std::vector<int16_t> y(x.size(), 0);
    for (size_t i = d; i < x.size(); i++) y[i] = x[i - d];
    return y;
}

// Ends in a newline so that a test can append another key=value line directly.
const char kNoChain[] = "enable_dsp_ns=0\nenable_noise_gate=0\nenable_limiter=0\n";

// The expected block length, whether it differs from the caller's length, and the hop pre-load for
// one configuration text.
struct LengthCase {
    const char *config;
    int len, reblocking, null_size;
};

TEST(ProcessingInstance, InternalLengthReblockingAndNullSize) {
    // Short lengths are raised to 256, and enable_afs or enable_pre_agc then asks for a multiple
    // of 160: 100 gives 256, or 320 with enable_afs, and 700 gives 800. The pre-loads equal 256
    // minus the greatest common divisor of the length and 256: for 640 that is 256 - 128 = 128,
    // for 300 it is 256 - 4 = 252.
    const LengthCase computed[] = {
        {"input_audio_framelen=640", 640, 0, 128},
        {"input_audio_framelen=100", 256, 1, 0},
        {"input_audio_framelen=100\nenable_afs=1", 320, 1, 192},
        {"input_audio_framelen=700\nenable_pre_agc=1", 800, 1, 224},
        {"input_audio_framelen=640\nenable_pre_agc=1", 640, 0, 128},
        {"input_audio_framelen=160", 256, 1, 0},
        {"input_audio_framelen=300", 300, 0, 252},
    };
    for (const LengthCase &lc : computed) {
        SCOPED_TRACE(lc.config);
        audio_process_config c;
        set_default_config(&c);
        parse_config_text(lc.config, &c);
        const int len = audio_process_block_length(&c);
        EXPECT_EQ(len, lc.len);
        EXPECT_EQ(len != c.input_audio_framelen, lc.reblocking != 0);
        EXPECT_EQ(audio_process_null_size(len, c.shift_size), lc.null_size);
    }
    // The same table again through a real instance, so that the helper functions and what init
    // prints and allocates cannot drift apart.
    for (const LengthCase &lc : computed) {
        SCOPED_TRACE(lc.config);
        StdoutCapture out;
        Instance inst(lc.config);
        ASSERT_NE(inst.h, nullptr);
        EXPECT_EQ(inst.error, 0);
        // The whole printed line is matched, including the space before the newline, so a change
        // to its wording or spacing fails here.
        char line[128];
        snprintf(line, sizeof(line), "null_size:%d, algo_process_len:%d, shift_size:256 \n", lc.null_size, lc.len);
        EXPECT_NE(out.text().find(line), std::string::npos) << out.text();
        EXPECT_EQ(inst.ctx()->reblocking, lc.reblocking);
        // The re-blocking buffer exists exactly when the caller's length and the internal length
        // differ.
        EXPECT_EQ(inst.ctx()->mic_block != nullptr, lc.reblocking != 0);
    }
}

TEST(ProcessingInstance, FixedLatencyOfTheRoad) {
    // The parts add up: re-blocking costs one internal block, the hop pre-load its own size and
    // the STFT 256. The last case keeps the noise gate and the limiter, which add no delay, so
    // only the 256 of re-blocking remains.
    const struct {
        const char *config;
        int latency;
    } cases[] = {
        {"", 384},                                       // hop pre-load 128 + STFT 256
        {"input_audio_framelen=160", 512},               // one re-blocked block of 256 + STFT 256
        {"input_audio_framelen=300", 252 + 256},
        {kNoChain, 0},
        {"input_audio_framelen=160\nenable_dsp_ns=0", 256},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        // Defaults go in first because the text sets only the keys it names.
        audio_process_config cfg;
        set_default_config(&cfg);
        parse_config_text(c.config, &cfg);
        EXPECT_EQ(audio_process_latency(&cfg), c.latency);
    }
}

TEST(ProcessingInstance, InitPrintsTheVersionAndLogsAtInfoWithTimeStamps) {
    EXPECT_STREQ(orvela_audio_process_algo_get_version(), "1.0.0_202511101230_9f8c3cb3\n");
    EXPECT_EQ(orvela_audio_process_algo_show_help(), 0);
    StdoutCapture out;
    {
        // The inner scope ends the instance before the output is read, so the text covers its
        // whole life.
        Instance inst("spl_size=5");
        ASSERT_NE(inst.h, nullptr);
    }
    const std::string text = out.text();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the version is the first thing printed.
    EXPECT_EQ(text.rfind("1.0.0_202511101230_9f8c3cb3\n \n", 0), 0u) << text;
    // The leading bracket closes the time stamp, so its presence is checked without knowing the
    // time.
    EXPECT_NE(text.find("] [INFO] key:spl_size, value:5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] [INFO] 1.0.0_202511101230_9f8c3cb3\n\n"), std::string::npos) << text;
}

struct RefusedCase {
    const char *config;
    const char *key;  // named on the ERROR line
};

TEST(ProcessingInstance, RefusedConfigurationsAnswer401AndNameTheKey) {
    // Each row breaks one rule, and the key is the one the message has to blame: with a shift of
    // 600 and a frame of 512 it is the shift, with 250 and 500 it is the frame. The last row shows
    // that the shift is checked even when the chain is off.
    const RefusedCase cases[] = {
        {"input_audio_sample_rate=8000", "input_audio_sample_rate:8000"},
        {"input_audio_channel=2", "input_audio_channel:2"},
        {"shift_size=0", "shift_size"},
        {"shift_size=-256", "shift_size"},
        {"shift_size=512", "shift_size"},
        {"shift_size=600\nframe_size=512", "shift_size"},
        {"frame_size=500\nshift_size=250", "frame_size"},
        {"frame_size=1024", "frame_size"},
        {"frame_size=0", "frame_size"},
        {"dc_notch_radius=1", "dc_notch_radius"},
        {"dc_notch_radius=0", "dc_notch_radius"},
        {"dc_notch_radius=-0.5", "dc_notch_radius"},
        {"dc_notch_radius=1.5", "dc_notch_radius"},
        {"dc_notch_radius=nan", "dc_notch_radius"},
        {"input_audio_framelen=0", "input_audio_framelen"},
        {"input_audio_framelen=-640", "input_audio_framelen"},
        {"shift_size=0\nenable_dsp_ns=0\nenable_noise_gate=0\nenable_limiter=0", "shift_size"},
    };
    for (const RefusedCase &rc : cases) {
        SCOPED_TRACE(rc.config);
        StdoutCapture out;
        Instance inst(rc.config);
        EXPECT_EQ(inst.h, nullptr);
        EXPECT_EQ(inst.error, ORVELA_AUDIO_PROCESS_ERR_CONFIG);
        const std::string text = out.text();
        const size_t at = text.find("[ERROR] ");
        // The search for the key starts at the error line because parsing has already logged each
        // key at INFO level; searching from the beginning would succeed without any error naming
        // it.
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find(rc.key, at), std::string::npos) << text;
        orvela_log_error("after the refusal");  // logging was switched off with the instance
        EXPECT_EQ(out.text().find("after the refusal"), std::string::npos);
    }
    // Without a chain, frame_size is not used and is not checked.
    for (const char *frame : {"frame_size=3", "frame_size=0", "frame_size=-1"}) {
        SCOPED_TRACE(frame);
        Instance unused(std::string(kNoChain) + frame);
        EXPECT_NE(unused.h, nullptr);
        EXPECT_EQ(unused.error, 0);
    }
}

// Lengths near the int range: the block length and the hop pre-load are computed without
// overflow, and a length no int can hold is refused like any other bad value.
TEST(ProcessingInstance, LengthsNearTheIntRange) {
    // The pre-load is the shift minus the greatest common divisor of length and shift. 2147483646
    // and 256 share a factor of 2, which gives 254; 2147483000 is a multiple of 1000, which gives
    // 0; 2147483001 shares no factor with 1000, which gives 999.
    EXPECT_EQ(audio_process_null_size(2147483646, 256), 254);
    EXPECT_EQ(audio_process_null_size(2147483000, 1000), 1000 - 1000);
    EXPECT_EQ(audio_process_null_size(2147483001, 1000), 999);
    audio_process_config c;
    set_default_config(&c);
    c.input_audio_framelen = 2147483600;
    EXPECT_EQ(audio_process_block_length(&c), 2147483600);
    c.enable_pre_agc = 1;
    // The multiple of 160 below 2147483600 is 2147483520, and the next one, 2147483680, is above
    // the largest int, 2147483647. The answer 0 marks that there is no usable length, and init
    // turns it into a configuration error, as the first case below shows.
    EXPECT_EQ(audio_process_block_length(&c), 0) << "the next multiple of 160 exceeds the int range";
    const RefusedCase cases[] = {
        {"input_audio_framelen=2147483600\nenable_pre_agc=1", "input_audio_framelen"},
        {"shift_size=2147483600\nenable_dsp_ns=0\nenable_noise_gate=0\nenable_limiter=0", "shift_size"},
    };
    for (const RefusedCase &rc : cases) {
        SCOPED_TRACE(rc.config);
        StdoutCapture out;
        Instance inst(rc.config);
        EXPECT_EQ(inst.h, nullptr);
        EXPECT_EQ(inst.error, ORVELA_AUDIO_PROCESS_ERR_CONFIG);
        const size_t at = out.text().find("[ERROR] ");
        ASSERT_NE(at, std::string::npos) << out.text();
        EXPECT_NE(out.text().find(rc.key, at), std::string::npos) << out.text();
    }
    // A length that fits but whose rings cannot be made: init answers promptly, out of memory.
    StdoutCapture out;
    Instance huge("input_audio_framelen=2147483646");
    EXPECT_EQ(huge.h, nullptr);
    EXPECT_EQ(huge.error, ORVELA_AUDIO_PROCESS_ERR_MEMORY);
    // The sizes are printed even though init fails, so the configuration was accepted and the
    // failure came later, from memory.
    EXPECT_NE(out.text().find("null_size:254, algo_process_len:2147483646, shift_size:256 \n"), std::string::npos);
}

TEST(ProcessingInstance, NullConfigurationAndFileMode) {
    // Starts at a value that is neither success nor the expected error, so each check shows that
    // init wrote it.
    int error = 1;
    EXPECT_EQ(orvela_audio_process_algo_init(nullptr, 0, &error), nullptr);
    EXPECT_EQ(error, ORVELA_AUDIO_PROCESS_ERR_NULL);
    // The error pointer is optional: a null one must not stop init from answering.
    EXPECT_EQ(orvela_audio_process_algo_init(nullptr, 1, nullptr), nullptr);
    TempRoot root;
    root.write_file("/mnt/data/asp.txt", "input_audio_framelen=160\n");
    // The second argument of 1 makes init read the first as a file path instead of as
    // configuration text.
    void *h = orvela_audio_process_algo_init(root.path("/mnt/data/asp.txt").c_str(), 1, &error);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(static_cast<audio_process_ctx *>(h)->algo_process_len, 256);
    EXPECT_EQ(orvela_audio_process_algo_uninit(h), 0);
    // A file that cannot be opened keeps the defaults.
    StdoutCapture out;
    h = orvela_audio_process_algo_init(root.path("/mnt/data/none.txt").c_str(), 1, &error);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(out.text().find("[ERROR] Failed to open file"), std::string::npos);
    // 640 is the default length, in contrast to the 256 that the readable file led to above.
    EXPECT_EQ(static_cast<audio_process_ctx *>(h)->algo_process_len, 640);
    EXPECT_EQ(orvela_audio_process_algo_uninit(h), 0);
    EXPECT_EQ(orvela_audio_process_algo_uninit(nullptr), ORVELA_AUDIO_PROCESS_ERR_NULL);
}

TEST(ProcessingInstance, SmallEntryPointAnswers) {
    Instance inst("");
    ASSERT_NE(inst.h, nullptr);
    // Does nothing; the registration calls below need a non-null function only to get past the
    // null check.
    auto cb = [](int, const char *, int, void *) {};
    EXPECT_EQ(orvela_audio_process_algo_set_callback(nullptr, 1, cb, nullptr), -3);
    EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 1, nullptr, nullptr), -2);
    // Types 1 and 2 are known but answer -5 under the default configuration, while the unknown
    // type 3 gets -2, the same answer as a missing callback.
    EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 1, cb, nullptr), -5);
    EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 2, cb, nullptr), -5);
    EXPECT_EQ(orvela_audio_process_algo_set_callback(inst.h, 3, cb, nullptr), -2);
    EXPECT_EQ(orvela_audio_process_algo_set_parameter(inst.h, "x", 1), 0);
    EXPECT_EQ(orvela_audio_process_algo_set_parameter(inst.h, nullptr, 1), -3);
    EXPECT_EQ(orvela_audio_process_algo_set_parameter(nullptr, "x", 1), -3);
    EXPECT_EQ(orvela_audio_process_algo_get_parameter(inst.h, "noise_meter"), nullptr) << "no level meter";
    EXPECT_EQ(orvela_audio_process_algo_get_parameter(inst.h, nullptr), nullptr);
    EXPECT_EQ(orvela_audio_process_algo_get_parameter(nullptr, "noise_meter"), nullptr);
}

TEST(ProcessingInstance, TwoInstancesShareLogging) {
    StdoutCapture out;
    Instance first("");
    // The log level belongs to the process, not to an instance. Raising it here would hide the
    // INFO line below unless the second init put it back.
    orvela_log_set_level(ORVELA_LOG_LEVEL_ERROR);
    Instance second("");  // resets logging: INFO, standard output, time stamps
    ASSERT_TRUE(first.h && second.h);
    orvela_log_info("shared line");
    EXPECT_NE(out.text().find("] [INFO] shared line\n"), std::string::npos);
    orvela_audio_process_algo_uninit(first.h);
    // The handle is dead after the explicit uninit, so it is cleared to keep the wrapper from
    // using it again.
    first.h = nullptr;
    orvela_log_error("after the first uninit");  // off for both
    EXPECT_EQ(out.text().find("after the first uninit"), std::string::npos);
    std::vector<int16_t> mic(640, 100), o(640);
    // Ending the first instance switches logging off for both but must leave the audio state of
    // the second one working.
    EXPECT_EQ(orvela_audio_process_algo_process(second.h, mic.data(), nullptr, o.data()), 0);
}

// A slow task is running on the instance's worker and another waits behind it: uninit joins
// the first and releases the second's argument without running it.
TEST(ProcessingInstance, UninitJoinsTheWorkerAndDropsWhatWaits) {
    Instance inst("");
    ASSERT_NE(inst.h, nullptr);
    struct Slow {
        std::atomic<bool> started{false}, finished{false};
        static int run(void *a) {
            Slow *s = static_cast<Slow *>(a);
            s->started = true;
            // Volatile keeps the compiler from removing the loop, which has to last long enough
            // for uninit to be called while it runs.
            volatile double acc = 0;
            for (int i = 0; i < 3000000; i++) acc = acc + std::sqrt((double)i);
            s->finished = true;
            return 0;
        }
    } slow;
    // Static so that the lambda below can count without a capture; with one it would not convert
    // to the function pointer submit takes.
    static std::atomic<int> ran{0};
    ASSERT_NE(orvela_async_task_submit(inst.ctx()->task_queue, Slow::run, nullptr, &slow, 5), 0u);
    while (!slow.started) std::this_thread::yield();
    // The waiting task's done function is what frees this block, so a dropped task whose done
    // function was skipped would leak it.
    char *payload = static_cast<char *>(malloc(1280));
    ASSERT_NE(orvela_async_task_submit(
                  inst.ctx()->task_queue, [](void *) { return ran++, 0; },
                  [](void *arg, int) { free(arg); }, payload, 0),
              0u);
    EXPECT_EQ(orvela_audio_process_algo_uninit(inst.h), 0);
    inst.h = nullptr;
    // The flag is set at the end of the slow task, so finding it set right after uninit shows that
    // uninit waited.
    EXPECT_TRUE(slow.finished);
    EXPECT_EQ(ran.load(), 0);
}

TEST(BlockRoad, NullBuffersAnswerMinus3AndLeaveOutAlone) {
    Instance inst("");
    ASSERT_NE(inst.h, nullptr);
    // The output is filled with 77 so that any write to it by a refused call would show.
    std::vector<int16_t> mic(640, 1), out(640, 77);
    EXPECT_EQ(orvela_audio_process_algo_process(nullptr, mic.data(), mic.data(), out.data()), -3);
    EXPECT_EQ(orvela_audio_process_algo_process(inst.h, nullptr, mic.data(), out.data()), -3);
    EXPECT_EQ(orvela_audio_process_algo_process(inst.h, mic.data(), mic.data(), nullptr), -3);
    for (int16_t v : out) ASSERT_EQ(v, 77);
}

TEST(BlockRoad, OnlyTheNotchGivesTheNotchedBlock) {
    const std::vector<int16_t> mic = test_signal(640 * 20);
    Instance inst(kNoChain);
    ASSERT_NE(inst.h, nullptr);
    // With the chain off and no re-blocking there is no delay, so the output must match the
    // notched input sample for sample from the first one on.
    EXPECT_EQ(run(inst.h, mic, 640), notch(mic));
    Instance other(std::string(kNoChain) + "dc_notch_radius=0.5");
    EXPECT_EQ(run(other.h, mic, 640), notch(mic, 0.5f));
}

// Re-blocking to 256 samples delays the caller's stream by exactly one internal block.
TEST(BlockRoad, ReblockingLagsByOneInternalBlock) {
    // The length is 12800, ten times 1280, the smallest length that both 160 and 256 divide. Both
    // runs therefore process the whole signal, in 80 and 50 blocks.
    const std::vector<int16_t> mic = test_signal(160 * 256 / 32 * 10);
    Instance direct(std::string(kNoChain) + "input_audio_framelen=256");
    Instance reblocked(std::string(kNoChain) + "input_audio_framelen=160");
    ASSERT_TRUE(direct.h && reblocked.h);
    const std::vector<int16_t> a = run(direct.h, mic, 256);
    const std::vector<int16_t> b = run(reblocked.h, mic, 160);
    EXPECT_EQ(a, notch(mic));
    EXPECT_EQ(b, delayed(a, 256));
}

// The DSP chain composed by hand from the modules: notch, 128 samples of silence, then per
// 256-sample hop the STFT, the suppressor and the inverse STFT.
std::vector<int16_t> dsp_chain_by_hand(const std::vector<int16_t> &mic) {
    // Cut to the input's length, so the last 128 notched samples drop out.
    std::vector<int16_t> x = delayed(notch(mic), 128);
    orvela_stft_processor_cfg sc;
    orvela_stft_processor_cfg_init(&sc);
    sc.frame_size = 512;
    sc.hop_size = 256;
    sc.sqrt_window = 1;
    orvela_stft_processor *stft = orvela_stft_processor_create(&sc);
    orvela_msr_ns_cfg nc;
    orvela_msr_ns_cfg_init(&nc);
    nc.hop_count = 256;
    nc.sample_rate = 16000;
    nc.min_gain = 0.44f;
    orvela_msr_ns *ns = orvela_msr_ns_create(&nc);
    std::vector<int16_t> y(x.size(), 0);
    // The spectrum of a 512-sample frame has 257 bins, each stored as two floats, hence 514.
    std::vector<float> hop(256), spec(514), out(256);
    // Both modules carry state from hop to hop, so they are created once outside the loop and must
    // see the hops in order.
    for (size_t pos = 0; pos + 256 <= x.size(); pos += 256) {
        for (int i = 0; i < 256; i++) hop[i] = audio_process_sample_to_float(x[pos + i]);
        orvela_stft_processor_forward(stft, hop.data(), spec.data());
        orvela_msr_ns_process(ns, spec.data(), 1, 0);
        orvela_stft_processor_inverse(stft, spec.data(), out.data());
        // Written at the position the hop was read from, so the 256 samples of STFT delay appear
        // in the result by themselves.
        for (int i = 0; i < 256; i++) y[pos + i] = audio_process_float_to_sample(out[i]);
    }
    orvela_stft_processor_destroy(stft);
    orvela_msr_ns_destroy(ns);
    return y;
}

TEST(BlockRoad, DspChainEqualsItsModulesComposedByHand) {
    const std::vector<int16_t> mic = test_signal(640 * 25, 3);
    Instance inst("enable_dsp_tone_detector=0\nenable_noise_gate=0\nenable_limiter=0");
    ASSERT_NE(inst.h, nullptr);
    // At the defaults the blocks take 3 and 2 hops in turn, starting with 3.
    std::vector<int16_t> out(mic.size());
    for (size_t pos = 0, k = 0; pos < mic.size(); pos += 640, k++) {
        // The microphone signal is also passed as the echo reference. The chain built by hand has
        // no such input, so the match also shows that the reference changes nothing in this
        // configuration.
        ASSERT_EQ(orvela_audio_process_algo_process(inst.h, &mic[pos], &mic[pos], &out[pos]), 0);
        // The first block finds 128 samples of silence in the ring: 128 + 640 = 768 is three hops
        // with nothing left. The next 640 give two hops and leave 128, which brings the cycle back
        // to its start.
        EXPECT_EQ(audio_ring_buffer_get_length(&inst.ctx()->mic_hop_ring), k % 2 ? 128 : 0);
    }
    const std::vector<int16_t> expected = dsp_chain_by_hand(mic);
    // The input has 16000 samples. The 62 whole hops end at 15872, so the end of the expected
    // signal stays zero; leaving out the last 384 samples keeps the comparison clear of it.
    const size_t usable = mic.size() - 384;  // the hand chain stops at its last whole hop
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + usable, expected.begin()));
    // The suppressor did something: the output is not just the notched input delayed.
    EXPECT_NE(out, delayed(notch(mic), 384));
}

// A stage whose module is missing (its handle NULL) leaves the spectrum as it was, so with the
// suppressor and the tone detector gone the chain is the STFT pair alone: the notched input
// delayed by the hop pre-load (128) and the STFT (256).
TEST(BlockRoad, WithoutSuppressorTheChainDelaysTheNotchedInputBy384) {
    const std::vector<int16_t> mic = test_signal(640 * 20, 4);
    Instance inst("enable_dsp_tone_detector=0\nenable_noise_gate=0\nenable_limiter=0");
    ASSERT_NE(inst.h, nullptr);
    // The instance owns its modules, so after destroying one by hand the pointer has to be
    // cleared, or uninit would destroy it a second time.
    orvela_msr_ns_destroy(inst.ctx()->msr_ns);
    inst.ctx()->msr_ns = nullptr;
    orvela_tone_detector_destroy(inst.ctx()->tone_detector);
    inst.ctx()->tone_detector = nullptr;
    // Equality to the sample holds because the STFT pair rebuilds its input closely enough for
    // rounding to restore the same 16-bit values.
    EXPECT_EQ(run(inst.h, mic, 640), delayed(notch(mic), 384));
}

// A transform that fails passes its hop through untransformed and says so once.
TEST(BlockRoad, FailedTransformPassesTheHopAndLogsOnce) {
    const std::vector<int16_t> mic = test_signal(640 * 10, 6);
    Instance inst("enable_dsp_tone_detector=0\nenable_noise_gate=0\nenable_limiter=0");
    ASSERT_NE(inst.h, nullptr);
    orvela_stft_processor_destroy(inst.ctx()->mic_stft);
    inst.ctx()->mic_stft = nullptr;
    StdoutCapture out;
    // Only the pre-load of 128 is left of the usual 384, since a hop that is not transformed
    // misses the 256 samples of the STFT.
    EXPECT_EQ(run(inst.h, mic, 640), delayed(notch(mic), 128));
    const std::string text = out.text();
    const size_t first = text.find("[ERROR] STFT analysis failed");
    EXPECT_NE(first, std::string::npos) << text;
    // The signal gives 25 hops and the analysis fails on each one, so finding no second error
    // shows that the message is not repeated per hop.
    EXPECT_EQ(text.find("[ERROR]", first + 1), std::string::npos) << text;
}

TEST(BlockRoad, DefaultRoadRunsWithAndWithoutAnEchoReference) {
    const std::vector<int16_t> mic = test_signal(640 * 30, 5);
    // A missing reference must act exactly like a silent one, which the two separate instances
    // compare from the same fresh state.
    const std::vector<int16_t> silence(mic.size(), 0);
    Instance a(""), b("");
    ASSERT_TRUE(a.h && b.h);
    const std::vector<int16_t> with_null = run(a.h, mic, 640);
    const std::vector<int16_t> with_zero = run(b.h, mic, 640, &silence);
    EXPECT_EQ(with_null, with_zero);
    double energy = 0;
    for (int16_t v : with_null) energy += (double)v * v;
    // Two silent outputs would also be equal, so this makes sure that the comparison above had a
    // signal to work on.
    EXPECT_GT(energy, 0.0);
    // Re-blocked default chain: 100-sample caller blocks.
    Instance small("input_audio_framelen=100");
    ASSERT_NE(small.h, nullptr);
    // Reused for each block, because this part checks only that the calls succeed and not what
    // they produce.
    std::vector<int16_t> o(100);
    for (size_t pos = 0; pos + 100 <= mic.size(); pos += 100)
        ASSERT_EQ(orvela_audio_process_algo_process(small.h, &mic[pos], nullptr, o.data()), 0);
}

TEST(BlockRoad, BlockTailEqualsItsModulesComposedByHand) {
    const std::vector<int16_t> mic = test_signal(640 * 12, 9);
    Instance inst("enable_dsp_ns=0\nenable_pre_de_emphasis=1\nemphasis_alpha=0.9");
    ASSERT_NE(inst.h, nullptr);
    const std::vector<int16_t> out = run(inst.h, mic, 640);

    // The order below is part of what is tested: notch, pre-emphasis on the 16-bit samples,
    // conversion to float, de-emphasis, limiter, noise gate, conversion back. The limiter and the
    // gate depend on level, so swapping them could change the result.
    std::vector<int16_t> x = notch(mic);
    orvela_preemphasis_cfg ec{0.9f};
    orvela_preemphasis *e = orvela_preemphasis_create(&ec);
    orvela_limiter_cfg lc;
    orvela_limiter_cfg_init(&lc);
    // The configuration above sets none of the limiter or gate values, so these have to equal the
    // instance's defaults; if a default changes, they must change with it.
    lc.desired_amplitude = 0.75f;
    lc.cap_max = 40;
    lc.threshold_ratio = 0.55f;
    lc.cap_growth = 1.01f;
    lc.cap_decay = 0.99f;
    orvela_limiter *l = orvela_limiter_create(&lc);
    orvela_noise_gate_cfg gc;
    orvela_noise_gate_cfg_init(&gc);
    gc.threshold = 0.001f;
    gc.closed_gain = 0.1f;
    orvela_noise_gate *g = orvela_noise_gate_create(&gc);
    std::vector<int16_t> expected(mic.size());
    std::vector<float> f(640);
    for (size_t pos = 0; pos < mic.size(); pos += 640) {
        // One object serves both the pre-emphasis here and the de-emphasis below, and like the
        // limiter and the gate it lives across blocks so that its state carries over as in the
        // instance.
        orvela_preemphasis_process_int16(e, &x[pos], &x[pos], 640);
        for (int i = 0; i < 640; i++) f[i] = audio_process_sample_to_float(x[pos + i]);
        orvela_deemphasis_process_float(e, f.data(), f.data(), 640);
        orvela_limiter_process(l, f.data(), 640, -1);
        orvela_noise_gate_process(g, f.data(), 640, -1);
        for (int i = 0; i < 640; i++) expected[pos + i] = audio_process_float_to_sample(f[i]);
    }
    orvela_preemphasis_destroy(e);
    orvela_limiter_destroy(l);
    orvela_noise_gate_destroy(g);
    EXPECT_EQ(out, expected);
}

TEST(BlockRoad, SampleScalingClampsThenRoundsHalfToEven) {
    struct Case {
        // Given in sample units for readability; the check divides by 32768, a power of two, so
        // the exact halves are still halves when the function scales them back.
        float scaled;
        int16_t expected;
    };
    // A half goes to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. Values past
    // either end stop at 32767 or -32768 instead of wrapping round.
    const Case cases[] = {{0.5f, 0},      {-0.5f, 0},       {1.5f, 2},        {-1.5f, -2},      {2.5f, 2},
                          {-2.5f, -2},    {32766.6f, 32767}, {32767.0f, 32767}, {40000.0f, 32767},
                          {-32768.0f, -32768}, {-40000.0f, -32768}, {-32767.5f, -32768}, {0.49f, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scaled);
        EXPECT_EQ(audio_process_float_to_sample(c.scaled / 32768.0f), c.expected);
    }
    // NaN passes through ordinary comparisons without being clamped, so it needs a defined answer,
    // which is silence.
    EXPECT_EQ(audio_process_float_to_sample(NAN), 0);
    // A float holds any 16-bit value divided by 32768 exactly, so the round trip must return the
    // same sample, the two extremes included.
    for (int s : {-32768, -1, 0, 1, 12345, 32767})
        EXPECT_EQ(audio_process_float_to_sample(audio_process_sample_to_float((int16_t)s)), s);
}

}  // namespace
