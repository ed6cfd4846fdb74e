// Dirty-RAM tracking and the text image: native checks with and without an
// image, modified and diverged pages, blessing, the range check and the
// bitmap views used by savestates.
#include <memory>
#include <vector>

#include "tests/interp/interp_fixture.h"

namespace {

class DirtyRam : public InterpMachine {
 protected:
  static constexpr uint32_t kLo = 0x20000u;
  // An image of 0x2000 bytes at kLo, copied into RAM, from a buffer that is
  // freed right after registration.
  void register_image() {
    auto buf = std::make_unique<std::vector<uint8_t>>(0x2000);
    for (size_t k = 0; k < buf->size(); k++) (*buf)[k] = (uint8_t)(k * 13 + 1);
    std::memcpy(memory_get_ram_ptr() + kLo, buf->data(), buf->size());
    dirty_ram_register_text_image(kLo, buf->data(), (uint32_t)buf->size());
    std::memset(buf->data(), 0xEE, buf->size());  // the registration must not keep pointing here
  }
};

TEST_F(DirtyRam, WithoutAnImageRunTimeCodeAndTheOverlayRegionAreRefused) {
  EXPECT_EQ(dirty_ram_text_native_ok(0x20000u), 1);
  dirty_ram_mark_executable_range(0x20010u, 4);
  EXPECT_EQ(dirty_ram_text_native_ok(0x20000u), 0);
  EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 1);
  EXPECT_EQ(dirty_ram_text_native_ok(0x98000u), 0);
  EXPECT_EQ(dirty_ram_is_dirty(0x80098000u), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80200000u + 0x20010u), 1);  // mirror folds to the same page
  EXPECT_EQ(dirty_ram_is_dirty(0x1FC00000u), 0);
}

TEST_F(DirtyRam, KernelStoresDirtyTheirPageAndBumpTheGeneration) {
  uint32_t gen = g_dirty_ram_code_gen;
  psx_write_word(0x80003004u, 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x3000u), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x4000u), 0);
  EXPECT_GT(g_dirty_ram_code_gen, gen);
}

TEST_F(DirtyRam, ImageIsOwnedComparedAndBlessed) {
  register_image();
  const uint32_t at = kLo + 0x1100u;
  uint8_t orig = memory_get_ram_ptr()[at];
  EXPECT_EQ(dirty_ram_text_native_ok(at), 1);
  psx_write_byte(0x80000000u + at, orig);  // same value: still unmodified
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
  psx_write_byte(0x80000000u + at, (uint8_t)(orig ^ 0xFF));
  EXPECT_NE(dirty_ram_text_modified_bitmap_word(1) & (1u << 1), 0u);  // page 0x21
  EXPECT_EQ(dirty_ram_text_native_ok(at), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1);
  psx_write_byte(0x80000000u + at, orig);  // putting it back does not clear divergence
  EXPECT_EQ(dirty_ram_text_native_ok(at), 0);
  uint8_t patched = (uint8_t)(orig ^ 0x0F);
  psx_write_byte(0x80000000u + at, patched);
  dirty_ram_text_bless(0x80000000u + at, &patched, 1);
  EXPECT_EQ(dirty_ram_text_native_ok(at), 1);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0);
  EXPECT_GE(dirty_ram_text_native_blocked(), 2u);
}

