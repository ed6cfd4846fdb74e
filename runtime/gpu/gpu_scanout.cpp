// Picture capture: the display area through the current renderer (1x or
// internal resolution) or the 24-bit staging, and 32-bit pixels written as
// PNG through the program's PNG writer. Cold path: allocates freely.
#include "runtime/gpu/gpu_scanout.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"


// The displayed area's size in output pixels: a 24-bit display at 1x with
// its whole frame height, a 15-bit one at the internal scale when hires.
// Returns the scale used; width and height go to the given pointers.
static int display_size(const GpuDisplayInfo& info, int hires, int* w, int* h, int* width, int* height) {
  int s = 1;
  if (info.is_24bit) {
    *w = int(info.width);
    *h = int(info.frame_height);
  } else {
    s = hires ? gr_scale() : 1;
    if (s < 1) s = 1;
    *w = int(info.width) * s;
    *h = int(info.visible) * s;
  }
  if (width) *width = *w;
  if (height) *height = *h;
  return s;
}

// The native-wide picture: the wide surface of the displayed framebuffer
// (the local player's during a local split), ws_nw_present_width wide. At an
// internal scale above 1 the surface is scaled; a 1x picture takes every
// s-th pixel. 0 when no wide surface of that width holds the picture, -1
// when out is null or short (the size is set).
static int wide_picture(const GpuDisplayInfo& info, uint32_t* out, int capacity, int* width, int* height,
                        int hires) {
  if (info.is_24bit || info.disabled || info.visible == 0 || !gr_wide_supported() || !ws_native_wide_active())
    return 0;
  const int local = gpu_ws_netplay_local_viewport_width();
  const int base = local ? gpu_ws_netplay_local_viewport_base_x() : int(info.x);
  const int w = ws_nw_present_width(), h = int(info.visible);
  int s = gr_scale();
  if (s < 1) s = 1;
  // The whole surface, refused by the backend when it is not w wide.
  static std::vector<uint32_t> full;
  full.resize(size_t(s) * size_t(w) * size_t(512 * s));
  int sw = 0, sh = 0;
  if (!gr_wide_dump_full(full.data(), int(full.size()), &sw, &sh, base) || sw != s * w || sh != 512 * s) return 0;
  const int k = hires ? s : 1, step = s / k;
  if (width) *width = w * k;
  if (height) *height = h * k;
  if (!out || int64_t(w) * k * h * k > capacity) return -1;
  for (int y = 0; y < h * k; ++y) {
    const int row = std::min(std::max(int(info.y) * s + y * step, 0), sh - 1);
    const uint32_t* src = full.data() + size_t(row) * size_t(sw);
    uint32_t* dst = out + size_t(y) * size_t(w * k);
    for (int x = 0; x < w * k; ++x) dst[x] = src[x * step];
  }
  return w * k * h * k;
}

int gpu_scanout_display_argb(uint32_t* out, int capacity_pixels, int* width, int* height, int hires) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (const int n = wide_picture(info, out, capacity_pixels, width, height, hires)) return n < 0 ? 0 : n;
  int w, h;
  display_size(info, hires, &w, &h, width, height);
  if (!out || w <= 0 || h <= 0 || int64_t(w) * h > capacity_pixels) return 0;
  if (info.is_24bit) return gpu_depth24_stage_scanout(&info, out, uint32_t(w), 0) > 0 ? w * h : 0;
  const int pw = int(info.width), ph = int(info.visible);
  return hires ? gr_render_display_hires(out, w * 4, int(info.x), int(info.y), pw, ph)
               : gr_render_display(out, w * 4, int(info.x), int(info.y), pw, ph);
}

int gpu_scanout_display_colour(uint32_t* out, int capacity_pixels, int* width, int* height, int hires,
                               uint32_t trailing_margin) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (const int n = wide_picture(info, out, capacity_pixels, width, height, hires)) {
    if (n < 0) return 0;
    gpu_display_map_argb(out, size_t(n));
    return n;
  }
  int w, h;
  const int s = display_size(info, hires, &w, &h, width, height);
  if (!out || w <= 0 || h <= 0 || int64_t(w) * h > capacity_pixels) return 0;
  const int n = w * h;
  if (info.disabled) {  // the console sends black while its display is off
    for (int i = 0; i < n; ++i) out[i] = 0xFF000000u;
    return n;
  }
  if (info.is_24bit) return gpu_depth24_stage_scanout(&info, out, uint32_t(w), trailing_margin) > 0 ? n : 0;
  if (s == 1) {
    for (int y = 0; y < h; ++y) gpu_display_row_argb(&info, y, out + size_t(y) * size_t(w), w);
    return n;
  }
  if (gr_render_display_hires(out, w * 4, int(info.x), int(info.y), int(info.width), int(info.visible)) != n) return 0;
  gpu_display_map_argb(out, size_t(n));
  return n;
}

int gpu_scanout_half_565(uint16_t* out, int cols, int rows, GpuHalfKeep* keep) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (!out || info.disabled || info.is_24bit || gr_scale() != 1 || int(info.width) != 2 * cols ||
      int(info.visible) != 2 * rows || (gr_wide_supported() && ws_native_wide_active()))
    return 0;
  return keep ? gpu_display_half_565_kept(&info, out, rows, cols, keep) : gpu_display_half_565(&info, out, rows, cols);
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
  gpu_scanout_display_colour(nullptr, 0, &w, &h, hires, 0);
  if (w <= 0 || h <= 0) {
    if (err && err_len) std::snprintf(err, err_len, "cannot write %s: nothing is displayed", path ? path : "(null)");
    return -1;
  }
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  if (!gpu_scanout_display_colour(px.data(), int(px.size()), &w, &h, hires, 0)) {
    if (err && err_len) std::snprintf(err, err_len, "cannot write %s: nothing is displayed", path ? path : "(null)");
    return -1;
  }
  return gpu_png_write_argb(path, px.data(), w, h, w * 4, err, err_len);
}
