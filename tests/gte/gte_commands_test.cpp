// The 22 commands against hand-computed results, with their FLAG bits.
// Inputs are set through MTC2/CTC2 and results read back through MFC2/CFC2,
// so every case also goes through unpack and pack.
#include <algorithm>
#include <cmath>

#include "tests/gte/gte_fixture.h"

namespace gtetest {
namespace {

// ---- Reciprocal divide ------------------------------------------------------

TEST(GteDivide, ReciprocalTableCheckpoints) {
  const struct { int i; uint8_t v; } points[] = {
      {0, 0xFF}, {1, 0xFD}, {2, 0xFB}, {8, 0xEF}, {9, 0xEE}, {128, 0x54},
      {250, 2},  {252, 1},  {253, 1}, {254, 0},   {255, 0},   {256, 0},
  };
  for (const auto& p : points) EXPECT_EQ(s_gte_div_table[p.i], p.v) << "entry " << p.i;
  for (int i = 1; i < 257; ++i) EXPECT_LE(s_gte_div_table[i], s_gte_div_table[i - 1]) << "entry " << i;
}

// RTPS with V0 = 0 and identity rotation puts TRZ in SZ3; with DQA = 1 and
// DQB = 0 the depth cue leaves the reciprocal q itself in MAC0.
TEST(GteDivide, ProjectionQuotientKnownAnswers) {
  const struct { uint32_t h; int32_t sz; uint32_t q; bool overflow; } cases[] = {
      {0x200, 0x400, 0x8000, false},  {0x400, 0x400, 0x10000, false}, {0xFFFF, 0x8000, 0x1FFFE, false},
      {0x100, 0x81, 0x1FC08, false},  {0x100, 0x80, 0x1FFFF, true},   {5, 0, 0x1FFFF, true},
      {0, 0x10, 0, false},            {1, 0xFFFF, 1, false},          {0x7FFF, 0x4000, 0x1FFFC, false},
  };
  for (const auto& k : cases) {
    Gte g;
    g.identity_rt();
    g.c(TRZ, uint32_t(k.sz));
    g.c(H, k.h);
    g.c(DQA, 1);
    g.run(cmdw(CMD_RTPS));
    EXPECT_EQ(g.d(SZ3), uint32_t(k.sz));
    EXPECT_EQ(g.d(MAC0), k.q) << "H " << k.h << " SZ3 " << k.sz;
    EXPECT_EQ((g.flag() & FLAG_DIV) != 0, k.overflow) << "H " << k.h << " SZ3 " << k.sz;
  }
}

TEST(GteDivide, QuotientStaysCloseToTheExactValue) {
  // The console's divide is an approximation (within 3 units of 1.16); a
  // wrong normalisation or table index shows up as a large error here.
  for (uint32_t sz = 1; sz <= 0xFFFF; sz += 7) {
    for (uint32_t h : {1u, sz / 3, sz, (2 * sz - 1) & 0xFFFF}) {
      if (h == 0 || h >= 2 * sz || h > 0xFFFF) continue;
      const double exact = double(h) * 65536.0 / double(sz);
      const double q = gte_divide(h, uint16_t(sz));
      EXPECT_LT(std::fabs(q - std::min(exact, 131071.0)), 3.0) << "h " << h << " sz " << sz;
    }
  }
}

// ---- RTPS / RTPT ------------------------------------------------------------------

struct RtpsCase {
  const char* name;
  int16_t vx, vy, vz;
  int32_t trx, try_, trz;
  uint32_t h;
  int32_t ofx, ofy;
  int16_t dqa;
  int32_t dqb;
  int sf, lm;
  uint32_t sxy2, sz3;
  int32_t ir1, ir2, ir3, mac0, ir0;
  uint32_t flag;
};

TEST(GteRtps, KnownAnswers) {
  const uint32_t div = FLAG_DIV | FLAG_ERROR;
  const RtpsCase cases[] = {
      {"centred", 0x100, -0x80, 0x400, 0, 0, 0, 0x200, 160 << 16, 120 << 16, 0x100, 0x100000, 1, 0,
       pair(288, 56), 0x400, 0x100, -0x80, 0x400, 0x900000, 0x900, 0},
      {"depth zero", 0, 0, 0, 0, 0, 0, 0x100, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, div},
      {"far behind", 0, 0, 0, 0, 0, -0x9000, 0x100, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -0x8000, 0, 0,
       div | FLAG_IR3 | FLAG_SZ3_OTZ},
      {"behind, lm", 0, 0, 0, 0, 0, -0x10, 0x100, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, div | FLAG_SZ3_OTZ},
      // Without sf, MAC3 = 0x10000 saturates IR3 but the depth 0x10 fits,
      // so no IR3 flag.
      {"sf=0 depth fits", 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0x7FFF, 0, 0, 0},
      {"h = 2*sz", 0, 0, 0, 0, 0, 0x80, 0x100, 0, 0, 0, 0, 1, 0, 0, 0x80, 0, 0, 0x80, 0, 0, div},
      // q = 0x10000, so SX2 = IR1, SY2 = IR2: the clamp limits.
      {"sx limit +", 0x3FF, -0x400, 0x400, 0, 0, 0, 0x400, 0, 0, 0, 0, 1, 0, pair(0x3FF, -0x400), 0x400,
       0x3FF, -0x400, 0x400, 0, 0, 0},
      {"sx over", 0x400, 0, 0x400, 0, 0, 0, 0x400, 0, 0, 0, 0, 1, 0, pair(0x3FF, 0), 0x400, 0x400, 0, 0x400, 0, 0,
       FLAG_SX2 | FLAG_ERROR},
      {"sx under", -0x401, 0, 0x400, 0, 0, 0, 0x400, 0, 0, 0, 0, 1, 0, pair(-0x400, 0), 0x400, -0x401, 0, 0x400,
       0, 0, FLAG_SX2 | FLAG_ERROR},
      {"sy over", 0, 0x400, 0x400, 0, 0, 0, 0x400, 0, 0, 0, 0, 1, 0, pair(0, 0x3FF), 0x400, 0, 0x400, 0x400, 0, 0,
       FLAG_SY2 | FLAG_ERROR},
      {"sy under", 0, -0x401, 0x400, 0, 0, 0, 0x400, 0, 0, 0, 0, 1, 0, pair(0, -0x400), 0x400, 0, -0x401, 0x400,
       0, 0, FLAG_SY2 | FLAG_ERROR},
      // Translation in whole units; IR1 saturates with its flag.
      {"ir1 saturates", 0, 0, 0, 0x9000, 0x10, 0x400, 0x400, 0, 0, 0, 0, 1, 0, pair(0x3FF, 0x10), 0x400, 0x7FFF,
       0x10, 0x400, 0, 0, FLAG_IR1 | FLAG_SX2 | FLAG_ERROR},
      {"ir2 lm", 0, 0, 0, 0x10, -0x10, 0x400, 0x400, 0, 0, 0, 0, 1, 1, pair(0x10, 0), 0x400, 0x10, 0, 0x400, 0,
       0, FLAG_IR2 | FLAG_ERROR},
      // Depth cue: IR0 = (DQB + DQA*q) >> 12 clamped to 0..0x1000.
      {"ir0 high", 0, 0, 0x400, 0, 0, 0, 0x400, 0, 0, 0x7FFF, 0, 1, 0, 0, 0x400, 0, 0, 0x400, 0x7FFF0000,
       0x1000, FLAG_IR0},
      {"ir0 low", 0, 0, 0x400, 0, 0, 0, 0x400, 0, 0, -1, 0, 1, 0, 0, 0x400, 0, 0, 0x400, -0x10000, 0, FLAG_IR0},
      {"mac0 over", 0, 0, 0x400, 0, 0, 0, 0x400, 0, 0, 0x7FFF, 0x7FFFFFFF, 1, 0, 0, 0x400, 0, 0, 0x400,
       int32_t(0x7FFFFFFFu + 0x7FFF0000u), 0x1000, FLAG_MAC0_POS | FLAG_IR0 | FLAG_ERROR},
      {"mac0 under", 0, 0, 0x400, 0, 0, 0, 0x400, 0, 0, -0x8000, int32_t(0x80000000u), 1, 0, 0, 0x400, 0, 0,
       0x400, int32_t(0x80000000u - 0x80000000u), 0, FLAG_MAC0_NEG | FLAG_IR0 | FLAG_ERROR},
  };
  for (const RtpsCase& k : cases) {
    Gte g;
    g.identity_rt();
    g.v(0, k.vx, k.vy, k.vz);
    g.c(TRX, uint32_t(k.trx));
    g.c(TRY, uint32_t(k.try_));
    g.c(TRZ, uint32_t(k.trz));
    g.c(H, k.h);
    g.c(OFX, uint32_t(k.ofx));
    g.c(OFY, uint32_t(k.ofy));
    g.c(DQA, uint32_t(int32_t(k.dqa)));
    g.c(DQB, uint32_t(k.dqb));
    g.c(FLAG, 0x7FFFF000);  // must not leak into the result
    g.run(cmdw(CMD_RTPS, k.sf, k.lm));
    EXPECT_EQ(g.d(SXY2), k.sxy2) << k.name;
    EXPECT_EQ(g.d(SXYP), k.sxy2) << k.name;
    EXPECT_EQ(g.d(SZ3), k.sz3) << k.name;
    EXPECT_EQ(g.sd(IR1), k.ir1) << k.name;
    EXPECT_EQ(g.sd(IR2), k.ir2) << k.name;
    EXPECT_EQ(g.sd(IR3), k.ir3) << k.name;
    EXPECT_EQ(g.sd(MAC0), k.mac0) << k.name;
    EXPECT_EQ(g.sd(IR0), k.ir0) << k.name;
    EXPECT_EQ(g.flag(), k.flag) << k.name;
  }
}

TEST(GteRtps, AccumulatorOverflowFlagsEachRow) {
  // TR*4096 sits at the edge of the 44-bit range; RT*V pushes it over.
  struct { int row; int32_t tr; int16_t rt, v; uint32_t flag; } cases[] = {
      {0, 0x7FFFFFFF, 0x7FFF, 0x7FFF, FLAG_MAC1_POS}, {1, 0x7FFFFFFF, 0x7FFF, 0x7FFF, FLAG_MAC2_POS},
      {2, 0x7FFFFFFF, 0x7FFF, 0x7FFF, FLAG_MAC3_POS}, {0, INT32_MIN, 0x7FFF, -0x8000, FLAG_MAC1_NEG},
      {1, INT32_MIN, 0x7FFF, -0x8000, FLAG_MAC2_NEG}, {2, INT32_MIN, 0x7FFF, -0x8000, FLAG_MAC3_NEG},
  };
  for (const auto& k : cases) {
    Gte g;
    int16_t m[9] = {};
    m[4 * k.row] = k.rt;
    g.matrix(RT11RT12, m);
    g.c(uint8_t(TRX + k.row), uint32_t(k.tr));
    int16_t vec[3] = {};
    vec[k.row] = k.v;
    g.v(0, vec[0], vec[1], vec[2]);
    g.run(cmdw(CMD_RTPS));
    EXPECT_EQ(g.flag() & 0x7E000000u, k.flag) << "row " << k.row << " tr " << k.tr;
    EXPECT_TRUE(g.flag() & FLAG_ERROR);
  }
}

TEST(GteRtpt, ThreeVerticesShareFlagsAndTheLastDepthCue) {
  Gte g;
  g.identity_rt();
  g.c(H, 0x400);
  g.c(DQA, 1);
  g.d(SZ3, 0x77);
  g.v(0, 0x100, -0x100, 0x200);  // H = 2*SZ3: divide overflow
  g.v(1, 0x10, 0x20, 0x400);     // q = 0x10000
  g.v(2, -0x30, 0x40, 0x800);    // q = 0x8000
  g.run(cmdw(CMD_RTPT));
  EXPECT_EQ(g.d(SXY0), pair(0x1FF, -0x200));
  EXPECT_EQ(g.d(SXY1), pair(0x10, 0x20));
  EXPECT_EQ(g.d(SXY2), pair(-0x18, 0x20));
  EXPECT_EQ(g.d(SZ0), 0x77u);
  EXPECT_EQ(g.d(SZ1), 0x200u);
  EXPECT_EQ(g.d(SZ2), 0x400u);
  EXPECT_EQ(g.d(SZ3), 0x800u);
  EXPECT_EQ(g.sd(IR1), -0x30);
  EXPECT_EQ(g.sd(IR2), 0x40);
  EXPECT_EQ(g.sd(MAC3), 0x800);
  EXPECT_EQ(g.d(MAC0), 0x8000u);  // from V2's quotient
  EXPECT_EQ(g.d(IR0), 8u);
  EXPECT_EQ(g.flag(), FLAG_DIV | FLAG_ERROR);  // V0's overflow survives V1 and V2
}

TEST(GteRtpt, ThirdSumBeyondTheAccumulatorWrapsBeforeTheDepth) {
  // TRZ*4096 = -2^43 exactly (in range); RT33*VZ takes each vertex below.
  // The wrapped sum is 2^43 + RT33*VZ, so Z is just under 2^31: SZ3
  // saturates high (flag 18, no divide overflow) and the reciprocal of
  // 0xFFFF is q = H = 0x8000, halving IR1 and IR2 on screen. MAC3 is the
  // same 32 bits as the unwrapped sum would give: V2's 2^31 - 0x7FFF.
  Gte g;
  const int16_t rt[9] = {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000};
  g.matrix(RT11RT12, rt);
  g.c(TRZ, 0x80000000u);
  g.c(H, 0x8000);
  g.c(DQA, 1);
  g.d(SZ3, 0x77);
  g.v(0, 0x100, -0x80, -1);
  g.v(1, -0x200, 0x40, -0x1000);
  g.v(2, 0x60, 0x90, -0x7FFF);
  g.run(cmdw(CMD_RTPT));
  EXPECT_EQ(g.d(SZ0), 0x77u);
  EXPECT_EQ(g.d(SZ1), 0xFFFFu);
  EXPECT_EQ(g.d(SZ2), 0xFFFFu);
  EXPECT_EQ(g.d(SZ3), 0xFFFFu);
  EXPECT_EQ(g.d(SXY0), pair(0x80, -0x40));
  EXPECT_EQ(g.d(SXY1), pair(-0x100, 0x20));
  EXPECT_EQ(g.d(SXY2), pair(0x30, 0x48));
  EXPECT_EQ(g.d(MAC3), 0x7FFF8001u);
  EXPECT_EQ(g.sd(IR3), 0x7FFF);
  EXPECT_EQ(g.d(MAC0), 0x8000u);
  EXPECT_EQ(g.d(IR0), 8u);
  EXPECT_EQ(g.flag(), FLAG_MAC3_NEG | FLAG_IR3 | FLAG_SZ3_OTZ | FLAG_ERROR);
}

// ---- NCLIP, AVSZ --------------------------------------------------------------------

TEST(GteNclip, SignedAreaOfTheScreenTriangle) {
  const struct { int32_t x0, y0, x1, y1, x2, y2, mac0; } cases[] = {
      {0, 0, 10, 0, 0, 10, 100},
      {0, 0, 0, 10, 10, 0, -100},
      {0, 0, 5, 5, 10, 10, 0},
      {-0x400, -0x400, 0x3FF, -0x400, -0x400, 0x3FF, 0x3FF001},
      {-0x400, 0x3FF, 0x3FF, -0x400, 0x3FF, 0x3FF, 0x3FF001},
  };
  for (const auto& k : cases) {
    Gte g;
    g.c(FLAG, 0xFFFFFFFF);
    g.d(SXY0, pair(k.x0, k.y0));
    g.d(SXY1, pair(k.x1, k.y1));
    g.d(SXY2, pair(k.x2, k.y2));
    g.run(cmdw(CMD_NCLIP));
    EXPECT_EQ(g.sd(MAC0), k.mac0);
    EXPECT_EQ(g.flag(), 0u);
  }
}

TEST(GteAverageZ, OrderingTableDepth) {
  const struct { uint32_t cmd; int16_t zsf; uint16_t sz[4]; uint32_t mac0, otz, flag; } cases[] = {
      {CMD_AVSZ3, 0x155, {0x9999, 0x1000, 0x1000, 0x1000}, 0x3FF000, 0x3FF, 0},
      {CMD_AVSZ3, -1, {0, 0x1000, 0x1000, 0x1000}, 0xFFFFD000, 0, FLAG_SZ3_OTZ | FLAG_ERROR},
      {CMD_AVSZ3, 0x1000, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0x2FFFD000, 0xFFFF, FLAG_SZ3_OTZ | FLAG_ERROR},
      {CMD_AVSZ3, 0x7FFF, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0x7FFB8003, 0xFFFF,
       FLAG_MAC0_POS | FLAG_SZ3_OTZ | FLAG_ERROR},
      {CMD_AVSZ3, -0x8000, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0x80018000, 0,
       FLAG_MAC0_NEG | FLAG_SZ3_OTZ | FLAG_ERROR},
      {CMD_AVSZ4, 0x100, {0x1000, 0x2000, 0x3000, 0x4000}, 0xA00000, 0xA00, 0},
      {CMD_AVSZ4, 0x400, {0xFFFF, 0, 0, 0}, 0x3FFFC00, 0x3FFF, 0},
  };
  for (const auto& k : cases) {
    Gte g;
    g.c(k.cmd == CMD_AVSZ3 ? ZSF3 : ZSF4, uint32_t(int32_t(k.zsf)));
    for (int i = 0; i < 4; ++i) g.d(uint8_t(SZ0 + i), k.sz[i]);
    g.run(cmdw(k.cmd));
    EXPECT_EQ(g.d(MAC0), k.mac0) << k.zsf;
    EXPECT_EQ(g.d(OTZ), k.otz) << k.zsf;
    EXPECT_EQ(g.flag(), k.flag) << k.zsf;
  }
}

// ---- SQR, OP, GPF, GPL --------------------------------------------------------------

struct IrCase {
  const char* name;
  uint32_t command;
  int32_t in[3];
  int32_t mac[3];
  int32_t ir[3];
  uint32_t flag;
};

void check_ir_case(Gte& g, const IrCase& k) {
  g.ir(k.in[0], k.in[1], k.in[2]);
  g.run(k.command);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g.sd(uint8_t(MAC1 + i)), k.mac[i]) << k.name << " MAC" << i + 1;
    EXPECT_EQ(g.sd(uint8_t(IR1 + i)), k.ir[i]) << k.name << " IR" << i + 1;
  }
  EXPECT_EQ(g.flag(), k.flag) << k.name;
}

