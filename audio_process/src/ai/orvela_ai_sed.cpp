// Sound-event and audio-tagging service: PCM blocks to queued feature tasks, the backend's
// class probabilities to events, events to JSON lines delivered through the caller's queue.
#include "orvela_ai_sed.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "sed_feature.h"

struct ai_sed_handle {
    void *context;
    const sed_backend_interface *backend;
    sed_feature_extractor *extractor;
    sed_config config;
    sed_callback_adapter *adapter;
    orvela_async_task_queue *task_queue;

    // Held by a feature task for its whole run (inference and handler included) and by every
    // call that changes the handle; never by process_audio.
    pthread_mutex_t lock;
    // The queue process_audio submits to: set only while a callback is installed, so the
    // capture thread learns both without the lock.
    std::atomic<orvela_async_task_queue *> feed_queue;
    // One for the owner, one per queued feature task; the last to let go frees the handle.
    std::atomic<int> refs;
    bool closed;  // destroyed: the parts are gone and queued tasks do nothing
};

namespace {

const char kEventLine[] = "{\"event_id\":%d, \"confidence\":%.4f, \"start_frame\":%d, \"end_frame\":%d}";

struct Locked {
    explicit Locked(ai_sed_handle *h) : h_(h) { pthread_mutex_lock(&h_->lock); }
    ~Locked() { pthread_mutex_unlock(&h_->lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    ai_sed_handle *h_;
};

void release_ref(ai_sed_handle *h) {
    if (h->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    pthread_mutex_destroy(&h->lock);
    h->~ai_sed_handle();
    free(h);
}

void free_adapter(sed_callback_adapter *a) {
    if (!a) return;
    sed_events_result_free(a->events);
    free(a->interested_ids);
    free(a);
}

// Called with the lock held whenever the adapter or the queue changes.
void publish_feed(ai_sed_handle *h) {
    orvela_async_task_queue *q = (h->adapter && h->adapter->callback && !h->closed) ? h->task_queue : nullptr;
    h->feed_queue.store(q, std::memory_order_release);
}

void fill_config(sed_config *c, orvela_ai_platform platform, bool tagging) {
    memset(c, 0, sizeof(*c));
    c->platform = (uint32_t)platform;
    c->model_type = tagging ? 2 : 1;
    c->sample_rate = 16000;
    c->window_length = tagging ? 512 : 400;
    c->hop = 160;
    c->fft_size = 512;
    c->mels = tagging ? 64 : 128;
    c->median_length = tagging ? 0 : 9;
    c->stride_ms = tagging ? 10000 : 2000;
    c->fmin = 0.0f;
    c->fmax = tagging ? 8000.0f : 7000.0f;
    c->threshold = tagging ? 0.1f : 0.2f;
    c->window_frames = tagging ? 1001 : 1000;
    c->frame_ms = 10.0f;
    c->output_frames = tagging ? 1 : 250;
    c->classes = tagging ? 512 : 447;
    c->ipu_variable_buffersize = 0;
}

bool same_float(float a, float b) { return memcmp(&a, &b, sizeof(float)) == 0; }

// Delivers every accepted event of the list as one line. A confidence that is not finite
// would print as "inf" or "nan", which no JSON reader takes: such an event is dropped.
void deliver(sed_callback_adapter *a, int type) {
    const sed_events_result *list = a->events;
    for (int i = 0; i < list->count; i++) {
        const sed_event_record &e = list->events[i];
        if (!is_interested_event(a, e.class_id) || !isfinite(e.peak)) continue;
        char line[ORVELA_AI_SED_EVENT_LINE_SIZE];
        memset(line, 0, sizeof(line));
        const int n = snprintf(line, sizeof(line), kEventLine, e.class_id, (double)e.peak, e.start_frame, e.end_frame);
        if (n < 0 || n >= (int)sizeof(line)) continue;
        if (a->callback && a->task_queue) async_callback(a->callback, a->user, type, line, n + 1, a->task_queue);
    }
}

bool handler_ready(const sed_callback_adapter *a, const float *p, int classes, int frames) {
    return a && p && classes > 0 && frames >= 1 && a->callback && a->events && a->config;
}

// Out of (0, 1], NaN included, the threshold would report everything or nothing.
float usable_threshold(float t) { return (t > 0.0f && t <= 1.0f) ? t : 0.5f; }

}  // namespace

extern "C" {

int orvela_ai_sed_init_config(sed_config *config, orvela_ai_platform platform) {
    if (!config) return -1;
    fill_config(config, platform, false);
    return 0;
}

int orvela_ai_at_init_config(sed_config *config, orvela_ai_platform platform) {
    if (!config) return -1;
    fill_config(config, platform, true);
    return 0;
}

ai_sed_handle *orvela_ai_sed_create(const char *model_path, const sed_config *config) {
    if (!model_path || !config) return nullptr;
    void *mem = calloc(1, sizeof(ai_sed_handle));
    if (!mem) return nullptr;
    ai_sed_handle *h = new (mem) ai_sed_handle();
    h->config = *config;
    h->refs.store(1);
    if (pthread_mutex_init(&h->lock, nullptr) != 0) {
        h->~ai_sed_handle();
        free(mem);
        return nullptr;
    }
    h->extractor = sed_feature_extractor_init(config->sample_rate, config->mels, config->model_type);
    if (!h->extractor) {
        release_ref(h);
        return nullptr;
    }
    for (const sed_backend_interface *const *b = sed_backend_list; *b; b++) {
        if ((*b)->platform == config->platform) {
            h->backend = *b;
            break;
        }
    }
    if (!h->backend) {
        fprintf(stderr, "Unsupported platform or the platform implementation is not compiled\n");
        sed_feature_extractor_free(h->extractor);
        release_ref(h);
        return nullptr;
    }
    h->context = h->backend->create(model_path, config);
    if (!h->context) {
        fprintf(stderr, "Failed to initialize platform implementation\n");
        sed_feature_extractor_free(h->extractor);
        release_ref(h);
        return nullptr;
    }
    return h;
}

void orvela_ai_sed_set_task_queue(ai_sed_handle *h, orvela_async_task_queue *queue) {
    if (!h) return;
    Locked l(h);
    h->task_queue = queue;
    if (h->adapter) h->adapter->task_queue = queue;
    publish_feed(h);
}

int orvela_ai_sed_set_callback(ai_sed_handle *h, audio_process_callback cb, void *user) {
    if (!h || !h->backend) return -1;
    Locked l(h);
    if (!h->context) return -1;
    // The backend lets go of the old adapter before it is freed, so that no inference can
    // reach it, whether or not a new one can be made.
    h->backend->set_callback(h->context, nullptr, nullptr);
    free_adapter(h->adapter);
    h->adapter = nullptr;
    publish_feed(h);
    if (!cb) return 0;
    auto *a = static_cast<sed_callback_adapter *>(calloc(1, sizeof(sed_callback_adapter)));
    if (!a) {
        fprintf(stderr, "Failed to allocate memory for callback adapter\n");
        return -1;
    }
    a->events = sed_events_result_init(ORVELA_AI_SED_EVENT_LIST_CAPACITY);
    if (!a->events) {
        fprintf(stderr, "Failed to initialize detection results\n");
        free(a);
        return -1;
    }
    a->callback = cb;
    a->user = user;
    a->config = &h->config;
    a->task_queue = h->task_queue;
    h->adapter = a;
    if (h->config.model_type == 1)
        h->backend->set_callback(h->context, sed_result_callback, a);
    else if (h->config.model_type == 2)
        h->backend->set_callback(h->context, at_result_callback, a);
    publish_feed(h);
    return 0;
}

int orvela_ai_sed_register_interested_events(ai_sed_handle *h, const int *ids, int count) {
    if (!h || !ids || count < 1) return -1;
    Locked l(h);
    sed_callback_adapter *a = h->adapter;
    if (!a) return -1;
    // The old list goes first: after a failed copy nothing is reported rather than a stale choice.
    free(a->interested_ids);
    a->interested_ids = static_cast<int *>(malloc(sizeof(int) * (size_t)count));
    if (!a->interested_ids) {
        a->id_count = 0;
        a->registered = 0;
        return -1;
    }
    memcpy(a->interested_ids, ids, sizeof(int) * (size_t)count);
    a->id_count = count;
    a->registered = 1;
    return 0;
}

void orvela_ai_sed_clear_interested_events(ai_sed_handle *h) {
    if (!h) return;
    Locked l(h);
    sed_callback_adapter *a = h->adapter;
    if (!a) return;
    free(a->interested_ids);
    a->interested_ids = nullptr;
    a->id_count = 0;
    a->registered = 0;
}

int is_interested_event(const sed_callback_adapter *a, int id) {
    if (!a || !a->registered || !a->interested_ids || a->id_count < 1) return 0;
    if (a->interested_ids[0] == -1) return 1;
    for (int i = 0; i < a->id_count; i++)
        if (a->interested_ids[i] == id) return 1;
    return 0;
}

int orvela_ai_sed_process_audio(ai_sed_handle *h, const int16_t *pcm, int n) {
    if (!h || !pcm || n < 1) return -1;
    orvela_async_task_queue *q = h->feed_queue.load(std::memory_order_acquire);
    if (!q) return -1;
    auto *arg = static_cast<sed_feature_task_arg *>(calloc(1, sizeof(sed_feature_task_arg)));
    if (!arg) return -1;
    arg->pcm = static_cast<int16_t *>(malloc(sizeof(int16_t) * (size_t)n));
    if (!arg->pcm) {
        free(arg);
        return -1;
    }
    memcpy(arg->pcm, pcm, sizeof(int16_t) * (size_t)n);
    arg->count = n;
    arg->handle = h;
    h->refs.fetch_add(1, std::memory_order_relaxed);
    if (orvela_async_task_submit(q, sed_feature_task, sed_feature_task_free, arg, 0) == 0) {
        fprintf(stderr, "orvela_ai_sed_process_audio orvela_async_task_submit  failed\n");
        h->refs.fetch_sub(1, std::memory_order_relaxed);
        free(arg->pcm);
        free(arg);
        return -1;
    }
    return 0;
}

int sed_feature_task(void *argument) {
    auto *arg = static_cast<sed_feature_task_arg *>(argument);
    if (!arg || !arg->handle) return -1;
    ai_sed_handle *h = arg->handle;
    Locked l(h);
    if (h->closed) return 0;
    if (!h->extractor) return -2;
    if (!sed_feature_extractor_putdata(h->extractor, arg->pcm, arg->count)) return -3;
    float *frames = nullptr;
    int count = 0;
    if (sed_feature_extractor_process(h->extractor, &frames, &count) < 1) return 0;
    const int dim = sed_feature_extractor_get_feature_dim(h->extractor);
    if (dim < 1) return 0;
    if (h->backend && h->context) h->backend->put_features(h->context, frames, count, dim);
    return 0;
}

void sed_feature_task_free(void *argument, int) {
    auto *arg = static_cast<sed_feature_task_arg *>(argument);
    if (!arg) return;
    ai_sed_handle *h = arg->handle;
    free(arg->pcm);
    free(arg);
    if (h) release_ref(h);
}

void sed_result_callback(float *probabilities, int classes, int frames, void *user) {
    auto *a = static_cast<sed_callback_adapter *>(user);
    if (!handler_ready(a, probabilities, classes, frames)) return;
    const float threshold = usable_threshold(a->config->threshold);
    int median = a->config->median_length;
    if (median < 1 || median > frames) median = 9;
    int tail = a->config->stride_ms / 40;
    if (tail < 1 || tail > frames) tail = frames;
    sed_events_result_clear(a->events);
    sed_detect_events(probabilities, classes, frames, tail, median, a->events, threshold);
    deliver(a, ORVELA_AI_SED_TYPE_EVENT);
}

void at_result_callback(float *probabilities, int classes, int frames, void *user) {
    auto *a = static_cast<sed_callback_adapter *>(user);
    if (!handler_ready(a, probabilities, classes, frames)) return;
    const float threshold = usable_threshold(a->config->threshold);
    sed_events_result_clear(a->events);
    at_detect_events(probabilities, classes, frames, a->events, threshold);
    deliver(a, ORVELA_AI_SED_TYPE_TAG);
}

int orvela_ai_sed_reset(ai_sed_handle *h) {
    if (!h) return -1;
    Locked l(h);
    if (h->extractor) {
        sed_feature_extractor_free(h->extractor);
        h->extractor = sed_feature_extractor_init(h->config.sample_rate, h->config.mels, h->config.model_type);
        if (!h->extractor) {
            fprintf(stderr, "Failed to reset feature extractor\n");
            return -1;
        }
    }
    if (h->adapter) sed_events_result_clear(h->adapter->events);
    return 0;
}

int orvela_ai_sed_get_config(ai_sed_handle *h, sed_config *out) {
    if (!h || !out) return -1;
    Locked l(h);
    *out = h->config;
    return 0;
}

int orvela_ai_sed_set_config(ai_sed_handle *h, const sed_config *config) {
    if (!h || !config) return -1;
    Locked l(h);
    const sed_config &old = h->config;
    if (config->platform != old.platform || config->model_type != old.model_type) {
        fprintf(stderr, "Cannot change platform or model type dynamically\n");
        return -1;
    }
    // The backend's feature buffer took its hop and window from these, and the model's output
    // shape and the device buffer were fixed at creation: a new value would not reach them.
    if (config->stride_ms != old.stride_ms || config->window_frames != old.window_frames ||
        !same_float(config->frame_ms, old.frame_ms) || config->output_frames != old.output_frames ||
        config->classes != old.classes || config->ipu_variable_buffersize != old.ipu_variable_buffersize) {
        fprintf(stderr, "Cannot change stride, window frames, frame length, output frames, classes or IPU buffer "
                        "size dynamically\n");
        return -1;
    }
    // A new extractor is made before the old one goes, so a rate or mel count the presets do
    // not serve leaves the handle as it was.
    if ((config->sample_rate != old.sample_rate || config->mels != old.mels) && h->extractor) {
        sed_feature_extractor *fresh =
            sed_feature_extractor_init(config->sample_rate, config->mels, config->model_type);
        if (!fresh) {
            fprintf(stderr, "Failed to recreate feature extractor with new config\n");
            return -1;
        }
        sed_feature_extractor_free(h->extractor);
        h->extractor = fresh;
    }
    h->config = *config;
    if (h->adapter) h->adapter->config = &h->config;
    return 0;
}

void orvela_ai_sed_destroy(ai_sed_handle *h) {
    if (!h) return;
    {
        Locked l(h);
        if (h->backend && h->context) h->backend->destroy(h->context);
        h->context = nullptr;
        sed_feature_extractor_free(h->extractor);
        h->extractor = nullptr;
        free_adapter(h->adapter);
        h->adapter = nullptr;
        h->closed = true;
        publish_feed(h);
    }
    release_ref(h);
}

}  // extern "C"
