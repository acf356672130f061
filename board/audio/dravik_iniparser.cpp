// The board's prefixed entry points into Debian's libiniparser. They only forward: the parser
// itself stays in the shared library so its own internal calls are never interposed.
#include <iniparser.h>

#include "audio_config.h"

extern "C" {

dictionary *dravik_iniparser_load(const char *ininame) { return iniparser_load(ininame); }
void dravik_iniparser_freedict(dictionary *d) { iniparser_freedict(d); }
const char *dravik_iniparser_getstring(const dictionary *d, const char *key, const char *def) {
    return iniparser_getstring(d, key, def);
}
int dravik_iniparser_getint(const dictionary *d, const char *key, int notfound) {
    return iniparser_getint(d, key, notfound);
}
long int dravik_iniparser_getlongint(const dictionary *d, const char *key, long int notfound) {
    return iniparser_getlongint(d, key, notfound);
}
double dravik_iniparser_getdouble(const dictionary *d, const char *key, double notfound) {
    return iniparser_getdouble(d, key, notfound);
}
int dravik_iniparser_getboolean(const dictionary *d, const char *key, int notfound) {
    return iniparser_getboolean(d, key, notfound);
}
int dravik_iniparser_getsecnkeys(const dictionary *d, const char *s) { return iniparser_getsecnkeys(d, s); }
const char **dravik_iniparser_getseckeys(const dictionary *d, const char *s, const char **keys) {
    return iniparser_getseckeys(d, s, keys);
}
int dravik_iniparser_set(dictionary *ini, const char *entry, const char *val) {
    return iniparser_set(ini, entry, val);
}
void dravik_iniparser_unset(dictionary *ini, const char *entry) { iniparser_unset(ini, entry); }
int dravik_iniparser_find_entry(const dictionary *ini, const char *entry) {
    return iniparser_find_entry(ini, entry);
}
void dravik_iniparser_dump_ini(const dictionary *d, FILE *f) { iniparser_dump_ini(d, f); }
void dravik_iniparser_dumpsection_ini(const dictionary *d, const char *s, FILE *f) {
    iniparser_dumpsection_ini(d, s, f);
}

}  // extern "C"
