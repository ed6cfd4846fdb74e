// Device servicing, deadlines, conservative stepping, freezes, uncharged
// windows, the replay clock and the resets, against scripted devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "diag/guest_cycle_profile.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "tests/cycles/fake_devices.h"

namespace {

class Cycles : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_devices_reset();
    psx_cycles_reset_for_boot();
    g_psx_gcs_recip_q16 = 0x10000;
    g_psx_gcs_frac = 0;
    g_event_step_conservative = 0;
    g_ls_replay_active = 0;
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
  }
  void TearDown() override {
    psx_devices_set_clock(nullptr);
    g_event_step_conservative = 0;
    g_ls_replay_active = 0;
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
  }
  // Services once at cycle 0 so the deadline reflects the devices.
  void settle() {
    psx_devices_service_to_now();
    g_dev.log.clear();
  }
};

TEST_F(Cycles, ServiceAcrossAnEventGivesTheEventCycleItsOwnStep) {
  settle();
  g_dev.sio_event_at = 10;
  EXPECT_EQ(psx_devices_recompute_deadline(), 10u);
  psx_advance_cycles(30);  // passes the deadline: devices catch up to 30
  EXPECT_EQ(fake_devices_log(), "S 9 1 S 20 S");
  EXPECT_EQ(psx_devices_synced_cycle(), 30u);
  // Every device saw the same steps.
  EXPECT_EQ(g_dev.timers_advanced, 30u);
  EXPECT_EQ(g_dev.dma_advanced, 30u);
  EXPECT_EQ(g_dev.cdrom_advanced, 30u);
  EXPECT_EQ(g_dev.irq_advanced, 30u);
  // No event left: the deadline goes the full 0x4000 ahead.
  EXPECT_EQ(psx_next_service_cycle, 30u + 0x4000u);
}

TEST_F(Cycles, AnEventExactlyAtTheEndStillGetsItsOwnCycle) {
  settle();
  g_dev.sio_event_at = 5;
  psx_devices_recompute_deadline();
  psx_advance_cycles(5);
  EXPECT_EQ(fake_devices_log(), "S 4 1 S");
}

TEST_F(Cycles, AChargeMadeWhileServicingGoesStraightToTheCounter) {
  settle();
  g_dev.charge_in_advance = 3;
  psx_advance_cycles(0x4000);  // reaches the deadline
  EXPECT_EQ(g_dev.charged_in_service, 1);
  EXPECT_EQ(fake_devices_log(), "S 16384 S");  // one service, no nested one
  EXPECT_EQ(psx_cycle_count, 0x4000u + 3u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(Cycles, AtTheDeadlineAOneCycleChargeServicesAtOnce) {
  // After the boot reset the deadline is 0: the counter is already there.
  psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_psx_cyc_batch_limit, 1u);
  EXPECT_EQ(psx_cycle_count, 1u);
  EXPECT_EQ(psx_devices_synced_cycle(), 1u);
  // Far from the deadline the next charges gather in the batch, and the
  // visible cycle count includes them.
  psx_cyc_charge(1);
  psx_cyc_charge(2);
  EXPECT_EQ(g_psx_cyc_batch, 3u);
  EXPECT_EQ(psx_cycle_count, 1u);
  EXPECT_EQ(psx_get_cycle_count(), 4u);
}

TEST_F(Cycles, MmioSyncBringsDevicesExactlyToNow) {
  settle();
  psx_cyc_charge(7);
  psx_cyc_charge(5);
  ASSERT_EQ(g_psx_cyc_batch, 12u);
  psx_devices_mmio_sync();
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 12u);
  EXPECT_EQ(psx_devices_synced_cycle(), 12u);
  EXPECT_EQ(fake_devices_log(), "S 12 S");
  // Already synced: only the deadline is recomputed.
  g_dev.log.clear();
  psx_devices_mmio_sync();
  EXPECT_EQ(fake_devices_log(), "");
}

