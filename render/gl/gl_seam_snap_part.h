// The seam snapping core built for a processor level above the baseline,
// for the files that pick one: the including file defines SEAM_PART_TARGET
// (the instruction sets) and SEAM_PART_FN (the entry's name, declared in
// gl_seam_snap.h). The core's eight-lane forms are used at every such level,
// its sixteen-lane ones where the file defines SEAM_CORE_AVX512 too.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/plat_target.h"
#include "render/gl/gl_seam_snap.h"

PLAT_TARGET_BEGIN(SEAM_PART_TARGET)
#define SEAM_CORE_AVX2 1
namespace {
#include "render/gl/gl_seam_snap_core.h"
}  // namespace

int SEAM_PART_FN(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                 const float sz[3], const uint32_t ids[3], float out[3]) {
  return snap_triangle(t, x, y, px, py, sz, ids, out);
}
PLAT_TARGET_END
