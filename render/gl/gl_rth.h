// The render thread's share of the OpenGL renderer, between its files:
// recording on the main thread (gl_rth.cpp), execution on the render thread
// (gl_rth_exec.cpp) and the thread's life and frame protocol
// (gl_rth_life.cpp). The ring under them is gl_rth_ring.h; the public face
// is gl_render_thread.h.
#pragma once
#include <cstdint>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_seam_prep.h"

struct PsxRenderCmd;

// ---- main-thread mirror of what the render thread will hold (gl_rth.cpp) ----
extern int s_rthm_base[4];  // base x of its native-wide surfaces, -1 free
extern int s_rthm_wide_w, s_rthm_wide_off, s_rthm_cur;
extern int s_rthm_area[4];  // x1, y1, x2, y2 of the draw area last recorded
extern int s_rthe_flat_bd, s_rthe_vp_w, s_rthe_bg_full, s_rthe_vp_x;  // composite state last recorded (op 33), -1 none
extern uint64_t s_rth_presents;                         // presentations recorded

// The thread runs, the caller is not it and the context is not held.
bool rth_recording();
// One command of `count` 32-bit words, grouped when it can be; 1 when
// recorded or grouped; on a failed reservation, whether a batch is open.
int rth_rec_ints(int op, uint16_t flags, int count, const uint32_t* words);
// Submits the pending group as one op-47 command. The group is reserved in
// the ring when its first entry is written (a refused reservation drops
// that entry), so the submission itself cannot fail.
void rth_group_submit();
int rth_group_pending();  // words waiting in the group (tests)
// Takes the mirror from the renderer's live state (start, hand-back); the
// last-recorded composite state is reset only at start.
void rth_mirror_init(int reset_composite);
// Forgets what was recorded of the draw state and side channel, so that the
// next call of each records again (the thread stops).
void rth_recorded_forget();

// ---- the two VRAM arrays (gl_rth_life.cpp) ----
extern uint16_t* s_rth_vram_priv;  // the render side's private copy, 1 MiB
extern uint16_t* s_rth_vram_pub;   // the GPU core's own array
// Makes `vram` the renderer's VRAM and binds the software rasteriser and
// texture tracking to it.
void rth_bind_vram(uint16_t* vram);

// ---- execution (gl_rth_exec.cpp) ----
void gl_rth_exec(void* user, const PsxRenderCmd* cmd, const void* payload);
void gl_rth_exec_impl(void* user, const PsxRenderCmd* cmd, const void* payload);
// A texture-tracking note (op 40), on whichever side owns the context.
void rth_apply_hd_note(int kind, int x, int y, int w, int h, int sx, int sy);
void rth_present_payload(int op, const void* payload);
void rthf_resume();
// Frame generation's tick draws mid-frame: its time is not the frame's.
void rthf_pause();
void rth_op_report();
// The frame being timed was disturbed (the context changed hands).
void rth_frame_timing_taint();
// The render thread's facts about the primitive being drawn and the
// widescreen composite state: its recorded copies while it executes, the
// GPU core's live answers anywhere else.
int rth_ws_flat_backdrop();
int rth_ws_prim_in_backdrop();
int rth_ws_prim_tagged();
int32_t rth_ws_viewport_width();
// The VRAM x where the local viewport's surface starts (0 without one).
int32_t rth_ws_viewport_base();
int rth_ws_background_full();
extern uint64_t s_rth_presents_stale;
extern int s_rthf_want;
extern uint64_t s_rthf_frames, s_rthf_cost_ns, s_rthf_cpu_ns, s_rthf_gpu_ns, s_rthf_gpu_frames, s_rthf_dropped;

// ---- seam preparation's stream (gl_seam_prep.h) ----
inline int seam_stream_collecting() { return s_async_seam_collecting; }
