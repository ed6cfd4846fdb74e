// STAND-INS. The rendering enhancements that live in this renderer (dynamic
// resolution, seam snapping and its preparation thread, post effects and
// their masks, render passes, temporal interpolation, frame generation,
// stereo and the native floating screen) are not in the tree yet: none is
// on, none holds GL objects, no pass refuses a VRAM write, snapping adds no
// seam fill, presentation's interpolation, post-effect, frame-generation
// and stereo routes read "off". The depth mode of a triangle is seam
// snapping's rule, which the depth passes need now. Their strong
// definitions replace these at link time; delete each when it lands.
#include <algorithm>
#include <cstdlib>

#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_dyn_on = 0;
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

// Dynamic resolution: no step waits, no swap is counted.
KV_STANDIN int s_dyn_pending = 0;
KV_STANDIN void dyn_apply() {}
KV_STANDIN void dyn_note_swap(uint64_t) {}

// Temporal interpolation is off: it never owns the cadence, nothing is
// captured and there is no history to reset.
KV_STANDIN int s_interp_enabled = 0;
KV_STANDIN int s_interp_suspended = 0;
KV_STANDIN void interp_reset_history_unlocked() {}
KV_STANDIN int interp_capture(GLuint, int, int, int, int, int, int, int, int, int, int) { return 0; }
KV_STANDIN void interp_present_source_interval() {}
KV_STANDIN int gl_renderer_interpolation_owns_cadence() { return 0; }

// Post effects are off: no bloom, no preset, no anti-aliasing, no depth.
KV_STANDIN float s_bloom = 0.0f;
KV_STANDIN char s_pfx_user_path[1024] = "";
KV_STANDIN int s_post_aa = 0;
KV_STANDIN int s_pfx_depth_on = 0;
KV_STANDIN void postfx_present(int, int, int, int, int, int) {}
KV_STANDIN void postfx_note_source(GLuint, GLuint, float, float, float, float, float, float) {}
KV_STANDIN void postfx_note_center(GLuint, GLuint, float, float, float, float, float, float, float, float) {}
KV_STANDIN void postfx_capture_temporal_source(int, int, int, int) {}

// Frame generation never asks for the real frame; nothing was generated.
KV_STANDIN int s_fg_capture_real = 0;
KV_STANDIN int s_fg_presenting = 0;
KV_STANDIN uint64_t s_fg_flips = 0;
KV_STANDIN GLuint s_fg_real_tex = 0;
KV_STANDIN GLuint s_fg_real_fbo = 0;
KV_STANDIN int s_fg_real_w = 0;
KV_STANDIN int s_fg_real_h = 0;
KV_STANDIN int s_fg_real_kept = 0;
KV_STANDIN double s_fg_swap_ema = 0.0;

// Stereo: no pair is ever published; the native picture is never copied
// into a headset's image.
KV_STANDIN int s_stereo_valid = 0;
KV_STANDIN uint64_t s_stereo_presents = 0;
KV_STANDIN int stereo_present_source(int, int, GlStereoEyes*) { return 0; }
KV_STANDIN int openxr_copy_native(unsigned, int, int) { return 0; }

// Frame generation's surfaces, reprojection resources and capture lists:
// nothing is held, and a fresh capture list opens with nothing in it.
KV_STANDIN void fg_surfaces_free() {}
KV_STANDIN void rp_free() {}
KV_STANDIN int fg_capture_reset() { return 0; }
