// The OpenGL renderer's public face: context life, the backend tables the
// GPU core selects, the batching policy, the draw-state settings, and the
// inert Vulkan stub. Every entry point returns early (doing nothing, or
// answering 0) while no GL context is live. Runs on the thread that owns the
// GL context (the main thread until a render thread takes it).
#pragma once
#include <cstddef>
#include <cstdint>

struct GpuRenderBackend;
struct SDL_Window;

// ---- dynamic resolution ---------------------------------------------------------------
// The renderer's dynamic-resolution statistics. The first three fields are
// filled when the record is read; the rest is written by the scale steps.
struct PsxGlDynresStats {
  int32_t scale;        // current internal scale; 0 when the renderer cannot rasterise
  int32_t alloc_scale;  // the ceiling; 0 while dynamic resolution is off
  int32_t pending;      // a scale step waiting for the render thread
  uint64_t steps;
  uint64_t deferred;  // held back while a render pass was open
  uint64_t refused;
  int32_t last_from, last_to;
  double last_ms, prep_ms, seed_ms, rects_ms, wide_ms;  // the last step's phases
  int32_t rects_kept;
  uint64_t hr_reallocs, wide_reallocs;
};
// 0 when dynamic resolution is off in the renderer or it cannot rasterise at
// scale; otherwise the allocation scale, the highest level allowed.
int gl_renderer_dynamic_resolution_ceiling();
// Copies the statistics under their spin flag. While the render thread owns
// GL and the caller neither is it nor holds the context, `scale` is the
// render thread's mirrored scale and `pending` reads 0. Any thread.
void gl_renderer_dynres_stats(PsxGlDynresStats* out);

// ---- context -----------------------------------------------------------------
// Creates the context on `window` (made with SDL_WINDOW_OPENGL after
// configure_core_gl_context_attributes), loads the GL entry points, picks the
// internal scale, allocates the targets and builds the programs. 1 on
// success; 0 with the reason logged, no context left and the renderer off.
int gl_renderer_init_context(SDL_Window* window);
// Tears everything down; harmless when initialisation failed or never ran.
void gl_renderer_shutdown();
int gl_renderer_vendor_is_nvidia();

// What the context came up with (diagnostics and tests).
struct GlRendererInfo {
  int live;               // a context exists and initialisation completed
  int req_scale;          // requested internal scale
  int out_scale;          // scale of the picture the player sees
  int hr_scale;           // scale of the internal-resolution VRAM surface
  int hr_alloc;           // scale it was allocated at
  int hiw;                // high-resolution window mode
  int max_dim;            // usable texture / viewport dimension, 0 unknown
  uint64_t budget;        // memory budget in bytes, 0 none
  int clamp_reason;       // bit 0 texture limit, 1 memory budget, 2 ceiling
  int alloc_retries;      // surface allocations retried one scale lower
  int last_fbo_status;    // the last framebuffer completeness status
  int has_timer_queries;  // optional entry points present
  int has_fences;
};
void gl_renderer_info(GlRendererInfo* out);

// ---- backend tables and batching policy ------------------------------------------
extern const GpuRenderBackend GL_BACKEND;     // direct GL on the context's thread
extern const GpuRenderBackend GL_RT_BACKEND;  // records commands for the render thread
// The table matching the thread arrangement; null while no context is live,
// so selecting OpenGL without one falls back to software.
const GpuRenderBackend* gl_backend_get();

struct GlBatchClass {
  int32_t cls;     // -1 opaque, 0..3 a mode drawn in its own passes, 4 dual-source modes 0, 1, 3
  int32_t brk;     // 1: the primitive may not join the open batch
};
GlBatchClass gl_batch_classify(int semi_mode, int mask_check, int bank_batchable);
GlBatchClass gl_batch_policy_lle(int semi_mode, int mask_check, int bank_batchable);
GlBatchClass gl_batch_policy_hle(int semi_mode, int mask_check, int bank_batchable);
const char* gl_batch_policy_name();

// ---- VRAM coherence (main thread; each takes the context back first) ---------------
// The GL copy of VRAM against the GPU core's 1x copy: read-back, flushes,
// restaging after a state load, the dual-raster and HD-texture authority
// modes, the coherence event ring and peeks at the packed GL copy.
void gl_renderer_sync_cpu();
void gl_renderer_flush_cpu_uploads();
void gl_renderer_restage_vram_after_savestate();
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
uint64_t gl_renderer_coh_total();
// Copies record `index` (16 bytes); 0 when not written yet or overwritten.
int gl_renderer_coh_get(uint64_t index, void* out16);
// w x h packed 16-bit pixels of the GL copy, rows in VRAM order; 0 for a
// rectangle outside VRAM, an empty one or no live renderer.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
int gl_renderer_texture_banks_supported();
int gl_renderer_select_texture_bank(int id);
int gl_renderer_select_texture_bank_live_clut(int id);
void gl_renderer_set_hd_texture_mode(int on);
void gl_renderer_clear_hd_texture_cache();
int gl_renderer_hd_texture_cached(uint64_t key_a, uint64_t key_b, int* out_w, int* out_h);

// ---- projected triangles for native widescreen --------------------------------------
// Each vertex: x, y, w (homogeneous screen position), u, v, r, g, b (0..1).
int gl_renderer_projective_supported();
void gl_renderer_draw_projected_triangle(const double v[3][8], int texpage, int clut_x, int clut_y, int raw,
                                         int semi, int perspective);

// ---- draw-state settings (any thread) ------------------------------------------------
void gl_renderer_set_dithering(int mode);  // 0 off, 1 native grid, 2 internal grid
int gl_renderer_dithering();
void gl_renderer_set_texture_lod(int enabled, int anisotropy);
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();
void gl_renderer_set_accurate_blending(int enabled);
int gl_renderer_accurate_blending();

// ---- Vulkan: an inert stub --------------------------------------------------------------
const GpuRenderBackend* vk_backend_get();
int vk_renderer_init_context(SDL_Window* window);
void vk_renderer_shutdown();
int vk_renderer_present_vram(int x, int y, int width, int height);
int vk_renderer_present_wide(int base, int y, int width, int height);
void vk_renderer_present_cpu();
void vk_renderer_present_blank();
void vk_renderer_sync_cpu();
void vk_renderer_restage_vram_after_savestate();
void vk_renderer_set_present_mode(int mode);
void vk_renderer_set_display_aspect(int numerator, int denominator);
int vk_perf_json(char* buffer, size_t capacity);

// ---- tests ---------------------------------------------------------------------------------
// Makes the internal-resolution surface fail to allocate at every scale
// above `scale` (0: at every scale; negative restores normal allocation):
// llvmpipe never runs out.
void gl_renderer_test_fail_alloc_above(int scale);