TEST(GteSqr, SquaresWithAndWithoutShift) {
  const IrCase cases[] = {
      {"sf", cmdw(CMD_SQR, 1), {0x100, -0x200, 0x7FFF}, {0x10, 0x40, 0x3FFF0}, {0x10, 0x40, 0x7FFF}, FLAG_IR3},
      {"no sf", cmdw(CMD_SQR, 0), {0x100, -0x200, 0x7FFF}, {0x10000, 0x40000, 0x3FFF0001}, {0x7FFF, 0x7FFF, 0x7FFF},
       FLAG_IR1 | FLAG_IR2 | FLAG_IR3 | FLAG_ERROR},
      {"small", cmdw(CMD_SQR, 0), {3, -4, 0}, {9, 16, 0}, {9, 16, 0}, 0},
  };
  for (const IrCase& k : cases) {
    Gte g;
    g.c(FLAG, 0xFFFFFFFF);
    check_ir_case(g, k);
  }
}

TEST(GteOp, OuterProductWithTheRotationDiagonal) {
  const IrCase cases[] = {
      {"sf", cmdw(CMD_OP, 1), {0x100, 0x300, 0x200}, {-0x500, 0x100, 0x100}, {-0x500, 0x100, 0x100}, 0},
      {"lm", cmdw(CMD_OP, 1, 1), {0x100, 0x300, 0x200}, {-0x500, 0x100, 0x100}, {0, 0x100, 0x100},
       FLAG_IR1 | FLAG_ERROR},
      {"no sf", cmdw(CMD_OP, 0), {0x1, 0x3, 0x2}, {-0x5000, 0x1000, 0x1000}, {-0x5000, 0x1000, 0x1000}, 0},
  };
  for (const IrCase& k : cases) {
    Gte g;
    const int16_t m[9] = {0x1000, 0x7777, 0x7777, 0x7777, 0x2000, 0x7777, 0x7777, 0x7777, 0x3000};
    g.matrix(RT11RT12, m);
    check_ir_case(g, k);
  }
}

