// dev.display on the orbit disc: the requests and readings a plugin has of
// the picture. "sharp" asks for 720 lines of internal resolution at each
// boot (the renderer's scale follows it unless the player's environment
// names one); "display-size" says the display's size whenever the game
// changes it; "backdrop-preload" turns on the widescreen layer's adaptive
// backdrop preload for the boot (the debug server's ws_backdrop_margin
// shows its mode); "hd-reload" reloads the texture pack once the game ran
// a second (with psx.enhancement.hd-textures on, the pack's folder is read
// again; without a pack the host says why not).
#include <cstdint>
#include <cstdio>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"

namespace {

int s_width = -1, s_height = -1;

void sharp() {
  if (psx_mod_set_internal_resolution(720)) dev_say_once("display/sharp", "internal resolution asked: 720 lines");
}

void size_reset() { s_width = s_height = -1; }

void size_vblank() {
  const int w = psx_mod_display_width(), h = psx_mod_display_height();
  if (w == s_width && h == s_height) return;
  s_width = w;
  s_height = h;
  std::fprintf(stderr, "dev: display %d x %d\n", w, h);
}

void backdrop_preload() {
  psx_mod_set_adaptive_backdrop_preload(1);
  dev_say_once("display/backdrop", "adaptive backdrop preload on");
}

uint32_t s_reload_vblanks = 0;

void hd_reload_reset() { s_reload_vblanks = 0; }

void hd_reload_vblank() {
  if (++s_reload_vblanks != 60) return;
  if (psx_mod_reload_hd_texture_pack())
    std::fprintf(stderr, "dev: texture pack reloaded\n");
  else
    std::fprintf(stderr, "dev: no texture pack reloaded\n");
}

__attribute__((constructor)) void register_orbit_display() {
  psx_mod_register_activation_plugin("dev.orbit-hd-reload", hd_reload_reset);
  psx_mod_register_vblank_plugin("dev.orbit-hd-reload", hd_reload_vblank);
  psx_mod_register_activation_plugin("dev.orbit-sharp", sharp);
  psx_mod_register_activation_plugin("dev.orbit-display-size", size_reset);
  psx_mod_register_vblank_plugin("dev.orbit-display-size", size_vblank);
  psx_mod_register_activation_plugin("dev.orbit-backdrop-preload", backdrop_preload);
}

}  // namespace
