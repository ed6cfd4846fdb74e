// The AVX-512 span kernels of 8-bit texels, plain and shaded, in a file of
// their own so that the level's kernels compile side by side;
// gpu_sw_span_avx512.cpp joins their table to the rest.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/plat_target.h"
#include "runtime/gpu/gpu_sw_span.h"

PLAT_TARGET_BEGIN("avx2,avx512f,avx512bw,avx512vl,avx512dq")
#define SW_ISA 3
#define SW_PART_SOURCES ((1 << SW_SRC_T8) | (1 << SW_SRC_T8_SHADED))
#define SW_PART_REST 0
namespace {
#include "runtime/gpu/gpu_sw_span_impl.h"
constexpr SwKernels kKernels = make_kernels(nullptr, std::make_index_sequence<SW_SRC_COUNT>{});
}  // namespace
PLAT_TARGET_END

extern constinit const SwKernels SW_KERNELS_AVX512_T8 = kKernels;
