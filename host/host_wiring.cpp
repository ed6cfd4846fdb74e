// host_wire_layers (see host_wiring.h): the diagnostics' machine table, the
// freeze heartbeat's sources, the crash report's sections and the debug
// server's probes.
#include "host/host_wiring.h"

#include "codegen/overlay_loader.h"
#include "diag/crash_trace.h"
#include "diag/debug_server/debug_server.h"
#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/freeze_heartbeat.h"
#include "host/host_debug_cmds.h"
#include "mods/mod_hooks.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "state/boot_state.h"

namespace {

uint32_t irq_status() { return g_psx_irq_regs->i_stat; }
uint32_t irq_mask() { return g_psx_irq_regs->i_mask; }
int dispatch_depth() { return g_psx_dispatch_depth; }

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

const uint8_t* guest_ram(uint32_t* size, uint32_t* mask) {
  *size = g_psx_ram ? g_psx_ram_size : 0;
  *mask = g_psx_ram_mask;
  return g_psx_ram;
}

const uint8_t* scratchpad() { return memory_get_scratchpad_ptr(); }

int native_game_text(uint32_t pc) {
  return dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc);
}

// The steps that belong to the game's start: the interpreter's image
// baseline, the boot's low scratch words, the CD-ROM's start notice and the
// boot-state capture.
void game_started(CPUState* cpu) {
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  cdrom_notify_game_started();
  boot_state_trigger_capture(cpu);
}

void wire_diagnostics() {
  static const DiagMachine kMachine = {
      psx_get_cycle_count,
      irq_status,
      irq_mask,
      psx_get_in_exception,
      psx_exec_phase,
      dirty_ram_interp_is_active,
      dispatch_depth,
      overlay_loader_get_inprogress,
      overlay_loader_native_inprogress,
      psx_read_word,
      bound_cpu,
      guest_ram,
      scratchpad,
      native_game_text,
      psx_unusual_refresh,
      game_started,
      mod_runtime_on_dispatch,
  };
  diag_set_machine(&kMachine);
  static const FreezeMachine kFreeze = {freeze_machine_read, mdec_recently_active, debug_server_freeze_traces};
  freeze_heartbeat_set_machine(&kFreeze);
  psx_crash_trace_add_section(overlay_crash_section);
  psx_crash_trace_add_section(interp_crash_section);
  debug_server_attach();
  host_debug_bind_commands();
}

}  // namespace

void host_wire_layers() {
  static bool s_wired = false;
  if (s_wired) return;
  s_wired = true;
  wire_diagnostics();
}
