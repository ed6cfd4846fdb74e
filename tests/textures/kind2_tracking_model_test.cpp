// Kind-2 tracking against a model, over random runs with fixed seeds:
// uploads of known textures, unknown uploads, fills and single-word writes
// (some wrapping at the VRAM edges), VRAM copies, injected allocation
// failures, and draw queries in every colour mode. Beside the VRAM array
// the model keeps, for every word, which texture word it holds (copies
// carry that along) and when it was last written. After every step:
// - every tracked region holds exactly its source's words, and no word of
//   it was written after the source was captured;
// - the pack's counts and bounds hold;
// - every piece a query returns covers texels that really hold what its
//   entry names: a texupload piece the named texture's words at the place
//   the piece implies, a texpage piece a region with the named hash, and
//   the palette the entry names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

#include "tests/textures/kind2_fixture.h"

namespace {

struct Texture {
  uint32_t width, height;
  std::vector<uint16_t> words;
};

struct Word {
  int32_t texture = -1;  // -1: not a known texture's word
  uint16_t dx = 0, dy = 0;
  uint64_t stamp = 0;  // step of the last write
};

constexpr Kind2Rect kP4Clut{0, 480, 16, 1};
constexpr Kind2Rect kP8Clut{512, 481, 256, 1};

class Model {
 public:
  explicit Model(uint32_t seed) : rng_(seed) {
    const uint32_t sizes[][2] = {{16, 16}, {32, 8}, {8, 32}, {64, 32}, {4, 4}, {16, 64}};
    for (const auto& s : sizes) {
      Texture t{s[0], s[1], {}};
      for (uint32_t i = 0; i < s[0] * s[1]; ++i) t.words.push_back(uint16_t(rng_()));
      textures_.push_back(std::move(t));
    }
    Kind2TextureConfig& c = f_.p().config;
    c.max_vram_write_splits = uint16_t(rng_() % 4);
    c.max_vram_write_coalesce_width = uint16_t(std::array<int, 3>{0, 16, 64}[rng_() % 3]);
    c.max_vram_write_coalesce_height = uint16_t(std::array<int, 3>{0, 16, 64}[rng_() % 3]);
    c.convert_copies_to_writes = rng_() % 2;
    f_.p().hash_cache_limit = std::array<uint64_t, 3>{0, 8, 256}[rng_() % 3];
    f_.p().snapshot_budget = std::array<uint64_t, 2>{64u << 20, 48u << 10}[rng_() % 2];
    // The palettes, then the entries: every texture under several names.
    write_unknown(kP4Clut);
    write_unknown(kP8Clut);
    for (const Kind2Rect& r : {kP4Clut, kP8Clut})
      for (uint32_t x = r.x; x < r.x + r.width; ++x) palettes_.push_back(f_.at(x, r.y));
    const uint64_t p4 = kind2_hash_words_le(&f_.at(kP4Clut.x, kP4Clut.y), 16);
    const uint64_t p8 = kind2_hash_words_le(&f_.at(kP8Clut.x, kP8Clut.y), 256);
    for (uint32_t i = 0; i < textures_.size(); ++i) {
      const Texture& t = textures_[i];
      const uint64_t hash = kind2_hash_words_le(t.words.data(), t.words.size());
      by_hash_[hash] = i;
      Kind2TextureKey k{};
      k.hash = hash;
      k.source_width = uint16_t(t.width);
      k.source_height = uint16_t(t.height);
      k.format = KIND2_C16;
      k.width = uint16_t(t.width);
      k.height = uint16_t(t.height);
      f_.add(k);
      Kind2TextureKey part = k;
      part.offset_x = 1;
      part.offset_y = 1;
      part.width = uint16_t(t.width / 2);
      part.height = uint16_t(t.height / 2);
      f_.add(part);
      Kind2TextureKey page = k;
      page.kind = KIND2_TEXPAGE;
      page.source_width = page.source_height = 256;
      f_.add(page);
      for (uint8_t format : {KIND2_P4, KIND2_P8}) {
        Kind2TextureKey pal = k;
        pal.format = format;
        pal.width = uint16_t(t.width * kind2_texels_per_word(format));
        pal.palette_hash = format == KIND2_P4 ? p4 : p8;
        pal.palette_max = format == KIND2_P4 ? 15 : 255;
        f_.add(pal);
      }
    }
  }

