// Kind-1 upload tracking: uploads cut at the VRAM edges, pieces left by
// overwrites, re-uploads, sizes refused, the index and the hashes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "tests/scratch_dir.h"
#include "textures/hd_texture_pack_internal.h"

namespace {

// Keeps the order of the fragments and drops their source offsets, so a comparison with a list
// checks both the cuts and the order they are stored in.
std::vector<HdRect> fragment_rects(const HdUpload& u) {
  std::vector<HdRect> out;
  for (const HdFragment& f : u.fragments) out.push_back({f.x, f.y, f.width, f.height});
  return out;
}

// The same count and seed always give the same words, so a test can rebuild the data of an earlier
// upload. The arithmetic wraps to 16 bits: seed 1 starts 40503, 48422.
std::vector<uint16_t> words(size_t n, uint16_t seed) {
  std::vector<uint16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = uint16_t(seed * 40503u + i * 7919u);
  return w;
}

// Each test makes its own, so ids and generations start afresh.
struct Tracker {
  HdTexturePack pack;
  // Builds exactly w * h words, so the count always fits the size. The seed changes the content,
  // and with it the key, without changing the place.
  int track(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t seed = 1, uint32_t* key = nullptr) {
    const auto data = words(size_t(w) * h, seed);
    return hd_texture_pack_track_upload(&pack, x, y, w, h, data.data(), data.size(), key);
  }
};

TEST(HdTracking, UploadAcrossTheRightEdge) {
  Tracker t;
  uint32_t key = 0;
  // Columns 1000 to 1063 pass the edge at 1024 by 40, so the upload splits into 24 columns at the
  // right and 40 at column 0.
  ASSERT_EQ(t.track(1000, 10, 64, 8, 3, &key), 1);
  const auto data = words(64 * 8, 3);
  // The key covers the whole upload as given, 512 words or 1024 bytes, not the pieces it was cut
  // into.
  EXPECT_EQ(key, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size() * 2))));
  ASSERT_EQ(t.pack.uploads.size(), 1u);
  const HdUpload& u = t.pack.uploads[0];
  ASSERT_EQ(u.fragments.size(), 2u);
  EXPECT_EQ(u.fragments[0].width, 24u);
  EXPECT_EQ(u.fragments[1].width, 40u);
  EXPECT_EQ(u.fragments[1].x, 0u);
  // The second piece begins where the first stopped in the source: 1024 - 1000 = 24.
  EXPECT_EQ(u.fragments[1].src_x, 24);
  // One box has to hold both pieces, so it spans the full row even though only 64 columns are
  // covered.
  EXPECT_TRUE((u.bounds == HdRect{0, 10, 1024, 8}));
  EXPECT_TRUE((t.pack.tracked == HdRect{0, 10, 1024, 8}));
  // Registered in the cells of its box: all 32 columns of row 0.
  EXPECT_EQ(u.cells.size(), 32u);
}

TEST(HdTracking, UploadAcrossBothEdges) {
  Tracker t;
  // 1020 + 8 passes column 1024 by 4 and 510 + 4 passes row 512 by 2, which gives four pieces of
  // 4x2.
  ASSERT_EQ(t.track(1020, 510, 8, 4), 1);
  const HdUpload& u = t.pack.uploads[0];
  // Order matters here: both pieces of the upper source rows come first, right edge before wrapped
  // part, then the two that wrapped to row 0.
  const std::vector<HdRect> want = {{1020, 510, 4, 2}, {0, 510, 4, 2}, {1020, 0, 4, 2}, {0, 0, 4, 2}};
  EXPECT_EQ(fragment_rects(u), want);
  EXPECT_EQ(u.fragments[3].src_x, 4);
  EXPECT_EQ(u.fragments[3].src_y, 2);
}

TEST(HdTracking, MiddleOverwriteLeavesFourPieces) {
  Tracker t;
  ASSERT_EQ(t.track(100, 100, 64, 64), 1);
  const uint64_t gen = hd_texture_pack_tracking_generation(&t.pack);
  // The check only answers whether a write would hit a tracked piece. It leaves the generation
  // alone, as the gen + 1 after the real call shows.
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&t.pack, 120, 120, 8, 8), 1);
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&t.pack, 300, 300, 8, 8), 0);
  hd_texture_pack_invalidate(&t.pack, 120, 120, 8, 8);
  EXPECT_EQ(hd_texture_pack_tracking_generation(&t.pack), gen + 1);
  const HdUpload& u = t.pack.uploads[0];
  // The bands above and below the hole keep the full width, and the sides get only the hole's 8
  // rows. Above is 120 - 100 = 20 rows, below is 164 - 128 = 36.
  const std::vector<HdRect> want = {{100, 100, 64, 20}, {100, 128, 64, 36}, {100, 120, 20, 8}, {128, 120, 36, 8}};
  EXPECT_EQ(fragment_rects(u), want);
  // Each piece keeps its offset into the original upload, here 128 - 100 = 28 rows down.
  EXPECT_EQ(u.fragments[1].src_y, 28);
  EXPECT_EQ(u.fragments[3].src_x, 28);
  EXPECT_EQ(u.fragments[3].src_y, 20);
  // Writing into the hole again changes nothing.
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&t.pack, 121, 121, 2, 2), 0);
  hd_texture_pack_invalidate(&t.pack, 121, 121, 2, 2);
  EXPECT_EQ(hd_texture_pack_tracking_generation(&t.pack), gen + 1);
  // Overwriting all of it drops the upload and clears the tracked box.
  hd_texture_pack_invalidate(&t.pack, 90, 90, 100, 100);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(&t.pack), 0u);
  EXPECT_EQ(t.pack.tracked.width, 0u);
  EXPECT_TRUE(t.pack.index.by_id.empty());
}

