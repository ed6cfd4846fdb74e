// Interrupt checks and cycle charging for native code: which checks reach
// the delivery test under each switch, what delivery leaves of the CD-ROM
// line under deferral, and how charges reach guest time.
#include <cstdlib>
#include <string>

#include "codegen/overlay_cache.h"
#include "codegen/overlay_irq.h"
#include "runtime/core/overlay_host_abi.h"
#include "runtime/core/interrupts.h"
#include "tests/codegen/overlay_fixture.h"

namespace {

// Drives the check and charge wrappers directly, with no native function registered, and judges
// each check by which counter it moved. A test first rebuilds the loader under its environment
// switches, then raises interrupt lines, calls a wrapper and compares counters. The rebuild comes
// first because the tests expect counts that start from zero after it. Interrupt lines, the call
// depth, the shadow flag and the cycle scale are machine-wide state that the tests set by hand and
// put back.
struct Diag {
  // In order: skipped inside a fetch-loop call, held back by a suppression switch, no enabled line
  // pending, refused by the status register; the last field counts entries into delivery.
  uint64_t unit, supp, none, sr, deliv, enter;
};
Diag diag() {
  Diag d;
  overlay_loader_get_ci_skip_diag(&d.unit, &d.supp, &d.none, &d.sr, &d.deliv, &d.enter);
  return d;
}

class OverlayIrq : public OverlayMachine {
 protected:
  void SetUp() override {
    OverlayMachine::SetUp();
    interrupts_init();
    // Lets a raised line show up in this machine's CAUSE register, which the CD-ROM deferral test
    // reads back.
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a switch left set would be read by the next
    // test's initialisation.
    for (const char* v : {"PSX_OVERLAY_IRQ_SUPPRESS", "PSX_OVERLAY_IRQ_RATELIMIT", "PSX_OVERLAY_IRQ_BUDGET",
                          "PSX_OVERLAY_IRQ_NO_CDROM", "PSX_OVERLAY_IRQ_DEFER_CDROM", "PSX_OVERLAY_IRQ_POST_PUMP",
                          "PSX_OVERLAY_UNIT_IRQ_DEFER"})
      unsetenv(v);
    g_call_unit_depth = 0;
    g_overlay_shadow_run = 0;
    // Detached before the base teardown, so that the interrupt code keeps no pointer into this
    // machine's registers.
    psx_irq_set_cause_ptr(nullptr);
    OverlayMachine::TearDown();
  }
  // Switches from the environment, as initialisation reads them.
  void switches(std::initializer_list<std::pair<const char*, const char*>> env) {
    overlay_loader_reset();
    // Must come before the init, which reads them. Variables are only added here: one set by an
    // earlier call in the same test stays set until the test unsets it.
    for (const auto& [k, v] : env) setenv(k, v, 1);
    overlay_loader_init("", "", 0);
  }
  // Lines pending in I_STAT and enabled in I_MASK; SR taking them.
  void pending(uint32_t lines, uint32_t sr = 0x401u) {
    for (int line = 0; line < 11; line++)
      if (lines & (1u << line)) psx_irq_raise(line, 0);
    psx_write_word(0x1F801074u, lines);
    // 0x401 is the interrupt enable (bit 0) plus the mask bit for the hardware line (bit 10).
    // Delivery needs both, so 0x1 and 0x400 each block it.
    cpu.cop0[PSX_COP0_SR] = sr;
  }
  // Masks the lines in SR so that delivery is never entered, while the
  // checks still get as far as the status register.
  void masked(uint32_t lines) { pending(lines, 0x1u); }
};

TEST_F(OverlayIrq, ChecksStopAtTheFirstReasonTheyFind) {
  struct {
    const char* what;
    uint32_t lines, sr;
    uint64_t Diag::*counter;
  } cases[] = {
      {"nothing pending", 0, 0x401u, &Diag::none},
      {"pending but masked in SR", 1u << PSX_IRQ_TIMER0, 0x1u, &Diag::sr},
      {"pending, interrupts off", 1u << PSX_IRQ_TIMER0, 0x400u, &Diag::sr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    switches({});
    // pending() only raises lines, so those of the previous case are dropped here.
    interrupts_init();
    pending(c.lines, c.sr);
    const Diag d0 = diag();
    overlay_ci_wrapper(&cpu);
    overlay_ci_at_wrapper(&cpu, 0x800A0000u);
    // The member pointer picks the counter this case must move. Two wrappers make one check each,
    // hence a rise of 2.
    EXPECT_EQ(diag().*c.counter - d0.*c.counter, 2u);
    EXPECT_EQ(diag().enter, d0.enter);
  }
}

TEST_F(OverlayIrq, WithARateLimitOfThreeEveryThirdCheckGoesOn) {
  switches({{"PSX_OVERLAY_IRQ_RATELIMIT", "3"}});
  EXPECT_EQ(std::string(overlay_loader_last_msg()), "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 3 call(s)");
  masked(1u << PSX_IRQ_TIMER0);
  // The masked line is never acknowledged, so every check let through ends at the status register:
  // 9 checks give 3 there and 6 suppressed.
  for (int i = 0; i < 9; i++) overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().sr, 3u) << "reached the status register";
  EXPECT_EQ(diag().supp, 6u);
  int on = 0;
  uint32_t rate = 0;
  uint64_t suppressed = 0;
  overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(rate, 3u);
  EXPECT_EQ(suppressed, 6u);
  // A rate limit of 0 becomes 1: every check goes on.
  switches({{"PSX_OVERLAY_IRQ_RATELIMIT", "0"}});
  masked(1u << PSX_IRQ_TIMER0);
  for (int i = 0; i < 4; i++) overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().sr, 4u);
  // Suppression without a rate limit stops every check.
  switches({{"PSX_OVERLAY_IRQ_SUPPRESS", "1"}});
  for (int i = 0; i < 4; i++) overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().supp, 4u);
  // Switching at run time takes effect without a new initialisation, although the variable is
  // still set: the next check leaves the count at 4.
  EXPECT_EQ(overlay_loader_set_irq_suppress(0, 0), 0);
  overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().supp, 4u);
}

