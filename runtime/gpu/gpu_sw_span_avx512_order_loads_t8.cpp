// The AVX-512 span kernels of 8-bit texels that honour the order plane (SW_ORDER), for
// the queue of reverse-order drawing (gpu_sw_order.cpp), reading a gather's lanes by one load each.
#define SW_ISA 3
#define SW_ORDER 1
#define SW_LANE_LOADS 1
#define SW_PART_SOURCES ((1 << SW_SRC_T8) | (1 << SW_SRC_T8_SHADED))
#define SW_PART_REST 0
#define SW_PART_TARGET SW_TARGET_AVX512
#define SW_PART_LABEL nullptr
#include "runtime/gpu/gpu_sw_span_part.h"

extern constinit const SwKernels SW_KERNELS_AVX512_ORDER_LOADS_T8 = kKernels;
