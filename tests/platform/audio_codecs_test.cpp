// The codec library: speech survives a frame round trip, opusenc files decode whole, and every
// malformed call is refused without writing anything.
// dravik-test-labels: threaded
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "audio_codecs.h"
#include "dravik_test.h"

using dravik_test::Wav;

namespace {

// Checks the codec library frame by frame and on whole Ogg Opus files, with one speech clip as the
// common input. The fixture starts the library before each test and stops it afterwards. Decoded
// files arrive block by block through collect(), which appends them to globals that SetUp clears;
// best_match() then finds the delay at which the output fits the input best. The remaining tests
// cover refused arguments, restarts, and encoding and decoding at the same time on two threads.
std::vector<int16_t> speech() {
    Wav w;
    EXPECT_TRUE(dravik_test::read_wav(DRAVIK_TEST_DATA "/speech_16k.wav", w));
    EXPECT_EQ(w.rate, 16000);
    EXPECT_EQ(w.channels, 1);
    return w.samples;
}

// A lag of -1 with corr 0 means that no delay gave a positive correlation, for example when one
// side is silent.
struct Match {
    double corr = 0;
    int lag = -1;
};

// Best normalised correlation of out against in delayed by 0..max_lag samples.
Match best_match(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int max_lag) {
    Match m;
    for (int lag = 0; lag <= max_lag; lag++) {
        double xy = 0, xx = 0, yy = 0;
        // Only the overlap of the two signals counts, so they may differ in length.
        for (size_t i = 0; i + lag < out.size() && i < in.size(); i++) {
            double x = in[i], y = out[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // Dividing by both energies makes the result independent of loudness: a scaled copy still
        // gives 1. Silence counts as 0 instead of dividing by zero.
        double c = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
        // The strict comparison keeps the smallest delay among equals.
        if (c > m.corr) m = Match{c, lag};
    }
    return m;
}

// Global because the decoder's callback gets only a pointer and a length, with no argument for the
// caller's own data.
std::vector<int16_t> g_blocks_pcm;
int g_blocks = 0;
int collect(void *pcm, int bytes) {
    const int16_t *s = static_cast<const int16_t *>(pcm);
    // The length is in bytes, so half of it is the number of samples. They are copied here, so
    // nothing relies on the block after the callback returns.
    g_blocks_pcm.insert(g_blocks_pcm.end(), s, s + bytes / 2);
    g_blocks++;
    return 0;
}

class Codecs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(orv_api_audio_codecs_init(), 0);
        g_blocks_pcm.clear();
        g_blocks = 0;
    }
    // Also runs after tests that stopped the library themselves, which works because a repeated
    // deinit is accepted.
    void TearDown() override { orv_api_audio_codecs_deinit(); }
};

}  // namespace

TEST_F(Codecs, SpeechRoundTripFollowsTheInputAfterTheCodecDelay) {
    std::vector<int16_t> in = speech();
    // Integer division drops the partial frame at the end, as the encoder takes whole frames only.
    in.resize(in.size() / ORV_AUDIO_FRAME_SAMPLES * ORV_AUDIO_FRAME_SAMPLES);
    std::vector<int16_t> out;
    size_t coded = 0;
    for (size_t f = 0; f < in.size(); f += ORV_AUDIO_FRAME_SAMPLES) {
        unsigned char packet[ORV_AUDIO_MAX_PACKET];
        int n = orv_api_audio_encode_frame(&in[f], ORV_AUDIO_FRAME_BYTES, packet, sizeof packet);
        ASSERT_GT(n, 0) << "frame " << f / ORV_AUDIO_FRAME_SAMPLES;
        coded += (size_t)n;
        int16_t pcm[ORV_AUDIO_FRAME_SAMPLES];
        ASSERT_EQ(orv_api_audio_decode_frame(packet, n, pcm, ORV_AUDIO_FRAME_BYTES), ORV_AUDIO_FRAME_BYTES);
        out.insert(out.end(), pcm, pcm + ORV_AUDIO_FRAME_SAMPLES);
    }
    Match m = best_match(in, out, 640);
    // Coded bits over the duration of the input: 80 bytes for each 40 ms frame would be 80 x 8 /
    // 0.04 s = 16 kbit/s.
    double kbps = coded * 8.0 / (in.size() / 16000.0) / 1000.0;
    printf("frame round trip: correlation %.4f at delay %d samples, %.1f kbit/s\n", m.corr, m.lag, kbps);
    EXPECT_GT(m.corr, 0.9);
    EXPECT_GT(m.lag, 0);     // a real codec delays
    EXPECT_LT(m.lag, 400);   // by a few milliseconds, not a frame's worth
}

