// Native-wide surfaces (gl_wide.cpp), high-resolution window tiles and the
// deferred draw queue (gl_hiw.cpp): the state and functions the renderer's
// other files and the tests reach beyond the seams in gl_internal.h.
#pragma once
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"

// Flush sites of these files.
enum : int {
  kSiteWideConfigure = 611, kSiteWideTarget, kSiteWideView, kSiteWideClear, kSiteWideFeedback, kSiteWideRead,
  kSiteHiwCapture, kSiteHiwRead
};

// ---- native-wide surfaces ------------------------------------------------------------------------
extern GLuint s_wide_rb[4];
// Stale-stencil rectangle per slot: half-open wide-local native pixels.
extern int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
extern GLuint g_wide_cur;  // framebuffer redraws go to; 0 none
extern int g_wide_cur_base;
extern int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;
extern int s_bd_gate;
extern int s_ws_ablate;  // 0..3, see gl_renderer_set_ws_ablate
extern uint64_t s_wide_triangle_recovery_count, s_bdg_applied, s_wst_rebuilds, s_wst_px, s_wst_deferred,
    s_cw_fbo_creates, s_cw_wide_cfgs, s_cw_wide_sets, s_cw_wide_clears,
    s_wide_batches_drawn;  // batch redraws drawn into a native-wide surface, at once or from the queue
extern double s_cw_wide_ms;
extern int s_wide_refused_logged;
// What the widescreen debug view reads once per presented frame.
struct GlWideFrameStats {
  uint64_t backdrop_stretches;
  int width, offset, surfaces, target;
};
extern GlWideFrameStats s_wide_frame_stats;

GLuint wide_fbo_for(int base);
GLuint wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void wide_free_all();
void wide_band_scissor_x(int x, int w);
void wide_target_begin(float xoff, GLint loc_shift, GLint loc_xoff, GLint loc_xhalf);
void wide_target_end(GLint loc_shift, GLint loc_xoff, GLint loc_xhalf);
float wide_redraw_xoff();
void wst_add(int slot, int x0, int y0, int x1, int y1);
void wst_rebuild(int slot, int margins_only);
void wide_bd_scale(int gate, float* scale_out, float* centre_out);
void wide_set_bd_scale(GLint loc_xscale, GLint loc_xcenter);

// The aspect a base_w display gets when surfaces stop at `widest` native
// columns: 1 when num:den changed (to what fits, or 4:3 without room).
int gl_wide_fit_aspect(int base_w, int widest, int* num, int* den);
// Records a recovery note for the render thread; 0 when not recorded.
int rth_record_wide_recovery(int flag);

// ---- high-resolution window tiles -----------------------------------------------------------------
struct GlHiwTile {
  int x0, x1;  // VRAM columns, half-open, multiples of 64
  GLuint tex, fbo, rb;
};
extern GlHiwTile s_hiw_t[4];
extern int s_hiw_n;
extern int s_hiw_grows, s_hiw_refused_logged, s_hiw_scratch_refused_logged;
extern int s_hiw_scratch_w, s_hiw_scratch_h;
extern uint64_t s_hq_cmds, s_hq_flushes;
extern uint64_t s_hiw_drain_calls;  // every drain asked for, queue empty or not
extern int s_hq_depth_cur;

struct GlQueuedDraw {
  uint8_t kind;  // 1 textured batch, 2 flat batch
  int8_t semi;
  uint8_t mask_set, mask_check;
  GLuint vram_tex, palette_tex, hd_tex;
  int32_t area_x1, area_y1, area_x2, area_y2;
  uint64_t first;
  int32_t count;
  GLuint wide_fbo;
  int32_t wide_xoff;
  float xscale, xcenter;
  int32_t clip_x, clip_y, clip_w, clip_h;
  uint8_t depth;
  int8_t b3d;
  uint8_t fast;  // kind 1: the nearest-only textured variant draws it
};
extern int s_hq_n;
const GlQueuedDraw* hiw_queue_entries();

// The tile covering VRAM columns x0..x1 (half-open), made or merged when
// needed; its index, or -1.
int hiw_ensure_tile(int x0, int x1);
int hiw_alloc_tile(int x0, int x1, unsigned merge_mask);
GlQueuedDraw* hiw_enqueue(int kind, const float* vertices, int count, int floats_per_vertex);
int hiw_enqueue_geo(const GlFlatVertex* v, int count, int semi, int mask_set, int wide, int gate, int depth);
int hiw_enqueue_tex_wide(const GlTexVertex* v, int n, int cls, int mask_set, GLuint vram, GLuint palette, GLuint hd,
                         int depth, int b3d, int gate);
void hiw_wide_set(GlQueuedDraw* e, int gate);
void hiw_flush_queue();
void hiw_flush_tail();
void hiw_blit_begin(const GlHiwTile& t, GLuint src_tex, int src_div, int src_off_x, int src_off_y, int mask_set);
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
GLuint hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void hiw_reset_for_context();
// Column chunks of the last copy into tiles, in the order drawn (tests).
extern int s_hiw_copy_chunks[64][2];
extern int s_hiw_copy_nchunks;
