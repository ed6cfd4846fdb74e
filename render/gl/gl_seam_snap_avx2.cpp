// The seam snapping core compiled for AVX2: the same operations as the
// baseline build, in VEX forms (three operands, broadcasts from memory), so
// the same pushes in fewer instructions. Used where the processor has AVX2.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "render/gl/gl_seam_snap.h"

// Every function defined below carries the target; GCC and clang spell
// that differently.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace {
#include "render/gl/gl_seam_snap_core.h"
}  // namespace

int pgxp_snap_triangle_avx2(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                            const float sz[3], const uint32_t ids[3], float out[3]) {
  return snap_triangle(t, x, y, px, py, sz, ids, out);
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