TEST_F(Codecs, InitIsIdempotentAndDeinitStopsTheFrameCalls) {
    std::vector<int16_t> frame(ORV_AUDIO_FRAME_SAMPLES, 1000);
    unsigned char packet[ORV_AUDIO_MAX_PACKET];
    EXPECT_EQ(orv_api_audio_codecs_init(), 0);  // a second start-up
    EXPECT_GT(orv_api_audio_encode_frame(frame.data(), ORV_AUDIO_FRAME_BYTES, packet, sizeof packet), 0);
    // SetUp and the test have both called init, yet this single deinit must stop the frame calls:
    // starts are not counted.
    EXPECT_EQ(orv_api_audio_codecs_deinit(), 0);
    EXPECT_EQ(orv_api_audio_codecs_deinit(), 0);
    EXPECT_EQ(orv_api_audio_encode_frame(frame.data(), ORV_AUDIO_FRAME_BYTES, packet, sizeof packet), -1);
    int16_t pcm[ORV_AUDIO_FRAME_SAMPLES];
    unsigned char silence[] = {0x08};  // a valid packet needs a decoder all the same
    EXPECT_EQ(orv_api_audio_decode_frame(silence, 1, pcm, ORV_AUDIO_FRAME_BYTES), -1);
    // One init after two deinits must bring both directions back into use.
    EXPECT_EQ(orv_api_audio_codecs_init(), 0);
    EXPECT_GT(orv_api_audio_encode_frame(frame.data(), ORV_AUDIO_FRAME_BYTES, packet, sizeof packet), 0);
}

TEST_F(Codecs, EncodeRefusesBadLengthsAndShortOutputWithoutWriting) {
    std::vector<int16_t> in = speech();
    const int16_t *loud = &in[in.size() / 3];  // mid-sentence: a packet of many bytes
    unsigned char out[ORV_AUDIO_MAX_PACKET];
    struct Case {
        const void *pcm;
        int len;
        void *out;
        int out_size;
    } cases[] = {
        {loud, 0, out, (int)sizeof out},
        {loud, 1279, out, (int)sizeof out},
        {loud, 1281, out, (int)sizeof out},
        {loud, 640, out, (int)sizeof out},
        {loud, -1280, out, (int)sizeof out},
        {nullptr, 1280, out, (int)sizeof out},
        {loud, 1280, nullptr, (int)sizeof out},
        {loud, 1280, out, 0},
        {loud, 1280, out, 8},
    };
    for (const Case &c : cases) {
        // Filled again for each case, so a stray write is blamed on the call that made it.
        memset(out, 0xA5, sizeof out);
        EXPECT_EQ(orv_api_audio_encode_frame(c.pcm, c.len, c.out, c.out_size), -1)
            << "len " << c.len << " out_size " << c.out_size;
        for (unsigned char b : out) ASSERT_EQ(b, 0xA5);
    }
    int n = orv_api_audio_encode_frame(loud, ORV_AUDIO_FRAME_BYTES, out, sizeof out);
    // Shows that the case with 8 bytes of room really was too small for this frame.
    ASSERT_GT(n, 8);
    // Room for the packet is enough (a little spare: the next packet may differ in size).
    EXPECT_GT(orv_api_audio_encode_frame(loud, ORV_AUDIO_FRAME_BYTES, out, n + 2), 0);
}

TEST_F(Codecs, DecodeFrameRefusesEmptyCorruptAndTooSmallTargets) {
    std::vector<int16_t> frame(ORV_AUDIO_FRAME_SAMPLES, 2000);
    unsigned char packet[ORV_AUDIO_MAX_PACKET];
    int n = orv_api_audio_encode_frame(frame.data(), ORV_AUDIO_FRAME_BYTES, packet, sizeof packet);
    ASSERT_GT(n, 0);
    int16_t pcm[ORV_AUDIO_FRAME_SAMPLES];
    unsigned char invalid[] = {0xFF, 0x00};  // "several frames" with a frame count of 0
    EXPECT_EQ(orv_api_audio_decode_frame(nullptr, n, pcm, ORV_AUDIO_FRAME_BYTES), -1);
    EXPECT_EQ(orv_api_audio_decode_frame(packet, 0, pcm, ORV_AUDIO_FRAME_BYTES), -1);
    EXPECT_EQ(orv_api_audio_decode_frame(packet, n, nullptr, ORV_AUDIO_FRAME_BYTES), -1);
    EXPECT_EQ(orv_api_audio_decode_frame(invalid, sizeof invalid, pcm, ORV_AUDIO_FRAME_BYTES), -1);
    EXPECT_EQ(orv_api_audio_decode_frame(packet, n, pcm, ORV_AUDIO_FRAME_BYTES / 2), -1);  // 40 ms into 20 ms
    // The same packet must still decode after all the refusals, so a refused call leaves the
    // decoder usable.
    EXPECT_EQ(orv_api_audio_decode_frame(packet, n, pcm, ORV_AUDIO_FRAME_BYTES), ORV_AUDIO_FRAME_BYTES);
}

