// Software rasteriser, surfaces: binding and internal scale, fills, copies,
// pixel access and rectangle transfers between VRAM and the CPU, scan-out to
// 32-bit pixels, and the native-wide surfaces (up to four, one per draw
// buffer, keyed by the buffer's VRAM X). The 1x VRAM is the guest-visible
// authority: every transfer reads and writes it exactly, with X wrapping at
// 1024 and Y at 512; the shadow surface (scale 2-4) and the wide surfaces
// follow it at s times the resolution. Surfaces are allocated zero-filled
// and owned here. Also holds the SW_BACKEND table.
//
// With shadow workers running (gpu_sw_bands.h), fills go to them as
// commands; everything else that reads or writes the shadow, and every
// read of VRAM, fences them first. Every VRAM write is announced
// (sw_vram_will_write) so that workers reading texels there are waited for
// and CLUT tables built from there are dropped.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_order.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_sw_bands.h"
#include "runtime/gpu/gpu_sw_internal.h"

// ---- Binding and scale ----------------------------------------------------

void sw_renderer_init(uint16_t* vram) {
  sw_bands_fence();
  sw_wide_centre_settle();
  g_sw.vram = vram;
  sw_raster_vram_changed();
  sw_draw_state_reset();
}

void sw_renderer_rebind_vram(uint16_t* vram) {
  sw_bands_fence();
  sw_wide_centre_settle();
  g_sw.vram = vram;
  sw_raster_vram_changed();
}

static void wide_free_all() {
  for (int i = 0; i < 4; ++i) {
    std::free(g_sw.wide_surf[i]);
    g_sw.wide_surf[i] = nullptr;
    g_sw.wide_base[i] = -1;
  }
  g_sw.wide_cur = nullptr;
  g_sw.wide_cur_slot = -1;
  sw_wide_centre_drop();
}

int sw_renderer_set_scale(int scale) {
  sw_bands_fence();
  std::free(g_sw.hr);
  g_sw.hr = nullptr;
  wide_free_all();
  const int s = scale < 1 ? 1 : (scale > 4 ? 4 : scale);
  g_sw.scale = s;
  if (s > 1) {
    g_sw.hr_w = 1024 * s;
    g_sw.hr_h = 512 * s;
    g_sw.hr = static_cast<uint16_t*>(std::calloc(size_t(g_sw.hr_w) * size_t(g_sw.hr_h), sizeof(uint16_t)));
    if (g_sw.hr) {
      sw_raster_threads();  // settles the worker count before the first draw
      return 1;
    }
    g_sw.scale = 1;
  }
  g_sw.hr_w = 1024;
  g_sw.hr_h = 512;
  return s == 1 ? 1 : 0;
}

int sw_renderer_scale() { return g_sw.scale; }

const uint16_t* sw_shadow_pixels(int* width, int* height) {
  sw_bands_fence();
  if (width) *width = g_sw.hr_w;
  if (height) *height = g_sw.hr_h;
  return g_sw.hr;
}

// ---- VRAM access ----------------------------------------------------------

static inline uint16_t* vram_row(int y) { return g_sw.vram + (y & 511) * 1024; }

// Fills the s x s shadow block of VRAM pixel (x, y) (both already wrapped).
static inline void shadow_block(int x, int y, uint16_t value) {
  const int s = g_sw.scale;
  for (int j = 0; j < s; ++j) {
    uint16_t* row = g_sw.hr + size_t((s * y + j) % g_sw.hr_h) * size_t(g_sw.hr_w);
    for (int l = 0; l < s; ++l) row[(s * x + l) % g_sw.hr_w] = value;
  }
}

