// The shadow comparison: the sum routine's native function from the module
// the build makes (tests/codegen/sum_routine.h) passes its comparisons and
// then runs unsupervised; deliberately wrong translations of it (the right
// one with one thing changed after it) are caught at their first call with
// the kind of difference they make, the machine going on with the
// interpreter's result and the candidate interpreted for good.
#include <csetjmp>
#include <cstdlib>

#include "codegen/overlay_shadow.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_io.h"
#include "tests/codegen/overlay_fixture.h"
#include "tests/codegen/sum_routine.h"

namespace {

using namespace mips;

constexpr uint32_t SUM = sum_routine::kAt;
constexpr uint32_t DATA = 0x800E0000u;
constexpr uint32_t CALLER = 0x800C0000u;
constexpr uint32_t WORDS = 8;

int g_native_runs;
void real(CPUState* cpu) {
  g_native_runs++;
  sum_routine::module().fn(cpu);
}

// Wrong translations: the right one, then one thing off.
void wrong_gpr(CPUState* cpu) {
  real(cpu);
  cpu->gpr[3] ^= 0x10u;
}
void wrong_hi(CPUState* cpu) {
  real(cpu);
  cpu->hi ^= 1u;
}
void wrong_cop2(CPUState* cpu) {
  real(cpu);
  cpu->cop2d[9] ^= 1u;
}
void wrong_scoreboard(CPUState* cpu) {
  real(cpu);
  cpu->load_pending ^= 1u;
}
void wrong_cycles(CPUState* cpu) {
  real(cpu);
  overlay_cpu_charge(3);
}
void extra_access(CPUState* cpu) {
  real(cpu);
  (void)psx_read_word(DATA);
}
// Takes the sum straight from RAM: the loads the routine makes are missing.
void missing_access(CPUState* cpu) {
  g_native_runs++;
  uint32_t v = 0;
  for (uint32_t i = 0; i < cpu->gpr[5]; i++) {
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + ((cpu->gpr[4] + 4 * i) & 0x1FFFFFu), 4);
    v += w;
  }
  cpu->gpr[2] = v;
  cpu->pc = cpu->gpr[31];
}
// A BIOS thread switch asked for inside the native side, as an interrupt
// handler's or a system call's would be.
int g_switch_refused;
void thread_switch(CPUState* cpu) {
  real(cpu);
  g_switch_refused = overlay_loader_shadow_native_thread_switch_bail();
}

uint32_t jal(uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x3FFFFFFu); }

class OverlayShadow : public OverlayMachine {
 protected:
  uint32_t expected_sum = 0;

  void SetUp() override {
    OverlayMachine::SetUp();
    ASSERT_NE(sum_routine::module().fn, nullptr) << "the ovl module in " << KELVANE_OVL_MODULES;
    put(SUM, {addiu(2, 0, 0), beq(5, 0, 6), nop, lw(8, 0, 4), addiu(4, 4, 4), addiu(5, 5, -1), beq(0, 0, -6),
              addu(2, 2, 8), jr(31), nop});
    expected_sum = 0;
    for (uint32_t i = 0; i < WORDS; i++) {
      psx_host_write_word(DATA + 4 * i, 0x1003u * i + 7u);
      expected_sum += 0x1003u * i + 7u;
    }
    put(CALLER, {lui(4, DATA >> 16), addiu(5, 0, WORDS), jal(SUM), nop, brk()});
    g_native_runs = 0;
    g_switch_refused = 0;
    overlay_loader_set_diff_mode(1);
  }

  int add_sum(OverlayNativeFn fn) {
    const OverlayFunctionRecord r = record(SUM, sum_routine::kBytes);
    const OverlayNativeFn fns[1] = {fn};
    overlay_loader_register_module(&r, fns, 1, sum_routine::module().flush, OVERLAY_TIER_GCC);
    return overlay_loader_candidate_count() - 1;
  }

  // One call of the routine from our caller; v0 afterwards.
  uint32_t call(uint32_t from = CALLER) {
    cpu.pc = from;
    cpu.gpr[2] = 0;
    EXPECT_EQ(psx_interp_run_until(&cpu, 1000000), PSX_RUN_BREAK);
    return cpu.gpr[2];
  }

