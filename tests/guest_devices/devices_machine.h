// The interpreter's fresh machine with the real devices a guest program
// reaches through its ports: the interrupt controller (kept in step with
// the CPU record's CAUSE), root counters, DMA, SPU, GPU, serial port and a
// CD-ROM without a disc.
#pragma once
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/sio.h"
#include "tests/interp/interp_fixture.h"

class DevicesMachine : public InterpMachine {
 protected:
  void SetUp() override {
    InterpMachine::SetUp();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    memory_regs()->i_stat = 0;
    timers_init();
    dma_init();
    spu_init();
    gpu_init();
    sio_init();
    cdrom_init("/nonexistent/kelvane-none.cue");
  }
  void TearDown() override {
    psx_irq_set_cause_ptr(nullptr);
    memory_set_io_ops(nullptr);
    InterpMachine::TearDown();
  }
};
