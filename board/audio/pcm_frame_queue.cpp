// Two rings of captured 40 ms PCM frames beside the coded stream: the normal queue, fed by every
// captured frame, and the self-check queue, fed only while self-check mode is on. Capture
// getters push on one host thread while the PCM getters pop on another; one mutex guards both.
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "dravik.h"

namespace {

pcm_frame_queue s_pcm_queue;
pcm_frame_queue s_self_check_queue;
// Statically initialised: it needs no destructor, so it outlives every thread at process exit.
pthread_mutex_t s_queue_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> s_self_check_flag{0};

struct QueueLock {
    QueueLock() { pthread_mutex_lock(&s_queue_lock); }
    ~QueueLock() { pthread_mutex_unlock(&s_queue_lock); }
};

void push_locked(pcm_frame_queue *q, uint32_t sequence, const void *pcm, unsigned length) {
    if (isFull(q)) {
        log_info("pcm buf it is full,reset it\n");
        resetQueue(q);
    }
    // A slot holds exactly one frame: a longer frame keeps its first 1280 bytes, a shorter one
    // is padded with silence so a pop never hands out an older frame's tail.
    unsigned n = length < DRAVIK_AUDIO_FRAME_BYTES ? length : DRAVIK_AUDIO_FRAME_BYTES;
    unsigned char *slot = q->frames[q->rear];
    if (pcm && n) memcpy(slot, pcm, n);
    else n = 0;
    memset(slot + n, 0, DRAVIK_AUDIO_FRAME_BYTES - n);
    q->sequence[q->rear] = sequence;
    q->rear = (q->rear + 1) % PCM_QUEUE_FRAMES;
    q->count++;
}

int pop(pcm_frame_queue *q, uint32_t *sequence, void *buffer, unsigned size) {
    // The frame stays queued when the caller cannot take it whole.
    if (!buffer || !sequence || size < DRAVIK_AUDIO_FRAME_BYTES) return 0;
    QueueLock lock;
    if (isEmpty(q)) return 0;
    memcpy(buffer, q->frames[q->front], DRAVIK_AUDIO_FRAME_BYTES);
    *sequence = q->sequence[q->front];
    q->front = (q->front + 1) % PCM_QUEUE_FRAMES;
    q->count--;
    return DRAVIK_AUDIO_FRAME_BYTES;
}

int get_frame(int popped, audio_frame_info *info) {
    info->length = static_cast<uint32_t>(popped);
    return popped < 1 ? -1 : 0;
}

}  // namespace

extern "C" {

void resetQueue(pcm_frame_queue *queue) {
    if (!queue) return;
    queue->front = queue->rear = queue->count = 0;
}

int isEmpty(const pcm_frame_queue *queue) { return queue && queue->count == 0; }

int isFull(const pcm_frame_queue *queue) { return queue && queue->count == PCM_QUEUE_FRAMES; }

void pcm_queue_push(uint32_t sequence, const void *pcm, unsigned length) {
    QueueLock lock;
    push_locked(&s_pcm_queue, sequence, pcm, length);
}

void self_check_queue_push(uint32_t sequence, const void *pcm, unsigned length) {
    if (s_self_check_flag.load() == 0) return;
    QueueLock lock;
    push_locked(&s_self_check_queue, sequence, pcm, length);
}

int pcm_queue_pop(uint32_t *sequence, void *buffer, unsigned size) {
    // In self-check mode 1 the host takes frames from the self-check queue only; the normal
    // queue keeps its newest frames until the mode ends.
    if (s_self_check_flag.load() == 1) return 0;
    return pop(&s_pcm_queue, sequence, buffer, size);
}

int self_check_queue_pop(uint32_t *sequence, void *buffer, unsigned size) {
    return pop(&s_self_check_queue, sequence, buffer, size);
}

void orv_s_audio_self_check_flag(int on) {
    s_self_check_flag.store(on);
    QueueLock lock;
    resetQueue(&s_self_check_queue);
}

int Mstar_get_audio_stream_pcm(void *buffer, unsigned size, audio_frame_info *info) {
    if (!info) return -1;
    return get_frame(pcm_queue_pop(&info->sequence, buffer, size), info);
}

int Mstar_get_audio_stream_pcm_self_check(void *buffer, unsigned size, audio_frame_info *info) {
    if (!info) return -1;
    return get_frame(self_check_queue_pop(&info->sequence, buffer, size), info);
}

int get_audio_stream_pcm(void *buffer, unsigned size, audio_frame_info *info) {
    return Mstar_get_audio_stream_pcm(buffer, size, info);
}

int get_audio_stream_pcm_self_check(void *buffer, unsigned size, audio_frame_info *info) {
    return Mstar_get_audio_stream_pcm_self_check(buffer, size, info);
}

}  // extern "C"
