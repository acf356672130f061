#include "audio_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <iniparser.h>

#include "dravik_path.h"

namespace {

// The loaded file: lives from a successful load to the next release; start-up thread only.
dictionary *g_audio_cfg = nullptr;

constexpr int kLoadAttempts = 3;

// A readable regular file: a FIFO or a device in its place would block the parser for ever.
bool config_file_readable(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return access(path, R_OK) == 0;
}

}  // namespace

extern "C" int load_audio_config(void) {
    char path[512];
    dravik_path(AUDIO_CONFIG_PATH, path, sizeof path);
    for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
        if (!config_file_readable(path)) {
            log_err("config file not exit\n");
            return AUDIO_CFG_ERR_NOT_READABLE;
        }
        dictionary *d = dravik_iniparser_load(path);
        if (d) {
            // A second load without a release must not leak the first dictionary.
            if (g_audio_cfg) dravik_iniparser_freedict(g_audio_cfg);
            g_audio_cfg = d;
            log_info("load audio config file success\n");
            return 0;
        }
    }
    log_err("open audio config file fail\n");
    return AUDIO_CFG_ERR_PARSE;
}

extern "C" int get_audio_config(const char *name, void *out, unsigned size, int type) {
    if (!g_audio_cfg || !name) return AUDIO_CFG_ERR_NOT_FOUND;
    if (type != AUDIO_CFG_TYPE_TEXT && type != AUDIO_CFG_TYPE_INT) return AUDIO_CFG_ERR_NOT_FOUND;
    // Keys without a section are stored as ":" followed by the (lower-case) key.
    const char *stored = nullptr;
    for (ssize_t i = 0; i < g_audio_cfg->size; ++i) {
        const char *k = g_audio_cfg->key[i];
        // A section's own entry has no value: "[xai_chn_gain]" must not pass for a key.
        if (!g_audio_cfg->val[i]) continue;
        if (k && k[0] != '\0' && strcmp(k + 1, name) == 0) {
            stored = k;
            break;
        }
    }
    if (!stored) return AUDIO_CFG_ERR_NOT_FOUND;
    if (type == AUDIO_CFG_TYPE_INT) {
        if (!out) return AUDIO_CFG_ERR_TOO_LONG;  // an integer is always 32 bits: size plays no part
        int v = dravik_iniparser_getint(g_audio_cfg, stored, AUDIO_CFG_ERR_NOT_FOUND);
        if (v == AUDIO_CFG_ERR_NOT_FOUND) return AUDIO_CFG_ERR_NOT_FOUND;
        memcpy(out, &v, sizeof v);
        return 0;
    }
    const char *text = dravik_iniparser_getstring(g_audio_cfg, stored, nullptr);
    if (!text || text[0] == '\0') return AUDIO_CFG_ERR_EMPTY;
    size_t need = strlen(text) + 1;
    if (!out || need > size) return AUDIO_CFG_ERR_TOO_LONG;
    memcpy(out, text, need);
    return 0;
}

extern "C" int release_audio_config(void) {
    if (g_audio_cfg) {
        dravik_iniparser_freedict(g_audio_cfg);
        g_audio_cfg = nullptr;
    }
    log_info("release audio config file\n");
    return 0;
}
