// The dirty-RAM interpreter and its executor on small hand-assembled
// fixtures: the instruction guard, refusals, the exception sentinel,
// acceptance of clean addresses, fetches through the memory map, an
// exception in a delay slot, overflow, and span runs.
#include <cstdlib>

#include "runtime/core/interp_neighbours.h"
#include "tests/interp/interp_fixture.h"

namespace {

using namespace mips;
// Register numbers for the encoders and for indexing cpu.gpr. T1 + 1, register 10, is used further
// down as well.
constexpr uint32_t T0 = 8, T1 = 9, V0 = 2, RA = 31;
constexpr uint32_t kCode = 0x80100000u;  // overlay region: run-time code

class Interp : public InterpMachine {};

TEST_F(Interp, TightLoopYieldsAtTheInstructionGuardWithPcAtTheNextInstruction) {
  // The branch sits at kCode + 4 and counts words from its delay slot: kCode + 8 - 2 * 4 = kCode,
  // so the loop has no exit of its own and only the guard can end it.
  put(kCode, {addiu(T0, T0, 1), beq(0, 0, -2), nop});
  uint64_t yields = g_dirty_ram_guard_yields;
  // Running into the guard still counts as a handled dispatch, so the result is 1. The pc left
  // behind is where the next dispatch resumes.
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  EXPECT_EQ(cpu.pc, kCode);
  // Each pass adds 1 to T0 and uses two counts of the guard, although it covers three words: the
  // branch and its delay slot are counted together.
  EXPECT_EQ(cpu.gpr[T0], DIRTY_RAM_GUARD_INSNS / 2);
  EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
  // Both markers must be back at 0 on this early exit too, not just after an ordinary return.
  EXPECT_EQ(g_dirty_interp_active, 0);
  EXPECT_EQ(g_exec_phase, 0);
}

TEST_F(Interp, RefusedFirstInstructionRefusesTheDispatchAndChangesNothing) {
  // Primary opcode 0x10 with rs = 1. As the first word of the block, it is refused before anything
  // has run, so the caller gets 0 and the run counters stay put.
  put(kCode, {0x40200000u});  // a COP0 move the CPU does not define
  uint64_t blocks = g_dirty_ram_blocks_run, insns = g_dirty_ram_insns_run;
  EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 0);
  EXPECT_EQ(g_dirty_ram_blocks_run, blocks);
  EXPECT_EQ(g_dirty_ram_insns_run, insns);
  EXPECT_STREQ(g_unsupported_reason, "COP0 op");
  EXPECT_EQ(g_dirty_interp_active, 0);
}

TEST_F(Interp, RefusalAfterExecutedInstructionsEndsTheRunAsAReturn) {
  struct Case {
    const char* name;
    std::initializer_list<uint32_t> code;
    const char* reason;
    uint32_t sr;
  };
  // Each program starts with an addiu, so the refusal comes after one completed instruction and T0
  // = 1 proves that its effect is kept. The COP2 case sets SR bit 30 because without it the word
  // would raise coprocessor-unusable instead of being refused. In the last case the jump is not
  // completed either: its slot holds another branch.
  const Case cases[] = {
      {"REGIMM rt 2", {addiu(T0, T0, 1), i(0x01, 0, 2, 0)}, "REGIMM rt", 0},
      {"COP0 rs 1", {addiu(T0, T0, 1), 0x40200000u}, "COP0 op", 0},
      {"COP2 rs 8", {addiu(T0, T0, 1), 0x49000000u}, "COP2 op", 0x40000000u},
      {"branch in a jump's slot", {addiu(T0, T0, 1), j(kCode + 0x40), beq(0, 0, 4)}, "control-transfer in delay slot", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set-up is repeated so that no register, RAM content or page mark carries over between cases.
    // SR and the code must therefore be written after it.
    SetUp();
    cpu.cop0[PSX_COP0_SR] = c.sr;
    put(kCode, c.code);
    uint64_t mid = g_dirty_ram_unsupported_midblock;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    // With work already done the dispatch cannot report 0, so it returns 1 with pc 0, and the
    // reason survives only in the counter and the string checked below.
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[T0], 1u);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, mid + 1);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, c.reason);
  }
}

TEST_F(Interp, ExceptionSentinelIsNeverExecuted) {
  // A real instruction is placed at the sentinel so that executing it would show up in T0 and in
  // the instruction count.
  put(PSX_EXCEPTION_SENTINEL, {addiu(T0, T0, 1)});
  uint64_t insns = g_dirty_ram_insns_run;
  // A non-zero start value makes the pc of 0 below a result of the dispatch and not a leftover.
  cpu.pc = 0x1234;
  EXPECT_EQ(dirty_ram_dispatch(&cpu, PSX_EXCEPTION_SENTINEL, 0), 1);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_dirty_ram_insns_run, insns);
  EXPECT_EQ(cpu.gpr[T0], 0u);
}