  static OverlayShadowStats stats() {
    OverlayShadowStats s;
    overlay_shadow_stats(&s);
    return s;
  }
  static const OverlayCandidate& cand(int c) { return *overlay_loader_candidate(c); }
};

TEST_F(OverlayShadow, TheRightTranslationPasses32ComparisonsAndThenRunsUnsupervised) {
  const int c = add_sum(real);
  for (int i = 0; i < 40; i++) ASSERT_EQ(call(), expected_sum) << "call " << i;
  const OverlayShadowStats s = stats();
  EXPECT_EQ(s.calls, 32u);
  EXPECT_EQ(s.divergences, 0u);
  EXPECT_EQ(s.skipped_device, 0u);
  EXPECT_EQ(cand(c).diff_passes, 32u);
  EXPECT_EQ(cand(c).device_touch, 0);
  EXPECT_EQ(g_native_runs, 40) << "32 shadow runs, then 8 native calls";
  EXPECT_EQ(counters().native_calls_total, 8u);
  EXPECT_EQ(overlay_shadow_divergence_count(), 0);
  EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
}

TEST_F(OverlayShadow, AWrongTranslationIsCaughtAtItsFirstCallWithTheKindOfDifference) {
  struct Case {
    const char* name;
    OverlayNativeFn fn;
    int32_t kind, index;
  } cases[] = {
      {"register v1", wrong_gpr, SDIV_GPR, 3},
      {"HI", wrong_hi, SDIV_HI, -1},
      {"COP2 data 9", wrong_cop2, SDIV_COP2D, 9},
      {"load scoreboard", wrong_scoreboard, SDIV_LOAD_PENDING, -1},
      {"cycles", wrong_cycles, SDIV_CYCLES, -1},
      {"an extra access", extra_access, SDIV_REPLAY, -1},
      {"missing accesses", missing_access, SDIV_REPLAY, -1},
      {"a thread switch", thread_switch, SDIV_SCHEDULER, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    const int c = add_sum(k.fn);
    EXPECT_EQ(call(), expected_sum) << "the interpreter's result stands";
    EXPECT_EQ(g_native_runs, 1);
    ASSERT_EQ(overlay_shadow_divergence_count(), 1);
    const OverlayShadowDivergence& d = *overlay_shadow_divergence(0);
    EXPECT_EQ(d.kind, k.kind);
    EXPECT_EQ(d.index, k.index);
    EXPECT_EQ(d.addr, SUM);
    EXPECT_EQ(d.seq, 1u);
    EXPECT_EQ(d.ram_off, -1);
    EXPECT_EQ(cand(c).device_touch, 1);
    EXPECT_EQ(cand(c).diff_passes, 0u);
    if (k.kind == SDIV_GPR) {
      EXPECT_EQ(d.reg, 3);
      EXPECT_EQ(d.reg_native ^ d.reg_interp, 0x10u);
    } else {
      EXPECT_EQ(d.reg, -1);
    }
    if (k.kind == SDIV_HI) EXPECT_EQ(d.hi_differs, 1);
    if (k.kind == SDIV_CYCLES) EXPECT_EQ(d.cycles_native, d.cycles_interp + 3);
    if (k.kind == SDIV_REPLAY) EXPECT_GT(d.trace_ops, 0u);
    if (k.kind == SDIV_SCHEDULER) {
      EXPECT_EQ(g_switch_refused, 1);
      EXPECT_EQ(cand(c).state, OVERLAY_DISABLED);
      EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x800A0000");
      EXPECT_EQ(g_psx_call_bail, 0) << "the bail ends with the run";
    } else {
      EXPECT_EQ(cand(c).state, OVERLAY_VALID) << "its bytes still match";
    }
    // Interpreted for good, its CRC matching or not.
    for (int i = 0; i < 3; i++) EXPECT_EQ(call(), expected_sum);
    EXPECT_EQ(g_native_runs, 1);
    EXPECT_EQ(stats().calls, 1u);
    EXPECT_EQ(stats().divergences, 1u);
    // Everything a run changes is as it was.
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    EXPECT_EQ(g_overlay_shadow_run, 0);
    EXPECT_EQ(g_shadow_mmio_watch, 0);
    EXPECT_EQ(g_ls_mode, 0);
  }
  // The first divergence of the process is the detail kept: the last case's.
  const OverlayShadowDetail& det = *overlay_shadow_detail();
  EXPECT_EQ(det.captured, 1);
  EXPECT_EQ(det.addr, SUM);
}

TEST_F(OverlayShadow, TheDetailNamesTheFirstDivergencesRegisters) {
  add_sum(wrong_gpr);
  call();
  const OverlayShadowDetail& d = *overlay_shadow_detail();
  ASSERT_EQ(d.captured, 1);
  EXPECT_EQ(d.nat_gpr[3] ^ d.int_gpr[3], 0x10u);
  EXPECT_EQ(d.int_gpr[2], expected_sum);
  for (int r = 0; r < 32; r++)
    if (r != 3) EXPECT_EQ(d.nat_gpr[r], d.int_gpr[r]) << r;
}

// A routine that reads an interrupt register: its interpreter runs touch a
// device, are never compared, and leave the pass count alone.
void whatever(CPUState* cpu) {
  g_native_runs++;
  cpu->gpr[2] = 0xBAD;
  cpu->pc = cpu->gpr[31];
}

TEST_F(OverlayShadow, ADeviceTouchingRunIsNeverComparedAndKeepsItsPasses) {
  constexpr uint32_t DEV = 0x800B0000u;
  put(DEV, {lui(8, 0x1F80), lw(2, 0x1074, 8), jr(31), nop});
  put(CALLER, {jal(DEV), nop, brk()});
  const int c = add(record(DEV, 16), whatever);
  psx_io_install();
  for (int i = 0; i < 5; i++) EXPECT_NE(call(), 0xBADu);
  memory_set_io_ops(nullptr);
  EXPECT_EQ(g_native_runs, 0);
  EXPECT_EQ(stats().calls, 5u);
  EXPECT_EQ(stats().skipped_device, 5u);
  EXPECT_EQ(stats().divergences, 0u);
  EXPECT_EQ(cand(c).diff_passes, 0u);
  EXPECT_EQ(cand(c).device_touch, 0);
}

TEST_F(OverlayShadow, TheTableKeeps16RecordsPerEntryAnd512InAll) {
  // 33 entries, each with 17 wrong candidates registered one after the
  // other: each new one is tried first, diverges and is barred.
  constexpr int kEntries = 33, kEach = 17;
  for (int e = 0; e < kEntries; e++) {
    const uint32_t at = 0x80100000u + 0x40u * e;
    put(at, {addiu(2, 0, e), jr(31), nop});
    put(CALLER, {jal(at), nop, brk()});
    for (int i = 0; i < kEach; i++) {
      add(record(at, 12), whatever);
      ASSERT_EQ(call(), uint32_t(e));
    }
  }
  EXPECT_EQ(stats().divergences, uint64_t(kEntries * kEach));
  ASSERT_EQ(overlay_shadow_divergence_count(), 512);
  int per[kEntries] = {};
  for (int i = 0; i < 512; i++) per[(overlay_shadow_divergence(i)->addr - 0x80100000u) / 0x40u]++;
  for (int e = 0; e < 32; e++) EXPECT_EQ(per[e], 16) << e;
  EXPECT_EQ(per[32], 0) << "the table was full";
}

TEST_F(OverlayShadow, InteriorEntriesAndKernelCodeAreNeverDiffed) {
  const int c = add_sum(real);
  // The loop head entered with a running sum: an interior entry, held back
  // for the interpreter.
  cpu.gpr[4] = DATA;
  cpu.gpr[5] = WORDS;
  cpu.gpr[2] = 100;
  EXPECT_EQ(overlay_loader_dispatch(&cpu, SUM + 4), 0);
  EXPECT_EQ(stats().calls, 0u);
  EXPECT_EQ(g_native_runs, 0);
  EXPECT_EQ(counters().diffgate_interp, 1u);
  EXPECT_EQ(cand(c).diff_passes, 0u);

  // Kernel-area code runs natively at once.
  constexpr uint32_t K = 0x80008000u;
  put(K, {addiu(2, 0, 7), jr(31), nop});
  put(CALLER, {jal(K), nop, brk()});
  add(record(K, 12), whatever);
  EXPECT_EQ(call(), 0xBADu);
  EXPECT_EQ(stats().calls, 0u);
}

TEST_F(OverlayShadow, WithADiffAddressOnlyTheSelectedAreSupervisedForEveryCall) {
  constexpr uint32_t OTHER = 0x80110000u;
  put(OTHER, {addiu(2, 0, 7), jr(31), nop});
  add_sum(real);
  const int other = add(record(OTHER, 12), whatever);
  overlay_loader_set_diff_addr(SUM + 8);  // inside the routine's range
  for (int i = 0; i < 40; i++) ASSERT_EQ(call(), expected_sum);
  EXPECT_EQ(stats().calls, 40u) << "supervised past 32 passes";
  put(CALLER, {jal(OTHER), nop, brk()});
  EXPECT_EQ(call(), 0xBADu) << "not selected: runs natively";
  EXPECT_EQ(stats().calls, 40u);
  EXPECT_EQ(cand(other).diff_passes, 0u);
}

TEST_F(OverlayShadow, SelectionByAddressCoversEntriesRangesAndOverlappingSiblings) {
  const int c = add_sum(real);
  // A sibling at another entry whose range overlaps the routine's.
  OverlayFunctionRecord r{};
  r.entry = 0x800A0100u;
  r.nranges = 2;
  r.starts[0] = 0x800A0100u;
  r.lengths[0] = 16;
  r.starts[1] = SUM + 0x10;
  r.lengths[1] = 8;
  const int sib = add(r, whatever);
  struct Sel {
    uint32_t addr;
    int sum_selected, sibling_selected;
  } sels[] = {
      {0, 1, 1},              // no address: everything
      {SUM, 1, 1},            // the entry; the sibling overlaps the candidate there
      {SUM + 0x24, 1, 0},     // in its range
      {0x800A0100u, 1, 1},    // the sibling's entry: its range overlaps the routine's
      {0x800A010Cu, 0, 1},    // only in the sibling's range
      {0x800B0000u, 0, 0},    // nobody's
  };
  for (const Sel& s : sels) {
    overlay_loader_set_diff_addr(s.addr);
    EXPECT_EQ(cand_selected_for_diff(&cand(c)), s.sum_selected) << std::hex << s.addr;
    EXPECT_EQ(cand_selected_for_diff(&cand(sib)), s.sibling_selected) << std::hex << s.addr;
  }
}

// A routine that calls out and is returned into: apply(a0 fn, a1 x) =
// fn(x), its native side leaving at the call and resumed at the return
// address, as modules do. Both sides are followed to the caller's return.
constexpr uint32_t APPLY = 0x80120000u, CALLEE = 0x80130000u;
int g_apply_runs, g_apply_off;
void native_apply(CPUState* cpu) {
  uint32_t* r = cpu->gpr;
  g_apply_runs++;
  if (cpu->pc == 0) {
    r[29] -= 8;
    psx_write_word(r[29] + 4, r[31]);
    r[31] = APPLY + 0x10;
    cpu->pc = r[4];
    return;
  }
  if (cpu->pc != APPLY + 0x10) return psx_native_bad_entry(nullptr, 0, cpu->pc);
  r[31] = psx_read_word(r[29] + 4);
  r[29] += 8;
  r[2] += g_apply_off;
  cpu->pc = r[31];
}

TEST_F(OverlayShadow, ACallOutOfTheFunctionIsFollowedOnBothSides) {
  const uint32_t jalr_a0 = (4u << 21) | (31u << 11) | 0x09u;
  for (int off : {0, 1}) {  // the right translation, then one that is off by one
    SCOPED_TRACE(off);
    TearDown();
    SetUp();
    put(APPLY, {addiu(29, 29, -8), sw(31, 4, 29), jalr_a0, nop, lw(31, 4, 29), addiu(29, 29, 8), jr(31), nop});
    put(CALLEE, {addiu(2, 5, 1), jr(31), nop});
    put(CALLER, {lui(4, CALLEE >> 16), addiu(5, 0, 41), jal(APPLY), nop, brk()});
    g_apply_runs = 0;
    g_apply_off = off;
    const int c = add(record(APPLY, 32), native_apply);
    const uint32_t sp = cpu.gpr[29];
    EXPECT_EQ(call(), 42u);
    EXPECT_EQ(cpu.gpr[29], sp);
    EXPECT_EQ(g_apply_runs, 2) << "left at the call, resumed at its return";
    EXPECT_EQ(stats().calls, 1u);
    EXPECT_EQ(stats().divergences, uint64_t(off));
    EXPECT_EQ(cand(c).diff_passes, off ? 0u : 1u);
    if (off) {
      ASSERT_EQ(overlay_shadow_divergence_count(), 1);
      EXPECT_EQ(overlay_shadow_divergence(0)->kind, SDIV_GPR);
      EXPECT_EQ(overlay_shadow_divergence(0)->reg, 2);
    }
  }
}

// An escape out of a shadow run: the native side leaves by a long jump to a
// landing point older than the run, as a system call's thread switch does.
std::jmp_buf g_landing;
uint64_t g_landing_epoch;
void escapes(CPUState* cpu) {
  real(cpu);
  overlay_loader_shadow_escape_fixup(g_landing_epoch);
  std::longjmp(g_landing, 1);
}
void lands_inside(CPUState* cpu) {
  real(cpu);
  // A landing point armed inside the run: the run goes on.
  overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch() + 1);
}

