// dev.guest on the orbit disc: the guest services a plugin has. "load-image"
// puts a 16 x 16 picture of its own into guest RAM as the host would write
// it and loads it into VRAM beside orbit's buffers (at 960, 448, which orbit
// never draws or reads) through the GPU's ports, as the console's library
// routine does, once the game ran half a second. The debug server's
// vram_peek shows it.
#include <cstdint>

#include "mods/mod_guest_services.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"

namespace {

constexpr uint32_t kImageRam = 0x801E0000u;  // below the samples' stack, above all orbit uses
constexpr uint32_t kSide = 16, kX = 960, kY = 448;

uint32_t s_vblanks = 0;

// Texel (x, y): red rising along x, blue along y, the mask bit clear.
uint16_t texel(uint32_t x, uint32_t y) { return uint16_t((x * 2 + 1) | (y * 2 + 1) << 10); }

void load_reset() { s_vblanks = 0; }

void load_vblank() {
  if (++s_vblanks != 30) return;
  uint8_t bytes[kSide * kSide * 2];
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      const uint16_t t = texel(x, y);
      bytes[2 * (y * kSide + x)] = uint8_t(t);
      bytes[2 * (y * kSide + x) + 1] = uint8_t(t >> 8);
    }
  if (psx_mod_host_write_ram(kImageRam, bytes, sizeof bytes) &&
      psx_mod_psyq_load_image(kX, kY, kSide, kSide, kImageRam))
    dev_say_once("guest/image", "image of %ux%u loaded at %u,%u", kSide, kSide, kX, kY);
}

__attribute__((constructor)) void register_orbit_guest() {
  psx_mod_register_activation_plugin("dev.orbit-load-image", load_reset);
  psx_mod_register_vblank_plugin("dev.orbit-load-image", load_vblank);
}

}  // namespace
