#include "dravik.h"

#include <cstring>

#include "dravik_path.h"

extern "C" {

audio_dump_entry audio_debug[AUDIO_DUMP_STREAMS] = {
    {nullptr, "ai_ori", "/mnt/sdcard/ai_ori_dump.pcm"},
    {nullptr, "echo_ori", "/mnt/sdcard/echo_ori_dump.pcm"},
    {nullptr, "aec_ori", "/mnt/sdcard/aec_dump.pcm"},
    {nullptr, "ai_nr", "/mnt/sdcard/ai_nr_dump.pcm"},
    {nullptr, "ai_apc", "/mnt/sdcard/ai_apc_dump.pcm"},
    {nullptr, "ao_ori", "/mnt/sdcard/ao_dump.pcm"},
    {nullptr, "ao_nr", "/mnt/sdcard/ao_nr_dump.pcm"},
    {nullptr, "ao_apc", "/mnt/sdcard/ao_apc_dump.pcm"},
    {nullptr, "orvela_aec_out", "/mnt/sdcard/orvela_aec_out.pcm"},
};

void audio_dump_init(void) {
    for (auto &row : audio_debug) {
        // A second start-up opens the files anew; the old handles must not leak.
        if (row.file) {
            fclose(row.file);
            row.file = nullptr;
        }
        char path[512];
        dravik_path(row.path, path, sizeof path);
        row.file = fopen(path, "w+");
        if (!row.file) log_err("[%s %d] fopen %s err\n", "audio_dump_init", __LINE__, path);
    }
    log_info("[%s %d] done\n", "audio_dump_init", __LINE__);
}

int audio_dump_write(const char *name, const void *data, unsigned size) {
    if (!name || !data) return 0;
    size_t n = strlen(name);
    for (auto &row : audio_debug) {
        if (strncmp(row.name, name, n) != 0) continue;
        if (!row.file) return 0;
        return static_cast<int>(fwrite(data, size, 1, row.file));
    }
    return 0;
}

}  // extern "C"
