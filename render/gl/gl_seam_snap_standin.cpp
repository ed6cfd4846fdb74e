// STAND-INS. PGXP seam snapping is not in the tree yet: snapping adds no
// seam fill, there is no snapshot to reset and no triangle log. The depth
// mode of a triangle is snapping's rule, which the depth passes need now.
// Its strong definitions replace these at link time; delete them when it
// lands.
#include <algorithm>
#include <cstdlib>

#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN std::FILE* s_pgxp_tri_log = nullptr;
KV_STANDIN int seam_snap_measure() { return 0; }
KV_STANDIN void seam_snapshot_reset() {}
KV_STANDIN void seam_snap_reset_statics() {}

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
