// PLACEHOLDER for the software rasteriser's SW_BACKEND table until the
// rasteriser lands: VRAM pixel access, transfers, fills, copies and scan-out
// are exact; primitives are not drawn. The rasteriser replaces this whole
// file (its definitions are strong on purpose, so two tables cannot link).
#include <algorithm>

#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_vram_dirty.h"


// Serves a backend table with plain loops over one caller-supplied array of 1024 x 512 16-bit
// pixels; ph_init stores the pointer and nothing here allocates or frees it. Pixels are reached
// through ph_px, and the callers test the pointer first, so before ph_init they do nothing or
// return 0. Writers also mark the rows they touch with gpu_vram_dirty_mark_row, which readers have
// no need to do. Of the draw state only the drawing area is kept, for reading back.
static uint16_t* s_ph_vram = nullptr;
// Left, top, right, bottom; fills, copies and transfers here are not clipped to it.
static int s_ph_area[4] = {0, 0, 0, 0};

static void ph_init(uint16_t* vram) {
  s_ph_vram = vram;
  s_ph_area[0] = s_ph_area[1] = s_ph_area[2] = s_ph_area[3] = 0;
}
// Coordinates wrap at the edges: x 1030 gives column 6, y -1 gives row 511. The pointer must be
// set.
static inline uint16_t& ph_px(int x, int y) { return s_ph_vram[(y & 511) * 1024 + (x & 1023)]; }
static int ph_set_scale(int) { return 1; }
static int ph_scale() { return 1; }
static int ph_set_filter(int) { return 0; }
static int ph_filter() { return 0; }
static void ph_semi(int, int) {}
static void ph_mask(int, int) {}
static void ph_window(uint32_t) {}
static void ph_modulation(int, int, int, int) {}
static void ph_fill(int x, int y, int w, int h, uint16_t c) {
  if (!s_ph_vram) return;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) ph_px(x + i, y + j) = c;
    // Masked as ph_px masks it, so that a fill running on to row 513 marks row 1, the one written.
    gpu_vram_dirty_mark_row((y + j) & 511);
  }
}
static void ph_copy(int sx, int sy, int dx, int dy, int w, int h) {
  if (!s_ph_vram) return;
  for (int j = 0; j < h; ++j) {
    // Reads and writes alternate with no buffer, so the order shows when the areas overlap: with
    // dx = sx + 1, each pixel reads the one just written.
    for (int i = 0; i < w; ++i) ph_px(dx + i, dy + j) = ph_px(sx + i, sy + j);
    gpu_vram_dirty_mark_row((dy + j) & 511);
  }
}
static void ph_tri(int, int, int, int, int, int, uint16_t) {}
static void ph_gtri(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
static void ph_ttri(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void ph_sttri(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int, uint32_t,
                     uint16_t, uint16_t, uint16_t, int) {}
static void ph_rect(int, int, int, int, uint16_t) {}
static void ph_trect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void ph_srect(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void ph_line(int, int, int, int, uint16_t) {}
static void ph_sline(int, int, uint16_t, int, int, uint16_t) {}
static int ph_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  if (!s_ph_vram || !out || w <= 0 || h <= 0) return 0;
  for (int k = 0; k < h; ++k) {
    // The pitch is in bytes, hence the step through uint8_t.
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(k) * size_t(pitch));
    for (int j = 0; j < w; ++j) {
      uint16_t p = ph_px(x + j, y + k);
      // Five bits become the top five of eight: 31 gives 248, so 0x7FFF comes out as 0xFFF8F8F8.
      // Bit 15 is ignored.
      uint32_t r = (p & 31u) << 3, g = ((p >> 5) & 31u) << 3, b = ((p >> 10) & 31u) << 3;
      row[j] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return w * h;
}
static void ph_write(int x, int y, uint16_t v) {
  if (!s_ph_vram) return;
  ph_px(x, y) = v;
  gpu_vram_dirty_mark_row(y & 511);
}
static uint16_t ph_read(int x, int y) { return s_ph_vram ? ph_px(x, y) : 0; }
// The source is packed, w pixels a row with no padding.
static void ph_in(int x, int y, int w, int h, const uint16_t* p) {
  if (!s_ph_vram || !p) return;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) ph_px(x + i, y + j) = *p++;
    gpu_vram_dirty_mark_row((y + j) & 511);
  }
}
static void ph_out(int x, int y, int w, int h, uint16_t* p) {
  if (!s_ph_vram || !p) return;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) *p++ = ph_px(x + i, y + j);
}
static void ph_set_area(int l, int t, int r, int b) {
  s_ph_area[0] = std::clamp(l, 0, 1023);
  s_ph_area[1] = std::clamp(t, 0, 511);
  s_ph_area[2] = std::clamp(r, 0, 1023);
  s_ph_area[3] = std::clamp(b, 0, 511);
}
static void ph_get_area(int* l, int* t, int* r, int* b) {
  *l = s_ph_area[0];
  *t = s_ph_area[1];
  *r = s_ph_area[2];
  *b = s_ph_area[3];
}
static void ph_offset(int, int) {}

// Entries are positional and must keep the order of GpuRenderBackend's fields; ph_display fills
// two slots. Without extern a const would be local to its file.
extern const GpuRenderBackend SW_BACKEND = {
    "software", ph_init, ph_set_scale, ph_scale, ph_set_filter, ph_filter, ph_semi, ph_mask, ph_window,
    ph_modulation, nullptr, nullptr, nullptr, ph_fill, ph_copy, ph_tri, ph_gtri, ph_ttri, ph_sttri,
    ph_rect, ph_trect, ph_srect, ph_line, ph_sline, ph_display, ph_display, ph_write, ph_read, ph_in,
    ph_out, ph_set_area, ph_get_area, ph_offset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int sw_perspective_triangle_count() { return 0; }
