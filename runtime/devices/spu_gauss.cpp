// The interpolation table, kept out of the headers so one copy exists.
#include "runtime/devices/spu_engine.h"

namespace {

constexpr int16_t kGauss[512] = {
#include "runtime/devices/spu_gauss_table.inc"
};

constexpr SpuGaussTaps gauss_taps() {
  SpuGaussTaps t{};
  for (int i = 0; i < 256; i++) {
    t.w[i][0] = kGauss[255 - i];
    t.w[i][1] = kGauss[511 - i];
    t.w[i][2] = kGauss[256 + i];
    t.w[i][3] = kGauss[i];
  }
  return t;
}

}  // namespace

const int16_t spu_gauss_table[512] = {
#include "runtime/devices/spu_gauss_table.inc"
};
const SpuGaussTaps spu_gauss_taps = gauss_taps();
