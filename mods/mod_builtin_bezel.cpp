// "psx.bezel": the image chosen for the feature's "artwork" drawn around the
// picture.
#include <cstdio>

#include "mods/mod_builtin.h"

extern "C" {

int builtin_bezel_activate() {
  char path[1024];
  if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
    std::fputs("kelvane: bezel artwork enabled with no image selected\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  return psx_mod_set_bezel_artwork(path);
}

__attribute__((constructor)) void psx_register_builtin_bezel_plugin() {
  psx_mod_register_activation_plugin("psx.bezel", [] { builtin_bezel_activate(); });
}

}  // extern "C"
