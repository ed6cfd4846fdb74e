// Dirty-RAM tracking, the runtime-owned text image and the interpreter's
// executed/dispatched bitmaps (see dirty_ram.h for the layout and units).
//
// Invariant: a page's bit in g_psx_ram_store_watch is set whenever the page
// lies in the text image, holds interpreted words or is overlay-watched, so
// the memory map reports every store that can change one of these facts.
#include "runtime/core/dirty_ram.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/diag_host.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/memory.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_env.h"

// Decides whether translated code may run at a RAM address or the interpreter has to take it, by
// holding live RAM against a private copy of the program text. Stores come in through
// dirty_ram_store_apply, which marks pages and moves generation counters; the comparison of RAM
// with the copy waits until a native-ok query needs it. Those queries accept an unmarked page at
// once and compare bytes on a marked one. Without a registered image the range queries refuse,
// while the single-address query falls back on the dirty state. Boot and restore change RAM behind
// the store path, so each has its own routine that rebuilds this state.
uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_text_image_lo = 0x10000u;
// Offsets at or above this floor read as dirty whatever their bitmap bit says, and so do those
// from 0x10000 up to g_text_image_lo.
uint32_t g_overlay_region_floor = 0x98000u;

static uint32_t dirty_ram_bitmap[DIRTY_RAM_PAGE_WORDS];
// Modified is a hint: some store differed from the image, so bytes must be compared. Diverged is a
// verdict: a comparison failed, and dirty_ram_text_native_ok refuses the page without looking
// again until the bit is cleared.
static uint32_t text_modified_bitmap[DIRTY_RAM_PAGE_WORDS];
static uint32_t text_diverged_bitmap[DIRTY_RAM_PAGE_WORDS];
static uint32_t overlay_watch_bitmap[DIRTY_RAM_PAGE_WORDS];
static uint32_t overlay_page_gen[2048];
uint32_t g_overlay_watch_gen = 1;

uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_WORD_BITMAP_WORDS];
uint32_t g_dirty_ram_exec_page_bitmap[DIRTY_RAM_PAGE_WORDS];
uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_WORD_BITMAP_WORDS];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3 * DIRTY_RAM_WORD_BITMAP_WORDS];

// The image is ours: registration copies it, blessing writes into it.
static std::vector<uint8_t> s_text_ref;
// Half-open bounds as physical offsets. The image byte for offset a is s_text_ref[a -
// text_ref_lo], so a must be inside the bounds before indexing.
static uint32_t text_ref_lo = 0, text_ref_hi = 0;

static uint64_t g_text_native_blocked = 0;
static int g_text_diverged_pages = 0;
static uint64_t g_text_exact_mismatches = 0;
static DirtyRamMismatch s_last_mismatch = {};

// -1 means not asked yet. The first use reads the environment and keeps the answer, so later
// changes to the variable have no effect.
static int s_force_interp = -1;
static int s_shellwin_interp = -1;

static inline int force_interp() {
  if (s_force_interp < 0) s_force_interp = psx_env_off_by_default("PSX_FORCE_INTERP");
  return s_force_interp;
}
static inline int shellwin_interp() {
  if (s_shellwin_interp < 0) s_shellwin_interp = psx_env_off_by_default("PSX_SHELLWIN_INTERP");
  return s_shellwin_interp;
}

// One bit per 4 KiB page: page 70 is bit 6 of word 2.
static inline int bit_get(const uint32_t* bm, uint32_t page) { return (bm[page >> 5] >> (page & 31u)) & 1u; }
static inline void bit_set(uint32_t* bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31u); }
static inline void bit_clear(uint32_t* bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31u)); }

static inline int image_present() { return !s_text_ref.empty() && text_ref_hi > text_ref_lo; }

