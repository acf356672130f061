#include "board_run_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dravik.h"

extern "C" void run_cmd(const char *cmd, char *out, uint32_t size) {
    FILE *pipe = cmd ? popen(cmd, "r") : nullptr;
    if (!pipe) {
        log_info("[%s,%d] run cmd pipe open err\n", "run_cmd", __LINE__);
        return;
    }
    if (!out || size == 0) {  // no room even for the terminator: nothing can be stored
        pclose(pipe);
        return;
    }
    size_t room = size - 1, used = 0;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, pipe)) != -1) {
        if ((size_t)n > room) {
            log_info("[%s,%d] outsize (%d) too small\n", "run_cmd", __LINE__, (int)size);
            memcpy(out + used, line, room);
            used += room;
            break;
        }
        memcpy(out + used, line, (size_t)n);
        used += (size_t)n;
        room -= (size_t)n;
    }
    out[used] = '\0';
    free(line);
    pclose(pipe);
}
