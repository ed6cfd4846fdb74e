// State the software rasteriser's files share: the draw state (drawing
// area, blending, mask bits, texture window, modulation, filter and the
// one-shot precise/perspective data), the surfaces (bound VRAM, shadow at
// scale 2-4, wide surfaces) and the records a draw hands to the span
// kernels (gpu_sw_span.h) and to the shadow workers (gpu_sw_bands.cpp).
// gpu_sw_raster.cpp sets draws up, gpu_sw_surfaces.cpp moves pixels and
// scans out. Not for use outside runtime/gpu/.
//
// Threads: everything here belongs to the thread that drives the
// rasteriser, except what a worker is handed in a command (gpu_sw_bands):
// a worker reads VRAM texels, a CLUT table and the command itself, and
// writes only the shadow rows of its own band.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_vram_dirty.h"

struct SwState {
  uint16_t* vram;
  // Drawing area, inclusive, X 0..1023, Y 0..511.
  int clip_x1, clip_y1, clip_x2, clip_y2;
  int semi_enabled, semi_mode;
  int mask_set, mask_check;
  uint8_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;  // units of 8 texels
  uint8_t mod_r, mod_g, mod_b;                      // 8-bit colour, 128 = neutral
  int raw_texture;
  int filter_req, filter;
  int faithful;
  int precise_valid;
  int32_t precise_x16[3], precise_y16[3];
  int perspective_valid;
  float perspective_q[3];
  int perspective_triangles;
  int uv_lim[4];  // u min, v min, u max, v max for bilinear filtering

  // Surfaces.
  int scale;
  uint16_t* hr;  // shadow, (1024*scale) x (512*scale), null at scale 1
  int hr_w, hr_h;
  int wide_w, wide_off;
  uint16_t* wide_surf[4];
  int wide_base[4];
  uint16_t* wide_cur;
  int wide_cur_base;
  int view_enabled, view_shift, view_pad_left, view_pad_right;
  // Rows of each wide surface whose centre follows VRAM (scale 1 only;
  // gpu_sw_wide_centre.cpp), bit r of word r / 64 for row r.
  uint64_t wide_follow[4][8];
  int wide_follow_slots;  // bit i: surface i has a following row
  int wide_follow_off;  // tests: every primitive goes to both surfaces
  int wide_cur_slot;    // slot of wide_cur, -1 without
  int wide_mirror;      // the VRAM write in progress also lands on wide_cur's centre
};
extern SwState g_sw;

// The draw state's part that changes from one primitive to the next: the
// blending, and the colour textured draws are modulated by (and whether
// they are not). A renderer that draws primitives later saves this with
// each one, the whole state (SwDrawState, gpu_sw.h) only when the rest
// changes (sw_draw_state_is), and loads this after it.
struct SwDrawTint {
  int semi_enabled, semi_mode, raw_texture;
  uint8_t mod[3];
};
static inline SwDrawTint sw_draw_tint_save() {
  return {g_sw.semi_enabled, g_sw.semi_mode, g_sw.raw_texture, {g_sw.mod_r, g_sw.mod_g, g_sw.mod_b}};
}
static inline void sw_draw_tint_load(const SwDrawTint& t) {
  g_sw.semi_enabled = t.semi_enabled;
  g_sw.semi_mode = t.semi_mode;
  g_sw.raw_texture = t.raw_texture;
  g_sw.mod_r = t.mod[0];
  g_sw.mod_g = t.mod[1];
  g_sw.mod_b = t.mod[2];
}

// Drawing in reverse order (gpu_sw_order.cpp): while a queue of draws is
// drawn, each VRAM pixel has a writer index in a plane `bias` bytes past
// it (0: no plane), and the AVX-512 kernels write a pixel only where that
// index is not above the drawing one's (`me`), marking the pixels they
// write.
// Newest opaque draws go first, so what a newer one covers is never drawn;
// semi-transparent ones follow oldest first.
struct SwOrder {
  intptr_t bias;
  uint16_t me;
};
extern SwOrder g_sw_order;

// The order plane's test for one pixel at d: false where a newer draw
// wrote it, else true, marking it this draw's.
static inline bool sw_order_claim(uint16_t* d) {
  if (!g_sw_order.bias) return true;
  uint16_t* o = reinterpret_cast<uint16_t*>(reinterpret_cast<intptr_t>(d) + g_sw_order.bias);
  if (*o > g_sw_order.me) return false;
  *o = g_sw_order.me;
  return true;
}

