// The interpolation tables, kept out of the headers so one copy exists.
#include "runtime/devices/spu_engine.h"

// (Declared extern in the header, so it keeps its external name.)
constexpr int16_t spu_gauss_table[512] = {
#include "runtime/devices/spu_gauss_table.inc"
};

namespace {

constexpr SpuGaussTaps gauss_taps() {
  SpuGaussTaps t{};
  for (int i = 0; i < 256; i++) {
    t.w[i][0] = spu_gauss_table[255 - i];
    t.w[i][1] = spu_gauss_table[511 - i];
    t.w[i][2] = spu_gauss_table[256 + i];
    t.w[i][3] = spu_gauss_table[i];
  }
  return t;
}

}  // namespace

const SpuGaussTaps spu_gauss_taps = gauss_taps();
