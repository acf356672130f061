// The board's audio settings file (/mnt/data/audioCfg.txt), read with iniparser.
#ifndef AUDIO_CONFIG_H
#define AUDIO_CONFIG_H

#include <stdio.h>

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

int load_audio_config(void);
// type 0 copies the text value with its NUL into out (size bytes); type 1 stores an int.
int get_audio_config(const char *name, void *out, unsigned size, int type);
int release_audio_config(void);

// iniparser's entry points under the board's prefix (thin wrappers over libiniparser.so.1).
// iniparser_getnsec, iniparser_getsecname and iniparser_dump are iniparser's own functions and
// keep their names: a host that calls them links iniparser itself.
typedef struct _dictionary_ dictionary;
dictionary *dravik_iniparser_load(const char *ininame);
void dravik_iniparser_freedict(dictionary *d);
const char *dravik_iniparser_getstring(const dictionary *d, const char *key, const char *def);
int dravik_iniparser_getint(const dictionary *d, const char *key, int notfound);
long int dravik_iniparser_getlongint(const dictionary *d, const char *key, long int notfound);
double dravik_iniparser_getdouble(const dictionary *d, const char *key, double notfound);
int dravik_iniparser_getboolean(const dictionary *d, const char *key, int notfound);
int dravik_iniparser_getsecnkeys(const dictionary *d, const char *s);
const char **dravik_iniparser_getseckeys(const dictionary *d, const char *s, const char **keys);
int dravik_iniparser_set(dictionary *ini, const char *entry, const char *val);
void dravik_iniparser_unset(dictionary *ini, const char *entry);
int dravik_iniparser_find_entry(const dictionary *ini, const char *entry);
void dravik_iniparser_dump_ini(const dictionary *d, FILE *f);
void dravik_iniparser_dumpsection_ini(const dictionary *d, const char *s, FILE *f);

#ifdef __cplusplus
}
#endif
#endif
