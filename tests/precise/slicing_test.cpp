// Precise slicing over hand-written translations: where an interrupt that
// falls due inside a block is taken, when a block is sliced at all, and that
// slicing leaves results unchanged.
#include <cstdlib>

#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_cycles.h"
#include "tests/precise/precise_fixture.h"

namespace {

class Slicing : public PreciseMachine {
 protected:
  void TearDown() override {
    unsetenv("PSX_PRECISE_ALWAYS");
    unsetenv("PSX_PRECISE_MARGIN");
    PreciseMachine::TearDown();
  }
};

TEST_F(Slicing, TimerDueMidBlockIsTakenAtItsInstruction) {
  // Vblank falls due 50 cycles into the 100-instruction block.
  for (int on : {0, 1}) {
    SCOPED_TRACE(on ? "slicing on" : "slicing off");
    SetUp();
    g_psx_precise_slice = on;
    vblank_in(50);
    enable_interrupts();
    call(px_count);
    ASSERT_EQ(g_px_seen.runs, 1);
    EXPECT_EQ(cpu.gpr[2], 98u) << "the block completed";
    if (on) {
      // EPC is the instruction the interrupt fell due before, and the
      // handler saw exactly the additions before it.
      EXPECT_GT(g_px_seen.epc, PX_COUNT);
      EXPECT_LT(g_px_seen.epc, PX_COUNT + 98 * 4);
      EXPECT_EQ(g_px_seen.epc, PX_COUNT + 4 * g_px_seen.v0);
      EXPECT_NEAR(double(g_px_seen.v0), 50.0, 2.0);
      EXPECT_EQ(g_slice_irq_taken, 1u);
      // The handler returned into interpreted code, which ran to the first
      // point outside the game's text: the return address.
      EXPECT_EQ(g_slice_exit_reason, PSX_SLICE_EXIT_DISPATCHABLE);
      EXPECT_EQ(g_slice_exit_pc, PX_RETURN);
      EXPECT_EQ(g_slice_exit_in_text, 0);
    } else {
      // Without slicing the block's end check takes it: after all 98.
      EXPECT_EQ(g_px_seen.v0, 98u);
      EXPECT_EQ(g_slice_fired, 0u);
    }
    TearDown();
  }
}

TEST_F(Slicing, EventFarAwayRunsTheTranslation) {
  g_psx_precise_slice = 1;
  vblank_in(10000);
  enable_interrupts();
  const uint64_t fired = g_slice_fired;
  call(px_count);
  EXPECT_EQ(g_slice_fired, fired);
  EXPECT_EQ(cpu.gpr[2], 98u);
}

TEST_F(Slicing, PendingWithInterruptsOffIsSlicedOnlyNearTheEvent) {
  g_psx_precise_slice = 1;
  memory_regs()->i_stat = 1u;  // pending and enabled in I_MASK, but SR bit 0 clear
  cpu.cop0[PSX_COP0_SR] = PSX_SR_IM2;
  psx_irq_refresh_cause_ip2();
  struct Case {
    uint32_t event_in;
    bool sliced;
  } cases[] = {{5000, false}, {100, true}, {60, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event_in);
    vblank_in(c.event_in);
    memory_regs()->i_stat = 1u;
    const uint64_t fired = g_slice_fired;
    EXPECT_EQ(psx_slice_block_impl(&cpu, PX_COUNT, 100, 0), c.sliced ? 1 : 0);
    EXPECT_EQ(g_slice_fired - fired, c.sliced ? 1u : 0u);
    if (c.sliced) {
      EXPECT_EQ(g_slice_entry_deliverable, 0u) << "not deliverable with IEc clear";
    }
  }
  EXPECT_EQ(g_px_seen.runs, 0);
}

TEST_F(Slicing, NegativeMarginActsAsZero) {
  g_psx_precise_slice = 1;
  struct Case {
    const char* margin;
    uint32_t insns;
    int sliced;
  } cases[] = {{"-5", 100, 1}, {"-5", 99, 0}, {"0", 99, 0}, {"1", 99, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "margin " << c.margin << ", " << c.insns << " instructions");
    setenv("PSX_PRECISE_MARGIN", c.margin, 1);
    psx_precise_slice_reset_env();
    vblank_in(100);
    memory_regs()->i_stat = 0;
    cpu.cop0[PSX_COP0_SR] = 0;
    EXPECT_EQ(psx_slice_block_impl(&cpu, PX_COUNT, c.insns, 0), c.sliced);
  }
}

TEST_F(Slicing, DeliverableAtEntryIsTakenBeforeTheFirstInstruction) {
  g_psx_precise_slice = 1;
  vblank_in(10000);
  enable_interrupts();
  memory_regs()->i_stat = 1u;
  psx_irq_refresh_cause_ip2();
  call(px_count);
  EXPECT_EQ(g_slice_entry_deliverable, 1u);
  ASSERT_EQ(g_px_seen.runs, 1);
  EXPECT_EQ(g_px_seen.epc, PX_COUNT);
  EXPECT_EQ(g_px_seen.v0, 0u);
  EXPECT_EQ(g_slice_last_committed, PX_COUNT);
  EXPECT_EQ(cpu.gpr[2], 98u);
}

TEST_F(Slicing, GuestLoopGivesTheSameResultSlicedAndNot) {
  // Every block sliced (PSX_PRECISE_ALWAYS) against none; with a vblank
  // inside the loop the results agree, without one the cycles do too.
  for (uint32_t vblank : {90u, 100000u}) {
    SCOPED_TRACE(vblank);
    uint32_t v0[2], cycles[2];
    for (int on : {0, 1}) {
      SetUp();
      if (on) setenv("PSX_PRECISE_ALWAYS", "1", 1);
      g_psx_precise_slice = on;
      for (uint32_t i = 0; i < 40; ++i) psx_host_write_word(PX_DATA + 4 * i, i * 3 + 1);
      cpu.gpr[4] = PX_DATA;
      cpu.gpr[5] = 40;
      vblank_in(vblank);
      enable_interrupts();
      const uint64_t c0 = psx_get_cycle_count();
      call(px_sum);
      v0[on] = cpu.gpr[2];
      cycles[on] = uint32_t(psx_get_cycle_count() - c0);
      EXPECT_EQ(g_px_seen.runs, vblank < 1000 ? 1 : 0);
      if (on) {
        EXPECT_GT(g_slice_fired, 0u);
      }
      TearDown();
      unsetenv("PSX_PRECISE_ALWAYS");
    }
    EXPECT_EQ(v0[0], 40u * 39u / 2u * 3u + 40u);
    EXPECT_EQ(v0[1], v0[0]);
    if (vblank > 1000) {
      EXPECT_EQ(cycles[1], cycles[0]) << "the interpreter times instructions as translated code does";
    }
  }
}

TEST(PreciseSwitch, StartUpSwitchReadsOneOnly) {
  struct Case {
    const char* value;
    int on;
  } cases[] = {{"1", 1}, {"10", 1}, {"0", 0}, {"yes", 0}, {"", 0}};
  for (const Case& c : cases) {
    setenv("PSX_PRECISE_SLICE", c.value, 1);
    EXPECT_EQ(psx_precise_slice_init_from_env(), c.on) << '"' << c.value << '"';
  }
  unsetenv("PSX_PRECISE_SLICE");
  EXPECT_EQ(psx_precise_slice_init_from_env(), 0);
}

}  // namespace