TEST_F(Codecs, DecodesAnOpusencFileWholeInBlocks) {
    dravik_test::TempRoot root;
    std::string file = root.path("/speech.opus");
    std::string cmd = "opusenc --quiet " DRAVIK_TEST_DATA "/speech_16k.wav " + file;
    // Needs the opusenc program on the path; without it the test fails here, before any decoding.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<unsigned char> ogg = dravik_test::read_bytes(file);
    ASSERT_GT(ogg.size(), 100u);

    EXPECT_EQ(orv_api_audio_decode_file(ogg.data(), (int)ogg.size(), collect), 0);
    std::vector<int16_t> in = speech();
    EXPECT_GT(g_blocks, 10);
    // Pre-skip and end trimming give back the input's length.
    EXPECT_NEAR((double)g_blocks_pcm.size(), (double)in.size(), 2.0);
    Match m = best_match(in, g_blocks_pcm, 64);
    printf("opusenc file: %d blocks, %zu samples, correlation %.4f at delay %d\n", g_blocks,
           g_blocks_pcm.size(), m.corr, m.lag);
    EXPECT_GT(m.corr, 0.9);
    EXPECT_LE(m.lag, 2);  // the file's own pre-skip already removed the codec delay

    // Its own decoder: works with the frame library down too.
    orv_api_audio_codecs_deinit();
    // Emptied so that the second decode is measured alone and not added to the first.
    g_blocks_pcm.clear();
    EXPECT_EQ(orv_api_audio_decode_file(ogg.data(), (int)ogg.size(), collect), 0);
    EXPECT_NEAR((double)g_blocks_pcm.size(), (double)in.size(), 2.0);
}

TEST_F(Codecs, DecodeFileRefusesWhatIsNotAWholeOggOpusStream) {
    dravik_test::TempRoot root;
    std::string file = root.path("/speech.opus");
    std::string cmd = "opusenc --quiet " DRAVIK_TEST_DATA "/speech_16k.wav " + file;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<unsigned char> ogg = dravik_test::read_bytes(file);

    // Cut in half: the first half is delivered, the answer tells that the end is missing.
    EXPECT_EQ(orv_api_audio_decode_file(ogg.data(), (int)ogg.size() / 2, collect), -1);
    EXPECT_GT(g_blocks, 0);
    // Some sound must have arrived, but less than the whole clip, as the second half of the file
    // was never passed in.
    EXPECT_LT(g_blocks_pcm.size(), speech().size());

    std::vector<unsigned char> wav = dravik_test::read_bytes(DRAVIK_TEST_DATA "/speech_16k.wav");
    g_blocks = 0;
    EXPECT_EQ(orv_api_audio_decode_file(wav.data(), (int)wav.size(), collect), -1);
    // A WAV file holds no Ogg pages, so the callback must not be called even once.
    EXPECT_EQ(g_blocks, 0);
    // A damaged page in the middle is lost; the rest still plays, the answer reports the loss.
    std::vector<unsigned char> hurt = ogg;
    // Flips all bits of one byte. Each Ogg page carries a checksum over its content, so the page
    // no longer matches and is dropped.
    hurt[hurt.size() / 2] ^= 0xFF;
    g_blocks = 0;
    EXPECT_EQ(orv_api_audio_decode_file(hurt.data(), (int)hurt.size(), collect), -1);
    EXPECT_GT(g_blocks, 0);
    EXPECT_EQ(orv_api_audio_decode_file(nullptr, 100, collect), -1);
    EXPECT_EQ(orv_api_audio_decode_file(ogg.data(), 0, collect), -1);
    EXPECT_EQ(orv_api_audio_decode_file(ogg.data(), (int)ogg.size(), nullptr), -1);
}

TEST_F(Codecs, CaptureEncodesWhilePlaybackDecodes) {
    std::vector<int16_t> in = speech();
    unsigned char packet[ORV_AUDIO_MAX_PACKET];
    // The packet is made before the threads start; playback only reads it, so it needs no lock.
    int n = orv_api_audio_encode_frame(&in[8000], ORV_AUDIO_FRAME_BYTES, packet, sizeof packet);
    ASSERT_GT(n, 0);
    int enc_ok = 0, dec_ok = 0;
    // Each thread writes only its own counter and buffers, and the counters are read after both
    // joins. What the threads share is the library itself, which is what the test is after. The 50
    // frames need 50 x 640 = 32000 samples, so the clip must last at least two seconds.
    std::thread capture([&] {
        unsigned char p[ORV_AUDIO_MAX_PACKET];
        for (int i = 0; i < 50; i++)
            enc_ok += orv_api_audio_encode_frame(&in[(size_t)i * 640], ORV_AUDIO_FRAME_BYTES, p, sizeof p) > 0;
    });
    std::thread playback([&] {
        int16_t pcm[ORV_AUDIO_FRAME_SAMPLES];
        for (int i = 0; i < 50; i++)
            dec_ok += orv_api_audio_decode_frame(packet, n, pcm, ORV_AUDIO_FRAME_BYTES) == ORV_AUDIO_FRAME_BYTES;
    });
    capture.join();
    playback.join();
    EXPECT_EQ(enc_ok, 50);
    EXPECT_EQ(dec_ok, 50);
}
