// A CPU record with the GTE's registers set through the guest's own moves
// (MTC2/CTC2), and the command word layout.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/gte/gte.h"

namespace gtetest {

using namespace Kelvane::GTE;

// Data register numbers.
enum : uint8_t {
  // The order is the numbering: VXYn sits at 2n and VZn at 2n+1, which v() relies on when it
  // computes its register numbers.
  VXY0 = 0, VZ0, VXY1, VZ1, VXY2, VZ2, RGBC, OTZ, IR0, IR1, IR2, IR3,
  SXY0, SXY1, SXY2, SXYP, SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2, RES1,
  MAC0, MAC1, MAC2, MAC3, IRGB, ORGB, LZCS, LZCR,
};
// Control register numbers.
enum : uint8_t {
  // Each 3x3 matrix takes five consecutive numbers, here 0, 8 and 16, so matrix() needs only the
  // first one. FLAG comes out as 31.
  RT11RT12 = 0, RT13RT21, RT22RT23, RT31RT32, RT33, TRX, TRY, TRZ,
  L11L12, L13L21, L22L23, L31L32, L33, RBK, GBK, BBK,
  LR1LR2, LR3LG1, LG2LG3, LB1LB2, LB3, RFC, GFC, BFC,
  OFX, OFY, H, DQA, DQB, ZSF3, ZSF4, FLAG,
};

// Arguments are shifted but not masked, so a value too wide for its field spills into the next
// one. With the defaults only bit 19 is added to cmd.
constexpr uint32_t cmdw(uint32_t cmd, int sf = 1, int lm = 0, int mx = 0, int v = 0, int cv = 0) {
  return cmd | (uint32_t(lm) << 10) | (uint32_t(cv) << 13) | (uint32_t(v) << 15) | (uint32_t(mx) << 17) |
         (uint32_t(sf) << 19);
}

// The uint16_t casts stop a negative lo from filling the high half with ones: pair(-7, 300) is
// 0x012CFFF9.
constexpr uint32_t pair(int32_t lo, int32_t hi) { return uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16); }

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t code = 0) {
  return r | (g << 8) | (b << 16) | (code << 24);
}

struct Gte {
  CPUState cpu{};

  void d(uint8_t reg, uint32_t v) { gte_write_data(&cpu, reg, v); }
  void c(uint8_t reg, uint32_t v) { gte_write_ctrl(&cpu, reg, v); }
  uint32_t d(uint8_t reg) { return gte_read_data(&cpu, reg); }
  uint32_t c(uint8_t reg) { return gte_read_ctrl(&cpu, reg); }
  int32_t sd(uint8_t reg) { return int32_t(gte_read_data(&cpu, reg)); }

  // 3x3 matrix at control registers base..base+4, row-major.
  void matrix(uint8_t base, const int16_t m[9]) {
    c(base + 0, pair(m[0], m[1]));
    c(base + 1, pair(m[2], m[3]));
    c(base + 2, pair(m[4], m[5]));
    c(base + 3, pair(m[6], m[7]));
    // The ninth element has a register to itself, so it is written sign-extended instead of
    // paired.
    c(base + 4, uint32_t(int32_t(m[8])));
  }
  void identity_rt() {
    // 0x1000 is 1.0 in the 4.12 fixed-point format of the rotation matrix.
    const int16_t m[9] = {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000};
    matrix(RT11RT12, m);
  }
  // n must be 0..2, as n = 3 would land on RGBC and OTZ.
  void v(int n, int16_t x, int16_t y, int16_t z) {
    d(uint8_t(2 * n), pair(x, y));
    d(uint8_t(2 * n + 1), uint32_t(int32_t(z)));
  }
  void ir(int32_t a, int32_t b, int32_t cc) {
    d(IR1, uint32_t(a));
    d(IR2, uint32_t(b));
    d(IR3, uint32_t(cc));
  }
  // This is the timed entry, so a command also moves cpu.gte_ready.
  void run(uint32_t command) { gte_execute(&cpu, command); }
  uint32_t flag() { return c(FLAG); }
};

}  // namespace gtetest
