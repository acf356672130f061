// The codec library's frame calls against libopus called directly with the same settings:
// what the library's checks, copies and locks cost per 40 ms frame.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_codecs.h"
#include "dravik_wav.h"

namespace {

// 16-bit mono samples of the test speech clip.
const std::vector<int16_t> &speech() {
    // Built once on the first call, which each user makes before its timed loop, so reading the
    // file costs no measured time.
    static std::vector<int16_t> s = [] {
        dravik_wav::Wav w;
        dravik_wav::read(DRAVIK_TEST_DATA "/speech_16k.wav", w);
        std::vector<int16_t> out = std::move(w.samples);
        // Integer division cuts the clip to whole frames, so stepping by a frame never reads past
        // the end: at 640 samples a frame, 1500 samples become 1280.
        out.resize(out.size() / ORV_AUDIO_FRAME_SAMPLES * ORV_AUDIO_FRAME_SAMPLES);
        return out;
    }();
    return s;
}

// One iteration codes one frame, so 5000 iterations are 200 s of audio; done in 0.5 s of processor
// time they show as 400.
void report(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations());
    // Seconds of audio coded per second of processor time.
    state.counters["x_realtime"] = benchmark::Counter((double)state.iterations() * 0.040, benchmark::Counter::kIsRate);
}

void BM_LibraryEncodeFrame(benchmark::State &state) {
    orv_api_audio_codecs_init();
    const auto &s = speech();
    size_t frames = s.size() / ORV_AUDIO_FRAME_SAMPLES, f = 0;
    unsigned char packet[ORV_AUDIO_MAX_PACKET];
    for (auto _ : state) {
        // The index walks the clip in order and wraps, so the encoder, which keeps state between
        // frames, sees running speech with one jump per pass.
        int n = orv_api_audio_encode_frame(&s[(f++ % frames) * ORV_AUDIO_FRAME_SAMPLES], ORV_AUDIO_FRAME_BYTES, packet,
                                           sizeof packet);
        benchmark::DoNotOptimize(n);
    }
    report(state);
    orv_api_audio_codecs_deinit();
}
BENCHMARK(BM_LibraryEncodeFrame);

void BM_OpusEncodeFrame(benchmark::State &state) {
    int err = 0;
    OpusEncoder *enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_AUDIO, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    const auto &s = speech();
    size_t frames = s.size() / ORV_AUDIO_FRAME_SAMPLES, f = 0;
    unsigned char packet[ORV_AUDIO_MAX_PACKET];
    for (auto _ : state) {
        // opus_encode counts the frame in samples per channel, where the library's call above
        // takes bytes.
        int n = opus_encode(enc, &s[(f++ % frames) * ORV_AUDIO_FRAME_SAMPLES], ORV_AUDIO_FRAME_SAMPLES, packet,
                            sizeof packet);
        benchmark::DoNotOptimize(n);
    }
    report(state);
    opus_encoder_destroy(enc);
}
BENCHMARK(BM_OpusEncodeFrame);

// Returns with the library still initialised: the library's decode benchmark goes on using it and
// shuts it down at its end, while the libopus one shuts it down at once.
std::vector<std::vector<unsigned char>> packets() {
    orv_api_audio_codecs_init();
    const auto &s = speech();
    std::vector<std::vector<unsigned char>> out;
    for (size_t f = 0; f < s.size(); f += ORV_AUDIO_FRAME_SAMPLES) {
        unsigned char packet[ORV_AUDIO_MAX_PACKET];
        int n = orv_api_audio_encode_frame(&s[f], ORV_AUDIO_FRAME_BYTES, packet, sizeof packet);
        // Frames that gave no packet are left out, so each stored packet has at least one byte.
        if (n > 0) out.emplace_back(packet, packet + n);
    }
    return out;
}

void BM_LibraryDecodeFrame(benchmark::State &state) {
    auto p = packets();
    size_t f = 0;
    int16_t pcm[ORV_AUDIO_FRAME_SAMPLES];
    for (auto _ : state) {
        const auto &pk = p[f++ % p.size()];
        int n = orv_api_audio_decode_frame(pk.data(), (int)pk.size(), pcm, ORV_AUDIO_FRAME_BYTES);
        benchmark::DoNotOptimize(n);
    }
    report(state);
    orv_api_audio_codecs_deinit();
}
BENCHMARK(BM_LibraryDecodeFrame);

void BM_OpusDecodeFrame(benchmark::State &state) {
    auto p = packets();
    orv_api_audio_codecs_deinit();
    int err = 0;
    OpusDecoder *dec = opus_decoder_create(16000, 1, &err);
    size_t f = 0;
    int16_t pcm[ORV_AUDIO_FRAME_SAMPLES];
    for (auto _ : state) {
        const auto &pk = p[f++ % p.size()];
        // The size is the room in pcm, in samples; the final 0 asks for normal decoding, not
        // recovery from in-band error correction data.
        int n = opus_decode(dec, pk.data(), (opus_int32)pk.size(), pcm, ORV_AUDIO_FRAME_SAMPLES, 0);
        benchmark::DoNotOptimize(n);
    }
    report(state);
    opus_decoder_destroy(dec);
}
BENCHMARK(BM_OpusDecodeFrame);

}  // namespace

BENCHMARK_MAIN();