TEST(GteGpf, InterpolatesIrAndPushesTheColour) {
  Gte g;
  g.d(RGBC, rgb(1, 2, 3, 0xAB));
  g.d(RGB2, 0x11223344);
  g.d(IR0, 0x800);
  check_ir_case(g, {"gpf", cmdw(CMD_GPF), {0x400, 0x800, 0xC00}, {0x200, 0x400, 0x600}, {0x200, 0x400, 0x600}, 0});
  EXPECT_EQ(g.d(RGB1), 0x11223344u);
  EXPECT_EQ(g.d(RGB2), 0xAB604020u);
}

TEST(GteGpl, AddsToTheOldAccumulators) {
  // With sf the product is added at the accumulator's scale, rounding toward
  // minus infinity: 0x800 * -0x801 / 4096 = -1024.5 adds -0x401.
  Gte g;
  g.d(MAC1, 0x100);
  g.d(MAC2, 0x200);
  g.d(MAC3, uint32_t(-0x300));
  g.d(IR0, 0x800);
  check_ir_case(g, {"gpl sf", cmdw(CMD_GPL), {0x1001, 0x400, -0x801}, {0x900, 0x400, -0x701}, {0x900, 0x400, -0x701},
                    FLAG_COLOR_B});
  EXPECT_EQ(g.d(RGB2), rgb(0x90, 0x40, 0));

  Gte h;
  h.d(MAC1, 0x100);
  h.d(IR0, 0x800);
  check_ir_case(h, {"gpl no sf", cmdw(CMD_GPL, 0), {0x1001, 0, 0}, {0x800900, 0, 0}, {0x7FFF, 0, 0},
                    FLAG_IR1 | FLAG_COLOR_R | FLAG_ERROR});

  // The old MAC re-enters the 44-bit accumulator: pushing it past 2^43
  // raises the overflow flag like any other sum.
  Gte o;
  o.d(MAC2, 0x7FFFFFFF);
  o.d(IR0, 0x1000);
  o.ir(0, 0x1000, 0);
  o.run(cmdw(CMD_GPL));
  EXPECT_EQ(o.flag() & 0x7E000000u, FLAG_MAC2_POS);
}

