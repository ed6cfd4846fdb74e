// Frame generation by redraw on the OpenGL renderer, between its files:
// the present hook, controls and status (gl_frame_gen.cpp), the capture
// lists and the redraw replay (gl_frame_gen_capture.cpp), and the render
// thread's tick that draws, composes and swaps generated frames
// (gl_frame_gen_tick.cpp). The camera fit and the pacing decisions are the
// plain functions of render/enhance/frame_gen_fit.h and frame_gen_pace.h.
// Everything here belongs to the thread that executes render commands (the
// render thread); the main-thread controls exchange single words.
#pragma once
#include <atomic>
#include <cstdint>

#include "render/enhance/frame_gen_fit.h"
#include "render/enhance/frame_gen_pace.h"
#include "render/gl/gl_internal.h"

// ---- switches (gl_settings.cpp) ----
extern int& s_fg_on;
extern int s_fg_force, s_fg_reproject;

// ---- capture (gl_frame_gen_capture.cpp) ----
// The renderer state a list was opened with: what the replay restores.
struct FgOpenState {
  int32_t semi_en, semi_mode, mask_set, mask_check;
  int32_t tw[4];   // mask x, mask y, offset x, offset y
  int32_t mod[4];  // r, g, b, raw
  int32_t area[4], off[2];
  int32_t wide_active, wide_base;
  int32_t view_en, view_shift, view_lpad, view_rpad;
  int32_t flat_bd, vp_w, bg_full, vp_x;
};

struct FgCaptureList {
  uint8_t* bytes;  // records: u64 header (op, flags, payload length), payload, aligned to 4
  uint64_t used, cap;
  uint32_t* offs;  // byte offset of each record
  uint32_t nrec, offcap;
  FgPrimList prims;
  int32_t* map;  // record -> primitive, -1 none
  uint32_t mapcap;
  FgOpenState open;
  int32_t complete;
  int32_t broken;  // a record was lost (cap or allocation): never complete
  int32_t wide;    // presented from a native-wide surface
  int32_t buf[4];  // display buffer x, y, w, h
  int32_t wide_w, wide_off, scale;
  int32_t pres[2];  // depth24, force 4:3 of its presentation
};

// One captured triangle before its list closes, 30 words.
struct FgRawPrim {
  uint32_t rec, ident;
  uint32_t key[3];
  float x[3], y[3];
  float pos[9];
  float h[3];
  float z[3];
  int32_t area[4];
};
static_assert(sizeof(FgRawPrim) == 30 * 4, "a raw triangle is 30 words");

// The frame-generation source of the next triangle (op 38), 21 words.
struct FgTriSource {
  uint32_t key[3];
  int32_t xy[6];  // x0, y0, x1, y1, x2, y2
  int32_t pos[9];
  int32_t h[3];
};
static_assert(sizeof(FgTriSource) == 21 * 4, "a triangle source is 21 words");

extern FgCaptureList s_fg_l[4];
extern int s_fg_cur, s_fg_newer, s_fg_older, s_fg_pa, s_fg_pb, s_fg_partial;
extern int32_t s_fg_buf[4][4];
extern int s_fg_nbuf, s_fg_cur_buf;
extern uint64_t s_fg_nraw, s_fg_lost;
extern int s_fg_replay_objects_only;
extern float s_fg_margin[4][4];
extern uint8_t* s_rp_needle;
extern uint32_t s_rp_needle_n;
extern uint64_t s_fg_src_seen;

void fg_capture(int op, int flags, const void* payload, uint32_t bytes);
void fg_list_open();
void fg_rotate();
void fg_replay(const FgCaptureList* other, const FgCaptureList* list, double f, int wide);
int rp_is_car(const FgPrimList* prims, uint32_t pos);
// Record i of a list: op, flags and payload (its length in *bytes).
const uint32_t* fg_record(const FgCaptureList* l, uint32_t i, int* op, int* flags, uint32_t* bytes);
// The renderer state as a list would open with it, and put back.
void fg_state_take(FgOpenState* s);
void fg_state_put(const FgOpenState& s, int wide_active);
// Every list incomplete, the buffer state forgotten, the current list open.
void fg_capture_restart();
// Frame generation starts over (the render thread starts, a switch changes).
int fg_capture_reset();

