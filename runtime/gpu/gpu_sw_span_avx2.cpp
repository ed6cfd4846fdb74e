// The software rasteriser's span kernels for AVX2: 8 pixels per step,
// attributes interpolated and texels and CLUT entries gathered in AVX2
// registers, the pixel pipeline in 16-bit SSE lanes. Compiled for AVX2
// here only; used when the processor has it.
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

PLAT_TARGET_BEGIN("avx2")
#define SW_ISA 2
namespace {
#include "runtime/gpu/gpu_sw_span_impl.h"
constexpr SwKernels kKernels = make_kernels("AVX2", std::make_index_sequence<SW_SRC_COUNT>{});
}  // namespace
PLAT_TARGET_END

extern const SwKernels SW_KERNELS_AVX2 = kKernels;
