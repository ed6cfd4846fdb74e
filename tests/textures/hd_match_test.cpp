// Kind-1 matching: the draw's texel ranges as VRAM rectangles, coverage by
// one upload's surviving pieces, ambiguity, the origin, and a differential
// run against a per-word model of which upload wrote each word.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "textures/hd_texture_pack_internal.h"

namespace {

struct MatchFixture {
  HdTexturePack pack;
  std::vector<uint16_t> vram = std::vector<uint16_t>(kHdVramWords);

  uint16_t& at(uint32_t x, uint32_t y) { return vram[size_t(y & 511) * 1024 + (x & 1023)]; }
  // Lands seeded words at (x, y) with wrapping and tracks them; the key.
  uint32_t upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint16_t> words(size_t(w) * h);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t((seed * 2654435761u >> 13) + i * 7);
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) at(x + c, y + r) = words[size_t(r) * w + c];
    uint32_t key = 0;
    EXPECT_EQ(hd_texture_pack_track_upload(&pack, x, y, w, h, words.data(), words.size(), &key), 1);
    return key;
  }
  void add(uint32_t texture, uint32_t palette, bool ambiguous = false) {
    HdEntry& e = pack.entries[hd_entry_key(texture, palette)];
    e.texture_hash = texture;
    e.palette_hash = palette;
    e.image_path = "img-" + std::to_string(pack.entries.size());
    e.ambiguous = ambiguous;
    pack.texture_hashes.insert(texture);
  }
  HdTextureDrawQuery query(uint16_t px, uint16_t py, uint8_t mode, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1) {
    HdTextureDrawQuery q{};
    q.texpage_x = px;
    q.texpage_y = py;
    q.mode = mode;
    q.u_min = u0;
    q.u_max = u1;
    q.v_min = v0;
    q.v_max = v1;
    q.clut_x = 0;
    q.clut_y = 480;
    q.vram = vram.data();
    q.vram_words = vram.size();
    return q;
  }
  int match(const HdTextureDrawQuery& q, HdTextureMatch* out = nullptr) { return hd_texture_pack_match(&pack, &q, out); }
};

TEST(HdMatch, WrappedUCoveredByOneUpload) {
  MatchFixture f;
  // A 15-bit page at x 64: u 250..255 and 0..5 read words 314..319 and 64..69.
  const uint32_t key = f.upload(64, 0, 256, 16, 1);
  f.add(key, 0);
  HdTextureMatch m{};
  EXPECT_EQ(f.match(f.query(64, 0, 2, 250, 5, 0, 3), &m), 1);
  EXPECT_EQ(m.texture_hash, key);
  EXPECT_EQ(m.origin_u, 250);
  EXPECT_EQ(m.upload_width, 256);
  // Half the range overwritten: no longer covered.
  hd_texture_pack_invalidate(&f.pack, 66, 2, 1, 1);
  EXPECT_EQ(f.match(f.query(64, 0, 2, 250, 5, 0, 3)), 0);
  EXPECT_EQ(f.match(f.query(64, 0, 2, 250, 255, 0, 3)), 1);
}

TEST(HdMatch, FourBitDrawReadsTwoWords) {
  MatchFixture f;
  const uint32_t key = f.upload(128, 0, 2, 4, 2);
  for (uint32_t i = 0; i < 16; ++i) f.at(i, 480) = uint16_t(i * 3 + 1);
  const uint32_t palette = hd_texture_hash_clut(f.vram.data(), f.vram.size(), 0, 480, 0);
  f.add(key, palette);
  HdTextureMatch m{};
  EXPECT_EQ(f.match(f.query(128, 0, 0, 3, 6, 0, 3), &m), 1);
  EXPECT_EQ(m.palette_hash, palette);
  // Texel 8 is in word 2, which the upload does not hold.
  EXPECT_EQ(f.match(f.query(128, 0, 0, 3, 8, 0, 3)), 0);
  // Another palette is another key.
  f.at(0, 480) ^= 1;
  EXPECT_EQ(f.match(f.query(128, 0, 0, 3, 6, 0, 3)), 0);
}

