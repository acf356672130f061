/* Shared types of the emulated vendor multimedia interface. */
#ifndef MI_COMMON_H
#define MI_COMMON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t MI_U8;
typedef uint16_t MI_U16;
typedef uint32_t MI_U32;
typedef uint64_t MI_U64;
typedef int8_t MI_S8;
typedef int16_t MI_S16;
typedef int32_t MI_S32;
typedef int64_t MI_S64;
typedef uint32_t MI_PHY_ADDR_U32;
typedef uint64_t MI_PHY;
typedef char MI_BOOL_CHAR;
typedef unsigned char MI_BOOL;
#define MI_TRUE 1
#define MI_FALSE 0
#define MI_SUCCESS 0

/* Module ids as they appear in a channel port. The first five are fixed by the board's
 * bindings; the rest are our own numbering. */
typedef enum {
    E_MI_MODULE_ID_VENC = 2,
    E_MI_MODULE_ID_AI = 4,
    E_MI_MODULE_ID_VIF = 6,
    E_MI_MODULE_ID_ISP = 33,
    E_MI_MODULE_ID_SCL = 34,
    E_MI_MODULE_ID_SYS = 40,
    E_MI_MODULE_ID_SNR = 41,
    E_MI_MODULE_ID_RGN = 42,
    E_MI_MODULE_ID_LDC = 43,
    E_MI_MODULE_ID_AO = 44,
    E_MI_MODULE_ID_IPU = 45,
    E_MI_MODULE_ID_AUDIO_ALGO = 46,
} MI_ModuleId_e;

/* {module id, device, channel, port}: four unsigned 32-bit words. */
typedef struct {
    MI_U32 eModId;
    MI_U32 u32DevId;
    MI_U32 u32ChnId;
    MI_U32 u32PortId;
} MI_SYS_ChnPort_t;

/* Result codes: 0xA0 in the top byte, the module id in the next byte, the reason in the
 * low bits. A caller only tests for 0 and passes other codes on unchanged. */
#define MI_DEF_ERR(mod, reason) ((MI_S32)(0xA0000000u | (((MI_U32)(mod) & 0xFFu) << 16) | ((MI_U32)(reason) & 0xFFFFu)))

typedef enum {
    MI_ERR_INVALID_DEVID = 1,   /* device id out of range */
    MI_ERR_INVALID_CHNID = 2,   /* channel id out of range */
    MI_ERR_ILLEGAL_PARAM = 3,   /* a field of a record is out of range */
    MI_ERR_EXIST = 4,           /* created twice */
    MI_ERR_UNEXIST = 5,         /* used before it was created */
    MI_ERR_NULL_PTR = 6,
    MI_ERR_NOT_CONFIG = 7,      /* attributes never set */
    MI_ERR_NOT_SUPPORT = 8,
    MI_ERR_NOT_PERM = 9,        /* the operation is not allowed in this state */
    MI_ERR_INVALID_PORTID = 10, /* port id out of range */
    MI_ERR_NOMEM = 12,
    MI_ERR_NOBUF = 13,
    MI_ERR_BUF_EMPTY = 14,      /* nothing to take */
    MI_ERR_BUF_FULL = 15,
    MI_ERR_SYS_NOTREADY = 16,   /* MI_SYS_Init not called */
    MI_ERR_BADADDR = 17,        /* an address that is not a live block */
    MI_ERR_BUSY = 18,
    MI_ERR_TIMEOUT = 19,
    MI_ERR_NOT_ENABLE = 20,     /* device, channel or port is disabled */
    MI_ERR_NOT_DISABLE = 21,    /* still enabled where it must be disabled */
    MI_ERR_FAILED = 22,         /* the emulated hardware itself failed (encoder error) */
} MI_ErrReason_e;

#ifdef __cplusplus
}
#endif
#endif
