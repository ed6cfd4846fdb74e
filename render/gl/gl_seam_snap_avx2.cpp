// The seam snapping core compiled for AVX2: the same operations as the
// baseline build, in VEX forms (three operands, broadcasts from memory),
// and where the core has an eight-lane form (a bucket's first cells tested
// at once, an edge's bins linked in one step) that form, with the same
// results cell by cell. The same pushes in fewer instructions and fewer
// guessed branches. Used where the processor has AVX2.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/plat_target.h"
#include "render/gl/gl_seam_snap.h"

PLAT_TARGET_BEGIN("avx2")
#define SEAM_CORE_AVX2 1
namespace {
#include "render/gl/gl_seam_snap_core.h"
}  // namespace

int pgxp_snap_triangle_avx2(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                            const float sz[3], const uint32_t ids[3], float out[3]) {
  return snap_triangle(t, x, y, px, py, sz, ids, out);
}
PLAT_TARGET_END
