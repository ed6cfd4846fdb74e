// A fresh machine for the cycle-scale and idle-skip tests: 2 MiB RAM, the
// I/O router, guest time at 0 and scripted devices whose own clock moves
// only when cycle accounting advances them (as real devices do), so event
// distances count from the last device service.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/core/cpu_state.h"

struct ScaleDevices {
  uint64_t time = 0;                     // cycles the devices have been advanced
  uint64_t vblank_at = ~0ull;            // device time of the next vblank (none when reached)
  uint64_t timer_irq_at = ~0ull;         // device time of a root-counter 0 interrupt (I_MASK bit 4)
  uint64_t vblank_reached_at = 0;        // counter value when the vblank fell due
  int netplay = 0, selfcheck = 0, host_output_scope = 0;
};
extern ScaleDevices g_scale_dev;

class ScaleMachine : public ::testing::Test {
 protected:
  CPUState cpu;
  void SetUp() override { fresh(); }
  void TearDown() override;
  // Back to power-on: memory, guest time, devices, scale and idle tracker,
  // and every switch the tests turn.
  void fresh();
  // Places the next vblank this many cycles after the counter as it is now.
  void vblank_in(uint64_t cycles);
};