// ---- Depth cue: DPCS, INTPL, DPCL, DPCT -------------------------------------------

TEST(GteDepthCue, DpcsMovesTheColourTowardTheFarColour) {
  const struct { const char* name; int lm; int32_t fc[3]; uint32_t rgb2; int32_t ir[3]; uint32_t flag; } cases[] = {
      // R halfway to 255, G halfway to 0, B already at its far colour.
      {"half", 0, {0xFF0, 0, 0x200}, rgb(0xBF, 0x20, 0x20, 0x2C), {0xBF8, 0x200, 0x200}, 0},
      // The first step ignores lm: (FC - G) stays negative.
      {"lm", 1, {0xFF0, 0, 0x200}, rgb(0xBF, 0x20, 0x20, 0x2C), {0xBF8, 0x200, 0x200}, 0},
      {"saturated", 0, {0x10000, 0, 0x200}, rgb(0xFF, 0x20, 0x20, 0x2C), {0x47FF, 0x200, 0x200},
       FLAG_IR1 | FLAG_COLOR_R | FLAG_ERROR},
  };
  for (const auto& k : cases) {
    Gte g;
    g.d(RGBC, rgb(0x80, 0x40, 0x20, 0x2C));
    g.d(IR0, 0x800);
    g.c(RFC, uint32_t(k.fc[0]));
    g.c(GFC, uint32_t(k.fc[1]));
    g.c(BFC, uint32_t(k.fc[2]));
    g.run(cmdw(CMD_DPCS, 1, k.lm));
    EXPECT_EQ(g.d(RGB2), k.rgb2) << k.name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.sd(uint8_t(IR1 + i)), k.ir[i]) << k.name << " IR" << i + 1;
    EXPECT_EQ(g.flag(), k.flag) << k.name;
  }
}

