// Fuzz target: the GPU writes and draws a game sends are the kind-2 pack's
// outside input. Any sequence of uploads, writes, copies, resets, option
// changes and draw queries, with any coordinates, leaves the tracking inside
// its bounds: no more than 8,192 uploads or sources, snapshots within the
// budget, every tracked region inside VRAM and its source and holding the
// source's words, every piece inside the draw's box.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "textures/kind2_texture_pack_internal.h"

namespace {

std::vector<uint16_t>& vram() {
  static std::vector<uint16_t> v(kKind2VramWords);
  return v;
}

uint16_t word_of(uint8_t seed, uint32_t dx, uint32_t dy) { return uint16_t(seed * 40503u + dx * 31u + dy * 977u); }

// Replacements for the 16 x 16 patterns of seeds 0 to 3, as uploads and as
// texture-page regions at a page's origin, in every colour mode.
void add_entries(Kind2TexturePack& pack) {
  std::vector<uint16_t> words(256);
  for (uint8_t seed = 0; seed < 4; ++seed) {
    for (uint32_t i = 0; i < 256; ++i) words[i] = word_of(seed, i % 16, i / 16);
    for (uint8_t format : {KIND2_P4, KIND2_P8, KIND2_C16}) {
      const uint32_t t = kind2_texels_per_word(format);
      Kind2TextureKey k{};
      k.hash = kind2_hash_words_le(words.data(), words.size());
      k.format = format;
      k.source_width = k.source_height = 16;
      k.width = uint16_t(16 * t);
      k.height = 16;
      k.palette_max = format == KIND2_P4 ? 15 : format == KIND2_P8 ? 255 : 0;
      k.palette_hash = format == KIND2_C16 ? 0 : seed;
      kind2_add_entry(pack, k, "upload");
      k.kind = KIND2_TEXPAGE;
      k.source_width = uint16_t(256 / t);
      k.source_height = 256;
      kind2_add_entry(pack, k, "page");
    }
  }
}

void check(const Kind2TexturePack& pack) {
  if (pack.uploads.size() > kKind2MaxUploads || pack.sources.size() > kKind2MaxSources) std::abort();
  uint64_t bytes = 0;
  for (const Kind2SourceRef& s : pack.sources) bytes += 2ull * s->rect.width * s->rect.height;
  if (bytes != pack.snapshot_bytes || bytes > pack.snapshot_budget) std::abort();
  size_t budget = 1 << 16;  // words compared per step
  for (const Kind2Upload& u : pack.uploads) {
    const Kind2Source& s = *u.source;
    if (!u.rect.width || !u.rect.height || !kind2_contains({0, 0, 1024, 512}, u.rect) ||
        !kind2_contains(s.rect, u.rect))
      std::abort();
    for (uint32_t y = u.rect.y; y < u.rect.y + u.rect.height && budget; ++y)
      for (uint32_t x = u.rect.x; x < u.rect.x + u.rect.width && budget; ++x, --budget)
        if (vram()[size_t(y) * 1024 + x] != s.words[(y - s.rect.y) * s.rect.width + (x - s.rect.x)]) std::abort();
  }
}

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// Each step is 12 bytes: an operation, four 16-bit values, three more bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint16_t>& v = vram();
  std::memset(v.data(), 0, v.size() * sizeof(uint16_t));
  Kind2TexturePack pack;
  add_entries(pack);
  for (size_t at = 0; at + 12 <= size; at += 12) {
    const uint8_t* p = data + at;
    const uint16_t a = u16(p + 1), b = u16(p + 3), c = u16(p + 5), d = u16(p + 7);
    const uint8_t e = p[9], f = p[10], g = p[11];
    switch (p[0] % 8) {
      case 0: {  // an upload lands where it fits, and is tracked as sent
        const uint32_t w = c % 1025, h = d % 513;
        if (uint32_t(a) + w <= 1024 && uint32_t(b) + h <= 512)
          for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) v[size_t(b + y) * 1024 + a + x] = word_of(e % 8, x, y);
        kind2_pack_track_upload(&pack, a, b, c, d, v.data(), v.size());
        break;
      }
      case 1: {  // a draw, fill or pixel write, wrapping at the edges
        const uint32_t w = c, h = d;
        kind2_pack_invalidate(&pack, a, b, w, h);
        if (w <= 1024 && h <= 512)
          for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) v[size_t((b + y) % 512) * 1024 + (a + x) % 1024] ^= uint16_t(e | 1);
        break;
      }
      case 2: {  // a copy, as the GPU runs one
        const uint32_t sx = a % 1024, sy = b % 512, dx = c % 1024, dy = d % 512, w = 1 + e % 64, h = 1 + f % 64;
        const int armed = kind2_pack_begin_copy(&pack, sx, sy, dx, dy, w, h, v.data(), g & 1 ? v.size() : 100);
        if (!armed) kind2_pack_invalidate(&pack, dx, dy, w, h);
        std::vector<uint16_t> tmp;
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x) tmp.push_back(v[size_t((sy + y) % 512) * 1024 + (sx + x) % 1024]);
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x) v[size_t((dy + y) % 512) * 1024 + (dx + x) % 1024] = tmp[y * w + x];
        if (armed || g & 2) kind2_pack_end_copy(&pack, v.data(), v.size());
        break;
      }
      case 3:
        kind2_pack_reset_tracking(&pack);
        break;
      case 4: {  // the pack's options, as config.yaml may set them
        pack.config.max_vram_write_splits = a % 5;
        pack.config.max_vram_write_coalesce_width = b % 64;
        pack.config.max_vram_write_coalesce_height = c % 64;
        pack.config.convert_copies_to_writes = d & 1;
        pack.hash_cache_limit = e % 5;
        if (f & 1 && pack.sources.empty()) pack.snapshot_budget = uint64_t(g) << 10;  // fixed once tracking starts
        break;
      }
      case 5:
        kind2_pack_clear_lookup_cache(&pack);
        break;
      default: {  // a textured draw with any fields
        HdTextureDrawQuery q{};
        q.texpage_x = a % 1024;
        q.texpage_y = b & 1 ? 256 : b % 512;
        q.mode = e % 4;
        q.u_min = uint8_t(c);
        q.u_max = uint8_t(c >> 8);
        q.v_min = uint8_t(d);
        q.v_max = uint8_t(d >> 8);
        q.clut_x = uint16_t(f * 16 + (g & 15));
        q.clut_y = uint16_t(g * 2);
        q.vram = v.data();
        q.vram_words = v.size();
        Kind2TextureMatch out[64];
        size_t n = 0;
        if (kind2_pack_match_parts(&pack, &q, g & 1, out, 64, &n) == 1) {
          for (size_t i = 0; i < n; ++i)
            if (out[i].covered_width <= 0 || out[i].covered_height <= 0 || out[i].covered_u < q.u_min ||
                out[i].covered_v < q.v_min || out[i].covered_u + out[i].covered_width > q.u_max + 1 ||
                out[i].covered_v + out[i].covered_height > q.v_max + 1)
              std::abort();
        }
        Kind2TextureMatch one;
        kind2_pack_match_draw(&pack, &q, g & 2, &one);
        break;
      }
    }
    check(pack);
    (void)kind2_pack_invalidation_changes(&pack, a, b, c, d);
  }
  return 0;
}
