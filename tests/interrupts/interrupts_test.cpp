/*
 * Pins down when a pending interrupt is delivered or refused, how that is counted, and what
 * happens when its handler is left. Most tests are tables: a row fills the interrupt words, COP0
 * registers and handler state, then one call must give the expected gate, cooldown or restore
 * rule. That state is global to the process, so fixtures and the ends of some tests put it back,
 * and diagnostic counters are compared with a copy taken beforehand.
 */
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "diag/event_ring.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/psx_irq_quiet.h"
#include "tests/interrupts/machine.h"

namespace {

// Clears the handler state these tests write directly. The values are globals, so a nest depth or
// a frozen clock left by one test would change the gate seen by the next.
class Gates : public IrqMachine {
 protected:
  void TearDown() override {
    g_psx_irq.in_exception = 0;
    g_psx_irq.exception_nest_depth = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    g_psx_irq.defer_switch_pending = 0;
    g_psx_guest_time_frozen = 0;
    psx_cycle_count = 0;
    IrqMachine::TearDown();
  }
};

// The rows fix which gate answers when several would refuse: an SR that masks the source comes
// before nesting, and a running cooldown comes before both nesting and IEc. SR 0x401 is IEc (bit
// 0) plus IM2 (bit 10); 0x100 and 0x200 enable the software interrupts at the same bits of CAUSE,
// so SR 0x101 with CAUSE 0x100 delivers although IM2 is clear. One handler level may be
// interrupted, a second may not.
TEST_F(Gates, DeliveryGatesInOrder) {
  struct Case {
    const char* what;
    uint32_t stat, mask, sr, cause_sw;
    int in_exc, nest, rfe, reason;
    uint64_t cooldown, now;
    int gate;
  } cases[] = {
      {"nothing pending", 0x000, 0x7FF, 0x401, 0, 0, 0, 0, 0, 0, 0, PSX_IRQ_GATE_NONE},
      {"pending but masked", 0x004, 0x001, 0x401, 0, 0, 0, 0, 0, 0, 0, PSX_IRQ_GATE_NONE},
      {"enabled line, IEc and IM2", 0x004, 0x004, 0x401, 0, 0, 0, 0, 0, 0, 0, PSX_IRQ_GATE_DELIVER},
      {"IM2 clear", 0x004, 0x004, 0x001, 0, 0, 0, 0, 0, 0, 0, PSX_IRQ_GATE_UNDELIVERABLE},
      {"IM2 clear, software irq enabled", 0x004, 0x004, 0x101, 0x100, 0, 0, 0, 0, 0, 0, PSX_IRQ_GATE_DELIVER},
      {"software irq not enabled", 0x000, 0x000, 0x201, 0x100, 0, 0, 0, 0, 0, 0, PSX_IRQ_GATE_NONE},
      {"software irq alone", 0x000, 0x000, 0x201, 0x200, 0, 0, 0, 0, 0, 0, PSX_IRQ_GATE_DELIVER},
      {"IEc clear", 0x001, 0x001, 0x400, 0, 0, 0, 0, 0, 0, 0, PSX_IRQ_GATE_IEC},
      {"cooldown running", 0x001, 0x001, 0x401, 0, 0, 0, 0, 0, 1000, 999, PSX_IRQ_GATE_COOLDOWN},
      {"cooldown passed", 0x001, 0x001, 0x401, 0, 0, 0, 0, 0, 1000, 1000, PSX_IRQ_GATE_DELIVER},
      {"cooldown before IEc", 0x001, 0x001, 0x400, 0, 0, 0, 0, 0, 1000, 10, PSX_IRQ_GATE_COOLDOWN},
      {"nested at depth 1", 0x001, 0x001, 0x401, 0, 1, 1, 0, 0, 0, 0, PSX_IRQ_GATE_DELIVER},
      {"nested at depth 2", 0x001, 0x001, 0x401, 0, 1, 2, 0, 0, 0, 0, PSX_IRQ_GATE_NESTED},
      {"nested with RFE pending", 0x001, 0x001, 0x401, 0, 1, 1, 1, 1, 0, 0, PSX_IRQ_GATE_NESTED},
      {"nested with an escape reason", 0x001, 0x001, 0x401, 0, 1, 1, 0, 3, 0, 0, PSX_IRQ_GATE_NESTED},
      {"nested with IEc clear", 0x001, 0x001, 0x400, 0, 1, 1, 0, 0, 0, 0, PSX_IRQ_GATE_NESTED},
      {"nested still waits for the cooldown", 0x001, 0x001, 0x401, 0, 1, 1, 0, 0, 50, 10, PSX_IRQ_GATE_COOLDOWN},
      {"nested still needs IM2", 0x001, 0x001, 0x001, 0, 1, 1, 0, 0, 0, 0, PSX_IRQ_GATE_UNDELIVERABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    i_stat() = c.stat;
    i_mask() = c.mask;
    cpu.cop0[PSX_COP0_SR] = c.sr;
    cpu.cop0[PSX_COP0_CAUSE] = c.cause_sw;
    g_psx_irq.in_exception = c.in_exc;
    g_psx_irq.exception_nest_depth = c.nest;
    g_rfe_escape_pending = c.rfe;
    g_exc_escape_reason = c.reason;
    g_psx_irq.post_exception_cooldown_until = c.cooldown;
    psx_cycle_count = c.now;
    EXPECT_EQ(psx_irq_delivery_gate(&cpu), c.gate);
    // With the limit at 1000, cycle 999 still refuses and cycle 1000 delivers. The call that finds
    // the limit passed also zeroes it, so asking this gate has a side effect.
    if (c.cooldown && c.now >= c.cooldown) {
      EXPECT_EQ(g_psx_irq.post_exception_cooldown_until, 0u);
    }
  }
}

// The polls above the machine (save states, snapshots, rewind) run in the
// order they were added, once per maintenance round of fast exits, with the
// resume PC; a poll is taken once and can be taken out again.
std::vector<std::pair<int, uint32_t>> g_poll_calls;
void first_poll(CPUState*, uint32_t pc) { g_poll_calls.push_back({1, pc}); }
void second_poll(CPUState*, uint32_t pc) { g_poll_calls.push_back({2, pc}); }

// Each round walks the whole list, giving 1, 2, 1, 2 and not 1, 1, 2, 2. Adding a poll twice, or a
// null one, returns 0 and must not add a call per round.
TEST_F(Gates, SafePointPollsRunInOrderOncePerMaintenanceRound) {
  g_poll_calls.clear();
  ASSERT_EQ(psx_safe_point_poll_add(first_poll), 1);
  ASSERT_EQ(psx_safe_point_poll_add(second_poll), 1);
  EXPECT_EQ(psx_safe_point_poll_add(first_poll), 0) << "already there";
  EXPECT_EQ(psx_safe_point_poll_add(nullptr), 0);
  i_stat() = 0;
  g_psx_irq_diag.fast_maintenance = 0;
  g_psx_irq.compiled_resume_pc = 0x80012340u;
  // A round is the mask plus one checks, so this loop spans two rounds, and the later one, which
  // includes the mask itself, spans one.
  for (uint32_t i = 0; i < 2 * (PSX_IRQ_MAINTENANCE_MASK + 1u); i++) psx_check_interrupts(&cpu);
  const std::vector<std::pair<int, uint32_t>> want = {
      {1, 0x80012340u}, {2, 0x80012340u}, {1, 0x80012340u}, {2, 0x80012340u}};
  EXPECT_EQ(g_poll_calls, want);
  EXPECT_EQ(psx_safe_point_poll_remove(first_poll), 1);
  EXPECT_EQ(psx_safe_point_poll_remove(first_poll), 0);
  g_poll_calls.clear();
  for (uint32_t i = 0; i <= PSX_IRQ_MAINTENANCE_MASK; i++) psx_check_interrupts(&cpu);
  EXPECT_EQ(g_poll_calls, (std::vector<std::pair<int, uint32_t>>{{2, 0x80012340u}}));
  EXPECT_EQ(psx_safe_point_poll_remove(second_poll), 1);
}

// Each refusal is charged to a single reason, so the reasons add up to the total: 1 + 2 + 0 + 1 =
// 4. IEc clear counts as a nested refusal here only because in_exception is set.
TEST_F(Gates, NestedRefusalsAreCountedByReason) {
  i_stat() = i_mask() = 1;
  cpu.cop0[PSX_COP0_SR] = 0x401;
  g_psx_irq.in_exception = 1;
  PsxIrqDiag before = g_psx_irq_diag;
  g_psx_irq.exception_nest_depth = 2;
  psx_irq_delivery_gate(&cpu);
  g_psx_irq.exception_nest_depth = 1;
  g_rfe_escape_pending = 1;
  psx_irq_delivery_gate(&cpu);
  psx_irq_delivery_gate(&cpu);
  g_rfe_escape_pending = 0;
  cpu.cop0[PSX_COP0_SR] = 0x400;
  psx_irq_delivery_gate(&cpu);
  const PsxIrqDiag& d = g_psx_irq_diag;
  EXPECT_EQ(d.nestgate_depth - before.nestgate_depth, 1u);
  EXPECT_EQ(d.nestgate_rfepend - before.nestgate_rfepend, 2u);
  EXPECT_EQ(d.nestgate_escreason - before.nestgate_escreason, 0u);
  EXPECT_EQ(d.nestgate_iec - before.nestgate_iec, 1u);
  EXPECT_EQ(d.exception_reentry_blocks - before.exception_reentry_blocks, 4u);
}

// Repeating the same refusal must not fill the ring: two calls with IEc clear leave one record,
// and the next comes when IM2 becomes the reason.
TEST_F(Gates, RefusalReachesTheEventRingOnlyWhenItChanges) {
  psx_write_word(0x1F801074, 1);
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  cpu.cop0[PSX_COP0_SR] = 0x400;  // IEc clear
  // Read after the raise, so only records made by the gate calls count. The total is also the
  // index of the next record, hence the lookups at n0 and n0 + 1.
  uint64_t n0 = event_ring_total();
  psx_irq_delivery_gate(&cpu);
  psx_irq_delivery_gate(&cpu);
  ASSERT_EQ(event_ring_total(), n0 + 1);
  EventRecord r{};
  ASSERT_TRUE(event_ring_get(n0, &r));
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.detail, 3);
  EXPECT_EQ(r.istat, 1u) << "the ring sees the interrupt words";
  cpu.cop0[PSX_COP0_SR] = 0x001;  // now IM2 is what blocks
  psx_irq_delivery_gate(&cpu);
  ASSERT_EQ(event_ring_total(), n0 + 2);
  ASSERT_TRUE(event_ring_get(n0 + 1, &r));
  EXPECT_EQ(r.detail, 4);
}

// Frozen time outranks everything: its row also has a deferred switch and a pending line, yet the
// answer is 0. A deferred switch alone gives 1 even with nothing pending and SR 0.
TEST_F(Gates, DeliveryNeededWithoutSideEffects) {
  struct Case {
    const char* what;
    int frozen, deferred;
    uint32_t stat, sr;
    int in_exc, nest, rfe;
    uint64_t cooldown;
    int needed;
    // The counter that must rise by one in this row; null where none is checked.
    uint64_t PsxIrqDiag::*counter;
  } cases[] = {
      {"frozen time", 1, 1, 1, 0x401, 0, 0, 0, 0, 0, nullptr},
      {"deferred switch", 0, 1, 0, 0x000, 0, 0, 0, 0, 1, &PsxIrqDiag::need_defer},
      {"nothing pending", 0, 0, 0, 0x401, 0, 0, 0, 0, 0, &PsxIrqDiag::skip_none},
      {"SR masks", 0, 0, 1, 0x001, 0, 0, 0, 0, 0, &PsxIrqDiag::skip_sr},
      {"cooldown", 0, 0, 1, 0x401, 0, 0, 0, 500, 0, &PsxIrqDiag::skip_cooldown},
      {"nested too deep", 0, 0, 1, 0x401, 1, 2, 0, 0, 0, &PsxIrqDiag::skip_nested},
      {"RFE pending in handler", 0, 0, 1, 0x401, 1, 1, 1, 0, 0, &PsxIrqDiag::skip_nested},
      {"deliverable", 0, 0, 1, 0x401, 0, 0, 0, 0, 1, &PsxIrqDiag::need_irq},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_psx_guest_time_frozen = c.frozen;
    g_psx_irq.defer_switch_pending = c.deferred;
    i_stat() = c.stat;
    i_mask() = 0x7FF;
    cpu.cop0[PSX_COP0_SR] = c.sr;
    g_psx_irq.in_exception = c.in_exc;
    g_psx_irq.exception_nest_depth = c.nest;
    g_rfe_escape_pending = c.rfe;
    g_psx_irq.post_exception_cooldown_until = c.cooldown;
    PsxIrqDiag before = g_psx_irq_diag;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), c.needed);
    if (c.counter) {
      EXPECT_EQ(g_psx_irq_diag.*c.counter - before.*c.counter, 1u);
    }
    EXPECT_EQ(g_psx_irq.post_exception_cooldown_until, c.cooldown) << "the cooldown is left alone";
  }
}

