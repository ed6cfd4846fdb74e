// STAND-INS. The mod runtime is not in the tree yet: no texture bank is
// batchable or has pixels and no mod-driven netplay runs. The mod runtime's
// strong definitions replace these at link time; delete them when it lands.
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int mod_texture_bank_batchable(int, int, int) { return 0; }
KV_STANDIN const uint16_t* mod_texture_bank_pixels(int, uint32_t* w, uint32_t* h) {
  if (w) *w = 0;
  if (h) *h = 0;
  return nullptr;
}
KV_STANDIN int psx_mod_netplay_is_active() { return 0; }
KV_STANDIN int psx_mod_netplay_requires_texture_banks() { return 0; }
