// Dirty-RAM tracking and the text image: which 4 KiB RAM pages hold code
// written at run time, a runtime-owned reference copy of the game's text as
// it was compiled (with the pages seen to differ from it), per-page write
// generations of overlay pages, and the interpreter's executed-word and
// dispatch-entry bitmaps that RAM stores invalidate.
//
// Addresses are physical RAM offsets unless a function says otherwise. Page
// bitmaps are 64 u32 words over the 8 MiB array: bit (page & 31) of word
// page / 32. Word bitmaps hold one bit per RAM word: bit (a >> 2) & 31 of
// word a >> 7. The memory map's RAM store path calls dirty_ram_store_note;
// dispatch, the interpreter, DMA, mods and savestates call the rest. Main
// thread only, except psx_text_ref_ranges_match (read-only image).
#pragma once
#include <cstdint>

enum : uint32_t {
  DIRTY_RAM_PAGE_WORDS = 64,         // page bitmap words (8 MiB / 4 KiB / 32)
  DIRTY_RAM_WORD_BITMAP_WORDS = 65536,  // word bitmap words (8 MiB / 4 / 32)
};

extern uint32_t g_dirty_ram_code_gen;     // bumped whenever dirty bits are set or replaced
// Bumped whenever any watched page's generation moves: while it stands
// still, no page-generation sum can have changed.
extern uint32_t g_overlay_watch_gen;
extern uint32_t g_text_image_lo;          // physical start of the main program's text
extern uint32_t g_overlay_region_floor;   // first RAM offset of the overlay region

// ---- queries --------------------------------------------------------------
int dirty_ram_is_dirty(uint32_t addr);
int dirty_ram_text_native_ok(uint32_t phys);
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, unsigned count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, unsigned count, uint32_t from);
int psx_text_ref_ranges_match(const uint8_t* ram_copy, uint32_t mask, const uint32_t* ranges, unsigned count);

// ---- the text image ---------------------------------------------------------
// The bytes are copied into a buffer this module owns, so the caller's
// buffer may go away after the call. Ignored for a null image, size 0 or lo
// at or above the RAM size.
void dirty_ram_register_text_image(uint32_t lo, const uint8_t* image, uint32_t size);
int dirty_ram_text_image_registered();
void dirty_ram_text_bless(uint32_t addr, const uint8_t* bytes, uint32_t len);

// ---- run-time code ------------------------------------------------------------
void dirty_ram_mark_executable_range(uint32_t off, uint32_t len);
// At the game-started marker: the loaded program becomes the clean
// baseline, but only where translated code covers it (the game tables'
// text, a registered text image); everything else stays interpretable.
void dirty_ram_clear_image_baseline();

// ---- bitmap access (savestates, netplay, diagnostics) ---------------------------
uint32_t dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(unsigned i);
unsigned dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const uint32_t* words, unsigned n);

// ---- text statistics --------------------------------------------------------------
struct DirtyRamMismatch {
  uint32_t range_lo, range_len, mismatch, live, ref;
};
uint64_t dirty_ram_text_native_blocked();
int dirty_ram_text_diverged_pages();
uint32_t dirty_ram_text_modified_bitmap_word(unsigned i);
uint32_t dirty_ram_text_diverged_bitmap_word(unsigned i);
void dirty_ram_text_exact_mismatch_stats(uint64_t* mismatches, DirtyRamMismatch* last);

// ---- overlay watch ------------------------------------------------------------------
void overlay_watch_set_range(uint32_t off, uint32_t len);
void overlay_watch_clear_range(uint32_t off, uint32_t len);
uint32_t overlay_watch_pagegen_sum(uint32_t off, uint32_t len);

// ---- life cycle -----------------------------------------------------------------------
void dirty_ram_reset_for_boot();
void dirty_ram_text_guard_resync_after_restore();
void overlay_watch_invalidate_after_ram_restore();
// Called by the memory map for every RAM store below 0x10000 or into a page
// flagged in g_psx_ram_store_watch, before the bytes are written.
void dirty_ram_store_note(uint32_t off, uint32_t value, unsigned width);
void dirty_ram_store_apply(uint32_t off, uint32_t value, unsigned width);  // its body

// ---- interpreter bitmaps ------------------------------------------------------------------
extern uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_WORD_BITMAP_WORDS];
extern uint32_t g_dirty_ram_exec_page_bitmap[DIRTY_RAM_PAGE_WORDS];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_WORD_BITMAP_WORDS];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3 * DIRTY_RAM_WORD_BITMAP_WORDS];  // KUSEG, KSEG0, KSEG1

// First execution of a RAM word (offset below the RAM size): sets its bit
// and its page's, and asks the store path to report stores into the page.
void dirty_ram_note_exec_slow(uint32_t off);
static inline void dirty_ram_note_exec(uint32_t off) {
  if (!(g_dirty_ram_exec_pc_bitmap[off >> 7] & (1u << ((off >> 2) & 31u)))) dirty_ram_note_exec_slow(off);
}
// An interpreter run entered at virtual address va (RAM offset off).
void dirty_ram_note_dispatch(uint32_t va, uint32_t off);
