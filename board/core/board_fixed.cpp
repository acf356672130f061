// Entry points the application still calls although this board has nothing behind them:
// each takes its arguments and answers a constant (or nothing).
#include "dravik.h"

extern "C" {

int start_stream(void) { return 0; }
int stop_stream(void) { return 0; }
int enable_logo(void) { return 0; }
int disable_logo(void) { return 0; }
int set_speaker_talking_vol(void) { return 0; }
int set_speaker_vol_default(void) { return 0; }
int stop_md(void) { return 0; }
int enable_COLORTRANS(void) { return 0; }
int disable_COLORTRANS(void) { return 0; }
int set_md_sense_default(void) { return 0; }

int set_video_flicker(int) { return 0; }
int control_bitrate(int) { return 0; }
int control_ir_lamp(int) { return 0; }
int get_mstar_babycry_result(int) { return 0; }
int set_mstar_babycry_sensity(int) { return 0; }
int set_mstar_lsd_threshold(int) { return 0; }

int AEC_switchkey(int, int) { return 0; }
int set_md_sense(int, int) { return 0; }
int get_md_sense(int, int) { return 0; }
int get_md_result(int, int) { return 0; }

int set_board_param(int, int) { return -1; }

void start_md(void) {}
void set_random_osd_info(int) {}
void osd_destory_track(void) {}
void clean_play_sound_buff(void) {}

}  // extern "C"
