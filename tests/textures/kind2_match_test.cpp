// Matching draws against a kind-2 pack: the VRAM rectangle a draw samples,
// where each piece's region and covered box fall in the draw's page for
// every colour mode, palettes hashed from the CLUT's start, deduplication,
// ambiguity, order, the work budgets with their single note, and the two
// caches (answers and page hashes) with what empties or prunes them.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/textures/kind2_fixture.h"

namespace {

// The page is checked as a whole, whatever part the draw samples. P8 at x 960 is refused for u 0
// to 1 because its 128-word page would end at 1088, past the 1024-word row, while a C16 page at
// 768 ends exactly at 1024. For accepted draws u is divided into words: P4 texels 5 to 250 are
// words 1 to 62, hence x 65 and width 62.
TEST(Kind2Match, TheSampledRectangleStaysInsideItsPageAndVram) {
  struct Case {
    const char* what;
    uint16_t px, py;
    uint8_t mode, u0, u1, v0, v1;
    bool ok;
    Kind2Rect rect;
  };
  const Case cases[] = {
      {"P4 words are four texels", 64, 0, KIND2_P4, 5, 250, 10, 19, true, {65, 10, 62, 10}},
      {"P8 words are two texels", 128, 256, KIND2_P8, 1, 2, 0, 255, true, {128, 256, 2, 256}},
      {"C16 at the last page it fits", 768, 0, KIND2_C16, 0, 255, 0, 0, true, {768, 0, 256, 1}},
      {"P4 at page x 960", 960, 0, KIND2_P4, 0, 255, 0, 0, true, {960, 0, 64, 1}},
      {"P8 at page x 960 leaves VRAM", 960, 0, KIND2_P8, 0, 1, 0, 0, false, {}},
      {"C16 at page x 832 leaves VRAM", 832, 0, KIND2_C16, 0, 1, 0, 0, false, {}},
      {"page x not a multiple of 64", 32, 0, KIND2_P4, 0, 1, 0, 0, false, {}},
      {"page y 128", 0, 128, KIND2_P4, 0, 1, 0, 0, false, {}},
      {"mode 3", 0, 0, 3, 0, 1, 0, 0, false, {}},
      {"u max below u min", 0, 0, KIND2_C16, 2, 1, 0, 0, false, {}},
      {"v max below v min", 0, 0, KIND2_C16, 0, 1, 5, 4, false, {}},
  };
  Kind2Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HdTextureDrawQuery q = f.query(c.px, c.py, c.mode, c.u0, c.u1, c.v0, c.v1);
    Kind2Rect r;
    ASSERT_EQ(kind2_query_rect(&q, &r), c.ok);
    if (c.ok) {
      EXPECT_EQ(r, c.rect);
    }
    std::vector<Kind2TextureMatch> got;
    // The pack has no entries, so accepted and refused draws both answer 0 here. The cache size at
    // the end tells them apart: the four accepted draws leave an entry each, because an answer
    // without pieces is cached too.
    EXPECT_EQ(f.match(q, got), 0);
  }
  HdTextureDrawQuery q = f.query(0, 0, KIND2_C16, 0, 1, 0, 1);
  Kind2Rect r;
  // One word short of the full VRAM is refused, even though this draw samples just the first two
  // rows.
  q.vram_words = kKind2VramWords - 1;
  EXPECT_FALSE(kind2_query_rect(&q, &r));
  q.vram = nullptr;
  q.vram_words = kKind2VramWords;
  EXPECT_FALSE(kind2_query_rect(&q, &r));
  EXPECT_FALSE(kind2_query_rect(nullptr, &r));
  EXPECT_EQ(f.p().match_cache.size(), 4u) << "refused queries are not cached";
}

