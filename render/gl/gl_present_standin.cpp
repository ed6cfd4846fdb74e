// STAND-INS. Display presentation is not in the tree yet: slot 24 scans the
// display area out of the software rasteriser's 1x VRAM, there is no
// present-dirty map to reset and no bezel texture. Its strong definitions
// replace these at link time; delete them when presentation lands.
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int glb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  return sw_render_display(dst, pitch, x, y, w, h);
}
KV_STANDIN void gl_present_reset_for_context() {}
KV_STANDIN void gl_present_free_bezel() {}
