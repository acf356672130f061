// The image tuning files (/mnt/data/day.bin, night.bin): the board's day/night loader hands them
// to the ISP, which reads the product key and the exposure compensation.
#include "fuzz_common.h"
#include "image_control.h"
#include "mi_isp.h"
#include "mi_sys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::put_file("/mnt/data/day.bin", data, size);
    fuzz::put_file("/mnt/data/night.bin", data, size);
    static const bool ready = [] {  // the ISP channel the board made at start-up
        MI_ISP_DevAttr_t dev{};
        MI_ISP_ChannelAttr_t attr{};
        attr.u32SensorBindId = 1;
        return MI_SYS_Init(0) == 0 && MI_ISP_CreateDevice(0, &dev) == 0 && MI_ISP_CreateChannel(0, 0, &attr) == 0;
    }();
    if (!ready) abort();
    Mstar_loadbinfile(0);
    Mstar_loadbinfile(1);
    return 0;
}
