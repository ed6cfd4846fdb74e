// The dispatch loop over the fixture's translated functions: resume labels,
// host calls, call vectors, game-table misses, changed code, the BIOS table
// with its canonical keys and kernel blessing, and bail unwinding.
#include <gtest/gtest.h>

#include <cstring>

#include "diag/psx_segment_miss.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "tests/dispatch/fixture_fns.h"

namespace {

// A mod's guest-function replacement: serves FX_LEAF with v0 = 1000 and
// returns to the caller (consulted only while g_psx_mod_guest_functions is set).
int mod_guest_function(CPUState* cpu, uint32_t pc) {
  if (pc != FX_LEAF) return 0;
  cpu->gpr[2] = 1000;
  cpu->pc = cpu->gpr[31];
  return 1;
}

enum : uint32_t { SP = 29, RA = 31, V0 = 2, A0 = 4, A1 = 5, A2 = 6, T0 = 8 };

uint32_t ram_word(uint32_t addr) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
  return v;
}
void set_ram_word(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }

using Dispatch = FixtureMachine;

TEST_F(Dispatch, TheFixtureBytesAreTheCodeTheFunctionsStandFor) {
  EXPECT_EQ(ram_word(FX_CALLER + 0x08), 0x0C000000u | ((FX_LEAF >> 2) & 0x03FFFFFFu));  // jal leaf
  EXPECT_EQ(ram_word(FX_CALLER + 0x18), 0x8FBF0004u);  // lw ra, 4(sp)
  EXPECT_EQ(ram_word(FX_CALLER + 0x20), 0x03E00008u);  // jr ra
  EXPECT_EQ(ram_word(FX_LEAF + 0x04), 0x24820001u);    // addiu v0, a0, 1
  EXPECT_EQ(ram_word(FX_ESCAPE + 0x08), 0x00C00008u);  // jr a2
}

TEST_F(Dispatch, GuestCallsAndReturnsRunThroughResumeLabels) {
  cpu.gpr[RA] = 0;  // the caller's return ends the run
  EXPECT_EQ(psx_dispatch(&cpu, FX_CALLER), 0);
  EXPECT_EQ(cpu.gpr[V0], 7u);  // leaf(leaf(5))
  EXPECT_EQ(cpu.gpr[SP], (uint32_t)FX_STACK);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_psx_last_fn_entry, (uint32_t)FX_LEAF);  // labels are not entries
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_TRUE(fx_unknown().empty());
  // 9 steps in the caller, 4 in the leaves, a lone load (1 + 7); the jr ra
  // after the load overlaps it and costs nothing.
  EXPECT_EQ(psx_get_cycle_count(), 9u - 1u + 4u + 8u);
}

TEST_F(Dispatch, EnteringAtALabelRunsFromThereAndClearsPc) {
  // The caller's last block: reload ra from the stack and return.
  cpu.gpr[SP] = FX_STACK - 8;
  set_ram_word(FX_STACK - 4, 0);
  cpu.pc = FX_CALLER_L2;
  func_80010000(&cpu);
  EXPECT_EQ(cpu.pc, 0u);  // returned to ra = 0
  EXPECT_EQ(cpu.gpr[SP], (uint32_t)FX_STACK);
  // A label the function does not have starts it at its entry.
  cpu.gpr[RA] = 0x1234;
  cpu.pc = FX_CALLER + 4;
  func_80010000(&cpu);
  EXPECT_EQ(cpu.pc, (uint32_t)FX_LEAF);
  EXPECT_EQ(cpu.gpr[RA], (uint32_t)FX_CALLER_L1);
}