TEST(GteDepthCue, WithoutShiftTheDifferenceIsCutTo32BitsFirst) {
  // sf = 0: t = FC*4096 - (colour << 16) goes through the 32-bit MAC before
  // it saturates into IR, so the intermediate IR and its flag come from the
  // low 32 bits of t. Then MAC = (colour << 16) + IR*IR0.
  const struct {
    const char* name;
    uint32_t rgbc;
    int32_t fc[3];
    int32_t ir0;
    int32_t mac[3], ir[3];
    uint32_t rgb2, flag;
  } cases[] = {
      // R: t = 0x80100000 - 0x100000 = 2^31, cut to -2^31: IR -0x8000
      // (flagged) and MAC1 = 0x100000 - 0x8000*0x20 = 0.
      {"2^31 wraps to the low limit", rgb(0x10, 0, 0, 0x2C), {0x80100, 0, 0}, 0x20, {0, 0, 0}, {0, 0, 0},
       rgb(0, 0, 0, 0x2C), FLAG_IR1 | FLAG_ERROR},
      // R: t = 2^32 + 0x1000, cut to 0x1000: no IR flag; MAC1 = 0x1000,
      // whose colour 0x100 clamps to 255.
      {"2^32 + 0x1000 passes unflagged", rgb(0, 0, 0, 0x2C), {0x100001, 0, 0}, 1, {0x1000, 0, 0},
       {0x1000, 0, 0}, rgb(0xFF, 0, 0, 0x2C), FLAG_COLOR_R},
      // G: t = -0x7FF01000 - 0x100000 = -2^31 - 0x1000, cut to 0x7FFFF000:
      // IR 0x7FFF (flagged); MAC2 = 0x100000 + 0x7FFF*0x20 = 0x1FFFE0.
      {"below -2^31 wraps to the high limit", rgb(0, 0x10, 0, 0x2C), {0, -0x7FF01, 0}, 0x20, {0, 0x1FFFE0, 0},
       {0, 0x7FFF, 0}, rgb(0, 0xFF, 0, 0x2C), FLAG_IR2 | FLAG_COLOR_G | FLAG_ERROR},
      // B: t = -2^32 + 0x1000, cut to 0x1000: no IR flag.
      {"-2^32 + 0x1000 passes unflagged", rgb(0, 0, 0, 0x2C), {0, 0, -0xFFFFF}, 1, {0, 0, 0x1000},
       {0, 0, 0x1000}, rgb(0, 0, 0xFF, 0x2C), FLAG_COLOR_B},
  };
  for (const auto& k : cases) {
    Gte g;
    g.d(RGBC, k.rgbc);
    g.d(IR0, uint32_t(k.ir0));
    g.c(RFC, uint32_t(k.fc[0]));
    g.c(GFC, uint32_t(k.fc[1]));
    g.c(BFC, uint32_t(k.fc[2]));
    g.run(cmdw(CMD_DPCS, 0));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(g.sd(uint8_t(MAC1 + i)), k.mac[i]) << k.name << " MAC" << i + 1;
      EXPECT_EQ(g.sd(uint8_t(IR1 + i)), k.ir[i]) << k.name << " IR" << i + 1;
    }
    EXPECT_EQ(g.d(RGB2), k.rgb2) << k.name;
    EXPECT_EQ(g.flag(), k.flag) << k.name;
  }

  // INTPL shares the step: t = 0x80000*4096 - 0 = 2^31 cuts to -2^31, and
  // with IR0 = 1 the final IR1 is that -0x8000.
  Gte h;
  h.d(IR0, 1);
  h.c(RFC, 0x80000);
  h.run(cmdw(CMD_INTPL, 0));
  EXPECT_EQ(h.sd(MAC1), -0x8000);
  EXPECT_EQ(h.sd(IR1), -0x8000);
  EXPECT_EQ(h.flag(), FLAG_IR1 | FLAG_COLOR_R | FLAG_ERROR);
}

