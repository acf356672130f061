// The neural unit helper shared by the neural backends.
#include "ipu_helper.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// "cannot open directory", in the GB2312 bytes the device's console shows.
const char kCannotOpenDir[] = "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xC4\xBF\xC2\xBC: %s\n";

void free_tensors(MI_IPU_Tensor_t *entries, const MI_IPU_TensorDesc_t *descs, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) ipu_helper_free_tensor(&entries[i], descs[i].u32AlignedBufSize);
}

void free_context(ipu_context_t *ipu) {
    free(ipu->model_path);
    free(ipu);
}

}  // namespace

extern "C" {

char *ipu_helper_model_dir(const char *path) {
    if (!path) return nullptr;
    const char *slash = strrchr(path, '/');
    if (!slash) return strdup(".");
    // A file in the root keeps the root: its directory is "/", not the empty name.
    size_t n = slash == path ? 1 : (size_t)(slash - path);
    char *dir = static_cast<char *>(malloc(n + 1));
    if (!dir) return nullptr;
    memcpy(dir, path, n);
    dir[n] = '\0';
    return dir;
}

int ipu_helper_is_model_file(const char *name) {
    if (!name) return 0;
    size_t n = strlen(name);
    return n >= 4 && strcmp(name + n - 4, ".img") == 0;
}

uint32_t ipu_helper_scan_model_dir(const char *model_path) {
    char *dir = ipu_helper_model_dir(model_path);
    if (!dir) return 0;
    DIR *d = opendir(dir);
    if (!d) {
        printf(kCannotOpenDir, dir);
        free(dir);
        return 0;
    }
    uint32_t max = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || !ipu_helper_is_model_file(e->d_name))
            continue;
        char full[1024];
        snprintf(full, sizeof full, "%s/%s", dir, e->d_name);
        MI_IPU_OfflineModelStaticInfo_t info;
        memset(&info, 0, sizeof info);
        if (MI_IPU_GetOfflineModeStaticInfo(nullptr, full, &info) != 0) {
            fprintf(stderr, "Error: MI_IPU_GetOfflineModeStaticInfo failed.\n");
            continue;
        }
        if (info.u32VariableBufferSize >= max) max = info.u32VariableBufferSize;
        printf("model name:%s,  IPU variable buffer size: 0x%X   max_ipu_variable_buffersize: 0x%X\n", full,
               info.u32VariableBufferSize, max);
    }
    closedir(d);
    free(dir);
    return max;
}

int ipu_helper_alloc_tensor(MI_IPU_Tensor_t *entry, uint32_t size) {
    if (!entry) return -1;
    MI_PHY phys = 0;
    if (MI_S32 rc = MI_SYS_MMA_Alloc(0, nullptr, size, &phys)) return rc;
    void *addr = nullptr;
    if (MI_S32 rc = MI_SYS_Mmap(phys, size, &addr, 1)) {
        MI_SYS_MMA_Free(0, phys);
        return rc;
    }
    memset(addr, 0, size);
    entry->pVirAddr = addr;
    entry->phyAddr = phys;
    return 0;
}

int ipu_helper_free_tensor(MI_IPU_Tensor_t *entry, uint32_t size) {
    if (!entry) return -1;
    int rc = MI_SYS_Munmap(entry->pVirAddr, size) | MI_SYS_MMA_Free(0, entry->phyAddr);
    entry->pVirAddr = nullptr;
    entry->phyAddr = 0;
    return rc;
}

ipu_context_t *ipu_helper_init(const char *model_path, uint32_t variable_buffer_size, const char *firmware_path) {
    if (!model_path) return nullptr;
    ipu_context_t *ipu = static_cast<ipu_context_t *>(calloc(1, sizeof(ipu_context_t)));
    if (!ipu) {
        fprintf(stderr, "Error: Failed to allocate ipu_context_t.\n");
        return nullptr;
    }
    ipu->model_path = strdup(model_path);
    if (!ipu->model_path) {
        free(ipu);
        return nullptr;
    }
    MI_SYS_Init(0);
    uint32_t size = variable_buffer_size ? variable_buffer_size : ipu_helper_scan_model_dir(model_path);
    printf("Info: Sigmastar IPU variable buffer size: 0x%X\n", size);

    MI_IPU_DevAttr_t dev;
    memset(&dev, 0, sizeof dev);
    dev.u32MaxVariableBufSize = size;
    if (MI_IPU_CreateDevice(&dev, nullptr, firmware_path, 0) != 0) {
        fprintf(stderr, "Error: IPUCreateDevice failed.\n");
        free_context(ipu);
        return nullptr;
    }
    MI_IPU_ChnAttr_t chn;
    memset(&chn, 0, sizeof chn);
    if (MI_IPU_CreateCHN(&ipu->channel, &chn, nullptr, ipu->model_path) != 0) {
        fprintf(stderr, "Error: IPUCreateChannel failed.\n");
        MI_IPU_DestroyDevice();
        free_context(ipu);
        return nullptr;
    }
    if (MI_IPU_GetInOutTensorDesc(ipu->channel, &ipu->desc) != 0) {
        fprintf(stderr, "Error: MI_IPU_GetInOutTensorDesc failed.\n");
        MI_IPU_DestroyCHN(ipu->channel);
        MI_IPU_DestroyDevice();
        free_context(ipu);
        return nullptr;
    }
    ipu->inputs.u32TensorCount = ipu->desc.u32InputTensorCount;
    for (uint32_t i = 0; i < ipu->inputs.u32TensorCount; i++) {
        if (ipu_helper_alloc_tensor(&ipu->inputs.astTensors[i], ipu->desc.astInputTensorDescs[i].u32AlignedBufSize)) {
            fprintf(stderr, "Error: IPU_Malloc for input tensor %d failed.\n", (int)i);
            free_tensors(ipu->inputs.astTensors, ipu->desc.astInputTensorDescs, i);
            MI_IPU_DestroyCHN(ipu->channel);
            MI_IPU_DestroyDevice();
            free_context(ipu);
            return nullptr;
        }
    }
    ipu->outputs.u32TensorCount = ipu->desc.u32OutputTensorCount;
    for (uint32_t i = 0; i < ipu->outputs.u32TensorCount; i++) {
        if (ipu_helper_alloc_tensor(&ipu->outputs.astTensors[i],
                                    ipu->desc.astOutputTensorDescs[i].u32AlignedBufSize)) {
            fprintf(stderr, "Error: IPU_Malloc for output tensor %d failed.\n", (int)i);
            free_tensors(ipu->outputs.astTensors, ipu->desc.astOutputTensorDescs, i);
            free_tensors(ipu->inputs.astTensors, ipu->desc.astInputTensorDescs, ipu->inputs.u32TensorCount);
            MI_IPU_DestroyCHN(ipu->channel);
            MI_IPU_DestroyDevice();
            free_context(ipu);
            return nullptr;
        }
    }
    return ipu;
}

int ipu_helper_invoke(ipu_context_t *ipu) {
    if (!ipu) return -1;
    return MI_IPU_Invoke(ipu->channel, &ipu->inputs, &ipu->outputs);
}

void ipu_helper_destroy(ipu_context_t *ipu) {
    if (!ipu) return;
    free_tensors(ipu->inputs.astTensors, ipu->desc.astInputTensorDescs, ipu->inputs.u32TensorCount);
    free_tensors(ipu->outputs.astTensors, ipu->desc.astOutputTensorDescs, ipu->outputs.u32TensorCount);
    MI_IPU_DestroyCHN(ipu->channel);
    MI_IPU_DestroyDevice();
    free_context(ipu);
}

}  // extern "C"
