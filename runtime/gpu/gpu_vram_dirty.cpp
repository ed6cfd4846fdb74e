// VRAM dirty rows and column bands (512 rows of 1024 pixels). Row r is bit
// (r & 63) of word r >> 6 of the row mask, set when row r changed since the
// last clear; s_all stands for "every row" after a full-VRAM write or a
// range of 512 rows or more. Each band reader keeps row r's written 64-pixel
// bands since its last take. Driven by the VRAM writers (core uploads,
// rasteriser); the rows are read by the savestate writer, the bands by the
// debug server's display ring and by the state digests.
#include "runtime/gpu/gpu_vram_dirty.h"

#include <bit>
#include <cstdlib>
#include <cstring>

unsigned g_psx_vram_dirty_tracking = 0;

static uint64_t s_mask[8];
static int s_all = 1;
static int s_verify = -1;

// A reader of the column bands: what was written since its last take, or
// "everything" (all) until its first take and after a whole-VRAM write.
struct BandReader {
  uint16_t bands[512];
  int all;
  unsigned bit;  // its switch in g_psx_vram_dirty_tracking
};
static BandReader s_ring = {{}, 1, VRAM_DIRTY_BANDS};
static BandReader s_digest = {{}, 1, VRAM_DIRTY_DIGEST};

static inline void mark_bands(unsigned r, uint16_t b) {
  s_ring.bands[r] |= b;
  s_digest.bands[r] |= b;
}

// Rows [r, r + n) of one run (r + n <= 512): their row bits a word at a
// time and their bands in loops the compiler widens, where a rectangle of a
// few hundred rows took a row at a time.
static void mark_run(unsigned r, unsigned n, uint16_t b) {
  if (!n) return;
  const unsigned e = r + n;
  for (unsigned k = r >> 6; k <= (e - 1) >> 6; ++k) {
    const unsigned lo = r > 64 * k ? r - 64 * k : 0, hi = e < 64 * k + 64 ? e - 64 * k : 64;
    s_mask[k] |= (hi - lo == 64 ? ~uint64_t(0) : (uint64_t(1) << (hi - lo)) - 1) << lo;
  }
  for (unsigned i = r; i < e; ++i) s_ring.bands[i] |= b;
  for (unsigned i = r; i < e; ++i) s_digest.bands[i] |= b;
}

static void set_every_row() {
  s_all = 1;
  std::memset(s_mask, 0xFF, sizeof s_mask);
  s_ring.all = 1;
  s_digest.all = 1;
}

static bool rows_on() { return (g_psx_vram_dirty_tracking & VRAM_DIRTY_ROWS) != 0; }

// The bands of columns [x0, x1) of one row, the columns wrapping at 1024.
static uint16_t band_bits(int x0, int x1) {
  if (x1 <= x0) return 0;
  if (x1 - x0 >= 1024) return 0xFFFF;
  const int s = x0 & 1023, e = s + (x1 - x0) - 1;
  auto upto = [](int b) { return uint32_t(2u << b) - 1; };  // bands 0 .. b
  const uint32_t from_s = ~(upto(s >> 6) >> 1);               // bands s >> 6 .. 15
  if (e < 1024) return uint16_t(from_s & upto(e >> 6));
  return uint16_t(from_s | upto((e - 1024) >> 6));
}

void gpu_vram_dirty_set_tracking(int on) {
  if (on) {
    g_psx_vram_dirty_tracking |= VRAM_DIRTY_ROWS;
    s_all = 1;  // the first state taken after switching on is complete
    std::memset(s_mask, 0xFF, sizeof s_mask);
  } else {
    g_psx_vram_dirty_tracking &= ~VRAM_DIRTY_ROWS;
    s_all = 0;
    std::memset(s_mask, 0, sizeof s_mask);
  }
}

