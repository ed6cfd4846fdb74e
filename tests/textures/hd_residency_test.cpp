// The kind-1 tracking state as bytes: a round trip that keeps every upload
// and rebuilds the index, the parser's refusals one field at a time,
// damaged states (cut at every field, seeded flips) that leave tracking as
// it was, the overlap rule against a pairwise reference on random fragment
// sets, and a saver that never writes what the loader would refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "textures/hd_texture_pack_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<uint16_t> words(size_t n, uint16_t seed) {
  std::vector<uint16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = uint16_t(seed * 40503u + i * 7919u);
  return w;
}

int track(HdTexturePack& pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t seed) {
  const auto data = words(size_t(w) * h, seed);
  return hd_texture_pack_track_upload(&pack, x, y, w, h, data.data(), data.size(), nullptr);
}

Bytes save(const HdTexturePack* pack) {
  uint8_t* p = nullptr;
  size_t n = 0;
  if (!hd_texture_pack_tracking_state_save(pack, &p, &n)) return {};
  Bytes out(p, p + n);
  std::free(p);
  return out;
}

int load(HdTexturePack* pack, const Bytes& b) { return hd_texture_pack_tracking_state_load(pack, b.data(), b.size()); }

// Tracking with an upload across both edges, one cut into four and a plain
// one: every kind of fragment list the saver meets.
void fill(HdTexturePack& pack) {
  ASSERT_EQ(track(pack, 1020, 508, 16, 8, 1), 1);
  ASSERT_EQ(track(pack, 100, 100, 64, 64, 2), 1);
  hd_texture_pack_invalidate(&pack, 120, 120, 8, 8);
  ASSERT_EQ(track(pack, 300, 40, 32, 16, 3), 1);
}

// A state written field by field, for the refusals.
struct StateWriter {
  Bytes b;
  void u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
  void header(uint64_t next, uint32_t count, uint32_t magic = 0x31544448, uint32_t version = 1, uint32_t reserved = 0) {
    u32(magic);
    u32(version);
    u64(next);
    u32(count);
    u32(reserved);
  }
  void upload(uint64_t id, uint32_t w, uint32_t h, uint32_t fragments, uint32_t key = 0xABCD) {
    u64(id);
    u32(key);
    u16(w);
    u16(h);
    u32(fragments);
  }
  void fragment(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t su, uint32_t sv) {
    for (uint32_t v : {x, y, w, h, su, sv}) u16(v);
  }
};

TEST(HdTrackingState, ARoundTripKeepsEveryUploadAndRebuildsTheIndex) {
  HdTexturePack a;
  fill(a);
  const Bytes bytes = save(&a);
  size_t fragments = 0;
  for (const HdUpload& u : a.uploads) fragments += u.fragments.size();
  ASSERT_EQ(bytes.size(), 24 + 20 * a.uploads.size() + 12 * fragments);
  EXPECT_EQ(std::memcmp(bytes.data(), "HDT1", 4), 0);
  EXPECT_EQ(hd_texture_pack_tracking_state_check(bytes.data(), bytes.size()), 1);

  HdTexturePack b;
  ASSERT_EQ(track(b, 0, 0, 8, 8, 9), 1);  // replaced wholesale
  const uint64_t gen = b.generation;
  ASSERT_EQ(load(&b, bytes), 1);
  EXPECT_EQ(b.generation, gen + 1);
  EXPECT_EQ(b.next_upload_id, a.next_upload_id);
  ASSERT_EQ(b.uploads.size(), a.uploads.size());
  for (size_t i = 0; i < a.uploads.size(); ++i) {
    const HdUpload &x = a.uploads[i], &y = b.uploads[i];
    EXPECT_EQ(y.id, x.id);
    EXPECT_EQ(y.key, x.key);
    EXPECT_EQ(y.bounds, x.bounds);
    ASSERT_EQ(y.fragments.size(), x.fragments.size());
    for (size_t k = 0; k < x.fragments.size(); ++k) {
      EXPECT_EQ(y.fragments[k].x, x.fragments[k].x);
      EXPECT_EQ(y.fragments[k].src_y, x.fragments[k].src_y);
    }
    EXPECT_EQ(y.cells, x.cells);
  }
  EXPECT_EQ(b.tracked, a.tracked);
  EXPECT_EQ(save(&b), bytes);
  // The rebuilt index finds what it holds: a write cuts, a new upload
  // after the load gets the next id.
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&b, 0, 0, 2, 2), 1) << "the wrapped corner";
  hd_texture_pack_invalidate(&b, 300, 40, 32, 16);
  EXPECT_EQ(b.uploads.size(), a.uploads.size() - 1);
  ASSERT_EQ(track(b, 600, 0, 4, 4, 4), 1);
  EXPECT_EQ(b.uploads.back().id, a.next_upload_id);
}

