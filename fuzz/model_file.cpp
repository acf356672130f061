// Model files of the neural unit (the ORVIPU1 header, then the graph): the header as the unit
// reads it, the helper's scan of a model folder that sizes the unit for the largest model, and
// the whole model loaded into a channel.
#include "fuzz_common.h"
#include "ipu_helper.h"
#include "mi_ipu.h"
#include "mi_sys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool made = [] {
        mkdir((fuzz::root() + "/tmp/models").c_str(), 0755);
        MI_IPU_DevAttr_t dev{};
        dev.u32MaxVariableBufSize = 1u << 20;
        return MI_SYS_Init(0) == 0 && MI_IPU_CreateDevice(&dev, nullptr, nullptr, 0) == 0;
    }();
    if (!made) abort();
    const std::string path = fuzz::put_file("/tmp/models/m.img", data, size);
    MI_IPU_OfflineModelStaticInfo_t info;
    memset(&info, 0, sizeof info);
    MI_IPU_GetOfflineModeStaticInfo(nullptr, path.c_str(), &info);
    ipu_helper_scan_model_dir(path.c_str());
    MI_IPU_ChnAttr_t attr{};
    MI_IPU_CHN chn = 0;
    if (MI_IPU_CreateCHN(&chn, &attr, nullptr, path.c_str()) == 0) MI_IPU_DestroyCHN(chn);
    return 0;
}