TEST_F(OverlayIrq, ACycleBudgetSuppressesChecksTooCloseTogether) {
  switches({{"PSX_OVERLAY_IRQ_BUDGET", "0x3E8"}});
  EXPECT_EQ(std::string(overlay_loader_last_msg()), "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 1000 guest cycle(s)");
  masked(1u << PSX_IRQ_TIMER0);
  overlay_ci_wrapper(&cpu);
  // Half the budget of 1000 (0x3E8). The check suppressed here must not restart the interval, or
  // the one at 1000 cycles would be only 500 after it and be suppressed too.
  psx_advance_cycles(500);
  overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().sr, 1u);
  EXPECT_EQ(diag().supp, 1u);
  psx_advance_cycles(500);
  overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().sr, 2u) << "1000 cycles after the last one let through";
}

TEST_F(OverlayIrq, CdromOnlySuppressionLetsOtherLinesThrough) {
  switches({{"PSX_OVERLAY_IRQ_NO_CDROM", "1"}});
  masked(1u << PSX_IRQ_CDROM);
  overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().supp, 1u);
  // The CD-ROM line is still pending; one other enabled line beside it is enough to let the whole
  // check through.
  masked((1u << PSX_IRQ_CDROM) | (1u << PSX_IRQ_TIMER0));
  overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().supp, 1u);
  EXPECT_EQ(diag().sr, 1u);
}

TEST_F(OverlayIrq, ChecksInsideAShadowRunAreSuppressed) {
  switches({});
  masked(1u << PSX_IRQ_TIMER0);
  // Set by hand in place of a real shadow run. No suppression switch is on, so the flag alone must
  // stop the check.
  g_overlay_shadow_run = 1;
  overlay_ci_at_wrapper(&cpu, 0x800A0000u);
  EXPECT_EQ(diag().supp, 1u);
  EXPECT_EQ(diag().sr, 0u);
}

TEST_F(OverlayIrq, UnitDeferralSkipsChecksInsideFetchLoopCalls) {
  switches({{"PSX_OVERLAY_UNIT_IRQ_DEFER", "y"}});
  masked(1u << PSX_IRQ_TIMER0);
  // A depth above zero stands for being inside such a call; back at 0 the same check gets as far
  // as the status register.
  g_call_unit_depth = 1;
  overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().unit, 1u);
  g_call_unit_depth = 0;
  overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().unit, 1u);
  EXPECT_EQ(diag().sr, 1u);
  // Off unless asked for.
  unsetenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
  switches({});
  g_call_unit_depth = 1;
  overlay_ci_wrapper(&cpu);
  EXPECT_EQ(diag().unit, 0u);
}

TEST_F(OverlayIrq, CdromDeferralDeliversTheTimerAndLeavesTheCdromLinePending) {
  switches({{"PSX_OVERLAY_IRQ_DEFER_CDROM", "1"}});
  install_irq_handler();  // acknowledges timer 0 only
  // Both lines are up when delivery starts. The handler writes ~0x10 to I_STAT, which clears bit 4
  // (timer 0) and leaves the other lines alone.
  pending((1u << PSX_IRQ_CDROM) | (1u << PSX_IRQ_TIMER0));
  overlay_ci_at_wrapper(&cpu, 0x800A0000u);
  EXPECT_EQ(diag().enter, 1u);
  const uint32_t istat = memory_regs()->i_stat;
  EXPECT_EQ(istat & (1u << PSX_IRQ_TIMER0), 0u) << "the timer was delivered and acknowledged";
  EXPECT_NE(istat & (1u << PSX_IRQ_CDROM), 0u) << "the CD-ROM line is pending again";
  // CAUSE has to agree with I_STAT once the CD-ROM line is back, as the guest may look at either.
  EXPECT_NE(cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2, 0u);
}