TEST_F(Dispatch, HostCallsEndAtTheMatchingReturn) {
  const uint32_t ret = 0x8001F000u;
  cpu.gpr[RA] = ret;
  cpu.gpr[A0] = 41;
  EXPECT_EQ(psx_dispatch_call(&cpu, FX_LEAF, ret), 1);
  EXPECT_EQ(cpu.gpr[V0], 42u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);

  // A deeper activation reaching the return address with another stack
  // pointer keeps running until the matching return: escape jumps to ret
  // with sp 8 lower; ret (the leaf) returns into the caller's last block,
  // which pops the 8 bytes and returns to ret again, now balanced.
  const uint32_t sp0 = cpu.gpr[SP];
  set_ram_word(sp0 - 4, FX_LEAF);  // the word the caller's block reloads into ra
  cpu.gpr[A0] = sp0 - 8;
  cpu.gpr[A1] = FX_CALLER_L2;
  cpu.gpr[A2] = FX_LEAF;
  EXPECT_EQ(psx_dispatch_call(&cpu, FX_ESCAPE, FX_LEAF), 1);
  EXPECT_EQ(cpu.gpr[SP], sp0);
  EXPECT_EQ(cpu.gpr[V0], sp0 - 8 + 1);  // the leaf ran once, on the deeper stack
  EXPECT_EQ(g_psx_bail_first, 0u);
  EXPECT_TRUE(fx_unknown().empty());

  // Guest code that moved its stack into the scratchpad returns when ra
  // still names the return address.
  cpu.gpr[SP] = sp0;
  cpu.gpr[A0] = 0x1F800200u;
  cpu.gpr[A1] = ret;
  cpu.gpr[A2] = ret;
  EXPECT_EQ(psx_dispatch_call(&cpu, FX_ESCAPE, ret), 1);
  EXPECT_EQ(cpu.gpr[SP], 0x1F800200u);
  EXPECT_TRUE(fx_unknown().empty());
}