namespace {

// The shadow part of a fill: rows and columns wrap around the surface.
struct FillJob {
  uint16_t* hr;
  int32_t hr_w, hr_h, scale, x, y, w, h;
  uint16_t colour;
};

void fill_job(const void* job, const SwBand& band) {
  const FillJob& f = *static_cast<const FillJob*>(job);
  const SwDrawTarget t = sw_band_target({f.hr, f.hr_w, f.hr_h, f.scale, 0, 0, 0, 0, 0, 1, 0, 0}, band);
  const int s = f.scale, c0 = s * f.x, c1 = s * (f.x + f.w);
  for (int r = s * f.y; r < s * (f.y + f.h); ++r) {
    const int rr = r % f.hr_h;
    if (!sw_owns_row(t, rr)) continue;
    uint16_t* row = f.hr + size_t(rr) * size_t(f.hr_w);
    if (c1 <= f.hr_w) {
      for (int c = c0; c < c1; ++c) row[c] = f.colour;
    } else {
      for (int c = c0; c < c1; ++c) row[c % f.hr_w] = f.colour;
    }
  }
}

void shadow_fill(int x, int y, int w, int h, uint16_t colour) {
  const FillJob f = {g_sw.hr, g_sw.hr_w, g_sw.hr_h, g_sw.scale, x, y, w, h, colour};
  if (sw_bands_active())
    sw_bands_submit(fill_job, &f, sizeof f);
  else
    fill_job(&f, SW_BAND_ALL);
}

}  // namespace

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (!g_sw.vram) return;
  x &= 1023;
  y &= 511;
  if (w <= 0 || h <= 0) return;
  sw_vram_will_write_wrapped(x, y, w, h);
  for (int i = 0; i < h; ++i) {
    uint16_t* row = vram_row(y + i);
    if (x + w <= 1024) {
      for (int j = 0; j < w; ++j) row[x + j] = colour;
    } else {
      for (int j = 0; j < w; ++j) row[(x + j) & 1023] = colour;
    }
  }
  gpu_vram_dirty_mark_rect(x, y, w, h);
  if (g_sw.hr && g_sw.scale > 1) shadow_fill(x, y, w, h, colour);
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!g_sw.vram || w <= 0 || h <= 0) return;
  if (w > 1024) w = 1024;
  sw_bands_fence();  // reads and writes the shadow
  sw_vram_will_write_wrapped(dx, dy, w, h);
  // Each source row is buffered before its destination row is written, so
  // horizontal overlap copies correctly; rows go top to bottom.
  static uint16_t row_buf[1024];
  static uint16_t hr_buf[16 * 1024];
  const int s = g_sw.scale;
  const bool hr = g_sw.hr && s > 1;
  const uint16_t set = g_sw.mask_set ? 0x8000 : 0;
  const int check = g_sw.mask_check;
  for (int n = 0; n < h; ++n) {
    const uint16_t* src = vram_row(sy + n);
    for (int k = 0; k < w; ++k) row_buf[k] = src[(sx + k) & 1023];
    if (hr) {
      const int r0 = s * ((sy + n) & 511);
      for (int j = 0; j < s; ++j) {
        const uint16_t* hrow = g_sw.hr + size_t((r0 + j) % g_sw.hr_h) * size_t(g_sw.hr_w);
        for (int k = 0; k < w; ++k) {
          const int c0 = s * ((sx + k) & 1023);
          for (int l = 0; l < s; ++l) hr_buf[(j * w + k) * s + l] = hrow[(c0 + l) % g_sw.hr_w];
        }
      }
    }
    const int drow = (dy + n) & 511;
    uint16_t* dst = vram_row(drow);
    for (int k = 0; k < w; ++k) {
      const int dcol = (dx + k) & 1023;
      if (check && (dst[dcol] & 0x8000)) continue;
      dst[dcol] = uint16_t(row_buf[k] | set);
      if (hr) {
        for (int j = 0; j < s; ++j) {
          uint16_t* hrow = g_sw.hr + size_t((s * drow + j) % g_sw.hr_h) * size_t(g_sw.hr_w);
          for (int l = 0; l < s; ++l)
            hrow[(s * dcol + l) % g_sw.hr_w] = uint16_t(hr_buf[(j * w + k) * s + l] | set);
        }
      }
    }
    gpu_vram_dirty_mark_span(drow, dx, dx + w);
  }
}