// One upload per case and an entry naming part of it; the draw samples a
// box of its page. Regions and covered boxes are in texels of the page.
TEST(Kind2Match, UploadPiecesPlaceTheirRegionAndCoveredBoxInThePage) {
  // A region is placed where the whole texture lies, even outside the page: an upload at x 60 seen
  // from page 64 has region_u -4. The covered box is clipped to the page and the draw, so there it
  // starts at 0 and is 4 wide. In the P4 case, word 16 is texel 64, and the entry's offset 8 makes
  // it 72.
  struct Case {
    const char* what;
    uint8_t mode;
    Kind2Rect upload;                 // VRAM words
    uint16_t ox, oy, w, h;            // the entry's region in the upload, texels
    uint16_t px, u0, u1, v0, v1;      // the draw
    int result;
    int32_t ru, rv, cu, cv, cw, ch;  // the piece
  };
  const Case cases[] = {
      {"C16, whole upload, box inside", KIND2_C16, {64, 0, 64, 64}, 0, 0, 64, 64, 0, 70, 80, 5, 6, 1, 64, 0, 70, 5, 11, 2},
      {"C16, box over the upload's left edge", KIND2_C16, {64, 0, 64, 64}, 0, 0, 64, 64, 0, 60, 70, 0, 3, 1, 64, 0, 64, 0, 7, 4},
      {"C16, upload left of the page", KIND2_C16, {60, 0, 8, 8}, 0, 0, 8, 8, 64, 0, 10, 0, 10, 1, -4, 0, 0, 0, 4, 8},
      {"P4 region of an upload", KIND2_P4, {16, 0, 16, 64}, 8, 4, 16, 8, 0, 70, 100, 0, 63, 1, 72, 4, 72, 4, 16, 8},
      {"P4 region beside the box", KIND2_P4, {16, 0, 16, 64}, 32, 0, 16, 8, 0, 70, 100, 20, 30, 0, 0, 0, 0, 0, 0, 0},
      {"P8 whole upload", KIND2_P8, {130, 10, 8, 4}, 0, 0, 16, 4, 128, 0, 255, 0, 255, 1, 4, 10, 4, 10, 16, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kind2Fixture f;
    ASSERT_EQ(f.upload(c.upload, 9), 1);
    Kind2TextureKey k = f.whole_upload(c.upload, c.mode);
    // The key keeps the hash and source size of the whole upload; offset and size alone narrow it
    // to a region.
    k.offset_x = c.ox;
    k.offset_y = c.oy;
    k.width = c.w;
    k.height = c.h;
    const uint16_t clut_x = 512, clut_y = 500;
    if (c.mode != KIND2_C16) {
      f.fill({clut_x, clut_y, 256, 1}, 77);
      // The key's range is the full palette, so the hash must cover all 16 or 256 words for the
      // entry to match.
      k.palette_hash = kind2_hash_words_le(&f.at(clut_x, clut_y), c.mode == KIND2_P4 ? 16 : 256);
    }
    f.add(k);
    std::vector<Kind2TextureMatch> got;
    ASSERT_EQ(f.match(f.query(c.px, 0, c.mode, c.u0, c.u1, c.v0, c.v1, clut_x, clut_y), got), c.result);
    if (c.result != 1) continue;
    ASSERT_EQ(got.size(), 1u);
    const Kind2TextureMatch& m = got[0];
    EXPECT_EQ(m.entry, 1u);
    EXPECT_STREQ(m.image_path, "e1");
    EXPECT_EQ(m.region_width, c.w);
    EXPECT_EQ(m.region_height, c.h);
    EXPECT_EQ((std::vector<int32_t>{m.region_u, m.region_v, m.covered_u, m.covered_v, m.covered_width, m.covered_height}),
              (std::vector<int32_t>{c.ru, c.rv, c.cu, c.cv, c.cw, c.ch}));
  }
}

TEST(Kind2Match, PiecesOfACutUploadCoverOnlyWhatStayedIntact) {
  Kind2Fixture f;
  // Allows one cut. With the setting left as it is, a write into an upload removes it altogether,
  // as the cache test below shows.
  f.p().config.max_vram_write_splits = 1;
  const Kind2Rect up{0, 0, 32, 32};
  ASSERT_EQ(f.upload(up, 1), 1);
  f.add(f.whole_upload(up));
  // Rows 8 to 11 lose columns 8 to 11. What stays is 8 full rows above, 8 columns to the left, 32
  // - 12 = 20 columns to the right, and 20 full rows below.
  kind2_pack_invalidate(f.pack.get(), 8, 8, 4, 4);
  std::vector<Kind2TextureMatch> got;
  ASSERT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, 31, 0, 31), got), 1);
  // Four bands, each a piece of the same entry, sorted by v then u.
  ASSERT_EQ(got.size(), 4u);
  std::vector<std::vector<int32_t>> boxes;
  for (const Kind2TextureMatch& m : got) boxes.push_back({m.covered_u, m.covered_v, m.covered_width, m.covered_height});
  EXPECT_EQ(boxes, (std::vector<std::vector<int32_t>>{{0, 0, 32, 8}, {0, 8, 8, 4}, {12, 8, 20, 4}, {0, 12, 32, 20}}));
  Kind2TextureMatch one;
  const HdTextureDrawQuery whole = f.query(0, 0, KIND2_C16, 0, 31, 0, 31);
  EXPECT_EQ(kind2_pack_match_draw(f.pack.get(), &whole, 0, &one), 0) << "no piece covers the whole draw";
  const HdTextureDrawQuery right = f.query(0, 0, KIND2_C16, 12, 20, 9, 10);
  // Columns 12 to 20 in rows 9 and 10 lie within the right-hand band, so a single piece covers
  // this draw although the upload has a hole.
  EXPECT_EQ(kind2_pack_match(f.pack.get(), &right, &one), 1);
  EXPECT_EQ(one.covered_u, 12);
}

