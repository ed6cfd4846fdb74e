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

#include "runtime/gpu/gpu_sw_span.h"

// Every function defined below carries the target; GCC and clang spell
// that differently.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif
#define SW_ISA 1
namespace {
#include "runtime/gpu/gpu_sw_span_impl.h"
constexpr SwKernels kKernels = make_kernels("SSE4.1", std::make_index_sequence<SW_SRC_COUNT>{});
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

extern const SwKernels SW_KERNELS_SSE41 = kKernels;
