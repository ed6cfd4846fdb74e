// The core test machine (zeroed CPU record, 2 MiB RAM, guest time at 0)
// with NTSC timing, the I/O router installed, CAUSE mirrored into the
// record and the recording device fakes emptied.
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
#include "tests/core/core_fixture.h"
#include "tests/interrupts/fake_devices.h"

class IrqMachine : public CoreMachine {
 protected:
  void SetUp() override {
    CoreMachine::SetUp();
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
    psx_video_timing_set_pal(0);
    CoreMachine::TearDown();
  }

  uint32_t& i_stat() { return memory_regs()->i_stat; }
  uint32_t& i_mask() { return memory_regs()->i_mask; }
  uint32_t cause() const { return cpu.cop0[PSX_COP0_CAUSE]; }

  // A guest access of 1, 2 or 4 bytes.
  static uint32_t read(int width, uint32_t addr) {
    return width == 4 ? psx_read_word(addr) : width == 2 ? psx_read_half(addr) : psx_read_byte(addr);
  }
  static void write(int width, uint32_t addr, uint32_t v) {
    if (width == 4) psx_write_word(addr, v);
    if (width == 2) psx_write_half(addr, (uint16_t)v);
    if (width == 1) psx_write_byte(addr, (uint8_t)v);
  }
};