// Works the bit out from all three reasons at once, because a page that loses one may still be
// watched for another. Callers change their own bitmap first and call this afterwards.
static void refresh_store_watch(uint32_t page) {
  if (page >= 2048) return;
  uint32_t off = page << 12;
  // An overlap test, so partly covered pages count: an image over 0x10800..0x12100 watches pages
  // 0x10, 0x11 and 0x12.
  int in_image = image_present() && off < text_ref_hi && off + 4096u > text_ref_lo;
  if (in_image || bit_get(g_dirty_ram_exec_page_bitmap, page) || bit_get(overlay_watch_bitmap, page))
    bit_set(g_psx_ram_store_watch, page);
  else
    bit_clear(g_psx_ram_store_watch, page);
}

static void refresh_store_watch_all() {
  for (uint32_t p = 0; p < 2048; p++) refresh_store_watch(p);
}

// Physical address to RAM offset, or a value at or above the RAM size.
static inline uint32_t ram_offset(uint32_t addr) {
  uint32_t phys = addr & 0x1FFFFFFFu;
  // Addresses below 8 MiB fold onto RAM through the mask: with a mask of 0x1FFFFF, 0x80210000
  // becomes 0x10000. Higher ones pass unchanged, so the caller's size check must turn them away.
  return (phys & 0x1F800000u) ? phys : (phys & g_psx_ram_mask);
}

int dirty_ram_is_dirty(uint32_t addr) {
  uint32_t off = ram_offset(addr);
  if (off >= g_psx_ram_size) return 0;
  // The first 64 KiB is exempt from the forced interpreter; there the bitmap alone decides.
  if (off > 0xFFFFu && force_interp()) return 1;
  if (off >= 0x30000u && off <= 0x5AFFFu && shellwin_interp()) return 1;
  if (off >= g_overlay_region_floor) return 1;
  if (off >= 0x10000u && off < g_text_image_lo) return 1;
  return bit_get(dirty_ram_bitmap, off >> 12);
}

static void record_mismatch(uint32_t lo, uint32_t len, uint32_t at) {
  s_last_mismatch.range_lo = lo;
  s_last_mismatch.range_len = len;
  s_last_mismatch.mismatch = at;
  // A position at the end of the range means no differing byte, and indexing the image there could
  // run past it.
  if (at < lo + len) {
    s_last_mismatch.live = g_psx_ram[at];
    s_last_mismatch.ref = s_text_ref[at - text_ref_lo];
  } else {
    s_last_mismatch.live = s_last_mismatch.ref = 0;
  }
  g_text_exact_mismatches++;
}

// First differing offset of live RAM against the image over [lo, lo + len),
// or lo + len when equal. The range lies inside the image.
static uint32_t first_difference(uint32_t lo, uint32_t len) {
  uint32_t end = lo + len;
  if (end > g_psx_ram_size) end = g_psx_ram_size;
  for (uint32_t a = lo; a < end; a++)
    if (g_psx_ram[a] != s_text_ref[a - text_ref_lo]) return a;
  return lo + len;
}

// Answers for one entry address without knowing the function's length, so it checks a window of at
// most 256 bytes. A successful comparison leaves the modified bit set, and the next query compares
// again.
int dirty_ram_text_native_ok(uint32_t phys) {
  phys &= 0x1FFFFFFFu;
  if (phys > 0xFFFFu && force_interp()) return 0;
  if (image_present() && phys >= text_ref_lo && phys < text_ref_hi) {
    uint32_t page = phys >> 12;
    if (bit_get(text_diverged_bitmap, page)) {
      g_text_native_blocked++;
      return 0;
    }
    if (!bit_get(text_modified_bitmap, page) && !dirty_ram_is_dirty(phys)) return 1;
    uint32_t n = text_ref_hi - phys;
    // The window may cross a page: from 0x12F80 it runs to 0x1307F. A mismatch anywhere in it
    // marks only the page of the entry address.
    if (n > 256) n = 256;
    if (phys + n > g_psx_ram_size) n = phys < g_psx_ram_size ? g_psx_ram_size - phys : 0;
    if (first_difference(phys, n) == phys + n) return 1;
    bit_set(text_diverged_bitmap, page);
    g_text_diverged_pages++;
    g_text_native_blocked++;
    return 0;
  }
  return dirty_ram_is_dirty(phys) ? 0 : 1;
}