TEST_F(Dispatch, CallVectorsAreAnsweredFromGuestMemory) {
  struct Case {
    const char* name;
    uint32_t vector;
    uint32_t w[4];
    uint32_t t0;       // 0: t0 untouched
    uint32_t unknown;  // where the run ended up unknown (0: nowhere)
    uint64_t cycles;
  };
  const Case cases[] = {
      // ADDIU t0, zero, 0x7F0; JR t0; NOP; NOP: three instructions, target 0x7F0.
      {"addiu form", 0xA0, {0x240807F0u, 0x01000008u, 0, 0}, 0x7F0, 0x7F0, 3},
      // A negative immediate is sign-extended.
      {"negative addiu", 0xC0, {0x24088000u, 0x01000008u, 0, 0}, 0xFFFF8000u, 0xFFFF8000u, 3},
      // LUI t0, 0x8001; ADDIU t0, t0, 0x28; JR t0; NOP: four instructions, then the leaf (2).
      {"lui form", 0xB0, {0x3C088001u, 0x25080028u, 0x01000008u, 0}, FX_LEAF, 0, 4 + 2},
      // A patched vector takes the ordinary path: no stub shape is left in it,
      // so nothing runs 0xB0 and the address is unknown.
      {"patched", 0xB0, {0x3C088001u, 0x25080028u, 0x00000001u, 0x00000001u}, 0, 0xB0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (int i = 0; i < 4; ++i) set_ram_word(c.vector + 4 * i, c.w[i]);
    cpu.gpr[RA] = 0;
    cpu.gpr[A0] = 1;
    psx_dispatch(&cpu, c.vector);
    EXPECT_EQ(cpu.gpr[T0], c.t0);
    if (c.unknown) {
      ASSERT_EQ(fx_unknown().size(), 1u);
      EXPECT_EQ(fx_unknown()[0].target, c.unknown);
    } else {
      EXPECT_TRUE(fx_unknown().empty());
      EXPECT_EQ(cpu.gpr[V0], 2u);  // the leaf ran
    }
    EXPECT_EQ(psx_get_cycle_count(), c.cycles);
  }
}

int hle_leaf(CPUState* cpu, uint32_t phys) {
  if (phys != (FX_LEAF & 0x1FFFFFFFu)) return 0;
  cpu->gpr[V0] = 2000;
  return 1;
}

TEST_F(Dispatch, ModReplacementsAndShortcutsComeBeforeTranslatedCode) {
  struct Case {
    const char* name;
    int mods;
    int (*hook)(CPUState*, uint32_t);
    uint32_t v0;
  };
  const Case cases[] = {
      {"translated", 0, nullptr, 7},
      {"mod replacement", 1, nullptr, 1000},
      {"shortcut", 0, hle_leaf, 2000},
      {"the mod goes first", 1, hle_leaf, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PsxGuestHooks hooks = {};
    hooks.dispatch_guest_function = mod_guest_function;
    psx_guest_hooks_set(&hooks);
    g_psx_mod_guest_functions = c.mods;
    g_psx_bios_hle_hook = c.hook;
    cpu.gpr[RA] = 0;
    psx_dispatch(&cpu, FX_CALLER);
    g_psx_mod_guest_functions = 0;
    g_psx_bios_hle_hook = nullptr;
    psx_guest_hooks_set(nullptr);
    EXPECT_EQ(cpu.gpr[V0], c.v0);
    EXPECT_TRUE(fx_unknown().empty());
    EXPECT_EQ(cpu.gpr[SP], (uint32_t)FX_STACK);  // the caller still returned
  }
}

TEST_F(Dispatch, AddressesWithoutAGameRecordHaveNoTranslation) {
  struct Case {
    uint32_t pc, canonical;
  };
  const Case cases[] = {
      {0xA0010028u, 0x10028u},  // uncached alias: the record holds the KSEG0 address
      {0x00010028u, 0x10028u},  // KUSEG alias
      {0x80010004u, 0x10004u},  // inside the index, no record
      {0x80010040u, 0x10040u},  // past the index
      {0x8000FFFCu, 0xFFFCu},   // below it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pc);
    // Such code is the interpreter's, never a translation's.
    EXPECT_EQ(psx_game_is_function_entry(c.pc), 0);
    EXPECT_EQ(psx_game_text_native_ok(c.pc), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, c.pc), 0);
  }
  EXPECT_EQ(psx_game_is_function_entry(FX_CALLER_L1), 1);
  EXPECT_EQ(psx_game_address_in_text(0xA0010000u), 1);
  EXPECT_EQ(psx_game_address_in_text(0x80010040u), 0);
}

TEST_F(Dispatch, ChangedCodeNeverRunsFromItsTranslation) {
  set_ram_word(FX_LEAF + 4, 0x24820002u);  // addiu v0, a0, 2
  cpu.gpr[RA] = 0;
  cpu.gpr[A0] = 5;
  EXPECT_EQ(psx_game_text_native_ok(FX_LEAF), 0);
  psx_dispatch(&cpu, FX_LEAF);
  // The changed code ran (through the interpreter), not the translation of
  // the old code (which gives a0 + 1).
  EXPECT_EQ(cpu.gpr[V0], 7u);
  EXPECT_TRUE(fx_unknown().empty());
  // The check covers the code from the requested label onward: a change
  // before a label leaves that label runnable.
  set_ram_word(FX_CALLER, 0);
  EXPECT_EQ(psx_game_text_native_ok(FX_CALLER), 0);
  EXPECT_EQ(psx_game_text_native_ok(FX_CALLER_L2), 1);
}

TEST_F(Dispatch, GameTablesThatPointOutsideThemselvesAreRefused) {
  static const uint16_t index[2] = {1, 3};  // slot 1 names a third record
  static const PsxGameCodeRange ranges[1] = {{FX_CALLER, 8}};
  static const PsxGameDispatchRecord records[2] = {{FX_CALLER, 0, 0, 1, func_80010000},
                                                   {FX_LEAF, 0, 0, 1, func_80010028}};
  PsxGameTables bad = {index, 2, 0x10000, records, 2, ranges, 1, 0x10000, 0x10008};
  EXPECT_EQ(psx_game_tables_register(&bad), -1);
  static const PsxGameDispatchRecord far_range[1] = {{FX_CALLER, 0, 1, 1, func_80010000}};
  static const uint16_t index1[1] = {1};
  PsxGameTables bad_range = {index1, 1, 0x10000, far_range, 1, ranges, 1, 0x10000, 0x10008};
  EXPECT_EQ(psx_game_tables_register(&bad_range), -1);
  // The tables in force stay.
  EXPECT_EQ(psx_game_is_function_entry(FX_ESCAPE), 1);
  // Back to the empty tables: nothing is game text any more.
  psx_game_tables_register(nullptr);
  EXPECT_EQ(psx_game_is_function_entry(FX_CALLER), 0);
  EXPECT_EQ(psx_game_address_in_text(FX_CALLER), 0);
}

// ---- a backend with a BIOS table --------------------------------------------------

// Host call fixtures that a translated BIOS would reach through its table:
// an event delivery that calls guest code and, inside it, another.
constexpr uint32_t H_OUTER = 0xBFC00100u, H_INNER = 0xBFC00200u;
constexpr uint32_t R_OUTER = 0xBFC00180u, R_INNER = 0xBFC00280u;
uint32_t g_escape_sp, g_escape_ra, g_escape_to;
int g_outer_saw_bail, g_inner_call_result;

void bios_outer(CPUState* cpu) {
  uint32_t sp = cpu->gpr[SP], ra = cpu->gpr[RA];
  cpu->gpr[SP] = sp - 0x20;
  cpu->gpr[RA] = R_OUTER;
  psx_dispatch_call(cpu, H_INNER, R_OUTER);
  g_outer_saw_bail = g_psx_call_bail;
  if (g_psx_call_bail) return;  // unwinding: leave pc where the guest went
  cpu->gpr[SP] = sp;
  cpu->pc = ra;
}

void bios_inner(CPUState* cpu) {
  cpu->gpr[SP] -= 0x20;
  cpu->gpr[RA] = R_INNER;
  cpu->gpr[A0] = g_escape_sp;
  cpu->gpr[A1] = g_escape_ra;
  cpu->gpr[A2] = g_escape_to;
  g_inner_call_result = psx_dispatch_call(cpu, FX_ESCAPE, R_INNER);
}

int g_kernel_runs;
void kernel_body(CPUState* cpu) {
  g_kernel_runs++;
  cpu->pc = 0;
}

int g_rom_runs;
void rom_leaf(CPUState* cpu) {
  g_rom_runs++;
  cpu->pc = 0;
}

const PsxDispatchEntry k_bios_entries[] = {
    {0x00000600u, 0, kernel_body},
    {0x1FC00100u, 0, bios_outer},
    {0x1FC00200u, 0, bios_inner},
    {0x1FC00400u, 0, rom_leaf},
    {0x1FC0A600u, 0, rom_leaf},  // code the BIOS copies to RAM 0x30100
};
const PsxBiosDispatchTable k_bios_table = {k_bios_entries, 5, 0x30000, 0x43D44, 0x1FC0A500};

using TestEntries = TableBackend<&k_bios_table>;
const PsxBiosImage k_test_image = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0xC0FFEE, 0, "", "TESTBIOS", 0};
const PsxBiosBackend k_test_backend = {&k_test_image, TestEntries::dispatch, TestEntries::call, nullptr, 0, nullptr, 0};

