// STAND-INS. Rewind lives above the renderer (state/ links the GPU core,
// which links this library), so links of the renderer without it get these:
// no panel open, no strip to draw. The program links rewind, whose strong
// definitions win.
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
KV_STANDIN float psx_rewind_slide() { return 0.0f; }
