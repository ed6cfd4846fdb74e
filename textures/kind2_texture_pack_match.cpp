// Which replacement pieces of a kind-2 pack cover a textured draw. A draw
// may be covered by several: parts of tracked uploads named by texupload
// entries (found by the upload's source hash) and regions of the texture
// page named by texpage entries (found by hashing the region's words now).
// The answer lists every piece once, in a fixed order, so the facade can
// decode them and compose one image.
//
// Matching hashes VRAM, so it keeps two caches: page-region hashes (the
// memo, up to "MaxHashCacheEntries") and whole answers (256). Tracking
// empties or prunes both whenever VRAM changes under them. Hard budgets
// (4,096 candidate entries, 4,096 page placements, 4 MiB hashed, 256
// pieces) bound any one query; a query over budget answers -1, once noted.
//
// Texel coordinates are relative to the draw's texture page; t is the
// number of texels per VRAM word (4 P4, 2 P8, 1 C16). Runs on the thread
// that executes draws, without a lock, like tracking.
#include <algorithm>
#include <cstring>

#include "textures/kind2_texture_pack_internal.h"

namespace {

constexpr uint32_t kMaxCandidates = 4096;  // entries looked at, both phases
constexpr uint32_t kMaxPlacements = 4096;  // page placements over the draw
constexpr uint64_t kMaxHashedBytes = 4u << 20;
constexpr size_t kMaxCollected = 256;  // pieces before deduplication
constexpr size_t kMaxPieces = 64;      // pieces an answer may hold
constexpr size_t kMatchCacheSize = 256;
const char* const kBudgetNote = "page candidate geometry/hash budget exceeded";

uint64_t packed(const Kind2Rect& r) {
  return uint64_t(r.x) << 48 | uint64_t(r.y) << 32 | uint64_t(r.width) << 16 | r.height;
}

Kind2MatchQuery query_key(const HdTextureDrawQuery& q, bool semi_transparent) {
  Kind2MatchQuery k;
  k.vram = q.vram;
  k.texpage_x = q.texpage_x;
  k.texpage_y = q.texpage_y;
  k.clut_x = q.clut_x;
  k.clut_y = q.clut_y;
  k.mode = q.mode;
  k.u_min = q.u_min;
  k.u_max = q.u_max;
  k.v_min = q.v_min;
  k.v_max = q.v_max;
  k.semi_transparent = semi_transparent;
  k.page = uint64_t(q.texpage_x) << 48 | uint64_t(q.texpage_y) << 32 | uint64_t(q.clut_x) << 16 | q.clut_y;
  k.box = uint64_t(q.mode) << 40 | uint64_t(q.u_min) << 32 | uint64_t(q.u_max) << 24 | uint64_t(q.v_min) << 16 |
          uint64_t(q.v_max) << 8 | uint64_t(semi_transparent);
  return k;
}

// The entry's palette hash is that of the draw's CLUT. A partial range is
// hashed from the CLUT's start, not from its first index, as the layout's
// names were made.
bool palette_matches(const Kind2TextureKey& k, const HdTextureDrawQuery& q) {
  if (q.mode == KIND2_C16) return k.palette_hash == 0;
  if (k.palette_max < k.palette_min || (q.mode == KIND2_P4 && k.palette_max > 15)) return false;
  if (q.clut_x > 1023 || q.clut_x % 16 || q.clut_y > 511) return false;
  const uint32_t full = q.mode == KIND2_P4 ? 15 : 255;
  uint32_t n;
  if (k.palette_min == 0 && k.palette_max == full) {
    n = std::min(full + 1, kKind2VramWidth - q.clut_x);
  } else {
    if (q.clut_x + k.palette_max > 1023) return false;
    n = uint32_t(k.palette_max) - k.palette_min + 1;
  }
  return kind2_hash_words_le(q.vram + size_t(q.clut_y) * kKind2VramWidth + q.clut_x, n) == k.palette_hash;
}

// The page region's hash, from the memo or taken now (and remembered).
uint64_t region_hash(Kind2TexturePack& pack, const HdTextureDrawQuery& q, const Kind2Rect& r, const uint64_t* known) {
  if (known) return *known;
  const uint64_t h = kind2_hash_rect(q.vram, q.vram_words, uint16_t(r.x), uint16_t(r.y), uint16_t(r.width),
                                     uint16_t(r.height));
  Kind2HashCache& memo = pack.hash_cache;
  if (pack.hash_cache_limit == 0) return h;
  if (memo.entries.size() >= pack.hash_cache_limit) {
    const Kind2RectHash& old = memo.entries.front();
    memo.index.erase({old.vram, packed(old.rect)});
    memo.entries.pop_front();
  }
  memo.entries.push_back({r, h, q.vram});
  memo.index.emplace(Kind2RectHashKey{q.vram, packed(r)}, h);
  return h;
}

Kind2TextureMatch piece(const Kind2TexturePack& pack, uint32_t pos, int32_t region_u, int32_t region_v, int32_t left,
                        int32_t top, int32_t right, int32_t bottom) {
  const Kind2TextureEntry& e = pack.entries[pos];
  Kind2TextureMatch m{};
  m.key = e.key;
  m.entry = uint64_t(pos) + 1;
  m.image_path = e.path.c_str();
  m.region_u = region_u;
  m.region_v = region_v;
  m.region_width = e.key.width;
  m.region_height = e.key.height;
  m.covered_u = left;
  m.covered_v = top;
  m.covered_width = int16_t(right - left);
  m.covered_height = int16_t(bottom - top);
  return m;
}

// The same replacement of the same texels, whatever file says so.
bool same_piece(const Kind2TextureMatch& a, const Kind2TextureMatch& b) {
  const Kind2TextureKey &x = a.key, &y = b.key;
  return x.kind == y.kind && x.format == y.format && x.hash == y.hash && x.palette_hash == y.palette_hash &&
         x.palette_min == y.palette_min && x.palette_max == y.palette_max && a.region_u == b.region_u &&
         a.region_v == b.region_v && a.region_width == b.region_width && a.region_height == b.region_height &&
         a.covered_u == b.covered_u && a.covered_v == b.covered_v && a.covered_width == b.covered_width &&
         a.covered_height == b.covered_height;
}

// Texpage pieces first (a page region beats an upload), then larger ones,
// then by entry and position.
bool piece_before(const Kind2TextureMatch& a, const Kind2TextureMatch& b) {
  if (a.key.kind != b.key.kind) return a.key.kind == KIND2_TEXPAGE;
  const uint32_t area_a = uint32_t(a.region_width) * a.region_height, area_b = uint32_t(b.region_width) * b.region_height;
  if (area_a != area_b) return area_a > area_b;
  if (a.entry != b.entry) return a.entry < b.entry;
  if (a.covered_v != b.covered_v) return a.covered_v < b.covered_v;
  return a.covered_u < b.covered_u;
}

// The pieces over R, collected in the order the phases meet them; false
// when a budget ran out.
bool collect(Kind2TexturePack& pack, const HdTextureDrawQuery& q, const Kind2Rect& R,
             std::vector<Kind2TextureMatch>& out) {
  const int32_t t = int32_t(kind2_texels_per_word(q.mode));
  const int32_t px = q.texpage_x, py = q.texpage_y;
  const int32_t u_min = q.u_min, u_end = int32_t(q.u_max) + 1, v_min = q.v_min, v_end = int32_t(q.v_max) + 1;
  uint32_t candidates = 0;

  // Texupload entries: intact regions of uploads whose source hash names one.
  const Kind2HashIndex& uploads_by_hash = pack.upload_index[q.mode];
  for (const Kind2Upload& u : pack.uploads) {
    if (!kind2_intersects(u.rect, R)) continue;
    Kind2Source& s = *u.source;
    s.used = 1;  // a texture drawn from is not merged with a later upload
    auto found = uploads_by_hash.find(s.hash);
    if (found == uploads_by_hash.end()) continue;
    const int32_t sx = int32_t(s.rect.x), sy = int32_t(s.rect.y);
    const int32_t ux = int32_t(u.rect.x), uy = int32_t(u.rect.y);
    for (uint32_t pos : found->second) {
      if (++candidates > kMaxCandidates) return false;
      const Kind2TextureKey& k = pack.entries[pos].key;
      if (k.source_width != s.rect.width || k.source_height != s.rect.height) continue;
      const Kind2Rect region{s.rect.x + k.offset_x / uint32_t(t), s.rect.y + k.offset_y, k.width / uint32_t(t), k.height};
      if (!kind2_intersects(region, R)) continue;
      if (out.size() >= kMaxCollected) return false;
      if (!palette_matches(k, q)) continue;
      const int32_t ru = k.offset_x + t * (sx - px), rv = k.offset_y + (sy - py);
      const int32_t left = std::max({u_min, ru, t * (ux - px)});
      const int32_t top = std::max({v_min, rv, uy - py});
      const int32_t right = std::min({ru + int32_t(k.width), t * (ux + int32_t(u.rect.width) - px), u_end});
      const int32_t bottom = std::min({rv + int32_t(k.height), v_end, uy + int32_t(u.rect.height) - py});
      if (left < right && top < bottom) out.push_back(piece(pack, pos, ru, rv, left, top, right, bottom));
    }
  }

  // Texpage entries: each placement over the draw is hashed where it lies.
  uint32_t placements = 0;
  uint64_t hashed = 0;
  for (const auto& [placement, g] : pack.page_index[q.mode]) {
    const Kind2Rect r{uint32_t(px) + g.offset_x / uint32_t(t), uint32_t(py) + g.offset_y, g.width / uint32_t(t),
                      g.height};
    if (!kind2_intersects(r, R)) continue;
    ++placements;
    const uint64_t* known = nullptr;
    if (!pack.hash_cache.index.empty()) {
      auto m = pack.hash_cache.index.find({q.vram, packed(r)});
      if (m != pack.hash_cache.index.end()) known = &m->second;
    }
    if (!known) hashed += 2ull * r.width * r.height;
    if (placements > kMaxPlacements || hashed > kMaxHashedBytes) return false;
    auto found = g.by_hash.find(region_hash(pack, q, r, known));
    if (found == g.by_hash.end()) continue;
    const int32_t gx = int32_t(g.offset_x), gy = int32_t(g.offset_y);
    for (uint32_t pos : found->second) {
      if (++candidates > kMaxCandidates) return false;
      if (out.size() >= kMaxCollected) return false;
      const Kind2TextureKey& k = pack.entries[pos].key;
      if (!palette_matches(k, q)) continue;
      const int32_t left = std::max({u_min, gx, t * (int32_t(r.x) - px)});
      const int32_t top = std::max(v_min, gy);
      const int32_t right = std::min({t * (int32_t(r.x + r.width) - px), u_end, int32_t(k.width) + gx});
      const int32_t bottom = std::min({gy + int32_t(g.height), v_end, int32_t(k.height) + gy});
      if (left < right && top < bottom) out.push_back(piece(pack, pos, gx, gy, left, top, right, bottom));
    }
  }
  return true;
}

// The answer for a query the cache does not hold.
int answer(Kind2TexturePack& pack, const HdTextureDrawQuery& q, const Kind2Rect& R, bool s,
           std::vector<Kind2TextureMatch>& kept) {
  std::vector<Kind2TextureMatch> found;
  if (!collect(pack, q, R, found)) {
    if (!pack.page_budget_noted) {
      kind2_note(pack, kBudgetNote);
      pack.page_budget_noted = true;
    }
    return -1;
  }
  if (found.empty()) return 0;
  // Files that differ only in "ST" describe one piece: the one whose marker
  // matches the draw wins, else the first.
  for (const Kind2TextureMatch& m : found) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Kind2TextureMatch& k) { return same_piece(k, m); });
    if (same == kept.end())
      kept.push_back(m);
    else if ((m.key.semi_transparent != 0) == s && (same->key.semi_transparent != 0) != s)
      *same = m;
  }
  if (kept.size() > kMaxPieces) {
    kept.clear();
    return -1;
  }
  for (const Kind2TextureMatch& m : kept) {
    if (pack.entries[m.entry - 1].ambiguous) {
      kept.clear();
      return 2;
    }
  }
  std::stable_sort(kept.begin(), kept.end(), piece_before);
  return 1;
}

