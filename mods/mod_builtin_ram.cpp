// "psx.8mb-ram": 8 MiB of main RAM for this boot. Activation withdraws the
// request before the plugins run, so it holds only while the feature does.
#include "mods/mod_builtin.h"
#include "runtime/core/memory.h"

extern "C" {

int builtin_8mb_ram_activate() { return psx_mod_set_main_ram_8mb(1); }

__attribute__((constructor)) void psx_register_builtin_ram_plugins() {
  psx_mod_register_activation_plugin("psx.8mb-ram", [] { builtin_8mb_ram_activate(); });
}

}  // extern "C"
