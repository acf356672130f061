// Shared pieces of the sound-event service tests: a recording callback, a queue drain, table
// models and small configurations.
#ifndef SED_SERVICE_SUPPORT_H
#define SED_SERVICE_SUPPORT_H

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dravik_test.h"
#include "orvela_audio_process.h"

namespace sed_test {

struct Line {
    int type;
    std::string text;
    int len;
    std::thread::id thread;
};

struct Recorder {
    std::mutex m;
    std::vector<Line> lines;
    static void callback(int type, const char *data, int len, void *user) {
        auto *r = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> g(r->m);
        r->lines.push_back({type, data ? std::string(data) : std::string(), len, std::this_thread::get_id()});
    }
    std::vector<Line> take() {
        std::lock_guard<std::mutex> g(m);
        std::vector<Line> out;
        out.swap(lines);
        return out;
    }
};

// Waits until every task queued so far has run, lines they queued included. A full queue
// refuses the marker until its worker has taken a task.
inline void drain(orvela_async_task_queue *q) {
    while (orvela_async_task_queue_drain(q) != 0) std::this_thread::yield();
}

// A table model: class c, frame t holds table[c * frames + t] whatever the input.
inline bool make_table_model(const std::string &path, const std::vector<float> &table, int mels, int window,
                             int classes, int frames) {
    const std::string raw = path + ".table";
    FILE *f = fopen(raw.c_str(), "wb");
    if (!f) return false;
    fwrite(table.data(), sizeof(float), table.size(), f);
    fclose(f);
    const bool ok = dravik_test::make_ipu_model(
        path, "sed_table",
        "mels=" + std::to_string(mels) + " window=" + std::to_string(window) + " classes=" + std::to_string(classes) +
            " frames=" + std::to_string(frames) + " table=" + raw);
    std::remove(raw.c_str());
    return ok;
}

// Sound-event defaults on the neural unit, with the model's device buffer given.
inline sed_config unit_config(bool tagging = false) {
    sed_config c;
    if (tagging)
        orvela_ai_at_init_config(&c, ORVELA_AI_PLATFORM_SIGMASTAR);
    else
        orvela_ai_sed_init_config(&c, ORVELA_AI_PLATFORM_SIGMASTAR);
    c.ipu_variable_buffersize = 4096;
    return c;
}

}  // namespace sed_test

#endif