// Inside a handler the mark sets the pending flag, but it writes reason 1 only where the reason is
// still 0.
TEST_F(Gates, RfeMarksAnEscapeOnlyInsideAHandler) {
  psx_rfe_mark_escape();
  EXPECT_EQ(g_rfe_escape_pending, 0);
  EXPECT_EQ(g_exc_escape_reason, 0);
  g_psx_irq.in_exception = 1;
  psx_rfe_mark_escape();
  EXPECT_EQ(g_rfe_escape_pending, 1);
  EXPECT_EQ(g_exc_escape_reason, 1);
  g_rfe_escape_pending = 0;
  g_exc_escape_reason = 3;  // a sentinel delivery keeps its reason
  psx_rfe_mark_escape();
  EXPECT_EQ(g_rfe_escape_pending, 1);
  EXPECT_EQ(g_exc_escape_reason, 3);
}

// Instructions sit on word boundaries, so 0x80010002 is dropped, and 0 means an empty latch.
// Arming also moves the last check PC.
TEST_F(Gates, ResumeLatchesTakeOnlyAlignedPcs) {
  psx_irq_arm_compiled_resume_pc(0x80010002);
  psx_irq_arm_compiled_resume_pc(0);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
  psx_irq_arm_compiled_resume_pc(0x80010004);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80010004u);
  EXPECT_EQ(psx_last_irq_check_pc(), 0x80010004u);
  EXPECT_EQ(psx_irq_latched_resume_pc(), 0x80010004u);
  g_dirty_safe_resume_pc = 0x80020000;
  EXPECT_EQ(psx_irq_latched_resume_pc(), 0x80020000u) << "the interpreter's latch wins when set";
  g_dirty_safe_resume_pc = 0;
  psx_irq_clear_resume_latches();
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
  EXPECT_EQ(psx_last_irq_check_pc(), 0u);
  EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull);
}

