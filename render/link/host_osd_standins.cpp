// STAND-INS. The host's on-screen display has only its toasts yet
// (host_overlay.cpp serves them as host_osd_image); status, volume and the
// in-game menu overlay each answer "nothing to show", and nothing needs
// presenting. The on-screen display's strong definitions
// replace these at link time; delete them when it lands.
#include "render/link/host_render_services.h"

#define KV_STANDIN __attribute__((weak))

static int no_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

KV_STANDIN int host_osd_needs_present() { return 0; }
KV_STANDIN int host_osd_volume_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
KV_STANDIN int psx_host_menu_overlay_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
KV_STANDIN int host_osd_present_done() { return 0; }