TEST(HdMatch, DrawOverTwoUploadsGivesZero) {
  MatchFixture f;
  f.add(f.upload(0, 0, 16, 16, 1), 0);
  f.add(f.upload(16, 0, 16, 16, 2), 0);
  EXPECT_EQ(f.match(f.query(0, 0, 2, 8, 24, 0, 4)), 0);
  EXPECT_EQ(f.match(f.query(0, 0, 2, 16, 24, 0, 4)), 1);
}

TEST(HdMatch, OriginFromTheSurvivingPiece) {
  MatchFixture f;
  const uint32_t key = f.upload(200, 100, 64, 64, 5);
  f.add(key, 0);
  hd_texture_pack_invalidate(&f.pack, 210, 110, 20, 20);  // a hole at (10..29, 10..29)
  HdTextureMatch m{};
  // The lower piece: rows 30.. of the upload.
  ASSERT_EQ(f.match(f.query(192, 0, 2, 12, 40, 140, 150), &m), 1);
  EXPECT_EQ(m.origin_u, 4);
  EXPECT_EQ(m.origin_v, 40);
  // The right piece beside the hole.
  ASSERT_EQ(f.match(f.query(192, 0, 2, 40, 50, 115, 120), &m), 1);
  EXPECT_EQ(m.origin_u, 32);
  EXPECT_EQ(m.origin_v, 15);
  EXPECT_EQ(f.match(f.query(192, 0, 2, 12, 40, 115, 120)), 0);
  // An upload wrapped at the right edge: the first texel in its second piece.
  const uint32_t wrapped = f.upload(1000, 300, 64, 8, 6);
  f.add(wrapped, 0);
  ASSERT_EQ(f.match(f.query(960, 256, 2, 64, 70, 44, 46), &m), 1);  // word 1024 = column 0
  EXPECT_EQ(m.origin_u, 24);
  EXPECT_EQ(m.origin_v, 0);
}

TEST(HdMatch, PaletteAmbiguityAndBadQueries) {
  MatchFixture f;
  const uint32_t key = f.upload(0, 0, 32, 32, 1);
  f.add(key, 0x1234);  // only 4- and 8-bit draws could use this one
  EXPECT_EQ(f.match(f.query(0, 0, 2, 0, 10, 0, 10)), 0);
  f.add(key, 0, true);
  HdTextureMatch m;
  std::memset(&m, 0xAB, sizeof m);
  EXPECT_EQ(f.match(f.query(0, 0, 2, 0, 10, 0, 10), &m), 2);
  EXPECT_EQ(m.image_path, nullptr);
  EXPECT_EQ(m.upload_id, 0u);

  HdTextureDrawQuery q = f.query(0, 0, 2, 0, 10, 0, 10);
  q.vram_words = 0x7FFFF;
  EXPECT_EQ(f.match(q, &m), -1);
  q = f.query(0, 0, 3, 0, 10, 0, 10);
  EXPECT_EQ(f.match(q, &m), -1);
  q.mode = 2;
  q.vram = nullptr;
  EXPECT_EQ(f.match(q, &m), -1);
  EXPECT_EQ(hd_texture_pack_match(&f.pack, nullptr, &m), -1);
  EXPECT_EQ(hd_texture_pack_match(nullptr, &q, &m), -1);
  std::memset(&m, 0xAB, sizeof m);
  EXPECT_EQ(hd_texture_pack_match_draw(&f.pack, 3 << 7, 0, 0, 0, 10, 0, 10, f.vram.data(), f.vram.size(), &m), -1);
  EXPECT_EQ(m.texture_hash, 0u);
}

TEST(HdMatch, DrawFromTexpageWord) {
  MatchFixture f;
  // Page 5 of the lower half, 8-bit: x 320, y 256.
  const uint32_t key = f.upload(320, 256, 64, 64, 3);
  f.add(key, hd_texture_hash_clut(f.vram.data(), f.vram.size(), 16, 500, 1));
  HdTextureMatch m{};
  EXPECT_EQ(hd_texture_pack_match_draw(&f.pack, uint16_t(5 | 0x10 | 1 << 7), 16, 500, 4, 100, 2, 60, f.vram.data(),
                                       f.vram.size(), &m),
            1);
  EXPECT_EQ(m.origin_u, 2);
  EXPECT_EQ(m.origin_v, 2);
}

