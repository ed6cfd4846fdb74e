// The AVX-512 span kernels of 4-bit texels, plain and shaded, in a file of
// their own so that the level's kernels compile side by side;
// gpu_sw_span_avx512.cpp joins their table to the rest.
#define SW_ISA 3
#define SW_PART_SOURCES ((1 << SW_SRC_T4) | (1 << SW_SRC_T4_SHADED))
#define SW_PART_REST 0
#define SW_PART_TARGET SW_TARGET_AVX512
#define SW_PART_LABEL nullptr
#include "runtime/gpu/gpu_sw_span_part.h"

extern constinit const SwKernels SW_KERNELS_AVX512_T4 = kKernels;
