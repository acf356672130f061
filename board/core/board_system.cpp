// The board's life cycle: start-up and the two shut-downs, and the system module's start and
// stop. Start-up and shut-down are called once, from one thread, while nothing else runs.
#include <cstdint>

#include "audio_codecs.h"
#include "board_sleep.h"
#include "board_trace.h"
#include "dravik.h"
#include "mi_sys.h"

// Read by the capture road for every frame, written by start-up: shared between threads,
// so it is only touched with atomic builtins; its C type is what the host links against.
extern "C" {
unsigned char if_special_dev = 0;
}

// The pause after the last start-up step, in which the platform's pipelines settle.
static const uint64_t kStartupSettleUs = 2000000;

extern "C" int mstar_sys_init(void) {
    MI_SYS_Init(0);  // every user of the system module starts it; a repeat does nothing
    return BOARD_TRACE(MI_SYS_InitPtsBase(0, 0));
}

extern "C" int Mstar_sys_exit(void) {
    MI_SYS_Exit(0);
    return 0;
}

extern "C" int board_system_init(uint8_t, uint8_t, uint32_t gop) {
    int total = 0;
    __atomic_store_n(&if_special_dev, (unsigned char)(check_special_status() != 0 ? 1 : 0), __ATOMIC_SEQ_CST);
    orv_api_audio_codecs_init();  // its start has no result that start-up relies on
    total = mstar_sys_init();
    total |= mstar_video_init(gop);
    total |= Mstar_AI_init();
    total |= Mstar_AO_init();
    board_sleep_us(kStartupSettleUs);
    if (total != 0) log_err("%s error,ret=0x%x\n", "board_system_init", (unsigned)total);
    return total;
}

extern "C" int board_system_init_for_ota(uint32_t) { return mstar_sys_init(); }

extern "C" int board_system_exit(void) {
    Mstar_AO_exit();
    Mstar_AI_exit();
    orv_api_audio_codecs_deinit();
    Mstar_video_exit();
    Mstar_sys_exit();
    return 0;
}

extern "C" void dravik_exit(void) {
    Mstar_AO_exit();
    Mstar_AI_exit();
    Mstar_video_exit();
}