// State of a delivery in progress is dropped, while the status word and the cycles since vblank
// stay. CAUSE is zeroed first, so IP2 can only come from the resync: status 5 & mask 1 = 1, a line
// both pending and enabled.
TEST_F(Gates, StateLoadClearsDeliveryButKeepsTheRegisters) {
  i_stat() = 0x5;
  i_mask() = 0x1;
  interrupts_set_cycles_since_vblank(1234);
  g_psx_irq.in_exception = 1;
  g_psx_irq.exception_nest_depth = 2;
  g_psx_irq.post_exception_cooldown_until = 99;
  g_psx_irq.defer_switch_pending = 1;
  g_rfe_escape_pending = 1;
  g_exc_escape_reason = 2;
  g_dirty_safe_resume_pc = 0x80001000;
  psx_irq_arm_compiled_resume_pc(0x80001234);
  cpu.cop0[PSX_COP0_CAUSE] = 0;
  interrupts_resync_after_restore();
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(g_psx_irq.exception_nest_depth, 0);
  EXPECT_EQ(g_psx_irq.post_exception_cooldown_until, 0u);
  EXPECT_EQ(g_psx_irq.defer_switch_pending, 0);
  EXPECT_EQ(g_rfe_escape_pending, 0);
  EXPECT_EQ(g_exc_escape_reason, 0);
  EXPECT_EQ(g_dirty_safe_resume_pc, 0u);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
  EXPECT_EQ(i_stat(), 0x5u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1234u);
  EXPECT_EQ(cause() & PSX_CAUSE_IP2, PSX_CAUSE_IP2) << "the CPU bit follows the loaded words";
}