int gpu_vram_dirty_tracking() { return rows_on() ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(int row) {
  unsigned r = unsigned(row) & 511u;
  s_mask[r >> 6] |= uint64_t(1) << (r & 63u);
  mark_bands(r, 0xFFFF);
}

void gpu_vram_dirty_mark_span_impl(int row, int x0, int x1) {
  unsigned r = unsigned(row) & 511u;
  s_mask[r >> 6] |= uint64_t(1) << (r & 63u);
  mark_bands(r, band_bits(x0, x1));
}

void gpu_vram_dirty_mark_rows(int first, int count) {
  if (!g_psx_vram_dirty_tracking || count <= 0) return;
  if (count >= 512) {
    set_every_row();
    return;
  }
  const unsigned n = unsigned(count), r0 = unsigned(first) & 511u;
  const unsigned head = n < 512u - r0 ? n : 512u - r0;
  mark_run(r0, head, 0xFFFF);
  if (head < n) mark_run(0, n - head, 0xFFFF);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
  if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
  if (h >= 512 && w >= 1024) {
    set_every_row();
    return;
  }
  const uint16_t bands = band_bits(x, x + (w > 1024 ? 1024 : w));
  // The rows as at most two runs, the second from row 0 when they wrap.
  const unsigned n = unsigned(h > 512 ? 512 : h), r0 = unsigned(y) & 511u;
  const unsigned first = n < 512u - r0 ? n : 512u - r0;
  mark_run(r0, first, bands);
  if (first < n) mark_run(0, n - first, bands);
  if (h >= 512) s_all = 1;
}

void gpu_vram_dirty_mark_all() {
  if (g_psx_vram_dirty_tracking) set_every_row();
}

void gpu_vram_dirty_clear() {
  if (!rows_on()) return;
  s_all = 0;
  std::memset(s_mask, 0, sizeof s_mask);
}

int gpu_vram_dirty_any() {
  if (!rows_on() || s_all) return 1;
  for (uint64_t w : s_mask)
    if (w) return 1;
  return 0;
}

int gpu_vram_dirty_row_count() {
  if (!rows_on() || s_all) return 512;
  int n = 0;
  for (uint64_t w : s_mask) n += std::popcount(w);
  return n;
}

const uint64_t* gpu_vram_dirty_mask() { return s_mask; }

// Hands over what the reader saw written and starts it afresh; false when
// that is not known (its first take, or everything counts as written).
static bool take(BandReader& rd, uint16_t* out) {
  bool known = !rd.all;
  if (!(g_psx_vram_dirty_tracking & rd.bit)) {
    g_psx_vram_dirty_tracking |= rd.bit;
    known = false;  // what was written before the first take is not known
  }
  if (known) std::memcpy(out, rd.bands, sizeof rd.bands);
  std::memset(rd.bands, 0, sizeof rd.bands);
  rd.all = 0;
  return known;
}

int gpu_vram_dirty_bands_take(uint16_t bands[512]) { return take(s_ring, bands) ? 1 : 0; }

void gpu_vram_dirty_bands_invalidate() { s_ring.all = 1; }

void gpu_vram_dirty_bands_stop() {
  g_psx_vram_dirty_tracking &= ~VRAM_DIRTY_BANDS;
  s_ring.all = 1;
}

// What the digests took since the last since-take; all: not known.
static uint16_t s_since[512];
static int s_since_all = 1;

void gpu_vram_dirty_digest_take(uint16_t bands[512]) {
  if (!take(s_digest, bands)) {
    std::memset(bands, 0xFF, sizeof s_digest.bands);
    s_since_all = 1;
    return;
  }
  for (int r = 0; r < 512; ++r) s_since[r] |= bands[r];
}

int gpu_vram_dirty_since_take(uint16_t bands[512]) {
  const bool known = !s_since_all && !s_digest.all && (g_psx_vram_dirty_tracking & VRAM_DIRTY_DIGEST);
  if (known)
    for (int r = 0; r < 512; ++r) bands[r] = uint16_t(s_since[r] | s_digest.bands[r]);
  std::memset(s_since, 0, sizeof s_since);
  s_since_all = 0;
  return known ? 1 : 0;
}

void gpu_vram_dirty_digest_invalidate() { s_digest.all = 1; }

int gpu_vram_dirty_verify_enabled() {
  if (s_verify < 0) {
    const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
    s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return s_verify;
}
