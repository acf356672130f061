// The host's flat entry points of the image controls: one-line wrappers over their workers.
#include <stdlib.h>

#include "dravik_image.h"

extern "C" {

int set_isp_dnmode(uint32_t mode) { return Mstar_set_isp_dnmode(mode); }
int get_isp_dnmode(uint32_t *mode) { return Mstar_get_isp_dnmode(mode); }
int enable_wdr(void) { return Mstar_enable_wdr(); }
int disable_wdr(void) { return Mstar_disable_wdr(); }
void set_wdr_according_to_ev(void) { Mstar_set_wdr_according_to_ev(); }
int set_isp_wb(const uint32_t *value) { return Msatr_set_isp_wb(value); }
int get_isp_wb(int32_t result[4]) { return Msatr_get_isp_wb(result); }
int get_isp_ev(uint32_t result[6]) { return Mstar_get_isp_ev(result); }
int orv_set_flicker(const char *text) {
    if (!text) return -1;
    return Mstar_set_flicker((uint32_t)atoi(text));
}
}