void sw_vram_write(int x, int y, uint16_t value) {
  if (!g_sw.vram) return;
  x &= 1023;
  y &= 511;
  sw_vram_will_write(x, y, x, y);
  g_sw.vram[y * 1024 + x] = value;
  gpu_vram_dirty_mark_span(y, x, x + 1);
  if (g_sw.hr && g_sw.scale > 1) shadow_fill(x, y, 1, 1, value);
}

uint16_t sw_vram_read(int x, int y) {
  sw_bands_fence();
  return g_sw.vram ? g_sw.vram[(y & 511) * 1024 + (x & 1023)] : 0;
}

// Replaces the whole shadow from VRAM: each row expanded once, copied s times.
static void shadow_from_vram() {
  const int s = g_sw.scale;
  for (int y = 0; y < 512; ++y) {
    const uint16_t* src = g_sw.vram + y * 1024;
    uint16_t* first = g_sw.hr + size_t(s * y) * size_t(g_sw.hr_w);
    for (int x = 0; x < 1024; ++x)
      for (int l = 0; l < s; ++l) first[s * x + l] = src[x];
    for (int j = 1; j < s; ++j)
      std::memcpy(first + size_t(j) * size_t(g_sw.hr_w), first, size_t(g_sw.hr_w) * sizeof(uint16_t));
  }
}

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
  if (!pixels || !g_sw.vram || w <= 0 || h <= 0) return;
  sw_bands_fence();  // writes the shadow
  sw_vram_will_write_wrapped(x, y, w, h);
  const bool hr = g_sw.hr && g_sw.scale > 1;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(g_sw.vram, pixels, 1024 * 512 * sizeof(uint16_t));
    gpu_vram_dirty_mark_all();
    if (hr) shadow_from_vram();
    return;
  }
  const int x0 = x & 1023, y0 = y & 511;
  if (!hr && x0 + w <= 1024 && y0 + h <= 512) {
    for (int i = 0; i < h; ++i)
      std::memcpy(g_sw.vram + (y0 + i) * 1024 + x0, pixels + size_t(i) * size_t(w), size_t(w) * sizeof(uint16_t));
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
    return;
  }
  for (int i = 0; i < h; ++i) {
    const int row = (y + i) & 511;
    uint16_t* dst = g_sw.vram + row * 1024;
    const uint16_t* src = pixels + size_t(i) * size_t(w);
    for (int j = 0; j < w; ++j) {
      const int col = (x + j) & 1023;
      dst[col] = src[j];
      if (hr) shadow_block(col, row, src[j]);
    }
    gpu_vram_dirty_mark_span(row, x, x + w);
  }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels) {
  if (!pixels || !g_sw.vram || w <= 0 || h <= 0) return;
  sw_bands_fence();
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(pixels, g_sw.vram, 1024 * 512 * sizeof(uint16_t));
    return;
  }
  const int x0 = x & 1023, y0 = y & 511;
  if (x0 + w <= 1024 && y0 + h <= 512) {
    for (int i = 0; i < h; ++i)
      std::memcpy(pixels + size_t(i) * size_t(w), g_sw.vram + (y0 + i) * 1024 + x0, size_t(w) * sizeof(uint16_t));
    return;
  }
  for (int i = 0; i < h; ++i) {
    const uint16_t* src = vram_row(y + i);
    for (int j = 0; j < w; ++j) pixels[size_t(i) * size_t(w) + j] = src[(x + j) & 1023];
  }
}

// ---- Scan-out -------------------------------------------------------------

static inline uint32_t* out_row(uint32_t* out, int pitch_bytes, int k) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + int64_t(k) * pitch_bytes);
}

// One row of 16-bit pixels to ARGB; written so the compiler can vectorise it.
static inline void argb_row(uint32_t* dst, const uint16_t* src, int n) {
  for (int j = 0; j < n; ++j) dst[j] = sw_argb(src[j]);
}

