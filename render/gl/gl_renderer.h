// The OpenGL renderer's public face: context life, the backend tables the
// GPU core selects, the batching policy, the draw-state settings, and the
// inert Vulkan stub. Every entry point returns early (doing nothing, or
// answering 0) while no GL context is live. Runs on the thread that owns the
// GL context (the main thread until a render thread takes it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/gl/gl_projected.h"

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

// Host time the presenting code reports while dynamic resolution is on,
// in performance-counter ticks unless noted.
struct PsxHostLedger {
  uint64_t idle;         // the interpolation presenter waiting for its next present
  uint64_t pass;         // render-pass cost
  uint64_t interp_work;  // interpolated presents beyond their swap
  uint64_t swap;         // buffer swaps
  uint64_t interp_presents, swaps;  // counts
};
// Switches dynamic resolution on or off. Without a context: the switch
// itself (context creation prepares it). On at scale 2 or more with neither
// high-resolution window tiles nor dual raster: the current scale becomes
// the ceiling and is returned (0 when the step resources cannot be built);
// non-zero when already prepared or one of those modes holds; 0 at scale 1.
// Off: the ceiling becomes the pending scale, returned.
int gl_renderer_set_dynamic_resolution(int on);
// A scale for the next presentation (clamped to 1..ceiling); 0 without a
// ceiling. Main-thread calls while the render thread runs record the step.
int gl_renderer_request_internal_scale(int scale);
// The same, stepping at once: 1 when the renderer now runs at that scale or
// the step was recorded for the render thread.
int gl_renderer_step_internal_scale_now(int scale);
int gl_renderer_internal_scale_live_capable();
// A live scale change from the menus (limited to 32, the GPU limit and the
// memory budget); moves the ceiling. The new scale, 0 on refusal or failure.
int gl_renderer_set_internal_scale_live(int scale);
void gl_renderer_host_ledger(PsxHostLedger* out);  // null: nothing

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
// Hands the texture-replacement session this renderer's mode, cache and
// render-thread stop (textures/hd_textures_gl.h); the host calls it once at
// start-up.
void gl_renderer_wire_hd_textures();
// Hands the GPU core this renderer's backends and per-primitive operations
// (runtime/gpu/gpu_wiring.h). The host calls it once at start-up; making a
// context calls it too, so a program that draws with OpenGL without the
// host's start-up has them.
void gl_renderer_wire_gpu();

// ---- projected triangles for native widescreen --------------------------------------
// Declared in render/gl/gl_projected.h; the GPU core reaches them through
// its renderer table (runtime/gpu/gpu_wiring.h).

// ---- draw-state settings (any thread) ------------------------------------------------
void gl_renderer_set_dithering(int mode);  // 0 off, 1 native grid, 2 internal grid
int gl_renderer_dithering();
void gl_renderer_set_texture_lod(int enabled, int anisotropy);
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();
void gl_renderer_set_accurate_blending(int enabled);
int gl_renderer_accurate_blending();

// ---- presentation (host frame, main thread) ----------------------------------------------
// Once per displayed frame: the VRAM rectangle at the display aspect (depth24
// filters linearly, force_4_3 fits 4:3 whatever the aspect); a native-wide
// surface (0 when none has that base: present the VRAM rectangle instead); a
// CPU frame of w x h BGRA pixels, rows top first (24-bit movies: filtered
// selects the movie filter, crop_w > 0 shows only the left columns); black;
// the held picture (0 when there is none). A present whose source did not
// change since the last one is skipped. Each ends in gl_swap_with_osd.
void gl_renderer_present_vram(int x, int y, int w, int h, int depth24, int force_4_3);
int gl_renderer_present_wide_fbo(int base_x, int y, int h, int depth24);
// Native-wide surfaces. The aspect a surface of the display width needs
// is narrowed to what the GPU can hold (1 when num:den changed); the GPU
// core notes triangles kept only for the wide surface; wide-fast mode takes
// the 4:3 centre from VRAM instead of redrawing it.
int gl_renderer_fit_wide_aspect(int base_w, int* num, int* den);
void gl_renderer_note_wide_triangle_recovery(int flag);
uint64_t gl_renderer_wide_triangle_recovery_count();
// What the backdrop stretch did: draws stretched in all, in the frame just
// presented, the wide surface drawn into (0 none), its base X, width and
// the offset of the 4:3 centre inside it.
struct GlBackdropDebug {
  uint64_t applied, prims;
  int wide_cur, base, wide_w, off;
};
void gl_renderer_backdrop_debug(GlBackdropDebug* out);
// The display rectangle at the output scale as BGRA with opaque alpha:
// captured (falls back to the software conversion) or read (0 when no
// single window tile holds its columns). Pixel counts, 0 on failure.
int gl_renderer_capture_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int capacity, int* out_w, int* out_h);
void gl_renderer_present(const uint32_t* pixels, int w, int h, int filtered, int force_4_3, int crop_w);
void gl_renderer_present_blank();
int gl_renderer_present_hold_last();
// Forgets everything that could make the next presents skip or reuse a
// stale picture (state loads, mode changes, a resized window), the
// published stereo pair too.
void gl_renderer_invalidate_present();
// The same but for the stereo pair: the next presents draw anew what is
// shown now (the exit shot's last present, overlays that moved).
void gl_renderer_present_anew();
// 1 when a tile changed since it was last shown meets the rectangle.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
void gl_renderer_present_probe_reset();
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int* force_remaining);
uint64_t gl_renderer_present_epoch();
int gl_renderer_present_hold_kind();  // 0 none, 1 the composed window, 2 the native rectangle

