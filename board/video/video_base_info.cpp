// The video configuration record: built from the built-in stream tables at each start-up.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "video_pipeline.h"

const scl_port_row scl_port_table[3] = {
    {3840, 2160, 11},  // main encoder input (ring), overlay regions 0, 1, 4
    {640, 360, 0},     // JPEG snapshot encoder input
    {640, 352, 11},    // raw frames for person detection
};

const venc_chn_row venc_chn_table[3] = {
    {3, 11, 34, 0, 16, 0, 3840, 2160, 3200000},  // main
    {3, 11, 2, 0, 16, 1, 848, 480, 300000},      // sub, fed from the main channel's input
    {4, 9, 34, 1, 4, 2, 640, 360, 240000},       // snapshot
};

// Row 4 (the whole-frame drawing region) takes its place and size from the code.
const osd_layout_row osd_region_layout[5] = {
    {44, 44, 130, 130},
    {174, 44, 1140, 131},
    {6, 6, 16, 16},
    {22, 6, 152, 17},
    {0, 0, 0, 0},
};

// Nothing in the library sets the HDR switch; it stays 0.
static u8 s_hdr_flag = 0;

u8 video_hdr_flag(void) { return s_hdr_flag; }

static pthread_mutex_t s_record_mutex = PTHREAD_MUTEX_INITIALIZER;
static video_base_info *s_video_base_info = nullptr;

void video_base_info_fill(video_base_info *rec, u32 gop) {
    memset(rec, 0, sizeof *rec);
    rec->hdr_type = s_hdr_flag ? 1 : 0;
    rec->sensor.pad = 0;
    rec->sensor.u8ResIdx = 0;
    rec->sensor.frame_rate = VIDEO_FRAME_RATE;

    rec->isp.device = 0;
    rec->isp.chn_count = 1;
    video_isp_chn &ic = rec->isp.chn[0];
    ic.bind_src = {E_MI_MODULE_ID_VIF, rec->vif.device, 0, 0};
    ic.bind_type = VIDEO_BIND_REALTIME;
    ic.nr3d_level = 1;
    ic.out.port_id = 0;
    ic.out.enable = 1;

    rec->scl.DevId = 0;
    rec->scl.chn_count = 1;
    video_scl_chn &sc = rec->scl.chn[0];
    sc.bind_src = {E_MI_MODULE_ID_ISP, 0, 0, 0};
    sc.bind_type = VIDEO_BIND_REALTIME;
    sc.channel = 0;
    for (u32 j = 0; j < 3; j++) {
        sc.port[j].port_id = j;
        sc.port[j].enable = 1;
        sc.port[j].width = (u16)scl_port_table[j].width;
        sc.port[j].height = (u16)scl_port_table[j].height;
        sc.port[j].pixel_format = scl_port_table[j].pixel_format;
    }

    rec->venc.u32MaxNum = 3;
    rec->venc.dev_b.id = VIDEO_JPEG_DEV;
    for (u32 i = 0; i < rec->venc.u32MaxNum; i++) {
        const venc_chn_row &row = venc_chn_table[i];
        video_venc_chn &c = rec->venc.chn[i];
        c.bind_src = {row.src_module, 0, 0, row.src_port};
        c.bind_type = row.bind_type;
        c.channel = row.channel;
        c.width = row.width;
        c.height = row.height;
        c.codec = row.codec;
        c.rc_mode = row.rc_mode;
        c.frame_rate = VIDEO_FRAME_RATE;
        c.gop = gop;
        c.bit_rate = row.bit_rate;
    }
}

extern "C" int orv_init_base_info(u32 gop) {
    pthread_mutex_lock(&s_record_mutex);
    // A restart refills the record of the last start-up instead of leaking it.
    video_base_info *rec = s_video_base_info;
    if (!rec) rec = (video_base_info *)malloc(sizeof *rec);
    if (!rec) {
        pthread_mutex_unlock(&s_record_mutex);
        printf("\033[0;31m[ERR]:%s[%d]: \033[0m", "orv_init_base_info", __LINE__);
        printf("malloc %d bytes fail\n", (int)sizeof(video_base_info));
        return -1;
    }
    video_base_info_fill(rec, gop);
    s_video_base_info = rec;
    u32 max_num = rec->venc.u32MaxNum;
    pthread_mutex_unlock(&s_record_mutex);
    printf("kx test>>venc u32MaxNum: %d\n", (int)max_num);
    return 0;
}

extern "C" void ST_UnLoadIni(void) {
    pthread_mutex_lock(&s_record_mutex);
    free(s_video_base_info);
    s_video_base_info = nullptr;
    pthread_mutex_unlock(&s_record_mutex);
}

bool video_base_info_copy(video_base_info *out) {
    pthread_mutex_lock(&s_record_mutex);
    bool have = s_video_base_info != nullptr;
    if (have) *out = *s_video_base_info;
    pthread_mutex_unlock(&s_record_mutex);
    return have;
}

void video_base_info_store_venc(const video_venc_part *venc) {
    pthread_mutex_lock(&s_record_mutex);
    if (s_video_base_info) s_video_base_info->venc = *venc;
    pthread_mutex_unlock(&s_record_mutex);
}
