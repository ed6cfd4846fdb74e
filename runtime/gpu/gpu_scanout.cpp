// Picture capture: the display area through the current renderer (1x or
// internal resolution) or the 24-bit staging, and 32-bit pixels written as
// PNG through the program's PNG writer. Cold path: allocates freely.
#include "runtime/gpu/gpu_scanout.h"

#include <cstdio>
#include <vector>

#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"

int gpu_scanout_display_argb(uint32_t* out, int capacity_pixels, int* width, int* height, int hires) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  int w, h, s = 1;
  if (info.is_24bit) {
    w = int(info.width);
    h = int(info.frame_height);
  } else {
    s = hires ? gr_scale() : 1;
    if (s < 1) s = 1;
    w = int(info.width) * s;
    h = int(info.visible) * s;
  }
  if (width) *width = w;
  if (height) *height = h;
  if (!out || w <= 0 || h <= 0 || int64_t(w) * h > capacity_pixels) return 0;
  if (info.is_24bit) return gpu_depth24_stage_scanout(&info, out, uint32_t(w), 0) > 0 ? w * h : 0;
  const int pw = int(info.width), ph = int(info.visible);
  return hires ? gr_render_display_hires(out, w * 4, int(info.x), int(info.y), pw, ph)
               : gr_render_display(out, w * 4, int(info.x), int(info.y), pw, ph);
}

int gpu_png_write_argb(const char* path, const uint32_t* argb, int width, int height, int pitch_bytes,
                       char* err, size_t err_len) {
  if (!path || !argb || width <= 0 || height <= 0) {
    if (err && err_len) std::snprintf(err, err_len, "cannot write %s: empty picture", path ? path : "(null)");
    return -1;
  }
  std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    const uint32_t* row =
        reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(argb) + int64_t(y) * pitch_bytes);
    uint8_t* o = rgba.data() + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      o[4 * x] = uint8_t(p >> 16);
      o[4 * x + 1] = uint8_t(p >> 8);
      o[4 * x + 2] = uint8_t(p);
      o[4 * x + 3] = uint8_t(p >> 24);
    }
  }
  return png_write_channels(path, rgba.data(), uint32_t(width), uint32_t(height), 4, err, err_len) ? 0 : -1;
}

int gpu_scanout_write_png(const char* path, int hires, char* err, size_t err_len) {
  int w = 0, h = 0;
  gpu_scanout_display_argb(nullptr, 0, &w, &h, hires);
  if (w <= 0 || h <= 0) {
    if (err && err_len) std::snprintf(err, err_len, "cannot write %s: nothing is displayed", path ? path : "(null)");
    return -1;
  }
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  if (!gpu_scanout_display_argb(px.data(), int(px.size()), &w, &h, hires)) {
    if (err && err_len) std::snprintf(err, err_len, "cannot write %s: nothing is displayed", path ? path : "(null)");
    return -1;
  }
  return gpu_png_write_argb(path, px.data(), w, h, w * 4, err, err_len);
}
