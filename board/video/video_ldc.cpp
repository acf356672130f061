// Lens-distortion correction: the board's table is read whole and handed to the engine,
// which is attached to the image processor's output.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "board_trace.h"
#include "dravik_path.h"
#include "mi_ldc.h"
#include "video_pipeline.h"

// Loads the correction table from disk and attaches the correction engine to the image processor.
// orv_init_ldc creates the device, then a channel holding the table, then attaches it;
// orv_ldc_uninit undoes these in reverse. The two Mstar_ calls just attach or detach, so
// correction can be switched without reading the table again. All of them name the same port,
// built here with device, channel and port zero.
static MI_SYS_ChnPort_t ldc_isp_port(void) {
    MI_SYS_ChnPort_t port;
    memset(&port, 0, sizeof port);
    port.eModId = E_MI_MODULE_ID_ISP;
    return port;
}

// On success the caller owns *buffer and must free it. On failure *size is not written.
extern "C" int ReadBufFromFile(const char *path, u8 **buffer, u32 *size) {
    if (!buffer || !size) return -1;
    *buffer = nullptr;
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        printf("\033[0;31m[ERR]:%s[%d]: \033[0m", "ReadBufFromFile", __LINE__);
        printf("Read file not exit:(%s) !\n", path ? path : "(null)");
        return -1;
    }
    FILE *fp = fopen(path, "rb");
    if (!fp) return -1;
    size_t bytes = (size_t)st.st_size;
    // An empty table is valid: keep a real allocation so the caller gets a non-NULL buffer.
    u8 *buf = (u8 *)malloc(bytes ? bytes : 1);
    // Failed allocation and short read share one exit, because free accepts a null pointer.
    if (!buf || (bytes > 0 && fread(buf, 1, bytes, fp) != bytes)) {
        printf("\033[0;31m[ERR]:%s[%d]: \033[0m", "ReadBufFromFile", __LINE__);
        printf("Failede to malloc buf:%s !\n", path);
        free(buf);
        fclose(fp);
        return -1;
    }
    *buffer = buf;
    *size = (u32)bytes;
    fclose(fp);
    return 0;
}

extern "C" int orv_init_ldc(void) {
    MI_LDC_DevAttr_t dev;
    memset(&dev, 0, sizeof dev);
    int ret = BOARD_TRACE(MI_LDC_CreateDevice(0, &dev));
    if (ret != 0) return ret;

    MI_LDC_ChnAttr_t attr;
    memset(&attr, 0, sizeof attr);
    attr.eWorkMode = 1;
    char path[512];
    u8 *table = nullptr;
    u32 table_size = 0;
    ret = BOARD_TRACE(ReadBufFromFile(dravik_path("/mnt/data/ldc.config", path, sizeof path), &table, &table_size));
    if (ret != 0) return ret;
    attr.pConfigAddr = table;
    attr.u32ConfigSize = table_size;
    ret = BOARD_TRACE(MI_LDC_CreateChannel(0, 0, &attr));
    // Released before the result is examined, so a failed channel creation does not leak the
    // table.
    free(table);
    if (ret != 0) return ret;

    MI_SYS_ChnPort_t port = ldc_isp_port();
    return BOARD_TRACE(MI_LDC_AttachToChn(0, 0, &port));
}

extern "C" int orv_ldc_uninit(void) {
    MI_SYS_ChnPort_t port = ldc_isp_port();
    // Results are ignored, so a failed step does not keep the later ones from being tried.
    MI_LDC_DetachFromChn(0, 0, &port);
    MI_LDC_DestroyChannel(0, 0);
    MI_LDC_DestroyDevice(0);
    return 0;
}

extern "C" int Mstar_enable_ldc(void) {
    if (VIDEO_GATE_FAILS()) return -2;
    MI_SYS_ChnPort_t port = ldc_isp_port();
    return BOARD_TRACE(MI_LDC_AttachToChn(0, 0, &port));
}

extern "C" int Mstar_disable_ldc(void) {
    if (VIDEO_GATE_FAILS()) return -2;
    MI_SYS_ChnPort_t port = ldc_isp_port();
    // Callers rely on 0 here whatever the engine answered.
    MI_LDC_DetachFromChn(0, 0, &port);
    return 0;
}
