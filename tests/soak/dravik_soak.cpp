// Soak: many full start-up/shut-down cycles of the board on the emulated board's manual clock,
// and many init/process/uninit cycles of the processing instance with its largest configurations,
// reporting open file descriptors, threads and resident memory at the start and the end.
// usage: dravik-soak BOARD_CYCLES INSTANCE_CYCLES [--check]
// --check fails (exit 1) when descriptors or threads grew after the warm-up cycles. Resident
// memory is reported only, and under AddressSanitizer its leak check at exit is the test: glibc
// gives the threads of every start-up arenas of their own (up to eight per core) and keeps
// their freed pages, so on a many-core PC the board's figure climbs for hundreds of cycles
// without a leak. MALLOC_ARENA_MAX=1 in the environment shows the board's own memory.
#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dravik.h"
#include "dravik_host.h"
#include "orvela_audio_process.h"
#include "sim.h"

namespace {

struct Usage {
    int fds = 0;
    int threads = 0;
    long rss_kb = 0;
};

int count_entries(const char *dir) {
    DIR *d = opendir(dir);
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

Usage usage() {
    // Pages the allocator keeps for reuse are not held by the library: hand them back first.
    malloc_trim(0);
    Usage u;
    u.fds = count_entries("/proc/self/fd") - 1;  // the one opendir holds
    u.threads = count_entries("/proc/self/task");
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    u.rss_kb = resident * (sysconf(_SC_PAGESIZE) / 1024);
    return u;
}

void print(const char *what, const Usage &u) {
    fprintf(stderr, "%-32s fds %3d  threads %3d  rss %7ld kB\n", what, u.fds, u.threads, u.rss_kb);
}

void quiet(int, const char *, void *) {}

void write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        perror(path.c_str());
        exit(2);
    }
    fputs(text.c_str(), f);
    fclose(f);
}

// A private root with what start-up reads: the lens table and the audio settings file.
std::string make_root() {
    char tmpl[] = "/tmp/dravik-soak-XXXXXX";
    if (!mkdtemp(tmpl)) exit(2);
    const std::string root = tmpl;
    for (const char *sub : {"/mnt", "/mnt/data", "/tmp", "/var", "/var/run", "/mnt/sdcard", "/proc", "/proc/mi_modules",
                            "/proc/mi_modules/mi_rgn"})
        mkdir((root + sub).c_str(), 0755);
    write_file(root + "/mnt/data/ldc.config", "lens table");
    write_file(root + "/mnt/data/audioCfg.txt", "# defaults\n");
    setenv("DRAVIK_ROOT", root.c_str(), 1);
    return root;
}

// Every stage the processing library has that can run together with the others, on one
// microphone; and the largest microphone array (six microphones) with every stage it runs with.
const char *kLargest =
    "input_audio_framelen=640\n"
    "enable_dsp_ns=1\nenable_dsp_agc=1\nenable_dsp_tone_detector=1\nenable_noise_gate=1\n"
    "enable_limiter=1\nenable_pre_agc=1\nenable_pre_de_emphasis=1\nenable_spl=1\nenable_afs=1\n";
const int kArrayMics = 6;
const char *kLargestArray =
    "input_audio_framelen=640\ninput_audio_channel=6\n"
    "enable_mic_array=1\nmic_array_mic_channels=6\nmic_array_target_direction=20\n"
    "enable_dsp_ns=1\nenable_dsp_agc=1\nenable_dsp_tone_detector=1\nenable_noise_gate=1\n"
    "enable_limiter=1\nenable_spl=1\n";

struct Result {
    Usage first, last;
};

template <typename Cycle>
Result soak(const char *name, int cycles, Cycle cycle) {
    Result r;
    // The first cycles fill the allocator's and the emulator's pools; growth counts after them.
    const int warm_up = cycles > 5 ? 5 : 1;
    for (int i = 0; i < cycles; i++) {
        cycle(i);
        if (i == warm_up - 1) r.first = usage();
    }
    r.last = usage();
    char line[64];
    snprintf(line, sizeof line, "%s after cycle %d", name, warm_up);
    print(line, r.first);
    snprintf(line, sizeof line, "%s after cycle %d", name, cycles);
    print(line, r.last);
    return r;
}

bool flat(const Result &r) {
    return r.last.fds <= r.first.fds && r.last.threads <= r.first.threads;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: dravik-soak BOARD_CYCLES INSTANCE_CYCLES [--check]\n");
        return 2;
    }
    const int board_cycles = atoi(argv[1]), instance_cycles = atoi(argv[2]);
    const bool check = argc > 3 && strcmp(argv[3], "--check") == 0;
    setenv("DRAVIK_SLEEP_SCALE", "0", 0);
    host_set_log_sink(quiet, nullptr);
    // The board's and the library's own progress lines go to standard output: the figures, to
    // standard error, are what this run is for.
    if (!freopen("/dev/null", "w", stdout)) return 2;
    make_root();
    print("start", usage());
    bool ok = true;

    if (board_cycles > 0) {
        sim_reset();
        sim_clock_set_manual(1);
        Result r = soak("board", board_cycles, [](int) {
            if (board_system_init(0, 0, 20) != 0) {
                fprintf(stderr, "dravik-soak: board start-up failed\n");
                exit(1);
            }
            sim_clock_advance_us(200000);
            board_system_exit();
            // The emulator's call trace keeps its newest million lines (some 500 a cycle): a test
            // aid, not the board's memory, so it must not count as the board's growth.
            sim_trace_clear();
        });
        ok = ok && flat(r);
    }
    struct Instance {
        const char *name;
        const char *config;
        int channels;
    } instances[] = {{"instance", kLargest, 1}, {"array instance", kLargestArray, kArrayMics}};
    for (const Instance &in : instances) {
        if (instance_cycles <= 0) break;
        // Interleaved microphone channels in, the far end and the output one channel each; sized
        // for all channels to be safe either way.
        std::vector<int16_t> mic(640 * in.channels), ref(640 * in.channels), out(640 * in.channels);
        uint32_t seed = 1;
        Result r = soak(in.name, instance_cycles, [&](int) {
            int error = 0;
            void *h = orvela_audio_process_algo_init(in.config, 0, &error);
            if (!h) {
                fprintf(stderr, "dravik-soak: %s init failed (%d)\n", in.name, error);
                exit(1);
            }
            for (int block = 0; block < 10; block++) {
                for (auto &s : mic) s = (int16_t)((seed = seed * 1103515245u + 12345u) >> 20);
                for (auto &s : ref) s = (int16_t)((seed = seed * 1103515245u + 12345u) >> 20);
                orvela_audio_process_algo_process(h, mic.data(), ref.data(), out.data());
            }
            orvela_audio_process_algo_uninit(h);
        });
        ok = ok && flat(r);
    }
    if (check && !ok) {
        fprintf(stderr, "dravik-soak: descriptors or threads grew\n");
        return 1;
    }
    return 0;
}