int sw_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
  if (!out || !g_sw.vram || w <= 0 || h <= 0) return 0;
  sw_bands_fence();
  const int x0 = x & 1023;
  for (int k = 0; k < h; ++k) {
    const uint16_t* src = vram_row(y + k);
    uint32_t* dst = out_row(out, pitch_bytes, k);
    if (x0 + w <= 1024) {
      argb_row(dst, src + x0, w);
    } else {
      for (int j = 0; j < w; ++j) dst[j] = sw_argb(src[(x0 + j) & 1023]);
    }
  }
  return w * h;
}

int sw_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
  const int s = g_sw.scale;
  if (!g_sw.hr || s <= 1) return sw_render_display(out, pitch_bytes, x, y, w, h);
  if (!out || s * h <= 0 || s * w <= 0) return 0;
  sw_bands_fence();
  const int W = s * w, H = s * h;
  for (int k = 0; k < H; ++k) {
    const uint16_t* src = g_sw.hr + size_t(((s * y + k) % g_sw.hr_h + g_sw.hr_h) % g_sw.hr_h) * size_t(g_sw.hr_w);
    uint32_t* dst = out_row(out, pitch_bytes, k);
    const int c0 = ((s * x) % g_sw.hr_w + g_sw.hr_w) % g_sw.hr_w;
    if (c0 + W <= g_sw.hr_w) {
      argb_row(dst, src + c0, W);
    } else {
      for (int j = 0; j < W; ++j) dst[j] = sw_argb(src[(c0 + j) % g_sw.hr_w]);
    }
  }
  return W * H;
}

// ---- Wide surfaces --------------------------------------------------------

uint16_t* sw_wide_surf_for(int base, int allocate) {
  if (g_sw.wide_w <= 0) return nullptr;
  for (int i = 0; i < 4; ++i)
    if (g_sw.wide_surf[i] && g_sw.wide_base[i] == base) return g_sw.wide_surf[i];
  if (!allocate) return nullptr;
  for (int i = 0; i < 4; ++i) {
    if (g_sw.wide_surf[i]) continue;
    const size_t n = size_t(g_sw.scale) * size_t(g_sw.wide_w) * size_t(512 * g_sw.scale);
    g_sw.wide_surf[i] = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
    if (!g_sw.wide_surf[i]) return nullptr;
    g_sw.wide_base[i] = base;
    return g_sw.wide_surf[i];
  }
  return nullptr;  // four buffers held: no eviction
}

void sw_wide_configure(int width, int offset) {
  if (width <= 0) {
    wide_free_all();
    g_sw.wide_w = 0;
    g_sw.wide_off = 0;
    return;
  }
  if (width != g_sw.wide_w)
    wide_free_all();
  else if (offset != g_sw.wide_off)
    sw_wide_centre_settle();  // the centre moves
  g_sw.wide_w = width;
  g_sw.wide_off = offset;
}

int sw_wide_width() { return g_sw.wide_w; }

int sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (!enabled) shift = pad_left = pad_right = 0;
  g_sw.view_enabled = enabled;
  g_sw.view_shift = shift;
  g_sw.view_pad_left = pad_left;
  g_sw.view_pad_right = pad_right;
  return shift;
}

uint16_t* sw_wide_set_target(int base) {
  g_sw.wide_cur = g_sw.wide_w > 0 ? sw_wide_surf_for(base, 1) : nullptr;
  g_sw.wide_cur_base = base;
  g_sw.wide_cur_slot = g_sw.wide_cur ? sw_wide_slot_for(base) : -1;
  return g_sw.wide_cur;
}

void sw_wide_disable_target() { g_sw.wide_cur = nullptr; }

// Rows [r0, r1) of a wide surface for VRAM rows y..y+h-1.
static void wide_rows(int y, int h, int* r0, int* r1) {
  const int s = g_sw.scale;
  *r0 = s * y < 0 ? 0 : s * y;
  const int e = s * (y + h);
  *r1 = e < 512 * s ? e : 512 * s;
}

