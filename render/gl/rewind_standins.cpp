// STAND-INS. Rewind is not in the tree yet: its panel is never open, so
// composition has no strip to draw. Its strong definitions replace these at
// link time; delete them when rewind lands.
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
KV_STANDIN float psx_rewind_slide() { return 0.0f; }
