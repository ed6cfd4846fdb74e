// One file's share of a SIMD level's span kernels, for the levels whose
// kernels compile in several files side by side. The including file
// defines SW_ISA, SW_PART_TARGET (the instruction sets of the level),
// SW_PART_SOURCES and SW_PART_REST (see gpu_sw_span_impl.h) and
// SW_PART_LABEL (the level's name in the file that builds the rest of the
// table, nullptr in the others); it gets that share as kKernels, with
// internal linkage, to export under its own name.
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

PLAT_TARGET_BEGIN(SW_PART_TARGET)
namespace {
#include "runtime/gpu/gpu_sw_span_impl.h"
constexpr SwKernels kKernels = make_kernels(SW_PART_LABEL, std::make_index_sequence<SW_SRC_COUNT>{});
}  // namespace
PLAT_TARGET_END
