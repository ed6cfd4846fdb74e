// VRAM dirty rows: one bit per 2 KiB VRAM row so that frequent state saves
// copy only the rows that changed. Off except while rollback netplay runs;
// while off every query answers "all rows dirty". No locks: one thread at a
// time marks, clears and queries.
#pragma once
#include <cstdint>

extern unsigned g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(int first, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
int gpu_vram_dirty_row_count();
const uint64_t* gpu_vram_dirty_mask();
int gpu_vram_dirty_verify_enabled();

// Writers of VRAM call this per changed row; it costs one test when off.
static inline void gpu_vram_dirty_mark_row(int row) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
