// Software rasteriser: wide-surface centres that follow VRAM.
//
// In native-wide frames nearly every primitive goes to both the 1x VRAM and
// the current wide surface, and at scale 1 the wide copy differs from the
// VRAM one only by the shift d = margin - buffer X. Wherever the wide
// surface's centre columns lie inside the drawing area they therefore get
// exactly the pixels VRAM gets, blending, mask bits and all, as long as
// they held the same pixels before. A row of a wide surface "follows" VRAM
// while that holds: its centre is then VRAM's columns base .. base + centre
// width - 1 of the same row, the draw skips it and only the margins are
// drawn, and whoever reads the surface first copies the centre over.
//
// A row starts following when a clear leaves both sides the same (the
// frame's clear of a framebuffer fills VRAM and the whole wide row with one
// colour) and stops as soon as one side is written without the other: a
// write to the wide surface alone (HUD tiles, feedback strips), a VRAM
// write the wide surface does not take the same way (fills, copies,
// uploads, draws into another target or none, stretched backdrops, precise
// vertices, draws over their own texels), or a draw whose centre the
// drawing area cuts. Before such a write the centre of the rows it touches
// is copied from VRAM, so the surface holds what drawing everything twice
// would have left there. Surfaces drawn at scale 2-4 never follow (their
// centre would be the shadow's, drawn by workers).
#include <cstring>

#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_sw_internal.h"

namespace {

// An upload is open: the GPU core writes VRAM itself until it hands the
// rectangle over, so every following centre was brought up to date when
// it opened, and the rows the rectangle covers then stop following
// without a copy (VRAM already holds the new pixels).
bool s_upload_open = false;

constexpr int kRows = 512;

// Rows [*y0, *y1] within the surface; false when none are.
inline bool clip_rows(int* y0, int* y1) {
  if (*y0 < 0) *y0 = 0;
  if (*y1 > kRows - 1) *y1 = kRows - 1;
  return *y0 <= *y1;
}

// The VRAM columns [*base, *base + *cw) of the centre of the surface in
// `slot`; false when it has none that can follow.
inline bool centre_of(int slot, int* base, int* cw) {
  if (slot < 0 || g_sw.scale != 1 || g_sw.wide_w <= 0 || !g_sw.wide_surf[slot]) return false;
  const int w = g_sw.wide_w - 2 * g_sw.wide_off, b = g_sw.wide_base[slot];
  if (g_sw.wide_off < 0 || w <= 0 || b < 0 || b + w > 1024) return false;
  *base = b;
  *cw = w;
  return true;
}

// Bits of word k that lie in rows [y0, y1].
inline uint64_t word_bits(int k, int y0, int y1) {
  const int a = y0 > 64 * k ? y0 - 64 * k : 0, b = y1 < 64 * k + 63 ? y1 - 64 * k : 63;
  if (a > b) return 0;
  const uint64_t hi = b == 63 ? ~uint64_t(0) : (uint64_t(1) << (b + 1)) - 1;
  return hi & (~uint64_t(0) << a);
}

bool any_rows(const uint64_t* bits, int y0, int y1) {
  for (int k = y0 >> 6; k <= y1 >> 6; ++k)
    if (bits[k] & word_bits(k, y0, y1)) return true;
  return false;
}

bool all_rows(const uint64_t* bits, int y0, int y1) {
  for (int k = y0 >> 6; k <= y1 >> 6; ++k) {
    const uint64_t m = word_bits(k, y0, y1);
    if ((bits[k] & m) != m) return false;
  }
  return true;
}

void clear_rows(uint64_t* bits, int y0, int y1) {
  for (int k = y0 >> 6; k <= y1 >> 6; ++k) bits[k] &= ~word_bits(k, y0, y1);
}

void refresh_slots() {
  int slots = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t any = 0;
    for (uint64_t w : g_sw.wide_follow[i]) any |= w;
    if (any) slots |= 1 << i;
  }
  g_sw.wide_follow_slots = slots;
}

// Copies the centre of the following rows of [y0, y1] from VRAM.
void copy_centre(int slot, int y0, int y1) {
  int base, cw;
  if (!centre_of(slot, &base, &cw) || !g_sw.vram) return;
  const uint64_t* bits = g_sw.wide_follow[slot];
  uint16_t* surf = g_sw.wide_surf[slot];
  const size_t W = size_t(g_sw.wide_w);
  for (int y = y0; y <= y1; ++y)
    if (bits[y >> 6] >> (y & 63) & 1)
      std::memcpy(surf + size_t(y) * W + size_t(g_sw.wide_off), g_sw.vram + y * 1024 + base, size_t(cw) * 2);
}

// The centre of rows [y0, y1] of `slot` is about to differ from VRAM.
void stop_following(int slot, int y0, int y1) {
  if (!s_upload_open) copy_centre(slot, y0, y1);
  clear_rows(g_sw.wide_follow[slot], y0, y1);
}

}  // namespace

int sw_wide_slot_for(int base) {
  for (int i = 0; i < 4; ++i)
    if (g_sw.wide_surf[i] && g_sw.wide_base[i] == base) return i;
  return -1;
}

bool sw_wide_centre_cols(int* c0, int* c1) {
  int base, cw;
  if (!centre_of(g_sw.wide_cur ? g_sw.wide_cur_slot : -1, &base, &cw)) return false;
  *c0 = g_sw.wide_off;
  *c1 = g_sw.wide_off + cw - 1;
  return true;
}

bool sw_wide_centre_mirrorable() {
  int base, cw;
  if (!g_sw.wide_cur || !centre_of(g_sw.wide_cur_slot, &base, &cw)) return false;
  // The view shift moves what the wide surface gets; pads over the centre
  // keep columns VRAM takes.
  if (g_sw.view_shift != 0 || g_sw.view_pad_left > g_sw.wide_off || g_sw.view_pad_right > g_sw.wide_off) return false;
  return g_sw.clip_x1 <= base && g_sw.clip_x2 >= base + cw - 1;
}