class BiosTable : public FixtureMachine {
 protected:
  void SetUp() override {
    FixtureMachine::SetUp();
    ASSERT_EQ(psx_bios_activate(&k_test_backend), 1);
    g_outer_saw_bail = 0;
    g_inner_call_result = -1;
    g_kernel_runs = 0;
  }
};

TEST_F(BiosTable, CanonicalKeysFoldTheRamAndRomCopies) {
  struct Case {
    uint32_t pc, key;
  };
  const Case cases[] = {
      {0xBFC00100u, 0x1FC00100u},  // ROM through KSEG1
      {0x9FC00100u, 0x1FC00100u},  // and KSEG0
      {0x80030010u, 0x1FC0A510u},  // the RAM copy of ROM code
      {0xBFC0A510u, 0x1FC0A510u},  // and the ROM it came from
      {0xBFC1E5D4u, 0x00000600u},  // the ROM image of the kernel
      {0x80000600u, 0x00000600u},  // the kernel in RAM
      {0x80200600u, 0x00000600u},  // a RAM mirror
      {0x80043D44u, 0x00043D44u},  // just past the RAM code window
      {0x1F800010u, 0x1F800010u},  // scratchpad: unchanged
  };
  for (const Case& c : cases)
    EXPECT_EQ(psx_dispatch_canonical(&k_bios_table, c.pc), c.key) << std::hex << c.pc;
  EXPECT_EQ(psx_dispatch_table_find(&k_bios_table, 0x1FC00200u), &k_bios_entries[2]);
  EXPECT_EQ(psx_dispatch_table_find(&k_bios_table, 0x1FC00204u), nullptr);
}

