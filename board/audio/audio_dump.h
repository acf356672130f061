// Raw PCM dumps of each audio stage, written while the configuration's audio_debug is set.
#ifndef AUDIO_DUMP_H
#define AUDIO_DUMP_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct audio_dump_entry {
    FILE *file;        // NULL until opened
    const char *name;  // stream name
    const char *path;  // fixed device path (opened below DRAVIK_ROOT)
} audio_dump_entry;

#define AUDIO_DUMP_STREAMS 9
extern audio_dump_entry audio_debug[AUDIO_DUMP_STREAMS];

// Opens (creates or empties) every dump file; a row that fails stays closed.
void audio_dump_init(void);
// Appends size bytes to the first stream whose name begins with name; answers 1 when written.
int audio_dump_write(const char *name, const void *data, unsigned size);

#ifdef __cplusplus
}
#endif
#endif
