// STAND-INS. The rendering enhancements that live in this renderer (dynamic
// resolution, seam snapping and its preparation thread, post-effect masks,
// render passes, frame-generation capture, stereo and the native floating
// screen) are not in the tree yet: none is on, none holds GL objects, no
// pass refuses a VRAM write and snapping adds no seam fill. The depth mode
// of a triangle is seam snapping's rule, which the depth passes need now. Their strong
// definitions replace these at link time; delete each when it lands.
#include <algorithm>
#include <cstdlib>

#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_dyn_on = 0;
KV_STANDIN int s_dyn_pending = 0;
KV_STANDIN PsxGlDynresStats s_dyn_stats = {};
KV_STANDIN unsigned char s_dyn_stats_lock = 0;
KV_STANDIN int dyn_resources() { return 0; }
KV_STANDIN void dyn_reset_for_context() {}
KV_STANDIN void seam_prep_note_area_change() {}
KV_STANDIN void seam_snapshot_reset() {}
KV_STANDIN void seam_prep_stop() {}
KV_STANDIN void native_surface_clear() {}
KV_STANDIN void stereo_gl_free() {}
KV_STANDIN void fg_capture_free() {}
KV_STANDIN void pass_gl_free() {}
KV_STANDIN void gl_enhance_reset_statics() {}

KV_STANDIN int s_bcls_on = 0;
KV_STANDIN int s_pass_active = 0;
KV_STANDIN int s_fg_drawing = 0;
KV_STANDIN std::FILE* s_pgxp_tri_log = nullptr;
KV_STANDIN int pass_vram_write_allowed(const char*, int, int, int, int) { return 1; }
KV_STANDIN void fg_mark_broken() {}
KV_STANDIN int seam_snap_measure() { return 0; }

// Opaque triangles with precise positions and valid depths no nearer than
// PSX_PGXP_DEPTH_NEAR (default 1024) are depth-tested while PGXP depth is on.
KV_STANDIN int pgxp_tri_depth_mode(int semi) {
  static float near_depth = -1.0f;
  if (near_depth < 0.0f) {
    const char* v = std::getenv("PSX_PGXP_DEPTH_NEAR");
    near_depth = (v && *v) ? float(std::atof(v)) : 1024.0f;
  }
  if (!s_pgxp_depth || semi >= 0 || !s_pc_valid || !s_pz_valid) return 0;
  return std::min({s_pz[0], s_pz[1], s_pz[2]}) >= near_depth ? 1 : 0;
}