TEST_F(Interp, CleanAddressesAreAcceptedOnlyAboveTheImage) {
  // Code copied in by the host pointer: no store marks the pages.
  const uint32_t code[] = {addiu(T0, T0, 1), jr(RA), nop};
  // The first address is a clean page in the kernel area, the second lies above the overlay floor
  // of 0x98000 set by the fixture. The last two are not RAM at all.
  struct Case {
    uint32_t addr;
    int accepted;
  } cases[] = {{0x80001000u, 0}, {0x80120000u, 1}, {0x9F000000u, 0}, {0xBFC00000u, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    SetUp();
    // The mask lets only RAM addresses through: 0x80120000 gives 0, while 0x9F000000 gives
    // 0x1F000000 and must not be folded into a RAM offset.
    if ((c.addr & 0x1F800000u) == 0) std::memcpy(memory_get_ram_ptr() + (c.addr & 0x1FFFFFu), code, sizeof code);
    cpu.gpr[RA] = 0x80200000u;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, c.addr, 0), c.accepted);
    // The expected result doubles as the expected T0, since an accepted run executes the addiu
    // exactly once and a refused one never does.
    EXPECT_EQ(cpu.gpr[T0], (uint32_t)c.accepted);
  }
}

TEST_F(Interp, FetchGoesThroughTheMemoryMapAndRefusesEverythingElse) {
  // Each region gets its own byte pattern, so a fetch from the wrong region gives a wrong word.
  // The bytes are read little-endian: 11 22 33 44 becomes 0x44332211.
  std::memcpy(memory_get_ram_ptr() + 0x10, "\x11\x22\x33\x44", 4);
  std::memcpy(memory_get_scratchpad_ptr() + 8, "\x55\x66\x77\x88", 4);
  std::memcpy(memory_get_bios_rom_ptr() + 0x180, "\x99\xAA\xBB\xCC", 4);
  uint32_t arena = psx_mod_memory_alloc(8, 4);
  ASSERT_NE(arena, 0u);
  uint32_t used = 0;
  std::memcpy(memory_get_mod_memory_ptr(&used) + (arena - PSX_MOD_MEMORY_BASE), "\x01\x02\x03\x04", 4);
  // The scratchpad is refused even though it holds data, because code cannot be fetched from it.
  // The word at arena + 8 is just past the 8 bytes allocated, and 0x80000012 is RAM but not
  // word-aligned.
  struct Case {
    uint32_t pc;
    int ok;
    uint32_t word;
  } cases[] = {
      {0x80200010u, 1, 0x44332211u},  // RAM mirror
      {0xA0000010u, 1, 0x44332211u},  {0x1F800008u, 0, 0}, {0xBFC00180u, 1, 0xCCBBAA99u},
      {arena, 1, 0x04030201u},        {arena + 8, 0, 0},              {0x1F801070u, 0, 0},
      {0x1F800400u, 0, 0},            {0xFFFE0130u, 0, 0},            {0x80000012u, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t w = 0;
    EXPECT_EQ(interp_fetch(c.pc, &w), c.ok) << std::hex << c.pc;
    if (c.ok) {
      EXPECT_EQ(w, c.word) << std::hex << c.pc;
    }
  }
}

TEST_F(Interp, AddressErrorInADelaySlotReportsTheBranchAndTheDelayBit) {
  // The load reads address 0 + 1, which is not word-aligned, and sits in the slot of a taken
  // branch. EPC must name the branch so that a return from the handler runs both again.
  put(kCode, {beq(0, 0, 4), lw(T1, 1, 0)});
  cpu.cop0[PSX_COP0_SR] = 0x1;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  EXPECT_EQ(cpu.pc, 0x80000080u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
  // Register 8 of COP0 holds the bad address, here 1.
  EXPECT_EQ(cpu.cop0[8], 1u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x80000000u | (4u << 2));
  // Exception entry shifts the low mode bits left by two: 0x01 becomes 0x04, which leaves
  // interrupts off and the old enable bit saved one level up.
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3Fu, 0x04u);
}

// The exceptions the executor raises itself, with EPC, CAUSE (the
// coprocessor number in bits 28-29 for coprocessor-unusable) and the SR
// mode stack pushed.
TEST_F(Interp, CoprocessorReservedAndFetchExceptions) {
  // CU0 and CU2 are the SR enable bits of coprocessors 0 and 2, and KUC is the current user-mode
  // bit.
  constexpr uint32_t CU0 = 1u << 28, CU2 = 1u << 30, KUC = 2u;
  struct Case {
    const char* name;
    std::initializer_list<uint32_t> code;
    uint32_t sr, epc, cause;  // cause: code and CE bits (0: no exception, the run goes on)
  } cases[] = {
      {"COP0 in user mode", {0x40086000u}, KUC, kCode, 11u << 2},
      {"COP0 in user mode with CU0", {0x40086000u}, KUC | CU0, 0, 0},
      {"COP0 in kernel mode", {0x40086000u}, 0, 0, 0},
      {"COP1", {0x44000000u}, 0, kCode, 1u << 28 | 11u << 2},
      {"COP1 enabled: nothing answers", {0x44000000u}, 1u << 29, 0, 0},
      {"COP2 without CU2", {0x4A180001u}, 0, kCode, 2u << 28 | 11u << 2},
      {"MFC2 without CU2", {0x48086000u}, 0, kCode, 2u << 28 | 11u << 2},
      {"LWC2 without CU2", {0xC8000000u}, 0, kCode, 2u << 28 | 11u << 2},
      {"SWC2 without CU2", {0xE8000000u}, 0, kCode, 2u << 28 | 11u << 2},
      {"COP3", {0x4C000000u}, 0, kCode, 3u << 28 | 11u << 2},
      {"LWC0 in user mode", {0xC0000000u}, KUC, kCode, 11u << 2},
      {"LWC1", {0xC4000000u}, CU2, kCode, 1u << 28 | 11u << 2},
      {"LWC3", {0xCC000000u}, CU2, kCode, 3u << 28 | 11u << 2},
      {"SWC1", {0xE4000000u}, CU2, kCode, 1u << 28 | 11u << 2},
      {"SWC3", {0xEC000000u}, CU2, kCode, 3u << 28 | 11u << 2},
      {"reserved primary opcode", {0xFC000000u}, CU2, kCode, 10u << 2},
      {"reserved in a delay slot", {beq(0, 0, 4), 0x7C000000u}, CU2, kCode, 0x80000000u | 10u << 2},
      {"jump into the scratchpad", {jr(T1), nop}, CU2, 0x1F800010u, 6u << 2},
      {"jump to an I/O register", {jr(T1 + 1), nop}, CU2, 0xBF801820u, 6u << 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put(kCode, c.code);
    // A return placed right behind the case's code gives the cases that raise nothing a way to
    // end.
    put(kCode + 4 * c.code.size(), {jr(RA), nop});
    cpu.gpr[RA] = 0x80200000u;
    // Jump targets for the last two cases. There the fetch itself fails, so EPC is the target and
    // not the address of the jump.
    cpu.gpr[T1] = 0x1F800010u;
    cpu.gpr[T1 + 1] = 0xBF801820u;
    cpu.cop0[PSX_COP0_SR] = c.sr | 0x1;
    cpu.cop0[PSX_COP0_CAUSE] = 0x30000000u;  // a stale coprocessor number
    dirty_ram_dispatch(&cpu, kCode, 0);
    if (!c.cause) {
      EXPECT_NE(cpu.pc, 0x80000080u);
      continue;
    }
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], c.epc);
    // The coprocessor number is compared only for code 11. There the stale 3 set above must have
    // been replaced, even by 0 for coprocessor 0.
    const uint32_t ce = (c.cause >> 2 & 31u) == 11 ? 0x30000000u : 0;
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & (0x8000007Cu | ce), c.cause);
    // In user mode SR starts with low bits 0x3 and must end with 0x0C; in kernel mode 0x1 becomes
    // 0x04.
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3Fu, (c.sr & KUC) << 2 | 0x04u);
  }
}