TEST(HdTrackingState, AnEmptyStateIsTwentyFourBytesAndKeepsTheNextId) {
  HdTexturePack a;
  ASSERT_EQ(track(a, 0, 0, 4, 4, 1), 1);
  hd_texture_pack_reset_tracking(&a);
  const Bytes bytes = save(&a);
  ASSERT_EQ(bytes.size(), 24u);
  HdTexturePack b;
  ASSERT_EQ(load(&b, bytes), 1);
  EXPECT_TRUE(b.uploads.empty());
  EXPECT_EQ(b.next_upload_id, 2u);
  // Without a pack: an empty state with next id 1; loading only checks.
  const Bytes none = save(nullptr);
  ASSERT_EQ(none.size(), 24u);
  EXPECT_EQ(load(nullptr, none), 1);
  EXPECT_EQ(hd_texture_pack_tracking_state_save(&a, nullptr, nullptr), 0);
}

TEST(HdTrackingState, TheParserRefusesEachBrokenRule) {
  using Build = void (*)(StateWriter&);
  const struct {
    const char* what;
    Build build;
  } cases[] = {
      {"sixteen bytes", [](StateWriter& w) { w.b.assign(16, 0); }},
      {"magic", [](StateWriter& w) { w.header(2, 0, 0x31544449); }},
      {"version", [](StateWriter& w) { w.header(2, 0, 0x31544448, 2); }},
      {"next id 0", [](StateWriter& w) { w.header(0, 0); }},
      {"next id that cannot advance", [](StateWriter& w) { w.header(UINT64_MAX, 0); }},
      {"reserved", [](StateWriter& w) { w.header(2, 0, 0x31544448, 1, 1); }},
      {"8193 uploads", [](StateWriter& w) { w.header(2, 8193); }},
      {"an upload cut short",
       [](StateWriter& w) {
         w.header(2, 1);
         w.u64(1);
       }},
      {"id 0",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(0, 4, 4, 1);
         w.fragment(0, 0, 4, 4, 0, 0);
       }},
      {"width 1025",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 1025, 4, 1);
         w.fragment(0, 0, 4, 4, 0, 0);
       }},
      {"height 0",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 4, 0, 1);
         w.fragment(0, 0, 4, 4, 0, 0);
       }},
      {"no fragment",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 4, 4, 0);
       }},
      {"a fragment cut short",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 4, 4, 1);
         w.u16(0);
       }},
      {"fragment width 0",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 4, 4, 1);
         w.fragment(0, 0, 0, 4, 0, 0);
       }},
      {"past the right edge",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 8, 4, 1);
         w.fragment(1020, 0, 8, 4, 0, 0);
       }},
      {"y 512",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 4, 4, 1);
         w.fragment(0, 512, 1, 1, 0, 0);
       }},
      {"past the upload's width",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 4, 4, 1);
         w.fragment(0, 0, 2, 4, 3, 0);
       }},
      {"source y outside",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 4, 4, 1);
         w.fragment(0, 0, 1, 1, 0, 4);
       }},
      {"overlapping fragments",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 8, 8, 2);
         w.fragment(0, 0, 4, 4, 0, 0);
         w.fragment(3, 3, 4, 4, 3, 3);
       }},
      {"the same id twice",
       [](StateWriter& w) {
         w.header(3, 2);
         w.upload(1, 4, 4, 1);
         w.fragment(0, 0, 4, 4, 0, 0);
         w.upload(1, 4, 4, 1);
         w.fragment(10, 0, 4, 4, 0, 0);
       }},
      {"an id not below the next id",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(2, 4, 4, 1);
         w.fragment(0, 0, 4, 4, 0, 0);
       }},
      {"trailing bytes",
       [](StateWriter& w) {
         w.header(2, 1);
         w.upload(1, 4, 4, 1);
         w.fragment(0, 0, 4, 4, 0, 0);
         w.b.push_back(0);
       }},
  };
  HdTexturePack pack;
  fill(pack);
  const Bytes before = save(&pack);
  const uint64_t gen = pack.generation;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateWriter w;
    c.build(w);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(w.b.data(), w.b.size()), 0);
    EXPECT_EQ(load(&pack, w.b), 0);
  }
  EXPECT_EQ(save(&pack), before);
  EXPECT_EQ(pack.generation, gen);
  // The accepted neighbours of those refusals: touching fragments, ids in
  // any order, the largest id just below the next one.
  StateWriter ok;
  ok.header(9, 2);
  ok.upload(8, 8, 4, 2);
  ok.fragment(0, 0, 4, 4, 0, 0);
  ok.fragment(4, 0, 4, 4, 4, 0);
  ok.upload(3, 1024, 512, 1);
  ok.fragment(1023, 511, 1, 1, 1023, 511);
  EXPECT_EQ(hd_texture_pack_tracking_state_check(ok.b.data(), ok.b.size()), 1);
  HdTexturePack other;
  ASSERT_EQ(load(&other, ok.b), 1);
  ASSERT_EQ(other.uploads.size(), 2u);
  EXPECT_EQ(other.uploads[0].id, 3u) << "back in the order of tracking";
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&other, 1023, 511, 1, 1), 1);
  EXPECT_EQ(hd_texture_pack_invalidation_changes(&other, 5, 1, 1, 1), 1);
}

