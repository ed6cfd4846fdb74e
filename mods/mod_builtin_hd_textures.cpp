// "psx.hd-textures": a texture-replacement session on the folder chosen for
// the feature's "pack", replacing unless "replacements" is false, dumping
// only when "dump" is true.
#include "mods/mod_builtin.h"

extern "C" {

int builtin_hd_textures_activate() {
  const int dump = builtin_mod::flag(nullptr, nullptr, "dump") == 1;
  const int replacements = builtin_mod::flag(nullptr, nullptr, "replacements") != 0;
  return psx_mod_set_hd_texture_pack("pack", replacements, dump);
}

__attribute__((constructor)) void psx_register_builtin_hd_textures_plugin() {
  psx_mod_register_activation_plugin("psx.hd-textures", [] { builtin_hd_textures_activate(); });
}

}  // extern "C"
