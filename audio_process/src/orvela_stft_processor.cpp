#include "orvela_stft_processor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ooura_fft.h"

struct orvela_stft_processor {
    orvela_stft_processor_cfg cfg;
    int overlap;        // frame - hop
    float *out_acc;     // overlap-added synthesis output
    float *win_sq;      // squared window
    float *win;         // analysis and synthesis window
    float *win_acc;     // overlap-added squared window
    uint8_t first_frame;
    float *history;     // the last frame of input samples
    ooura_fft_ctx *fft;
};

namespace {

void build_window(orvela_stft_processor *p) {
    const int n = p->cfg.frame_size;
    p->win[0] = 0.0f;
    for (int i = 1; i < n; i++) {
        const double h = (1.0 - std::cos(2.0 * M_PI * (double)(float)i / (double)(float)n)) * 0.5;
        p->win[i] = (float)(p->cfg.sqrt_window ? std::sqrt(h) : h);
    }
    for (int i = 0; i < n; i++) p->win_sq[i] = p->win[i] * p->win[i];
}

void clear_state(orvela_stft_processor *p) {
    const size_t bytes = sizeof(float) * (size_t)p->cfg.frame_size;
    std::memset(p->out_acc, 0, bytes);
    std::memset(p->win_acc, 0, bytes);
    std::memset(p->history, 0, bytes);
    p->first_frame = 1;
}

}  // namespace

extern "C" {

void orvela_stft_processor_cfg_init(orvela_stft_processor_cfg *cfg) {
    if (!cfg) return;
    cfg->frame_size = 256;
    cfg->hop_size = 128;
    cfg->sqrt_window = 0;
}

orvela_stft_processor *orvela_stft_processor_create(const orvela_stft_processor_cfg *cfg) {
    // A hop of a whole frame or more leaves no overlap: the history shift would overrun and the
    // squared-window sum would be 0 where the output is divided by it.
    if (!cfg || cfg->frame_size < 1 || cfg->hop_size < 1 || cfg->hop_size >= cfg->frame_size)
        return nullptr;
    orvela_stft_processor *p = (orvela_stft_processor *)std::calloc(1, sizeof(orvela_stft_processor));
    if (!p) return nullptr;
    p->cfg = *cfg;
    p->overlap = cfg->frame_size - cfg->hop_size;
    const size_t n = (size_t)cfg->frame_size;
    p->out_acc = (float *)std::calloc(n, sizeof(float));
    p->win_sq = (float *)std::calloc(n, sizeof(float));
    p->win = (float *)std::calloc(n, sizeof(float));
    p->win_acc = (float *)std::calloc(n, sizeof(float));
    p->history = (float *)std::calloc(n, sizeof(float));
    p->fft = ooura_fft_init(cfg->frame_size, 1);
    if (!p->out_acc || !p->win_sq || !p->win || !p->win_acc || !p->history || !p->fft) {
        orvela_stft_processor_destroy(p);
        return nullptr;
    }
    build_window(p);
    p->first_frame = 1;
    return p;
}

int orvela_stft_processor_destroy(orvela_stft_processor *p) {
    if (!p) return -1;
    std::free(p->out_acc);
    std::free(p->win_sq);
    std::free(p->win);
    std::free(p->win_acc);
    std::free(p->history);
    ooura_fft_uinit(p->fft);
    std::free(p);
    return 0;
}

int orvela_stft_processor_reset(orvela_stft_processor *p) {
    if (!p) return -1;
    clear_state(p);
    return 0;
}

int orvela_stft_processor_forward(orvela_stft_processor *p, const float *hop_in, float *spectrum) {
    if (!p || !hop_in || !spectrum) return -1;
    const int n = p->cfg.frame_size;
    const int hop = p->cfg.hop_size;
    std::memmove(p->history, p->history + hop, sizeof(float) * (size_t)p->overlap);
    std::memcpy(p->history + p->overlap, hop_in, sizeof(float) * (size_t)hop);
    for (int i = 0; i < n; i++) spectrum[i] = p->history[i] * p->win[i];
    ooura_fft_fft(p->fft, spectrum);
    return 0;
}

int orvela_stft_processor_inverse(orvela_stft_processor *p, float *spectrum, float *hop_out) {
    if (!p || !spectrum || !hop_out) return -1;
    const int n = p->cfg.frame_size;
    const int hop = p->cfg.hop_size;
    ooura_fft_ifft(p->fft, spectrum);
    for (int i = 0; i < n; i++) {
        p->win_acc[i] += p->win_sq[i];
        p->out_acc[i] += spectrum[i] * p->win[i];
    }
    int start = 0;
    if (p->first_frame) {
        // The first frame's squared-window sum is 0 at index 0.
        hop_out[0] = 0.0f;
        start = 1;
        p->first_frame = 0;
    }
    for (int i = start; i < hop; i++) hop_out[i] = p->out_acc[i] / p->win_acc[i];
    std::memmove(p->out_acc, p->out_acc + hop, sizeof(float) * (size_t)p->overlap);
    std::memmove(p->win_acc, p->win_acc + hop, sizeof(float) * (size_t)p->overlap);
    std::memset(p->out_acc + p->overlap, 0, sizeof(float) * (size_t)hop);
    std::memset(p->win_acc + p->overlap, 0, sizeof(float) * (size_t)hop);
    return 0;
}

int orvela_stft_processor_get_config(const orvela_stft_processor *p, orvela_stft_processor_cfg *cfg_out) {
    if (!p || !cfg_out) return -1;
    *cfg_out = p->cfg;
    return 0;
}

int orvela_stft_processor_set_config(orvela_stft_processor *p, const orvela_stft_processor_cfg *cfg) {
    if (!p || !cfg) return -1;
    if (cfg->frame_size != p->cfg.frame_size || cfg->hop_size != p->cfg.hop_size) return -1;
    if (cfg->sqrt_window != p->cfg.sqrt_window) {
        p->cfg.sqrt_window = cfg->sqrt_window;
        build_window(p);
    }
    return 0;
}

}  // extern "C"