// One surface a draw goes to, built per target. A shadow worker draws only
// its band: rows y with (y >> band_shift) % band_count == band_index; with
// band_count 1 every row is the drawer's.
struct SwDrawTarget {
  uint16_t* pixels;
  int32_t width, height, scale;
  int32_t clip_left, clip_top, clip_right, clip_bottom;  // inclusive
  int32_t band_shift, band_count, band_index;
  int32_t is_vram;  // writes mark VRAM rows dirty
};

// The first band-sized chunk of rows (rows c << band_shift on) at or
// after the one holding row y that the drawer owns (band_count 2 or more).
static inline int sw_first_owned_chunk(const SwDrawTarget& t, int y) {
  const int n = t.band_count;
  int c = y >> t.band_shift;
  int r = (c - t.band_index) % n;
  if (r < 0) r += n;
  return r ? c + n - r : c;
}

// Calls fn(a, b) for every run [a, b) of the drawer's rows inside [y0, y1).
template <class F>
static inline void sw_owned_rows(const SwDrawTarget& t, int y0, int y1, F fn) {
  if (y0 >= y1) return;
  if (t.band_count <= 1) {
    fn(y0, y1);
    return;
  }
  const int n = t.band_count, sh = t.band_shift;
  for (int c = sw_first_owned_chunk(t, y0); (c << sh) < y1; c += n) {
    const int a = c << sh, b = (c + 1) << sh;
    fn(a > y0 ? a : y0, b < y1 ? b : y1);
  }
}

// Whether the drawer owns a row of [y0, y1).
static inline bool sw_owns_any_row(const SwDrawTarget& t, int y0, int y1) {
  if (y0 >= y1) return false;
  return t.band_count <= 1 || (sw_first_owned_chunk(t, y0) << t.band_shift) < y1;
}

// Whether the drawer owns row y.
static inline bool sw_owns_row(const SwDrawTarget& t, int y) {
  return t.band_count <= 1 || (y >> t.band_shift) % t.band_count == t.band_index;
}

// Resets the draw state (not the surfaces or the modes).
void sw_draw_state_reset();

