// The software rasteriser's span kernels for SSE4.1: 8 pixels per step
// through the pixel pipeline, texels fetched one lane at a time (the level
// has no gather). Compiled for SSE4.1 here only; used when the processor
// has it and not AVX2.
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

PLAT_TARGET_BEGIN("sse4.1")
#define SW_ISA 1
namespace {
#include "runtime/gpu/gpu_sw_span_impl.h"
constexpr SwKernels kKernels = make_kernels("SSE4.1", std::make_index_sequence<SW_SRC_COUNT>{});
}  // namespace
PLAT_TARGET_END

extern const SwKernels SW_KERNELS_SSE41 = kKernels;
