// The OpenGL renderer's settings and diagnostics interface: switches for
// PGXP rendering, texture-window batching, widescreen ablation and frame
// generation, the timed-present hand-over, and the batching, primitive,
// upload and scale records the debug server reads. Setters and the record
// readers take the GL state from a running render thread first; plain
// getters read one word.
#pragma once
#include <cstdint>

struct GpuFgTriangle;

struct PsxPtTiming;

// PGXP rendering. Each setter answers whether the renderer now wants PGXP
// precise data (depth, colour perspective, seam closing or bloom marking).
int gl_renderer_set_pgxp_depth(int on);  // also schedules a depth-layer clear
int gl_renderer_get_pgxp_depth();
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective();
int gl_renderer_set_pgxp_seam(int mode);  // clamped to 0..2
int gl_renderer_get_pgxp_seam();
void gl_renderer_set_pgxp_depth_threshold(float threshold);  // <= 0: no jump clears
int gl_renderer_pgxp_render_wanted();
// Seam snapping: a negative mode follows PSX_PGXP_SNAP and the seam mode, 0
// turns it off, anything else on. Active is 0 while frame generation
// replays a frame. The statistics pointers may each be null.
void gl_renderer_set_seam_snap(int mode);
int gl_renderer_seam_snap_active();
void gl_renderer_seam_snap_stats(uint64_t* tris, uint64_t* snapped_tris, uint64_t* snapped_edges,
                                 uint64_t* strip_tris);
uint64_t gl_renderer_seam_snap_us();  // time spent snapping, microseconds
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
// Depth-layer clears by reason: config, area, fill, threshold, present.
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);

int gl_renderer_set_texture_window_batching(int on);  // the switch as 0/1
int gl_renderer_get_texture_window_batching();
// Widescreen ablation for diagnosis: 0 normal, 1 no wide redraw, 2 the
// redraw binds the wide target and draws nothing, 3 the redraw lands in the
// internal-resolution target. Above 3: 0. Answers 0.
int gl_renderer_set_ws_ablate(unsigned mask);
int gl_renderer_get_ws_ablate();
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();

// Frame generation's switch and method (1 reprojection, else redraw): both
// reset the capture state and answer the opening of a fresh capture list;
// the method unchanged answers it at once.
int gl_renderer_set_frame_generation(int on);
int gl_renderer_set_frame_generation_method(int method);
int gl_renderer_get_frame_generation_method();

// A schedule for the next swap; accepted (1) only while the present thread
// runs, for its current epoch, with earliest < deadline and the deadline
// still ahead. Any call first drops the pending one.
int gl_renderer_set_present_timing(const PsxPtTiming* timing);
int gl_renderer_present_timing_pending();

struct GlBatchDiag {
  uint64_t flushes;     // textured-batch flushes
  uint64_t reasons[8];  // per reason code 0..7
};
uint64_t gl_renderer_batch_diag(GlBatchDiag* out);
// The used entries of a site table (0 textured, else flat) in slot order,
// at most `capacity`; the number copied.
int gl_renderer_batch_sites(int table, uint32_t* sites, uint64_t* counts, int capacity);
// Textured / all primitives into *textured_share (0 with none); all.
uint64_t gl_renderer_perf_prim_split(double* textured_share);
void gl_renderer_scene_prim_counts(uint64_t* all, uint64_t* textured);
struct GlPerfAggregate {
  uint64_t samples;
  double mean_ms, max_ms;
};
int gl_renderer_perf_aggregate(int selector, GlPerfAggregate* out);  // not collected: cleared, 0
// Flushes, rectangles, pixels, conversion, upload and blit ticks of the
// CPU uploads.
void gl_renderer_runtime_diag(uint64_t out[6]);

struct GlScaleInfo {
  int32_t requested, output, max_reachable, max_texture, clamp_reason, alloc_retries, budget_mib;
  int32_t hr_w, hr_h, window_w, window_h, hr_scale, hiw;
  int32_t tile_x, tile_w, tile_out_w, tile_out_h, tile_grows, tile_count, tile_mib, alloc_scale;
};
// Whether GL raster is available; 0 for a null record.
int gl_renderer_scale_info(GlScaleInfo* out);
// The largest scale reachable with that GPU limit (0 unknown) and budget
// in bytes (0 none).
int gl_max_reachable_scale(int max_dim, uint64_t budget);

struct GlDiagRects {
  int32_t count, x0, y0, x1, y1;
};
struct GlDiagPack {
  int32_t dirty, x0, y0, x1, y1;
};
void gl_renderer_diag(int* gpu_dirty, GlDiagRects* uploads, GlDiagPack* pack);
uint64_t gl_renderer_perf_ticks();
uint64_t gl_renderer_perf_frequency();

// Frame generation's resources and capture state (its own files).
void fg_surfaces_free();
void rp_free();
// Frame generation told by dynamic resolution to hold off: kind 0 the
// scale stepped down, 1 the render thread is over its budget.
void gl_renderer_frame_gen_hold(int kind, double seconds);
// Frames generated, frames whose cost was measured and their total cost
// (ns), read as one consistent triple. Any thread.
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
// The display's refresh rate and the guest's frame rate (kept when 1 or
// less), as the host's presentation cadence knows them. Any thread.
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
int gl_renderer_frame_generation();
int gl_renderer_frame_generation_method();
// Frame generation's vertex sources of the triangle the GPU draws next.
void gl_renderer_fg_source(const GpuFgTriangle* triangle);
// Generated frames swapped and kept real frames presented.
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// The share of a guest interval left to the real frame (0.35..1).
double gl_renderer_frame_gen_real_share();
// The status as JSON members (no braces); the length written.
int gl_renderer_frame_gen_json(char* buf, int size);
// The GL VRAM against the GPU core's: 0 when the GL pipeline is inactive,
// else 1 + the samples written (at most 8; value = core << 16 | GL).
int gl_renderer_vram_diff(uint32_t* mismatches, int bbox[4], int (*xy)[2], uint32_t* values);