// ---- diagnostics ------------------------------------------------------------

using IrqDiag = IrqMachine;

// Equal state must hash equally, and a change of the vblank counter or the handler flag must show.
// The argument is the running hash to continue from.
TEST_F(IrqDiag, CosimHashCoversTheVblankCounter) {
  interrupts_set_cycles_since_vblank(1000);
  uint64_t a = interrupts_cosim_hash(0xCBF29CE484222325ull);
  EXPECT_EQ(interrupts_cosim_hash(0xCBF29CE484222325ull), a);
  interrupts_set_cycles_since_vblank(1001);
  EXPECT_NE(interrupts_cosim_hash(0xCBF29CE484222325ull), a);
  interrupts_set_cycles_since_vblank(1000);
  g_psx_irq.in_exception = 1;
  EXPECT_NE(interrupts_cosim_hash(0xCBF29CE484222325ull), a);
  g_psx_irq.in_exception = 0;
  // Known answer: FNV-1a over 4 + 8 + 1 bytes.
  uint64_t h = 0xCBF29CE484222325ull;
  // 1000 is 0x3E8, low byte first; the other fields are zero in this state. Changing a field's
  // width, order or byte order breaks this comparison even if the checks above still pass.
  uint8_t bytes[13] = {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  EXPECT_EQ(a, h);
}

TEST_F(IrqDiag, DeliveryCountsEverySourceLine) {
  PsxIrqDiag before = g_psx_irq_diag;
  interrupts_diag_note_delivery(0x5);
  interrupts_diag_note_exit(0x5, 300);
  interrupts_diag_note_exit(0, 20);
  const PsxIrqDiag& d = g_psx_irq_diag;
  EXPECT_EQ(d.vblank_deliver_count - before.vblank_deliver_count, 1u);
  EXPECT_EQ(d.cdrom_deliver_count - before.cdrom_deliver_count, 1u);
  EXPECT_EQ(d.exc_src_deliveries[0] - before.exc_src_deliveries[0], 1u);
  EXPECT_EQ(d.exc_src_deliveries[2] - before.exc_src_deliveries[2], 1u);
  EXPECT_EQ(d.exc_src_cycles[2] - before.exc_src_cycles[2], 300u);
  EXPECT_EQ(d.exc_src_deliveries[11] - before.exc_src_deliveries[11], 1u) << "software interrupt";
  EXPECT_EQ(d.exc_cycles_total - before.exc_cycles_total, 320u);
}

std::string log_of(const char* label) {
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  interrupts_log_last_vblank_irqctx(label);
  return testing::internal::GetCapturedStderr();
}

// Filling the whole ring with CD-ROM deliveries pushes out any older VBLANK entry, so the first
// log is empty. Later the VBLANK entry is followed by one without it, and the log must look back
// past the newest.
TEST_F(IrqDiag, LastVblankContextIsLoggedWhenThereIsOne) {
  i_stat() = 0x4;
  i_mask() = 0x5;
  for (uint32_t i = 0; i < PSX_IRQCTX_RING; i++)
    interrupts_irqctx_close(interrupts_irqctx_open(&cpu, 0x80010000), &cpu, 0, 0, 0, 0);
  EXPECT_EQ(log_of("none"), "") << "no delivery in the ring had VBLANK pending";
  uint64_t seq0 = 0;
  interrupts_irqctx_ring(&seq0);
  i_stat() = 0x5;
  cpu.gpr[2] = 0x11;
  PsxIrqCtxEntry* e = interrupts_irqctx_open(&cpu, 0x80010000);
  cpu.gpr[2] = 0x22;
  interrupts_irqctx_close(e, &cpu, 0x80010008, 1, 1, 1);
  i_stat() = 0x4;
  interrupts_irqctx_close(interrupts_irqctx_open(&cpu, 0), &cpu, 0, 0, 0, 0);
  std::string out = log_of(nullptr);
  char want[64];
  std::snprintf(want, sizeof want, "kelvane: rb irqctx ? vb seq=%llu ", (unsigned long long)seq0);
  EXPECT_EQ(out.rfind(want, 0), 0u) << out;
  EXPECT_NE(out.find("restored=1 same_thr=1 reason=1 exit_pc=80010008"), std::string::npos) << out;
  EXPECT_NE(out.find("v0_exit=00000022 v0_saved=00000011"), std::string::npos) << out;
}

// 228 - 100 leaves 128 cycles. At cycle 300 the limit has passed and the answer must be 0, where a
// plain unsigned subtraction would wrap to a huge value. Null outputs are skipped.
TEST_F(IrqDiag, FreezeDiagReportsCooldownLeft) {
  psx_cycle_count = 100;
  g_psx_irq.post_exception_cooldown_until = 228;
  uint32_t left = 1, in_exc = 1;
  psx_get_freeze_diag(nullptr, nullptr, &in_exc, &left, nullptr, nullptr);
  EXPECT_EQ(left, 128u);
  EXPECT_EQ(in_exc, 0u);
  psx_cycle_count = 300;
  psx_get_freeze_diag(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
  EXPECT_EQ(left, 0u);
  psx_cycle_count = 0;
  g_psx_irq.post_exception_cooldown_until = 0;
}

}  // namespace

namespace {

using ExitRules = IrqMachine;

// Says whether the registers saved at delivery go back when a handler is left. Reason 3 restores
// even in another thread. Otherwise mode 0 needs an escape from a sentinel EPC in the same thread;
// mode 1 also restores in any thread once back at EPC; mode 2 wants the same thread for that; mode
// 3 restores same-thread escapes wherever they land and treats the rest as mode 0.
TEST_F(ExitRules, RegisterRestoreByMode) {
  constexpr uint32_t S = PSX_EXC_SENTINEL_PC, P = 0x80010000;
  struct Case {
    const char* what;
    int mode, reason;
    uint32_t epc, exit_pc, epc0;
    int same, outer;
    // fix is expected only when a sentinel EPC is restored in the same thread for a reason other
    // than 3. k0 is expected only in mode 1, for reason 1, back at an ordinary EPC from an
    // outermost delivery.
    int restore, fix, k0;
  } cases[] = {
      {"sentinel delivery, mode 0", 0, 3, S, 0x80030000, S, 0, 1, 1, 0, 0},
      {"sentinel delivery, mode 2", 2, 3, S, 0x80030000, S, 0, 1, 1, 0, 0},
      {"mode 0 keeps a normal return", 0, 0, P, P, P, 1, 1, 0, 0, 0},
      {"mode 0, escape at sentinel, same thread", 0, 1, S, P, S, 1, 1, 1, 1, 0},
      {"mode 0, escape at sentinel, other thread", 0, 1, S, P, S, 0, 1, 0, 0, 0},
      {"mode 1, back at EPC, any thread", 1, 0, P, P, P, 0, 1, 1, 0, 0},
      {"mode 1, EPC through another segment", 1, 1, P, P | 0xA0000000u, P, 1, 1, 1, 0, 1},
      {"mode 1, nested delivery keeps k0 restored", 1, 1, P, P, P, 1, 0, 1, 0, 0},
      {"mode 1, system call resume keeps k0 restored", 1, 2, P, P, P, 1, 1, 1, 0, 0},
      {"mode 1, elsewhere", 1, 0, P, P + 8, P, 1, 1, 0, 0, 0},
      {"mode 1, sentinel EPC reached", 1, 1, S, S, S, 1, 1, 1, 1, 0},
      {"mode 1, left the sentinel delivery elsewhere", 1, 1, S, P, S, 1, 1, 1, 1, 0},
      {"mode 2, back at EPC in another thread", 2, 0, P, P, P, 0, 1, 0, 0, 0},
      {"mode 2, back at EPC in the same thread", 2, 0, P, P, P, 1, 1, 1, 0, 0},
      {"mode 2, escape from the sentinel delivery", 2, 2, S, P, S, 1, 1, 1, 1, 0},
      {"mode 3, escape in the same thread anywhere", 3, 1, P, 0x80020000, P, 1, 1, 1, 0, 0},
      {"mode 3, escape from the sentinel delivery", 3, 1, S, P, S, 1, 1, 1, 1, 0},
      {"mode 3, normal return falls back to mode 0", 3, 0, P, P, P, 1, 1, 0, 0, 0},
      {"mode 3, other thread falls back to mode 0", 3, 1, S, P, S, 0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsxIrqRestore r = psx_irq_restore_rule(c.mode, c.reason, c.epc, c.exit_pc, c.epc0, c.same, c.outer);
    EXPECT_EQ(r.restore, c.restore);
    EXPECT_EQ(r.fix_first, c.fix);
    EXPECT_EQ(r.keep_k0, c.k0);
  }
}

// An explicit setting wins: 0 stays 0 even with netplay and selfcheck on. With -1 either of them
// selects mode 3, and neither gives mode 1.
TEST_F(ExitRules, RestoreModeSwitch) {
  struct Case {
    int env;  // as read from the environment
    int netplay, selfcheck, mode;
  } cases[] = {{-1, 0, 0, 1}, {-1, 1, 0, 3}, {-1, 0, 1, 3}, {0, 1, 1, 0}, {2, 0, 0, 2}};
  for (const Case& c : cases) {
    g_psx_same_thread_restore_env = c.env;
    g_fake.netplay = c.netplay;
    g_fake.selfcheck = c.selfcheck;
    EXPECT_EQ(psx_same_thread_restore_mode(), c.mode) << c.env << " " << c.netplay << c.selfcheck;
  }
  // Without this the last row's forced mode 2 would remain set for later tests.
  g_psx_same_thread_restore_env = -2;
}

TEST_F(ExitRules, CooldownAfterAHandler) {
  struct Case {
    const char* what;
    uint32_t at_entry, now, mask;
    uint64_t until;
  } cases[] = {
      {"left pending, untouched", 0x001, 0x001, 0x001, 1000 + 8192},
      {"acknowledged", 0x001, 0x000, 0x001, 1000 + 128},
      {"controller line acknowledged", 0x081, 0x001, 0x081, 0},
      {"controller line pending now", 0x000, 0x080, 0x080, 0},
      {"controller line pending but masked", 0x001, 0x080, 0x001, 1000 + 128},
      {"controller line left untouched", 0x080, 0x080, 0x080, 1000 + 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    i_stat() = c.now;
    i_mask() = c.mask;
    EXPECT_EQ(psx_irq_cooldown_after_handler(c.at_entry, 1000), c.until);
  }
}

}  // namespace

namespace {

using Snapshot = IrqMachine;

// An unmatched end leaves the depth at 0. Restore sets the saved depth and does not add to it:
// from 1, a saved 2 gives 2.
TEST_F(Snapshot, HostCallDepthNestsAndNeverGoesNegative) {
  psx_snapshot_host_call_reset();
  psx_snapshot_host_call_end();
  EXPECT_EQ(psx_snapshot_host_call_depth(), 0);
  psx_snapshot_host_call_begin();
  psx_snapshot_host_call_begin();
  int saved = psx_snapshot_host_call_depth();
  psx_snapshot_host_call_end();
  EXPECT_EQ(psx_snapshot_host_call_depth(), 1);
  psx_snapshot_host_call_restore(saved);
  EXPECT_EQ(psx_snapshot_host_call_depth(), 2);
  psx_snapshot_host_call_reset();
  EXPECT_EQ(psx_snapshot_host_call_depth(), 0);
}

}  // namespace
