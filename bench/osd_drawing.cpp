// Overlay drawing on the board's five regions, manual clock: a track update (10 boxes replacing
// 10), a polygon update (4 hexagons replacing 4), a time-stamp refresh, each region's publish
// alone, and x265 alone encoding one 4K scene frame with the main channel's settings. The
// ratios report the board's own work (a call minus its publishes) against that frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#define DRAVIK_CHAIN_ABORT 1
#include "../tests/platform/video_chain.h"
#include "x265_main_channel.h"
#include "dravik.h"
#include "dravik_host.h"
#include "osd_fixture.h"
#include "osd_setup.h"
#include "video_pipeline.h"

namespace {

double g_ms[8];  // track, polygon, refresh, publish 0..4 -> indices 0, 1, 2, 3..7
double g_ms_x265 = 0;

double ms_per(std::chrono::steady_clock::time_point t0, const benchmark::State &s) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return s.iterations() ? ms / (double)s.iterations() : 0;
}

void board_regions() {
    static std::string root;
    if (root.empty()) {
        char tmpl[] = "/tmp/dravik-bench-osd-XXXXXX";
        root = mkdtemp(tmpl);
        osd_fixture_write(root.c_str());
        setenv("DRAVIK_ROOT", root.c_str(), 1);
    }
    sim_reset();
    MI_SYS_Init(0);
    ST_OSD_Deinit();
    ST_OSD_Init();
    const uint32_t size[5][2] = {{130, 130}, {1140, 131}, {16, 16}, {152, 17}, {3840, 2160}};
    for (uint32_t h = 0; h < 5; h++) {
        osd_region_attr a = {0, 3, size[h][0], size[h][1]};
        ST_OSD_Create(h, &a);
    }
    video_init_flag.store(1);
    host_set_log_sink([](int, const char *, void *) {}, nullptr);
}

void BM_TrackUpdate(benchmark::State &state) {
    board_regions();
    int x1[10], y1[10], x2[10], y2[10];
    int i = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int k = 0; k < 10; k++) {
            x1[k] = 20 + 60 * k + (i & 7);
            y1[k] = 30 + 25 * k;
            x2[k] = x1[k] + 40;
            y2[k] = y1[k] + 80;
        }
        osd_display_track(x1, y1, x2, y2, 10);
        i++;
    }
    g_ms[0] = ms_per(t0, state);
}

void BM_PolygonUpdate(benchmark::State &state) {
    board_regions();
    std::vector<int32_t> hex(48);
    FILE *saved = stdout;
    stdout = fopen("/dev/null", "w");  // the rasteriser prints one line per edge
    int i = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int p = 0; p < 4; p++) {
            const int cx = 500 + 800 * p + (i & 15), cy = 1000;
            const int v[12] = {cx - 200, cy - 300, cx + 200, cy - 300, cx + 350, cy, cx + 200, cy + 300, cx - 200, cy + 300, cx - 350, cy};
            for (int k = 0; k < 12; k++) hex[p * 12 + k] = v[k];
        }
        osd_display_polygon(hex.data(), 4);
        i++;
    }
    g_ms[1] = ms_per(t0, state);
    fclose(stdout);
    stdout = saved;
}

void BM_Refresh(benchmark::State &state) {
    board_regions();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) osd_update_timestamp(0);
    g_ms[2] = ms_per(t0, state);
}

void BM_Publish(benchmark::State &state) {
    board_regions();
    const uint32_t h = (uint32_t)state.range(0);
    // The publish scans the canvas's rows for content: time it on a canvas that looks as it
    // does during the calls above (the time stamp and logos written, ten boxes on region 4).
    osd_update_timestamp(0);
    int x1[10], y1[10], x2[10], y2[10];
    for (int k = 0; k < 10; k++) {
        x1[k] = 20 + 60 * k;
        y1[k] = 30 + 25 * k;
        x2[k] = x1[k] + 40;
        y2[k] = y1[k] + 80;
    }
    osd_display_track(x1, y1, x2, y2, 10);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) MI_RGN_UpdateCanvas(0, h);
    g_ms[3 + h] = ms_per(t0, state);
}

void BM_X265OneFrame(benchmark::State &state) {
    chain::Options o;
    o.main = o.sub = o.jpeg = false;
    sim_reset();
    sim_clock_set_manual(1);
    chain::build(o);
    std::vector<std::vector<uint8_t>> i420 = bench::main_scene_i420(1);
    sim_reset();
    bench::MainChannelX265 enc(1);
    if (!enc.ok()) abort();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) enc.encode(i420[0].data());
    g_ms_x265 = ms_per(t0, state);
}

void BM_Ratios(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(g_ms_x265);
    if (g_ms_x265 <= 0) return;
    // Track updates publish region 4 once; a polygon update too; a refresh regions 1, 3, 0, 2.
    const double track = g_ms[0] - g_ms[7], polygon = g_ms[1] - g_ms[7];
    const double refresh = g_ms[2] - g_ms[4] - g_ms[6] - g_ms[3] - g_ms[5];
    state.counters["track_own_vs_frame_pct"] = 100.0 * track / g_ms_x265;      // goal < 2
    state.counters["polygon_own_vs_frame_pct"] = 100.0 * polygon / g_ms_x265;  // goal < 5
    state.counters["refresh_own_vs_frame_pct"] = 100.0 * refresh / g_ms_x265;  // goal < 5
    state.counters["x265_frame_ms"] = g_ms_x265;
}

}  // namespace

BENCHMARK(BM_TrackUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PolygonUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Publish)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_X265OneFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Ratios)->Iterations(1);

BENCHMARK_MAIN();