TEST(Kind2Match, FilesDifferingOnlyInSemiTransparencyGiveOnePiece) {
  // Both orders of adding are tried with both kinds of draw, so the choice can't come from which
  // entry was added first: the draw's own flag decides.
  for (bool semi_first : {false, true}) {
    for (int draw_semi : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "ST file first " << semi_first << ", draw " << draw_semi);
      Kind2Fixture f;
      const Kind2Rect up{0, 0, 16, 16};
      ASSERT_EQ(f.upload(up, 1), 1);
      Kind2TextureKey plain = f.whole_upload(up), semi = plain;
      semi.semi_transparent = 1;
      f.add(semi_first ? semi : plain);
      f.add(semi_first ? plain : semi);
      std::vector<Kind2TextureMatch> got;
      ASSERT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, 15, 0, 15), got, draw_semi), 1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].key.semi_transparent, draw_semi);
    }
  }
}

TEST(Kind2Match, ANameCarriedByTwoFilesIsAmbiguous) {
  Kind2Fixture f;
  const Kind2Rect up{0, 0, 16, 16};
  ASSERT_EQ(f.upload(up, 1), 1);
  f.add(f.whole_upload(up));
  f.add(f.whole_upload(up));
  // The second file does not add an entry; it makes the existing one ambiguous. A draw that meets
  // it answers 2 and hands out no piece.
  ASSERT_EQ(f.p().entries.size(), 1u);
  std::vector<Kind2TextureMatch> got;
  EXPECT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, 15, 0, 15), got), 2);
  EXPECT_TRUE(got.empty());
  Kind2TextureMatch one;
  const HdTextureDrawQuery q = f.query(0, 0, KIND2_C16, 0, 15, 0, 15);
  EXPECT_EQ(kind2_pack_match_draw(f.pack.get(), &q, 0, &one), 2);
  // `one` is passed uninitialised, so an entry of 0 shows that the call clears its output even
  // when it finds no single answer.
  EXPECT_EQ(one.entry, 0u) << "cleared";
}

TEST(Kind2Match, SixtyFourPiecesAreTheMost) {
  for (uint32_t n : {64u, 65u}) {
    SCOPED_TRACE(n);
    Kind2Fixture f;
    // n copies of one 2 x 2 texture: one entry, a piece per upload.
    for (uint32_t i = 0; i < n; ++i) {
      // Copies stand four words apart, sixteen to a row, so no upload overwrites another; the 65th
      // starts at (0, 16), still inside the page.
      const Kind2Rect r{(i % 16) * 4, (i / 16) * 4, 2, 2};
      // The words depend on the seed and the position within the rectangle, not on where it lies,
      // so equal seeds give equal hashes and one entry matches every copy.
      f.fill(r, 5);
      ASSERT_EQ(kind2_pack_track_upload(f.pack.get(), r.x, r.y, 2, 2, f.vram.data(), f.vram.size()), 1);
    }
    f.add(f.whole_upload({0, 0, 2, 2}));
    std::vector<Kind2TextureMatch> got;
    // With one piece too many the answer is -1 and nothing is handed out, not the first 64.
    EXPECT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, 255, 0, 255), got), n == 64 ? 1 : -1);
    EXPECT_EQ(got.size(), n == 64 ? 64u : 0u);
  }
}

