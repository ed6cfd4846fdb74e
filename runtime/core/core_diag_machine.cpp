// The core's entries of the diagnostics' machine table (see core_diag_machine.h).
#include "runtime/core/core_diag_machine.h"

#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_unusual.h"

namespace {

// Lets the diagnostics read the core through a table of function pointers. Small adapters turn
// globals and record fields into functions, while core functions with a fitting signature go in
// directly, so a reader gets the state at the time of its call.
uint32_t irq_status() { return g_psx_irq_regs->i_stat; }
uint32_t irq_mask() { return g_psx_irq_regs->i_mask; }
int dispatch_depth() { return g_psx_dispatch_depth; }

// Copies the registers out; with no CPU bound it returns 0 and leaves *out untouched.
int bound_cpu(DiagCpu* out) {
  const CPUState* c = debug_cpu_ptr;
  if (!c) return 0;
  out->pc = c->pc;
  out->hi = c->hi;
  out->lo = c->lo;
  out->sr = c->cop0[PSX_COP0_SR];
  out->cause = c->cop0[PSX_COP0_CAUSE];
  out->epc = c->cop0[PSX_COP0_EPC];
  for (int i = 0; i < 32; ++i) out->gpr[i] = c->gpr[i];
  return 1;
}

// Before RAM exists the pointer is null and the size 0, so callers must check one of them.
const uint8_t* guest_ram(uint32_t* size, uint32_t* mask) {
  *size = g_psx_ram ? g_psx_ram_size : 0;
  *mask = g_psx_ram_mask;
  return g_psx_ram;
}

const uint8_t* scratchpad() { return memory_get_scratchpad_ptr(); }

int native_game_text(uint32_t pc) {
  return dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc);
}

}  // namespace

// Only stores pointers and calls none of them, so it can run before a CPU is bound or RAM is set
// up.
void psx_core_diag_machine(DiagMachine* m) {
  m->cycles = psx_get_cycle_count;
  m->irq_status = irq_status;
  m->irq_mask = irq_mask;
  m->in_exception = psx_get_in_exception;
  m->exec_phase = psx_exec_phase;
  m->interpreting = dirty_ram_interp_is_active;
  m->dispatch_depth = dispatch_depth;
  m->read_word = psx_read_word;
  m->cpu = bound_cpu;
  m->ram = guest_ram;
  m->scratchpad = scratchpad;
  m->native_game_text = native_game_text;
  m->store_watch_changed = psx_unusual_refresh;
}