TEST(HdTrackingState, DamagedStatesLeaveTrackingAsItWas) {
  HdTexturePack src;
  fill(src);
  const Bytes good = save(&src);
  HdTexturePack pack;
  ASSERT_EQ(track(pack, 700, 300, 8, 8, 7), 1);
  const Bytes before = save(&pack);
  const uint64_t gen = pack.generation;
  // Cut at every field boundary of the header, the uploads and fragments.
  std::vector<size_t> cuts = {0, 4, 8, 16, 20};
  size_t at = 24;
  for (const HdUpload& u : src.uploads) {
    for (size_t f : {0, 8, 12, 14, 16}) cuts.push_back(at + f);
    at += 20;
    for (size_t k = 0; k < u.fragments.size(); ++k, at += 12)
      for (size_t f = 0; f < 12; f += 2) cuts.push_back(at + f);
  }
  for (size_t cut : cuts) {
    const Bytes part(good.begin(), good.begin() + ptrdiff_t(cut));
    EXPECT_EQ(load(&pack, part), 0) << "cut at " << cut;
  }
  EXPECT_EQ(save(&pack), before);
  // Flipped bytes: refused with tracking unchanged, or (a key, a source
  // offset still inside) a state that saves back to the very same bytes.
  std::mt19937 rng(93);
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    Bytes bad = good;
    bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
    HdTexturePack probe;
    if (load(&probe, bad)) {
      EXPECT_EQ(save(&probe), bad);
    } else {
      ++refused;
      EXPECT_EQ(load(&pack, bad), 0);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(save(&pack), before);
  EXPECT_EQ(pack.generation, gen);
}

// The parser's overlap rule against the plain definition: no fragment of
// an upload shares a word with an earlier one.
TEST(HdTrackingState, TheOverlapRuleAcceptsExactlyWhatAPairwiseCheckAccepts) {
  std::mt19937 rng(7);
  int accepted[2] = {}, refused[2] = {};
  for (int round = 0; round < 4000; ++round) {
    // Small uploads (their words checked one by one) and wide ones (swept).
    const bool wide = round % 2;
    const uint32_t n = 2 + rng() % 60, side = wide ? 300 + rng() % 200 : 8 + rng() % 40;
    const uint32_t most = wide ? side / 6 : 6;
    std::vector<HdFragment> f(n);
    for (HdFragment& r : f) {
      r.width = 1 + rng() % most;
      r.height = 1 + rng() % most;
      r.x = rng() % (side - r.width + 1);
      r.y = rng() % (side - r.height + 1);
      r.src_x = int32_t(r.x);
      r.src_y = int32_t(r.y);
    }
    bool disjoint = true;
    for (uint32_t i = 0; i < n && disjoint; ++i)
      for (uint32_t j = 0; j < i && disjoint; ++j)
        disjoint = !(f[i].x < f[j].x + f[j].width && f[j].x < f[i].x + f[i].width && f[i].y < f[j].y + f[j].height &&
                     f[j].y < f[i].y + f[i].height);
    StateWriter w;
    w.header(2, 1);
    w.upload(1, side, side, n);
    for (const HdFragment& r : f) w.fragment(r.x, r.y, r.width, r.height, uint32_t(r.src_x), uint32_t(r.src_y));
    ASSERT_EQ(hd_texture_pack_tracking_state_check(w.b.data(), w.b.size()), disjoint ? 1 : 0) << "round " << round;
    (disjoint ? accepted : refused)[wide]++;
  }
  for (int wide : {0, 1}) {
    EXPECT_GT(accepted[wide], 100) << wide;
    EXPECT_GT(refused[wide], 100) << wide;
  }
}

TEST(HdTrackingState, TheSaverRefusesWhatTheLoaderWould) {
  // 8193 uploads: more than a state holds.
  HdTexturePack many;
  for (uint32_t i = 0; i < 8193; ++i) {
    HdUpload u;
    u.id = many.next_upload_id++;
    u.width = u.height = 1;
    u.fragments.push_back({i % 1024, i / 1024, 1, 1, 0, 0});
    many.uploads.push_back(u);
  }
  EXPECT_TRUE(save(&many).empty());
  many.uploads.pop_back();
  EXPECT_EQ(save(&many).size(), 24u + 8192 * 32);
  // Records no parser takes: a repeated id, overlapping pieces, an id at
  // the next id.
  HdTexturePack twice;
  fill(twice);
  twice.uploads[1].id = twice.uploads[0].id;
  EXPECT_TRUE(save(&twice).empty());
  HdTexturePack overlapping;
  fill(overlapping);
  overlapping.uploads[2].fragments.push_back(overlapping.uploads[2].fragments[0]);
  EXPECT_TRUE(save(&overlapping).empty());
  HdTexturePack late;
  fill(late);
  late.next_upload_id = late.uploads.back().id;
  EXPECT_TRUE(save(&late).empty());
}

// Near the end of the id range the last id a state may carry is handed
// out once; after that an upload goes untracked (it still clears what it
// overwrote) and the pack keeps saving a state that loads.
TEST(HdTrackingState, IdsStopBeforeTheyWouldWrapAndTheStateStaysSavable) {
  StateWriter w;
  w.header(UINT64_MAX - 2, 1);
  w.upload(5, 4, 4, 1);
  w.fragment(0, 0, 4, 4, 0, 0);
  HdTexturePack pack;
  ASSERT_EQ(load(&pack, w.b), 1);
  ASSERT_EQ(track(pack, 100, 0, 4, 4, 1), 1);
  EXPECT_EQ(pack.uploads.back().id, UINT64_MAX - 2);
  EXPECT_EQ(track(pack, 200, 0, 4, 4, 2), 0);
  EXPECT_EQ(track(pack, 0, 0, 4, 4, 3), 0);  // over the loaded upload
  ASSERT_EQ(pack.uploads.size(), 1u);
  EXPECT_EQ(pack.uploads[0].id, UINT64_MAX - 2);
  const Bytes kept = save(&pack);
  ASSERT_FALSE(kept.empty());
  HdTexturePack back;
  EXPECT_EQ(load(&back, kept), 1);
  EXPECT_EQ(back.next_upload_id, UINT64_MAX - 1);
  // A pack forced past the range saves nothing a loader would refuse.
  back.next_upload_id = UINT64_MAX;
  EXPECT_TRUE(save(&back).empty());
}

}  // namespace
