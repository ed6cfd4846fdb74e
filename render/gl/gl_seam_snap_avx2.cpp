// The seam snapping core compiled for AVX2: the same operations as the
// baseline build, in VEX forms (three operands, broadcasts from memory),
// and where the core has an eight-lane form (a bucket's first cells tested
// at once, an edge's bins linked in one step) that form, with the same
// results cell by cell. The same pushes in fewer instructions and fewer
// guessed branches. Used where the processor has AVX2.
#define SEAM_PART_TARGET "avx2"
#define SEAM_PART_FN pgxp_snap_triangle_avx2
#include "render/gl/gl_seam_snap_part.h"
