/* Test-only control API of the emulated board: clock, fault injection, call trace, knobs.
 * Tests, benchmarks and the demo may use it; the library never includes it. */
#ifndef DRAVIK_SIM_H
#define DRAVIK_SIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Clock. Real time (the default) paces the emulator on its own threads; manual makes every
 * module wait for the test to step it. */
void sim_clock_set_manual(int manual);
int sim_clock_is_manual(void);
uint64_t sim_clock_now_us(void);          /* monotonic microseconds (manual: the stepped value) */
void sim_clock_advance_us(uint64_t us);   /* manual clock only */

/* Fault injection: the nth call of `function` from now on (1 = the next one) answers `code`
 * instead of doing its work. nth = 0 makes every call fail until cleared. */
void sim_fault_inject(const char *function, int nth, int32_t code);
void sim_fault_clear(void);

/* Call trace: every platform call appends one line "Name(arg,arg,...)"; only the newest
 * million lines are kept (line 0 is then the oldest kept). */
void sim_trace_clear(void);
size_t sim_trace_count(void);
/* Copies line i into buf (NUL-terminated, cut to size); answers 0, or -1 past the end. */
int sim_trace_get(size_t i, char *buf, size_t size);
/* Index of the first line at or after `from` that starts with `prefix`, or -1. */
long sim_trace_find(const char *prefix, size_t from);

/* Knobs: named settings read by the modules (defaults apply when unset). */
void sim_knob_set_int(const char *name, int64_t value);
int64_t sim_knob_get_int(const char *name, int64_t dflt);
void sim_knob_set_str(const char *name, const char *value);
/* Copies the value into buf; answers 0, or -1 when unset (buf then gets dflt). */
int sim_knob_get_str(const char *name, char *buf, size_t size, const char *dflt);
void sim_knob_clear(void);

/* ---- System module (MI_SYS) inspectors ----
 * Knobs: "sys.uuid" (the value MI_SYS_ReadUuid answers), "sys.mma_bytes" (contiguous memory
 * available, default 512 MiB). */
int sim_sys_is_ready(void);                 /* MI_SYS_Init called and not undone */
size_t sim_sys_mma_live_blocks(void);       /* blocks allocated and not yet freed */
uint64_t sim_sys_mma_live_bytes(void);
size_t sim_sys_mma_live_mappings(void);
uint64_t sim_sys_mma_flush_count(void);     /* successful MI_SYS_FlushInvCache calls */
size_t sim_sys_binding_count(void);         /* live bindings */

/* ---- Emulated video hardware ----
 * Manual clock: nothing moves until sim_video_step(n) produces n frames on every enabled
 * sensor pad (advancing the clock by one frame period before each) and carries each through
 * every stage, encoders included, before it returns. Answers the frames produced, or -1 on
 * the real-time clock. */
int sim_video_step(unsigned n);
/* Copy of the last frame that left a port ({34,dev,chn,j} scaler outputs after compositing,
 * {2,dev,chn,0} an encoder's input after its own overlays, {33,...} ISP, {6,...} VIF,
 * {43,dev,chn,0} the lens correction). buf NULL answers the size; else the bytes copied, or
 * -1 (nothing seen, or buf too small). NV12 is w*h*3/2 bytes (stride w), format 0 w*h*2. */
long sim_video_picture(unsigned module, unsigned dev, unsigned chn, unsigned port, void *buf, size_t size,
                       uint32_t *width, uint32_t *height, uint32_t *format);
uint64_t sim_video_port_frames(unsigned module, unsigned dev, unsigned chn, unsigned port);
uint64_t sim_video_picture_pts(unsigned module, unsigned dev, unsigned chn, unsigned port);
/* The frame index the scene wrote as a barcode into the top rows of a luma plane, -1 if none. */
int64_t sim_video_read_barcode(const uint8_t *luma, uint32_t width, uint32_t height, uint32_t stride);
/* Frames an encoder channel encoded, and dropped (queue full or late); -1 for no channel. */
int sim_venc_counters(unsigned dev, unsigned chn, uint64_t *encoded, uint64_t *dropped);
/* The lens-correction table a channel copied (size answered; buf may be NULL), -1 if none. */
long sim_ldc_table(unsigned dev, unsigned chn, void *buf, size_t size);
int sim_ldc_attached(unsigned dev, unsigned chn);

/* A region's canvas bytes (published = what frames show, else the working canvas the
 * processor writes), rows `*stride` bytes apart; buf NULL answers the size; -1 if none. */
long sim_rgn_canvas(unsigned handle, int published, void *buf, size_t size, uint32_t *stride);
/* The palette MI_RGN_Init took (1024 bytes, {alpha, red, green, blue} per entry); -1 if none. */
int sim_rgn_palette(void *palette_out);

/* ---- Neural unit (MI_IPU) inspectors ----
 * Model files: see platform/ipu/ipu_model.h. */
unsigned sim_ipu_device_refs(void);      /* successful CreateDevice calls not yet destroyed */
uint32_t sim_ipu_device_size(void);      /* variable buffer of the device (its first creation) */
unsigned sim_ipu_channel_count(void);    /* live channels */
uint64_t sim_ipu_invoke_count(void);     /* successful inferences since reset */

/* ---- Emulated audio devices ----
 * The devices follow the emulator clock (16 samples per millisecond); every AI/AO call, and
 * these inspectors, first bring them up to it. Frames of a capture group produced and dropped
 * (queue full, or no depth set) since the device was opened; -1 for a group other than 0, 1. */
int sim_ai_counters(unsigned grp, uint64_t *produced, uint64_t *dropped);
/* Samples the speaker took from the playback queue since power-on or sim_reset(). */
uint64_t sim_ao_samples_played(void);

/* Back to the power-on state: clears faults, trace, knobs, clock, and asks every module that
 * registered a reset hook to drop its state. */
void sim_reset(void);

#ifdef __cplusplus
}
#endif
#endif