// Takes count pairs of start and length, and every range must hold. This check is exact, so it
// neither consults nor sets the diverged bits: one changed function does not block its neighbours
// on the page.
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, unsigned count) {
  if (!image_present() || !ranges || count == 0 || force_interp()) return 0;
  for (unsigned i = 0; i < count; i++) {
    uint32_t start = ranges[2 * i] & 0x1FFFFFFFu;
    uint32_t len = ranges[2 * i + 1];
    // Comparing len with the space left avoids a wrapping start + len. With an image ending at
    // 0x20000, start 0x1FF00 and length 0x200 are refused because only 0x100 bytes remain.
    if (len == 0 || start < text_ref_lo || start >= text_ref_hi || len > text_ref_hi - start) {
      g_text_native_blocked++;
      return 0;
    }
    int clean = 1;
    for (uint32_t p = start >> 12; p <= (start + len - 1) >> 12; p++) {
      if ((p << 12) >= g_psx_ram_size) break;
      if (bit_get(text_modified_bitmap, p) || dirty_ram_is_dirty(p << 12)) {
        clean = 0;
        break;
      }
    }
    if (clean) continue;
    // A marked page only costs a comparison. If the store hit other bytes of the page, this range
    // is still equal and passes.
    uint32_t at = first_difference(start, len);
    if (at != start + len) {
      record_mismatch(start, len, at);
      g_text_native_blocked++;
      return 0;
    }
  }
  return 1;
}

int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, unsigned count, uint32_t) {
  return dirty_ram_text_native_ok_ranges(ranges, count);
}

// Checks a caller's copy of RAM instead of live RAM and changes no flag or counter. The copy must
// hold mask + 1 bytes, since mask is the highest offset accepted. With an image present, a count
// of zero gives 1.
int psx_text_ref_ranges_match(const uint8_t* ram_copy, uint32_t mask, const uint32_t* ranges, unsigned count) {
  if (!image_present() || !ram_copy || !ranges) return 0;
  for (unsigned i = 0; i < count; i++) {
    uint32_t start = ranges[2 * i] & 0x1FFFFFFFu;
    uint32_t len = ranges[2 * i + 1];
    if (len == 0 || start < text_ref_lo || start >= text_ref_hi || len > text_ref_hi - start) return 0;
    uint32_t last = start + len - 1;
    if (start > mask || last > mask) return 0;
    if (std::memcmp(ram_copy + start, s_text_ref.data() + (start - text_ref_lo), len) != 0) return 0;
  }
  return 1;
}

void dirty_ram_register_text_image(uint32_t lo, const uint8_t* image, uint32_t size) {
  if (!image || size == 0 || lo >= g_psx_ram_size) return;
  uint32_t n = g_psx_ram_size - lo;
  if (size < n) n = size;
  // The bytes are copied and cut at the end of RAM, so the caller's buffer is not needed after the
  // call.
  s_text_ref.assign(image, image + n);
  text_ref_lo = lo;
  text_ref_hi = lo + n;
  std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
  std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
  g_text_native_blocked = 0;
  g_text_diverged_pages = 0;
  g_text_exact_mismatches = 0;
  s_last_mismatch = {};
  // Has to follow the new bounds, which decide the pages to watch; pages of a previous image lose
  // that reason here.
  refresh_store_watch_all();
}

int dirty_ram_text_image_registered() { return image_present() ? 1 : 0; }

