// STAND-IN: neutral answers until the owning modules land; weak, so the
// real definitions replace them at link time. Delete an entry then.
// Owners: mods (no guest-function replacement, no entry hook state), the
// overlay loader (no native module calls), netplay (never active, nothing to
// recover).
#include "runtime/core/psx_loop_neighbours.h"

#define WEAK __attribute__((weak))

WEAK int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
WEAK void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
WEAK void overlay_loader_shadow_scheduler_escape_fixup() {}
WEAK int g_call_unit_depth = 0;
WEAK int psx_netplay_active() { return 0; }
WEAK void psx_netplay_pump() {}
WEAK int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
