// Board utilities that need no video: the CPU identifier file and contiguous memory for the
// caller.
#include <cinttypes>
#include <cstdio>

#include "dravik.h"
#include "dravik_path.h"
#include "mi_sys.h"

extern "C" int mstar_init_cpu_uid(void) {
    MI_U64 uid = 0;
    MI_SYS_ReadUuid(0, &uid);  // on failure the identifier stays 0 and "0" is written
    char text[32];
    int len = snprintf(text, sizeof text, "%llu", (unsigned long long)uid);
    char path[512];
    FILE *f = fopen(dravik_path("/var/run/.cpuid.bin", path, sizeof path), "wb");
    if (!f) {
        log_err("%s(%d):open error !\n", __func__, __LINE__);
        return -1;
    }
    fwrite(text, 1, (size_t)len, f);
    fclose(f);
    return 0;
}

extern "C" int orv_init_cpu_uid(void) {
    MI_SYS_Init(0);
    return mstar_init_cpu_uid();
}

extern "C" int orv_get_mem_from_mma(uint64_t *phys, void **virt, uint32_t size) {
    // The addresses go back through the caller's pointers: without them the block would be
    // lost, so nothing is allocated.
    if (!phys || !virt) return -1;
    MI_PHY block = 0;
    if (MI_SYS_MMA_Alloc(0, nullptr, size, &block) != MI_SUCCESS) {
        log_err("[%s]alloc src buff failed\n", "orv_get_mem_from_mma");
        return -1;
    }
    void *mapped = nullptr;
    if (MI_SYS_Mmap(block, size, &mapped, 1) != MI_SUCCESS) {
        MI_SYS_MMA_Free(0, block);
        log_err("[%s]mmap src buff failed\n", "orv_get_mem_from_mma");
        return -1;
    }
    *phys = block;
    *virt = mapped;
    return 0;
}

extern "C" int get_mem_from_mma(uint64_t *phys, void **virt, uint32_t size) {
    return orv_get_mem_from_mma(phys, virt, size);
}

extern "C" int orv_free_mem_from_mma(uint64_t phys, void *virt, uint32_t size) {
    if (!virt) return -1;
    MI_SYS_Munmap(virt, size);
    MI_SYS_MMA_Free(0, phys);
    return 0;
}

extern "C" int free_mem_from_mma(uint64_t phys, void *virt, uint32_t size) {
    return orv_free_mem_from_mma(phys, virt, size);
}
