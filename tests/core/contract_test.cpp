// The translation contract's inline routines: the load scoreboard as
// sequences of instructions with the cycles each one costs, the unaligned
// merges, and the multiply/divide results the host would fault on.
#include <vector>

#include "runtime/core/psx_contract.h"
#include "tests/core/core_fixture.h"

namespace {

// A KSEG0 address in main RAM. It is word aligned, so the word and halfword loads can use it as it
// stands, while LWL takes the byte after it.
constexpr uint32_t kRam = 0x80001000u;
// One bit per register number, the form in which the timing routines take the registers an
// instruction touches. The unsigned 1 keeps the shift defined for register 31.
constexpr uint32_t R(int r) { return 1u << r; }

// One instruction of a sequence. rt is the register number a load writes and is ignored for Step;
// mask is the set of registers the instruction touches, built with R().
struct Op {
  enum Kind { Step, LoadWord, LoadHalf, Lwl } kind;
  uint32_t rt;
  uint32_t mask;
  uint64_t cycles;  // expected charge of this instruction
};

struct ScoreboardCase {
  const char* name;
  std::vector<Op> ops;
};

// Replays a sequence on one machine, so that each charge depends on the instructions before it; a
// wrong charge early in a case can therefore shift the later ones too.
class Scoreboard : public CoreMachine {
 protected:
  void run(const ScoreboardCase& c) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.ops.size(); i++) {
      const Op& op = c.ops[i];
      // cost() takes the difference of two cycle readings that include the pending batch, so a
      // charge counts even when it has not reached the main counter yet.
      uint64_t got = cost([&] {
        switch (op.kind) {
          case Op::Step: psx_cyc_step(&cpu, op.mask); break;
          case Op::LoadWord: psx_cyc_load_word(&cpu, kRam, op.rt, op.mask); break;
          case Op::LoadHalf: psx_cyc_load_half(&cpu, kRam, op.rt, op.mask); break;
          // The old register value is passed as 0 because the merged result is discarded here;
          // only the charge matters.
          case Op::Lwl: psx_lwl(&cpu, kRam + 1, 0, op.rt, op.mask); break;
        }
      });
      EXPECT_EQ(got, op.cycles) << "instruction " << i;
    }
  }
};

TEST_F(Scoreboard, LoadOverlapWindows) {
  const Op S0{Op::Step, 0, 0, 0};  // an independent instruction inside a window
  const Op S1{Op::Step, 0, 0, 1};  // one outside any window
  // Reading a row, with the second as the example: the load costs 8, its delay slot 1, and the
  // next instruction is free. The one after touches register 8 and is still free, but it closes
  // the window, so the following two cost 1 each although three of the five free slots were never
  // used.
  const std::vector<ScoreboardCase> cases = {
      {"lone load lends five free instructions after its delay slot; a delay slot reading the register costs its cycle",
       {{Op::LoadWord, 8, R(29), 8}, {Op::Step, 0, R(8), 1}, S0, S0, S0, S0, S0, S1}},
      {"touching the loaded register ends the window after its own free cycle",
       {{Op::LoadWord, 8, R(29), 8}, S1, S0, {Op::Step, 0, R(2) | R(8), 0}, S1, S1}},
      {"a load straight after a load to the same register costs 1 + 5 and only the second gets a window",
       {{Op::LoadWord, 8, R(29), 8}, {Op::LoadWord, 8, R(29), 6}, S1, S0, S0, S0, S0, S0, S1}},
      {"a load straight after a load to another register costs 1 + 5 and ends the first",
       {{Op::LoadWord, 8, R(29), 8}, {Op::LoadWord, 9, R(29), 6}, S1, {Op::Step, 0, R(8), 0}, S0, S0, S0, S0, S1}},
      {"bit 0 of a mask ends no window",
       {{Op::LoadWord, 8, R(29), 8}, S1, {Op::Step, 0, 1, 0}, {Op::Step, 0, 1, 0}, {Op::Step, 0, 1, 0},
        {Op::Step, 0, 1, 0}, {Op::Step, 0, 1, 0}, {Op::Step, 0, 1, 1}}},
      {"halfword and LWL loads follow the word rules",
       {{Op::LoadHalf, 8, R(29), 8}, {Op::Lwl, 9, R(29) | R(9), 6}, S1, S0, S0, S0, S0, S0, S1}},
      {"a load inside a window consumes one slot and ends the window",
       {{Op::LoadWord, 8, R(29), 8}, S1, S0, {Op::LoadWord, 10, R(29), 7}, S1, S0, S0, S0, S0, S0, S1}},
  };
  for (const auto& c : cases) {
    // All cases share one test body, so the fixture is set up again by hand. Otherwise a window
    // left open by one case would make the first instructions of the next one cheaper.
    SetUp();
    run(c);
  }
}