// ---- the present hook and status (gl_frame_gen.cpp) ----
extern FgCamFit s_fg_fit;
extern FgVertexLabel* s_fg_verts;
extern uint32_t s_fg_verts_n;  // labels held (3 per primitive of the fitted list)
extern FgBreaker s_fg_brk;
extern int s_fg_brk_init;
extern FgCost s_fg_cost;
extern int s_fg_cost_init;
extern FgCeiling s_fg_ceil;
extern int s_fg_ceil_init;
extern double s_fg_refresh_hz, s_fg_guest_hz, s_fg_real_ema, s_fg_fit_s;
extern int s_fg_flip_vb, s_fg_last_n;
extern std::atomic<int> s_fg_late;
// Nanoseconds the last present hook spent deciding its plan (before the fit).
extern uint64_t s_fg_plan_ns, s_fg_fit_ns;  // and its camera fit
void fg_ceiling_arm();
void fg_breaker_arm();
// Counts a generated frame's cost sample (seconds) into the tracker.
void fg_cost_sample(double seconds);
// A real frame's measured cost (gpu < 0: not measured): its averages.
void fg_note_real_cost(double cpu, double gpu);

// ---- the plan and the tick (gl_frame_gen_tick.cpp) ----
extern int s_fg_pending, s_fg_n, s_fg_k, s_fg_src_older;
extern uint64_t s_fg_t0, s_fg_flip_ns, s_fg_step_ns, s_fg_due, s_fg_bp_seen, s_fg_last_gen_ns;
extern uint64_t s_fg_generated, s_fg_real_presents, s_fg_flushed, s_fg_end_phase, s_fg_end_bp, s_fg_end_ahead,
    s_fg_skip_unplaced;
extern int s_fg_trip_behind, s_fg_trip_late, s_fg_trip_bp;
extern uint8_t* s_fg_real_p;  // the kept real frame's presentation record
extern uint32_t s_fg_real_p_bytes;
extern GLuint s_fg_q[4];
extern uint64_t s_fg_q_cpu[4];
extern int s_fg_qh, s_fg_qt, s_fg_qok;
extern double s_fg_last_gen_cpu_ms, s_fg_last_gen_gpu_ms;
extern int s_fg_reprojected_now;  // the frame being drawn came from reprojection

uint64_t fg_tick(void* user, uint64_t now);
uint64_t fg_tick_step(uint64_t now);
void fg_present_real();
void fg_trip(const char* reason);
int fg_surfaces_ensure(int wide);
void fg_surface_warm(GLuint fbo);
void fg_blit2(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h);
// The render thread gives the context up: the plan ends, the kept frame is
// shown, the capture starts over.
void fg_on_release();
// The main thread's frame boundary: the pace note.
void fg_frame_boundary();
int fg_on_present(uint16_t op, const void* payload, uint32_t size, int behind);
// ---- depth reprojection (gl_reproject.cpp) ----
// Picture snapshots of the last two real frames: capture-list index (-1
// empty), scale, size in output pixels, framebuffer and texture.
extern int s_rp_ls_li[2], s_rp_ls_S[2], s_rp_ls_w[2], s_rp_ls_h[2], s_rp_ls_new;
extern GLuint s_rp_ls_fbo[2], s_rp_ls_tex[2];
extern int s_rp_frames, s_rp_fallback, s_rp_older_frames, s_rp_ready;
// Real pictures snapshotted for reprojection from a native-wide surface.
extern int s_rp_wide_snaps, s_rp_local_snaps;
extern double s_rp_t_z, s_rp_t_w;
extern float s_rp_pzs_last;
extern uint32_t s_rp_zn;
// Test hook: category images and vertex growth fail as if out of memory.
extern int s_rp_fail_alloc;

// Warps list's real picture (with other's help) to fraction f into out_fbo
// at the native rectangle (out_x, out_y, width, height) scaled by S. 1 on
// success; anything else means nothing usable was drawn.
int fg_reproject(const FgCaptureList* list, const FgCaptureList* other, double f, GLuint out_fbo, int out_x, int out_y,
                 int width, int height, float x_offset, int S);
int rp_resources();
float rp_pz_scale(const FgCaptureList* list);
int rp_push_quad(uint32_t* counter, float x0, float y0, float x1, float y1);
int rp_float_cmp(const void* a, const void* b);
int rp_vm_cmp(const void* a, const void* b);
// Copies list li's displayed picture (native rectangle at scale S of
// src_fbo) into the next snapshot slot; 0 when its surface cannot be made.
int rp_snapshot(int li, GLuint src_fbo, int sx, int sy, int w, int h, int S);
int rp_has_snapshot(int li);
// The unplaced-area test: 0 when too much flat content without depth
// would be left unwarped in list (PSX_FG_MAX_UNPLACED of the main view).
int rp_unplaced_ok(const FgCaptureList* list);

// Seconds of the dynamic-resolution hold still to go.
double gl_renderer_frame_gen_hold_left();