// Makes the given bytes the new reference for the part of the range inside the image. RAM itself
// is not touched.
void dirty_ram_text_bless(uint32_t addr, const uint8_t* bytes, uint32_t len) {
  if (!image_present() || !bytes || len == 0) return;
  uint32_t lo = addr & 0x1FFFFFFFu;
  uint64_t hi = (uint64_t)lo + len;
  if (lo < text_ref_lo) {
    if (hi <= text_ref_lo) return;
    // Skips the source bytes that lie before the image: for an image at 0x10000, address 0xFFF0
    // with length 0x20 advances bytes by 0x10 and leaves 0x10 to copy.
    bytes += text_ref_lo - lo;
    lo = text_ref_lo;
  }
  if (hi > text_ref_hi) hi = text_ref_hi;
  if (lo >= hi) return;
  uint32_t n = (uint32_t)(hi - lo);
  uint8_t* dst = s_text_ref.data() + (lo - text_ref_lo);
  if (std::memcmp(dst, bytes, n) == 0) return;
  std::memcpy(dst, bytes, n);
  for (uint32_t p = lo >> 12; p <= (lo + n - 1) >> 12; p++) {
    // The old verdict was reached against other reference bytes, so it is dropped. The modified
    // bit stays, which makes the next query compare the page instead of accepting it unseen.
    if (bit_get(text_diverged_bitmap, p)) {
      bit_clear(text_diverged_bitmap, p);
      if (g_text_diverged_pages > 0) g_text_diverged_pages--;
    }
  }
}

void dirty_ram_mark_executable_range(uint32_t off, uint32_t len) {
  if (len == 0 || off >= g_psx_ram_size) return;
  // 64-bit, because off + len could wrap. The last byte is inclusive: offset 0x11FFF with length 2
  // marks pages 0x11 and 0x12.
  uint64_t last = (uint64_t)off + len - 1;
  if (last >= g_psx_ram_size) last = g_psx_ram_size - 1;
  psx_kernel_bless_note_range(off, len);
  for (uint32_t p = off >> 12; p <= (uint32_t)(last >> 12); p++) bit_set(dirty_ram_bitmap, p);
  g_dirty_ram_code_gen++;
}

// Only pages that translated code stands for become the clean baseline: the
// registered game tables' text and a registered text image. A page the loader
// marked executable that no translation covers keeps its dirty bit, so the
// interpreter still accepts the program's own code after the game started.
void dirty_ram_clear_image_baseline() {
  if (g_overlay_region_floor <= 0x10000u) return;
  uint32_t lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
  uint32_t hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
  const PsxGameTables* g = psx_game_tables();
  // Missing tables give the bounds 0 and 0, which no page can overlap.
  const uint32_t tables_lo = g ? g->text_lo & 0x1FFFFFFFu : 0, tables_hi = g ? g->text_hi & 0x1FFFFFFFu : 0;
  const uint32_t image_lo = image_present() ? text_ref_lo : 0, image_hi = image_present() ? text_ref_hi : 0;
  for (uint32_t p = lo >> 12; (p << 12) < hi; p++) {
    const uint32_t a = p << 12, b = a + 4096u;
    const bool translated = (a < tables_hi && b > tables_lo) || (a < image_hi && b > image_lo);
    if (translated) bit_clear(dirty_ram_bitmap, p);
  }
}