  void step() {
    ++now_;
    const uint64_t generation = f_.p().tracking_generation;
    const bool fail = rng_() % 40 == 0;
    if (fail) kind2_tracking_fail_allocation(int(rng_() % 3));
    const uint32_t op = rng_() % 100;
    if (op < 35)
      upload_texture();
    else if (op < 45)
      upload_unknown();
    else if (op < 60)
      fill();
    else if (op < 70)
      pixel();
    else if (op < 85)
      copy();
    else if (op < 90)
      palette();
    else if (op < 91)
      kind2_pack_reset_tracking(f_.pack.get());
    const bool failed = kind2_tracking_fail_allocation(-1) < 0 && fail;
    note_new_sources();
    if (failed) check_dropped(generation);
    check_tracking();
    // New queries, then every recent one again, which the caches answer
    // unless this step's writes dropped the answer.
    for (int i = 0; i < 2; ++i) query();
    for (const HdTextureDrawQuery& q : recent_) ask(q);
  }

  uint64_t pieces_checked() const { return pieces_; }
  uint64_t most_uploads() const { return most_uploads_; }
  uint64_t failures() const { return failures_; }

 private:
  uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
  Word& word(uint32_t x, uint32_t y) { return words_[size_t(y % 512) * 1024 + x % 1024]; }

  void write_unknown(const Kind2Rect& r) {
    for (uint32_t y = r.y; y < r.y + r.height; ++y)
      for (uint32_t x = r.x; x < r.x + r.width; ++x) {
        f_.at(x, y) = uint16_t(rng_());
        word(x, y) = {-1, 0, 0, now_};
      }
  }
  void track(const Kind2Rect& r) {
    kind2_pack_track_upload(f_.pack.get(), r.x, r.y, r.width, r.height, f_.vram.data(), f_.vram.size());
  }

  // A known texture, often at a texture page's origin, often next to the
  // last upload (where the pack may merge them).
  void upload_texture() {
    const uint32_t i = below(uint32_t(textures_.size()));
    const Texture& t = textures_[i];
    uint32_t x, y;
    const uint32_t where = below(10);
    if (where < 3) {
      x = below(16) * 64;
      y = below(2) * 256;
    } else if (where < 5 && !f_.p().uploads.empty()) {
      const Kind2Rect& last = f_.p().uploads.back().rect;
      x = below(2) ? last.x + last.width : last.x;
      y = x == last.x ? last.y + last.height : last.y;
    } else {
      x = below(1024);
      y = below(512);
    }
    if (x + t.width > 1024) x = 1024 - t.width;
    if (y + t.height > 512) y = 512 - t.height;
    kind2_pack_invalidate(f_.pack.get(), x, y, t.width, t.height);
    for (uint32_t dy = 0; dy < t.height; ++dy)
      for (uint32_t dx = 0; dx < t.width; ++dx) {
        f_.at(x + dx, y + dy) = t.words[dy * t.width + dx];
        word(x + dx, y + dy) = {int32_t(i), uint16_t(dx), uint16_t(dy), now_};
      }
    track({x, y, t.width, t.height});
  }
  void upload_unknown() {
    const uint32_t w = 1 + below(48), h = 1 + below(48);
    const Kind2Rect r{below(1024 - w + 1), below(512 - h + 1), w, h};
    kind2_pack_invalidate(f_.pack.get(), r.x, r.y, r.width, r.height);
    write_unknown(r);
    track(r);
  }
  // A draw's or fill's rectangle, which may wrap at the edges.
  void fill() {
    const uint32_t x = below(1024), y = below(512), w = 1 + below(64), h = 1 + below(64);
    kind2_pack_invalidate(f_.pack.get(), x, y, w, h);
    const uint16_t value = uint16_t(rng_());
    for (uint32_t dy = 0; dy < h; ++dy)
      for (uint32_t dx = 0; dx < w; ++dx) {
        f_.vram[size_t((y + dy) % 512) * 1024 + (x + dx) % 1024] = value;
        word(x + dx, y + dy) = {-1, 0, 0, now_};
      }
  }
  void pixel() {
    const uint32_t x = below(1024), y = below(512);
    kind2_pack_invalidate(f_.pack.get(), x, y, 1, 1);
    f_.at(x, y) ^= 0x5A5A;
    word(x, y) = {-1, 0, 0, now_};
  }
  // A word of a palette changes, or both palettes are written back.
  void palette() {
    const Kind2Rect& clut = below(2) ? kP4Clut : kP8Clut;
    if (below(3)) {
      const uint32_t x = clut.x + below(clut.width);
      kind2_pack_invalidate(f_.pack.get(), x, clut.y, 1, 1);
      f_.at(x, clut.y) ^= 0x0101;
      word(x, clut.y) = {-1, 0, 0, now_};
      return;
    }
    size_t i = 0;
    for (const Kind2Rect& r : {kP4Clut, kP8Clut}) {
      kind2_pack_invalidate(f_.pack.get(), r.x, r.y, r.width, 1);
      for (uint32_t x = r.x; x < r.x + r.width; ++x) {
        f_.at(x, r.y) = palettes_[i++];
        word(x, r.y) = {-1, 0, 0, now_};
      }
    }
  }