// Looks at the scoreboard fields behind the charges. The step is the second load's delay slot: it
// turns the pending load into the active one with 5 free instructions, and load_pending goes back
// to 32, one past the last register number, meaning none.
TEST_F(Scoreboard, WindowsAreTrackedPerRegister) {
  psx_cyc_load_word(&cpu, kRam, 8, R(29));
  psx_cyc_load_word(&cpu, kRam, 9, R(29));
  psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cpu.load_countdown[8], 0) << "the superseded load must get no window";
  EXPECT_EQ(cpu.load_countdown[9], 5);
  EXPECT_EQ(cpu.load_active, 9);
  EXPECT_EQ(cpu.load_prev, 9);
  EXPECT_EQ(cpu.load_pending, 32);
}

TEST_F(Scoreboard, LoadDelayOffChargesLoadsNothingAndKeepsTheScoreboardEmpty) {
  // The fixture's SetUp switches the model back on for the next test, so nothing has to be
  // restored here.
  g_psx_load_delay = 0;
  run({"model off",
       {{Op::LoadWord, 8, R(29), 0}, {Op::Step, 0, R(8), 1}, {Op::LoadHalf, 9, R(29), 0}, {Op::Step, 0, 0, 1},
        {Op::Step, 0, 0, 1}, {Op::Lwl, 8, R(8), 0}, {Op::Step, 0, 0, 1}}});
  for (uint8_t w : cpu.load_countdown) EXPECT_EQ(w, 0);
  EXPECT_EQ(cpu.load_active, 0);
  EXPECT_EQ(cpu.load_pending, 32);
}

// With 2 MiB of RAM the addresses wrap: 0x80200100 and 0x00600100 both reduce to offset 0x100. The
// halfword at 0x102 is the upper half of the word, 0x4433.
TEST_F(Scoreboard, FastLoadsReadLittleEndianRamThroughTheMirrors) {
  psx_write_word(0x00000100u, 0x44332211u);
  EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80200100u, 8, 0), 0x44332211u);
  EXPECT_EQ(psx_cyc_load_half(&cpu, 0xA0000102u, 8, 0), 0x4433u);
  EXPECT_EQ(psx_cyc_load_word(&cpu, 0x00600100u, 8, 0), 0x44332211u);
}

// ---- unaligned merges ------------------------------------------------------

TEST_F(CoreMachine, UnalignedMergesByByteOffset) {
  // In memory the bytes of m run 11 22 33 44 from the lowest address. At offset 1, LWL puts bytes
  // 0 and 1 at the top of the register, giving 0x2211CCDD, and LWR puts bytes 1 to 3 at the
  // bottom, giving 0xAA443322.
  const uint32_t m = 0x44332211u, reg = 0xAABBCCDDu;
  struct Row {
    uint32_t k, lwl, lwr, swl, swr;
  };
  const Row rows[] = {
      {0, 0x11BBCCDDu, 0x44332211u, 0x443322AAu, 0xAABBCCDDu},
      {1, 0x2211CCDDu, 0xAA443322u, 0x4433AABBu, 0xBBCCDD11u},
      {2, 0x332211DDu, 0xAABB4433u, 0x44AABBCCu, 0xCCDD2211u},
      {3, 0x44332211u, 0xAABBCC44u, 0xAABBCCDDu, 0xDD332211u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.k);
    uint32_t a = 0x80000200u + r.k;
    psx_write_word(0x80000200u, m);
    EXPECT_EQ(psx_lwl(&cpu, a, reg, 8, 0), r.lwl);
    EXPECT_EQ(psx_lwr(&cpu, a, reg, 8, 0), r.lwr);
    psx_swl(&cpu, a, reg);
    EXPECT_EQ(psx_read_word(0x80000200u), r.swl);
    // SWL has just changed the word, so it is put back before SWR; each expected value assumes m
    // as the old contents.
    psx_write_word(0x80000200u, m);
    psx_swr(&cpu, a, reg);
    EXPECT_EQ(psx_read_word(0x80000200u), r.swr);
  }
}

