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
extern const SwKernels SW_KERNELS_AVX512_LOADS_T4, SW_KERNELS_AVX512_LOADS_T8, SW_KERNELS_AVX512_LOADS_T15;

// The same kernels honouring the order plane.
extern const SwKernels SW_KERNELS_AVX512_ORDER_REST, SW_KERNELS_AVX512_ORDER_T4, SW_KERNELS_AVX512_ORDER_T8,
    SW_KERNELS_AVX512_ORDER_T15, SW_KERNELS_AVX512_ORDER_LOADS_T4, SW_KERNELS_AVX512_ORDER_LOADS_T8,
    SW_KERNELS_AVX512_ORDER_LOADS_T15;

namespace {
const SwKernels* const kParts[] = {&kKernels, &SW_KERNELS_AVX512_T4, &SW_KERNELS_AVX512_T8, &SW_KERNELS_AVX512_T15};
// The textured kernels that load a gather's lanes one by one come first,
// so that they win over this file's shaded 15-bit ones.
const SwKernels* const kLoadParts[] = {&SW_KERNELS_AVX512_LOADS_T4, &SW_KERNELS_AVX512_LOADS_T8,
                                       &SW_KERNELS_AVX512_LOADS_T15, &kKernels};
const SwKernels* const kOrderParts[] = {&SW_KERNELS_AVX512_ORDER_REST, &SW_KERNELS_AVX512_ORDER_T4,
                                        &SW_KERNELS_AVX512_ORDER_T8, &SW_KERNELS_AVX512_ORDER_T15};
const SwKernels* const kOrderLoadParts[] = {&SW_KERNELS_AVX512_ORDER_LOADS_T4, &SW_KERNELS_AVX512_ORDER_LOADS_T8,
                                            &SW_KERNELS_AVX512_ORDER_LOADS_T15, &SW_KERNELS_AVX512_ORDER_REST};

// Intel's processors with AVX-512 but before those with its half-precision
// instructions take a gather at some 27 cycles whatever its lanes (the
// microcode guarding gathered data serialises them): a load per lane is
// several times faster there. AMD's with AVX-512 gather at full rate: the
// loads tie with the gathers on an idle machine and win while the other
// cores are busy. Intel's later processors keep the gathers.
bool gathers_slow() {
  __builtin_cpu_init();
  if (__builtin_cpu_is("amd")) return true;
  return __builtin_cpu_is("intel") && !__builtin_cpu_supports("avx512fp16");
}

SwKernels joined(bool loads) {
  return loads ? sw_kernels_join(kLoadParts, int(sizeof kLoadParts / sizeof kLoadParts[0]))
               : sw_kernels_join(kParts, int(sizeof kParts / sizeof kParts[0]));
}
SwKernels joined_order(bool loads) {
  return loads ? sw_kernels_join(kOrderLoadParts, int(sizeof kOrderLoadParts / sizeof kOrderLoadParts[0]))
               : sw_kernels_join(kOrderParts, int(sizeof kOrderParts / sizeof kOrderParts[0]));
}
const bool s_gathers_slow = gathers_slow();
}  // namespace

// Joined during static initialisation (the parts' tables are constant):
// nothing draws before main.
SwKernels SW_KERNELS_AVX512 = joined(s_gathers_slow);
SwKernels SW_KERNELS_AVX512_ORDER = joined_order(s_gathers_slow);

int sw_avx512_lane_loads(int mode) {
  const bool loads = mode < 0 ? s_gathers_slow : mode != 0;
  SW_KERNELS_AVX512 = joined(loads);
  SW_KERNELS_AVX512_ORDER = joined_order(loads);
  return loads;
}
