// dravik-demo: plays the camera application on the emulated board. It supplies the host
// functions, brings the board up in real time, reports what came up and shuts it down again.
// No arguments and no files are needed: everything the board reads comes from built-in
// defaults written under ./demo-out/root (the board's fixed paths are redirected there).
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dravik.h"
#include "dravik_host.h"
#include "sim.h"

namespace fs = std::filesystem;

namespace {

// The camera application's log: the board's host log lines, tagged by level.
void host_log(int level, const char *line, void *) {
    static const char *tag[] = {"ERR ", "INFO", "DBG "};
    size_t n = strlen(line);
    fprintf(stderr, "  host log %s| %s%s", tag[level < 0 || level > 2 ? 0 : level], line,
            (n && line[n - 1] == '\n') ? "" : "\n");
}

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The fixed folders the board opens on a device, made inside the demo's root.
bool make_root(const fs::path &root) {
    std::error_code ec;
    for (const char *sub : {"/mnt/data", "/var/run", "/mnt/sdcard", "/tmp", "/proc/mi_modules/mi_rgn"})
        fs::create_directories(root.string() + sub, ec);
    return fs::is_directory(root.string() + "/var/run");
}

// Platform calls per module (MI_SYS, MI_VENC...) of the emulator's trace.
std::map<std::string, int> calls_per_module() {
    std::map<std::string, int> per;
    char line[1024];
    for (size_t i = 0; sim_trace_get(i, line, sizeof line) == 0; i++) {
        std::string name(line, strcspn(line, "("));
        size_t second = name.find('_', name.find('_') + 1);
        per[name.substr(0, second)]++;
    }
    return per;
}

void report_calls(const char *when) {
    auto per = calls_per_module();
    printf("%s: %zu platform calls", when, sim_trace_count());
    const char *sep = " (";
    for (const auto &kv : per) {
        printf("%s%s %d", sep, kv.first.c_str(), kv.second);
        sep = ", ";
    }
    printf("%s\n", per.empty() ? "" : ")");
}

}  // namespace

int main() {
    fs::path root = fs::absolute("demo-out/root");
    if (!make_root(root)) {
        fprintf(stderr, "dravik-demo: cannot create %s\n", root.c_str());
        return 1;
    }
    setenv("DRAVIK_ROOT", root.c_str(), 1);
    host_set_log_sink(host_log, nullptr);
    host_set_special_status(0);  // an ordinary device variant
    sim_clock_set_manual(0);     // the emulator runs in real time, as on a device

    printf("dravik-demo: the board's fixed paths live under %s\n", root.c_str());
    printf("board_system_init(0, 0, 20) ...\n");
    fflush(stdout);
    int ret = board_system_init(0, 0, 20);
    fflush(stdout);
    printf("board_system_init answered 0x%x (%s); special device variant: %u\n", (unsigned)ret,
           ret == 0 ? "every step up" : "some step failed, see the trace lines above",
           (unsigned)__atomic_load_n(&if_special_dev, __ATOMIC_SEQ_CST));
    report_calls("start-up");

    int cpu = orv_init_cpu_uid();
    printf("orv_init_cpu_uid answered %d; /var/run/.cpuid.bin holds \"%s\"\n", cpu,
           read_text(root.string() + "/var/run/.cpuid.bin").c_str());

    int w = 0, h = 0;
    get_human_detection_resolution(&w, &h);
    printf("person-detection frames: %dx%d; motion-detection frames: %dx%d\n", w, h, mstar_get_yuv_md_width(),
           mstar_get_yuv_md_height());

    uint64_t phys = 0;
    void *virt = nullptr;
    const uint32_t size = 640 * 352;
    if (get_mem_from_mma(&phys, &virt, size) == 0) {
        memset(virt, 0x80, size);
        printf("contiguous memory: %u bytes at physical 0x%" PRIx64 ", mapped and written\n", size, phys);
        free_mem_from_mma(phys, virt, size);
    } else {
        printf("contiguous memory: allocation failed\n");
    }

    sim_trace_clear();
    printf("board_system_exit() ...\n");
    fflush(stdout);
    ret = board_system_exit();
    fflush(stdout);
    printf("board_system_exit answered %d\n", ret);
    report_calls("shut-down");
    host_set_log_sink(nullptr, nullptr);
    return 0;
}