TEST_F(Interp, BootExceptionVectorWhenBevIsSet) {
  // The jump target is not word-aligned. Unlike the failed fetches above, EPC here is the jump
  // itself, and the target is reported as the bad address.
  put(kCode, {jr(T0), nop});
  cpu.gpr[T0] = 0x80100002u;
  cpu.cop0[PSX_COP0_SR] = 1u << 22;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  EXPECT_EQ(cpu.pc, 0xBFC00180u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
  EXPECT_EQ(cpu.cop0[8], 0x80100002u);
}

TEST_F(Interp, SignedOverflowStopsTheProgramLikeTranslatedCode) {
  // The statement runs in a child process, so the abort does not end the test program. 0x7FFFFFFF
  // added to itself overflows at the third word, kCode + 8, which is the address in the message.
  EXPECT_DEATH(
      {
        put(kCode, {lui(T0, 0x7FFF), ori(T0, T0, 0xFFFF), add(T1, T0, T0), brk()});
        cpu.pc = kCode;
        psx_interp_run_until(&cpu, 100);
      },
      "OVERFLOW @ PC=0x80100008");
}

TEST_F(Interp, SpanRunFollowsCallsOutAndReturns) {
  // The first word is a call that links to kCode + 8. The callee lies outside the span, and the
  // run must go on through it and back until it reaches the end address, kCode + 12, whose nop is
  // not part of the span.
  put(kCode, {(0x03u << 26) | ((0x80120000u >> 2) & 0x3FFFFFFu), nop, addiu(T1, T1, 5), nop});
  put(0x80120000u, {addiu(T0, T0, 1), jr(RA), nop});
  ASSERT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 12, 1000), 1);
  EXPECT_EQ(cpu.gpr[T0], 1u);
  EXPECT_EQ(cpu.gpr[T1], 5u);
  // Starting from 1 shows that the getter wrote the zeros: the active span must be cleared once
  // the run is over.
  uint32_t lo = 1, hi = 1;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(lo | hi, 0u);
}