TEST_F(BiosTable, TableFunctionsReachedThroughAnotherSegmentAreRecorded) {
  struct Case {
    uint32_t pc;
    int miss;
  };
  const Case cases[] = {
      {0xBFC00400u, 0},  // ROM code through KSEG1, as expected
      {0x9FC00400u, 1},  // through KSEG0
      {0x80030100u, 0},  // the RAM copy through KSEG0 RAM, as expected
      {0xA0030100u, 1},  // the RAM copy through KSEG1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pc);
    psx_segment_miss_reset();
    g_rom_runs = 0;
    cpu.gpr[RA] = 0;
    psx_dispatch(&cpu, c.pc);
    EXPECT_EQ(g_rom_runs, 1);  // it runs either way
    EXPECT_EQ(psx_segment_miss_total(), (uint64_t)c.miss);
    if (c.miss) {
      SegmentMissEntry e;
      psx_segment_miss_get(&e, 0);
      EXPECT_EQ(e.pc, c.pc);
      EXPECT_EQ(e.home, psx_dispatch_canonical(&k_bios_table, c.pc));
      EXPECT_EQ(e.kind, (uint32_t)SEGMISS_BIOS);
    }
  }
}

TEST_F(BiosTable, KernelBodiesRunOnlyWhileBlessed) {
  // Nothing blesses the kernel here: the body is not run from the table and
  // the address goes to the dirty-RAM path, which cannot run it either.
  cpu.gpr[RA] = 0;
  psx_dispatch(&cpu, 0x80000600u);
  EXPECT_EQ(g_kernel_runs, 0);
  ASSERT_EQ(fx_unknown().size(), 1u);
  EXPECT_EQ(fx_unknown()[0].canonical, 0x600u);
}

TEST_F(BiosTable, BailUnwindingEndsAtTheMatchingCallOrTheOutermostLoop) {
  struct Case {
    const char* name;
    int direct;            // the host call is made from outside any loop
    uint32_t sp, ra, to;   // what the guest's escape does
    uint64_t first, resolved, flattened;
    int inner_result;
  };
  const uint32_t sp_outer_call = FX_STACK - 0x20;  // sp when the outer host call began
  const Case cases[] = {
      // The guest returns into the outer call with its stack: that call ends there.
      {"resolved", 0, sp_outer_call, R_OUTER, 0, 1, 1, 0, 0},
      // The guest goes somewhere else entirely: the outermost loop carries on there.
      {"flattened", 0, 0x80100000u, FX_CALLER_L2, 0, 1, 0, 1, 0},
      // A host call of the outermost loop that is abandoned continues at ra;
      // finishing there off-balance abandons it again, and a continuation of
      // 0 ends the run.
      {"outermost", 1, 0x80100000u, FX_CALLER_L2, 0, 2, 0, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    set_ram_word(0x80100004u, 0);  // the flattened run's final return address
    g_escape_sp = c.sp;
    g_escape_ra = c.ra;
    g_escape_to = c.to;
    cpu.gpr[RA] = 0;
    if (c.direct) {
      cpu.gpr[A0] = c.sp;
      cpu.gpr[A1] = c.ra;
      cpu.gpr[A2] = c.to;
      EXPECT_EQ(psx_dispatch_call(&cpu, FX_ESCAPE, 0xBFC00F00u), 0);
    } else {
      EXPECT_EQ(psx_dispatch(&cpu, H_OUTER), 0);
    }
    EXPECT_EQ(g_psx_bail_first, c.first);
    EXPECT_EQ(g_psx_bail_resolved, c.resolved);
    EXPECT_EQ(g_psx_bail_flattened, c.flattened);
    EXPECT_EQ(g_inner_call_result, c.inner_result);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_TRUE(fx_unknown().empty());
    if (c.resolved) {
      EXPECT_EQ(g_outer_saw_bail, 0);
      EXPECT_EQ(cpu.gpr[SP], (uint32_t)FX_STACK);
    } else {
      EXPECT_EQ(cpu.gpr[SP], 0x80100008u);  // the run went on in the caller's last block
    }
  }
}

}  // namespace