// Random uploads, fills and single-word writes beside a model holding, for
// every word, the upload that wrote it last. A draw matches exactly when
// one upload with an entry still holds every word it reads.
TEST(HdMatch, DifferentialAgainstWordModel) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    MatchFixture f;
    std::mt19937 rng(seed);
    std::vector<uint64_t> owner(kHdVramWords, 0);  // upload id, 0 = none
    struct Known {
      uint32_t key, x, y;
      bool entry;
    };
    std::map<uint64_t, Known> uploads;
    int matched = 0;
    auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (int step = 0; step < 400; ++step) {
      const uint32_t op = below(10);
      const uint32_t x = below(1024), y = below(512);
      if (op < 4) {
        const uint32_t w = 1 + below(96), h = 1 + below(64);
        const uint32_t key = f.upload(x, y, w, h, seed * 1000 + step);
        const uint64_t id = f.pack.next_upload_id - 1;
        const bool entry = below(4) != 0;
        if (entry) f.add(key, 0);
        uploads[id] = {key, x, y, entry};
        for (uint32_t r = 0; r < h; ++r)
          for (uint32_t c = 0; c < w; ++c) owner[size_t((y + r) & 511) * 1024 + ((x + c) & 1023)] = id;
      } else if (op < 6) {
        const uint32_t w = 1 + below(40), h = 1 + below(40);
        hd_texture_pack_invalidate(&f.pack, x, y, w, h);
        for (uint32_t r = 0; r < h; ++r)
          for (uint32_t c = 0; c < w; ++c) owner[size_t((y + r) & 511) * 1024 + ((x + c) & 1023)] = 0;
      } else if (op < 7) {
        hd_texture_pack_invalidate(&f.pack, x, y, 1, 1);
        owner[size_t(y) * 1024 + x] = 0;
      } else {
        // A 15-bit draw on a random page, possibly wrapping in u and v.
        // Half of them aimed at the corner of a recent upload.
        uint16_t px = uint16_t(below(16) * 64), py = uint16_t(below(2) * 256);
        uint8_t u0 = uint8_t(below(256)), u1 = uint8_t(below(2) ? u0 + below(40) : below(256));
        uint8_t v0 = uint8_t(below(256)), v1 = uint8_t(below(2) ? v0 + below(40) : below(256));
        if (!uploads.empty() && below(2)) {
          const Known& k = std::prev(uploads.end(), 1 + below(uint32_t(std::min<size_t>(uploads.size(), 8))))->second;
          px = uint16_t(k.x & ~63u);
          py = uint16_t(k.y & 256);
          u0 = uint8_t(k.x - px + below(6));
          v0 = uint8_t(k.y - py + below(6));
          u1 = uint8_t(u0 + below(12));
          v1 = uint8_t(v0 + below(12));
        }
        const HdTextureDrawQuery q = f.query(px, py, 2, u0, u1, v0, v1);
        std::vector<uint32_t> us, vs;
        for (uint32_t u = u0;; u = (u + 1) & 255) {
          us.push_back(u);
          if (u == u1) break;
        }
        for (uint32_t v = v0;; v = (v + 1) & 255) {
          vs.push_back(v);
          if (v == v1) break;
        }
        uint64_t only = owner[size_t((py + v0) & 511) * 1024 + ((px + u0) & 1023)];
        for (uint32_t v : vs)
          for (uint32_t u : us)
            if (owner[size_t((py + v) & 511) * 1024 + ((px + u) & 1023)] != only) only = 0;
        // Another upload with the same key could cover too: the model
        // answers by upload, so unique keys keep it exact.
        const bool want = only != 0 && uploads.at(only).entry;
        HdTextureMatch m{};
        const int got = f.match(q, &m);
        ASSERT_EQ(got, want ? 1 : 0) << "seed " << seed << " step " << step;
        if (!want) continue;
        ++matched;
        const Known& k = uploads.at(only);
        EXPECT_EQ(m.upload_id, only);
        EXPECT_EQ(m.texture_hash, k.key);
        EXPECT_EQ(m.origin_u, uint16_t(((px + u0) - k.x) & 1023));
        EXPECT_EQ(m.origin_v, uint16_t(((py + v0) - k.y) & 511));
      }
    }
    EXPECT_GT(matched, 5) << "seed " << seed;  // the run reaches real matches
  }
}

}  // namespace
