// The software rasteriser's span kernels in plain C++, one pixel at a time:
// the level every processor has, and the one the others are held to.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "runtime/gpu/gpu_sw_span.h"

#define SW_ISA 0
namespace {
#include "runtime/gpu/gpu_sw_span_impl.h"
constexpr SwKernels kKernels = make_kernels("scalar", std::make_index_sequence<SW_SRC_COUNT>{});
}  // namespace

extern const SwKernels SW_KERNELS_SCALAR = kKernels;