TEST(Kind2Match, PagePiecesComeFirstAndLargerBeforeSmaller) {
  Kind2Fixture f;
  const Kind2Rect up{0, 0, 64, 64};
  ASSERT_EQ(f.upload(up, 1), 1);
  // Added as upload, small region, large region, and expected back as 3, 2, 1. Kind outranks size:
  // the 64 x 64 upload comes last although it covers the most.
  f.add(f.whole_upload(up));
  f.add(f.page_region(0, 0, KIND2_C16, 0, 0, 16, 16));
  f.add(f.page_region(0, 0, KIND2_C16, 0, 0, 32, 32));
  std::vector<Kind2TextureMatch> got;
  ASSERT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, 63, 0, 63), got), 1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].entry, 3u);
  EXPECT_EQ(got[0].key.kind, KIND2_TEXPAGE);
  EXPECT_EQ((std::vector<int32_t>{got[0].covered_width, got[0].covered_height}), (std::vector<int32_t>{32, 32}));
  EXPECT_EQ(got[1].entry, 2u);
  EXPECT_EQ(got[2].entry, 1u);
  EXPECT_EQ(got[2].key.kind, KIND2_TEXUPLOAD);
}

TEST(Kind2Match, PalettesAreHashedFromTheClutStart) {
  // `hashed_from` and `hashed_words` describe the hash stored in the entry, while `clut_x` is
  // where the draw looks. A case matches when the pack, starting at the draw's CLUT, arrives at
  // the same words.
  struct Case {
    const char* what;
    uint8_t mode;
    uint16_t clut_x;
    uint8_t first, last;
    uint32_t hashed_from, hashed_words;  // what the entry's palette hash covers
    int result;
  };
  // Only the full P8 palette may be cut at the VRAM edge: from x 896 it keeps 1024 - 896 = 128
  // words. A partial range whose last index falls outside is refused, as 1008 + 20 is past 1023,
  // even though the 11 words it would hash are all there.
  const Case cases[] = {
      {"full P8 palette cut at the VRAM edge", KIND2_P8, 896, 0, 255, 896, 128, 1},
      {"full P8 palette hashed whole where it fits", KIND2_P8, 512, 0, 255, 512, 256, 1},
      {"full P4 palette", KIND2_P4, 16, 0, 15, 16, 16, 1},
      {"P4 range 2-5 hashes 4 words from the CLUT start", KIND2_P4, 1008, 2, 5, 1008, 4, 1},
      {"P4 range 2-5 hashed from its first index", KIND2_P4, 1008, 2, 5, 1010, 4, 0},
      {"P8 range reaching past VRAM", KIND2_P8, 1008, 10, 20, 1008, 11, 0},
      {"CLUT x not a multiple of 16", KIND2_P4, 1016, 0, 3, 1016, 4, 0},
      {"another palette", KIND2_P4, 32, 0, 15, 48, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kind2Fixture f;
    const Kind2Rect up{0, 0, 16, 16};
    ASSERT_EQ(f.upload(up, 1), 1);
    f.fill({0, 300, 1024, 1}, 3);  // the CLUT row
    Kind2TextureKey k = f.whole_upload(up, c.mode, kind2_hash_words_le(&f.at(c.hashed_from, 300), c.hashed_words));
    k.palette_min = c.first;
    k.palette_max = c.last;
    f.add(k);
    std::vector<Kind2TextureMatch> got;
    EXPECT_EQ(f.match(f.query(0, 0, c.mode, 0, 7, 0, 7, c.clut_x, 300), got), c.result);
  }
  // C16 entries carry no palette.
  Kind2Fixture f;
  const Kind2Rect up{0, 0, 16, 16};
  ASSERT_EQ(f.upload(up, 1), 1);
  f.add(f.whole_upload(up));
  std::vector<Kind2TextureMatch> got;
  // The CLUT position is one a P4 draw is refused for, x 1016 not being a multiple of 16. A C16
  // draw must not look at it.
  EXPECT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, 7, 0, 7, 1016, 600), got), 1);
}

