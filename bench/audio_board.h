// The emulated board as the audio benchmarks start it: a private root holding the audio
// settings file, quiet host logs, a fresh emulator on its manual clock, the system module and
// the codec library up. Answers the root.
#ifndef BENCH_AUDIO_BOARD_H
#define BENCH_AUDIO_BOARD_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio_codecs.h"
#include "dravik_host.h"
#include "mi_sys.h"
#include "sim.h"

inline std::string bench_audio_board(const char *settings) {
    char tmpl[] = "/tmp/dravik-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("DRAVIK_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/mnt/data");
    std::ofstream(root + "/mnt/data/audioCfg.txt") << settings;
    host_set_log_sink([](int, const char *, void *) {}, nullptr);
    sim_reset();
    sim_clock_set_manual(1);
    MI_SYS_Init(0);
    orv_api_audio_codecs_init();
    return root;
}

#endif
