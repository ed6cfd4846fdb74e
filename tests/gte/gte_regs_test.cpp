// Register moves: canonical forms of every data and control register, the
// derived registers (IRGB/ORGB, LZCR, SXYP), FLAG writes, canonicalisation
// of words stored behind the accessors' back, and command entry.
#include <cstring>

#include "runtime/core/psx_cycles.h"
#include "tests/gte/gte_fixture.h"

namespace gtetest {
namespace {

// One move: the word written to reg, and the word a later read must return.
struct RegCase {
  uint8_t reg;
  uint32_t write;
  uint32_t read;
};

TEST(GteDataRegs, WriteThenReadGivesCanonicalForm) {
  const RegCase cases[] = {
      {VXY0, 0x80017FFF, 0x80017FFF}, {VZ0, 0x00018000, 0xFFFF8000}, {VZ1, 0x12347FFF, 0x00007FFF},
      {VZ2, 0x0000FFFF, 0xFFFFFFFF},  {RGBC, 0xDEADBEEF, 0xDEADBEEF}, {OTZ, 0x00018000, 0x00008000},
      {IR0, 0x00018001, 0xFFFF8001},  {IR1, 0x00018000, 0xFFFF8000},  {IR3, 0xFFFF7FFF, 0x00007FFF},
      {SXY0, 0x80008000, 0x80008000}, {SZ1, 0x00018000, 0x00008000},  {SZ3, 0xFFFFFFFF, 0x0000FFFF},
      {RGB1, 0x01020304, 0x01020304}, {RES1, 0xCAFEF00D, 0xCAFEF00D}, {MAC0, 0x80000000, 0x80000000},
      {MAC2, 0xFFFFFFFF, 0xFFFFFFFF}, {LZCS, 0x00F00000, 0x00F00000}, {32, 0x12345678, 0},
  };
  for (const RegCase& k : cases) {
    // A fresh record per case keeps one register's write from affecting the next through the
    // derived registers.
    Gte g;
    g.d(k.reg, k.write);
    EXPECT_EQ(g.d(k.reg), k.read) << "data register " << int(k.reg);
    // Number 32 is past the last register, so that case checks only that the accessor reads 0 and
    // never indexes cop2d with it.
    if (k.reg < 32) {
      EXPECT_EQ(g.cpu.cop2d[k.reg], k.read) << "word of data register " << int(k.reg);
    }
  }
}

TEST(GteDataRegs, ScreenFifoPushThroughSxyp) {
  Gte g;
  g.d(SXYP, 0xA);
  g.d(SXYP, 0xB);
  g.d(SXYP, 0xC);
  // Three pushes fill the queue, oldest first: each write moves SXY1 to SXY0 and SXY2 to SXY1,
  // then stores the new word in SXY2.
  EXPECT_EQ(g.d(SXY0), 0xAu);
  EXPECT_EQ(g.d(SXY1), 0xBu);
  EXPECT_EQ(g.d(SXY2), 0xCu);
  EXPECT_EQ(g.d(SXYP), 0xCu);
  // Writing SXY2 directly does not push, but SXYP follows it.
  g.d(SXY2, 0xD);
  EXPECT_EQ(g.d(SXY0), 0xAu);
  EXPECT_EQ(g.d(SXY1), 0xBu);
  EXPECT_EQ(g.d(SXYP), 0xDu);
}

TEST(GteDataRegs, ColourConversionRegisters) {
  Gte g;
  g.d(IRGB, 0xFFFF);  // bit 15 is not stored
  // Each five-bit field is shifted left by 7 on its way to IR1..IR3, so 31 becomes 0x0F80.
  EXPECT_EQ(g.d(IR1), 0x0F80u);
  EXPECT_EQ(g.d(IR2), 0x0F80u);
  EXPECT_EQ(g.d(IR3), 0x0F80u);
  EXPECT_EQ(g.d(IRGB), 0x7FFFu);
  EXPECT_EQ(g.d(ORGB), 0x7FFFu);

  // Three different fields show the order: the lowest five bits go to IR1, the middle to IR2 and
  // the top to IR3.
  g.d(IRGB, (3u << 10) | (17u << 5) | 9u);
  EXPECT_EQ(g.d(IR1), 9u << 7);
  EXPECT_EQ(g.d(IR2), 17u << 7);
  EXPECT_EQ(g.d(IR3), 3u << 7);

  // Each of IR1..IR3 shifted right 7 and clamped to 0..31.
  struct { int32_t ir1, ir2, ir3; uint32_t orgb; } conv[] = {
      {-1, 0, 0, 0},
      {0x7FFF, 0, 0, 31},
      {0x0100, 0x0FFF, 0x0080, 2u | (31u << 5) | (1u << 10)},
      {0x007F, -0x8000, 0x1000, 0u | (0u << 5) | (31u << 10)},
  };
  // In the third case 0x0100 >> 7 is 2, 0x0FFF >> 7 is 31 and 0x0080 >> 7 is 1. In the last,
  // 0x1000 >> 7 is 32 and clamps to 31, while the negative IR2 clamps to 0.
  for (const auto& k : conv) {
    g.ir(k.ir1, k.ir2, k.ir3);
    EXPECT_EQ(g.d(ORGB), k.orgb) << k.ir1 << "," << k.ir2 << "," << k.ir3;
    EXPECT_EQ(g.d(IRGB), k.orgb);
    // The stored word must follow the IR writes too, not only the value computed by the accessor.
    EXPECT_EQ(g.cpu.cop2d[IRGB], k.orgb);
  }
}

TEST(GteDataRegs, DerivedRegistersIgnoreWrites) {
  Gte g;
  g.ir(0x0100, 0x0200, 0x0300);
  g.d(LZCS, 0x00010000);
  CPUState before = g.cpu;
  g.d(ORGB, 0x1234);
  g.d(LZCR, 7);
  // Comparing the whole data bank also catches a write that leaks into IR1..IR3 or LZCS.
  EXPECT_EQ(std::memcmp(before.cop2d, g.cpu.cop2d, sizeof before.cop2d), 0);
  EXPECT_EQ(g.d(ORGB), 2u | (4u << 5) | (6u << 10));
  // 0x00010000 has its top set bit at 16, which leaves 15 zeros above it.
  EXPECT_EQ(g.d(LZCR), 15u);
}

// The count is of leading bits equal to bit 31, so ones count for a negative word: 0xFFFF0001
// gives 16. All zeros and all ones both give 32.
TEST(GteDataRegs, LeadingBitCount) {
  const struct { uint32_t lzcs, lzcr; } cases[] = {
      {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}, {0x40000000, 1}, {0xBFFFFFFF, 1},
      {0x00FFFFFF, 8}, {0xFF000000, 8}, {0xFFFF0001, 16}, {0x7FFFFFFF, 1}, {0xFFFFFFFE, 31},
  };
  for (const auto& k : cases) {
    Gte g;
    g.d(LZCS, k.lzcs);
    EXPECT_EQ(g.d(LZCR), k.lzcr) << std::hex << k.lzcs;
    EXPECT_EQ(g.cpu.cop2d[LZCR], k.lzcr);
  }
}

TEST(GteCtrlRegs, SixteenBitRegistersAreSignExtended) {
  const uint8_t sext[] = {RT33, L33, LB3, H, DQA, ZSF3, ZSF4};
  // The loop stops before 31 because FLAG follows a rule of its own, tested below.
  for (uint8_t r = 0; r < 31; ++r) {
    Gte g;
    g.c(r, 0x0000FFFF);
    bool is_sext = false;
    for (uint8_t s : sext) is_sext |= s == r;
    EXPECT_EQ(g.c(r), is_sext ? 0xFFFFFFFFu : 0x0000FFFFu) << "control register " << int(r);
    // With bit 15 clear, a sign-extended register must also drop the upper half that was written,
    // so 0x1234 disappears.
    g.c(r, 0x12347FFF);
    EXPECT_EQ(g.c(r), is_sext ? 0x00007FFFu : 0x12347FFFu) << "control register " << int(r);
  }
  Gte g;
  g.c(32, 5);
  EXPECT_EQ(g.c(32), 0u);
}

// Bit 31 is computed from the other bits and never taken from the write: 0x80000000 reads back as
// 0, while 0x2000 alone turns it on.
TEST(GteCtrlRegs, FlagWriteKeepsBits12To30AndDerivesBit31) {
  const struct { uint32_t write, read; } cases[] = {
      {0x00000FFF, 0},          {0x00001000, 0x00001000}, {0x00002000, 0x80002000},
      {0x00080000, 0x00080000}, {0x00040000, 0x80040000}, {0x80000000, 0},
      {0x00700000, 0x00700000},  // colour and IR3 saturation are not error bits
      {0x00800000, 0x80800000},  // IR2 saturation is
      {0xFFFFFFFF, 0xFFFFF000},
  };
  for (const auto& k : cases) {
    Gte g;
    g.c(FLAG, k.write);
    EXPECT_EQ(g.c(FLAG), k.read) << std::hex << k.write;
  }
}

TEST(GteCanonical, WordsStoredDirectlyAreRepairedByTheNextWrite) {
  Gte g;
  g.cpu.cop2d[VZ0] = 0x00018000;
  g.cpu.cop2d[IR2] = 0x00010001;
  g.cpu.cop2d[SZ2] = 0xFFFF1234;
  g.cpu.cop2d[OTZ] = 0xFFFF0001;
  g.cpu.cop2d[SXY2] = 0x00050006;
  g.cpu.cop2d[SXYP] = 0x99999999;
  g.cpu.cop2d[IRGB] = 0x55555555;
  g.cpu.cop2d[LZCS] = 0x00000001;
  g.cpu.cop2d[LZCR] = 0;
  g.cpu.cop2c[H] = 0x0000FFFF;
  g.cpu.cop2c[ZSF4] = 0x00018000;
  g.cpu.cop2c[FLAG] = 0x00000FFF;  // FLAG is left alone

  // Reads already return canonical values and change nothing.
  EXPECT_EQ(g.d(VZ0), 0xFFFF8000u);
  EXPECT_EQ(g.d(SXYP), 0x00050006u);
  EXPECT_EQ(g.d(LZCR), 31u);
  EXPECT_EQ(g.c(H), 0xFFFFFFFFu);
  // The raw word still has its stray bit, so the read computed its result without storing it.
  EXPECT_EQ(g.cpu.cop2d[VZ0], 0x00018000u);

  // The register written is unrelated to those damaged above: one data write repairs both banks,
  // FLAG excepted.
  g.d(RES1, 0);
  const struct { uint32_t* word; uint32_t value; } expect[] = {
      {&g.cpu.cop2d[VZ0], 0xFFFF8000}, {&g.cpu.cop2d[IR2], 1},         {&g.cpu.cop2d[SZ2], 0x1234},
      {&g.cpu.cop2d[OTZ], 1},          {&g.cpu.cop2d[SXYP], 0x00050006}, {&g.cpu.cop2d[IRGB], 0},
      {&g.cpu.cop2d[ORGB], 0},         {&g.cpu.cop2d[LZCR], 31},       {&g.cpu.cop2c[H], 0xFFFFFFFF},
      {&g.cpu.cop2c[ZSF4], 0xFFFF8000}, {&g.cpu.cop2c[FLAG], 0x00000FFF},
  };
  // IRGB and ORGB become 0 because they are rebuilt from the repaired IR registers, where IR2 = 1
  // shifts down to 0.
  for (const auto& e : expect) EXPECT_EQ(*e.word, e.value) << "word index " << (e.word - g.cpu.cop2d);

  // The same repair after a state load.
  Gte h;
  h.cpu.cop2d[IR1] = 0x00017FFF;
  h.cpu.cop2c[DQA] = 0x00008000;
  gte_canonicalize_cpu_state(&h.cpu);
  EXPECT_EQ(h.cpu.cop2d[IR1], 0x7FFFu);
  // IR1 is cut to 0x7FFF before IRGB is derived from it, and 0x7FFF >> 7 clamps to 31.
  EXPECT_EQ(h.cpu.cop2d[IRGB], 31u);
  EXPECT_EQ(h.cpu.cop2c[DQA], 0xFFFF8000u);
}

TEST(GteCanonical, CommandLeavesEveryWordCanonical) {
  // After a command, reading any register through the accessor gives the
  // word itself: the pack step wrote canonical forms.
  Gte g;
  g.identity_rt();
  g.v(0, -0x123, 0x456, -0x789);
  g.c(TRZ, 0x3000);
  g.c(H, 0xF000);
  g.c(DQA, 0x8123);
  g.c(DQB, 0x01234567);
  g.d(RGBC, rgb(0x80, 0x90, 0xA0, 0x3C));
  g.d(LZCS, 0xFFF00000);
  g.run(cmdw(CMD_RTPS));
  g.run(cmdw(CMD_NCDS));
  for (uint8_t r = 0; r < 32; ++r) {
    EXPECT_EQ(g.d(r), g.cpu.cop2d[r]) << "data register " << int(r);
    EXPECT_EQ(g.c(r), g.cpu.cop2c[r]) << "control register " << int(r);
  }
  // 0xFFF00000 starts with twelve ones, and neither command disturbs the count.
  EXPECT_EQ(g.d(LZCR), 12u);
  EXPECT_EQ(g.c(H), 0xFFFFF000u);
}

// The same rules hold for the GTEState accessors, which work without a CPUState.
TEST(GteRecordRules, RecordAccessorsMatchTheWordAccessors) {
  GTEState s{};
  gte_mtc2(&s, VZ0, 0x00018000);
  EXPECT_EQ(gte_mfc2(&s, VZ0), 0xFFFF8000u);
  gte_mtc2(&s, SXYP, 1);
  gte_mtc2(&s, SXYP, 2);
  EXPECT_EQ(s.SXY1, 1u);
  EXPECT_EQ(gte_mfc2(&s, SXYP), 2u);
  gte_mtc2(&s, IRGB, 0x7FFF);
  EXPECT_EQ(s.IR2, 0x0F80);
  gte_ctc2(&s, H, 0xFFFF);
  EXPECT_EQ(gte_cfc2(&s, H), 0xFFFFFFFFu);
  // The record keeps H as a positive value; the sign extension appears only when the register is
  // read.
  EXPECT_EQ(s.H, 0xFFFF);
  gte_ctc2(&s, FLAG, 0x2000);
  EXPECT_EQ(s.FLAG, 0x80002000u);
  gte_mtc2(&s, IR1, 5);  // a data write keeps FLAG
  EXPECT_EQ(s.FLAG, 0x80002000u);
}

// psx_hle_gte_execute takes the same command word but leaves gte_ready untouched, while run() sets
// it to 22 for RTPT after the counter reset.
TEST(GteEntry, LatencyIsChargedOnlyByTheTimedEntry) {
  psx_cycles_reset_for_boot();  // the ready time counts from the cycle counter, which earlier tests moved
  Gte g;
  g.run(cmdw(CMD_RTPT));
  EXPECT_EQ(g.cpu.gte_ready, 22u);
  Gte h;
  psx_hle_gte_execute(&h.cpu, cmdw(CMD_RTPT));
  EXPECT_EQ(h.cpu.gte_ready, 0u);
}

TEST(GteEntry, ProjectionHookCanRestoreRotationAndTranslation) {
  // These are static because a lambda converted to a plain function pointer cannot capture locals.
  static int calls;
  static int restore;
  // Static values outlast the test body, so a repeated run in the same process needs the count
  // cleared.
  calls = 0;
  g_psx_projection_command = [](CPUState* cpu, uint32_t) -> int {
    ++calls;
    cpu->cop2c[TRZ] = 0x400;  // a replayed pose for this one command
    // A nonzero result asks the entry to put the registers back after the command.
    return restore;
  };
  for (int r = 0; r <= 1; ++r) {
    restore = r;
    Gte g;
    g.identity_rt();
    g.c(H, 0x200);
    g.run(cmdw(CMD_RTPS));
    // The vertex is zero, so the depth is TRZ itself. It is 0x400 in both rounds, which shows that
    // the hook's value was used even when it is restored afterwards.
    EXPECT_EQ(g.d(SZ3), 0x400u);
    EXPECT_EQ(g.c(TRZ), r ? 0u : 0x400u);
    g.run(cmdw(CMD_NCLIP));  // not a projection: no call
  }
  // Two rounds with one projection each; a call from NCLIP would raise the count.
  EXPECT_EQ(calls, 2);
  // The hook is global, so leaving it set would change TRZ in projections run by later tests.
  g_psx_projection_command = nullptr;
}

TEST(GteEntry, UndefinedCommandIsNotRun) {
  GTEState s{};
  s.MAC1 = 77;
  for (uint32_t cmd : {0x00u, 0x02u, 0x1Au, 0x3Cu}) {
    // The result -1 tells the caller that nothing ran, and MAC1 stands in for the registers a
    // command would overwrite.
    EXPECT_EQ(gte_run_command(&s, cmd), -1);
    EXPECT_EQ(s.MAC1, 77);
  }
}

// The machine runs past an undefined command as the console does: every
// register, data and control, stays as it was.
TEST(GteEntry, TheMachineRunsPastAnUndefinedCommand) {
  for (uint32_t cmd : {0x00u, 0x1Au, 0x3Bu}) {
    Gte g;
    g.identity_rt();
    g.v(0, 10, 20, 30);
    g.ir(1, 2, 3);
    // The copy is taken after the setup, so the banks hold nonzero values whose loss would show.
    const CPUState before = g.cpu;
    g.run(cmdw(cmd));
    // Only the two register banks are compared, so the test says nothing about other CPUState
    // fields such as timing.
    EXPECT_EQ(std::memcmp(before.cop2d, g.cpu.cop2d, sizeof before.cop2d), 0) << cmd;
    EXPECT_EQ(std::memcmp(before.cop2c, g.cpu.cop2c, sizeof before.cop2c), 0) << cmd;
  }
}

}  // namespace
}  // namespace gtetest
