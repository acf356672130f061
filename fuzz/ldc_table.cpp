// The lens-correction table (/mnt/data/ldc.config): read by the board's reader and handed to the
// emulated correction engine the way start-up does.
#include "dravik.h"
#include "fuzz_common.h"
#include "mi_sys.h"

extern "C" int ReadBufFromFile(const char *path, unsigned char **buffer, unsigned int *size);
extern "C" int orv_init_ldc(void);
extern "C" int orv_ldc_uninit(void);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::put_file("/mnt/data/ldc.config", data, size);
    unsigned char *buf = nullptr;
    unsigned int len = 0;
    if (ReadBufFromFile(path.c_str(), &buf, &len) == 0) {
        if (len != size || (size && memcmp(buf, data, size) != 0)) abort();  // read whole, unchanged
        free(buf);
    }
    if (MI_SYS_Init(0) != 0) return 0;
    orv_init_ldc();
    orv_ldc_uninit();
    MI_SYS_Exit(0);
    return 0;
}
