// STAND-IN: neutral answers until the owning modules land; weak, so the
// real definitions replace them at link time. Delete an entry then.
// Owners: mods (no guest-function replacement, no entry hook state), netplay
// (never active, nothing to recover).
#include "runtime/core/psx_loop_neighbours.h"

#define WEAK __attribute__((weak))

WEAK int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
// The hooks native code reaches through the host callback table: no mod
// handles an entry, watches an instruction or redirects an address.
WEAK int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
WEAK void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}
WEAK uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
WEAK int psx_mod_instruction_hooked(uint32_t) { return 0; }
WEAK int psx_mod_function_entry_hooked(uint32_t) { return 0; }
WEAK void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
WEAK int psx_netplay_active() { return 0; }
WEAK void psx_netplay_pump() {}
WEAK int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
