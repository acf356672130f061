// Model files of the neural unit (the ORVIPU1 header, then the graph): the header as the unit
// reads it, and the helper's scan of a model folder that sizes the unit for the largest model.
#include "fuzz_common.h"
#include "ipu_helper.h"
#include "mi_ipu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool made = [] {
        mkdir((fuzz::root() + "/tmp/models").c_str(), 0755);
        return true;
    }();
    (void)made;
    const std::string path = fuzz::put_file("/tmp/models/m.img", data, size);
    MI_IPU_OfflineModelStaticInfo_t info;
    memset(&info, 0, sizeof info);
    MI_IPU_GetOfflineModeStaticInfo(nullptr, path.c_str(), &info);
    ipu_helper_scan_model_dir(path.c_str());
    return 0;
}