TEST(GteDepthCue, IntplAndDpcl) {
  Gte g;
  g.d(RGBC, rgb(0x80, 0x40, 0x20, 0x5A));
  g.d(IR0, 0x800);
  g.c(RFC, 0x1000);
  g.c(BFC, 0x200);
  g.ir(0x800, 0x400, 0x200);
  g.run(cmdw(CMD_INTPL));
  EXPECT_EQ(g.sd(MAC1), 0xC00);
  EXPECT_EQ(g.sd(MAC2), 0x200);
  EXPECT_EQ(g.sd(MAC3), 0x200);
  EXPECT_EQ(g.d(RGB2), rgb(0xC0, 0x20, 0x20, 0x5A));

  // DPCL: colour times IR, then toward FC = 0 by IR0.
  const struct { int32_t ir, ir0; uint32_t rgb2; } dpcl[] = {
      {0x1000, 0, rgb(0x80, 0x40, 0x20, 0x5A)},
      {0x1000, 0x1000, rgb(0, 0, 0, 0x5A)},
      {0x800, 0, rgb(0x40, 0x20, 0x10, 0x5A)},
      {0x800, 0x800, rgb(0x20, 0x10, 0x08, 0x5A)},
  };
  for (const auto& k : dpcl) {
    Gte h;
    h.d(RGBC, rgb(0x80, 0x40, 0x20, 0x5A));
    h.d(IR0, uint32_t(k.ir0));
    h.ir(k.ir, k.ir, k.ir);
    h.run(cmdw(CMD_DPCL));
    EXPECT_EQ(h.d(RGB2), k.rgb2) << k.ir << " " << k.ir0;
    EXPECT_EQ(h.flag(), 0u);
  }
}

TEST(GteDepthCue, DpctWorksThroughTheColourFifo) {
  // Halfway to white: each entry becomes (v + 255) / 2, and each round takes
  // the colour the previous push moved into RGB0.
  Gte g;
  g.d(RGBC, rgb(0, 0, 0, 0xEE));
  g.d(RGB0, rgb(0x10, 0x20, 0x30, 0x01));
  g.d(RGB1, rgb(0x40, 0x50, 0x60, 0x02));
  g.d(RGB2, rgb(0x70, 0x80, 0x90, 0x03));
  g.d(IR0, 0x800);
  g.c(RFC, 0xFF0);
  g.c(GFC, 0xFF0);
  g.c(BFC, 0xFF0);
  g.run(cmdw(CMD_DPCT));
  EXPECT_EQ(g.d(RGB0), rgb(0x87, 0x8F, 0x97, 0xEE));
  EXPECT_EQ(g.d(RGB1), rgb(0x9F, 0xA7, 0xAF, 0xEE));
  EXPECT_EQ(g.d(RGB2), rgb(0xB7, 0xBF, 0xC7, 0xEE));
  EXPECT_EQ(g.sd(MAC1), 0xB78);
  EXPECT_EQ(g.sd(MAC2), 0xBF8);
  EXPECT_EQ(g.sd(MAC3), 0xC78);
  EXPECT_EQ(g.flag(), 0u);
}

// ---- Lighting: NCS, NCT, NCCS, NCCT, NCDS, NCDT, CC, CDP ------------------------------

