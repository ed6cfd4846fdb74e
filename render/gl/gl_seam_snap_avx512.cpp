// The seam snapping core compiled for AVX-512 (F, VL, BW, DQ) with BMI2: the
// AVX2 build's source, which the compiler then gives EVEX forms, twice the
// vector registers and mask registers for its compares, so fewer spills and
// moves, and where the core has a sixteen-lane form (a vertex's two buckets
// tested at once, a triangle's three edges' bins worked out together) that
// form. The same operations, so the same pushes. Used where the processor
// has all of these.
#define SEAM_PART_TARGET "avx2,bmi,bmi2,avx512f,avx512vl,avx512bw,avx512dq"
#define SEAM_PART_FN pgxp_snap_triangle_avx512
#define SEAM_CORE_AVX512 1
// GCC 12's 512-bit intrinsics pass an undefined vector as the merge source
// of their unmasked forms, and its inliner then warns that it may be used;
// it never is.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "render/gl/gl_seam_snap_part.h"
