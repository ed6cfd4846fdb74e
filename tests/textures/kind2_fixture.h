// A kind-2 pack without files beside a VRAM array, for tracking and
// matching tests: entries are added by key, uploads land in the array and
// are tracked, and draw queries read the same array.
#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "textures/kind2_texture_pack_internal.h"

// How test failures print a rectangle.
inline void PrintTo(const Kind2Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

struct Kind2Fixture {
  std::unique_ptr<Kind2TexturePack> pack = std::make_unique<Kind2TexturePack>();
  std::vector<uint16_t> vram = std::vector<uint16_t>(kKind2VramWords);

  Kind2TexturePack& p() { return *pack; }
  uint16_t& at(uint32_t x, uint32_t y) { return vram[size_t(y) * kKind2VramWidth + x]; }

  // Writes words made from `seed` into the rectangle (a landed upload).
  void fill(const Kind2Rect& r, uint32_t seed) {
    for (uint32_t y = 0; y < r.height; ++y)
      for (uint32_t x = 0; x < r.width; ++x) at(r.x + x, r.y + y) = uint16_t((seed * 2654435761u) >> 16 ^ (y * 977 + x * 31));
  }
  // Lands an upload of seeded words and tracks it.
  int upload(const Kind2Rect& r, uint32_t seed) {
    fill(r, seed);
    return kind2_pack_track_upload(pack.get(), r.x, r.y, r.width, r.height, vram.data(), vram.size());
  }
  uint64_t hash_of(const Kind2Rect& r) {
    return kind2_hash_rect(vram.data(), vram.size(), uint16_t(r.x), uint16_t(r.y), uint16_t(r.width),
                           uint16_t(r.height));
  }
  std::vector<Kind2Rect> upload_rects() const {
    std::vector<Kind2Rect> out;
    for (const Kind2Upload& u : pack->uploads) out.push_back(u.rect);
    return out;
  }

  // An entry; its path is "e<n>" with n its entry number.
  void add(const Kind2TextureKey& key) {
    kind2_add_entry(*pack, key, "e" + std::to_string(pack->entries.size() + 1));
  }
  // A texupload entry naming the whole of an upload's words.
  Kind2TextureKey whole_upload(const Kind2Rect& r, uint8_t format = KIND2_C16, uint64_t palette_hash = 0) {
    Kind2TextureKey k{};
    k.kind = KIND2_TEXUPLOAD;
    k.format = format;
    k.hash = hash_of(r);
    k.palette_hash = palette_hash;
    k.source_width = uint16_t(r.width);
    k.source_height = uint16_t(r.height);
    k.width = uint16_t(r.width * kind2_texels_per_word(format));
    k.height = uint16_t(r.height);
    k.palette_max = format == KIND2_P4 ? 15 : format == KIND2_P8 ? 255 : 0;
    return k;
  }
  // A texpage entry naming a region (in texels) of the page at (px, py)
  // as VRAM holds it now.
  Kind2TextureKey page_region(uint32_t px, uint32_t py, uint8_t format, uint16_t ox, uint16_t oy, uint16_t w,
                              uint16_t h, uint64_t palette_hash = 0) {
    const uint32_t t = kind2_texels_per_word(format);
    Kind2TextureKey k{};
    k.kind = KIND2_TEXPAGE;
    k.format = format;
    k.hash = hash_of({px + ox / t, py + oy, w / t, h});
    k.palette_hash = palette_hash;
    k.source_width = uint16_t(256 / t);
    k.source_height = 256;
    k.offset_x = ox;
    k.offset_y = oy;
    k.width = w;
    k.height = h;
    k.palette_max = format == KIND2_P4 ? 15 : format == KIND2_P8 ? 255 : 0;
    return k;
  }

  HdTextureDrawQuery query(uint16_t px, uint16_t py, uint8_t mode, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1,
                           uint16_t clut_x = 0, uint16_t clut_y = 0) {
    HdTextureDrawQuery q{};
    q.texpage_x = px;
    q.texpage_y = py;
    q.mode = mode;
    q.u_min = u0;
    q.u_max = u1;
    q.v_min = v0;
    q.v_max = v1;
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = vram.data();
    q.vram_words = vram.size();
    return q;
  }
  // The pieces of a draw, or the result code when it is not 1.
  int match(const HdTextureDrawQuery& q, std::vector<Kind2TextureMatch>& out, int semi = 0) {
    Kind2TextureMatch buf[64];
    size_t n = 0;
    int r = kind2_pack_match_parts(pack.get(), &q, semi, buf, 64, &n);
    out.assign(buf, buf + n);
    return r;
  }
};
