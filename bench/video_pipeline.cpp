// Emulated video pipeline: frames per second with the main 3840x2160 H.265, the 848x480 H.265
// and the JPEG channel running, next to x265 alone on the same 4K scene, and the emulator's
// own work (scene, scaling, compositing, copies) without the encoders, with the ISP's image
// effects off and on.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#define DRAVIK_CHAIN_ABORT 1
#include "../tests/platform/video_chain.h"
#include "x265_main_channel.h"

namespace {

// Milliseconds per frame measured by the benchmarks above the ratio report (0: not run).
double g_ms_pipeline = 0, g_ms_own = 0, g_ms_x265 = 0;
double g_ms_own_day = 0, g_ms_own_night = 0;  // own work with the ISP's effects on

double ms_per_iteration(std::chrono::steady_clock::time_point t0, const benchmark::State &state) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return state.iterations() ? ms / (double)state.iterations() : 0;
}

// The board's chain with its five regions; region 1 (the time stamp) and region 4 (the
// rectangles) carry content as they do on a running board.
void build_board_chain(const chain::Options &o) {
    sim_reset();
    sim_clock_set_manual(1);
    chain::build(o);
    chain::build_regions();
    MI_RGN_CanvasInfo_t c;
    CHAIN_OK(MI_RGN_GetCanvasInfo(0, 1, &c));
    for (uint32_t y = 10; y < 120; y++) memset((uint8_t *)c.virtAddr + (size_t)y * c.u32Stride + 20, 0x77, 500);
    CHAIN_OK(MI_RGN_UpdateCanvas(0, 1));
    CHAIN_OK(MI_RGN_GetCanvasInfo(0, 4, &c));
    for (uint32_t y = 1000; y < 1400; y += 399) memset((uint8_t *)c.virtAddr + (size_t)y * c.u32Stride + 500, 0x11, 400);
    CHAIN_OK(MI_RGN_UpdateCanvas(0, 4));
}

void drain_all() {
    chain::Got g;
    while (chain::fetch(0, 0, &g)) {
    }
    while (chain::fetch(0, 1, &g)) {
    }
    while (chain::fetch(8, 2, &g)) {
    }
}

// Every stage, encoders included, one sensor frame per iteration (manual clock).
void BM_EmulatedPipeline(benchmark::State &state) {
    chain::Options o;
    o.gop = 40;
    build_board_chain(o);
    sim_video_step(2);  // encoders warmed up
    drain_all();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sim_video_step(1);
        drain_all();
    }
    g_ms_pipeline = ms_per_iteration(t0, state);
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    sim_reset();
}
BENCHMARK(BM_EmulatedPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The emulator's own work: the same chain and regions without the encoders, one frame per
// iteration; ms per frame. `prepare` runs once the chain is built, before the first frames.
double own_work_ms(benchmark::State &state, const std::function<void()> &prepare) {
    chain::Options o;
    o.main = o.sub = o.jpeg = false;
    build_board_chain(o);
    if (prepare) prepare();
    sim_video_step(2);
    MI_SYS_ChnPort_t raw = chain::P(34, 0, 0, 2);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sim_video_step(1);
        MI_SYS_BufInfo_t bi;
        MI_SYS_BUF_HANDLE h;
        while (MI_SYS_ChnOutputPortGetBuf(&raw, &bi, &h) == 0) MI_SYS_ChnOutputPortPutBuf(h);
    }
    const double ms = ms_per_iteration(t0, state);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    sim_reset();
    return ms;
}

void BM_EmulatorOwnWork(benchmark::State &state) { g_ms_own = own_work_ms(state, nullptr); }
BENCHMARK(BM_EmulatorOwnWork)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The ISP's image effects as a camera uses them: by day WDR, 3000 K and +1 EV from the tuning
// file; at night grey and +1 EV. Argument 0 day, 1 night.
void set_isp_effects(bool night) {
    char path[] = "/tmp/dravik-bench-tuning-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) abort();
    const uint8_t file[8] = {0x44, 0x52, 0x56, 0x4B, 10, 0, 0, 0};  // key, c = 10
    if (write(fd, file, sizeof file) != (ssize_t)sizeof file) abort();
    close(fd);
    CHAIN_OK(MI_ISP_ApiCmdLoadBinFile(0, 0, path, 0x4B565244));
    unlink(path);
    if (night) {
        MI_ISP_IQ_ColorToGray_t g{1};
        CHAIN_OK(MI_ISP_IQ_SetColorToGray(0, 0, &g));
        return;
    }
    MI_ISP_IQ_WdrType_t w;
    memset(&w, 0, sizeof w);
    w.bEnable = w.enOpType = 1;
    CHAIN_OK(MI_ISP_IQ_SetWdr(0, 0, &w));
    MI_ISP_AWB_AttrType_t a;
    memset(&a, 0, sizeof a);
    a.eOpType = 3000;
    CHAIN_OK(MI_ISP_AWB_SetAttr(0, 0, &a));
}

