#include "board_trace.h"

#include <cstdio>

extern "C" int32_t board_trace(const char *func, int line, int32_t ret) {
    if (ret != 0)
        printf("[%s %d]exec function failed, error:%x\n", func, line, (unsigned)ret);
    else
        printf("[%s %d]exec function pass\n", func, line);
    return ret;
}

extern "C" int32_t board_trace_paren(const char *func, int line, int32_t ret) {
    if (ret != 0)
        printf("[%s %d]exec function failed, error:%x\n", func, line, (unsigned)ret);
    else
        printf("(%s %d)exec function pass\n", func, line);
    return ret;
}
