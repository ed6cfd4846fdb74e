// Timed loads: region and width costs with I/O wait states on, the windows
// slow loads open, back-to-back loads, scratchpad loads and LWC2.
#include "runtime/core/psx_contract.h"
#include "tests/core/core_fixture.h"

namespace {

using TimedLoads = CoreMachine;

// Picks a load routine by width, passing r29 as the register read, so the tests can issue a CPU
// load of 4, 2 or 1 bytes through one call. They measure the charged cycles with cost(), move on
// with psx_cyc_step and check the load fields of the CPU record. Order matters: a load waits in
// load_pending until the next step makes it active, and one issued straight after another is not
// charged the extra 2.
uint32_t timed_load(CPUState* cpu, uint32_t addr, unsigned width, uint32_t rt) {
  if (width == 4) return psx_cyc_load_word_slow(cpu, addr, rt, 1u << 29);
  if (width == 2) return psx_cyc_load_half_slow(cpu, addr, rt, 1u << 29);
  return psx_cyc_load_byte(cpu, addr, rt, 1u << 29);
}

TEST_F(TimedLoads, LoneLoadCostsItsCycleTheAccessAndTwoMore) {
  struct Row {
    const char* what;
    uint32_t addr;
    unsigned width;
    uint32_t access;  // expected access cost c; the load charges 1 + c + 2
  };
  // Several rows sit on either side of a region's edge: 0x1F80113C still costs 3, while 0x1F801140
  // costs 2.
  const Row rows[] = {
      {"RAM word (slow path)", 0x80000100u, 4, 5},
      {"RAM byte", 0xA0000101u, 1, 5},
      {"SPU status word", 0x1F801DACu, 4, 38},
      {"SPU half", 0x1F801DAEu, 2, 18},
      {"SPU byte", 0x1F801C00u, 1, 18},
      {"CD-ROM word", 0x1F801800u, 4, 26},
      {"CD-ROM half", 0x1F801802u, 2, 14},
      {"CD-ROM byte", 0x1F801803u, 1, 8},
      {"GPU status", 0x1F801814u, 4, 3},
      {"MDEC status", 0x1F801824u, 4, 3},
      {"memory control, last word", 0x1F801020u, 4, 3},
      {"memory control, beyond 0x1F801023", 0x1F801024u, 4, 2},
      {"SIO", 0x1F801044u, 2, 3},
      {"RAM size register", 0x1F801060u, 4, 2},
      {"interrupt status", 0x1F801070u, 4, 3},
      {"DMA control", 0x1F8010F0u, 4, 3},
      {"last timer word", 0x1F80113Cu, 4, 3},
      {"past the timers", 0x1F801140u, 4, 2},
      {"expansion 2", 0x1F802000u, 1, 2},
      {"past the I/O cost window", 0x1F803000u, 4, 2},
      {"BIOS ROM", 0xBFC00000u, 4, 2},
      {"mod arena", 0x9F000000u, 4, 2},
      {"unmapped", 0x01000000u, 2, 2},
      {"KSEG2", 0xFFFE0130u, 4, 2},
  };
  for (const Row& r : rows) {
    // Without a fresh machine each row after the first would follow a load directly and lose its
    // extra 2.
    SetUp();
    // An SPU status word has access cost 38, so the load charges 1 + 38 + 2 = 41.
    EXPECT_EQ(cost([&] { timed_load(&cpu, r.addr, r.width, 8); }), 1u + r.access + 2u) << r.what;
    EXPECT_EQ(cpu.load_latency, r.access) << r.what;
    EXPECT_EQ(cpu.load_pending, 8) << r.what;
    EXPECT_EQ(psx_load_cost(r.addr, r.width), r.access) << r.what;
  }
}

TEST_F(TimedLoads, CdromLoadOpensAWindowOfItsCost) {
  EXPECT_EQ(cost([&] { timed_load(&cpu, 0x1F801800u, 4, 8); }), 29u);
  EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 0); }), 1u) << "the delay slot pays its own cycle";
  // The window is as long as the access cost, 26, and not the 29 charged. These steps read r3, not
  // the loaded r8, so they run free until the window is used up.
  uint64_t free_run = cost([&] {
    for (int i = 0; i < 26; i++) psx_cyc_step(&cpu, 1u << 3);
  });
  EXPECT_EQ(free_run, 0u);
  EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 0); }), 1u);
}

