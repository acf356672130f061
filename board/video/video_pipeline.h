// The board's video chain: the configuration record built from the built-in stream tables,
// the video-initialised mark, and the set-up and teardown steps that other rooms of the
// board (overlays, image controls, life cycle) call or read.
#ifndef VIDEO_PIPELINE_H
#define VIDEO_PIPELINE_H

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include "board_run_cmd.h"
#include "dravik.h"
#include "dravik_path.h"
#include "mi_common.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t i32;
typedef uint64_t u64;

struct video_rect16 {
    u16 x, y, width, height;
};

struct video_port_rec {
    u32 module, device, channel, port;
};

struct video_sensor_part {
    u32 pad;
    u8 u8ResIdx;
    u32 frame_rate;
};

struct video_vif_part {
    u32 group;
    u32 device;
    u32 port;
    video_rect16 crop;
    u16 out_width, out_height;
};

struct video_isp_port {
    u32 port_id;
    u8 enable;
    video_rect16 crop;
    u32 pixel_format;
};

struct video_isp_chn {
    video_port_rec bind_src;
    u32 bind_type;
    u32 bind_param;
    video_rect16 input_crop;
    u32 nr3d_level;
    video_isp_port out;
};

struct video_isp_part {
    u32 device;
    u32 chn_count;
    video_isp_chn chn[1];
};

struct video_scl_port {
    u32 port_id;
    u8 enable;
    video_rect16 crop;
    u16 width, height;
    u32 pixel_format;
};

struct video_scl_chn {
    video_port_rec bind_src;
    u32 bind_type;
    u32 channel;
    video_rect16 input_crop;
    video_scl_port port[3];
};

struct video_scl_part {
    u32 DevId;
    u32 chn_count;
    video_scl_chn chn[1];
};

struct video_venc_dev {
    u8 created;
    u32 id;
    u32 max_width, max_height;
};

struct video_venc_chn {
    video_port_rec bind_src;
    u32 bind_type;
    u32 channel;
    u32 width, height;
    u32 codec;
    u32 rc_mode;
    u32 frame_rate;
    u32 gop;
    u32 bit_rate;
};

struct video_venc_part {
    u32 u32MaxNum;
    video_venc_dev dev_a;
    video_venc_dev dev_b;
    video_venc_chn chn[3];
};

struct video_base_info {
    u32 hdr_type;
    u8 mirror;
    u8 flip;
    u32 rotation;
    video_sensor_part sensor;
    video_vif_part vif;
    video_isp_part isp;
    video_scl_part scl;
    video_venc_part venc;
};

// Built-in tables.
struct scl_port_row {
    u32 width, height, pixel_format;
};
struct venc_chn_row {
    u32 codec, rc_mode, src_module, src_port, bind_type, channel, width, height, bit_rate;
};
struct osd_layout_row {
    i32 x, y, width, height;
};
extern const scl_port_row scl_port_table[3];
extern const venc_chn_row venc_chn_table[3];
extern const osd_layout_row osd_region_layout[5];

enum { VIDEO_CODEC_H264 = 2, VIDEO_CODEC_H265 = 3, VIDEO_CODEC_JPEG = 4 };
enum { VIDEO_BIND_REALTIME = 4, VIDEO_BIND_RING = 16 };
enum { VIDEO_FRAME_RATE = 20 };
// The snapshot encoder: its own device, and the channel of the snapshot row of the stream table.
enum { VIDEO_JPEG_DEV = 8, VIDEO_JPEG_CHN = 2 };

// 1 only between a complete start-up and the next teardown; read by every gated entry point.
extern std::atomic<u8> video_init_flag;

// Prints the not-initialised line for `func` and answers true when video is not up.
bool video_not_init(const char *func, int line);
#define VIDEO_GATE_FAILS() video_not_init(__func__, __LINE__)

// Video start-up and teardown themselves (mstar_video_init, Mstar_video_exit, ST_UnLoadIni)
// are exported: dravik.h declares them.
extern "C" {
int orv_init_base_info(u32 gop);
int mstar_video_unbind(video_base_info *record);
void mstar_rgn_set_max_canvas(u32 handle);
int init_venc_super_frame(void);
}

// The record may be released at any time by ST_UnLoadIni; its users take a copy.
// Answers false (and leaves *out alone) when no record exists.
bool video_base_info_copy(video_base_info *out);
// Writes the encoder part (device sizes and created flags) back into the record, if any.
void video_base_info_store_venc(const video_venc_part *venc);
// The HDR switch: selects the HDR tuning files and keeps WDR's exposure strategy as it is.
u8 video_hdr_flag(void);
// The record as start-up builds it from the tables (gop only fills the encoder part).
void video_base_info_fill(video_base_info *rec, u32 gop);

// Snapshot thread control (the thread lives in the stream room).
void video_snapshot_thread_start(void);
void video_snapshot_thread_stop(void);

#endif
