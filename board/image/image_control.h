// What the image controls share: the ISP they drive and the WDR switch that day/night and
// WDR-by-exposure call.
#ifndef IMAGE_CONTROL_H
#define IMAGE_CONTROL_H

#include "dravik_image.h"
#include "video_pipeline.h"

// Every image control works on ISP device 0, channel 0.
enum { IMAGE_ISP_DEV = 0, IMAGE_ISP_CHN = 0 };

// Key that the product's tuning files carry in their first four bytes (little-endian, so a
// file begins "DRVK"): a compatibility mark that keeps foreign files out, not a secret.
constexpr u32 IMAGE_TUNING_FILE_KEY = 0x4B565244;

extern "C" {
// Loads the day (0) or night (1) tuning file; answers the platform's result.
int Mstar_loadbinfile(u32 night);
// WDR on (1) or off (0) with its tone mapping; 0, -1 (a record not read or not written) or -2.
// At night nothing changes and 0 is answered.
int Mstar_wdr_control(u32 on);
}

#endif
