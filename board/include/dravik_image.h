/* The board's image controls: day/night colour mode with its tuning files, wide dynamic range,
 * white balance, colour cast, exposure readout and anti-flicker. They run on the caller's
 * thread and take no lock. Until video is up the gated ones print "<name>(<line>), video is not
 * init" and answer -2. */
#ifndef DRAVIK_IMAGE_H
#define DRAVIK_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* mode 0 day (colour, day tuning file, WDR back on when it was on), 1 night (grey, night
 * tuning file). Answers the result of the last step that produced one: at night the tuning
 * file's load, by day the colour write or the WDR switch; earlier failures are only logged.
 * Another mode answers -1 and changes nothing. */
int set_isp_dnmode(uint32_t mode);
/* *mode = 1 at night (grey picture), 0 by day; 0, -1 for NULL, or the platform's code. */
int get_isp_dnmode(uint32_t *mode);
/* WDR on or off with the matching exposure strategy; 0, -1 (a record the ISP refused), -2.
 * At night WDR stays as it is and 0 is answered (the strategy is still written). */
int enable_wdr(void);
int disable_wdr(void);
/* Switches WDR on in a high-contrast scene and off in a flat one, with hysteresis; works
 * without video too (the switch then refuses). */
void set_wdr_according_to_ev(void);
/* value[0]: 0 automatic white balance, or 2000..10000 the colour temperature in kelvin.
 * 0, -1 for NULL, or the platform's code. */
int set_isp_wb(const uint32_t *value);
/* Colour cast from the ISP's block statistics: result[0] = 0, result[1] red, result[3] blue
 * (result[2] is not written); positive when the picture leans that way. 0 or -1. */
int get_isp_wb(int32_t result[4]);
/* Exposure: scene luma, target luma, ISP gain, average luma, shutter (us), sensor gain
 * (gains x1024). 0, -1 for NULL, or the platform's code. */
int get_isp_ev(uint32_t result[6]);
/* Anti-flicker mode as decimal text (atoi): 0 off with the default detection values, 1 and 2
 * the two fixed modes, others keep the ISP's type. -1 for NULL, else the platform's code. */
int orv_set_flicker(const char *text);

/* The workers behind the entry points, exported as well. */
int Mstar_set_isp_dnmode(uint32_t mode);
int Mstar_get_isp_dnmode(uint32_t *mode);
int Mstar_enable_wdr(void);
int Mstar_disable_wdr(void);
void Mstar_set_wdr_according_to_ev(void);
int Msatr_set_isp_wb(const uint32_t *value);
int Msatr_get_isp_wb(int32_t result[4]);
int Mstar_get_isp_ev(uint32_t result[6]);
int Mstar_set_flicker(uint32_t mode);

/* The on/off value of the last successful WDR switch (0 at load), and the state that
 * WDR-by-exposure last set (-1 before its first switch, then 1 on, 0 off). Both live for the
 * process, across video teardown and start-up. */
extern uint8_t wdr_on_flag;
extern int32_t wdr_ev_state;

#ifdef __cplusplus
}
#endif
#endif
