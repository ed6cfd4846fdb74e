// A booted machine for the thread tests: memory, the CPU record, kernel
// thread words and a TCB table in guest RAM, and a test BIOS backend whose
// table holds the hand-written translated routines below. Fatal stops are
// turned into a C++ exception (Halted) so the crash note can be read back.
//
// Guest routines (BIOS ROM addresses; one translated function per entry):
//   TM_CHANGE    addiu a0, zero, 3 ; syscall ; jr ra ; nop   (ChangeThread(a1))
//   TM_PING      log[n++] = s0 | s1 << 8 | (hi & 0xFF) << 16 ; s1 -= 1 ;
//                a1 = s2 ; jal TM_CHANGE  (returns to TM_PING_RET)
//   TM_PING_RET  s1 != 0 ? j TM_PING : jr s4
//   TM_START     ra = TM_SNAP ; a1 = TCB1 ; j TM_CHANGE
//   TM_SNAP      stores r1..r31, HI, LO at TM_SNAP_AREA ; jr zero (finish)
//   TM_HOME      a1 = TCB0 ; ra = TM_END ; j TM_CHANGE
//   TM_END       jr zero (finish)
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "runtime/core/cpu_state.h"

enum : uint32_t {
  TM_CHANGE = 0xBFC01000u,
  TM_CHANGE_SYSCALL = 0xBFC01004u,
  TM_PING = 0xBFC02000u,
  TM_PING_RET = 0xBFC02020u,
  TM_HOME = 0xBFC03000u,
  TM_END = 0xBFC03020u,
  TM_START = 0xBFC04000u,
  TM_SNAP = 0xBFC04100u,

  TM_PCB = 0x80001000u,
  TM_TABLE = 0x80002000u,
  TM_TCB_COUNT = 40,
  TM_LOG = 0x80008000u,  // count, then entries
  TM_SNAP_AREA = 0x80009000u,
  TM_STACK = 0x801FFF00u,
};

static inline uint32_t tm_tcb(unsigned n) { return TM_TABLE + 192 * n; }

struct Halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ThreadMachine : public ::testing::Test {
 protected:
  CPUState cpu;
  std::filesystem::path old_cwd, dir;
  void SetUp() override;
  void TearDown() override;
  void fresh() {
    TearDown();
    SetUp();
  }

  // 1: deterministic TCB scheduler, 0: host fibers (fixed until the next call).
  void use_scheduler(int deterministic);
  void put(uint32_t addr, uint32_t v);
  uint32_t get(uint32_t addr);
  // Kernel words: process control block with current TCB, a table of
  // TM_TCB_COUNT TCBs, every one free.
  void kernel_threads(uint32_t current);
  // A TCB in use that resumes at pc, registers r = base + r, stack TM_STACK.
  void tcb_in_use(uint32_t tcb, uint32_t pc, uint32_t base);
  std::string crash_note();
};
