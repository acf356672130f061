// What the host takes out of the running chain: encoded main and sub streams, the JPEG
// snapshot kept fresh by the snapshot thread, raw detection frames, key frames, orientation.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "board_sleep.h"
#include "board_trace.h"
#include "dravik_video.h"
#include "mi_isp.h"
#include "mi_sensor.h"
#include "mi_sys.h"
#include "mi_venc.h"
#include "video_pipeline.h"

// The encoder may split a frame into several packs; more than this is not a frame we take.
#define VIDEO_MAX_PACKS 64
#define JPEG_SNAP_BUF_SIZE 131072

// ---- packs ----

// Sums the payloads of n packs; answers false when a pack's offset lies beyond its length.
static bool packs_payload_total(const MI_VENC_Pack_t *packs, u32 n, u64 *total) {
    u64 sum = 0;
    for (u32 i = 0; i < n; i++) {
        if (packs[i].u32Offset > packs[i].u32Len) return false;
        sum += packs[i].u32Len - packs[i].u32Offset;
    }
    *total = sum;
    return true;
}

static void packs_copy(const MI_VENC_Pack_t *packs, u32 n, u8 *dst) {
    for (u32 i = 0; i < n; i++) {
        u32 len = packs[i].u32Len - packs[i].u32Offset;
        memcpy(dst, packs[i].pu8Addr + packs[i].u32Offset, len);
        dst += len;
    }
}

// Takes the frame waiting on encoder channel (dev, chn), which the channel reported as `ready`
// packs, into packs[] (room for VIDEO_MAX_PACKS). A frame of more packs than that is still
// fetched as far as it fits, so that the caller can release it and it does not block the
// channel. Answers the fetch result; *n is the number of packs taken.
static int venc_fetch(u32 dev, u32 chn, u32 ready, MI_VENC_Pack_t *packs, MI_VENC_Stream_t *stream, u32 *n) {
    u32 room = ready > VIDEO_MAX_PACKS ? VIDEO_MAX_PACKS : ready;
    memset(packs, 0, room * sizeof *packs);
    memset(stream, 0, sizeof *stream);
    stream->pstPack = packs;
    stream->u32PackCount = room;
    int ret = MI_VENC_GetStream(dev, chn, stream, 40);
    *n = stream->u32PackCount < room ? stream->u32PackCount : room;
    return ret;
}

// ---- encoded frames ----

extern "C" int Mstar_get_video_stream(u32 chn, void *buf, int size, video_frame_info *info) {
    if (!buf || !info || size <= 0) {
        printf("parameters are error,enc_chn=%d\n", (int)chn);
        return -1;
    }
    if (VIDEO_GATE_FAILS()) return -2;

    MI_VENC_ChnStat_t stat;
    memset(&stat, 0, sizeof stat);
    if (MI_VENC_Query(0, chn, &stat) != 0 || stat.u32CurPacks == 0) return -1;  // nothing ready: poll again

    // A frame of more packs than we take is fetched, released and refused.
    bool too_many = stat.u32CurPacks > VIDEO_MAX_PACKS;
    MI_VENC_Pack_t packs[VIDEO_MAX_PACKS];
    MI_VENC_Stream_t stream;
    u32 n = 0;
    int ret = venc_fetch(0, chn, stat.u32CurPacks, packs, &stream, &n);
    if (ret != 0) {
        printf("get video=%d error %d end\n", (int)chn, ret);
        return ret;
    }

    u64 total = 0;
    if (too_many) {
        printf("chn=%d,venc stream has %d packs, more than %d\n", (int)chn, (int)stat.u32CurPacks, VIDEO_MAX_PACKS);
        ret = -1;
    } else if (n == 0 || !packs_payload_total(packs, n, &total)) {
        // A pack whose payload would start past its end is corrupt: the frame is refused.
        printf("chn=%d,get venc stream bad pack, packs=%d\n", (int)chn, (int)n);
        ret = -1;
    } else {
        if (n > 1) log_info("test>>vencFrame.u32PackCount=%d\n", (int)n);
        if (total > (u64)(u32)size) {
            printf("chn=%d,get venc stream buf is not enough %d < %d ,stStat.u32CurPacks=%d\n", (int)chn, size,
                   (int)total, (int)stat.u32CurPacks);
            ret = -2;
        } else {
            info->kind = 1;
            info->sequence = stream.u32Seq;
            info->pts = packs[0].u64PTS;
            info->length = (u32)total;
            info->key_frame = packs[0].u32DataType == 19 ? 1 : 0;
            info->code_flag = stream.u32StreamCode == 5 ? 1 : 0;
            packs_copy(packs, n, (u8 *)buf);
            ret = 0;
        }
    }
    int rel = MI_VENC_ReleaseStream(0, chn, &stream);
    if (rel != 0) printf("test>>>video important error enc_chn=%d,ret=0x%x end\n", (int)chn, (unsigned)rel);
    return ret;
}

