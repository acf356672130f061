// The feedback suppressor on the block road: its set-up and release, what it does to a tone,
// to speech and to a howling closed loop, and how the road passes chunks it cannot process.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "processing_instance.h"
#include "../../tools/howl_loop.h"

using dravik_test::StdoutCapture;

namespace {

// The suppressor alone after the DC notch, as in the howling loop.
const std::string kAfsOnly = howl::road_config(true);

// Times are turned into samples at 16 kHz, so 0.2 s gives 3200; amplitude is the peak, not the
// RMS.
std::vector<int16_t> tone(double hz, double amplitude, double seconds) {
    std::vector<int16_t> x((size_t)(seconds * 16000));
    for (size_t i = 0; i < x.size(); i++) x[i] = (int16_t)lrint(amplitude * sin(2.0 * M_PI * hz * (double)i / 16000.0));
    return x;
}

// Feeds the signal block by block through a fresh instance and returns only whole blocks, so a
// remainder at the end of mic is left out. With keep set, the instance outlives the call and the
// caller must delete it; this lets a test look at the filters the signal left behind. If the
// instance has no handle, the failure is recorded and the output stays zero.
std::vector<int16_t> run(const std::string &config, const std::vector<int16_t> &mic, int block = 640,
                         Instance **keep = nullptr) {
    Instance *inst = new Instance(config);
    EXPECT_NE(inst->h, nullptr);
    std::vector<int16_t> out(mic.size() / (size_t)block * (size_t)block);
    for (size_t pos = 0; inst->h && pos + (size_t)block <= mic.size(); pos += (size_t)block)
        EXPECT_EQ(orvela_audio_process_algo_process(inst->h, &mic[pos], nullptr, &out[pos]), 0);
    if (keep)
        *keep = inst;
    else
        delete inst;
    return out;
}

double rms(const std::vector<int16_t> &x, size_t from, size_t to) { return howl::rms(x, from, to); }

// The walk is bounded by both the active count and the end of the list, so neither a stale link
// after the last counted filter nor a short list is followed too far.
bool has_notch(const HowlingFPool *pool, int bin) {
    const HowlingFilter *f = pool->active->head;
    for (int i = 0; i < pool->active->count && f; i++, f = f->next)
        if (f->bin == bin) return true;
    return false;
}

std::vector<int16_t> speech() {
    dravik_test::Wav wav;
    EXPECT_TRUE(dravik_test::read_wav(DRAVIK_TEST_DATA "/speech_16k.wav", wav));
    return wav.samples;
}

}  // namespace

TEST(FeedbackSuppressorRoad, MadeFirstAndReleasedWithTheInstance) {
    StdoutCapture out;
    Instance inst("input_audio_framelen=100\nenable_afs=1\nafs_log_path=");
    ASSERT_NE(inst.h, nullptr);
    EXPECT_EQ(inst.error, 0);
    EXPECT_NE(inst.ctx()->afs, nullptr);
    EXPECT_NE(inst.ctx()->afs_buffer, nullptr);
    // 320 is two of the suppressor's 160-sample frames, so each internal block divides into whole
    // frames although the caller hands in 100 samples at a time.
    EXPECT_EQ(inst.ctx()->algo_process_len, 320);
    orvela_afs_cfg cfg;
    ASSERT_EQ(orvela_afs_get_config(inst.ctx()->afs, &cfg), 0);
    EXPECT_EQ(cfg.sample_rate, 16000);
    EXPECT_EQ(cfg.frame_len, 160);
    EXPECT_EQ(cfg.enable_log, 0);
    EXPECT_EQ(out.text().find("AFS create failed"), std::string::npos);
}

TEST(FeedbackSuppressorRoad, LogPathIsUsedAsConfigured) {
    dravik_test::TempRoot root;
    const std::string log = root.dir() + "/afs.log";
    {
        // The instance lives in its own scope so that it has been released before the log is read
        // back.
        Instance inst(kAfsOnly + "afs_log_path=" + log + "\n");
        ASSERT_NE(inst.h, nullptr);
        // 0.2 s is 3200 samples, five blocks of 640.
        const std::vector<int16_t> x = tone(1000.0, 8000.0, 0.2);
        std::vector<int16_t> out(640);
        for (size_t pos = 0; pos + 640 <= x.size(); pos += 640)
            orvela_audio_process_algo_process(inst.h, &x[pos], nullptr, out.data());
    }
    const std::vector<unsigned char> bytes = dravik_test::read_bytes(log);
    const std::string text(bytes.begin(), bytes.end());
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the log begins with the text.
    EXPECT_EQ(text.rfind("****time = [0.0000, 0.0300] fs = 16000  bw = ", 0), 0u) << text.substr(0, 200);
}