// Eight pixels a store, the last one overlapping the one before: margins
// of a few dozen pixels are too short for the compiler's own loop.
static inline void fill_row(uint16_t* row, int n, uint16_t colour) {
  if (n < 8) {
    for (int j = 0; j < n; ++j) row[j] = colour;
    return;
  }
  const __m128i c = _mm_set1_epi16(short(colour));
  for (int j = 0; j < n - 8; j += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + n - 8), c);
}

void sw_wide_clear(int base, int y, int h, uint16_t colour) {
  uint16_t* surf = sw_wide_surf_for(base, 1);
  if (!surf) return;
  const int W = g_sw.scale * g_sw.wide_w;
  int r0, r1;
  wide_rows(y, h, &r0, &r1);
  for (int r = r0; r < r1; ++r) fill_row(surf + size_t(r) * size_t(W), W, colour);
  if (r0 < r1) sw_wide_centre_cleared(sw_wide_slot_for(base), r0, r1 - 1, colour);
}

void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags) {
  uint16_t* surf = sw_wide_surf_for(base, 1);
  if (!surf) return;
  const int m = g_sw.scale * g_sw.wide_off, W = g_sw.scale * g_sw.wide_w;
  if (m <= 0 || 2 * m >= W) return;
  int r0, r1;
  wide_rows(y, h, &r0, &r1);
  if (flags == 3 && r0 < r1) {
    // A row's right margin and the next row's left one are adjacent.
    fill_row(surf + size_t(r0) * size_t(W), m, colour);
    for (int r = r0; r < r1 - 1; ++r) fill_row(surf + size_t(r) * size_t(W) + size_t(W - m), 2 * m, colour);
    fill_row(surf + size_t(r1 - 1) * size_t(W) + size_t(W - m), m, colour);
    return;
  }
  for (int r = r0; r < r1; ++r) {
    uint16_t* row = surf + size_t(r) * size_t(W);
    if (flags & 1) fill_row(row, m, colour);
    if (flags & 2) fill_row(row + W - m, m, colour);
  }
}

void sw_fill_rect_wide(int x, int y, int w, int h, uint16_t colour) {
  const int slot = sw_wide_surf_for(x, 1) ? sw_wide_slot_for(x) : -1;
  int r0 = 0, r1 = 0;
  if (slot >= 0) wide_rows(y, h, &r0, &r1);
  if (r0 < r1) sw_wide_centre_overwritten(slot, r0, r1 - 1);
  sw_fill_rect(x, y, w, h, colour);
  if (slot < 0) return;
  // The fill left VRAM's centre of these rows in the colour: they follow
  // it at once, their centre taken from VRAM when read, and only the
  // margins are written.
  if (y >= 0 && y < 512 && r0 < r1 && sw_wide_centre_follow_filled(slot, r0, r1 - 1, x & 1023, w))
    sw_wide_clear_margins(x, y, h, colour, 3);
  else
    sw_wide_clear(x, y, h, colour);
}