// Presentation settings (stored; the next present applies them).
void gl_renderer_set_display_aspect(int num, int den);  // <= 0 in either: 4:3
void gl_renderer_get_display_aspect(int* num, int* den);
int gl_renderer_set_scanlines(int on, float strength);  // strength clamped to 0..1; the on flag
int gl_renderer_get_scanlines(float* strength);
// Output gamma 0.5..3 (within 0.005 of 1: exactly 1, off); a change forces
// the next two presents.
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma();
void gl_renderer_set_fmv_filter(int mode);  // 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic
int gl_renderer_fmv_filter();
// Smooth scaling: linear filtering wherever the picture is drawn to the
// window at a size other than its own (at its own size it stays exact).
void gl_renderer_set_smooth_scaling(int on);
int gl_renderer_smooth_scaling();
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing();
uint64_t gl_renderer_fmv_chroma_frames();
void gl_renderer_note_present_depth24(int flag);
// A bezel image (tightly packed RGBA) drawn over the window around the
// picture; no pixels or a size <= 0 removes it (1). 0 without a live renderer.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel();

// The viewport a picture of aspect num:den gets in a W x H window (GL's
// origin at the bottom left): as large as fits, centred.
struct GlViewport {
  int x, y, w, h;
};
GlViewport gl_present_fit(int W, int H, int num, int den, int force_4_3);

// The present record ring (4096 records). Pixel probes (the window's pixel
// at the viewport centre, the internal-resolution pixel at the source
// centre) are filled only with PSX_GL_PRESENT_PROBE starting with "1".
struct GlPresRecord {
  uint32_t frame;  // host frame counter
  uint32_t ms;     // SDL_GetTicks
  uint8_t path;    // 0 VRAM, 1 wide, 2 CPU frame, 3 blank, 4 interpolated, 5 stereo
  uint8_t window_rgb[3];
  uint16_t gl_error;
  int16_t src_x, src_y, src_w, src_h;      // native pixels
  int16_t view_x, view_y, view_w, view_h;  // window pixels
  uint8_t hr_rgb[3];
  uint8_t hr_valid;
};
// Presented pictures as thumbnails into the present image ring while on
// (120 rows reduced on the GPU and read back, one per picture drawn; the
// host turns it on while a debug client can read them). Any thread.
void gl_renderer_set_present_thumbnails(int on);
uint64_t gl_renderer_pres_total();
// The clock of the records' time stamps, now (milliseconds since start).
uint32_t gl_renderer_pres_now_ms();
// Copies record `index`; 0 when it was not written yet or was overwritten.
int gl_renderer_pres_get(uint64_t index, GlPresRecord* out);

// ---- composition and swap ------------------------------------------------------------------
// Draws a BGRA image (rows top first) scaled to dst_w x dst_h with its top
// left corner at (x, y) in window pixels, y downward; what reaches past the
// window's right or bottom edge is cut there. 1 when something was drawn.
int gl_draw_osd_image(const uint32_t* pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y, int win_w,
                      int win_h);
// The same blended over what is there by the image's alpha (the window
// keeps its own alpha): for host overlays drawn from the overlay hook.
int gl_draw_blended_image(const uint32_t* pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y,
                          int win_w, int win_h);
// Where composition puts each layer in a W x H window: the integer scale k
// and margin m from the height, and the rectangle (y downward) of an image
// of img_w x img_h for layer 0 on-screen display (at a smaller scale when
// the window is too narrow for it at k), 1 volume, 2 rewind strip at
// `slide` (0 hidden .. 1 shown), 3 menu overlay (the window's largest
// rectangle of the image's aspect, centred).
enum : int { GL_OSD_LAYER_OSD = 0, GL_OSD_LAYER_VOLUME, GL_OSD_LAYER_REWIND, GL_OSD_LAYER_MENU };
void gl_osd_scale(int H, int* k, int* m);
GlViewport gl_osd_place(int layer, int img_w, int img_h, int W, int H, float slide);
// Swap interval (1 vsync, 0 none, -1 adaptive, which falls back to 1 when
// refused). -2 without a context or when SDL cannot tell.
void gl_renderer_set_swap_interval(int n);
int gl_renderer_get_swap_interval();
uint64_t gl_renderer_swaps_total();
// Tests: PSX_PRESENT_SHOT_BURST and PSX_PRESENT_SHOT_GENERATED are read again
// at the next composition (they are read once otherwise).
void gl_renderer_test_reread_shot_switches();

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