// ---- snapshots ----

static pthread_mutex_t s_snap_mutex = PTHREAD_MUTEX_INITIALIZER;
static u8 jpeg_snap_buf[JPEG_SNAP_BUF_SIZE];
static u32 s_snap_len = 0;

static std::atomic<u8> pic_thread_stop{0};
static std::atomic<bool> s_pic_alive{false};
// Touched only by start-up and teardown, which run on one caller's thread.
static pthread_t s_pic_thread;
static bool s_pic_started = false;
// A pipe that teardown writes to wake the thread from its waits.
static int s_pic_wake[2] = {-1, -1};

// The thread's fixed pauses: as long as the board's sleep helper would wait, but cut short
// when teardown wakes the thread.
static void pic_pause_ms(int ms) {
    double scaled = ms * board_sleep_scale();
    if (scaled < 1.0) return;
    struct pollfd p = {s_pic_wake[0], POLLIN, 0};
    if (p.fd < 0) {
        board_sleep_us((uint64_t)ms * 1000u);
        return;
    }
    while (poll(&p, 1, (int)scaled) < 0 && errno == EINTR) {
    }
}

static void pic_store(const MI_VENC_Pack_t *packs, u32 n) {
    u64 length = 0;
    if (n == 0) return;
    if (!packs_payload_total(packs, n, &length)) {
        log_err("dravik:venc's jpg pack offset beyond its length, dropped\n");
        return;
    }
    if (length < JPEG_SNAP_BUF_SIZE) {
        pthread_mutex_lock(&s_snap_mutex);
        s_snap_len = (u32)length;
        packs_copy(packs, n, jpeg_snap_buf);
        pthread_mutex_unlock(&s_snap_mutex);
    } else {
        log_err("dravik:venc's jpg len=%d > %d", (int)length, JPEG_SNAP_BUF_SIZE);
    }
}

