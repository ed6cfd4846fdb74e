// VRAM dirty rows (512 rows of 1024 pixels). Bit (r & 63) of word r >> 6 is
// set when row r changed since the last clear; s_all stands for "every row"
// after a full-VRAM write or a range of 512 rows or more. Driven by the VRAM
// writers (core uploads, rasteriser) and read by the savestate writer.
#include "runtime/gpu/gpu_vram_dirty.h"

#include <bit>
#include <cstdlib>
#include <cstring>

unsigned g_psx_vram_dirty_tracking = 0;

static uint64_t s_mask[8];
static int s_all = 1;
static int s_verify = -1;

static void set_every_row() {
  s_all = 1;
  std::memset(s_mask, 0xFF, sizeof s_mask);
}

void gpu_vram_dirty_set_tracking(int on) {
  if (on) {
    g_psx_vram_dirty_tracking = 1;
    set_every_row();  // the first state taken after switching on is complete
  } else {
    g_psx_vram_dirty_tracking = 0;
    s_all = 0;
    std::memset(s_mask, 0, sizeof s_mask);
  }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(int row) {
  unsigned r = unsigned(row) & 511u;
  s_mask[r >> 6] |= uint64_t(1) << (r & 63u);
}

void gpu_vram_dirty_mark_rows(int first, int count) {
  if (!g_psx_vram_dirty_tracking || count <= 0) return;
  if (count >= 512) {
    set_every_row();
    return;
  }
  for (int i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first + i);
}

void gpu_vram_dirty_mark_rect(int, int y, int w, int h) {
  if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
  gpu_vram_dirty_mark_rows(y, h);  // rows are the unit, x does not matter
}

void gpu_vram_dirty_mark_all() {
  if (g_psx_vram_dirty_tracking) set_every_row();
}

void gpu_vram_dirty_clear() {
  if (!g_psx_vram_dirty_tracking) return;
  s_all = 0;
  std::memset(s_mask, 0, sizeof s_mask);
}

int gpu_vram_dirty_any() {
  if (!g_psx_vram_dirty_tracking || s_all) return 1;
  for (uint64_t w : s_mask)
    if (w) return 1;
  return 0;
}

int gpu_vram_dirty_row_count() {
  if (!g_psx_vram_dirty_tracking || s_all) return 512;
  int n = 0;
  for (uint64_t w : s_mask) n += std::popcount(w);
  return n;
}

const uint64_t* gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
  if (s_verify < 0) {
    const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
    s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return s_verify;
}
