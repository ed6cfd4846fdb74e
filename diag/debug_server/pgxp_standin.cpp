// STAND-INS: weak placeholders for what the PGXP and GTE commands read in
// the geometry engine, the GPU core and the OpenGL renderer, so the
// diagnostics library links on its own. Nothing is tracked: no rings, no
// shadows, counters at 0, switches that hold what was set. The program
// links the owners' definitions.
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"

// Gives the PGXP and GTE commands functions to link against that report an idle subsystem. Most
// setters store into file-local switches that the matching getters read back, so a set followed by
// a query agrees, but no switch changes any statistic or ring. Queries for recorded data return
// zero totals, empty strings or null buffers. Being weak, each function yields to an ordinary
// definition of the same signature.
#define PGXP_WEAK __attribute__((weak))

namespace {
// On/off switches, off at start. Their setters reduce any nonzero argument to 1, so the getters
// return only 0 or 1.
int s_geometry = 0, s_texture = 0, s_cpu = 0, s_fallback = 0, s_preserve = 0, s_culling = 0;
// Reads back as -1 until a tolerance is set; the setter stores its argument without a range check.
float s_tolerance = -1.0f;
}  // namespace

// Geometry engine.
PGXP_WEAK void gte_geometry_correction_set(int on) { s_geometry = on ? 1 : 0; }
PGXP_WEAK int gte_geometry_correction_enabled() { return s_geometry; }
// All four pointers are written unconditionally, so none may be null.
PGXP_WEAK void gte_geometry_correction_stats(int* lookups, int* hits, int* miss_unrecorded, int* miss_ambiguous) {
  *lookups = *hits = *miss_unrecorded = *miss_ambiguous = 0;
}
PGXP_WEAK uint64_t gte_get_exec_count() { return 0; }
PGXP_WEAK uint64_t gte_rtp_ring_total() { return 0; }
PGXP_WEAK uint64_t gte_latch_total() { return 0; }
PGXP_WEAK uint64_t gte_intpl_ring_total() { return 0; }
// The assignment doubles as the return value: with size 16, buf becomes an empty string and the
// result is 0. With size 0 or less buf is not touched, so it may then be null.
PGXP_WEAK int gte_rtp_ring_dump_json(char* buf, int size, int) { return size > 0 ? (buf[0] = 0) : 0; }
PGXP_WEAK int gte_latch_dump_json(char* buf, int size, int) { return size > 0 ? (buf[0] = 0) : 0; }
PGXP_WEAK int gte_intpl_ring_dump_json(char* buf, int size, int) { return size > 0 ? (buf[0] = 0) : 0; }
PGXP_WEAK int gte_fstat_dump_json(char* buf, int size) { return size > 0 ? (buf[0] = 0) : 0; }
// Stays 0 even after geometry correction is switched on, since it does not look at s_geometry.
PGXP_WEAK unsigned pgxp_enabled() { return 0; }
// Returns the stored value, not the previous one: passing 5 stores 1 and returns 1.
PGXP_WEAK int pgxp_set_cpu_mode(int on) { return s_cpu = on ? 1 : 0; }
PGXP_WEAK int pgxp_set_preserve_projection(int on) { return s_preserve = on ? 1 : 0; }
PGXP_WEAK int pgxp_set_culling(int on) { return s_culling = on ? 1 : 0; }
PGXP_WEAK int pgxp_set_position_fallback(int on) { return s_fallback = on ? 1 : 0; }
PGXP_WEAK void pgxp_set_tolerance(float pixels) { s_tolerance = pixels; }
PGXP_WEAK int pgxp_cpu_mode() { return s_cpu; }
PGXP_WEAK float pgxp_tolerance() { return s_tolerance; }
PGXP_WEAK int pgxp_position_fallback() { return s_fallback; }
PGXP_WEAK int pgxp_preserve_projection() { return s_preserve; }
PGXP_WEAK int pgxp_culling() { return s_culling; }
PGXP_WEAK void pgxp_get_stats(PgxpStats* out) { *out = PgxpStats{}; }
// A caller must check the total or capacity before indexing, because the ring is null and a modulo
// by the zero capacity is undefined.
PGXP_WEAK uint64_t pgxp_store_ring(const uint8_t** ring, uint32_t* capacity) {
  *ring = nullptr;
  *capacity = 0;
  return 0;
}
PGXP_WEAK uint64_t pgxp_tri_ring(const uint8_t** ring, uint32_t* capacity) {
  *ring = nullptr;
  *capacity = 0;
  return 0;
}
PGXP_WEAK uint64_t pgxp_word_miss_ring(const uint8_t** ring, uint32_t* capacity) {
  *ring = nullptr;
  *capacity = 0;
  return 0;
}
// The zero result is the only output; the pointed-to variables keep whatever they held before.
PGXP_WEAK int pgxp_debug_shadow(int, uint32_t, int*, int*, int*, int*, int*, short*) { return 0; }
PGXP_WEAK uint32_t pgxp_test_suppress_depth() { return 0; }
PGXP_WEAK int pgxp_test_active() { return 0; }

// GPU core.
PGXP_WEAK void gpu_texture_correction_set(int on) { s_texture = on ? 1 : 0; }
PGXP_WEAK int gpu_texture_correction_enabled() { return s_texture; }
PGXP_WEAK int gpu_texture_correction_hits() { return 0; }
PGXP_WEAK void gpu_texture_correction_stats(uint64_t* seen, uint64_t* applied, uint64_t* off, uint64_t* no_address,
                                            uint64_t* no_depth) {
  *seen = *applied = *off = *no_address = *no_depth = 0;
}
// Arming leaves no trace, so the getter below still yields a null buffer and a count of 0.
PGXP_WEAK void gpu_arm_shaded_quad_capture() {}
PGXP_WEAK int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** buffer) {
  *buffer = nullptr;
  return 0;
}

// OpenGL renderer.
PGXP_WEAK int gl_renderer_get_pgxp_depth() { return 0; }
// Unlike the switches above, this one drops its argument, and the active query stays 0.
PGXP_WEAK void gl_renderer_set_seam_snap(int) {}
PGXP_WEAK int gl_renderer_seam_snap_active() { return 0; }
PGXP_WEAK void gl_renderer_seam_snap_stats(uint64_t* tris, uint64_t* snapped_tris, uint64_t* snapped_edges,
                                           uint64_t* strip_tris) {
  *tris = *snapped_tris = *snapped_edges = *strip_tris = 0;
}
PGXP_WEAK uint64_t gl_renderer_seam_snap_us() { return 0; }
PGXP_WEAK void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
  *depth_tris = *depth_clears = *seam_tris = 0;
}
// The parameter is really a pointer, so the caller must supply room for five counters.
PGXP_WEAK void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  for (int i = 0; i < 5; ++i) out[i] = 0;
}
