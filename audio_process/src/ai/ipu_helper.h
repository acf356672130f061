// One model on the neural unit: device, channel, tensor descriptors and every input and output
// tensor in contiguous memory, allocated once; then one inference per call.
#ifndef IPU_HELPER_H
#define IPU_HELPER_H

#include <stdint.h>

#include "mi_ipu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ipu_context_t {
    MI_IPU_CHN channel;
    MI_IPU_InOutDesc_t desc;
    MI_IPU_TensorVector_t inputs;
    MI_IPU_TensorVector_t outputs;
    char *model_path;
} ipu_context_t;

// variable_buffer_size 0: the largest over the model files of the model's directory.
ipu_context_t *ipu_helper_init(const char *model_path, uint32_t variable_buffer_size, const char *firmware_path);
int ipu_helper_invoke(ipu_context_t *ipu);
void ipu_helper_destroy(ipu_context_t *ipu);
uint32_t ipu_helper_scan_model_dir(const char *model_path);
int ipu_helper_alloc_tensor(MI_IPU_Tensor_t *entry, uint32_t size);
int ipu_helper_free_tensor(MI_IPU_Tensor_t *entry, uint32_t size);
// Owned copy of the path before its last '/' ("/" for a file in the root, "." without '/').
char *ipu_helper_model_dir(const char *path);
int ipu_helper_is_model_file(const char *name);

#ifdef __cplusplus
}
#endif
#endif