static void *get_jpg_thread(void *) {
    prctl(PR_SET_NAME, "pic_thread");
    int fd = MI_VENC_GetFd(VIDEO_JPEG_DEV, VIDEO_JPEG_CHN);
    if (fd <= 0) {
        printf("Unable to get FD:%d for %d:%d\n", fd, VIDEO_JPEG_DEV, VIDEO_JPEG_CHN);
        s_pic_alive.store(false);
        return nullptr;
    }
    pic_pause_ms(3000);
    MI_VENC_Pack_t packs[VIDEO_MAX_PACKS];
    while (pic_thread_stop.load() == 0) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {s_pic_wake[0], POLLIN, 0}};
        int r = poll(p, 2, 200);
        if (pic_thread_stop.load()) break;
        if (r < 0 || (r > 0 && !(p[0].revents & POLLIN) && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)))) {
            log_err("select failed\n");
            pic_pause_ms(200);
            continue;
        }
        if (r == 0) {
            log_info("select jpg timeout\n");
            pic_pause_ms(200);
            continue;
        }
        if (video_not_init("get_jpg_thread", __LINE__)) {
            pic_pause_ms(200);
            continue;
        }
        if (!(p[0].revents & POLLIN)) continue;

        MI_VENC_ChnStat_t stat;
        memset(&stat, 0, sizeof stat);
        int ret = MI_VENC_Query(VIDEO_JPEG_DEV, VIDEO_JPEG_CHN, &stat);
        if (ret != 0 || stat.u32CurPacks == 0) {
            log_err("MI_VENC_Query jpg error, %X\n", (unsigned)ret);
            pic_pause_ms(200);
            continue;
        }
        bool too_many = stat.u32CurPacks > VIDEO_MAX_PACKS;
        MI_VENC_Stream_t stream;
        u32 n = 0;
        ret = venc_fetch(VIDEO_JPEG_DEV, VIDEO_JPEG_CHN, stat.u32CurPacks, packs, &stream, &n);
        if (ret != 0) {
            log_err("MI_VENC_GetStream ret=0x%x\n", (unsigned)ret);
            pic_pause_ms(200);
            pic_pause_ms(100);
            continue;
        }
        if (too_many)
            log_err("dravik:venc's jpg has %d packs, more than %d\n", (int)stat.u32CurPacks, VIDEO_MAX_PACKS);
        else
            pic_store(packs, n);
        ret = MI_VENC_ReleaseStream(VIDEO_JPEG_DEV, VIDEO_JPEG_CHN, &stream);
        if (ret != 0) log_err("jpg free error ret=%d end\n", ret);
        pic_pause_ms(100);
    }
    MI_VENC_CloseFd(VIDEO_JPEG_DEV, VIDEO_JPEG_CHN);
    s_pic_alive.store(false);
    return nullptr;
}

