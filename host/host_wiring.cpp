// host_wire_layers (see host_wiring.h): the game options' guest reader, the
// machine's native-code table, the diagnostics' machine table, the freeze
// heartbeat's sources, the crash report's sections and the debug server's
// probes.
#include "host/host_wiring.h"

#include "codegen/overlay_loader.h"
#include "config/game_options.h"
#include "diag/crash_trace.h"
#include "diag/debug_server/debug_server.h"
#include "diag/diag_machine.h"
#include "diag/freeze_heartbeat.h"
#include "host/host_debug_cmds.h"
#include "mods/mod_hooks.h"
#include "runtime/core/core_diag_machine.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/memory.h"
#include "runtime/devices/mdec.h"
#include "state/boot_state.h"

namespace {

void wire_diagnostics() {
  DiagMachine machine = {};
  psx_core_diag_machine(&machine);
  machine.native_block = overlay_loader_get_inprogress;
  machine.native_function = overlay_loader_native_inprogress;
  machine.game_started = boot_state_on_game_started;
  machine.dispatch_seen = mod_runtime_on_dispatch;
  diag_set_machine(&machine);
  static const FreezeMachine kFreeze = {freeze_machine_read, mdec_recently_active, debug_server_freeze_traces};
  freeze_heartbeat_set_machine(&kFreeze);
  psx_crash_trace_add_section(overlay_crash_section);
  psx_crash_trace_add_section(interp_crash_section);
  debug_server_attach();
  host_debug_bind_commands();
}

// The game options read their fields in guest RAM through the memory map.
void wire_config() { game_options_set_reader(psx_read_byte); }

}  // namespace

void host_wire_layers() {
  static bool s_wired = false;
  if (s_wired) return;
  s_wired = true;
  wire_config();
  overlay_loader_wire();
  wire_diagnostics();
}