// 5-bit channel to 8 bits, and a 15-bit pixel to 0xFFRRGGBB.
static inline uint32_t sw_argb(uint16_t p) {
  uint32_t r = p & 31u, g = (p >> 5) & 31u, b = (p >> 10) & 31u;
  r = (r << 3) | (r >> 2);
  g = (g << 3) | (g >> 2);
  b = (b << 3) | (b >> 2);
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Rows of a target that count as VRAM writes for dirty tracking.
static inline void sw_mark_row(const SwDrawTarget& t, int row) {
  if (t.is_vram) gpu_vram_dirty_mark_row(row);
}
// The same for columns [x0, x1) of the row only.
static inline void sw_mark_span(const SwDrawTarget& t, int row, int x0, int x1) {
  if (t.is_vram) gpu_vram_dirty_mark_span(row, x0, x1);
}
// Rows y0 .. y0 + rows - 1 of columns [x0, x1) as sw_mark_span marks them
// one by one, in one call when a single thread draws every row: false when
// the caller must mark them row by row (rows split among threads, or a
// shape the row marks and the rectangle's do not mark alike).
static inline bool sw_mark_rows_at_once(const SwDrawTarget& t, int y0, int rows, int x0, int x1) {
  if (!t.is_vram) return true;
  if (t.band_count > 1 || rows <= 0 || rows >= 512 || x1 <= x0) return false;
  gpu_vram_dirty_mark_rect(x0, y0, x1 - x0, rows);
  return true;
}

// Per-channel blend of source F over destination B by mode 0..3.
static inline uint16_t sw_blend(uint16_t b, uint16_t f, int mode) {
  int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
  int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  int r, g, bl;
  switch (mode) {
    case 0: r = (br + fr) >> 1; g = (bg + fg) >> 1; bl = (bb + fb) >> 1; break;
    case 1:
      r = br + fr; g = bg + fg; bl = bb + fb;
      r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; bl = bl > 31 ? 31 : bl;
      break;
    case 2:
      r = br - fr; g = bg - fg; bl = bb - fb;
      r = r < 0 ? 0 : r; g = g < 0 ? 0 : g; bl = bl < 0 ? 0 : bl;
      break;
    default:
      r = br + (fr >> 2); g = bg + (fg >> 2); bl = bb + (fb >> 2);
      r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; bl = bl > 31 ? 31 : bl;
      break;
  }
  return uint16_t(r | g << 5 | bl << 10);
}

// Each 5-bit texel channel times the full 8-bit colour, over 128, saturated:
// 128 leaves the texel as it is. The console does not cut the colour to 5
// bits first; doing so would lose a step on most colours.
static inline uint16_t sw_modulate(uint16_t t, int mr, int mg, int mb) {
  int r = (mr * (t & 31)) >> 7, g = (mg * ((t >> 5) & 31)) >> 7, b = (mb * ((t >> 10) & 31)) >> 7;
  r = r > 31 ? 31 : r;
  g = g > 31 ? 31 : g;
  b = b > 31 ? 31 : b;
  return uint16_t(r | g << 5 | b << 10);
}

// A 16 x 16 textured rectangle (texels 1:1 at the target's scale) at surface
// position (x, y) with the current modulation and blending.
void sw_raster_tile(const SwDrawTarget& t, int x, int y, int u, int v, uint16_t clut_x,
                    uint16_t clut_y, uint16_t texpage);

// Wide-surface lookup: the surface of the draw buffer at VRAM X base,
// allocating a new one in the first empty slot when allocate is set.
uint16_t* sw_wide_surf_for(int base, int allocate);

// ---- Wide centres that follow VRAM (gpu_sw_wide_centre.cpp) ----------------
//
// At scale 1 a primitive that both VRAM and the current wide surface take
// lands on the wide surface shifted by d and nothing else, so where that
// surface's centre columns (wide_off .. wide_w - wide_off - 1, VRAM columns
// base .. base + centre width - 1) lie inside the drawing area it receives
// there exactly what VRAM receives. Rows whose centre is known to equal
// VRAM "follow" it: such draws skip the centre and draw only the margins,
// and whoever reads the surface copies the centre from VRAM first.

// The current wide surface's centre in wide columns [*c0, *c1]; false when
// it has none (no surface, scale above 1, no margins).
bool sw_wide_centre_cols(int* c0, int* c1);
// Whether a draw into the current wide surface mirrors its VRAM draw in
// the centre, as far as the target state goes (the kind's own conditions,
// stretch, precise vertices, live texels, come on top).
bool sw_wide_centre_mirrorable();
// Before a draw that goes to VRAM and to the current wide surface, whose
// wide rows are [y0, y1]: true when the rows follow and the draw mirrors
// (the wide part then draws the margins only; sw_wide_centre_end_draw
// after the VRAM part). Otherwise the centre of those rows is copied from
// VRAM and stops following.
bool sw_wide_centre_plan(bool mirrors, int y0, int y1);
void sw_wide_centre_end_draw();
// Before VRAM columns [x0, x1] of rows [y0, y1] change: any following
// surface whose centre that touches (but the one the write mirrors onto)
// takes its centre from VRAM and stops following there.
void sw_wide_centre_barrier(int x0, int y0, int x1, int y1);
// Before a write to the current wide surface alone, wide columns [c0, c1]
// of rows [y0, y1].
void sw_wide_centre_wide_write(int c0, int y0, int c1, int y1);
// Before the surface in `slot` is read, rows [y0, y1]: their centre is
// brought up to date (they keep following).
void sw_wide_centre_sync(int slot, int y0, int y1);
// After rows [y0, y1] of the surface in `slot` were filled with `colour`
// edge to edge: those whose VRAM centre holds that colour follow.
void sw_wide_centre_cleared(int slot, int y0, int y1, uint16_t colour);
// Rows [y0, y1] of the surface in `slot` are about to be written edge to
// edge (a draw buffer's fill clears its wide surface with it): they stop
// following without taking their centre from VRAM first, as the write
// covers it.
void sw_wide_centre_overwritten(int slot, int y0, int y1);
// After VRAM columns [fill_x, fill_x + fill_w) of rows [y0, y1] were
// filled with one colour and the same rows of the surface in `slot` are
// being cleared to it: when the fill covers the centre, the rows follow
// (true), so only their margins need the colour; false, with nothing
// changed, when they cannot follow.
bool sw_wide_centre_follow_filled(int slot, int y0, int y1, int fill_x, int fill_w);
// Brings every following centre up to date and stops following: VRAM is
// about to change behind the rasteriser, or the surfaces' geometry is.
void sw_wide_centre_settle();
// Forgets every following row (the surfaces went).
void sw_wide_centre_drop();
// A VRAM upload opens (1) or closes (0); see vram_upload_open.
void sw_wide_centre_upload(int open);
// The slot of the surface at VRAM X base, -1 without.
int sw_wide_slot_for(int base);

// Called before the rasteriser writes VRAM rectangle (x0, y0)..(x1, y1)
// (inclusive, already inside 0..1023 x 0..511): waits for shadow workers
// still reading texels there and drops CLUT tables built from it. Also
// called with the whole of VRAM when VRAM changes behind the rasteriser.
void sw_vram_will_write(int x0, int y0, int x1, int y1);
// The same for a rectangle whose columns and rows may wrap.
void sw_vram_will_write_wrapped(int x, int y, int w, int h);
// Drops everything built from VRAM (CLUT tables): VRAM was rebound.
void sw_raster_vram_changed();
