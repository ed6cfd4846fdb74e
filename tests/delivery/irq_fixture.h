// A machine for delivery tests: the interrupt controller, timers and a test
// BIOS backend whose dispatch table holds hand-written translated functions:
// the exception handler at the ROM vector and at a RAM vector target, a
// subroutine that executes RFE, interrupted code with two block-end checks,
// and a second thread's entry. The handler follows a script set by each test
// and records what it saw.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/core/cpu_state.h"

enum : uint32_t {
  FX_ROM_HANDLER = 0xBFC00180u,
  FX_RAM_HANDLER = 0x80001234u,
  FX_RFE_SUB = 0x80001300u,   // executes RFE and jumps to EPC
  FX_CODE = 0x80010000u,      // interrupted code
  FX_CODE_L1 = 0x80010010u,   // after its first block-end check
  FX_CODE_L2 = 0x80010020u,   // after its second
  FX_THREAD1 = 0x80020000u,   // entry of the second thread
  FX_PCB = 0x80001000u,
  FX_TCB_TABLE = 0x80002000u,
  FX_TCB0 = FX_TCB_TABLE,
  FX_TCB1 = FX_TCB_TABLE + 192,
};

struct HandlerScript {
  // what the handler does
  uint32_t ack = 0;            // I_STAT bits acknowledged
  int clobber = 0;             // scribbles over v0, v1, a0 and HI
  uint32_t switch_to = 0;      // makes this TCB current
  int deep_rfe = 0;            // RFE from inside a nested host call
  int restore_escape = 0;      // leaves through the restore-state escape
  int longjmp_out = 0;         // resumes in place and leaves through the longjmp
  int nest = 0;                // enables interrupts and raises line 2 to nest
  int fiber_escape = 0;        // the escape is asked for on another fiber
  // what it saw
  int runs = 0, max_depth = 0, came_back = 0, nested_check_returned = 0;
  uint32_t k0_at_entry = 0, epc = 0, sr = 0, istat = 0, cause = 0;
  uint32_t vector = 0;         // 0: none ran
  struct PlatFiber* other = nullptr;  // the fiber that asked (left suspended)
};
extern HandlerScript g_hs;

// Cycles the first block of the interrupted code charges; its code after
// each check ran (bit 0: after the first, bit 1: after the second).
extern uint32_t g_fx_block_cycles;
extern uint32_t g_fx_code_progress;
// The second thread ran, with this s0.
extern int g_fx_thread1_runs;
extern uint32_t g_fx_thread1_s0;

class DeliveryMachine : public ::testing::Test {
 protected:
  CPUState cpu;
  void SetUp() override;
  void TearDown() override;
  void put(uint32_t addr, uint32_t v);
  uint32_t get(uint32_t addr);
  // SR with interrupts and line mask enabled (and BEV when asked).
  void enable(uint32_t lines, int bev);
  // Two BIOS threads in the kernel's table, TCB0 current and resuming at
  // the interrupted code, TCB1 resuming at FX_THREAD1; both resume with
  // interrupts enabled under BEV.
  void two_threads();
};
