// Render passes on the OpenGL renderer, between its files: what the
// interpolation presenter (gl_interp.cpp) and the render thread's executor
// (gl_rth_exec.cpp) call, and what the pass code reads of the presenter.
// The public face is render/enhance/render_pass.h's renderer table, which
// gl_render_pass.cpp installs.
#pragma once
#include <cstdint>

#include "render/enhance/frame_interpolation.h"

// The interpolation presenter as passes see it (gl_interp.cpp).
struct GlInterpPassView {
  int enabled, suspended, flip_source, hold, blend_mode, valid;
  int cap_w, cap_h, path;  // capture size and source path (0 VRAM, 1 native-wide, -1 none)
  double source_hz, target_hz;
  const FrameInterpolationSchedule* schedule;
};
void interp_pass_view(GlInterpPassView* out);
// The presenter's schedule, for presents due between two real frames.
FrameInterpolationSchedule* interp_pass_schedule();

// ---- generations and presentation (gl_render_pass.cpp) ----------------------------------------
// The interpolation history was dropped: every generation goes inactive.
void pass_gen_forget();
// One source interval began with a captured frame (flip-aware: a new flip
// with its display origin, wide flag and capture size): a pending
// generation that belongs to it is chosen for promotion.
void pass_gen_on_source_frame(int new_flip, int origin_x, int origin_y, int wide, int cap_w, int cap_h);
// The interval presenter starts an interval at `start` ticks lasting
// `interval` ticks: the chosen generation is promoted (dumps written).
void pass_gen_interval_begin(double start, double interval);
// Presents the current generation at a position in guest frames since its
// promotion; 1 when presented.
int pass_gen_present_at(double position, int force);
// The current generation's position for a present due at `due` ticks, or
// -1 when no generation presents.
double pass_gen_position_at(double due);
// Intervals since promotion divided by the generation's span (the queued
// presenter's one present per interval); -1 when none.
double pass_gen_position_queued();
// Whether the queued presenter shows passes itself (render thread).
int pass_queued_presenter();
// Present-time accounting the planner uses (ticks).
void pass_note_present_ticks(uint64_t ticks);
void pass_note_idle_ticks(uint64_t ticks);

// ---- render-thread operations 43 and 44 --------------------------------------------------------
void pass_exec_begin(const int32_t args[7]);
void pass_exec_end(const int32_t args[2]);
// The executor drops a dead pass's drawing.
int pass_exec_dead();

// A generation's images (their count; keys, valid and presenting flags) and
// the slot passes write to, for diagnostics and tests.
uint32_t pass_gen_info(int g, uint32_t keys[17], int* valid, int* presenting);
int pass_gen_write_slot();

// ---- the renderer's pass calls (the table render/enhance/render_pass.h reaches) ----------------
// Images per generation within the 256 MiB budget for three generations
// (at least 2 while queued presentation is allowed).
int pass_slot_cap(int w, int h);
// PSX_RENDER_PASS_PHASE (1..65535), else 0: every plan that wants extra
// pictures gets one at that phase, whatever the budget, and an asynchronous
// reservation draws its first extra picture there. Runs paced apart (a
// draw worker's and an inline pass's) then draw the same picture of a frame.
uint32_t gl_renderer_pass_fixed_phase();
int transaction_begin(int x, int y, int w, int h, int open_generation, int period, int reuse, int kind);
// A stereo eye's end: flush and the pass rectangle (0 when no pass is open),
// then the restore.
int transaction_eye_flush(int rect[4]);
void transaction_eye_restore();
int gl_renderer_pass_forced_refusal();
uint32_t gl_renderer_pass_unavailable();
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int period, int reuse);
int gl_renderer_pass_end(uint32_t alpha_q16, int ok);
uint64_t gl_renderer_pass_leaks();
uint64_t gl_renderer_pass_journaled();
int gl_renderer_pass_force_refuse(int flag);
uint32_t gl_renderer_local_view_unavailable();
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_local_view_end(int commit);
struct RenderPassGlDiag;
void gl_renderer_pass_begin_diag(RenderPassGlDiag* out);
struct RenderPassPlanDiag;
void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out);
// The debug server's view of the queue and the pass images: passes queued
// now, the dump of the next n passes into dir, the queue's shed, refused and
// leaked counts, the promotions and presents so far (with the image
// textures' count), the journal's backups reused and the images' bytes.
int gl_renderer_pass_queued();
int gl_renderer_pass_dump_arm(const char* dir, int n);
void gl_renderer_pass_queued_counts(uint64_t* shed, uint64_t* refused, uint64_t* leaks);
void gl_renderer_pass_diag(uint64_t* promotions, uint64_t* presents, uint64_t* blends, uint64_t* expired,
                           uint64_t* unmatched, uint64_t* late, uint64_t* early, double* cost_us, uint32_t* images,
                           uint64_t* rewarms);
uint64_t gl_renderer_pass_backups_reused();
uint64_t gl_renderer_pass_image_textures(uint64_t* bytes_out);