// One light per axis (L = identity), light colours in the columns of LCM,
// background (0x100, 0x200, 0x300).
struct LitGte : Gte {
  explicit LitGte(uint32_t rgbc) {
    const int16_t l[9] = {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000};
    const int16_t lcm[9] = {0x800, 0x100, 0x200, 0x400, 0x300, 0x100, 0x200, 0x500, 0x000};
    matrix(L11L12, l);
    matrix(LR1LR2, lcm);
    c(RBK, 0x100);
    c(GBK, 0x200);
    c(BBK, 0x300);
    d(RGBC, rgbc);
    d(IR0, 0x800);
    v(0, 0x1000, 0, 0);
    v(1, 0, 0x1000, 0);
    v(2, 0, 0, 0x1000);
  }
};

TEST(GteLighting, SingleVertexCommands) {
  const uint32_t grey = rgb(0x80, 0x80, 0x80, 0x30);
  const struct { const char* name; uint32_t command; uint32_t rgbc; uint32_t rgb2; int32_t ir[3]; } cases[] = {
      {"NCS", cmdw(CMD_NCS), grey, rgb(0x90, 0x60, 0x50, 0x30), {0x900, 0x600, 0x500}},
      {"NCCS", cmdw(CMD_NCCS), rgb(0x80, 0x40, 0xFF, 0x30), rgb(0x48, 0x18, 0x4F, 0x30), {0x480, 0x180, 0x4FB}},
      {"NCDS", cmdw(CMD_NCDS), rgb(0x80, 0x40, 0xFF, 0x30), rgb(0x24, 0x0C, 0x27, 0x30), {0x240, 0xC0, 0x27D}},
  };
  for (const auto& k : cases) {
    LitGte g(k.rgbc);
    g.run(k.command);
    EXPECT_EQ(g.d(RGB2), k.rgb2) << k.name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.sd(uint8_t(IR1 + i)), k.ir[i]) << k.name << " IR" << i + 1;
    EXPECT_EQ(g.flag(), 0u) << k.name;
  }
}

TEST(GteLighting, NormalFacingAwaySaturatesOrClampsWithLm) {
  // Without lm the negative light term drives R and G below 0 (colour
  // flags); with lm IR1 clamps to 0 first and only the background is left.
  LitGte g(rgb(0x80, 0x80, 0x80, 0x30));
  g.v(0, -0x1000, 0, 0);
  g.run(cmdw(CMD_NCS));
  EXPECT_EQ(g.d(RGB2), rgb(0, 0, 0x10, 0x30));
  EXPECT_EQ(g.flag(), FLAG_COLOR_R | FLAG_COLOR_G);

  LitGte h(rgb(0x80, 0x80, 0x80, 0x30));
  h.v(0, -0x1000, 0, 0);
  h.run(cmdw(CMD_NCS, 1, 1));
  EXPECT_EQ(h.d(RGB2), rgb(0x10, 0x20, 0x30, 0x30));
  EXPECT_EQ(h.flag(), FLAG_IR1 | FLAG_ERROR);
}

TEST(GteLighting, TripleVertexCommandsPushThreeColours) {
  const uint32_t grey = rgb(0x80, 0x80, 0x80, 0x30);
  const struct { const char* name; uint32_t command; uint32_t rgb[3]; } cases[] = {
      {"NCT", cmdw(CMD_NCT), {rgb(0x90, 0x60, 0x50, 0x30), rgb(0x20, 0x50, 0x80, 0x30), rgb(0x30, 0x30, 0x30, 0x30)}},
      {"NCCT", cmdw(CMD_NCCT), {rgb(0x48, 0x30, 0x28, 0x30), rgb(0x10, 0x28, 0x40, 0x30), rgb(0x18, 0x18, 0x18, 0x30)}},
      {"NCDT", cmdw(CMD_NCDT), {rgb(0x24, 0x18, 0x14, 0x30), rgb(0x08, 0x14, 0x20, 0x30), rgb(0x0C, 0x0C, 0x0C, 0x30)}},
  };
  for (const auto& k : cases) {
    LitGte g(grey);
    g.run(k.command);
    EXPECT_EQ(g.d(RGB0), k.rgb[0]) << k.name;
    EXPECT_EQ(g.d(RGB1), k.rgb[1]) << k.name;
    EXPECT_EQ(g.d(RGB2), k.rgb[2]) << k.name;
    EXPECT_EQ(g.flag(), 0u) << k.name;
  }
}

TEST(GteLighting, ColourCommandsFromIr) {
  const uint32_t grey = rgb(0x80, 0x80, 0x80, 0x30);
  const struct { const char* name; uint32_t command; uint32_t rgb2; } cases[] = {
      {"CC", cmdw(CMD_CC), rgb(0x4C, 0x3C, 0x3C, 0x30)},
      {"CDP", cmdw(CMD_CDP), rgb(0x26, 0x1E, 0x1E, 0x30)},
  };
  for (const auto& k : cases) {
    LitGte g(grey);
    g.ir(0x1000, 0x800, 0);
    g.run(k.command);
    EXPECT_EQ(g.d(RGB2), k.rgb2) << k.name;
    EXPECT_EQ(g.flag(), 0u) << k.name;
  }
}

// ---- MVMVA ----------------------------------------------------------------------------