// The emulator's own work as above, with the ISP's effects on.
void BM_EmulatorOwnWorkWithEffects(benchmark::State &state) {
    const bool night = state.range(0) == 1;
    (night ? g_ms_own_night : g_ms_own_day) = own_work_ms(state, [night] { set_isp_effects(night); });
}
BENCHMARK(BM_EmulatorOwnWorkWithEffects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// x265 alone, set up as the emulated main channel, on the emulator's 4K pictures; the argument
// is x265's frame threads (1 as on the manual clock, 3 as on the real-time clock).
void BM_X265Alone(benchmark::State &state) {
    chain::Options o;
    o.main = o.sub = o.jpeg = false;
    build_board_chain(o);
    const int n = 8;
    std::vector<std::vector<uint8_t>> i420 = bench::main_scene_i420(n);
    sim_reset();
    bench::MainChannelX265 enc((int)state.range(0));
    if (!enc.ok()) abort();
    int i = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        enc.encode(i420[i % n].data());
        i++;
    }
    if (state.range(0) == 1) g_ms_x265 = ms_per_iteration(t0, state);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_X265Alone)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The real-time clock as the demo runs it: frames encoded per second over a few seconds,
// and the frames dropped because a stage was late.
void BM_RealTimeSustained(benchmark::State &state) {
    for (auto _ : state) {
        sim_reset();
        chain::Options o;
        o.gop = 40;
        chain::build(o);
        chain::build_regions();
        auto t0 = std::chrono::steady_clock::now();
        double seconds = 4.0;
        uint64_t got = 0;
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds) {
            MI_VENC_Pack_t pk[8];
            MI_VENC_Stream_t s;
            memset(&s, 0, sizeof s);
            s.pstPack = pk;
            s.u32PackCount = 8;
            if (MI_VENC_GetStream(0, 0, &s, 100) == 0) {
                got++;
                MI_VENC_ReleaseStream(0, 0, &s);
            }
            chain::Got g;
            while (chain::fetch(0, 1, &g)) {
            }
            while (chain::fetch(8, 2, &g)) {
            }
        }
        uint64_t enc = 0, dropped = 0;
        sim_venc_counters(0, 0, &enc, &dropped);
        state.counters["main_fps"] = (double)got / seconds;
        state.counters["main_dropped"] = (double)dropped;
        sim_reset();
    }
}
BENCHMARK(BM_RealTimeSustained)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Ratios of the figures above: the emulator's own work against what its encoders cost, and the
// synchronous pipeline against x265 alone with the same settings.
void BM_Ratios(benchmark::State &state) {
    for (auto _ : state) {
    }
    if (g_ms_pipeline > g_ms_own && g_ms_own > 0) state.counters["own_work_vs_encoders"] = g_ms_own / (g_ms_pipeline - g_ms_own);
    if (g_ms_x265 > 0 && g_ms_pipeline > 0) state.counters["pipeline_vs_x265_alone"] = g_ms_pipeline / g_ms_x265;
    if (g_ms_x265 > 0 && g_ms_own > 0) state.counters["own_work_vs_x265_alone"] = g_ms_own / g_ms_x265;
    // The ISP effects' cost per 4K frame, and the own work with them against the encoders.
    double encoders = g_ms_pipeline - g_ms_own;
    if (g_ms_own_day > 0 && g_ms_own > 0) state.counters["isp_effects_day_ms"] = g_ms_own_day - g_ms_own;
    if (g_ms_own_night > 0 && g_ms_own > 0) state.counters["isp_effects_night_ms"] = g_ms_own_night - g_ms_own;
    if (encoders > 0 && g_ms_own_day > 0) state.counters["own_work_day_effects_vs_encoders"] = g_ms_own_day / encoders;
    if (encoders > 0 && g_ms_own_night > 0) state.counters["own_work_night_effects_vs_encoders"] = g_ms_own_night / encoders;
}
BENCHMARK(BM_Ratios)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
