// The board's audio settings file (/mnt/data/audioCfg.txt), read with iniparser: its path,
// result codes and lookup types. The functions are declared in the public header.
#ifndef AUDIO_CONFIG_H
#define AUDIO_CONFIG_H

#include "dravik.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_CONFIG_PATH "/mnt/data/audioCfg.txt"

// Result codes of the configuration functions.
#define AUDIO_CFG_ERR_NOT_READABLE 0x10000001  // the file is missing or cannot be read
#define AUDIO_CFG_ERR_PARSE 0x10000002         // three parses failed
#define AUDIO_CFG_ERR_NOT_FOUND 0x10000003     // no entry of that name (or a bad type)
#define AUDIO_CFG_ERR_EMPTY 0x10000004         // the text value is missing or empty
#define AUDIO_CFG_ERR_TOO_LONG 0x10000005      // the text and its NUL do not fit

#define AUDIO_CFG_TYPE_TEXT 0
#define AUDIO_CFG_TYPE_INT 1

#ifdef __cplusplus
}
#endif
#endif