static void pic_close_wake(void) {
    for (int &fd : s_pic_wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void video_snapshot_thread_start(void) {
    if (s_pic_started) {
        if (s_pic_alive.load()) return;  // one snapshot thread at a time
        pthread_join(s_pic_thread, nullptr);
        s_pic_started = false;
        pic_close_wake();
    }
    pic_thread_stop.store(0);
    if (pipe2(s_pic_wake, O_CLOEXEC | O_NONBLOCK) != 0) s_pic_wake[0] = s_pic_wake[1] = -1;
    s_pic_alive.store(true);
    if (pthread_create(&s_pic_thread, nullptr, get_jpg_thread, nullptr) == 0) {
        s_pic_started = true;
    } else {
        s_pic_alive.store(false);
        pic_close_wake();
    }
}

void video_snapshot_thread_stop(void) {
    pic_thread_stop.store(1);
    if (s_pic_started && s_pic_wake[1] >= 0) {
        char c = 1;
        ssize_t w = write(s_pic_wake[1], &c, 1);
        (void)w;
    }
    board_sleep_us(500000);
    // The thread must be gone before the encoders it reads are destroyed.
    if (s_pic_started) {
        pthread_join(s_pic_thread, nullptr);
        s_pic_started = false;
        pic_close_wake();
    }
}

extern "C" int Mstar_get_jpeg_snap(void *buf, int size, video_frame_info *info) {
    if (!buf || !info || size <= 0) {
        log_err("Mstar_get_jpeg_snap parameters are error\n");
        return -1;
    }
    if (VIDEO_GATE_FAILS()) return -2;
    info->kind = 2;
    info->sequence = 0;
    int ret = -1;
    pthread_mutex_lock(&s_snap_mutex);
    if (s_snap_len != 0 && size >= (int)s_snap_len) {
        info->length = s_snap_len;
        memcpy(buf, jpeg_snap_buf, s_snap_len);
        ret = 0;
    }
    pthread_mutex_unlock(&s_snap_mutex);
    info->key_frame = 0;
    return ret;
}

// ---- raw frames ----

static std::atomic<u32> s_raw_seq{1};
static std::atomic<u32> s_raw_id_seq{1};

// Takes one buffer of scaler port `port`, copies `length` bytes of it when it is a frame and
// the caller's buffer holds them, and puts the buffer back.
static int raw_read(const char *func, int id, u32 port, u32 width, u32 height, u32 length, void *buf, int size,
                    raw_frame_info *info, std::atomic<u32> &counter) {
    MI_SYS_ChnPort_t p;
    memset(&p, 0, sizeof p);
    p.eModId = E_MI_MODULE_ID_SCL;
    p.u32PortId = port;
    MI_SYS_BufInfo_t bi;
    memset(&bi, 0, sizeof bi);
    MI_SYS_BUF_HANDLE h = MI_HANDLE_NULL;
    int ret = MI_SYS_ChnOutputPortGetBuf(&p, &bi, &h);
    if (ret != 0) {
        printf("\033[0;31m[ERR]:%s[%d]: \033[0m", func, __LINE__);
        if (id < 0)
            printf("kx test>>>>MI_SYS_ChnOutputPortGetBuf err, %x\n", (unsigned)ret);
        else
            printf("kx test>>>>MI_SYS_ChnOutputPortGetBuf err, id:%d, %x\n", id, (unsigned)ret);
        return -1;
    }
    if (bi.eBufType == E_MI_SYS_BUFDATA_FRAME && size >= (int)length) {
        memcpy(buf, bi.stFrameData.pVirAddr[0], length);
        info->sequence = counter.fetch_add(1);
        info->width = width;
        info->height = height;
        memcpy(info->format, "NV12", 4);
        info->length = length;
        info->zero[0] = 0;
        info->zero[1] = 0;
        info->pts = bi.u64Pts;
    }
    MI_SYS_ChnOutputPortPutBuf(h);
    return 0;
}

extern "C" int Mstar_get_raw_frame(void *buf, int size, raw_frame_info *info) {
    if (VIDEO_GATE_FAILS()) return -2;
    if (!buf || !info) return -1;
    return raw_read(__func__, -1, 2, 640, 352, 640 * 352, buf, size, info, s_raw_seq);
}

extern "C" int Mstar_get_raw_frame_by_id(u32 id, void *buf, int size, raw_frame_info *info) {
    if (VIDEO_GATE_FAILS()) return -2;
    if (!buf || !info) return -1;
    u32 port = id == 3 ? 3 : 2;
    u32 w = id == 3 ? 320 : 640, h = id == 3 ? 180 : 352;
    return raw_read(__func__, (int)id, port, w, h, w * h * 3 / 2, buf, size, info, s_raw_id_seq);
}

// ---- key frames ----

extern "C" int Mstar_req_IDR(void) {
    if (VIDEO_GATE_FAILS()) return -2;
    MI_VENC_RequestIdr(0, 0, 1);  // the main channel's answer is not reported
    return MI_VENC_RequestIdr(0, 1, 1);
}

extern "C" int Mstar_req_IDR_one(u32 chn) {
    if (VIDEO_GATE_FAILS()) return -2;
    return MI_VENC_RequestIdr(0, chn, 1);
}

// ---- orientation ----

extern "C" int Mstar_flip_enable(int on) {
    if (VIDEO_GATE_FAILS()) return -2;
    video_base_info rec;
    u32 pad = video_base_info_copy(&rec) ? rec.sensor.pad : 0;  // the table's pad when the record is gone
    MI_BOOL v = on ? 1 : 0;
    int ret = MI_SNR_SetOrien(pad, v, v);
    MI_ISP_SkipFrame(0, 0, 1);
    return ret;
}

extern "C" int Mstar_set_video_Vflip(void) {
    if (VIDEO_GATE_FAILS()) return -2;
    return Mstar_flip_enable(1);
}

extern "C" int Mstar_set_video_normal(void) {
    if (VIDEO_GATE_FAILS()) return -2;
    return Mstar_flip_enable(0);
}