  // As the GPU does: begin, the copy itself, end; a refused begin means
  // the destination is invalidated.
  void copy() {
    const uint32_t w = 1 + below(64), h = 1 + below(64);
    const uint32_t sx = below(1024 - w + 1), sy = below(512 - h + 1);
    uint32_t dx = below(1024 - w + 1), dy = below(512 - h + 1);
    if (below(4) == 0 && !f_.p().uploads.empty()) {  // into a tracked region
      const Kind2Rect& u = f_.p().uploads[below(uint32_t(f_.p().uploads.size()))].rect;
      dx = std::min(u.x + below(u.width), 1024 - w);
      dy = std::min(u.y + below(u.height), 512 - h);
    }
    const int armed =
        kind2_pack_begin_copy(f_.pack.get(), sx, sy, dx, dy, w, h, f_.vram.data(), f_.vram.size());
    if (!armed) kind2_pack_invalidate(f_.pack.get(), dx, dy, w, h);
    std::vector<uint16_t> values;
    std::vector<Word> from;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        values.push_back(f_.at(sx + x, sy + y));
        from.push_back(word(sx + x, sy + y));
      }
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        f_.at(dx + x, dy + y) = values[y * w + x];
        Word& to = word(dx + x, dy + y);
        to = from[y * w + x];
        to.stamp = now_;
      }
    if (armed) kind2_pack_end_copy(f_.pack.get(), f_.vram.data(), f_.vram.size());
  }

  // Every source the pack made in this step was captured now. The model
  // keeps them alive so an address is never seen twice.
  void note_new_sources() {
    for (const Kind2SourceRef& s : f_.p().sources)
      if (captured_.emplace(s.get(), now_).second) kept_.push_back(s);
  }

  // An allocation failed inside an invalidation of this step: everything
  // tracked before it was dropped, so only regions captured since remain.
  void check_dropped(uint64_t generation) {
    ++failures_;
    ASSERT_GT(f_.p().tracking_generation, generation) << "step " << now_;
    ASSERT_TRUE(f_.p().page_sources.empty()) << "step " << now_;
    for (const Kind2Upload& u : f_.p().uploads)
      ASSERT_EQ(captured_.at(u.source.get()), now_) << "step " << now_ << ": an upload outlived the failure";
  }

  void check_tracking() {
    const Kind2TexturePack& p = f_.p();
    ASSERT_LE(p.uploads.size(), kKind2MaxUploads);
    ASSERT_LE(p.sources.size(), kKind2MaxSources);
    most_uploads_ = std::max<uint64_t>(most_uploads_, p.uploads.size());
    uint64_t bytes = 0;
    std::set<const Kind2Source*> queued;
    for (const Kind2SourceRef& s : p.sources) {
      bytes += 2ull * s->rect.width * s->rect.height;
      queued.insert(s.get());
    }
    ASSERT_EQ(p.snapshot_bytes, bytes);
    ASSERT_LE(p.snapshot_bytes, p.snapshot_budget);
    for (const Kind2Upload& u : p.uploads) {
      const Kind2Source& s = *u.source;
      ASSERT_TRUE(queued.count(&s));
      ASSERT_TRUE(kind2_contains(s.rect, u.rect));
      ASSERT_TRUE(kind2_contains({0, 0, 1024, 512}, u.rect));
      ASSERT_EQ(s.hash, kind2_hash_words_le(s.words.data(), s.words.size()));
      const uint64_t taken = captured_.at(&s);
      for (uint32_t y = u.rect.y; y < u.rect.y + u.rect.height; ++y)
        for (uint32_t x = u.rect.x; x < u.rect.x + u.rect.width; ++x) {
          // Plain tests first: this loop sees every tracked word every step.
          if (f_.at(x, y) != s.words[(y - s.rect.y) * s.rect.width + (x - s.rect.x)])
            FAIL() << "step " << now_ << " word " << x << ", " << y << " differs from its source";
          if (word(x, y).stamp > taken)
            FAIL() << "step " << now_ << " word " << x << ", " << y << " written after its source was taken";
        }
    }
  }

  void query() {
    HdTextureDrawQuery q{};
    const uint8_t mode = uint8_t(below(3));
    const uint32_t page_limit = mode == KIND2_P4 ? 16 : mode == KIND2_P8 ? 15 : 13;
    if (!f_.p().uploads.empty() && below(3)) {  // the page of a tracked region
      const Kind2Rect& u = f_.p().uploads[below(uint32_t(f_.p().uploads.size()))].rect;
      q = f_.query(uint16_t(std::min(u.x / 64, page_limit - 1) * 64), uint16_t(u.y / 256 * 256), mode, 0, 0, 0, 0);
    } else {
      q = f_.query(uint16_t(below(page_limit) * 64), uint16_t(below(2) * 256), mode, 0, 0, 0, 0);
    }
    // Often from the page's corner, where page-origin textures lie.
    const bool corner = below(2);
    q.u_min = uint8_t(corner ? below(8) : below(256));
    q.u_max = uint8_t(std::min<uint32_t>(255, q.u_min + below(96)));
    q.v_min = uint8_t(corner ? below(8) : below(256));
    q.v_max = uint8_t(std::min<uint32_t>(255, q.v_min + below(96)));
    const Kind2Rect& clut = mode == KIND2_P4 ? kP4Clut : kP8Clut;
    q.clut_x = uint16_t(clut.x);
    q.clut_y = uint16_t(clut.y);
    if (recent_.size() < 16)
      recent_.push_back(q);
    else
      recent_[below(16)] = q;
    ask(q);
  }

  void ask(const HdTextureDrawQuery& q) {
    std::vector<Kind2TextureMatch> got;
    if (f_.match(q, got, int(below(2))) != 1) return;
    for (const Kind2TextureMatch& m : got) check_piece(q, m);
  }

  void check_piece(const HdTextureDrawQuery& q, const Kind2TextureMatch& m) {
    ++pieces_;
    const Kind2TextureKey& k = m.key;
    const int32_t t = int32_t(kind2_texels_per_word(q.mode));
    SCOPED_TRACE(testing::Message() << "step " << now_ << " entry " << m.entry);
    // Inside the draw's box and the entry's region.
    ASSERT_GT(m.covered_width, 0);
    ASSERT_GT(m.covered_height, 0);
    ASSERT_GE(m.covered_u, q.u_min);
    ASSERT_GE(m.covered_v, q.v_min);
    ASSERT_LE(m.covered_u + m.covered_width, q.u_max + 1);
    ASSERT_LE(m.covered_v + m.covered_height, q.v_max + 1);
    ASSERT_GE(m.covered_u, m.region_u);
    ASSERT_GE(m.covered_v, m.region_v);
    ASSERT_LE(m.covered_u + m.covered_width, m.region_u + m.region_width);
    ASSERT_LE(m.covered_v + m.covered_height, m.region_v + m.region_height);
    if (q.mode != KIND2_C16) {
      const uint32_t n = q.mode == KIND2_P4 ? 16 : 256;
      ASSERT_EQ(kind2_hash_words_le(&f_.at(q.clut_x, q.clut_y), n), k.palette_hash);
    }
    if (k.kind == KIND2_TEXPAGE) {
      ASSERT_EQ(f_.hash_of({uint32_t(q.texpage_x + m.region_u / t), uint32_t(q.texpage_y + m.region_v),
                            uint32_t(m.region_width / t), m.region_height}),
                k.hash);
      return;
    }
    // The upload the piece came from began where its region implies.
    const int32_t sx = q.texpage_x + (m.region_u - k.offset_x) / t, sy = q.texpage_y + m.region_v - k.offset_y;
    const int32_t texture = by_hash_.at(k.hash);
    for (int32_t v = m.covered_v; v < m.covered_v + m.covered_height; ++v)
      for (int32_t wx = q.texpage_x + m.covered_u / t; wx <= q.texpage_x + (m.covered_u + m.covered_width - 1) / t;
           ++wx) {
        const int32_t wy = q.texpage_y + v;
        const Word& w = word(uint32_t(wx), uint32_t(wy));
        ASSERT_EQ(w.texture, texture) << "word " << wx << ", " << wy;
        ASSERT_EQ(w.dx, wx - sx) << "word " << wx << ", " << wy;
        ASSERT_EQ(w.dy, wy - sy) << "word " << wx << ", " << wy;
      }
  }

  std::mt19937 rng_;
  Kind2Fixture f_;
  std::vector<Texture> textures_;
  std::map<uint64_t, int32_t> by_hash_;
  std::vector<Word> words_ = std::vector<Word>(kKind2VramWords);
  std::vector<uint16_t> palettes_;  // as first written, P4 then P8
  std::vector<HdTextureDrawQuery> recent_;
  std::map<const Kind2Source*, uint64_t> captured_;
  std::vector<Kind2SourceRef> kept_;
  uint64_t now_ = 0, pieces_ = 0, most_uploads_ = 0, failures_ = 0;
};

TEST(Kind2TrackingModel, RandomRunsAgreeWithTheModel) {
  uint64_t pieces = 0, failures = 0;
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Model m(seed);
    for (int i = 0; i < 600 && !testing::Test::HasFatalFailure(); ++i) m.step();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_GT(m.most_uploads(), 10u) << "the run kept enough tracked to test";
    pieces += m.pieces_checked();
    failures += m.failures();
  }
  EXPECT_GT(pieces, 200u) << "queries found pieces to check";
  EXPECT_GT(failures, 0u) << "some injected failure met tracking";
}

}  // namespace
