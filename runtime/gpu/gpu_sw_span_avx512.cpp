// The software rasteriser's span kernels for AVX-512 (F, BW, VL, DQ): the
// AVX2 kernels' source built with EVEX encodings, 32 vector registers and
// opmasks, plus what only this level has (see gpu_sw_span_impl.h). Compiled
// for AVX-512 here only; used when the processor and the system both
// support it. Split across files as the AVX2 level is
// (gpu_sw_span_avx512_t*.cpp), this one building the untextured and the
// shaded 15-bit kernels and the rest of the table.
#define SW_ISA 3
#define SW_PART_SOURCES ((1 << SW_SRC_FLAT) | (1 << SW_SRC_GOURAUD) | (1 << SW_SRC_T15_SHADED))
#define SW_PART_REST 1
#define SW_PART_TARGET SW_TARGET_AVX512
#define SW_PART_LABEL "AVX-512"
#include "runtime/gpu/gpu_sw_span_part.h"

extern const SwKernels SW_KERNELS_AVX512_T4, SW_KERNELS_AVX512_T8, SW_KERNELS_AVX512_T15;

namespace {
const SwKernels* const kParts[] = {&kKernels, &SW_KERNELS_AVX512_T4, &SW_KERNELS_AVX512_T8, &SW_KERNELS_AVX512_T15};
}  // namespace

// Joined during static initialisation (the parts' tables are constant):
// nothing draws before main.
extern const SwKernels SW_KERNELS_AVX512 = sw_kernels_join(kParts, int(sizeof kParts / sizeof kParts[0]));