TEST(Kind2Match, AnswersAreCachedUntilTrackingChanges) {
  Kind2Fixture f;
  const Kind2Rect up{0, 0, 64, 64};
  ASSERT_EQ(f.upload(up, 1), 1);
  f.add(f.whole_upload(up));
  f.add(f.page_region(0, 0, KIND2_C16, 0, 0, 16, 16));
  f.add(f.page_region(0, 0, KIND2_C16, 32, 32, 16, 16));
  const HdTextureDrawQuery q = f.query(0, 0, KIND2_C16, 0, 63, 0, 63);
  std::vector<Kind2TextureMatch> got;
  ASSERT_EQ(f.match(q, got), 1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(f.p().match_cache.size(), 1u);
  EXPECT_EQ(f.p().hash_cache.entries.size(), 2u);

  // Served from the cache: the upload is not visited again.
  f.p().uploads[0].source->used = 0;
  ASSERT_EQ(f.match(q, got), 1);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(f.p().uploads[0].source->used, 0);

  // Too little room: -1 and nothing handed out, the answer stays cached.
  Kind2TextureMatch two[2];
  // The count starts at a value the call would not give, so reading 0 afterwards shows it was
  // written on failure too.
  size_t n = 99;
  EXPECT_EQ(kind2_pack_match_parts(f.pack.get(), &q, 0, two, 2, &n), -1);
  EXPECT_EQ(n, 0u);
  Kind2TextureMatch three[3];
  EXPECT_EQ(kind2_pack_match_parts(f.pack.get(), &q, 0, three, 3, &n), 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(f.p().match_cache.size(), 1u);
  EXPECT_EQ(kind2_pack_match_parts(f.pack.get(), &q, 0, nullptr, 3, &n), -1);
  EXPECT_EQ(kind2_pack_match_parts(f.pack.get(), &q, 0, nullptr, 0, nullptr), -1);

  // Another upload empties the cache: the next query is computed again.
  ASSERT_EQ(f.upload({512, 0, 8, 8}, 2), 1);
  EXPECT_TRUE(f.p().match_cache.empty());
  ASSERT_EQ(f.match(q, got), 1);
  EXPECT_EQ(f.p().uploads[0].source->used, 1);

  // Writes prune: elsewhere nothing, into one page region its hash and the
  // answers of the page.
  kind2_pack_invalidate(f.pack.get(), 600, 0, 4, 4);
  EXPECT_EQ(f.p().match_cache.size(), 1u);
  EXPECT_EQ(f.p().hash_cache.entries.size(), 2u);
  // (40, 40) lies in the region at 32 to 47 and not in the one at 0 to 15, so one page hash is
  // dropped and the other stays. The answer goes because the write touches its page.
  kind2_pack_invalidate(f.pack.get(), 40, 40, 1, 1);
  EXPECT_TRUE(f.p().match_cache.empty());
  ASSERT_EQ(f.p().hash_cache.entries.size(), 1u);
  EXPECT_EQ(f.p().hash_cache.entries[0].rect, (Kind2Rect{0, 0, 16, 16}));
  // The write changed no word, so the region still matches, now hashed anew.
  ASSERT_EQ(f.match(q, got), 1);
  EXPECT_EQ(got.size(), 2u) << "the upload is gone; both page regions still hold their words";
}

TEST(Kind2Match, PaletteAnswersAreDroppedWhenTheirClutRowIsWritten) {
  struct Case {
    const char* what;
    uint8_t mode;
    Kind2Rect write;
    bool dropped;
  };
  const Case cases[] = {
      {"P4 palette word", KIND2_P4, {527, 300, 1, 1}, true},
      {"past the P4 palette", KIND2_P4, {528, 300, 1, 1}, false},
      {"P8 palette word", KIND2_P8, {767, 300, 1, 1}, true},
      {"row below", KIND2_P8, {512, 301, 256, 1}, false},
      {"the page", KIND2_P4, {63, 255, 1, 1}, true},
      {"beside the page", KIND2_P4, {64, 0, 1, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kind2Fixture f;
    std::vector<Kind2TextureMatch> got;
    // There is no entry to match, but the empty answer is cached all the same, and it has to be
    // dropped when its inputs change just like one with pieces.
    ASSERT_EQ(f.match(f.query(0, 0, c.mode, 0, 7, 0, 7, 512, 300), got), 0);
    ASSERT_EQ(f.p().match_cache.size(), 1u);
    // The answer depends on the palette words, 512 to 527 for P4 and 512 to 767 for P8, and on the
    // whole page. The draw samples two words per row, yet a write at (63, 255), the far corner of
    // the 64-word P4 page, still drops it.
    kind2_pack_invalidate(f.pack.get(), c.write.x, c.write.y, c.write.width, c.write.height);
    EXPECT_EQ(f.p().match_cache.empty(), c.dropped);
  }
}

TEST(Kind2Match, ThePageHashMemoFollowsItsCapacity) {
  for (uint64_t limit : {0u, 1u, 256u}) {
    SCOPED_TRACE(limit);
    Kind2Fixture f;
    f.p().hash_cache_limit = limit;
    // No upload is tracked; page entries are matched by hashing VRAM itself.
    f.fill({0, 0, 256, 256}, 4);
    f.add(f.page_region(0, 0, KIND2_C16, 0, 0, 16, 16));
    f.add(f.page_region(0, 0, KIND2_C16, 16, 0, 16, 16));
    std::vector<Kind2TextureMatch> got;
    ASSERT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, 31, 0, 15), got), 1);
    EXPECT_EQ(got.size(), 2u);
    // The limit bounds how many hashes are kept, not what is found: with 0 or 1 both regions still
    // match. The index must shrink and grow with the entries.
    EXPECT_EQ(f.p().hash_cache.entries.size(), std::min<uint64_t>(limit, 2));
    EXPECT_EQ(f.p().hash_cache.index.size(), std::min<uint64_t>(limit, 2));
    // A stale memo would still match after the words change behind the
    // pack's back; only a fresh hash misses.
    f.at(0, 0) ^= 1;
    f.at(16, 0) ^= 1;
    // Clears the cached answers along with the hashes; otherwise the same query would get its old
    // match back without any hashing.
    kind2_pack_clear_lookup_cache(f.pack.get());
    EXPECT_TRUE(f.p().hash_cache.entries.empty());
    EXPECT_TRUE(f.p().hash_cache.index.empty());
    EXPECT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, 31, 0, 15), got), 0);
  }
}

