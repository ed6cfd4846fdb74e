// Timed loads with I/O wait states switched off and an extra poll cost:
// every I/O load costs the flat 2 (LWC2 1), and RAM loads that reach a slow
// path pay the poll cycles while the inline fast path does not.
#include <cstdlib>

#include "runtime/core/psx_contract.h"
#include "tests/core/core_fixture.h"

namespace {

// The switches are read once per process, before the first load.
const int kEnv = [] {
  setenv("PSX_MMIO_WAIT", "0", 1);
  setenv("PSX_POLL_PROOF", "3", 1);
  return 0;
}();

using NoWaitStates = CoreMachine;

TEST_F(NoWaitStates, IoLoadsCostTheFlatRate) {
  (void)kEnv;
  EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801DACu, 8, 0); }), 1u + 2u + 2u);
  EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801800u, 9, 0); }), 1u + 2u)
      << "a load straight after a load pays no extra 2";
  psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x1F801C00u); }), 1u);
  psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x1F801814u); }), 1u + 2u);
}

TEST_F(NoWaitStates, PollCostAppliesToRamLoadsOnSlowPaths) {
  EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x80000000u, 8, 0); }), 1u + 5u + 2u + 3u);
  psx_cyc_step(&cpu, 0);
  for (int i = 0; i < 6; i++) psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_cyc_load_word(&cpu, 0x80000000u, 8, 0); }), 1u + 7u);
  psx_cyc_step(&cpu, 0);
  for (int i = 0; i < 6; i++) psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_cyc_load_byte(&cpu, 0x80000000u, 8, 0); }), 1u + 5u + 2u + 3u);
  psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x80000000u); }), 4u + 3u);
  EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F800000u, 8, 0); }), 1u) << "scratchpad: no poll cost";
}

}  // namespace
