// Fixed-capacity ring of fixed-size elements, set up in place inside its owner. Writes take
// what fits and drop the rest; reads deliver what is there. No lock: one owner thread.
#ifndef AUDIO_RING_BUFFER_H
#define AUDIO_RING_BUFFER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct audio_ring_buffer {
    uint8_t empty;
    uint8_t full;
    void *data;
    uint32_t capacity;      // elements
    int read_index;
    int write_index;
    uint32_t element_size;  // bytes
} audio_ring_buffer;

// Returns the element array, or NULL when it cannot be allocated or capacity or element size
// is below 1 (the ring is then left empty and holds nothing).
void *audio_ring_buffer_init(audio_ring_buffer *ring, int capacity, int element_size);
void audio_ring_buffer_free(audio_ring_buffer *ring);
int audio_ring_buffer_is_full(const audio_ring_buffer *ring);
int audio_ring_buffer_is_empty(const audio_ring_buffer *ring);
void audio_ring_buffer_clear(audio_ring_buffer *ring);
int audio_ring_buffer_get_length(const audio_ring_buffer *ring);
// Stores up to count elements; returns how many were stored.
int audio_ring_buffer_write(audio_ring_buffer *ring, const void *data, int count);
// Delivers up to count elements; returns how many were delivered.
int audio_ring_buffer_read(audio_ring_buffer *ring, void *out, int count);
int audio_ring_buffer_get_read_pos(const audio_ring_buffer *ring);
int audio_ring_buffer_get_write_pos(const audio_ring_buffer *ring);

#ifdef __cplusplus
}
#endif
#endif