TEST_F(TimedLoads, BackToBackSlowLoadsRetireTheFirstWithoutAWindow) {
  for (uint32_t second_rt : {8u, 9u}) {
    SetUp();
    SCOPED_TRACE(second_rt);
    EXPECT_EQ(cost([&] { timed_load(&cpu, 0xBFC00000u, 4, 8); }), 5u);
    // The second load pays 1 + 2 for the ROM access, without the extra 2 that brought the first to
    // 5.
    EXPECT_EQ(cost([&] { timed_load(&cpu, 0xBFC00004u, 4, second_rt); }), 3u);
    psx_cyc_step(&cpu, 0);
    EXPECT_EQ(cpu.load_active, second_rt);
    // When both loads target r8, its countdown belongs to the second load and holds 2, so the zero
    // check applies only to different registers.
    if (second_rt != 8) {
      EXPECT_EQ(cpu.load_countdown[8], 0);
    }
    EXPECT_EQ(cpu.load_countdown[second_rt], 2);
  }
}

TEST_F(TimedLoads, ScratchpadLoadsCostOnlyTheirCycleAndOpenNoWindow) {
  psx_write_word(0x1F800010u, 0x01020304u);
  EXPECT_EQ(cost([&] { EXPECT_EQ(timed_load(&cpu, 0x1F800010u, 4, 8), 0x01020304u); }), 1u);
  EXPECT_EQ(cpu.load_latency, 0u);
  EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 0); }), 1u);
  EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 0); }), 1u);
  // Inside a running window the scratchpad load itself is free.
  timed_load(&cpu, 0xBFC00000u, 4, 9);
  // This step turns the pending ROM load into a running window; the scratchpad load must come
  // after it to be free.
  psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { timed_load(&cpu, 0x9F800010u, 1, 8); }), 0u);
}

TEST_F(TimedLoads, SlowPathsReturnTheMemoryValue) {
  psx_write_word(0x80000200u, 0x8899AABBu);
  EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80000203u, 8, 0), 0x88u);
  // RAM repeats every 2 MiB, so 0x00200202 reads the upper half of the word at 0x200; 0x80600200
  // below reaches the same word.
  EXPECT_EQ(psx_cyc_load_half_slow(&cpu, 0x00200202u, 8, 0), 0x8899u);
  EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0xA0000200u, 8, 0), 0x8899AABBu);
  EXPECT_EQ(psx_cyc_lwc2_read(&cpu, 0x80600200u), 0x8899AABBu);
  uint64_t before = psx_get_cycle_count();
  psx_cyc_load_word_timing_only(&cpu, 0x1F801800u, 8, 0);
  // The full extra 2 is due although an LWC2 read came just before: that read does not count as a
  // preceding load.
  EXPECT_EQ(psx_get_cycle_count() - before, 1u + 26u + 2u);
}

TEST_F(TimedLoads, Lwc2ChargesItsColumnAndTwoMoreUnlessALoadPreceded) {
  psx_cyc_step(&cpu, 0);
  // The read charges only the access, so the instruction's own cycle comes from the step before
  // it; the scratchpad case below therefore costs 0.
  EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x80000000u); }), 4u + 2u);
  EXPECT_EQ(cpu.load_pending, 32) << "an LWC2 loads no general register";
  psx_cyc_load_word(&cpu, 0x80000000u, 8, 0);
  psx_cyc_step(&cpu, 0);  // the LWC2's own step retires the load
  EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x80000000u); }), 4u);
  psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x1F801C00u); }), 37u + 2u);
  psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x1F800000u); }), 0u);
}

TEST_F(TimedLoads, LoadDelayOffChargesCpuLoadsNothingButLwc2KeepsItsCost) {
  g_psx_load_delay = 0;
  EXPECT_EQ(cost([&] { timed_load(&cpu, 0x1F801800u, 4, 8); }), 0u);
  EXPECT_EQ(cost([&] { timed_load(&cpu, 0x1F801C00u, 1, 8); }), 0u);
  // 32 is one past the last register and means no load is pending, so no window can open later.
  EXPECT_EQ(cpu.load_pending, 32);
  psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x80000000u); }), 6u);
}

}  // namespace