TEST_F(Cycles, ConservativeSteppingAdvancesOneCycleAtATime) {
  struct Case {
    const char* value;
    int on;
  };
  for (const Case& c : {Case{"1", 1}, Case{"1yes", 1}, Case{"0", 0}, Case{"2", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.value);
    setenv("PSX_EVENT_STEP_CONSERVATIVE", c.value, 1);
    psx_event_step_conservative_env_init();
    EXPECT_EQ(g_event_step_conservative, c.on);
  }
  unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
  psx_event_step_conservative_env_init();
  EXPECT_EQ(g_event_step_conservative, 0);

  settle();
  g_event_step_conservative = 1;
  psx_cyc_charge(4);
  EXPECT_EQ(fake_devices_log(), "S 1 S 1 S 1 S 1 S");
  EXPECT_EQ(psx_cycle_count, 4u);
  EXPECT_EQ(psx_devices_synced_cycle(), 4u);
  EXPECT_EQ(psx_next_service_cycle, 0u);  // the next charge services again
}

TEST_F(Cycles, ConservativeSteppingPumpsNetplayEvery64KiCycles) {
  settle();
  g_dev.netplay_active = 1;
  g_event_step_conservative = 1;
  for (int i = 0; i < 0xFFFF; ++i) psx_cyc_charge(1);
  EXPECT_EQ(g_dev.netplay_pumps, 0);
  psx_cyc_charge(1);
  EXPECT_EQ(g_dev.netplay_pumps, 1);
}

TEST_F(Cycles, WatchdogPumpsNetplayFromServicing) {
  g_dev.netplay_active = 1;
  psx_devices_service_to_now();  // watchdog due at 0
  EXPECT_EQ(g_dev.netplay_pumps, 1);
  psx_advance_cycles(0x8000);
  EXPECT_EQ(g_dev.netplay_pumps, 1);
  psx_advance_cycles(0x8000);
  EXPECT_EQ(g_dev.netplay_pumps, 2);
  g_dev.netplay_active = 0;
  psx_advance_cycles(0x10000);
  EXPECT_EQ(g_dev.netplay_pumps, 2);
}

// A restore that puts the count back (a rollback loading a tick in the
// past) pumps again within a watchdog period, not only once the count has
// passed where it stood before: a replay would run its ticks without a
// word to the peers.
TEST_F(Cycles, WatchdogPumpsAgainSoonAfterARestoreMovedTheCountBack) {
  g_dev.netplay_active = 1;
  psx_advance_cycles(0x100000);
  psx_devices_service_to_now();
  const int before = g_dev.netplay_pumps;
  psx_cycle_count = 0x20000;
  psx_cycles_resync_after_restore(nullptr);
  psx_advance_cycles(0x10000);
  psx_devices_service_to_now();
  EXPECT_EQ(g_dev.netplay_pumps, before + 1);
  psx_advance_cycles(0x10000);
  psx_devices_service_to_now();
  EXPECT_EQ(g_dev.netplay_pumps, before + 2);
}

TEST_F(Cycles, ReplayClock) {
  settle();
  // A replay with the clock off: charges change nothing at all.
  g_ls_replay_active = 1;
  psx_cyc_charge(5);
  psx_advance_cycles(100);
  EXPECT_EQ(psx_get_cycle_count(), 0u);
  EXPECT_EQ(fake_devices_log(), "");
  // With the clock on, charges move the replay counter; the end gives it
  // back and restores the live one.
  EXPECT_EQ(psx_cycle_replay_begin(1000), 1);
  EXPECT_EQ(psx_cycle_replay_begin(2000), 0);  // already on
  psx_cyc_charge(5);
  EXPECT_EQ(psx_cycle_replay_end(), 1005u);
  EXPECT_EQ(psx_cycle_count, 0u);
  EXPECT_EQ(psx_cycle_replay_end(), 0u);  // off: just the counter
  g_ls_replay_active = 0;
  EXPECT_EQ(psx_cycle_replay_begin(1000), 0);  // only during a replay
}

TEST_F(Cycles, UnchargedWindowUnderItsLimitLeavesTheCounterWhereItWas) {
  settle();
  psx_advance_cycles(500);
  psx_cyc_charge(3);  // pending in the batch across the window
  uint32_t acc = 9;
  g_psx_cyc_local_acc = &acc;
  g_dev.log.clear();

  PsxCycleSave save;
  ASSERT_EQ(psx_cycle_uncharged_begin(&save, 100000), 1);
  PsxCycleSave again;
  EXPECT_EQ(psx_cycle_uncharged_begin(&again, 0), 0);  // windows do not nest
  EXPECT_EQ(psx_cycle_freeze_begin(&again, 0, nullptr), 0);
  for (int i = 0; i < 20000; ++i) psx_cyc_charge(2);
  EXPECT_EQ(psx_cycle_uncharged_counted(), 40000u);
  EXPECT_EQ(fake_devices_log(), "");  // devices stood still
  EXPECT_EQ(psx_cycle_uncharged_end(&save), 1);

  EXPECT_EQ(psx_cycle_count, 500u);
  EXPECT_EQ(g_psx_cyc_batch, 3u);
  EXPECT_EQ(g_psx_cyc_local_acc, &acc);
  EXPECT_EQ(acc, 9u);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);
  EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
  g_psx_cyc_local_acc = nullptr;
}

