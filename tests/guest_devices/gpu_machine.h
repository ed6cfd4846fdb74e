// A machine for guest programs that draw: the interpreter's fresh machine
// with the software GPU, DMA, timers and the interrupt controller wired to
// the CPU record.
#pragma once
#include "runtime/core/interrupts.h"
#include "runtime/core/timers.h"
#include "runtime/devices/dma.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/interp/interp_fixture.h"

class GpuGuestMachine : public InterpMachine {
 protected:
  void SetUp() override {
    InterpMachine::SetUp();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    dma_init();
    timers_init();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  }
  void TearDown() override {
    psx_irq_set_cause_ptr(nullptr);
    InterpMachine::TearDown();
  }
};