TEST_F(OverlayShadow, ALongJumpOutOfARunBarsTheCandidateAndRestoresEverySwitch) {
  overlay_loader_set_irq_suppress(1, 4);
  const int c = add_sum(escapes);
  g_landing_epoch = psx_exception_setjmp_epoch();
  const uint64_t cycles_before = psx_cycle_count;
  if (setjmp(g_landing) == 0) {
    call();
    FAIL() << "the native side did not escape";
  }
  EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
  EXPECT_EQ(cand(c).device_touch, 1);
  EXPECT_EQ(stats().escapes, 1u);
  EXPECT_EQ(stats().escapes_native, 1u);
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  EXPECT_EQ(g_overlay_shadow_run, 0);
  EXPECT_EQ(g_shadow_mmio_watch, 0);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_ls_mode, 0) << "the trace replay ended";
  EXPECT_GE(psx_cycle_count, cycles_before) << "the live clock is back";
  EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
  int on = 0;
  uint32_t limit = 0;
  overlay_loader_get_irq_suppress(&on, &limit, nullptr);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(limit, 4u);
}

TEST_F(OverlayShadow, ALandingInsideTheRunLeavesItRunning) {
  const int c = add_sum(lands_inside);
  EXPECT_EQ(call(), expected_sum);
  EXPECT_EQ(stats().escapes, 0u);
  EXPECT_EQ(cand(c).diff_passes, 1u);
}