void sw_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                           int r, int g, int b, int raw, int mode) {
  if (g_sw.wide_w < 1 || w <= 0 || h <= 0) return;
  const uint16_t* src = sw_wide_surf_for(src_base, 0);
  uint16_t* dst = g_sw.wide_cur;
  if (!src || !dst) return;
  // Display buffers stacked in Y share one surface: the rows read and the
  // rows written must then be apart, or the copy would read its own output.
  if (dst == src && src_y < dst_y + h && dst_y < src_y + h) return;
  if (g_sw.wide_follow_slots) {
    const int s = g_sw.scale, dc = s * (dst_x + g_sw.wide_off + g_sw.view_shift - g_sw.wide_cur_base);
    sw_wide_centre_sync(sw_wide_slot_for(src_base), s * src_y, s * (src_y + h) - 1);
    sw_wide_centre_wide_write(dc, s * dst_y, dc + s * w - 1, s * (dst_y + h) - 1);
  }
  const int saved_on = g_sw.semi_enabled, saved_mode = g_sw.semi_mode;
  const int blend = mode >= 0;
  const int bmode = mode & 3;
  const int s = g_sw.scale, W = s * g_sw.wide_w, H = 512 * s;
  const int clip_top = s * g_sw.clip_y1, clip_bottom = s * (g_sw.clip_y2 + 1) - 1;
  const int col_lo = s * g_sw.view_pad_left, col_hi = s * (g_sw.wide_w - g_sw.view_pad_right);
  const int fr = r >> 3, fg = g >> 3, fb = b >> 3;
  auto chan = [](int p, int f) {
    const int v = p * f;
    return v > 511 ? 31 : v >> 4;
  };
  for (int i = 0; i < s * h; ++i) {
    const int sr = s * src_y + i, dr = s * dst_y + i;
    if (sr < 0 || sr >= H || dr < 0 || dr >= H || dr < clip_top || dr > clip_bottom) continue;
    const uint16_t* srow = src + size_t(sr) * size_t(W);
    uint16_t* drow = dst + size_t(dr) * size_t(W);
    for (int k = 0; k < s * w; ++k) {
      const int sc = s * (src_x + g_sw.wide_off + g_sw.view_shift - src_base) + k;
      const int dc = s * (dst_x + g_sw.wide_off + g_sw.view_shift - g_sw.wide_cur_base) + k;
      if (sc < 0 || sc >= W || dc < 0 || dc >= W || dc < col_lo || dc >= col_hi) continue;
      const uint16_t p = srow[sc];
      if (p == 0) continue;
      if (g_sw.mask_check && (drow[dc] & 0x8000)) continue;
      uint16_t c = raw ? uint16_t(p & 0x7FFF)
                       : uint16_t(chan(p & 31, fr) | chan((p >> 5) & 31, fg) << 5 |
                                  chan((p >> 10) & 31, fb) << 10);
      if (blend) c = sw_blend(drow[dc], c, bmode);
      drow[dc] = uint16_t(c | 0x8000);
    }
  }
  g_sw.semi_enabled = saved_on;
  g_sw.semi_mode = saved_mode;
}

int sw_render_wide_display(uint32_t* out, int pitch_bytes, int base, int y, int h) {
  const uint16_t* surf = sw_wide_surf_for(base, 0);
  const int s = g_sw.scale;
  if (!out || !surf || g_sw.wide_w <= 0 || s * h <= 0) return 0;
  const int W = s * g_sw.wide_w, H = 512 * s;
  sw_wide_centre_sync(sw_wide_slot_for(base), s * y, s * (y + h) - 1);
  for (int k = 0; k < s * h; ++k) {
    int r = s * y + k;
    r = r < 0 ? 0 : (r > H - 1 ? H - 1 : r);
    argb_row(out_row(out, pitch_bytes, k), surf + size_t(r) * size_t(W), W);
  }
  return W * s * h;
}

int sw_wide_dump_full(uint32_t* out, int capacity_pixels, int* width, int* height, int base) {
  const uint16_t* surf = sw_wide_surf_for(base, 0);
  if (!out || !surf || g_sw.wide_w <= 0) return 0;
  const int W = g_sw.scale * g_sw.wide_w, H = 512 * g_sw.scale;
  if (int64_t(capacity_pixels) < int64_t(W) * H) return 0;
  sw_wide_centre_sync(sw_wide_slot_for(base), 0, H - 1);
  argb_row(out, surf, W * H);
  if (width) *width = W;
  if (height) *height = H;
  return W * H;
}

void sw_wide_emit_tile(int top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t colour, int semi, int mode, int raw) {
  g_sw.mod_r = uint8_t(colour);
  g_sw.mod_g = uint8_t(colour >> 8);
  g_sw.mod_b = uint8_t(colour >> 16);
  g_sw.raw_texture = raw;
  g_sw.semi_enabled = semi;
  g_sw.semi_mode = mode & 3;
  if (!g_sw.wide_cur || !g_sw.vram) return;
  const int s = g_sw.scale, d = g_sw.view_shift + g_sw.wide_off - g_sw.wide_cur_base;
  const SwDrawTarget t = {g_sw.wide_cur, s * g_sw.wide_w, 512 * s, s, 0, s * top, s * g_sw.wide_w - 1,
                          s * (top + 240) - 1, 0, 1, 0, 0};
  sw_wide_centre_wide_write(s * (x + d), s * (y > top ? y : top), s * (x + d + 16) - 1, s * (y + 16) - 1);
  sw_raster_tile(t, s * (x + d), s * y, u, v, clut_x, clut_y, texpage);
}

