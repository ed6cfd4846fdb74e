// The transport test's machine shows nothing: no display, no VRAM, no
// renderer surface. The machine's libraries link as one group, so the real
// GPU and presenter come along; these definitions come first in the link and
// answer in their place (the test links with --allow-multiple-definition).
#include <cstdint>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

void gpu_get_display_info(GpuDisplayInfo* out) {
  if (out) std::memset(out, 0, sizeof *out);
}
uint16_t* gpu_get_vram() { return nullptr; }
int gr_wide_supported() { return 0; }
int gr_render_display(uint32_t*, int, int, int, int, int) { return 0; }
int gr_render_display_hires(uint32_t*, int, int, int, int, int) { return 0; }
