// A kind-2 pack's model of VRAM: which uploads are tracked, what later
// writes cut out of them (and in what order the remainders are listed),
// the wrap at the VRAM edges, merging of adjacent uploads, the snapshot
// budget and record limits, VRAM copies with and without re-capture, and
// when the revision and the tracking generation move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/textures/kind2_fixture.h"

namespace {

using Rects = std::vector<Kind2Rect>;

// The fixture is rebuilt for each case, so the absolute generation of 2 checked below holds
// whatever the order of the cases. Unlike writes, an upload that crosses a VRAM edge is refused
// and not wrapped.
TEST(Kind2Tracking, TakesUploadsInsideVramAndRefusesTheRest) {
  struct Case {
    const char* what;
    Kind2Rect rect;
    size_t vram_words;
    bool null_vram;
    int tracked;
  };
  // The edge cases miss by one word: 1000 + 25 is 1025 columns against 1024, and 500 + 13 is 513
  // rows against 512. The expected return value also serves as the expected number of uploads and
  // sources.
  const Case cases[] = {
      {"1024 x 511 within the default budget", {0, 1, 1024, 511}, kKind2VramWords, false, 1},
      {"one word at the last corner", {1023, 511, 1, 1}, kKind2VramWords, false, 1},
      {"1025 wide", {0, 0, 1025, 4}, kKind2VramWords, false, 0},
      {"past the right edge", {1000, 0, 25, 4}, kKind2VramWords, false, 0},
      {"past the bottom", {0, 500, 4, 13}, kKind2VramWords, false, 0},
      {"zero width", {0, 0, 0, 4}, kKind2VramWords, false, 0},
      {"short VRAM", {0, 0, 4, 4}, kKind2VramWords - 1, false, 0},
      {"no VRAM", {0, 0, 4, 4}, kKind2VramWords, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kind2Fixture f;
    f.fill({0, 0, 1024, 512}, 7);
    // Called directly and not through the fixture's upload helper, so that a case can pass a null
    // pointer or a word count one short of full VRAM.
    int r = kind2_pack_track_upload(f.pack.get(), c.rect.x, c.rect.y, c.rect.width, c.rect.height,
                                    c.null_vram ? nullptr : f.vram.data(), c.vram_words);
    EXPECT_EQ(r, c.tracked);
    ASSERT_EQ(f.p().uploads.size(), size_t(c.tracked));
    ASSERT_EQ(f.p().sources.size(), size_t(c.tracked));
    // A refused case has no uploads[0] to look at, so the loop must go on before the reference
    // below is taken.
    if (!c.tracked) continue;
    const Kind2Source& s = *f.p().uploads[0].source;
    EXPECT_EQ(s.rect, c.rect);
    EXPECT_EQ(s.hash, f.hash_of(c.rect));
    // Two bytes per VRAM word: the 1024 x 511 case counts 1,046,528 bytes.
    EXPECT_EQ(f.p().snapshot_bytes, 2ull * c.rect.width * c.rect.height);
    EXPECT_EQ(f.p().tracking_generation, 2u);
  }
  // A refused upload of more than 1024 words still resets what was tracked.
  Kind2Fixture f;
  ASSERT_EQ(f.upload({0, 0, 16, 16}, 1), 1);
  // Row 100 lies clear of the tracked rows 0 to 15, so cutting out the written area could not
  // empty the lists. Only a full reset does.
  EXPECT_EQ(kind2_pack_track_upload(f.pack.get(), 0, 100, 1025, 1, f.vram.data(), f.vram.size()), 0);
  EXPECT_TRUE(f.p().uploads.empty());
  EXPECT_TRUE(f.p().sources.empty());
}

// The split limit stays at its default here, so one written word inside 64 x 64 is enough to lose
// the whole region. With no region left referring to it, the source goes in the same call and
// gives back its snapshot bytes.
TEST(Kind2Tracking, AWriteWithoutSplitsDropsTheWholeUploadAndRetiresItsSource) {
  Kind2Fixture f;
  ASSERT_EQ(f.upload({100, 100, 64, 64}, 1), 1);
  const uint64_t gen = f.p().tracking_generation, rev = f.p().revision;
  kind2_pack_invalidate(f.pack.get(), 130, 130, 1, 1);
  EXPECT_TRUE(f.p().uploads.empty());
  EXPECT_TRUE(f.p().sources.empty());
  EXPECT_EQ(f.p().snapshot_bytes, 0u);
  EXPECT_EQ(f.p().tracking_generation, gen + 1);
  EXPECT_EQ(f.p().revision, rev + 1);
}

// Covers how a region is cut, how the split count passes to the pieces, and how long the shared
// source lives. The order of the pieces is part of the contract, since the lists are compared
// element by element.
TEST(Kind2Tracking, ASplitKeepsTheBandsAroundTheWriteInOrder) {
  Kind2Fixture f;
  f.p().config.max_vram_write_splits = 1;
  ASSERT_EQ(f.upload({0, 0, 64, 64}, 1), 1);
  const Kind2Source* source = f.p().uploads[0].source.get();
  kind2_pack_invalidate(f.pack.get(), 10, 20, 1, 1);
  // The order is above, below, left, right. Above and below take the full width (rows 0 to 19 and
  // 21 to 63), while left and right cover row 20 only, as columns 0 to 9 and 11 to 63. Together
  // they hold 4,095 words, which is 4,096 less the one written.
  EXPECT_EQ(f.upload_rects(), (Rects{{0, 0, 64, 20}, {0, 21, 64, 43}, {0, 20, 10, 1}, {11, 20, 53, 1}}));
  for (const Kind2Upload& u : f.p().uploads) {
    // Each band carries the count of the region it was cut from plus one, which is what limits
    // repeated cutting. All four share the source of the original upload, so the cut takes no new
    // snapshot.
    EXPECT_EQ(u.splits, 1u);
    EXPECT_EQ(u.source.get(), source);
  }
  EXPECT_EQ(f.p().sources.size(), 1u);
  // A band has used its split: the next write into it drops it whole.
  kind2_pack_invalidate(f.pack.get(), 30, 5, 2, 2);
  EXPECT_EQ(f.upload_rects(), (Rects{{0, 21, 64, 43}, {0, 20, 10, 1}, {11, 20, 53, 1}}));
  // A write covering a region with splits left drops it without bands.
  f.p().config.max_vram_write_splits = 2;
  // The bands stand at one split, so a limit of 2 would allow another cut. The write matches the
  // left band exactly, which leaves no remainder to list.
  kind2_pack_invalidate(f.pack.get(), 0, 20, 10, 1);
  EXPECT_EQ(f.upload_rects(), (Rects{{0, 21, 64, 43}, {11, 20, 53, 1}}));
  EXPECT_EQ(f.p().sources.size(), 1u) << "the source lives while a band refers to it";
}

// Each probe is a one-word upload; the write of 8 x 16 at (1020, 500)
// wraps to the left edge, the top, and the top-left corner.
TEST(Kind2Tracking, WritesWrapAtTheVramEdges) {
  // The write covers columns 1020 to 1023 and 0 to 3, and rows 500 to 511 and 0 to 3. The hits sit
  // at the corners of the four resulting pieces, and most of the misses are one word outside an
  // edge, such as column 1019 or row 4.
  struct Probe {
    uint32_t x, y;
    bool hit;
  };
  const Probe probes[] = {
      {1020, 500, true}, {1023, 511, true}, {0, 500, true},    {3, 511, true},   {1020, 0, true},
      {1023, 3, true},   {0, 0, true},      {3, 3, true},      {1019, 500, false}, {4, 500, false},
      {1020, 4, false},  {4, 0, false},     {0, 499, false},   {512, 256, false},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
    Kind2Fixture f;
    ASSERT_EQ(f.upload({p.x, p.y, 1, 1}, 3), 1);
    // The query only predicts what the write would do. It runs twice on the same fixture before
    // the real write, so it must leave tracking as it found it.
    EXPECT_EQ(kind2_pack_invalidation_changes(f.pack.get(), 1020, 500, 8, 16), int(p.hit));
    // The origin wraps before the rectangle is cut.
    EXPECT_EQ(kind2_pack_invalidation_changes(f.pack.get(), 1020 + 2048, 500 + 1024, 8, 16), int(p.hit));
    kind2_pack_invalidate(f.pack.get(), 1020, 500, 8, 16);
    // A one-word upload has nothing to keep after a hit, so an empty list and a hit mean the same
    // thing here.
    EXPECT_EQ(f.p().uploads.empty(), p.hit);
  }
}

// Writes far from every upload skip the scan of the upload list by the
// 32 x 32-word cells the uploads reach; writes near them must not.
TEST(Kind2Tracking, WritesNearAnUploadAcrossCellEdgesStillMeetIt) {
  // Sharing a cell is necessary for a hit but not enough. The write at (34, 34) falls in a cell
  // the upload reaches yet touches none of its words, while the one covering 0 to 30 on both axes
  // meets it at the single word (30, 30).
  struct Probe {
    Kind2Rect write;
    bool hit;
  };
  // The upload covers words 30..33 of both axes: four cells.
  const Probe probes[] = {
      {{30, 30, 1, 1}, true},  {{33, 30, 1, 1}, true},  {{30, 33, 1, 1}, true}, {{33, 33, 1, 1}, true},
      {{0, 0, 31, 31}, true},  {{34, 34, 30, 30}, false}, {{0, 0, 30, 64}, false}, {{62, 0, 2, 64}, false},
      {{0, 34, 64, 30}, false}, {{20, 20, 40, 40}, true},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << p.write.x << ", " << p.write.y << ", " << p.write.width << ", " << p.write.height);
    Kind2Fixture f;
    // With 32-word cells this upload falls in column 1020 / 32 = 31 and row 508 / 32 = 15, the
    // highest index on each axis.
    ASSERT_EQ(f.upload({1020, 508, 4, 4}, 2), 1);  // the last cell of both axes
    ASSERT_EQ(f.upload({30, 30, 4, 4}, 1), 1);
    kind2_pack_invalidate(f.pack.get(), p.write.x, p.write.y, p.write.width, p.write.height);
    EXPECT_EQ(f.p().uploads.size(), p.hit ? 1u : 2u);
    // The second write must still find the corner upload after the first one may have changed the
    // list. It lowers the count by one in either case, from 1 to 0 or from 2 to 1.
    kind2_pack_invalidate(f.pack.get(), 1023, 511, 1, 1);
    EXPECT_EQ(f.p().uploads.size(), p.hit ? 0u : 1u);
  }
}

// Separates the two counters: the revision moves with each write that has an area, the tracking
// generation only when tracked state is lost. Empty writes and a null pack move neither.
TEST(Kind2Tracking, EmptyWritesChangeNothingAndOversizedOnesResetEverything) {
  Kind2Fixture f;
  ASSERT_EQ(f.upload({0, 0, 16, 16}, 1), 1);
  const uint64_t gen = f.p().tracking_generation, rev = f.p().revision;
  kind2_pack_invalidate(f.pack.get(), 0, 0, 0, 16);
  kind2_pack_invalidate(f.pack.get(), 0, 0, 16, 0);
  kind2_pack_invalidate(f.pack.get(), 0, 0, 0x10000, 16);  // 16 bits of width: 0
  kind2_pack_invalidate(nullptr, 0, 0, 16, 16);
  EXPECT_EQ(f.p().revision, rev);
  EXPECT_EQ(f.p().tracking_generation, gen);
  EXPECT_EQ(f.p().uploads.size(), 1u);
  EXPECT_EQ(kind2_pack_invalidation_changes(f.pack.get(), 0, 0, 0, 16), 0);

  // A write that meets nothing moves the revision only.
  kind2_pack_invalidate(f.pack.get(), 500, 0, 16, 16);
  EXPECT_EQ(f.p().revision, rev + 1);
  EXPECT_EQ(f.p().tracking_generation, gen);

  // Too large for VRAM: everything tracked is forgotten.
  EXPECT_EQ(kind2_pack_invalidation_changes(f.pack.get(), 900, 0, 1025, 1), 1);
  // A height of 513 is one row more than VRAM has, so this takes the reset path and is not
  // wrapped.
  kind2_pack_invalidate(f.pack.get(), 0, 0, 16, 513);
  EXPECT_TRUE(f.p().uploads.empty());
  EXPECT_TRUE(f.p().sources.empty());
  // One step comes from the write at column 500 that met nothing, the other from the oversized
  // write. The generation below moved only for the latter.
  EXPECT_EQ(f.p().revision, rev + 2);
  EXPECT_EQ(f.p().tracking_generation, gen + 1);
  EXPECT_EQ(kind2_pack_invalidation_changes(f.pack.get(), 0, 0, 1025, 1), 0) << "nothing tracked";
}

// Rectangles are half open: the upload at column 16 ends at column 31, so a write starting at
// column 32 does not touch it. The survivors keep their relative order and their own sources.
TEST(Kind2Tracking, AWriteCoveringOneUploadLeavesItsNeighbourAlone) {
  Kind2Fixture f;
  ASSERT_EQ(f.upload({0, 0, 16, 16}, 1), 1);
  ASSERT_EQ(f.upload({16, 0, 16, 16}, 2), 1);
  ASSERT_EQ(f.upload({0, 16, 16, 16}, 3), 1);
  EXPECT_EQ(kind2_pack_invalidation_changes(f.pack.get(), 32, 0, 16, 16), 0) << "shares an edge only";
  kind2_pack_invalidate(f.pack.get(), 0, 0, 16, 16);
  EXPECT_EQ(f.upload_rects(), (Rects{{16, 0, 16, 16}, {0, 16, 16, 16}}));
  EXPECT_EQ(f.p().sources.size(), 2u);
  EXPECT_EQ(f.p().snapshot_bytes, 2u * 2 * 16 * 16);
}

TEST(Kind2Tracking, AdjacentUploadsMergeWithinTheCoalescingLimits) {
  // The expected sources are also the expected upload regions, in the same order, because each
  // region here spans the whole of its source.
  struct Case {
    const char* what;
    uint16_t width_limit, height_limit;
    Kind2Rect first, second;
    bool draw_first;
    Rects sources;
  };
  // The limits apply to the size of a piece and not to the merged result: a width limit of 16 lets
  // two 16-wide uploads become 32 wide, and 15 refuses them. Merging also needs the second upload
  // to continue to the right or below with a matching extent.
  const Case cases[] = {
      {"side by side, limit 16", 16, 0, {0, 0, 16, 8}, {16, 0, 16, 8}, false, {{0, 0, 32, 8}}},
      {"side by side, limit 15", 15, 0, {0, 0, 16, 8}, {16, 0, 16, 8}, false, {{0, 0, 16, 8}, {16, 0, 16, 8}}},
      {"side by side after a draw", 16, 0, {0, 0, 16, 8}, {16, 0, 16, 8}, true, {{0, 0, 16, 8}, {16, 0, 16, 8}}},
      {"below, limit 8", 0, 8, {0, 0, 16, 8}, {0, 8, 16, 8}, false, {{0, 0, 16, 16}}},
      {"below but narrower", 0, 8, {0, 0, 16, 8}, {0, 8, 15, 8}, false, {{0, 0, 16, 8}, {0, 8, 15, 8}}},
      {"defaults never merge", 0, 0, {0, 0, 16, 8}, {16, 0, 16, 8}, false, {{0, 0, 16, 8}, {16, 0, 16, 8}}},
      {"left of the last is no continuation", 16, 0, {16, 0, 16, 8}, {0, 0, 16, 8}, false,
       {{16, 0, 16, 8}, {0, 0, 16, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kind2Fixture f;
    f.p().config.max_vram_write_coalesce_width = c.width_limit;
    f.p().config.max_vram_write_coalesce_height = c.height_limit;
    ASSERT_EQ(f.upload(c.first, 1), 1);
    // The query finds no replacement, but asking is what counts: a lookup between two uploads ends
    // the run, so the second one starts a source of its own.
    if (c.draw_first) {
      std::vector<Kind2TextureMatch> got;
      EXPECT_EQ(f.match(f.query(0, 0, KIND2_C16, 0, 3, 0, 3), got), 0);
    }
    ASSERT_EQ(f.upload(c.second, 2), 1);
    Rects sources;
    for (const Kind2SourceRef& s : f.p().sources) {
      sources.push_back(s->rect);
      // A merged source must carry the hash of the whole joined rectangle as it stands in VRAM,
      // not the hash of either piece.
      EXPECT_EQ(s->hash, f.hash_of(s->rect));
    }
    EXPECT_EQ(sources, c.sources);
    EXPECT_EQ(f.upload_rects(), c.sources);
  }
}

// Three fixtures keep the limits apart: a budget of zero, a byte budget that forces eviction, and
// the record counts. Eviction counts as success, and only an upload that could not fit in an empty
// pack is refused.
TEST(Kind2Tracking, TheSnapshotBudgetAndTheRecordLimitsEvictTheOldest) {
  Kind2Fixture f;
  f.p().snapshot_budget = 0;
  EXPECT_EQ(f.upload({0, 0, 1, 1}, 1), 0);
  EXPECT_EQ(f.p().status, "upload snapshot exceeds bounded authoring budget");
  EXPECT_TRUE(f.p().uploads.empty());

  // Room for two 16 x 16 snapshots: a third evicts the first.
  Kind2Fixture g;
  // Each 16 x 16 snapshot takes 512 bytes, so the budget is 1,024 bytes and two of them fill it
  // exactly.
  g.p().snapshot_budget = 2 * 2 * 16 * 16;
  ASSERT_EQ(g.upload({0, 0, 16, 16}, 1), 1);
  ASSERT_EQ(g.upload({32, 0, 16, 16}, 2), 1);
  const uint64_t gen = g.p().tracking_generation;
  ASSERT_EQ(g.upload({64, 0, 16, 16}, 3), 1);
  EXPECT_EQ(g.upload_rects(), (Rects{{32, 0, 16, 16}, {64, 0, 16, 16}}));
  EXPECT_EQ(g.p().snapshot_bytes, g.p().snapshot_budget);
  EXPECT_EQ(g.p().tracking_generation, gen + 2) << "the upload and the eviction";
  EXPECT_TRUE(g.p().status.empty());
  // 17 x 16 words take 544 bytes. Evicting one snapshot would leave 512 + 544 = 1,056 bytes, still
  // over 1,024, so the second has to go too.
  EXPECT_EQ(g.upload({0, 100, 17, 16}, 4), 1) << "evicts both";
  EXPECT_EQ(g.p().sources.size(), 1u);
  // 33 x 16 words take 1,056 bytes, so no amount of eviction could make room.
  EXPECT_EQ(g.upload({0, 200, 33, 16}, 4), 0) << "larger than the whole budget";

  // 8,192 snapshots at most: the 8,193rd upload evicts the first.
  Kind2Fixture h;
  // The bound is inclusive, which makes one upload more than the limit. Each takes its own word,
  // 1,024 to a row, so none overwrites another, and number 8,192, counting from 0, lands at (0,
  // 8).
  for (uint32_t i = 0; i <= kKind2MaxUploads; ++i) ASSERT_EQ(h.upload({i % 1024, i / 1024, 1, 1}, i), 1);
  EXPECT_EQ(h.p().uploads.size(), kKind2MaxUploads);
  EXPECT_EQ(h.p().sources.size(), kKind2MaxSources);
  EXPECT_EQ(h.p().uploads.front().rect, (Kind2Rect{1, 0, 1, 1}));
  EXPECT_EQ(h.p().uploads.back().rect, (Kind2Rect{0, 8, 1, 1}));
}

// Runs the same copy under both settings. The destination, 16 x 16 at (8, 8), lies wholly inside
// the first upload, which is what makes a re-capture possible.
TEST(Kind2Tracking, ACopyIntoAnUploadRecapturesItWhenCopiesAreWrites) {
  for (bool convert : {true, false}) {
    SCOPED_TRACE(convert ? "ConvertCopiesToWrites" : "copies invalidate");
    Kind2Fixture f;
    f.p().config.convert_copies_to_writes = convert;
    ASSERT_EQ(f.upload({0, 0, 64, 64}, 1), 1);
    ASSERT_EQ(f.upload({128, 0, 16, 16}, 2), 1);
    const uint64_t old_hash = f.p().uploads[0].source->hash;
    const uint64_t gen = f.p().tracking_generation, rev = f.p().revision;
    ASSERT_EQ(kind2_pack_begin_copy(f.pack.get(), 128, 0, 8, 8, 16, 16, f.vram.data(), f.vram.size()), 1);
    // The pack does not move the words itself, so the test performs the copy between begin and
    // end. End has to see VRAM with the copy done, because the new snapshot and hash are taken
    // from it.
    for (uint32_t y = 0; y < 16; ++y) std::memcpy(&f.at(8, 8 + y), &f.at(128, y), 16 * sizeof(uint16_t));
    ASSERT_EQ(kind2_pack_end_copy(f.pack.get(), f.vram.data(), f.vram.size()), 1);
    EXPECT_FALSE(f.p().copy_active);
    EXPECT_EQ(f.p().revision, rev + 2) << "the destination's invalidation and the end";
    if (convert) {
      // Begin has already dropped the old region, and end appends the re-captured one, so it now
      // follows the upload that was not touched.
      EXPECT_EQ(f.upload_rects(), (Rects{{128, 0, 16, 16}, {0, 0, 64, 64}}));
      const Kind2Source& s = *f.p().uploads[1].source;
      EXPECT_NE(s.hash, old_hash);
      EXPECT_EQ(s.hash, f.hash_of({0, 0, 64, 64}));
      EXPECT_EQ(f.p().sources.size(), 3u) << "the old snapshot waits for the next retirement";
      EXPECT_EQ(f.p().tracking_generation, gen + 2) << "begin and one re-capture";
      // Which comes with the next write that drops anything.
      kind2_pack_invalidate(f.pack.get(), 128, 0, 1, 1);
      // Dropping the 16 x 16 upload retires its source and the stale 64 x 64 snapshot together,
      // leaving just the re-captured one and its 8,192 bytes.
      ASSERT_EQ(f.p().sources.size(), 1u);
      EXPECT_EQ(f.p().sources[0].get(), &s);
      EXPECT_EQ(f.p().snapshot_bytes, 2u * 64 * 64);
    } else {
      // With the default split limit, the invalidated upload is lost whole and nothing brings it
      // back at the end of the copy.
      EXPECT_EQ(f.upload_rects(), (Rects{{128, 0, 16, 16}}));
      EXPECT_EQ(f.p().tracking_generation, gen + 1) << "the invalidation";
    }
  }
}

// Splits are allowed so that the cut stays visible: without them both uploads would vanish, and
// the test could not show what was taken from each.
TEST(Kind2Tracking, ACopyOnlyRecapturesUploadsThatHoldItsWholeDestination) {
  Kind2Fixture f;
  f.p().config.convert_copies_to_writes = true;
  f.p().config.max_vram_write_splits = 1;
  ASSERT_EQ(f.upload({0, 0, 32, 32}, 1), 1);
  ASSERT_EQ(f.upload({32, 0, 32, 32}, 2), 1);
  // The destination straddles both: neither holds it, both are cut.
  ASSERT_EQ(kind2_pack_begin_copy(f.pack.get(), 500, 0, 24, 0, 16, 8, f.vram.data(), f.vram.size()), 1);
  // Having nothing to re-capture is no failure: begin still returns 1 and the copy still has to be
  // ended.
  EXPECT_TRUE(f.p().pending_copies.empty());
  ASSERT_EQ(kind2_pack_end_copy(f.pack.get(), f.vram.data(), f.vram.size()), 1);
  // The destination covers columns 24 to 39 of rows 0 to 7. The first upload keeps what is below
  // and to the left, the second what is below and to the right. Neither has a band above, since
  // the write starts at row 0.
  EXPECT_EQ(f.upload_rects(), (Rects{{0, 8, 32, 24}, {0, 0, 24, 8}, {32, 8, 32, 24}, {40, 0, 24, 8}}));
}

// Two kinds of refusal differ in effect. Without usable VRAM the call changes nothing, but a copy
// whose source leaves VRAM still invalidates its destination, as the words there can no longer be
// relied on.
TEST(Kind2Tracking, CopiesThatCannotBeArmedInvalidateTheirDestination) {
  Kind2Fixture f;
  ASSERT_EQ(f.upload({0, 0, 16, 16}, 1), 1);
  const uint64_t gen = f.p().tracking_generation, rev = f.p().revision;
  EXPECT_EQ(kind2_pack_end_copy(f.pack.get(), f.vram.data(), f.vram.size()), 0) << "end without begin";
  EXPECT_EQ(kind2_pack_begin_copy(f.pack.get(), 0, 0, 0, 0, 16, 16, nullptr, 0), 0) << "no VRAM";
  EXPECT_EQ(kind2_pack_begin_copy(f.pack.get(), 0, 0, 0, 0, 16, 16, f.vram.data(), 100), 0) << "short VRAM";
  EXPECT_EQ(f.p().revision, rev);
  EXPECT_EQ(f.p().tracking_generation, gen);
  EXPECT_EQ(f.p().uploads.size(), 1u);

  // The source reaches past VRAM: refused, the destination invalidated.
  EXPECT_EQ(kind2_pack_begin_copy(f.pack.get(), 1020, 0, 4, 4, 8, 8, f.vram.data(), f.vram.size()), 0);
  // The source would span columns 1020 to 1027. A copy's source is not wrapped at the edge, unlike
  // the area of a write.
  EXPECT_TRUE(f.p().uploads.empty());
  EXPECT_FALSE(f.p().copy_active);
  EXPECT_EQ(kind2_pack_end_copy(f.pack.get(), f.vram.data(), f.vram.size()), 0);

  // A new begin discards an unfinished one.
  ASSERT_EQ(kind2_pack_begin_copy(f.pack.get(), 0, 0, 100, 100, 8, 8, f.vram.data(), f.vram.size()), 1);
  // Even a refused begin, here one of zero width, disarms the copy begun before it.
  EXPECT_EQ(kind2_pack_begin_copy(f.pack.get(), 0, 0, 100, 100, 0, 8, f.vram.data(), f.vram.size()), 0);
  EXPECT_FALSE(f.p().copy_active);
}

// Every kind of tracked state is filled first, so that an empty container afterwards proves the
// reset cleared it.
TEST(Kind2Tracking, ResetForgetsEverything) {
  Kind2Fixture f;
  f.p().config.convert_copies_to_writes = true;
  ASSERT_EQ(f.upload({0, 0, 64, 64}, 1), 1);
  ASSERT_EQ(kind2_pack_begin_copy(f.pack.get(), 100, 0, 8, 8, 4, 4, f.vram.data(), f.vram.size()), 1);
  // Cache entries are put in by hand, so the test does not depend on which lookups would fill
  // them.
  f.p().hash_cache.entries.push_back({{0, 0, 1, 1}, 5, f.vram.data()});
  f.p().match_cache.push_back({});
  // Read after the begin above, which itself moves both counters by invalidating its destination.
  const uint64_t gen = f.p().tracking_generation, rev = f.p().revision;
  kind2_pack_reset_tracking(f.pack.get());
  kind2_pack_reset_tracking(nullptr);
  EXPECT_TRUE(f.p().uploads.empty());
  EXPECT_TRUE(f.p().sources.empty());
  EXPECT_TRUE(f.p().pending_copies.empty());
  EXPECT_FALSE(f.p().copy_active);
  EXPECT_TRUE(f.p().hash_cache.entries.empty());
  EXPECT_TRUE(f.p().match_cache.empty());
  EXPECT_EQ(f.p().snapshot_bytes, 0u);
  EXPECT_EQ(f.p().revision, rev + 1);
  EXPECT_EQ(f.p().tracking_generation, gen + 1);
  EXPECT_EQ(kind2_pack_end_copy(f.pack.get(), f.vram.data(), f.vram.size()), 0);
  EXPECT_EQ(kind2_pack_tracking_generation(nullptr), 0u);
  EXPECT_EQ(kind2_pack_revision(nullptr), 0u);
}

// A page source as dumping makes them: a whole page snapshot with one
// palette record of the given format reading its CLUT at (clut_x, clut_y).
void add_page_source(Kind2Fixture& f, uint8_t format, uint16_t clut_x, uint16_t clut_y) {
  // A page is 256 texels wide, but its width in VRAM words depends on the format: 64 words for P4,
  // 128 for P8 and 256 for C16.
  const uint32_t words = 256 / kind2_texels_per_word(format);
  Kind2SourceRef s = kind2_capture_source(f.p(), {0, 0, words, 256}, f.vram.data(), 1);
  // A failed ASSERT in a helper returns from the helper only, and the calling test carries on.
  ASSERT_TRUE(s);
  Kind2PaletteRecord r;
  r.format = format;
  r.clut_x = clut_x;
  r.clut_y = clut_y;
  r.palette_count = format == KIND2_P4 ? 16 : format == KIND2_P8 ? 256 : 0;
  s->palette_records.push_back(r);
  // The pack keeps a total of palette records beside the lists on the sources. It has to rise
  // along with the list, because retiring a source takes its records off the total.
  ++f.p().palette_records;
  f.p().page_sources.push_back({s, format, clut_x, clut_y});
}

TEST(Kind2Tracking, PageSourcesFollowTheirPageAndTheirPaletteRows) {
  struct Case {
    const char* what;
    uint8_t format;
    Kind2Rect write;
    bool hit;
  };
  // A P4 palette at column 512 spans 16 words, up to 527: a write at 527 hits and one at 528
  // misses. P8 spans 256 words, so column 712 hits. The last case starts at column 64, the first
  // one past a P4 page.
  const Case cases[] = {
      {"P4 palette row", KIND2_P4, {512 + 15, 480, 2, 1}, true},
      {"P4 past the palette", KIND2_P4, {512 + 16, 480, 2, 1}, false},
      {"P8 palette row", KIND2_P8, {512 + 200, 480, 1, 1}, true},
      {"C16 keeps no palette", KIND2_C16, {512, 480, 16, 1}, false},
      {"the page itself", KIND2_C16, {255, 255, 1, 1}, true},
      {"beside the page", KIND2_P4, {64, 0, 8, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kind2Fixture f;
    add_page_source(f, c.format, 512, 480);
    EXPECT_EQ(kind2_pack_invalidation_changes(f.pack.get(), c.write.x, c.write.y, c.write.width, c.write.height),
              int(c.hit));
    const uint64_t gen = f.p().tracking_generation;
    kind2_pack_invalidate(f.pack.get(), c.write.x, c.write.y, c.write.width, c.write.height);
    EXPECT_EQ(f.p().page_sources.empty(), c.hit);
    EXPECT_EQ(f.p().sources.empty(), c.hit) << "retired with its page source";
    EXPECT_EQ(f.p().palette_records, c.hit ? 0u : 1u);
    // The bool adds 0 or 1, so a write that misses must leave the generation where it was.
    EXPECT_EQ(f.p().tracking_generation, gen + c.hit);
  }
}

// Losing all tracking is the safe answer when the remainders cannot be stored, since a half-cut
// list could claim words that have changed. The upload at column 200 is not touched by the write
// and still goes.
TEST(Kind2Tracking, AnAllocationFailureWhileCuttingDropsAllTracking) {
  Kind2Fixture f;
  // Splits have to be allowed: a write that simply dropped the region would have no bands to
  // allocate.
  f.p().config.max_vram_write_splits = 4;
  ASSERT_EQ(f.upload({0, 0, 64, 64}, 1), 1);
  ASSERT_EQ(f.upload({200, 0, 8, 8}, 2), 1);
  add_page_source(f, KIND2_C16, 0, 0);
  f.p().match_cache.push_back({});
  const uint64_t gen = f.p().tracking_generation;
  kind2_tracking_fail_allocation(0);
  kind2_pack_invalidate(f.pack.get(), 10, 10, 2, 2);
  // The failure is switched off again at once, because the upload further down needs to allocate.
  kind2_tracking_fail_allocation(-1);
  EXPECT_TRUE(f.p().uploads.empty());
  EXPECT_TRUE(f.p().page_sources.empty());
  EXPECT_TRUE(f.p().match_cache.empty());
  EXPECT_EQ(f.p().tracking_generation, gen + 2) << "the write met tracking, then the fallback";
  // The snapshots nothing refers to go with the next retirement.
  ASSERT_EQ(f.upload({300, 0, 8, 8}, 3), 1);
  kind2_pack_invalidate(f.pack.get(), 300, 0, 8, 8);
  EXPECT_TRUE(f.p().sources.empty());
  EXPECT_EQ(f.p().snapshot_bytes, 0u);
}

}  // namespace

// Carrying tracking into a reopened pack: one clone per source, owned by
// the new pack, its bytes counted once; a new root turns clones with uses
// pending; a budget below the carried bytes leaves the new pack as it was.
TEST(Kind2Tracking, CopyingTrackingClonesEachSourceOnce) {
  // The old pack is built with three sources of different standing: one shared by two bands, one
  // page source with a palette record, and one plain upload with no uses.
  for (bool same_root : {true, false}) {
    SCOPED_TRACE(same_root ? "same root" : "another root");
    Kind2Fixture old;
    old.p().root = "/packs/a";
    old.p().config.max_vram_write_splits = 1;
    ASSERT_EQ(old.upload({0, 0, 64, 64}, 1), 1);
    // The write spans the full width, so only the bands above and below remain, rows 0 to 19 and
    // 24 to 63.
    kind2_pack_invalidate(old.pack.get(), 0, 20, 64, 4);  // two bands share one source
    ASSERT_EQ(old.p().uploads.size(), 2u);
    add_page_source(old, KIND2_P4, 512, 480);
    // Cleared so that a pending mark found in the new pack can only have been set by the copy.
    old.p().page_sources[0].source->pending = 0;
    ASSERT_EQ(old.upload({300, 0, 16, 16}, 2), 1);
    old.p().dump_history->names.insert("seen.png");

    Kind2Fixture fresh;
    fresh.p().root = same_root ? "/packs/a" : "/packs/b";
    ASSERT_EQ(fresh.upload({600, 300, 8, 8}, 3), 1);  // replaced by the copy
    const uint64_t gen = fresh.p().tracking_generation, rev = fresh.p().revision;
    ASSERT_EQ(kind2_pack_copy_tracking(fresh.pack.get(), old.pack.get()), 1);
    const Kind2TexturePack& n = fresh.p();
    ASSERT_EQ(n.uploads.size(), 3u);
    EXPECT_EQ(n.uploads[0].source, n.uploads[1].source) << "the bands still share one source";
    EXPECT_NE(n.uploads[0].source, old.p().uploads[0].source);
    ASSERT_EQ(n.sources.size(), 3u);
    for (const auto& s : n.sources) EXPECT_EQ(s->owner, &n);
    // The shared source enters once although two bands refer to it: 2 x (4,096 + 16,384 + 256) =
    // 41,472 bytes.
    EXPECT_EQ(n.snapshot_bytes, 2u * (64 * 64 + 64 * 256 + 16 * 16)) << "each source counted once";
    EXPECT_EQ(n.palette_records, 1u);
    EXPECT_EQ(n.uploads[0].source->words, old.p().uploads[0].source->words);
    EXPECT_EQ(n.page_sources[0].source->pending, same_root ? 0 : 1) << "only a new root has dumps to make";
    EXPECT_EQ(n.uploads[2].source->pending, 0) << "no uses to dump";
    // Compares which history object each pack holds: the same root shares one, so names already
    // dumped stay known, and another root has its own.
    EXPECT_EQ(n.dump_history == old.p().dump_history, same_root);
    EXPECT_EQ(n.tracking_generation, gen + 1);
    EXPECT_EQ(n.revision, rev + 1);
    EXPECT_EQ(old.p().uploads[0].source->owner, &old.p()) << "the old pack is left as it was";
    // The upload the new pack had before the copy no longer answers to writes, while the carried
    // one does. The cell lookup must therefore describe the carried regions.
    EXPECT_EQ(kind2_pack_invalidation_changes(fresh.pack.get(), 601, 301, 1, 1), 0);
    EXPECT_EQ(kind2_pack_invalidation_changes(fresh.pack.get(), 301, 1, 1, 1), 1);
  }
  Kind2Fixture a, b;
  ASSERT_EQ(a.upload({0, 0, 64, 64}, 1), 1);
  ASSERT_EQ(b.upload({600, 300, 8, 8}, 3), 1);
  // One byte less than the 8,192 that the 64 x 64 source needs.
  b.p().snapshot_budget = 2 * 64 * 64 - 1;
  const uint64_t gen = b.p().tracking_generation;
  EXPECT_EQ(kind2_pack_copy_tracking(b.pack.get(), a.pack.get()), 0);
  ASSERT_EQ(b.upload_rects(), (Rects{{600, 300, 8, 8}}));
  EXPECT_EQ(b.p().tracking_generation, gen);
  // Copying a pack onto itself succeeds, even with a budget too small for the other pack's
  // tracking, while a null pack on either side is refused.
  EXPECT_EQ(kind2_pack_copy_tracking(b.pack.get(), b.pack.get()), 1);
  EXPECT_EQ(kind2_pack_copy_tracking(nullptr, a.pack.get()), 0);
  EXPECT_EQ(kind2_pack_copy_tracking(b.pack.get(), nullptr), 0);
}