TEST_F(CoreMachine, UnalignedPairsMoveAWordAcrossTwoAlignedWords) {
  const uint8_t bytes[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  for (uint32_t i = 0; i < 8; i++) psx_write_byte(0x80000300u + i, bytes[i]);
  // LWR at offset 1 fills the low three bytes, giving 0xFF332211, and LWL at the next word's first
  // byte supplies the top one, 0x44. The second call gets the first one's result as its old
  // register value.
  uint32_t v = psx_lwr(&cpu, 0x80000301u, 0xFFFFFFFFu, 8, 0);
  v = psx_lwl(&cpu, 0x80000304u, v, 8, R(8));
  EXPECT_EQ(v, 0x44332211u);

  // The stores mirror this: SWR writes AA BB CC at 0x301 to 0x303 and SWL writes DD at 0x304. The
  // bytes on either side must survive.
  psx_swr(&cpu, 0x80000301u, 0xDDCCBBAAu);
  psx_swl(&cpu, 0x80000304u, 0xDDCCBBAAu);
  const uint8_t want[8] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x55, 0x66, 0x77};
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(psx_read_byte(0x80000300u + i), want[i]) << i;
}

// ---- multiply, divide, RFE ----------------------------------------------------

TEST(MulDivResults, PublishedResultsIncludingTheHostFaultingCases) {
  struct Row {
    const char* what;
    void (*op)(CPUState*, uint32_t, uint32_t);
    uint32_t rs, rt, lo, hi;
  };
  // Signed division by zero gives LO = -1 for a dividend of zero or more and 1 for a negative one,
  // with the dividend in HI. MULT of 0x80000000 by 2 is -2^32, hence LO 0 and HI all ones.
  const Row rows[] = {
      {"DIV positive by zero", psx_op_div, 5, 0, 0xFFFFFFFFu, 5},
      {"DIV zero by zero", psx_op_div, 0, 0, 0xFFFFFFFFu, 0},
      {"DIV negative by zero", psx_op_div, (uint32_t)-7, 0, 1, (uint32_t)-7},
      {"DIV overflow", psx_op_div, 0x80000000u, (uint32_t)-1, 0x80000000u, 0},
      {"DIV truncates towards zero", psx_op_div, (uint32_t)-7, 2, (uint32_t)-3, (uint32_t)-1},
      {"DIV remainder takes the dividend's sign", psx_op_div, 7, (uint32_t)-2, (uint32_t)-3, 1},
      {"DIVU by zero", psx_op_divu, 0x80000000u, 0, 0xFFFFFFFFu, 0x80000000u},
      {"DIVU is unsigned", psx_op_divu, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
      {"MULT signed", psx_op_mult, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0},
      {"MULT mixed signs", psx_op_mult, 0x80000000u, 2, 0, 0xFFFFFFFFu},
      {"MULTU unsigned", psx_op_multu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFEu},
  };
  for (const Row& r : rows) {
    CPUState cpu{};
    r.op(&cpu, r.rs, r.rt);
    EXPECT_EQ(cpu.lo, r.lo) << r.what;
    EXPECT_EQ(cpu.hi, r.hi) << r.what;
  }
}

// Bits 2 to 5 move down to bits 0 to 3 while bits 4 and 5 keep their value: 0x3C becomes 0x3F, and
// 0x0C becomes 0x03. Bits above the stack pass through, as 0x10000030 shows.
TEST(RfeResult, PopsTheModeStackKeepingTheOldestPair) {
  EXPECT_EQ(psx_rfe_sr(0x3Cu), 0x3Fu);
  EXPECT_EQ(psx_rfe_sr(0x0Cu), 0x03u);
  EXPECT_EQ(psx_rfe_sr(0x10000030u), 0x1000003Cu);
}

}  // namespace