// Each case puts a pack just over (or at) one budget; an over-budget query
// answers -1, and the pack notes it once however many queries go over.
TEST(Kind2Match, WorkBudgetsEndAQueryWithOneNote) {
  // n texupload entries of one upload, only the first over a one-texel draw.
  auto candidates = [](Kind2Fixture& f, uint32_t n) {
    const Kind2Rect up{0, 0, 128, 64};
    ASSERT_EQ(f.upload(up, 1), 1);
    Kind2TextureKey k = f.whole_upload(up);
    k.width = 1;
    k.height = 1;
    for (uint32_t i = 0; i < n; ++i) {
      // Entry 0 is at the upload's corner and the others start at column 4, 124 to a row, so each
      // has its own key and fits the 128 x 64 upload. Entry 125 lands at (5, 1). Only the first
      // meets the draw, yet all count as candidates.
      k.offset_x = uint16_t(i ? 4 + i % 124 : 0);
      k.offset_y = uint16_t(i / 124);
      f.add(k);
    }
  };
  // n page placements over the whole page; no region holds its entry's words.
  auto placements = [](Kind2Fixture& f, uint32_t n, uint16_t width, uint16_t height) {
    f.fill({0, 0, 256, 256}, 2);
    for (uint32_t i = 0; i < n; ++i) {
      // The two shapes load different budgets. Single texels make many placements with hardly any
      // hashing. Full-width regions, each a row lower than the one before, stay distinct while
      // hashing nearly the whole page each time.
      Kind2TextureKey k = width == 1 ? f.page_region(0, 0, KIND2_C16, uint16_t(i % 256), uint16_t(i / 256), 1, 1)
                                     : f.page_region(0, 0, KIND2_C16, 0, 0, width, uint16_t(height - i));
      // A flipped bit in the hash keeps every region from matching, so the result speaks for the
      // work alone: 0 within the budget, -1 beyond it.
      k.hash ^= 1;
      f.add(k);
    }
  };
  // n uploads of one texture: a piece each.
  auto pieces = [](Kind2Fixture& f, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      const Kind2Rect r{(i % 64) * 4, (i / 64) * 4, 1, 1};
      f.fill(r, 5);
      ASSERT_EQ(kind2_pack_track_upload(f.pack.get(), r.x, r.y, 1, 1, f.vram.data(), f.vram.size()), 1);
    }
    f.add(f.whole_upload({0, 0, 1, 1}));
  };
  enum Build { kCandidates, kPlacements, kHashed, kPieces };
  struct Case {
    const char* what;
    Build build;
    uint32_t n;
    int result;
  };
  // The hashed bytes are 512 per row of 256 words. Heights 256 down to 223 add up to 8,143 rows,
  // or 4,169,216 bytes, for 34 regions; a 35th of 222 rows brings 4,282,880 and goes over.
  const Case cases[] = {
      {"4,096 candidates", kCandidates, 4096, 1},
      {"4,097 candidates", kCandidates, 4097, -1},
      {"4,096 placements", kPlacements, 4096, 0},
      {"4,097 placements", kPlacements, 4097, -1},
      {"4,169,216 bytes hashed", kHashed, 34, 0},
      {"4,282,880 bytes hashed", kHashed, 35, -1},
      {"256 pieces collected", kPieces, 256, -1},  // more than 64 after all
      {"257 pieces collected", kPieces, 257, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kind2Fixture f;
    uint8_t u_max = 255, v_max = 255;
    switch (c.build) {
      case kCandidates:
        candidates(f, c.n);
        u_max = v_max = 0;
        break;
      case kPlacements:
        placements(f, c.n, 1, 1);
        break;
      case kHashed:
        // Without this the second query would take its hashes from the memo and stay within the
        // budget.
        f.p().hash_cache_limit = 0;  // every query hashes every region
        placements(f, c.n, 256, 256);
        break;
      case kPieces:
        pieces(f, c.n);
        break;
    }
    std::vector<Kind2TextureMatch> got;
    EXPECT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, u_max, 0, v_max), got), c.result);
    // One row more or less makes a different query that has to be computed again, so the budget is
    // exceeded twice; the third query repeats the first and is answered from the cache.
    EXPECT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, u_max, 0, uint8_t(v_max + (v_max ? -1 : 1))), got), c.result);
    EXPECT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, u_max, 0, v_max), got), c.result) << "cached as it was";
    EXPECT_EQ(f.p().match_cache.size(), 2u);
    // 256 pieces also answer -1, but for exceeding the 64 that can be handed out. The work budget
    // is not exceeded there, so no note is expected.
    const bool over = c.result == -1 && !(c.build == kPieces && c.n == 256);
    EXPECT_EQ(f.p().ignored, over ? 1u : 0u);
    EXPECT_EQ(f.p().notes, over ? "page candidate geometry/hash budget exceeded" : "");
  }
}