TEST(FeedbackSuppressorRoad, ToneIsNotchedOnItsBins) {
    struct Case {
        double hz;
        double min_db;
        // A bin is 15.625 Hz wide, so 1000 Hz falls exactly on bin 64 and its neighbours 63 and 65
        // are expected too. The second tone lies half a bin higher, at 64.5, between bins 64 and
        // 65, and a smaller reduction is accepted for it.
        std::vector<int> bins;
    } cases[] = {{1000.0, 30.0, {63, 64, 65}}, {1000.0 + 15.625 / 2, 20.0, {64, 65}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hz);
        const std::vector<int16_t> x = tone(c.hz, 8000.0, 2.0);
        Instance *inst = nullptr;
        const std::vector<int16_t> y = run(kAfsOnly, x, 640, &inst);
        // The first half second is left out of the measurement, because the suppressor has to hear
        // the tone before it can notch it.
        const size_t from = 8000;  // 0.5 s
        // The tiny addend avoids dividing by zero if the output is silent. A tone of peak 8000 has
        // an RMS of about 5657, so 30 dB means that at most about 179 is left.
        const double down = 20.0 * log10(rms(x, from, y.size()) / (rms(y, from, y.size()) + 1e-9));
        EXPECT_GE(down, c.min_db);
        ASSERT_NE(inst->ctx()->afs, nullptr);
        const HowlingFPool *pool = inst->ctx()->afs->core->pool;
        for (int bin : c.bins) EXPECT_TRUE(has_notch(pool, bin)) << bin;
        delete inst;
    }
}

TEST(FeedbackSuppressorRoad, SpeechWithoutFeedbackIsKept) {
    const std::vector<int16_t> s = speech();
    ASSERT_FALSE(s.empty());
    const std::string chain = "enable_limiter=0\n";
    // The reference is the same chain without the suppressor rather than the raw recording, so
    // changes made by the other stages do not count as error.
    const std::vector<int16_t> with = run(chain + "enable_afs=1\n", s);
    const std::vector<int16_t> without = run(chain + "enable_afs=0\n", s);
    double sig = 0, err = 0;
    for (size_t i = 0; i < with.size(); i++) {
        sig += (double)without[i] * without[i];
        err += ((double)with[i] - without[i]) * ((double)with[i] - without[i]);
    }
    // 20 dB means that the energy of the difference may be at most a hundredth of the energy of
    // the speech.
    EXPECT_GE(10.0 * log10(sig / (err + 1e-9)), 20.0);
}

TEST(FeedbackSuppressorRoad, ClosedLoopStaysNearTheTalker) {
    const std::vector<int16_t> source = howl::make_source(speech());
    const std::vector<double> path = howl::make_path(1);
    // Without the suppressor this path already howls at +1 dB.
    const howl::LoopResult without = howl::run_loop(source, path, 2.0, false);
    const howl::LoopResult with = howl::run_loop(source, path, 2.0, true);
    EXPECT_TRUE(without.howling);
    EXPECT_GT(without.clipped, 0.001);
    EXPECT_FALSE(with.howling);
    // 10 dB is a factor of about 3.16 in RMS, the most by which the loudspeaker may exceed the
    // talker.
    EXPECT_LT(with.speaker_rms, with.source_rms * pow(10.0, 10.0 / 20.0));
    EXPECT_LT(with.clipped, 0.001);
}

