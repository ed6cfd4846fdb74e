// The seam snapping core compiled for AVX-512 (F, VL, BW, DQ) with BMI2: the
// AVX2 build's source, which the compiler then gives EVEX forms, twice the
// vector registers and mask registers for its compares, so fewer spills and
// moves. The same operations, so the same pushes. Used where the processor
// has all of these.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/plat_target.h"
#include "render/gl/gl_seam_snap.h"

PLAT_TARGET_BEGIN("avx2,bmi,bmi2,avx512f,avx512vl,avx512bw,avx512dq")
#define SEAM_CORE_AVX2 1
namespace {
#include "render/gl/gl_seam_snap_core.h"
}  // namespace

int pgxp_snap_triangle_avx512(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                              const float sz[3], const uint32_t ids[3], float out[3]) {
  return snap_triangle(t, x, y, px, py, sz, ids, out);
}
PLAT_TARGET_END
