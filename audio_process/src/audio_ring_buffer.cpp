/*
 * Keeps a first-in, first-out queue of fixed-size elements in one allocated block, with read and
 * write indexes that wrap at the capacity. Equal indexes can mean either no elements or a ring
 * filled to capacity, so the empty and full flags tell the two apart and every change of an index
 * must keep them in step. Writes and reads move as much as fits or is held and return that count,
 * so callers have to check for short transfers. Nothing here locks, so threads sharing a ring need
 * their own locking.
 */
#include "audio_ring_buffer.h"

#include <stdlib.h>
#include <string.h>

namespace {

char *at(const audio_ring_buffer *r, int index) {
    return static_cast<char *>(r->data) + (size_t)index * r->element_size;
}

// Copies one contiguous run: index + count must not pass the capacity, so callers split a wrapping
// transfer in two.
void put(audio_ring_buffer *r, int index, const void *src, int count) {
    memcpy(at(r, index), src, (size_t)count * r->element_size);
}

void get(const audio_ring_buffer *r, int index, void *dst, int count) {
    memcpy(dst, at(r, index), (size_t)count * r->element_size);
}

int min_int(int a, int b) { return a < b ? a : b; }

}  // namespace

// The fields are reset before the arguments are checked, so a failed init still leaves an empty
// ring that refuses writes. Old storage is not freed here; a ring in use has to be freed first.
extern "C" void *audio_ring_buffer_init(audio_ring_buffer *r, int capacity, int element_size) {
    if (!r) return nullptr;
    r->read_index = r->write_index = 0;
    r->empty = 1;
    r->full = 0;
    r->data = nullptr;
    r->capacity = 0;
    r->element_size = 0;
    if (capacity < 1 || element_size < 1) return nullptr;
    r->data = malloc((size_t)capacity * (size_t)element_size);
    if (!r->data) return nullptr;
    r->capacity = (uint32_t)capacity;
    r->element_size = (uint32_t)element_size;
    return r->data;
}

extern "C" void audio_ring_buffer_free(audio_ring_buffer *r) {
    if (!r) return;
    free(r->data);
    r->data = nullptr;
}

extern "C" int audio_ring_buffer_is_full(const audio_ring_buffer *r) { return r ? r->full : 0; }
extern "C" int audio_ring_buffer_is_empty(const audio_ring_buffer *r) { return r ? r->empty : 1; }

extern "C" void audio_ring_buffer_clear(audio_ring_buffer *r) {
    if (!r) return;
    r->read_index = r->write_index = 0;
    r->empty = 1;
    r->full = 0;
}

// The flags are tested first because equal indexes alone are ambiguous. With capacity 8, read 6
// and write 2 the length is 8 - 6 + 2 = 4.
extern "C" int audio_ring_buffer_get_length(const audio_ring_buffer *r) {
    if (!r || r->empty) return 0;
    if (r->full) return (int)r->capacity;
    if (r->read_index < r->write_index) return r->write_index - r->read_index;
    return (int)r->capacity - r->read_index + r->write_index;
}

extern "C" int audio_ring_buffer_write(audio_ring_buffer *r, const void *data, int count) {
    // A ring without storage (init failed or freed) takes nothing.
    if (!r || !r->data || !data || count < 1) return 0;
    if (r->full) return 0;
    int stored;
    if (r->read_index > r->write_index) {
        stored = min_int(count, r->read_index - r->write_index);
        put(r, r->write_index, data, stored);
        r->write_index += stored;
    } else {
        int end = (int)r->capacity - r->write_index;
        if (count < end) {
            stored = count;
            put(r, r->write_index, data, stored);
            r->write_index += stored;
        } else {
            // Fills up to the end, then continues at 0 but not past read_index. With capacity 8,
            // read 3, write 6 and count 4, two elements go to 6 and 7, two to 0 and 1, and
            // write_index becomes 2.
            put(r, r->write_index, data, end);
            int second = min_int(r->read_index, count - end);
            put(r, 0, static_cast<const char *>(data) + (size_t)end * r->element_size, second);
            r->write_index = second;
            stored = end + second;
        }
    }
    if (stored > 0) r->empty = 0;
    // Something was stored to get here, so equal indexes now mean full; in the read function they
    // mean empty.
    if (r->read_index == r->write_index) r->full = 1;
    return stored;
}

extern "C" int audio_ring_buffer_read(audio_ring_buffer *r, void *out, int count) {
    if (!r || !r->data || !out || count < 1) return 0;
    if (r->empty) return 0;
    int delivered;
    if (r->read_index < r->write_index) {
        delivered = min_int(count, r->write_index - r->read_index);
        get(r, r->read_index, out, delivered);
        r->read_index += delivered;
    } else {
        // A full ring also comes this way, its indexes being equal, and is read in up to two runs.
        int end = (int)r->capacity - r->read_index;
        if (count < end) {
            delivered = count;
            get(r, r->read_index, out, delivered);
            r->read_index += delivered;
        } else {
            get(r, r->read_index, out, end);
            int second = min_int(r->write_index, count - end);
            get(r, 0, static_cast<char *>(out) + (size_t)end * r->element_size, second);
            r->read_index = second;
            delivered = end + second;
        }
    }
    if (delivered > 0) r->full = 0;
    if (r->read_index == r->write_index) r->empty = 1;
    return delivered;
}

extern "C" int audio_ring_buffer_get_read_pos(const audio_ring_buffer *r) { return r ? r->read_index : 0; }
extern "C" int audio_ring_buffer_get_write_pos(const audio_ring_buffer *r) { return r ? r->write_index : 0; }
