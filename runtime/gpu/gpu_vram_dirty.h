// VRAM dirty tracking for three readers, each switched on by its own bit:
// - rows (one bit per 2 KiB VRAM row) so that frequent state saves copy only
//   the rows that changed; on only while rollback netplay runs, and while off
//   every row query answers "all rows dirty";
// - column bands (one bit per 64 pixels of a row) so that the debug server's
//   display ring looks only at the parts of VRAM written since its last
//   capture; on from the ring's first capture of the emulated VRAM. A
//   writer may mark more than it wrote (a triangle its bounding columns),
//   never less;
// - digest bands (as the column bands) so that the state digests hash only
//   the parts of VRAM written since they last looked; on from their first
//   take.
// No locks: one thread at a time marks, clears and queries.
#pragma once
#include <cstdint>

extern unsigned g_psx_vram_dirty_tracking;  // VRAM_DIRTY_ROWS | VRAM_DIRTY_BANDS
enum : unsigned { VRAM_DIRTY_ROWS = 1u, VRAM_DIRTY_BANDS = 2u, VRAM_DIRTY_DIGEST = 4u };

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_span_impl(int row, int x0, int x1);
void gpu_vram_dirty_mark_rows(int first, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
int gpu_vram_dirty_row_count();
const uint64_t* gpu_vram_dirty_mask();
int gpu_vram_dirty_verify_enabled();

// The column bands written since the last take: bands[r] bit b covers
// columns 64b .. 64b + 63 of row r. The first take switches band tracking
// on; it and any take after bands_invalidate (or a whole-VRAM write) answer
// 0 ("count everything as written") and leave bands unset; otherwise 1.
int gpu_vram_dirty_bands_take(uint16_t bands[512]);
void gpu_vram_dirty_bands_invalidate();
void gpu_vram_dirty_bands_stop();

// The bands written since the last digest take, as bands_take counts them.
// The first take switches digest tracking on and, like any take after
// digest_invalidate (a state load), answers every band.
void gpu_vram_dirty_digest_take(uint16_t bands[512]);
void gpu_vram_dirty_digest_invalidate();

// The bands written since the last since-take (and perhaps more), gathered
// from the digests' takes and what they have yet to take, so marking pays
// nothing for it: 1. 0 when that is not known (digest bands not tracked,
// or everything counted as written since); bands then unset.
int gpu_vram_dirty_since_take(uint16_t bands[512]);

// Writers of VRAM call these per changed row; they cost one test when off.
// A writer that knows its columns names them: [x0, x1), wrapping at 1024.
static inline void gpu_vram_dirty_mark_row(int row) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
static inline void gpu_vram_dirty_mark_span(int row, int x0, int x1) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_span_impl(row, x0, x1);
}