int hand_out(const std::vector<Kind2TextureMatch>& pieces, int result, Kind2TextureMatch* out, size_t capacity,
             size_t* out_count) {
  if (capacity < pieces.size()) return -1;
  if (!pieces.empty()) std::memcpy(out, pieces.data(), pieces.size() * sizeof(Kind2TextureMatch));
  *out_count = pieces.size();
  return result;
}

}  // namespace

bool kind2_query_rect(const HdTextureDrawQuery* q, Kind2Rect* out) {
  if (!q || !out || !q->vram || q->vram_words < kKind2VramWords || q->mode > KIND2_C16) return false;
  if (q->u_max < q->u_min || q->v_max < q->v_min) return false;
  if (q->texpage_x % 64 || q->texpage_x >= kKind2VramWidth || (q->texpage_y != 0 && q->texpage_y != 256)) return false;
  if ((q->mode == KIND2_P8 && q->texpage_x + 128 > 1024) || (q->mode == KIND2_C16 && q->texpage_x + 256 > 1024))
    return false;
  const uint32_t t = kind2_texels_per_word(q->mode);
  const Kind2Rect r{q->texpage_x + q->u_min / t, q->texpage_y + uint32_t(q->v_min), q->u_max / t + 1 - q->u_min / t,
                    uint32_t(q->v_max) - q->v_min + 1};
  if (!r.width || !r.height || r.x + r.width > kKind2VramWidth || r.y + r.height > kKind2VramHeight) return false;
  *out = r;
  return true;
}

