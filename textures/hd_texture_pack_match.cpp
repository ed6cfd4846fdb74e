// Kind-1 matching: the one tracked upload that still holds every VRAM word
// a draw reads names the replacement, keyed by that upload's CRC-32 and the
// draw's palette.
#include "textures/hd_texture_pack_internal.h"

namespace {

// Finds the replacement for a draw by turning its texel ranges into rectangles of VRAM words and
// looking for a tracked upload whose remaining fragments cover them all.
// hd_texture_pack_match_draw unpacks a texpage value into a query, and hd_texture_pack_match does
// the search through the pack's upload index and entries. Both only read the pack and take no
// lock, so tracking must not change it at the same time.
struct Range {
  uint32_t start, end;
};

// A range with hi below lo wraps at 256: 250 to 5 becomes 250..255 and 0..5.
size_t ranges(uint8_t lo, uint8_t hi, Range out[2]) {
  if (hi >= lo) {
    out[0] = {lo, hi};
    return 1;
  }
  out[0] = {lo, 255};
  out[1] = {0, hi};
  return 2;
}

// Whether the fragments together cover r.
bool covered(const HdRect& r, const std::vector<HdFragment>& fragments) {
  // Starts with r as the one uncovered piece and cuts each fragment out of it; r is covered once
  // nothing is left.
  std::vector<HdFragment> left{{r.x, r.y, r.width, r.height, 0, 0}}, next;
  for (const HdFragment& f : fragments) {
    next.clear();
    const HdRect cut{f.x, f.y, f.width, f.height};
    for (const HdFragment& piece : left) hd_fragment_subtract(piece, cut, next);
    left.swap(next);
    if (left.empty()) return true;
  }
  return false;
}

}  // namespace

int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out) {
  if (out) *out = HdTextureMatch{};
  if (!pack || !query || query->mode > 2 || !query->vram || query->vram_words < kHdVramWords) return -1;
  const uint32_t per_word = query->mode == 0 ? 4 : query->mode == 1 ? 2 : 1;
  Range us[2], vs[2];
  const size_t nu = ranges(query->u_min, query->u_max, us), nv = ranges(query->v_min, query->v_max, vs);
  // Two u ranges times two v ranges times up to four pieces each gives at most 16.
  HdRect rects[16];
  size_t count = 0;
  for (size_t iv = 0; iv < nv; ++iv)
    for (size_t iu = 0; iu < nu; ++iu) {
      const uint32_t x = query->texpage_x + us[iu].start / per_word;
      // Both ends are rounded down to words before the difference is taken: at 4 texels per word,
      // u 10..21 touches words 2 to 5, so w is 4.
      const uint32_t w = us[iu].end / per_word - us[iu].start / per_word + 1;
      HdFragment pieces[4];
      const size_t n = hd_physical_fragments(x, query->texpage_y + vs[iv].start, w, vs[iv].end - vs[iv].start + 1, pieces);
      for (size_t i = 0; i < n; ++i) rects[count++] = {pieces[i].x, pieces[i].y, pieces[i].width, pieces[i].height};
    }
  if (count == 0) return -1;
  const uint32_t palette =
      query->mode == 2 ? 0 : hd_texture_hash_clut(query->vram, query->vram_words, query->clut_x, query->clut_y, query->mode);
  std::vector<uint64_t> candidates;
  hd_index_collect(pack->index, rects, count, candidates);
  const HdUpload* found_upload = nullptr;
  const HdEntry* found_entry = nullptr;
  for (uint64_t id : candidates) {
    const HdUpload* found = pack->index.find(id);
    if (!found) continue;
    const HdUpload& upload = *found;
    // The entry lookup is cheap and comes before the coverage test. Sharing a grid cell does not
    // prove overlap, so coverage still decides.
    const auto e = pack->entries.find(hd_entry_key(upload.key, palette));
    if (e == pack->entries.end() || upload.fragments.empty()) continue;
    bool all = true;
    for (size_t i = 0; i < count && all; ++i) all = covered(rects[i], upload.fragments);
    if (!all) continue;
    if (e->second.ambiguous || found_upload) return 2;
    found_upload = &upload;
    found_entry = &e->second;
  }
  if (!found_upload) return 0;
  if (!out) return 1;
  out->texture_hash = found_entry->texture_hash;
  out->palette_hash = found_entry->palette_hash;
  // The strings belong to the pack's entry and are valid only as long as it is.
  out->image_path = found_entry->image_path.c_str();
  out->name = found_entry->name.c_str();
  out->upload_id = found_upload->id;
  out->upload_width = found_upload->width;
  out->upload_height = found_upload->height;
  const uint32_t cu = (query->texpage_x + query->u_min / per_word) & (kHdVramWidth - 1);
  const uint32_t cv = (query->texpage_y + query->v_min) & (kHdVramHeight - 1);
  for (const HdFragment& f : found_upload->fragments) {
    if (cu < f.x || cu >= f.x + f.width || cv < f.y || cv >= f.y + f.height) continue;
    // The position is in words within the upload. For an upload at x 1000 and 64 wide, the wrapped
    // fragment has x 0 and src_x 24, so word 10 gives 34.
    out->origin_u = uint16_t(int64_t(cu) + f.src_x - f.x);
    out->origin_v = uint16_t(int64_t(cv) + f.src_y - f.y);
    break;
  }
  return 1;
}

int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               uint64_t vram_words, HdTextureMatch* out) {
  // For example, 0x0115 gives mode 2, texpage_x 320 and texpage_y 256.
  const uint8_t mode = uint8_t((texpage >> 7) & 3);
  if (mode == 3) {
    if (out) *out = HdTextureMatch{};
    return -1;
  }
  HdTextureDrawQuery q{};
  q.texpage_x = uint16_t((texpage & 0xF) * 64);
  q.texpage_y = (texpage & 0x10) ? 256 : 0;
  q.mode = mode;
  q.u_min = u_min;
  q.u_max = u_max;
  q.v_min = v_min;
  q.v_max = v_max;
  q.clut_x = clut_x;
  q.clut_y = clut_y;
  q.vram = vram;
  q.vram_words = vram_words;
  return hd_texture_pack_match(pack, &q, out);
}