uint32_t dirty_ram_get_bitmap() { return dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(unsigned i) { return i < DIRTY_RAM_PAGE_WORDS ? dirty_ram_bitmap[i] : 0; }
// Rounds up to whole words: 2 MiB is 512 pages, hence 16 words.
unsigned dirty_ram_get_bitmap_word_count() { return ((g_psx_ram_size / 4096u) + 31u) / 32u; }

void dirty_ram_set_bitmap_words(const uint32_t* words, unsigned n) {
  std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
  unsigned c = dirty_ram_get_bitmap_word_count();
  // Surplus words are ignored, and pages the caller gave no words for end up clean. A null pointer
  // clears the whole bitmap.
  if (n > c) n = c;
  if (words) std::memcpy(dirty_ram_bitmap, words, n * sizeof(uint32_t));
  g_dirty_ram_code_gen++;
}

uint64_t dirty_ram_text_native_blocked() { return g_text_native_blocked; }
int dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(unsigned i) { return i < 64 ? text_modified_bitmap[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(unsigned i) { return i < 64 ? text_diverged_bitmap[i] : 0; }

void dirty_ram_text_exact_mismatch_stats(uint64_t* mismatches, DirtyRamMismatch* last) {
  if (mismatches) *mismatches = g_text_exact_mismatches;
  if (last) *last = s_last_mismatch;
}

// Pages [first, last] of a range clipped to RAM; false for nothing.
static bool range_pages(uint32_t off, uint32_t len, uint32_t* first, uint32_t* last) {
  // On false the two outputs stay unset, so callers must return before using them.
  if (len == 0 || off >= g_psx_ram_size) return false;
  uint64_t end = (uint64_t)off + len - 1;
  if (end >= g_psx_ram_size) end = g_psx_ram_size - 1;
  *first = off >> 12;
  *last = (uint32_t)(end >> 12);
  return true;
}

void overlay_watch_set_range(uint32_t off, uint32_t len) {
  uint32_t a, b;
  if (!range_pages(off, len, &a, &b)) return;
  for (uint32_t p = a; p <= b; p++) {
    bit_set(overlay_watch_bitmap, p);
    refresh_store_watch(p);
  }
}

// Watches are not counted: one clear ends the watch on a page however many times it was set.
void overlay_watch_clear_range(uint32_t off, uint32_t len) {
  uint32_t a, b;
  if (!range_pages(off, len, &a, &b)) return;
  for (uint32_t p = a; p <= b; p++) {
    bit_clear(overlay_watch_bitmap, p);
    refresh_store_watch(p);
  }
}

// Compare the result with an earlier sum for equality, not order, since it wraps. Stores move it
// only while the page is watched.
uint32_t overlay_watch_pagegen_sum(uint32_t off, uint32_t len) {
  uint32_t a, b, sum = 0;
  if (!range_pages(off, len, &a, &b)) return 0;
  for (uint32_t p = a; p <= b; p++) sum += overlay_page_gen[p];
  return sum;
}

void dirty_ram_reset_for_boot() {
  std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
  std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
  std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
  std::memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
  std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
  // Keeps counting while the page generations return to 0, so a holder of the earlier value still
  // sees a change.
  g_overlay_watch_gen++;
  // The word bitmaps (1.25 MiB) are written only where code runs or is
  // dispatched: handing their pages back keeps the rest unmapped, where a
  // fill would make all of it resident at every boot.
  diag_host_release(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  diag_host_release(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
  diag_host_release(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
  g_text_diverged_pages = 0;
  g_dirty_ram_code_gen++;
  // The image outlives the boot, so its pages regain their watch bits here; this needs the bitmaps
  // cleared above.
  refresh_store_watch_all();
  // Native functions stay registered across a boot: their pages are watched
  // again and every one is hashed afresh, since RAM was not written through
  // the store paths that keep the page generations.
  g_psx_native.rewatch_after_reset();
}

// Rebuilds the modified bits from the bytes themselves, because a restore does not report its
// writes as stores.
void dirty_ram_text_guard_resync_after_restore() {
  std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
  std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
  g_text_diverged_pages = 0;
  if (!image_present()) return;
  uint32_t hi = text_ref_hi < g_psx_ram_size ? text_ref_hi : g_psx_ram_size;
  for (uint32_t p = text_ref_lo >> 12; (p << 12) < hi; p++) {
    // Clips the first and last page to the image: one starting at 0x10800 is compared from there,
    // not from 0x10000.
    uint32_t a = (p << 12) > text_ref_lo ? (p << 12) : text_ref_lo;
    uint32_t b = ((p + 1) << 12) < hi ? ((p + 1) << 12) : hi;
    if (std::memcmp(g_psx_ram + a, s_text_ref.data() + (a - text_ref_lo), b - a) != 0)
      bit_set(text_modified_bitmap, p);
  }
}

void overlay_watch_invalidate_after_ram_restore() {
  // Raises every page, watched or not, so the sum over any range in RAM changes; three pages raise
  // it by 3.
  for (uint32_t& g : overlay_page_gen) g++;
  g_overlay_watch_gen++;
  g_psx_native.note_code_write();
  g_psx_native.resync_after_restore();
  dirty_ram_text_guard_resync_after_restore();
  psx_kernel_bless_resync_after_restore();
}

void dirty_ram_note_exec_slow(uint32_t off) {
  // One bit per 4-byte word, 128 bytes of RAM per bitmap word: offset 0x1008C is bit 3 of word
  // 0x201. There is no range check, so off must lie within the bitmap.
  g_dirty_ram_exec_pc_bitmap[off >> 7] |= 1u << ((off >> 2) & 31u);
  uint32_t page = off >> 12;
  if (!bit_get(g_dirty_ram_exec_page_bitmap, page)) {
    bit_set(g_dirty_ram_exec_page_bitmap, page);
    bit_set(g_psx_ram_store_watch, page);
  }
}

void dirty_ram_note_dispatch(uint32_t va, uint32_t off) {
  uint32_t w = off >> 7, bit = 1u << ((off >> 2) & 31u);
  g_dirty_ram_dispatch_pc_bitmap[w] |= bit;
  uint32_t seg = va >> 29;
  // The top three address bits choose the set: 0x0, 0x80000000 and 0xA0000000 map to 0, 1 and 2,
  // stored one after another. Other segments appear only in the combined bitmap.
  int which = seg == 0 ? 0 : seg == 4 ? 1 : seg == 5 ? 2 : -1;
  if (which >= 0) g_dirty_ram_dispatch_seg_bitmap[which * DIRTY_RAM_WORD_BITMAP_WORDS + w] |= bit;
}

// A store into a page the interpreter ran code in forgets what it knew
// about that page: the words may no longer be the code it saw.
static void forget_executed_page(uint32_t page) {
  uint32_t w = page * 32u;  // 1024 word bits = 32 bitmap words per page
  std::memset(g_dirty_ram_exec_pc_bitmap + w, 0, 32 * sizeof(uint32_t));
  std::memset(g_dirty_ram_dispatch_pc_bitmap + w, 0, 32 * sizeof(uint32_t));
  for (int s = 0; s < 3; s++)
    std::memset(g_dirty_ram_dispatch_seg_bitmap + s * DIRTY_RAM_WORD_BITMAP_WORDS + w, 0, 32 * sizeof(uint32_t));
  bit_clear(g_dirty_ram_exec_page_bitmap, page);
  // Recomputed after the executed bit is gone, not simply cleared, since the page may also hold
  // text or an overlay.
  refresh_store_watch(page);
}

// Judges the store by its value and never reads RAM. The offset picks a single page, so a store
// must not cross a page boundary.
void dirty_ram_store_apply(uint32_t off, uint32_t value, unsigned width) {
  uint32_t page = off >> 12;
  if (off < 0x10000u) {
    // Only below 0x10000 do stores set dirty bits here, and the code generation moves on the first
    // store to a clean page, not on each one.
    if (off < g_psx_ram_size && !bit_get(dirty_ram_bitmap, page)) {
      bit_set(dirty_ram_bitmap, page);
      g_dirty_ram_code_gen++;
    }
    psx_kernel_bless_note_store(off);
  }
  if (image_present() && off >= text_ref_lo && off < text_ref_hi) {
    for (unsigned i = 0; i < width && off + i < text_ref_hi; i++) {
      // Takes the value low byte first: a two-byte store of 0x1234 checks 0x34 at off and 0x12 at
      // off + 1. Rewriting the image's own bytes leaves the page unmarked.
      if ((uint8_t)(value >> (8 * i)) != s_text_ref[off + i - text_ref_lo]) {
        bit_set(text_modified_bitmap, page);
        break;
      }
    }
  }
  if (off < g_psx_ram_size) {
    if (bit_get(g_dirty_ram_exec_page_bitmap, page)) forget_executed_page(page);
    if (bit_get(overlay_watch_bitmap, page)) {
      overlay_page_gen[page]++;
      g_overlay_watch_gen++;
      g_psx_native.note_code_write();
      g_psx_native.active_write_check(off, width);
    }
  }
}