// A notch brought back with the large states of a past howl can overshoot the 16-bit range:
// the road saturates such values (truncating the rest toward zero) instead of wrapping them.
TEST(FeedbackSuppressorRoad, OvershootIsSaturated) {
    Instance inst(kAfsOnly);
    ASSERT_NE(inst.h, nullptr);
    afs_core_state *core = inst.ctx()->afs->core;
    core->history[100] = 1;  // one notch, kept by its flag
    // 0.08 s is 1280 samples, two blocks: the first brings the flagged notch into being, the
    // second is the one compared.
    const std::vector<int16_t> x = tone(700.0, 12000.0, 0.08);
    std::vector<int16_t> y(x.size());
    ASSERT_EQ(orvela_audio_process_algo_process(inst.h, x.data(), nullptr, y.data()), 0);
    ASSERT_EQ(core->pool->active->count, 1);
    HowlingFilter *f = core->pool->active->head;
    // Large states of opposite sign stand in for a past howl and push the filter output beyond 16
    // bits.
    f->w1 = 2e6f;
    f->w2 = -2e6f;
    // The copy must be taken after the states are planted and before the next block, since
    // processing moves the states of the real filter on.
    HowlingFilter model = *f;
    ASSERT_EQ(orvela_audio_process_algo_process(inst.h, &x[640], nullptr, &y[640]), 0);
    ASSERT_EQ(core->pool->active->count, 1);  // no tone notch yet: the one notch ran alone

    // The DC notch runs ahead of the suppressor and carries state, so it is applied to the whole
    // signal and the second half is cut out afterwards.
    const std::vector<int16_t> dc = notch(x);
    std::vector<float> in(dc.begin() + 640, dc.end()), expect(640);
    HowlingFilterProcess(&model, in.data(), expect.data(), 640);
    int saturated = 0;
    for (size_t i = 0; i < 640; i++) {
        const float v = expect[i];
        // For example 40000.0 becomes 32767, and -12.7 becomes -12, not -13.
        const int16_t want = v >= 32767.0f ? 32767 : (v <= -32768.0f ? -32768 : (int16_t)truncf(v));
        saturated += (v > 32767.0f || v < -32768.0f) ? 1 : 0;
        ASSERT_EQ(y[640 + i], want) << i << " " << v;
    }
    // Without this count the test could pass on a signal that never left the range.
    EXPECT_GT(saturated, 10);
}

// A block of 700 samples (no re-blocking) is four whole chunks and a tail of 60: the tail
// passes unsuppressed.
TEST(FeedbackSuppressorRoad, SamplesAfterTheLastWholeChunkPassUnchanged) {
    const std::vector<int16_t> x = tone(1000.0, 8000.0, 2.1);
    const std::vector<int16_t> y = run(kAfsOnly + "input_audio_framelen=700\n", x, 700);
    const std::vector<int16_t> dc = notch(x);
    double tail_err = 0, tail = 0, chunks = 0;
    // Block 12 starts at sample 8400, 0.525 s in, when the tone is expected to be notched already.
    for (size_t b = 700 * 12; b + 700 <= y.size(); b += 700) {
        for (size_t i = 0; i < 640; i++) chunks += (double)y[b + i] * y[b + i];
        for (size_t i = 640; i < 700; i++) {
            tail += (double)y[b + i] * y[b + i];
            tail_err += fabs((double)y[b + i] - dc[b + i]);
        }
    }
    // The tails must match the DC-notched input sample for sample, so even a rounding difference
    // would fail.
    EXPECT_EQ(tail_err, 0.0);
    // Both sums cover the same blocks, so dividing by 60 and 640 compares the power per sample; a
    // factor of 100 is 20 dB.
    EXPECT_GT(tail / 60.0, 100.0 * chunks / 640.0);  // the chunks are notched, the tails are not
}

TEST(FeedbackSuppressorRoad, MissingSuppressorIsAskedPerChunkAndPasses) {
    StdoutCapture out;
    Instance inst(kAfsOnly);
    ASSERT_NE(inst.h, nullptr);
    orvela_afs_destroy(inst.ctx()->afs);
    // The pointer is cleared along with the object, so nothing can reach the freed suppressor
    // through the context any more.
    inst.ctx()->afs = nullptr;
    free(inst.ctx()->afs_buffer);
    inst.ctx()->afs_buffer = nullptr;
    const std::vector<int16_t> x = tone(1000.0, 8000.0, 0.04);
    std::vector<int16_t> y(640);
    ASSERT_EQ(orvela_audio_process_algo_process(inst.h, x.data(), nullptr, y.data()), 0);
    EXPECT_EQ(y, notch(x));
    const std::string text = out.text();
    size_t count = 0;
    for (size_t at = text.find("[ERROR] AFS process error"); at != std::string::npos;
         at = text.find("[ERROR] AFS process error", at + 1))
        count++;
    // The 640-sample block holds four chunks of 160, and each one reports the error once.
    EXPECT_EQ(count, 4u) << text;
}
