// The two disc-speed built-ins: "psx.fast-loading" (the host runs the guest
// faster while the disc loads) and "psx.cd-speed" (the drive itself reads
// faster, or delivers a budget of sectors each frame).
#include "mods/mod_builtin.h"

extern "C" {

int builtin_cd_speed_activate() {
  const char* pkg = "psx.enhancement.cd-speed";
  if (builtin_mod::flag(pkg, "cd-speed", "instant") == 1)
    return psx_mod_set_disc_speed(0, uint32_t(builtin_mod::positive(pkg, "cd-speed", "instant_budget", 32)));
  return psx_mod_set_disc_speed(uint32_t(builtin_mod::positive(pkg, "cd-speed", "multiplier", 4)), 0);
}

int builtin_fast_loading_activate() {
  const char* pkg = "psx.enhancement.fast-loading";
  if (builtin_mod::flag(pkg, "fast-loading", "uncapped") == 1) return psx_mod_set_load_acceleration(0, 0);
  return psx_mod_set_load_acceleration(uint32_t(builtin_mod::positive(pkg, "fast-loading", "multiplier", 4)), 0);
}

__attribute__((constructor)) void psx_register_builtin_speed_plugins() {
  psx_mod_register_activation_plugin("psx.fast-loading", [] { builtin_fast_loading_activate(); });
  psx_mod_register_activation_plugin("psx.cd-speed", [] { builtin_cd_speed_activate(); });
}

}  // extern "C"
