// The software rasteriser's span kernels for AVX2: 8 pixels per step,
// attributes interpolated and texels and CLUT entries gathered in AVX2
// registers, the pixel pipeline in 16-bit SSE lanes. Compiled for AVX2
// here only; used when the processor has it. This file builds the
// untextured and the shaded 15-bit kernels and the rest of the table; the
// other textured sources' kernels are compiled in files of their own
// (gpu_sw_span_avx2_t*.cpp), side by side: in one file they were the
// longest compile of the build, three times over in the raster tools.
#define SW_ISA 2
#define SW_PART_SOURCES ((1 << SW_SRC_FLAT) | (1 << SW_SRC_GOURAUD) | (1 << SW_SRC_T15_SHADED))
#define SW_PART_REST 1
#define SW_PART_TARGET "avx2"
#define SW_PART_LABEL "AVX2"
#include "runtime/gpu/gpu_sw_span_part.h"

extern const SwKernels SW_KERNELS_AVX2_T4, SW_KERNELS_AVX2_T8, SW_KERNELS_AVX2_T15;

namespace {
const SwKernels* const kParts[] = {&kKernels, &SW_KERNELS_AVX2_T4, &SW_KERNELS_AVX2_T8, &SW_KERNELS_AVX2_T15};
}  // namespace

// Joined during static initialisation (the parts' tables are constant):
// nothing draws before main.
extern const SwKernels SW_KERNELS_AVX2 = sw_kernels_join(kParts, int(sizeof kParts / sizeof kParts[0]));
