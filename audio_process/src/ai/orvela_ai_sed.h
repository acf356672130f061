// Sound-event (model type 1) and audio-tagging (model type 2) service: raw PCM blocks go to the
// caller's task queue; on its worker they become mel frames, the backend runs the model once
// per stride, and every event of a registered class comes back to the caller as one JSON line
// through its callback (type 1 sound events, 2 tags), delivered as a task of the same queue.
//
// The capture thread never waits on a model: process_audio takes no lock that an inference
// holds. The other calls are serialised with the inference of the same handle by its mutex.
#ifndef ORVELA_AI_SED_H
#define ORVELA_AI_SED_H

#include <stdint.h>

#include "audio_process_config.h"
#include "orvela_ai_backend.h"
#include "orvela_ai_sed_config.h"
#include "orvela_async_task_queue.h"
#include "sed_events.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVELA_AI_SED_EVENT_LINE_SIZE 256
#define ORVELA_AI_SED_EVENT_LIST_CAPACITY 10
#define ORVELA_AI_SED_TYPE_EVENT 1
#define ORVELA_AI_SED_TYPE_TAG 2

// Where the events of one handle go.
typedef struct sed_callback_adapter {
    audio_process_callback callback;
    void *user;
    sed_events_result *events;  // capacity 10 at first
    const sed_config *config;   // the handle's copy
    int *interested_ids;        // owned; NULL until registered
    int id_count;
    uint8_t registered;
    orvela_async_task_queue *task_queue;  // where the lines are delivered
} sed_callback_adapter;

typedef struct ai_sed_handle ai_sed_handle;

// Argument of one feature task: an owned copy of one PCM block.
typedef struct sed_feature_task_arg {
    ai_sed_handle *handle;
    int16_t *pcm;
    int count;
} sed_feature_task_arg;

// Defaults: sound events 128 mels, 10 s window (1000 frames), stride 2000 ms, 250 output
// frames of 447 classes, threshold 0.2, median 9; tagging 64 mels, 1001 frames, stride
// 10000 ms, one output frame of 512 classes, threshold 0.1. -1 for NULL.
int orvela_ai_sed_init_config(sed_config *config, orvela_ai_platform platform);
int orvela_ai_at_init_config(sed_config *config, orvela_ai_platform platform);

// NULL for a NULL argument, an extractor that cannot be made, no backend of the platform, or a
// model the backend refuses (each with its line on standard error).
ai_sed_handle *orvela_ai_sed_create(const char *model_path, const sed_config *config);
void orvela_ai_sed_set_task_queue(ai_sed_handle *handle, orvela_async_task_queue *queue);
// Replaces the callback; the registered ids go with the old one. NULL removes it. 0 or -1.
int orvela_ai_sed_set_callback(ai_sed_handle *handle, audio_process_callback cb, void *user);
// ids {-1, ...} report every class. -1 (the old ids kept) for NULL ids, count < 1 or no callback;
// -1 with no ids left (nothing reported) when the copy cannot be allocated.
int orvela_ai_sed_register_interested_events(ai_sed_handle *handle, const int *ids, int count);
void orvela_ai_sed_clear_interested_events(ai_sed_handle *handle);
// Copies n samples into a task of the queue. -1 when nothing was queued (NULL argument, n < 1,
// no callback or queue, no memory, queue full).
int orvela_ai_sed_process_audio(ai_sed_handle *handle, const int16_t *pcm, int n);
// A fresh feature extractor and an empty event list; the backend's window and model stay.
int orvela_ai_sed_reset(ai_sed_handle *handle);
int orvela_ai_sed_get_config(ai_sed_handle *handle, sed_config *out);
// Only the detection threshold, the median length and the fields nothing reads may change;
// anything the backend or the extractor was built from is refused (-1, nothing changed).
int orvela_ai_sed_set_config(ai_sed_handle *handle, const sed_config *config);
// Releases the handle. Tasks of it still queued do nothing; the last one frees what is left.
void orvela_ai_sed_destroy(ai_sed_handle *handle);

// Inner pieces, exported for tests.
int sed_feature_task(void *argument);
void sed_feature_task_free(void *argument, int result);
void sed_result_callback(float *probabilities, int classes, int frames, void *user);
void at_result_callback(float *probabilities, int classes, int frames, void *user);
int is_interested_event(const sed_callback_adapter *adapter, int id);

#ifdef __cplusplus
}
#endif
#endif
