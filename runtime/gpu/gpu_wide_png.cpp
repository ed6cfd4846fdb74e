// The wide picture as a PNG (see gpu_wide_png.h): the backend renders the
// display plus the native-wide margins into 32-bit pixels, which become RGB
// for the program's PNG writer.
#include "runtime/gpu/gpu_wide_png.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/plat_file.h"
#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"

// Refuses before rendering unless there is wide margin and a visible display, then sizes, renders,
// converts, encodes and writes the picture in that order. Each failure returns its text at once,
// and since the file is written last and the size reported only after that, a failed call leaves
// *width and *height untouched.
const char* write_wide_png(const char* path, int* width, int* height) {
  const int32_t extra = ws_nw_extra();
  if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.disabled || d.width == 0 || d.visible == 0) return "display disabled";
  int s = gr_scale();
  if (s < 1) s = 1;
  int src_w = int(d.width) + extra, base = int(d.x);
  // A local viewport replaces both the width and the left edge, so the margin just added to src_w
  // is dropped.
  if (gpu_ws_netplay_local_viewport_width() > 0) {
    src_w = gpu_ws_netplay_local_viewport_width();
    base = gpu_ws_netplay_local_viewport_base_x();
  }
  const int w = src_w * s, h = int(d.visible) * s;
  std::vector<uint32_t> argb;
  std::vector<uint8_t> rgb;
  try {
    argb.resize(size_t(w) * size_t(h));
  } catch (const std::bad_alloc&) {
    return "alloc failed";
  }
  if (gr_render_wide_display(argb.data(), w * 4, base, int(d.y), int(d.visible)) < 1)
    return "no wide surface for displayed buffer";
  try {
    rgb.resize(argb.size() * 3);
  } catch (const std::bad_alloc&) {
    return "alloc failed";
  }
  // Red, green and blue come from bits 16, 8 and 0 and the top byte is dropped: 0xFF204060 becomes
  // 0x20, 0x40, 0x60.
  for (size_t i = 0; i < argb.size(); ++i) {
    rgb[3 * i] = uint8_t(argb[i] >> 16);
    rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
    rgb[3 * i + 2] = uint8_t(argb[i]);
  }
  // Swapping with an empty vector frees the 32-bit pixels before encoding; clear() would keep
  // their memory.
  std::vector<uint32_t>().swap(argb);
  char err[256];
  std::vector<uint8_t> png;
  if (!png_encode_channels(rgb.data(), uint32_t(w), uint32_t(h), 3, &png, err, sizeof err)) return "png encode failed";
  if (!path || !*path || plat_file_replace_atomic(path, png.data(), png.size(), err, sizeof err) != 0)
    return "cannot open file";
  if (width) *width = w;
  if (height) *height = h;
  return nullptr;
}