TEST_F(DirtyRam, RangeCheckRecordsTheFirstMismatch) {
  register_image();
  const uint32_t ok[] = {0x80020000u, 0x100u, 0x80021000u, 0x80u};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 2), 1);
  const uint32_t zero_len[] = {0x80020000u, 0x100u, 0x80020200u, 0u};
  uint64_t blocked = dirty_ram_text_native_blocked();
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(zero_len, 2), 0);
  EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 1);
  const uint32_t outside[] = {0x80022000u, 4u};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);
  uint8_t live = memory_get_ram_ptr()[0x20042];
  psx_write_byte(0x80020042u, (uint8_t)(live + 1));
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 2), 0);
  uint64_t n = 0;
  DirtyRamMismatch last{};
  dirty_ram_text_exact_mismatch_stats(&n, &last);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(last.range_lo, 0x20000u);
  EXPECT_EQ(last.mismatch, 0x20042u);
  EXPECT_EQ(last.live, (uint32_t)(uint8_t)(live + 1));
  EXPECT_EQ(last.ref, (uint32_t)live);
  // A draw context's RAM copy is compared against the image, not live RAM.
  std::vector<uint8_t> copy(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
  copy[0x20042] = live;
  EXPECT_EQ(psx_text_ref_ranges_match(copy.data(), 0x1FFFFFu, ok, 2), 1);
  EXPECT_EQ(psx_text_ref_ranges_match(copy.data(), 0xFFFFu, ok, 2), 0);
}

TEST_F(DirtyRam, RestoreResyncMarksPagesThatDifferFromTheImage) {
  register_image();
  memory_get_ram_ptr()[kLo + 0x10] ^= 1;  // a restored RAM image, no store path
  dirty_ram_text_guard_resync_after_restore();
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u);  // page 0x20 only
  EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x10), 0);
}

TEST_F(DirtyRam, BitmapViewsFollowTheRamSize) {
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
  uint32_t words[64];
  for (uint32_t k = 0; k < 64; k++) words[k] = 0x01010101u * (k + 1);
  dirty_ram_set_bitmap_words(words, 64);
  EXPECT_EQ(dirty_ram_get_bitmap_word(15), words[15]);
  EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
  psx_mod_set_main_ram_8mb(1);
  ASSERT_EQ(memory_init(nullptr), 0);
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 64u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0u);  // boot cleared it
  psx_ram_reset_size_request();
}

TEST_F(DirtyRam, OverlayWatchCountsWritesPerPage) {
  overlay_watch_set_range(0x100000u, 0x2000u);
  uint32_t before = overlay_watch_pagegen_sum(0x100000u, 0x2000u);
  psx_write_word(0x80100010u, 5);
  psx_write_word(0x80101010u, 5);
  psx_write_word(0x80102010u, 5);  // outside the watch
  EXPECT_EQ(overlay_watch_pagegen_sum(0x100000u, 0x2000u), before + 2);
  overlay_watch_clear_range(0x100000u, 0x2000u);
  psx_write_word(0x80100010u, 6);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x100000u, 0x2000u), before + 2);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x300000u, 4), 0u);
}

}  // namespace

namespace {

// When the game starts, the loaded program becomes the clean baseline only
// where translated code stands for it: the registered image's pages and the
// game tables' text. Code the loader marked executable elsewhere stays
// interpretable (with nothing translated, all of it does).
TEST_F(DirtyRam, TheBaselineClearLeavesUntranslatedCodeInterpretable) {
  register_image();  // [0x20000, 0x22000)
  static const PsxGameTables tables = {nullptr, 0, 0x40000u, nullptr, 0, nullptr, 0, 0x40000u, 0x41000u};
  ASSERT_EQ(psx_game_tables_register(&tables), 0);
  g_text_image_lo = 0x10000u;
  g_overlay_region_floor = 0x60000u;
  dirty_ram_mark_executable_range(0x10000u, 0x50000u);  // the loaded program, [0x10000, 0x60000)
  dirty_ram_clear_image_baseline();
  EXPECT_EQ(dirty_ram_is_dirty(0x80020000u), 0) << "inside the image";
  EXPECT_EQ(dirty_ram_is_dirty(0x80021FFCu), 0);
  EXPECT_EQ(dirty_ram_is_dirty(0x80040000u), 0) << "the game tables' text";
  EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 1) << "covered by nothing translated";
  EXPECT_EQ(dirty_ram_is_dirty(0x80022000u), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80041000u), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x8005F000u), 1);
  psx_game_tables_register(nullptr);
}

}  // namespace