TEST_F(Cycles, UnchargedWindowPastItsLimitThawsAndKeepsItsCycles) {
  settle();
  PsxCycleSave save;
  ASSERT_EQ(psx_cycle_uncharged_begin(&save, 1000), 1);
  for (int i = 0; i < 0x5000; ++i) psx_cyc_charge(1);  // crosses the frozen deadline
  EXPECT_EQ(g_psx_guest_time_frozen, 0);
  EXPECT_NE(fake_devices_log(), "");  // devices caught up once thawed
  uint64_t counted = psx_get_cycle_count();
  EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);
  EXPECT_EQ(psx_cycle_count, counted - g_psx_cyc_batch);
  EXPECT_GE(psx_cycle_count, 0x4000u);
  EXPECT_EQ(psx_cycle_uncharged_end(nullptr), 0);
}

static int s_overruns;
static uint64_t s_overrun_limit;
static void on_overrun(uint64_t limit) {
  s_overruns++;
  s_overrun_limit = limit;
}

TEST_F(Cycles, RenderPassFreezeRunsItsOverrunOnceAndRestoresTime) {
  settle();
  psx_advance_cycles(77);
  s_overruns = 0;
  PsxCycleSave save;
  EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
  ASSERT_EQ(psx_cycle_freeze_begin(&save, 100, on_overrun), 1);
  EXPECT_EQ(g_psx_render_pass_active, 1);
  g_dev.log.clear();
  for (int i = 0; i < 3 * 0x4000; ++i) psx_cyc_charge(1);
  psx_devices_mmio_sync();
  EXPECT_EQ(s_overruns, 1);
  EXPECT_EQ(s_overrun_limit, 100u);
  EXPECT_EQ(g_psx_guest_time_frozen, 1);  // a render pass is not thawed
  EXPECT_EQ(fake_devices_log(), "");
  psx_cycle_freeze_end(&save);
  EXPECT_EQ(psx_cycle_count, 77u);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);
}

TEST_F(Cycles, FreezeEndKeepsTheScaleFractionOnlyForAnUnchangedScale) {
  g_psx_gcs_recip_q16 = 0x8000;
  g_psx_gcs_frac = 0x1234;
  PsxCycleSave save;
  ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
  g_psx_gcs_frac = 0;
  psx_cycle_freeze_end(&save);
  EXPECT_EQ(g_psx_gcs_frac, 0x1234u);

  g_psx_gcs_recip_q16 = 0x10000;
  g_psx_gcs_frac = 0x1234;
  ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
  psx_cycle_freeze_end(&save);
  EXPECT_EQ(g_psx_gcs_frac, 0u);
}

static uint64_t s_hook_now, s_hook_due;
static uint32_t s_hook_periods;
static int s_hook_calls;
static void sample_hook(uint64_t now, uint32_t periods, uint64_t due) {
  s_hook_calls++;
  s_hook_now = now;
  s_hook_periods = periods;
  s_hook_due = due;
}

TEST_F(Cycles, SamplingHookCountsThePeriodsThatPassed) {
  s_hook_calls = 0;
  psx_cycle_sample_period = 100;
  psx_cycle_sample_hook = sample_hook;
  psx_devices_service_to_now();  // first service sets the due cycle
  EXPECT_EQ(s_hook_calls, 0);
  EXPECT_EQ(psx_next_service_cycle, 100u);  // the deadline reaches the due cycle
  psx_advance_cycles(350);
  EXPECT_EQ(s_hook_calls, 1);
  EXPECT_EQ(s_hook_now, 350u);
  EXPECT_EQ(s_hook_periods, 3u);
  EXPECT_EQ(s_hook_due, 100u);
  EXPECT_EQ(psx_next_service_cycle, 400u);
}

