// STAND-INS: weak placeholders for what the tuning commands reach in the
// geometry engine, the GPU core, the OpenGL renderer and the host, so the
// diagnostics library links on its own (its tests, the fuzz target). They
// answer "nothing there": settings that hold what was set, counters at 0,
// no census, no probe samples. The program links the owners' definitions.
#include <cstdio>
#include <cstring>

#include "diag/debug_server/debug_tune_links.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte.h"

// Gives each function and global below a weak definition, which the linker drops when a strong one
// of the same name is linked. Setters with a matching getter keep their value in the file-local
// variables, so a command that sets and reads back sees its own change; the other functions ignore
// their input and report zero or empty results. A setter and its getter have to be replaced
// together, because a strong setter would not write the variables that a weak getter reads.
#define TUNE_WEAK __attribute__((weak))

namespace {
int s_far_threshold = 0, s_native_wide = 1, s_nw_correction = 0;
// Starts at -1 rather than 0, so a read before any set differs from a margin set to 0.
int32_t s_margin = -1;
// These are the values the getters report until a setter runs: dithering, blending and anisotropy
// read 1, the others 0.
int s_texwin = 0, s_wide_fast = 0, s_ablate = 0, s_dither = 1, s_blend = 1, s_lod = 0, s_aniso = 1, s_freshfix = 0;
}  // namespace

// Geometry engine.
TUNE_WEAK int gte_ws_set_dome_expand(int on, int, int) { return on ? 1 : 0; }
TUNE_WEAK void gte_ws_set_far_threshold(int threshold) { s_far_threshold = threshold; }
TUNE_WEAK int gte_ws_get_far_threshold() { return s_far_threshold; }
// All four pointers are written without a test, so each must be valid.
TUNE_WEAK void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far) { *min = *max = *n = *far = 0; }
TUNE_WEAK void gte_set_display_aspect(int, int) {}
TUNE_WEAK void gte_dome_probe(int, int) {}
// Returns 0 and leaves the arrays untouched, so a caller must go by the result before reading
// them.
TUNE_WEAK int gte_dome_probe_dump(int*, int*, int*, int) { return 0; }

// GPU core.
TUNE_WEAK void gpu_ws_set_margin_override(int32_t margin) { s_margin = margin; }
TUNE_WEAK int32_t gpu_ws_margin_override() { return s_margin; }
TUNE_WEAK void gpu_ws_set_nw_hud_tag_rects(int) {}
TUNE_WEAK void psx_mod_set_native_wide_projection_correction(int on) { s_nw_correction = on ? 1 : 0; }
// The setting is the return value; the counter goes through the pointer, which may be null.
TUNE_WEAK int gpu_ws_native_wide_projection_correction(uint64_t* corrected_vertices) {
  if (corrected_vertices) *corrected_vertices = 0;
  return s_nw_correction;
}
TUNE_WEAK uint64_t gpu_ws_native_wide_nclip_rescues() { return 0; }
TUNE_WEAK void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
  *hud = WsTagStats{};
  *background = WsTagStats{};
}
TUNE_WEAK int gpu_ws_get_aspect_cone_site_debug(uint32_t, GpuWsAspectConeSiteDebug*) { return 0; }
TUNE_WEAK void gpu_ws_census_set(int) {}
TUNE_WEAK uint64_t gpu_ws_census_seq() { return 0; }
// Writes just the CSV header, so a census file still has its columns but no rows. The result is 0,
// or -1 for a null file or a failed write.
TUNE_WEAK int64_t gpu_ws_census_write(uint32_t, uint32_t, std::FILE* f) {
  return f && std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f) >= 0 ? 0 : -1;
}
// snprintf returns the full length, 2, even when the buffer is shorter: size 2 stores "{" and
// still returns 2. A negative size would turn into a huge size_t.
TUNE_WEAK int psx_ws_ui_groups_json(char* buf, int size) { return std::snprintf(buf, size_t(size), "{}"); }
TUNE_WEAK int psx_ws_backdrop_ring_json(char* buf, int size) { return std::snprintf(buf, size_t(size), "{}"); }
// Returns the stored flag, not the argument: 5 gives 1.
TUNE_WEAK int gpu_ws_nemb_set_freshfix(int flag) { return s_freshfix = flag ? 1 : 0; }
TUNE_WEAK int gpu_ws_nemb_freshfix_get() { return s_freshfix; }
TUNE_WEAK int32_t gpu_ws_nemb_refill_cols() { return 0; }
TUNE_WEAK int gpu_ws_nemb_validate(int* out) {
  if (out) *out = 0;
  return 0;
}
TUNE_WEAK int gr_set_texture_filter(int) { return 0; }
TUNE_WEAK int g_ws_bd_stretch_on = 1;
TUNE_WEAK int g_ws_bd_stretch_pct = 0;
TUNE_WEAK int32_t g_ws_bd_margin = 0;
TUNE_WEAK int g_dbg_mode = 0, g_dbg_lo = 0, g_dbg_hi = 0;
TUNE_WEAK uint16_t g_dbg_clut = 0;
TUNE_WEAK uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
TUNE_WEAK uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
TUNE_WEAK uint32_t g_ws_backdrop_hi = 0, g_ws_backdrop_lo = 0;

// OpenGL renderer.
TUNE_WEAK int g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;
TUNE_WEAK uint64_t gl_renderer_wide_triangle_recovery_count() { return 0; }
TUNE_WEAK void gl_renderer_backdrop_debug(GlBackdropDebug* out) { *out = GlBackdropDebug{}; }
TUNE_WEAK int gl_renderer_set_texture_window_batching(int on) { return s_texwin = on ? 1 : 0; }
TUNE_WEAK int gl_renderer_get_texture_window_batching() { return s_texwin; }
TUNE_WEAK void gl_renderer_set_wide_fast(int on) { s_wide_fast = on ? 1 : 0; }
TUNE_WEAK int gl_renderer_get_wide_fast() { return s_wide_fast; }
TUNE_WEAK int gl_renderer_set_ws_ablate(unsigned mask) {
  // Masks 0 to 3 are kept and a larger one becomes 0 instead of being clamped: 3 stays 3, 4 reads
  // back as 0. The return value is 0 either way.
  s_ablate = mask <= 3 ? int(mask) : 0;
  return 0;
}
TUNE_WEAK int gl_renderer_get_ws_ablate() { return s_ablate; }
// Kept as given, unlike the on/off flags: mode 2 reads back as 2.
TUNE_WEAK void gl_renderer_set_dithering(int mode) { s_dither = mode; }
TUNE_WEAK int gl_renderer_dithering() { return s_dither; }
TUNE_WEAK void gl_renderer_set_accurate_blending(int enabled) { s_blend = enabled ? 1 : 0; }
TUNE_WEAK int gl_renderer_accurate_blending() { return s_blend; }
TUNE_WEAK void gl_renderer_set_texture_lod(int enabled, int anisotropy) {
  s_lod = enabled;
  s_aniso = anisotropy;
}
TUNE_WEAK int gl_renderer_texture_lod() { return s_lod; }
TUNE_WEAK int gl_renderer_anisotropy() { return s_aniso; }

// Host.
TUNE_WEAK void psx_ws_set_native_wide(int on) { s_native_wide = on ? 1 : 0; }
TUNE_WEAK int psx_ws_get_native_wide() { return s_native_wide; }
TUNE_WEAK int psx_video_get_scanlines(float* strength) {
  if (strength) *strength = 0.0f;
  return 0;
}
// Stores nothing, so psx_video_get_scanlines still answers 0 afterwards.
TUNE_WEAK void psx_video_set_scanlines(int, float) {}
