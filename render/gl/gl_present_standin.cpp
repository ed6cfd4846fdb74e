// STAND-INS. Display presentation is not in the tree yet: slot 24 scans the
// display area out of the 1x VRAM after reading back what GL drew, the
// present-dirty map is kept but nobody presents from it, and there is no
// bezel texture. Its strong definitions
// replace these at link time; delete them when presentation lands.
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN uint64_t s_present_dirty[32] = {};
KV_STANDIN int glb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  if (s_raster_ok) {
    depth24_upload_policy();
    ensure_cpu();
  }
  return sw_render_display(dst, pitch, x, y, w, h);
}
KV_STANDIN void gl_present_reset_for_context() {
  for (uint64_t& row : s_present_dirty) row = ~0ull;
}
KV_STANDIN void gl_renderer_invalidate_present() { gl_present_reset_for_context(); }
KV_STANDIN void gl_present_free_bezel() {}