void kind2_forget_hashes(Kind2TexturePack& pack, const Kind2Rect& piece) {
  Kind2HashCache& memo = pack.hash_cache;
  if (memo.entries.empty()) return;
  auto gone = std::remove_if(memo.entries.begin(), memo.entries.end(), [&](const Kind2RectHash& e) {
    if (!kind2_intersects(e.rect, piece)) return false;
    memo.index.erase({e.vram, packed(e.rect)});
    return true;
  });
  memo.entries.erase(gone, memo.entries.end());
}

void kind2_forget_matches(Kind2TexturePack& pack, const Kind2Rect& piece) {
  auto& cache = pack.match_cache;
  if (cache.empty()) return;
  cache.erase(std::remove_if(cache.begin(), cache.end(),
                             [&](const Kind2MatchCache& c) {
                               const Kind2MatchQuery& q = c.query;
                               const uint32_t page_words = q.mode == KIND2_P4 ? 64 : q.mode == KIND2_P8 ? 128 : 256;
                               if (kind2_intersects({q.texpage_x, q.texpage_y, page_words, 256}, piece)) return true;
                               if (q.mode == KIND2_C16 || q.clut_x >= kKind2VramWidth) return false;
                               const uint32_t clut = std::min(q.mode == KIND2_P4 ? 16u : 256u, kKind2VramWidth - q.clut_x);
                               return kind2_intersects({q.clut_x, q.clut_y, clut, 1}, piece);
                             }),
              cache.end());
}

