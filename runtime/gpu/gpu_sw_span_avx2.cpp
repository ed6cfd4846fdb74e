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

#include "runtime/gpu/gpu_sw_span.h"

// Every function defined below carries the target; GCC and clang spell
// that differently.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define SW_ISA 2
namespace {
#include "runtime/gpu/gpu_sw_span_impl.h"
constexpr SwKernels kKernels = make_kernels("AVX2", std::make_index_sequence<SW_SRC_COUNT>{});
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

extern const SwKernels SW_KERNELS_AVX2 = kKernels;