// The guest cycle profile through the core's own sampling step: a service
// step 3.5 periods past the deadline records one sample of weight 4 and
// moves the deadline 4 periods on.
TEST_F(Cycles, CycleProfileSamplesWeighThePeriodsThatPassed) {
  setenv("PSX_GCP_PERIOD", "1000", 1);
  ASSERT_EQ(guest_cycle_profile_install(), 1000);
  unsetenv("PSX_GCP_PERIOD");
  psx_devices_service_to_now();  // the deadline: cycle 1000
  const uint64_t n = guest_cycle_profile_total();
  psx_advance_cycles(1000 + 3500);
  ASSERT_EQ(guest_cycle_profile_total(), n + 1);
  GcpSample s;
  ASSERT_EQ(guest_cycle_profile_get(n, &s), 1);
  EXPECT_EQ(s.weight, 4u);
  EXPECT_EQ(s.cycle, 4500u);
  EXPECT_EQ(s.block, 0u);
  EXPECT_EQ(psx_next_service_cycle, 5000u) << "the deadline moved 4 periods on";
  psx_advance_cycles(500);
  ASSERT_EQ(guest_cycle_profile_total(), n + 2);
  ASSERT_EQ(guest_cycle_profile_get(n + 1, &s), 1);
  EXPECT_EQ(s.weight, 1u);
}

TEST_F(Cycles, IdleDistanceCountsOnlyEnabledInterrupts) {
  struct Case {
    uint32_t mask, timers, spu, vblank, expect;
  };
  const Case cases[] = {
      {0x000, 50, 20, 0xFFFFFFFF, 0xFFFFFFFF},  // nothing enabled, no vblank
      {0x010, 50, 20, 0xFFFFFFFF, 50},          // timer 0 enabled
      {0x210, 50, 20, 0xFFFFFFFF, 20},          // and the SPU
      {0x210, 50, 20, 7, 7},                    // vblank regardless of the mask
      {0x010, 0, 20, 0xFFFFFFFF, 1},            // a distance of 0 becomes 1
  };
  for (const Case& c : cases) {
    memory_regs()->i_mask = c.mask;
    g_dev.timers_irq_in = c.timers;
    g_dev.spu_event_in = c.spu;
    g_dev.vblank_in = c.vblank;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), c.expect) << std::hex << c.mask;
  }
  memory_regs()->i_mask = 0;
}

TEST_F(Cycles, ResyncAfterRestore) {
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  auto scribble = [&] {
    std::memset(cpu.load_countdown, 3, sizeof cpu.load_countdown);
    cpu.load_active = 4;
    cpu.load_prev = 5;
    cpu.load_pending = 6;
    cpu.load_latency = 7;
    cpu.muldiv_ready = cpu.gte_ready = 1;
  };
  scribble();
  psx_cyc_charge(9);
  g_psx_cyc_bb_defer = 2;
  psx_cycle_count = 5000;  // as a state load sets it
  psx_cycles_resync_after_restore(&cpu);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  EXPECT_EQ(psx_devices_synced_cycle(), 5000u);
  for (uint8_t w : cpu.load_countdown) EXPECT_EQ(w, 0);
  EXPECT_EQ(cpu.load_active, 0);
  EXPECT_EQ(cpu.load_prev, 32);
  EXPECT_EQ(cpu.load_pending, 32);
  EXPECT_EQ(cpu.load_latency, 0u);
  EXPECT_EQ(cpu.muldiv_ready, 5000u);
  EXPECT_EQ(cpu.gte_ready, 5000u);

  // A state that carried the timing bookkeeping keeps it, once.
  scribble();
  g_boot_state_cpu_timing_restored = 1;
  psx_cycles_resync_after_restore(&cpu);
  EXPECT_EQ(cpu.load_pending, 6);
  EXPECT_EQ(cpu.muldiv_ready, 1u);
  EXPECT_EQ(g_boot_state_cpu_timing_restored, 0);
}

}  // namespace