TEST_F(OverlayShadow, DiffModeAndAddressComeFromTheEnvironmentAtInitialisation) {
  overlay_loader_reset();
  setenv("PSX_OVERLAY_DIFF", "1", 1);
  setenv("PSX_OVERLAY_DIFF_ADDR", "0x800A0008", 1);
  overlay_loader_init("", "", 0);
  unsetenv("PSX_OVERLAY_DIFF");
  unsetenv("PSX_OVERLAY_DIFF_ADDR");
  EXPECT_EQ(overlay_loader_get_diff_mode(), 1);
  EXPECT_EQ(overlay_loader_get_diff_addr(), 0x000A0008u);
  overlay_loader_reset();
  setenv("PSX_OVERLAY_DIFF", "0", 1);
  overlay_loader_init("", "", 0);
  unsetenv("PSX_OVERLAY_DIFF");
  EXPECT_EQ(overlay_loader_get_diff_mode(), 0);
  EXPECT_EQ(overlay_loader_get_diff_addr(), 0u);
}

TEST_F(OverlayShadow, InsideAnExceptionHandlerTheGateHoldsTheCallBack) {
  add_sum(real);
  OverlayCandidate* k = const_cast<OverlayCandidate*>(&cand(0));
  g_psx_irq.in_exception = 1;
  int answer = -1;
  EXPECT_EQ(overlay_shadow_gate(&cpu, 0, SUM, 0, &answer), 1);
  g_psx_irq.in_exception = 0;
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(stats().calls, 0u);
  EXPECT_EQ(k->diff_passes, 0u);
}

}  // namespace