TEST(GteMvmva, SelectorsAndTheFarColourDefect) {
  const struct { const char* name; uint32_t command; int32_t mac[3]; uint32_t flag; } cases[] = {
      {"RT*V0+TR", cmdw(CMD_MVMVA, 1, 0, 0, 0, 0), {0xF, 0x22, 0x35}, 0},
      {"RT*V0", cmdw(CMD_MVMVA, 1, 0, 0, 0, 3), {0xE, 0x20, 0x32}, 0},
      {"L*V1+BK", cmdw(CMD_MVMVA, 1, 0, 1, 1, 1), {0x1001, 0x2002, 0x3003}, 0},
      {"LCM*IR", cmdw(CMD_MVMVA, 0, 0, 2, 3, 3), {-0x40, 0x80, 0x1000}, 0},
      {"LCM*IR lm", cmdw(CMD_MVMVA, 0, 1, 2, 3, 3), {-0x40, 0x80, 0x1000}, FLAG_IR1 | FLAG_ERROR},
      // The fourth matrix reads -(R<<4), R<<4, IR0 / RT13 x3 / RT22 x3.
      {"garbage*V2", cmdw(CMD_MVMVA, 0, 0, 3, 2, 3), {0x700, 0x1200, 0x1E00}, 0},
      // cv = 2: FC and the first column are dropped from MAC.
      {"RT*V0+FC", cmdw(CMD_MVMVA, 1, 0, 0, 0, 2), {0xD, 0x1C, 0x2B}, 0},
  };
  for (const auto& k : cases) {
    Gte g;
    const int16_t rt[9] = {0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800, 0x900};
    const int16_t l[9] = {0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30};
    const int16_t lcm[9] = {-1, 0, 0, 0, 2, 0, 0, 0, 0x40};
    g.matrix(RT11RT12, rt);
    g.matrix(L11L12, l);
    g.matrix(LR1LR2, lcm);
    g.c(TRX, 1);
    g.c(TRY, 2);
    g.c(TRZ, 3);
    g.c(RBK, 0x1000);
    g.c(GBK, 0x2000);
    g.c(BBK, 0x3000);
    g.c(RFC, 0x10);
    g.c(GFC, 0x20);
    g.c(BFC, 0x30);
    g.v(0, 0x10, 0x20, 0x30);
    g.v(1, 0x100, 0x100, 0x100);
    g.v(2, 1, 2, 3);
    g.d(RGBC, rgb(0x10, 0, 0));
    g.d(IR0, 0x200);
    g.ir(0x40, 0x40, 0x40);
    g.run(k.command);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.sd(uint8_t(MAC1 + i)), k.mac[i]) << k.name << " MAC" << i + 1;
    EXPECT_EQ(g.flag(), k.flag) << k.name;
  }
}

TEST(GteMvmva, FarColourRaisesIrFlagsFromTheDroppedTerms) {
  const struct { int lm; int32_t rfc; uint32_t flag; } cases[] = {
      {0, 0x8000, FLAG_IR1 | FLAG_ERROR},  // FC + first column overflow IR1's range
      {0, -0x8002, FLAG_IR1 | FLAG_ERROR},
      {1, -0x10, 0},                       // lm does not apply to that check
      {0, 0x7FFE, 0},
  };
  for (const auto& k : cases) {
    Gte g;
    const int16_t rt[9] = {0x1000, 0x200, 0x300, 0, 0, 0, 0, 0, 0};
    g.matrix(RT11RT12, rt);
    g.c(RFC, uint32_t(k.rfc));
    g.v(0, 1, 0x20, 0x30);
    g.run(cmdw(CMD_MVMVA, 1, k.lm, 0, 0, 2));
    EXPECT_EQ(g.sd(MAC1), 0xD) << k.rfc;
    EXPECT_EQ(g.sd(IR1), 0xD) << k.rfc;
    EXPECT_EQ(g.flag(), k.flag) << k.rfc;
  }
}

TEST(GteMvmva, AccumulatorRangeEdges) {
  // TR*4096 plus a product lands exactly on or beyond the 44-bit limits.
  const struct { int32_t tr; int16_t m, v; uint32_t mac_flags; } cases[] = {
      {0x7FFFFFFF, 4095, 1, 0},  // 2^43 - 1
      {0x7FFFFFFF, 4096, 1, FLAG_MAC1_POS},
      {INT32_MIN, 0, 0, 0},      // -2^43 exactly
      {INT32_MIN, -1, 1, FLAG_MAC1_NEG},
  };
  for (const auto& k : cases) {
    Gte g;
    const int16_t rt[9] = {k.m, 0, 0, 0, 0, 0, 0, 0, 0};
    g.matrix(RT11RT12, rt);
    g.c(TRX, uint32_t(k.tr));
    g.v(0, k.v, 0, 0);
    g.run(cmdw(CMD_MVMVA, 1, 0, 0, 0, 0));
    EXPECT_EQ(g.flag() & 0x7E000000u, k.mac_flags) << k.tr << " " << k.m;
  }
  // 2^43 wraps to -2^43: MAC1 = -2^31, IR1 saturates low.
  Gte g;
  const int16_t rt[9] = {4096, 0, 0, 0, 0, 0, 0, 0, 0};
  g.matrix(RT11RT12, rt);
  g.c(TRX, 0x7FFFFFFF);
  g.v(0, 1, 0, 0);
  g.run(cmdw(CMD_MVMVA, 1, 0, 0, 0, 0));
  EXPECT_EQ(g.d(MAC1), 0x80000000u);
  EXPECT_EQ(g.sd(IR1), -0x8000);
  EXPECT_EQ(g.flag(), FLAG_MAC1_POS | FLAG_IR1 | FLAG_ERROR);
}

}  // namespace
}  // namespace gtetest