// Modules skip a check inline only when it would do nothing but count
// s_ci_skip_none: any switch that counts or remembers more sends every
// check through the table.
TEST_F(OverlayIrq, TheInlineChecksSendChecksToTheTableWhileASwitchDoesMore) {
  const KelvaneInlineChecks* k = overlay_loader_callbacks()->inline_checks;
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k, overlay_inline_checks());
  EXPECT_GE(k->version, 1u);
  const struct {
    const char* var;
    const char* value;
    uint32_t calls;
  } cases[] = {
      {nullptr, nullptr, 0},
      {"PSX_OVERLAY_IRQ_SUPPRESS", "1", 1},
      {"PSX_OVERLAY_IRQ_RATELIMIT", "3", 1},
      {"PSX_OVERLAY_IRQ_BUDGET", "1000", 1},
      {"PSX_OVERLAY_UNIT_IRQ_DEFER", "y", 1},
      {"PSX_OVERLAY_IRQ_NO_CDROM", "1", 0},  // suppresses only with the CD-ROM line pending
  };
  for (const auto& c : cases) {
    if (c.var)
      switches({{c.var, c.value}});
    else
      switches({});
    // The flag starts at 1 after each initialisation because the unit deferral variable is read
    // lazily, by the first check. Only after that check does it reflect the switches.
    EXPECT_EQ(*k->check_calls, 1u) << "until the first check has read the unit deferral switch";
    overlay_ci_wrapper(&cpu);
    EXPECT_EQ(*k->check_calls, c.calls) << (c.var ? c.var : "no switch");
    // Otherwise this switch would still be set in the following cases, and the last one could not
    // expect 0.
    if (c.var) unsetenv(c.var);
  }
  switches({{"PSX_OVERLAY_IRQ_SUPPRESS", "1"}});
  // Gets the lazy read out of the way; without it the flag would stay at 1 whatever the
  // suppression setting.
  overlay_ci_wrapper(&cpu);
  overlay_loader_set_irq_suppress(0, 0);
  EXPECT_EQ(*k->check_calls, 0u) << "suppression switched off between native calls";
  // The values behind the record are the live ones.
  pending(1u << PSX_IRQ_TIMER0);
  EXPECT_NE(*k->irq_stat & *k->irq_mask, 0u);
  psx_advance_cycles(7);
  // The shared counter leaves out cycles still waiting in the batch, so a reader has to add them
  // to get guest time.
  EXPECT_EQ(*k->cycle_count + g_psx_cyc_batch, psx_get_cycle_count());
}

TEST_F(OverlayIrq, ChargesReachGuestTimeWithTheBatchAndTheScale) {
  switches({});
  const uint64_t c0 = psx_get_cycle_count();
  g_psx_cyc_batch = 5;
  overlay_cpu_charge(10);
  EXPECT_EQ(psx_get_cycle_count(), c0 + 15);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  // Scaled by one half: 3 cycles give 1, carrying the half.
  const uint32_t recip = g_psx_gcs_recip_q16, frac = g_psx_gcs_frac;
  g_psx_gcs_recip_q16 = 0x8000u;
  g_psx_gcs_frac = 0;
  overlay_cpu_charge(3);
  // One cycle is worth half a cycle here and yields 1 only with the half carried over: 0.5 + 0.5.
  // Without the carry the total would be one short.
  overlay_cpu_charge(1);
  EXPECT_EQ(psx_get_cycle_count(), c0 + 15 + 1 + 1);
  // The scale is global, so the saved values go back for whatever runs next.
  g_psx_gcs_recip_q16 = recip;
  g_psx_gcs_frac = frac;
}

TEST_F(OverlayIrq, TheProbedCallRunsGuestCodeAndRestoresThePhase) {
  switches({});
  using namespace mips;
  put(0x800A0000u, {addiu(2, 0, 42), jr(31), nop});
  g_exec_phase = 2;
  // The return address is given twice, in ra for the routine's own jump and as an argument to the
  // call. No code is placed there, since the call has to end on reaching it.
  cpu.gpr[31] = 0x800B0000u;
  overlay_dispatch_call_probed(&cpu, 0x800A0000u, 0x800B0000u);
  EXPECT_EQ(cpu.gpr[2], 42u);
  EXPECT_EQ(g_exec_phase, 2);
  g_exec_phase = 0;
}

}  // namespace
