// The AVX2 span kernels of 8-bit texels, plain and shaded, in a file of
// their own so that the level's kernels compile side by side;
// gpu_sw_span_avx2.cpp joins their table to the rest.
#define SW_ISA 2
#define SW_PART_SOURCES ((1 << SW_SRC_T8) | (1 << SW_SRC_T8_SHADED))
#define SW_PART_REST 0
#define SW_PART_TARGET "avx2"
#define SW_PART_LABEL nullptr
#include "runtime/gpu/gpu_sw_span_part.h"

extern constinit const SwKernels SW_KERNELS_AVX2_T8 = kKernels;