TEST(HdTracking, ReuploadKeepsOnlyTheNewest) {
  Tracker t;
  ASSERT_EQ(t.track(0, 0, 16, 16, 1), 1);
  ASSERT_EQ(t.track(64, 0, 16, 16, 2), 1);
  ASSERT_EQ(t.track(0, 0, 16, 16, 3), 1);
  ASSERT_EQ(t.pack.uploads.size(), 2u);
  // The first upload, id 1, was fully covered by the third and is gone. The others keep their
  // order, and id 1 is not given out again.
  EXPECT_EQ(t.pack.uploads[0].id, 2u);
  EXPECT_EQ(t.pack.uploads[1].id, 3u);
  // The index points at the records that remain.
  for (const HdUpload& u : t.pack.uploads) EXPECT_EQ(t.pack.index.find(u.id), &u);
  // The box joins both uploads, 0 to 15 and 64 to 79, and includes the gap between them.
  EXPECT_TRUE((t.pack.tracked == HdRect{0, 0, 80, 16}));
}

TEST(HdTracking, RefusedSizesAndResets) {
  Tracker t;
  // Starts nonzero so that the zero expected after a refusal shows the call wrote it.
  uint32_t key = 7;
  const auto data = words(4, 1);
  // In order: no width, width above 1024, no height, height above 512, and 3 words where 2x2 needs
  // 4. The oversized cases bring enough words, so only their size can be the reason.
  struct Case {
    uint32_t w, h;
    size_t count;
  } refused[] = {{0, 1, 4}, {2000, 1, 4000}, {1, 0, 4}, {1, 513, 1000}, {2, 2, 3}};
  for (const Case& c : refused) {
    std::vector<uint16_t> d(std::max<size_t>(c.count, 1));
    EXPECT_EQ(hd_texture_pack_track_upload(&t.pack, 0, 0, c.w, c.h, d.data(), c.count, &key), 0);
    EXPECT_EQ(key, 0u);
  }
  EXPECT_EQ(hd_texture_pack_track_upload(&t.pack, 0, 0, 2, 2, nullptr, 4, &key), 0);
  EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 2, 2, data.data(), 4, &key), 0);
  // A new pack starts at generation 1, and none of the refusals above moved it.
  EXPECT_EQ(hd_texture_pack_tracking_generation(&t.pack), 1u);

  ASSERT_EQ(t.track(0, 0, 8, 8), 1);
  // Width 0 and 2000 invalidate nothing; the check answers 0 and 1.
  hd_texture_pack_invalidate(&t.pack, 0, 0, 0, 8);
  hd_texture_pack_invalidate(&t.pack, 0, 0, 2000, 8);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(&t.pack), 1u);
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&t.pack, 0, 0, 0, 8), 0);
  // The upload sits at the origin, far from 500, 500, so this 1 comes from the excessive width and
  // not from an overlap.
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&t.pack, 500, 500, 2000, 8), 1);
  // Width is read as 16 bits: 65536 is 0.
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&t.pack, 0, 0, 65536, 8), 0);
  // A wrapping write reaches the upload at the origin.
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&t.pack, 1020, 510, 8, 8), 1);
  hd_texture_pack_invalidate(&t.pack, 1020, 510, 8, 8);
  // The write wraps onto columns 0 to 3 and rows 0 to 5 of the 8x8 upload. What is left is an 8x2
  // band below and a 4x6 piece at the right.
  EXPECT_EQ(t.pack.uploads[0].fragments.size(), 2u);

  const uint64_t gen = hd_texture_pack_tracking_generation(&t.pack);
  hd_texture_pack_reset_tracking(&t.pack);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(&t.pack), 0u);
  EXPECT_EQ(hd_texture_pack_tracking_generation(&t.pack), gen + 1);
  hd_texture_pack_reset_tracking(&t.pack);  // nothing left: no new generation
  EXPECT_EQ(hd_texture_pack_tracking_generation(&t.pack), gen + 1);
  EXPECT_EQ(hd_texture_pack_tracking_generation(nullptr), 0u);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(nullptr), 0u);
}

TEST(HdTracking, HashesMatchZlib) {
  const auto data = words(1000, 9);
  // Lengths on both sides of 256 words, plus a single word and a longer run that is no multiple of
  // 256.
  for (size_t n : {1u, 255u, 256u, 257u, 1000u})
    EXPECT_EQ(hd_texture_crc32_words_le(data.data(), n),
              uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(n * 2))));
  EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 4), 0u);
  EXPECT_EQ(hd_texture_crc32_words_le(data.data(), 0), 0u);

  std::vector<uint16_t> vram(kHdVramWords);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 31 + 5);
  // A 256-entry palette at column 1000 wraps to column 0 of the same row.
  std::vector<uint16_t> palette(256);
  // Entries 0 to 23 come from columns 1000 to 1023 and the other 232 from column 0 on, still in
  // row 7.
  for (uint32_t i = 0; i < 256; ++i) palette[i] = vram[size_t(7) * 1024 + ((1000 + i) & 1023)];
  // Row 519 wraps to row 7, and mode 1 hashes 256 entries.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1000, 7 + 512, 1),
            hd_texture_crc32_words_le(palette.data(), 256));
  // Mode 0 hashes 16 entries, which end at column 1015 and do not wrap.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1000, 7, 0), hd_texture_crc32_words_le(palette.data(), 16));
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 2), 0u);
  // A VRAM buffer even one word short gives 0, although this palette would lie well inside it.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size() - 1, 0, 0, 0), 0u);
  EXPECT_EQ(hd_texture_hash_clut(nullptr, vram.size(), 0, 0, 0), 0u);
}

}  // namespace