bool sw_wide_centre_plan(bool mirrors, int y0, int y1) {
  const int slot = g_sw.wide_cur ? g_sw.wide_cur_slot : -1;
  if (slot < 0 || !(g_sw.wide_follow_slots >> slot & 1)) return false;
  // The wide surface's rows are limited by the drawing area as VRAM's are.
  if (y0 < g_sw.clip_y1) y0 = g_sw.clip_y1;
  if (y1 > g_sw.clip_y2) y1 = g_sw.clip_y2;
  if (!clip_rows(&y0, &y1)) return false;
  const uint64_t* bits = g_sw.wide_follow[slot];
  if (!any_rows(bits, y0, y1)) return false;
  if (mirrors && all_rows(bits, y0, y1)) {
    g_sw.wide_mirror = 1;
    return true;
  }
  stop_following(slot, y0, y1);
  refresh_slots();
  return false;
}

void sw_wide_centre_end_draw() { g_sw.wide_mirror = 0; }

void sw_wide_centre_barrier(int x0, int y0, int x1, int y1) {
  int slots = g_sw.wide_follow_slots;
  // The draw in progress lands on the current surface's centre as on VRAM.
  if (g_sw.wide_mirror && g_sw.wide_cur) slots &= ~(1 << g_sw.wide_cur_slot);
  if (!slots || !clip_rows(&y0, &y1)) return;
  bool changed = false;
  for (int i = 0; i < 4; ++i) {
    int base, cw;
    if (!(slots >> i & 1) || !centre_of(i, &base, &cw) || x1 < base || x0 > base + cw - 1) continue;
    if (!any_rows(g_sw.wide_follow[i], y0, y1)) continue;
    stop_following(i, y0, y1);
    changed = true;
  }
  if (changed) refresh_slots();
}

void sw_wide_centre_wide_write(int c0, int y0, int c1, int y1) {
  int lo, hi;
  if (!g_sw.wide_follow_slots || !sw_wide_centre_cols(&lo, &hi) || c1 < lo || c0 > hi) return;
  if (!clip_rows(&y0, &y1) || !(g_sw.wide_follow_slots >> g_sw.wide_cur_slot & 1) ||
      !any_rows(g_sw.wide_follow[g_sw.wide_cur_slot], y0, y1))
    return;
  stop_following(g_sw.wide_cur_slot, y0, y1);
  refresh_slots();
}

void sw_wide_centre_sync(int slot, int y0, int y1) {
  // While an upload is open the centres hold the picture from before it.
  if (s_upload_open || slot < 0 || !(g_sw.wide_follow_slots >> slot & 1) || !clip_rows(&y0, &y1)) return;
  copy_centre(slot, y0, y1);
}

void sw_wide_centre_cleared(int slot, int y0, int y1, uint16_t colour) {
  int base, cw;
  if (!centre_of(slot, &base, &cw) || !g_sw.vram || !clip_rows(&y0, &y1)) return;
  uint64_t* bits = g_sw.wide_follow[slot];
  for (int y = y0; y <= y1; ++y) {
    const uint16_t* v = g_sw.vram + y * 1024 + base;
    uint16_t diff = 0;
    for (int k = 0; k < cw; ++k) diff = uint16_t(diff | (v[k] ^ colour));
    if (diff == 0 && !g_sw.wide_follow_off)
      bits[y >> 6] |= uint64_t(1) << (y & 63);
    else
      bits[y >> 6] &= ~(uint64_t(1) << (y & 63));
  }
  refresh_slots();
}

void sw_wide_centre_overwritten(int slot, int y0, int y1) {
  if (slot < 0 || !(g_sw.wide_follow_slots >> slot & 1) || !clip_rows(&y0, &y1)) return;
  clear_rows(g_sw.wide_follow[slot], y0, y1);
  refresh_slots();
}

bool sw_wide_centre_follow_filled(int slot, int y0, int y1, int fill_x, int fill_w) {
  int base, cw;
  if (g_sw.wide_follow_off || !centre_of(slot, &base, &cw) || !g_sw.vram || !clip_rows(&y0, &y1)) return false;
  if (fill_x > base || fill_x + fill_w < base + cw) return false;
  uint64_t* bits = g_sw.wide_follow[slot];
  for (int k = y0 >> 6; k <= y1 >> 6; ++k) bits[k] |= word_bits(k, y0, y1);
  g_sw.wide_follow_slots |= 1 << slot;
  return true;
}

void sw_wide_centre_settle() {
  if (g_sw.wide_follow_slots && !s_upload_open)
    for (int i = 0; i < 4; ++i) copy_centre(i, 0, kRows - 1);
  sw_wide_centre_drop();
}

void sw_wide_centre_drop() {
  std::memset(g_sw.wide_follow, 0, sizeof g_sw.wide_follow);
  g_sw.wide_follow_slots = 0;
  g_sw.wide_mirror = 0;
}

void sw_wide_centre_upload(int open) {
  if (open) {
    if (!s_upload_open && g_sw.wide_follow_slots)
      for (int i = 0; i < 4; ++i) copy_centre(i, 0, kRows - 1);
    s_upload_open = true;
    return;
  }
  // Closed without handing the rectangle over (a reset): where it wrote
  // is unknown.
  if (s_upload_open && g_sw.wide_follow_slots) sw_wide_centre_drop();
  s_upload_open = false;
}

void sw_wide_set_centre_follow(int on) {
  if (!on) sw_wide_centre_settle();
  g_sw.wide_follow_off = on ? 0 : 1;
}
