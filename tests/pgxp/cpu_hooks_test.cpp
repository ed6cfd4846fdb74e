// The CPU hooks: what each instrumented instruction leaves in its
// destination's shadow and scalar, with CPU mode off and on, given the
// operands' shadows. Hooks run after the instruction, with the values it
// used and produced, exactly as the interpreter calls them.
#include <cmath>

#include "tests/pgxp/pgxp_fixture.h"

namespace {

using namespace mips;

constexpr uint16_t XY = PGXP_X | PGXP_Y;

class CpuHooks : public PgxpTest {
 protected:
  void alu(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) { psx_pgxp_alu(nullptr, insn, result, a, b); }
  PGXPScalar& scalar(uint32_t r) { return e.gpr_s[r]; }
  void set_scalar(uint32_t r, double v, uint32_t raw) { e.gpr_s[r] = PGXPScalar{v, int32_t(raw), e.gen}; }
};

TEST_F(CpuHooks, MovesCopyTheShadowAndKeepOnlyTheHalvesThatStillMatch) {
  reg(5) = shadow(0x00400020u, fx(32.25), fx(64.5), XY | PGXP_Z, 900);
  alu(addu(6, 5, 0), 0x00400020u, 0x00400020u, 0);
  EXPECT_EQ(reg(6).x, fx(32.25));
  EXPECT_EQ(reg(6).y, fx(64.5));
  EXPECT_EQ(reg(6).z, 900);
  EXPECT_EQ(reg(6).flags, XY | PGXP_Z);

  // rs changed its high half since the shadow was written.
  alu(addu(7, 5, 0), 0x00410020u, 0x00410020u, 0);
  EXPECT_EQ(reg(7).flags, PGXP_X);
  EXPECT_EQ(reg(7).x, fx(32.25));
  EXPECT_EQ(reg(7).raw, 0x00410020u);

  // OR with r0 and ADDIU 0 are moves; a move of r0 clears.
  alu(r(0x25, 0, 5, 8), 0x00400020u, 0, 0x00400020u);
  EXPECT_EQ(reg(8).flags, XY | PGXP_Z);
  alu(addiu(9, 5, 0), 0x00400020u, 0x00400020u, 0);
  EXPECT_EQ(reg(9).flags, XY | PGXP_Z);
  alu(addu(10, 0, 0), 0, 0, 0);
  EXPECT_TRUE(live(reg(10)));
  EXPECT_EQ(reg(10).flags, 0);
}

TEST_F(CpuHooks, ImmediatesGiveExactHalves) {
  alu(lui(4, 0x1234), 0x12340000u, 0, 0);
  EXPECT_EQ(reg(4).flags, XY);
  EXPECT_EQ(reg(4).x, 0);
  EXPECT_EQ(reg(4).y, int32_t(0x12340000u));

  // ORI into a zero low half: the immediate is the exact low half.
  alu(ori(5, 6, 0x1234), 0x00071234u, 0x00070000u, 0x1234);
  EXPECT_EQ(reg(5).flags & PGXP_X, PGXP_X);
  EXPECT_EQ(reg(5).x, 0x1234 << 16);

  // Bit-wise combinations keep a supplier's fraction; a zero half is exact.
  reg(6) = shadow(0x00000123u, fx(0x123 + 0.75), 0, XY);
  alu(i(0x0C, 6, 7, 0x0FFF), 0x00000123u, 0x00000123u, 0x0FFF);  // ANDI
  EXPECT_EQ(reg(7).flags, XY);
  EXPECT_EQ(reg(7).x, fx(0x123 + 0.75));
  alu(i(0x0C, 6, 7, 0x00FF), 0x00000023u, 0x00000123u, 0x00FF);  // low 11 bits change: no supplier
  EXPECT_EQ(reg(7).flags, PGXP_Y);
}

TEST_F(CpuHooks, LoadsAndStoresCarryHalvesThroughMemory) {
  // LH of the high half puts the word's precise y into the destination's x.
  mem(0x80010000u) = shadow(0x00780050u, fx(80.5), fx(120.25), XY | PGXP_Y_ROUNDED);
  psx_pgxp_load(nullptr, i(0x21, 0, 8, 2), 0x80010002u, 0x78u);
  EXPECT_EQ(reg(8).flags, XY | PGXP_X_ROUNDED);
  EXPECT_EQ(reg(8).x, fx(120.25));
  EXPECT_EQ(reg(8).y, 0);
  psx_pgxp_load(nullptr, i(0x20, 0, 9, 0), 0x80010000u, 0x50u);  // LB: raw-only
  EXPECT_EQ(reg(9).flags, 0);

  // SB drops the half holding the byte and the depth.
  mem(0x80010004u) = shadow(0x00780050u, fx(80.5), fx(120.25), XY | PGXP_Z, 500);
  psx_pgxp_store(nullptr, i(0x28, 0, 10, 1), 0x80010005u, 0x11u);
  EXPECT_EQ(mem(0x80010004u).flags, PGXP_Y);
  EXPECT_EQ(mem(0x80010004u).raw, 0x00781150u);
  EXPECT_EQ(mem(0x80010004u).z, 0);

  // SH of a register whose x matches gives the stored half its precision.
  reg(11) = shadow(0x0000003Cu, fx(60.75), 0, XY);
  psx_pgxp_store(nullptr, i(0x29, 0, 11, 0), 0x80010012u, 0x3Cu);
  EXPECT_EQ(mem(0x80010010u).raw, 0x003C0000u);
  EXPECT_EQ(mem(0x80010010u).flags, PGXP_Y);
  EXPECT_EQ(mem(0x80010010u).y, fx(60.75));

  // SW then LW round-trips the whole shadow; a partial SWL kills it.
  reg(12) = shadow(0x00200010u, fx(16.5), fx(32.5), XY | PGXP_Z, 42);
  psx_pgxp_store(nullptr, sw(12, 0, 0), 0x80010020u, 0x00200010u);
  psx_pgxp_load(nullptr, lw(13, 0, 0), 0x80010020u, 0x00200010u);
  EXPECT_EQ(reg(13).flags, XY | PGXP_Z);
  EXPECT_EQ(reg(13).y, fx(32.5));
  psx_pgxp_store(nullptr, i(0x2A, 0, 12, 1), 0x80010021u, 0x00200010u);
  EXPECT_FALSE(live(mem(0x80010020u)));
}

TEST_F(CpuHooks, AddImmediateCountsInCpuModeOnly) {
  reg(4) = shadow(0x00100010u, fx(16.25), fx(16.5), XY | PGXP_Z, 33);
  alu(addiu(5, 4, 4), 0x00100014u, 0x00100010u, 4);
  EXPECT_EQ(reg(5).flags, 0);
  pgxp_set_cpu_mode(1);
  alu(addiu(5, 4, 4), 0x00100014u, 0x00100010u, 4);
  EXPECT_EQ(reg(5).flags, XY | PGXP_Z);
  EXPECT_EQ(reg(5).x, fx(20.25));
  EXPECT_EQ(reg(5).y, fx(16.5));
  EXPECT_EQ(reg(5).z, 33);
  alu(addiu(5, 4, -0x20), 0x000FFFF0u, 0x00100010u, uint32_t(-0x20));  // a borrow leaves the low half
  EXPECT_EQ(reg(5).flags, 0);
}

TEST_F(CpuHooks, HalfwiseAddAndShiftsBy16InCpuMode) {
  pgxp_set_cpu_mode(1);
  reg(4) = shadow(0x00300020u, fx(32.5), fx(48.25), XY | PGXP_Z, 700);
  alu(addu(6, 4, 5), 0x00300028u, 0x00300020u, 8);
  EXPECT_EQ(reg(6).flags, XY | PGXP_Z);
  EXPECT_EQ(reg(6).x, fx(40.5));
  EXPECT_EQ(reg(6).y, fx(48.25));

  // SRL by 16 moves the precise high half down; by 15 nothing survives.
  alu(r(0x02, 0, 4, 7, 16), 0x30u, 0x00300020u, 16);
  EXPECT_EQ(reg(7).flags, XY);
  EXPECT_EQ(reg(7).x, fx(48.25));
  EXPECT_EQ(reg(7).y, 0);
  alu(r(0x02, 0, 4, 7, 15), 0x60u, 0x00300020u, 15);
  EXPECT_EQ(reg(7).flags, 0);
  // SLL by 16 moves the low half up.
  alu(r(0x00, 0, 4, 8, 16), 0x00200000u, 0x00300020u, 16);
  EXPECT_EQ(reg(8).flags, XY);
  EXPECT_EQ(reg(8).y, fx(32.5));
}

TEST_F(CpuHooks, ScalarsFollowArithmeticAndReachMemory) {
  pgxp_set_cpu_mode(1);
  // A 16-bit quantity with an exact high half has a scalar.
  reg(4) = shadow(10u, fx(10.375), 0, XY);
  alu(addiu(5, 4, 6), 16u, 10u, 6);
  ASSERT_TRUE(live(e.gpr[5]));
  ASSERT_EQ(scalar(5).gen, e.gen);
  EXPECT_DOUBLE_EQ(scalar(5).value, 16.375);
  // Shifts scale it, SW stores its fraction.
  alu(r(0x03, 0, 5, 6, 1), 8u, 16u, 1);
  EXPECT_DOUBLE_EQ(scalar(6).value, 8.1875);
  psx_pgxp_store(nullptr, sw(6, 0, 0), 0x80011000u, 8u);
  EXPECT_EQ(mem(0x80011000u).flags, XY);
  EXPECT_EQ(mem(0x80011000u).x, int32_t(std::floor(8.1875 * 65536)));

  // MULT and DIV give LO a scalar; a zero divisor gives none.
  set_scalar(7, 3.5, 3);
  psx_pgxp_muldiv(nullptr, r(0x18, 7, 8, 0), 0, 12, 3, 4);
  EXPECT_EQ(scalar(PGXP_LO).gen, e.gen);
  EXPECT_DOUBLE_EQ(scalar(PGXP_LO).value, 14.0);
  EXPECT_EQ(reg(PGXP_LO).raw, 12u);
  psx_pgxp_muldiv(nullptr, r(0x1A, 7, 0, 0), 3, 0xFFFFFFFFu, 3, 0);
  EXPECT_NE(scalar(PGXP_LO).gen, e.gen);
  psx_pgxp_muldiv(nullptr, r(0x1A, 7, 8, 0), 1, 1, 3, 2);
  EXPECT_DOUBLE_EQ(scalar(PGXP_LO).value, 1.75);
  alu(r(0x12, 0, 0, 9), 1u, 0, 0);  // MFLO takes it
  EXPECT_DOUBLE_EQ(scalar(9).value, 1.75);

  // With CPU mode off nothing computes a scalar.
  pgxp_set_cpu_mode(0);
  alu(addiu(10, 4, 6), 16u, 10u, 6);
  EXPECT_NE(scalar(10).gen, e.gen);
}

TEST_F(CpuHooks, Cop2MovesCarryShadowsBetweenRegistersAndTheGte) {
  reg(4) = shadow(0x00500040u, fx(64.5), fx(80.5), XY | PGXP_Z, 123);
  // MTC2 to SXYP: the GTE pushed its FIFO (the register write), then the
  // move puts the source's shadow on SXY2 and SXYP.
  e.gte[12] = shadow(0x1, fx(1), fx(0), XY);
  e.gte[13] = shadow(0x2, fx(2), fx(0), XY);
  e.gte[14] = e.gte[15] = shadow(0x3, fx(3), fx(0), XY);
  pgxp_gte_reg_written(15, 0x00500040u);
  psx_pgxp_cop2(nullptr, (0x12u << 26) | (0x04u << 21) | (4u << 16) | (15u << 11), 0x00500040u, 0);
  EXPECT_EQ(e.gte[12].raw, 0x2u);
  EXPECT_EQ(e.gte[13].raw, 0x3u);
  EXPECT_EQ(e.gte[14].x, fx(64.5));
  EXPECT_EQ(e.gte[15].x, fx(64.5));
  EXPECT_EQ(e.gte[14].z, 123);

  // MFC2 back into a register; SWC2 into memory.
  psx_pgxp_cop2(nullptr, (0x12u << 26) | (0x00u << 21) | (9u << 16) | (14u << 11), 0x00500040u, 0);
  EXPECT_EQ(reg(9).y, fx(80.5));
  psx_pgxp_cop2(nullptr, (0x3Au << 26) | (14u << 16), 0x00500040u, 0x80012000u);
  EXPECT_EQ(mem(0x80012000u).x, fx(64.5));
  // CFC2 without CPU mode gives only a raw-only shadow.
  e.gtc[5] = shadow(7, fx(7.5), 0, XY);
  psx_pgxp_cop2(nullptr, (0x12u << 26) | (0x02u << 21) | (10u << 16) | (5u << 11), 7, 0);
  EXPECT_EQ(reg(10).flags, 0);
}

// Operands whose shadows hold no precise half: most results are raw-only,
// but not all. Each row gives both operands a live shadow without halves
// (a depth, a projection and a stale raw they may still carry), in some
// rows a scalar, and says what the destination must hold afterwards.
TEST_F(CpuHooks, OperandsWithoutPreciseHalvesStillGiveWhatTheirRulesGive) {
  struct Row {
    const char* what;
    uint32_t insn, result, a, b;
    int cpu;
    int scalar_a;  // rs (rt for shifts) has a live scalar for its value
    uint16_t flags;
    int32_t x, y;
    uint16_t z;
    int live_scalar;
    double scalar;
  };
  constexpr uint16_t kNoHalves = PGXP_Z | PGXP_PROJ | PGXP_X_ROUNDED;
  const Row rows[] = {
      {"addu of two", addu(6, 4, 5), 0x00030007u, 0x00010002u, 0x00020005u, 1, 0, 0, 0, 0, 0, 0, 0},
      {"addu, a scalar", addu(6, 4, 5), 0x00030007u, 0x00010002u, 0x00020005u, 1, 1, 0, 0, 0, 0, 1, 65538.5 + 131077},
      {"addu, a scalar, mode off", addu(6, 4, 5), 0x00030007u, 0x00010002u, 0x00020005u, 0, 1, 0, 0, 0, 0, 0, 0},
      {"subu from r0", r(0x23, 0, 5, 6), 0xFFFDFFFBu, 0, 0x00020005u, 1, 0, 0, 0, 0, 0, 0, 0},
      // A move copies the whole shadow, halves or not.
      {"a move keeps the depth", addu(6, 4, 0), 0x00010002u, 0x00010002u, 0, 1, 0, kNoHalves, 0x11110000,
       0x22220000, 700, 0, 0},
      {"addiu 0 is a move", addiu(6, 4, 0), 0x00010002u, 0x00010002u, 0, 0, 0, kNoHalves, 0x11110000, 0x22220000,
       700, 0, 0},
      {"addiu 3", addiu(6, 4, 3), 0x00010005u, 0x00010002u, 3, 1, 0, 0, 0, 0, 0, 0, 0},
      {"addiu 3, a scalar", addiu(6, 4, 3), 0x00010005u, 0x00010002u, 3, 1, 1, 0, 0, 0, 0, 1, 65538.5 + 3},
      {"xor to zero: both halves exact", r(0x26, 4, 4, 6), 0, 0x00010002u, 0x00010002u, 1, 0, XY, 0, 0, 0, 0, 0},
      {"and to zero", r(0x24, 4, 5, 6), 0, 0x00010002u, 0x00020005u, 1, 0, XY, 0, 0, 0, 0, 0},
      {"xor, a zero low half", r(0x26, 4, 5, 6), 0x00030000u, 0x00010002u, 0x00020002u, 1, 0, PGXP_X, 0, 0, 0, 0, 0},
      {"ori into a zero low half", ori(6, 4, 0x1234), 0x00010000u | 0x1234u, 0x00010000u, 0x1234u, 0, 0, PGXP_X,
       0x12340000, 0, 0, 0, 0},
      {"sll 3", r(0x00, 0, 4, 6, 3), 0x00080010u, 0x00010002u, 3, 1, 0, 0, 0, 0, 0, 0, 0},
      {"sll 3, a scalar", r(0x00, 0, 4, 6, 3), 0x00080010u, 0x00010002u, 3, 1, 1, 0, 0, 0, 0, 1, 65538.5 * 8},
      {"srl 16 moves the exact half", r(0x02, 0, 4, 6, 16), 0x00000001u, 0x00010002u, 16, 1, 0, PGXP_Y, 0, 0, 0, 0,
       0},
      {"sll 16", r(0x00, 0, 4, 6, 16), 0x00020000u, 0x00010002u, 16, 1, 0, PGXP_X, 0, 0, 0, 0, 0},
      {"srl 16, mode off", r(0x02, 0, 4, 6, 16), 0x00000001u, 0x00010002u, 16, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    pgxp_set_cpu_mode(w.cpu);
    for (uint32_t r_ : {4u, 5u}) {
      const uint32_t v = r_ == 4 ? w.a : w.b;
      reg(r_) = shadow(v, 0x11110000, 0x22220000, kNoHalves, 700);
      reg(r_).proj[0] = 3.5f;
      scalar(r_).gen = 0;
    }
    if (w.scalar_a) set_scalar(4, 65538.5, w.a);  // r4 is rs, or rt of a shift
    reg(6) = shadow(0xDEADu, 1, 2, XY, 5);
    set_scalar(6, 1.0, 0xDEADu);
    alu(w.insn, w.result, w.a, w.b);
    EXPECT_TRUE(live(reg(6)));
    EXPECT_EQ(reg(6).raw, w.result);
    EXPECT_EQ(reg(6).flags, w.flags);
    EXPECT_EQ(reg(6).x, w.x);
    EXPECT_EQ(reg(6).y, w.y);
    EXPECT_EQ(reg(6).z, w.z);
    if (w.flags & PGXP_PROJ) {
      EXPECT_EQ(reg(6).proj[0], 3.5f);
    }
    if (w.cpu) {
      EXPECT_EQ(scalar(6).gen == e.gen, bool(w.live_scalar));
      if (w.live_scalar) {
        EXPECT_DOUBLE_EQ(scalar(6).value, w.scalar);
      }
    } else {
      EXPECT_EQ(scalar(6).gen, e.gen) << "mode off leaves the scalar alone";
    }
  }
}

TEST_F(CpuHooks, NothingHappensWhileTrackingIsOff) {
  pgxp_set_enabled(0);
  alu(lui(4, 0x1234), 0x12340000u, 0, 0);
  EXPECT_FALSE(live(reg(4)));
  psx_pgxp_store(nullptr, sw(4, 0, 0), 0x80010000u, 0x12340000u);
  EXPECT_FALSE(live(mem(0x80010000u)));
}

}  // namespace