TEST_F(Interp, SpanRunFailsWithItsReason) {
  struct Case {
    const char* name;
    std::initializer_list<uint32_t> code;
    uint32_t start, end;
    uint64_t budget;
    uint32_t reason;
  };
  // The jump out does not link, so unlike a call it leaves the span for good. The segment case
  // names the same physical range with its end in another segment. The budget case branches to
  // itself: kCode + 4 - 4 = kCode.
  const Case cases[] = {
      {"jump out", {j(0x80120000u), nop}, kCode, kCode + 8, 1000, 2},
      {"misaligned end", {nop}, kCode, kCode + 6, 1000, 6},
      {"end before start", {nop}, kCode + 8, kCode, 1000, 6},
      {"segments differ", {nop}, kCode, 0x00100008u, 1000, 6},
      {"budget", {beq(0, 0, -1), nop}, kCode, kCode + 8, 10, 4},
      {"refused", {0x40200000u}, kCode, kCode + 8, 1000, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put(kCode, c.code);
    put(0x80120000u, {jr(RA), nop});
    EXPECT_EQ(dirty_ram_run_span(&cpu, c.start, c.end, c.budget), 0);
    DirtyRamSpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, c.reason);
    // A failed run must clear the active span just as a completed one does.
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo | hi, 0u);
  }
}

TEST_F(Interp, StoreIntoAnExecutedPageForgetsItsExecutedWords) {
  put(kCode, {addiu(T0, T0, 1), jr(RA), nop});
  cpu.gpr[RA] = 0x80200000u;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  const uint32_t off = kCode & 0x1FFFFFu;
  // One bit stands for one code word, so a bitmap entry covers 32 words or 128 bytes. Offset
  // 0x100000 falls in entry 0x2000, bit 0.
  EXPECT_NE(g_dirty_ram_exec_pc_bitmap[off >> 7] & 1u, 0u);
  EXPECT_NE(g_dirty_ram_dispatch_pc_bitmap[off >> 7] & 1u, 0u);
  // Offset 0x800 belongs to a different bitmap entry than kCode, so the cleared bits below show
  // that a store drops the marks of its whole 4 KiB page.
  psx_write_word(kCode + 0x800, 1);  // same page
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[off >> 7], 0u);
  EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[off >> 7], 0u);
  // The page bitmap has one bit per 4 KiB: offset 0x100000 is page 256, which is entry 8, bit 0.
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[off >> 17] & (1u << ((off >> 12) & 31u)), 0u);
}

}  // namespace

// A save-state or rollback restore resynchronises guest time; a kernel load
// that was pending in the executor before it belongs to the discarded
// timeline and must never retire into the restored registers.
TEST_F(Interp, CycleResyncAfterARestoreDiscardsAPendingKernelLoad) {
  const DirtyRamLdDelay pending = {8, 0x1234u, 0, 1};
  dirty_ram_ld_delay_restore(&pending);
  ASSERT_TRUE(dirty_ram_ld_delay_armed());
  psx_cycles_resync_after_restore(&cpu);
  EXPECT_FALSE(dirty_ram_ld_delay_armed());
  uint32_t before = cpu.gpr[8];
  // Flushing is what would retire a pending load, so it is called here to show that nothing is
  // left to reach register 8.
  dirty_ram_ld_delay_flush(cpu.gpr);
  EXPECT_EQ(cpu.gpr[8], before);
}
