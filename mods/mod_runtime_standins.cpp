// STAND-IN: the resets mod_runtime_initialize asks of parts of the mod
// runtime not built yet (the effective disc's hooks, the plugin hook tables,
// live options, the netplay side). Each has nothing to reset until its owner
// lands; weak, so the owner's definition replaces it, and its line goes then.
#include "mods/mod_runtime.h"

#define WEAK __attribute__((weak))

WEAK void KelvaneV4::mod_runtime_clear_disc_hooks() {}
WEAK void KelvaneV4::mod_runtime_clear_hook_tables() {}
WEAK void KelvaneV4::mod_runtime_reset_live_overrides() {}
WEAK void psx_mod_netplay_set_active(int) {}
WEAK int psx_mod_netplay_set_options_identity(const char*) { return 1; }
