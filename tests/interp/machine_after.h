// What a run of the interpreter leaves behind, for tests that run the same
// program with the block engine on and off and require the same machine.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/stub_interpreter.h"

struct MachineAfter {
  CPUState cpu;
  uint64_t cycles, insns;
  uint64_t checks, fast_none, fast_sr, maintenance;  // interrupt checks made on the way
  std::vector<uint8_t> ram, scratchpad;
  std::vector<uint32_t> executed;  // the interpreter's executed-word and -page bitmaps
  std::vector<uint8_t> devices;    // what g_machine_device_state gives, when set
  PsxInterpRunEnd end;
};

// Tests on the machine's real devices set this to their state sections (and
// counters), so that the comparison covers the devices too.
inline std::vector<uint8_t> (*g_machine_device_state)() = nullptr;

// Makes the engine's setting, forgets its blocks and the interpreter's
// bookkeeping of an earlier run, so both runs of a pair start alike.
inline void machine_prepare_run(int blocks, int poll_skip = 1) {
  g_interp_blocks_enabled = blocks;
  g_interp_poll_skip = poll_skip;
  interp_blocks_flush();
  dirty_ram_reset_for_boot();
  dirty_ram_ld_delay_discard();
  dirty_ram_irq_ambient_resync_after_restore();
  g_psx_irq_diag.fast_maintenance = 0;
}

inline MachineAfter machine_run(CPUState* cpu, uint64_t budget) {
  MachineAfter out{};
  const uint64_t insns0 = g_dirty_ram_insns_run;
  const PsxIrqDiag d0 = g_psx_irq_diag;
  out.end = psx_interp_run_until(cpu, budget);
  out.cpu = *cpu;
  out.cycles = psx_get_cycle_count();
  out.insns = g_dirty_ram_insns_run - insns0;
  out.checks = g_psx_irq_diag.path_entry - d0.path_entry;
  out.fast_none = g_psx_irq_diag.path_fast_none - d0.path_fast_none;
  out.fast_sr = g_psx_irq_diag.path_fast_sr - d0.path_fast_sr;
  out.maintenance = g_psx_irq_diag.fast_maintenance - d0.fast_maintenance;
  out.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
  out.scratchpad.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
  out.executed.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + DIRTY_RAM_WORD_BITMAP_WORDS);
  out.executed.insert(out.executed.end(), g_dirty_ram_exec_page_bitmap,
                      g_dirty_ram_exec_page_bitmap + DIRTY_RAM_PAGE_WORDS);
  if (g_machine_device_state) out.devices = g_machine_device_state();
  return out;
}

// Registers, COP0, the load scoreboard, the multiply unit, guest time, the
// instruction count, the interrupt checks, every byte of memory, what the
// interpreter noted as executed and the devices' state.
inline void expect_same_machine(const MachineAfter& fast, const MachineAfter& slow, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(fast.end, slow.end);
  for (int r = 0; r < 32; r++) EXPECT_EQ(fast.cpu.gpr[r], slow.cpu.gpr[r]) << "r" << r;
  EXPECT_EQ(fast.cpu.pc, slow.cpu.pc);
  EXPECT_EQ(fast.cpu.hi, slow.cpu.hi);
  EXPECT_EQ(fast.cpu.lo, slow.cpu.lo);
  for (int r = 0; r < 32; r++) EXPECT_EQ(fast.cpu.cop0[r], slow.cpu.cop0[r]) << "cop0 " << r;
  EXPECT_EQ(0, std::memcmp(fast.cpu.load_countdown, slow.cpu.load_countdown, sizeof slow.cpu.load_countdown));
  EXPECT_EQ(fast.cpu.load_active, slow.cpu.load_active);
  EXPECT_EQ(fast.cpu.load_pending, slow.cpu.load_pending);
  EXPECT_EQ(fast.cpu.load_prev, slow.cpu.load_prev);
  EXPECT_EQ(fast.cpu.load_latency, slow.cpu.load_latency);
  EXPECT_EQ(fast.cpu.muldiv_ready, slow.cpu.muldiv_ready);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.insns, slow.insns);
  EXPECT_EQ(fast.checks, slow.checks);
  EXPECT_EQ(fast.fast_none, slow.fast_none);
  EXPECT_EQ(fast.fast_sr, slow.fast_sr);
  EXPECT_EQ(fast.maintenance, slow.maintenance);
  EXPECT_TRUE(fast.ram == slow.ram) << "RAM differs";
  EXPECT_TRUE(fast.scratchpad == slow.scratchpad) << "scratchpad differs";
  EXPECT_TRUE(fast.executed == slow.executed) << "executed-word bitmaps differ";
  if (fast.devices != slow.devices) {
    size_t at = 0;
    while (at < fast.devices.size() && at < slow.devices.size() && fast.devices[at] == slow.devices[at]) at++;
    ADD_FAILURE() << "device state differs from byte " << at << " of " << slow.devices.size() << ": "
                  << (at < fast.devices.size() ? (int)fast.devices[at] : -1) << " against "
                  << (at < slow.devices.size() ? (int)slow.devices[at] : -1);
  }
}