void kind2_pack_clear_lookup_cache(Kind2TexturePack* pack) {
  if (!pack) return;
  pack->hash_cache.entries.clear();
  pack->hash_cache.index.clear();
  pack->match_cache.clear();
}

int kind2_pack_match_parts(Kind2TexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                           Kind2TextureMatch* out, size_t capacity, size_t* out_count) {
  if (!out_count) return -1;
  *out_count = 0;
  if (!pack || !query || (!out && capacity)) return -1;
  Kind2Rect R;
  if (!kind2_query_rect(query, &R)) return 0;
  const bool s = semi_transparent != 0;
  try {
    const Kind2MatchQuery key = query_key(*query, s);
    for (const Kind2MatchCache& c : pack->match_cache)
      if (c.query.same(key)) return hand_out(c.pieces, c.result, out, capacity, out_count);
    Kind2MatchCache fresh;
    fresh.query = key;
    fresh.vram_words = query->vram_words;
    fresh.result = answer(*pack, *query, R, s, fresh.pieces);
    // A caller with too little room still leaves the real answer cached.
    pack->match_cache.push_back(std::move(fresh));
    if (pack->match_cache.size() > kMatchCacheSize) pack->match_cache.pop_front();
    const Kind2MatchCache& c = pack->match_cache.back();
    return hand_out(c.pieces, c.result, out, capacity, out_count);
  } catch (...) {
    *out_count = 0;
    return -1;
  }
}

int kind2_pack_match_draw(Kind2TexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                          Kind2TextureMatch* out) {
  if (!out) return -1;
  *out = {};
  if (!pack || !query) return -1;
  Kind2TextureMatch pieces[kMaxPieces] = {};
  size_t n = 0;
  const int r = kind2_pack_match_parts(pack, query, semi_transparent, pieces, kMaxPieces, &n);
  if (r != 1) return r;
  const Kind2TextureMatch* cover = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const Kind2TextureMatch& m = pieces[i];
    if (query->u_min >= m.covered_u && query->v_min >= m.covered_v && query->u_max < m.covered_u + m.covered_width &&
        query->v_max < m.covered_v + m.covered_height) {
      if (cover) return 2;
      cover = &m;
    }
  }
  if (!cover) return 0;
  *out = *cover;
  return 1;
}

int kind2_pack_match(Kind2TexturePack* pack, const HdTextureDrawQuery* query, Kind2TextureMatch* out) {
  return kind2_pack_match_draw(pack, query, 0, out);
}
