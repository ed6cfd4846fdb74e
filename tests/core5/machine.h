// A fresh machine for interrupt, timer and I/O tests: zeroed CPU record with
// the main memory callbacks, 2 MiB RAM without a ROM image, guest time at 0,
// NTSC timing, the I/O router installed and CAUSE mirrored into the record.
#pragma once
#include <gtest/gtest.h>

#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/io_devices.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "tests/core5/fake_devices.h"

class IrqMachine : public ::testing::Test {
 protected:
  CPUState cpu;

  void SetUp() override {
    psx_ram_reset_size_request();
    ASSERT_EQ(memory_init(nullptr), 0);
    psx_machine_cpu_init(&cpu);
    psx_cycles_reset_for_boot();
    g_fake.reset();
    psx_video_timing_set_pal(0);
    timers_init();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    g_psx_spu_sample_events = 1;
  }

  void TearDown() override {
    psx_irq_set_cause_ptr(nullptr);
    psx_set_midframe_audio_pump(nullptr);
    memory_set_io_ops(nullptr);
    memory_set_sr_ptr(nullptr);
    psx_video_timing_set_pal(0);
  }

  uint32_t& i_stat() { return memory_regs()->i_stat; }
  uint32_t& i_mask() { return memory_regs()->i_mask; }
  uint32_t cause() const { return cpu.cop0[PSX_COP0_CAUSE]; }
};
