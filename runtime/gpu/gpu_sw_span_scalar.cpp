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

// Byte shuffles over each 32-bit lane i of a 128-bit half (bytes 4i ..
// 4i + 3): the texel's byte(s) to the bottom, the rest zeroed (0x80). A
// lower page's gathers start with the texel, an upper page's end with it.
namespace {
constexpr uint32_t kP8[2] = {0x80808000u, 0x80808003u}, kP16[2] = {0x80800100u, 0x80800302u};
constexpr SwLanePick lane_pick(int hi) {
  SwLanePick p{};
  for (int i = 0; i < 8; ++i) {
    p.pick8[i] = kP8[hi] + 4u * uint32_t(i & 3);
    p.pick16[i] = kP16[hi] + 0x404u * uint32_t(i & 3);
    p.sh0[i] = hi ? 24 : 0;
  }
  return p;
}
constexpr SwLaneConsts lane_consts() {
  SwLaneConsts k{};
  for (int i = 0; i < 8; ++i) {
    k.k1[i] = 1;
    k.k15[i] = 15;
    k.k1023[i] = 1023;
    k.k2047[i] = 2047;
    k.w31[i] = 31;
    k.w8000[i] = -32768;
  }
  k.pick[0] = lane_pick(0);
  k.pick[1] = lane_pick(1);
  return k;
}
}  // namespace

extern const SwLaneConsts g_sw_lane_consts = lane_consts();
