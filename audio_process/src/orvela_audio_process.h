// Public interface of the audio-processing library for outside callers: include this one
// header to get everything the library exports.
#ifndef ORVELA_AUDIO_PROCESS_H
#define ORVELA_AUDIO_PROCESS_H

#include "audio_process_config.h"
#include "audio_ring_buffer.h"
#include "orvela_async_task_queue.h"
#include "orvela_log.h"

#endif