TEST(Kind2Match, OnePieceMustCoverTheWholeDraw) {
  Kind2Fixture f;
  ASSERT_EQ(f.upload({0, 0, 16, 16}, 1), 1);
  ASSERT_EQ(f.upload({16, 0, 16, 16}, 2), 1);
  f.add(f.whole_upload({0, 0, 16, 16}));
  f.add(f.whole_upload({16, 0, 16, 16}));
  // The region spans both uploads, and its key hashes the words they have just landed, so it must
  // be made after them.
  f.add(f.page_region(0, 0, KIND2_C16, 0, 0, 32, 16));
  struct Case {
    uint8_t u0, u1;
    int result;
    uint64_t entry;
  };
  // The page region covers everything; below it in the order, the uploads.
  for (const Case& c : {Case{0, 15, 2, 0}, Case{0, 31, 1, 3}, Case{20, 40, 0, 0}}) {
    Kind2TextureMatch m;
    const HdTextureDrawQuery q = f.query(0, 0, KIND2_C16, c.u0, c.u1, 0, 15);
    // Columns 0 to 15 lie in the first upload and in the page region, two different entries, so
    // the answer is 2. Columns 0 to 31 are covered by the region alone, giving entry 3. Columns 20
    // to 40 run past everything and give 0. The entry number is 0 unless the result is 1.
    EXPECT_EQ(kind2_pack_match_draw(f.pack.get(), &q, 1, &m), c.result);
    EXPECT_EQ(m.entry, c.entry);
  }
  HdTextureDrawQuery q = f.query(0, 0, KIND2_C16, 0, 15, 0, 15);
  Kind2TextureMatch m;
  // A null pack, query or output is an error, -1, which keeps it distinct from the 0 of a draw
  // that finds nothing.
  EXPECT_EQ(kind2_pack_match_draw(nullptr, &q, 0, &m), -1);
  EXPECT_EQ(kind2_pack_match_draw(f.pack.get(), nullptr, 0, &m), -1);
  EXPECT_EQ(kind2_pack_match_draw(f.pack.get(), &q, 0, nullptr), -1);
}

}  // namespace
