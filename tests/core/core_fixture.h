// A fresh machine for core tests: zeroed CPU record with the main memory
// callbacks, 2 MiB RAM without a ROM image, guest time at 0, load-overlap
// timing on, cache model on with empty tags.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "diag/diag_machine.h"
#include "runtime/core/core_diag_machine.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_timed_loads.h"

class CoreMachine : public ::testing::Test {
 protected:
  CPUState cpu;

  void SetUp() override {
    // The diagnostics read the core through their machine table, which the
    // program's start-up fills (with the layers above as well).
    DiagMachine diag = {};
    psx_core_diag_machine(&diag);
    diag_set_machine(&diag);
    psx_ram_reset_size_request();
    ASSERT_EQ(memory_init(nullptr), 0);
    psx_machine_cpu_init(&cpu);
    memory_regs()->cache_ctrl = 0;
    psx_cycles_reset_for_boot();
    g_psx_gcs_recip_q16 = 0x10000;
    g_psx_gcs_frac = 0;
    g_psx_load_delay = 1;
    g_psx_icache_active = 1;
  }

  void TearDown() override { memory_set_sr_ptr(nullptr); }

  // Guest cycles charged by fn.
  template <class F>
  uint64_t cost(F&& fn) {
    uint64_t before = psx_get_cycle_count();
    fn();
    return psx_get_cycle_count() - before;
  }
};