const uint16_t* sw_wide_pixels(int base, int* width, int* height) {
  const uint16_t* surf = sw_wide_surf_for(base, 0);
  if (surf) sw_wide_centre_sync(sw_wide_slot_for(base), 0, 512 * g_sw.scale - 1);
  if (width) *width = g_sw.scale * g_sw.wide_w;
  if (height) *height = 512 * g_sw.scale;
  return surf;
}

// The GPU core writes uploaded pixels into VRAM itself before handing the
// rectangle over (sw_vram_transfer_in, which drops the CLUT tables it
// overwrites): no shadow worker may be reading texels meanwhile.
static void sw_vram_upload_open(int open) {
  if (open) sw_bands_before_write(0, 0, 1023, 511);
  sw_wide_centre_upload(open);
}

// ---- The backend table ----------------------------------------------------

// Everything in the table that touches VRAM or the surfaces draws the
// queued polygons first (gpu_sw_order.h); the setters need not, each
// queued draw carrying its state.
template <auto F>
struct Flushed;
template <class R, class... A, R (*F)(A...)>
struct Flushed<F> {
  static R call(A... a) {
    sw_order_flush();
    return F(a...);
  }
  // For the table's slots that take no result.
  static void run(A... a) {
    sw_order_flush();
    (void)F(a...);
  }
};
static void t_settle(int, int, int, int) { sw_order_flush(); }

extern const GpuRenderBackend SW_BACKEND = {
    "software",
    Flushed<sw_renderer_init>::call,
    Flushed<sw_renderer_set_scale>::call,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // no dithering
    Flushed<sw_fill_rect>::call,
    Flushed<sw_copy_rect>::call,
    SwOrderRoute<sw_draw_flat_triangle, sw_order_flat_triangle>::call,
    SwOrderRoute<sw_draw_gouraud_triangle, sw_order_gouraud_triangle>::call,
    SwOrderRoute<sw_draw_textured_triangle, sw_order_textured_triangle>::call,
    SwOrderRoute<sw_draw_shaded_textured_triangle, sw_order_shaded_textured_triangle>::call,
    SwOrderRoute<sw_draw_flat_rect, sw_order_flat_rect>::call,
    SwOrderRoute<sw_draw_textured_rect, sw_order_textured_rect>::call,
    SwOrderRoute<sw_draw_textured_rect_scaled, sw_order_textured_rect_scaled>::call,
    Flushed<sw_draw_line>::call,
    Flushed<sw_draw_shaded_line>::call,
    Flushed<sw_render_display>::call,
    Flushed<sw_render_display_hires>::call,
    Flushed<sw_vram_write>::call,
    Flushed<sw_vram_read>::call,
    Flushed<sw_vram_transfer_in>::call,
    Flushed<sw_vram_transfer_out>::call,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    Flushed<sw_wide_configure>::call,
    Flushed<sw_wide_set_view>::run,
    Flushed<sw_wide_set_target>::run,
    Flushed<sw_wide_disable_target>::call,
    Flushed<sw_wide_clear>::call,
    Flushed<sw_wide_clear_margins>::call,
    Flushed<sw_render_wide_display>::call,
    Flushed<sw_wide_dump_full>::call,
    nullptr,  // depth is not used here
    nullptr,  // texture notes go straight to texture replacement
    Flushed<sw_vram_upload_open>::call,
    Flushed<sw_wide_feedback_rect>::call,
    SwOrderRoute<sw_draw_textured_quad, sw_order_textured_quad>::call,
    t_settle,  // the queued polygons (gpu_sw_order.h)
    Flushed<sw_fill_rect_wide>::call,
};
