// The seam snapping core compiled for AVX-512 (F, VL, BW, DQ) with BMI2: the
// AVX2 build's source, which the compiler then gives EVEX forms, twice the
// vector registers and mask registers for its compares, so fewer spills and
// moves. The same operations, so the same pushes. Used where the processor
// has all of these.
#define SEAM_PART_TARGET "avx2,bmi,bmi2,avx512f,avx512vl,avx512bw,avx512dq"
#define SEAM_PART_FN pgxp_snap_triangle_avx512
#include "render/gl/gl_seam_snap_part.h"
