// Kind-1 upload tracking: every CPU-to-VRAM upload with its CRC-32 and the
// pieces of it still intact, and the 32 x 16 grid of 32-word cells that
// finds the uploads under a rectangle. Uploads leave only when every word
// has been overwritten.
#include <algorithm>
#include <bit>

#include "runtime/devices/psx_hash.h"
#include "textures/hd_texture_pack_internal.h"

// Records which parts of each upload are still unchanged in VRAM. A new upload is hashed, its area
// is cut out of the older uploads by invalidate, and its own fragments are then added to the list
// and the index. Because of that cut, fragments of different tracked uploads do not overlap. The
// index holds ids in its grid cells and pointers in by_id, so it must be refreshed whenever the
// upload list moves its elements. No lock is taken here, so calls on one pack must not run at the
// same time as others that touch its tracking state.
size_t hd_physical_fragments(uint32_t x, uint32_t y, uint32_t width, uint32_t height, HdFragment out[4]) {
  if (width < 1 || width > kHdVramWidth || height < 1 || height > kHdVramHeight) return 0;
  x %= kHdVramWidth;
  y %= kHdVramHeight;
  // w0 and h0 are what fits before the edge. With x 1000 and width 64, w0 is 24 and the other 40
  // words continue at x 0 with src_x 24.
  const uint32_t w0 = std::min(width, kHdVramWidth - x), h0 = std::min(height, kHdVramHeight - y);
  size_t n = 0;
  out[n++] = {x, y, w0, h0, 0, 0};
  if (width > w0) out[n++] = {0, y, width - w0, h0, int32_t(w0), 0};
  if (height > h0) {
    out[n++] = {x, 0, w0, height - h0, 0, int32_t(h0)};
    if (width > w0) out[n++] = {0, 0, width - w0, height - h0, int32_t(w0), int32_t(h0)};
  }
  return n;
}

// Edges are half open, so rectangles that merely touch do not overlap, and an empty one overlaps
// nothing.
bool hd_rect_overlaps(const HdRect& a, const HdRect& b) {
  return a.width && a.height && b.width && b.height && a.x < b.x + b.width && b.x < a.x + a.width &&
         a.y < b.y + b.height && b.y < a.y + a.height;
}

static HdRect rect_of(const HdFragment& f) { return {f.x, f.y, f.width, f.height}; }

void hd_fragment_subtract(const HdFragment& f, const HdRect& r, std::vector<HdFragment>& out) {
  // Without overlap the unsigned differences below would wrap, so the fragment is passed on whole.
  if (!hd_rect_overlaps(rect_of(f), r)) {
    out.push_back(f);
    return;
  }
  const uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.height, r.y + r.height);
  const uint32_t left = std::max(f.x, r.x), right = std::min(f.x + f.width, r.x + r.width);
  auto piece = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h, int32_t su, int32_t sv) {
    if (w && h) out.push_back({x, y, w, h, su, sv});
  };
  // The strips above and below take the full width, and the side strips only the rows between, so
  // no word appears twice. Cutting {16, 16, 32, 32} from {0, 0, 64, 64} leaves 64 x 16 above and
  // below and 16 x 32 at each side. Each source offset moves by as much as its piece does; the
  // right one starts at source (48, 16).
  piece(f.x, f.y, f.width, top - f.y, f.src_x, f.src_y);
  piece(f.x, bottom, f.width, f.y + f.height - bottom, f.src_x, f.src_y + int32_t(bottom - f.y));
  piece(f.x, top, left - f.x, bottom - top, f.src_x, f.src_y + int32_t(top - f.y));
  piece(right, top, f.x + f.width - right, bottom - top, f.src_x + int32_t(right - f.x), f.src_y + int32_t(top - f.y));
}

// The box can be far larger than what it holds: an upload wrapped at the right edge has pieces at
// both ends, and its box spans the full width. An overlap with the box therefore still needs a
// test against the fragments.
static HdRect bounds_of(const std::vector<HdFragment>& fragments) {
  if (fragments.empty()) return {};
  uint32_t x0 = fragments[0].x, y0 = fragments[0].y;
  uint32_t x1 = x0 + fragments[0].width, y1 = y0 + fragments[0].height;
  for (const HdFragment& f : fragments) {
    x0 = std::min(x0, f.x);
    y0 = std::min(y0, f.y);
    x1 = std::max(x1, f.x + f.width);
    y1 = std::max(y1, f.y + f.height);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

static void widen(HdRect& box, const HdRect& r) {
  // An empty box is replaced, since merging with its zero origin would stretch the result to the
  // corner of VRAM.
  if (!box.width || !box.height) {
    box = r;
    return;
  }
  const uint32_t x1 = std::max(box.x + box.width, r.x + r.width), y1 = std::max(box.y + box.height, r.y + r.height);
  box.x = std::min(box.x, r.x);
  box.y = std::min(box.y, r.y);
  box.width = x1 - box.x;
  box.height = y1 - box.y;
}

template <typename Visit>
static void for_cells(const HdRect& r, Visit&& visit) {
  // Besides having no cells, an empty rectangle would make the subtraction of 1 below wrap.
  if (!r.width || !r.height) return;
  // The last word inside the rectangle picks the last cell: x 32 with width 32 ends at word 63, in
  // column 1, not 2.
  const uint32_t c1 = std::min(kHdIndexColumns - 1, (r.x + r.width - 1) / kHdIndexCell);
  const uint32_t r1 = std::min(kHdIndexRows - 1, (r.y + r.height - 1) / kHdIndexCell);
  for (uint32_t row = r.y / kHdIndexCell; row <= r1; ++row)
    for (uint32_t col = r.x / kHdIndexCell; col <= c1; ++col) visit(uint16_t(col + kHdIndexColumns * row));
}

static bool id_less(const std::pair<uint64_t, HdUpload*>& a, uint64_t id) { return a.first < id; }

// Binary search, which relies on by_id being sorted. The pointer is good only until the upload
// list grows or is compacted.
HdUpload* HdUploadIndex::find(uint64_t id) const {
  const auto it = std::lower_bound(by_id.begin(), by_id.end(), id, id_less);
  return it != by_id.end() && it->first == id ? it->second : nullptr;
}

// The upload must already sit at its place in the list, because its address is stored. Its cells
// list must be empty, or ids would be entered twice; index_remove and hd_index_rebuild clear it.
static void index_add(HdUploadIndex& index, HdUpload& upload) {
  if (upload.fragments.empty() || !upload.bounds.width || !upload.bounds.height) return;
  const auto at = std::lower_bound(index.by_id.begin(), index.by_id.end(), upload.id, id_less);
  if (at != index.by_id.end() && at->first == upload.id) at->second = &upload;
  else index.by_id.insert(at, {upload.id, &upload});
  for_cells(upload.bounds, [&](uint16_t cell) {
    index.cells[cell].push_back(upload.id);
    upload.cells.push_back(cell);
  });
}

static void index_remove(HdUploadIndex& index, HdUpload& upload) {
  // Uses the cells noted at registration, so the right ones are cleaned even if the bounds have
  // changed since.
  for (uint16_t cell : upload.cells) {
    auto& ids = index.cells[cell];
    ids.erase(std::remove(ids.begin(), ids.end(), upload.id), ids.end());
  }
  upload.cells.clear();
  const auto at = std::lower_bound(index.by_id.begin(), index.by_id.end(), upload.id, id_less);
  if (at != index.by_id.end() && at->first == upload.id) index.by_id.erase(at);
}

void hd_index_collect(const HdUploadIndex& index, const HdRect* rects, size_t count, std::vector<uint64_t>& out) {
  out.clear();
  for (size_t i = 0; i < count; ++i)
    for_cells(rects[i], [&](uint16_t cell) { out.insert(out.end(), index.cells[cell].begin(), index.cells[cell].end()); });
  // An upload is listed in every cell its box touches, so one spanning two cells is collected
  // twice until the duplicates are removed here.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// The id map points into the upload list, so every append or compaction
// refreshes it. Every upload in the list is registered (it has fragments;
// the empty ones were unregistered when they lost their last one and are
// gone after compaction), and ids rise along the list, so the map is the
// list itself, taken in order; the cells hold ids and stay as they are.
// The result equals rebuilding every cell from scratch but for the order
// of ids inside a cell, which nothing reads (candidates are sorted).
static void index_refresh(HdTexturePack& pack) {
  pack.index.by_id.resize(pack.uploads.size());
  pack.tracked = {};
  for (size_t i = 0; i < pack.uploads.size(); ++i) {
    pack.index.by_id[i] = {pack.uploads[i].id, &pack.uploads[i]};
    widen(pack.tracked, pack.uploads[i].bounds);
  }
}

void hd_index_rebuild(HdTexturePack& pack) {
  for (auto& cell : pack.index.cells) cell.clear();
  pack.index.by_id.clear();
  pack.tracked = {};
  for (HdUpload& upload : pack.uploads) {
    // Emptied along with the grid, since index_add appends to it.
    upload.cells.clear();
    index_add(pack.index, upload);
    widen(pack.tracked, upload.bounds);
  }
}

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
  if (!words || count == 0) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  // In little-endian memory the words already lie low byte first. Elsewhere they are copied in
  // that order, 256 at a time, so the key is the same on both: 0x1234 is hashed as 0x34, 0x12.
  if constexpr (std::endian::native == std::endian::little) return ~crc32_update(crc, words, count * 2);
  uint8_t buf[512];
  for (size_t i = 0; i < count;) {
    size_t n = 0;
    for (; n < sizeof buf && i < count; ++i) {
      buf[n++] = uint8_t(words[i]);
      buf[n++] = uint8_t(words[i] >> 8);
    }
    crc = crc32_update(crc, buf, n);
  }
  return ~crc;
}

uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t words, uint32_t clut_x, uint32_t clut_y, uint32_t mode) {
  if ((mode != 0 && mode != 1) || !vram || words < kHdVramWords) return 0;
  const uint32_t entries = mode == 0 ? 16 : 256;
  uint16_t palette[256];
  const uint16_t* row = vram + size_t(clut_y & (kHdVramHeight - 1)) * kHdVramWidth;
  // The palette wraps within its row: 16 entries from x 1020 are read at 1020..1023 and then
  // 0..11.
  for (uint32_t i = 0; i < entries; ++i) palette[i] = row[(clut_x + i) & (kHdVramWidth - 1)];
  return hd_texture_crc32_words_le(palette, entries);
}

static bool invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height, bool refresh);

int hd_texture_pack_track_upload(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                 const uint16_t* words, size_t word_count, uint32_t* key_out) {
  if (key_out) *key_out = 0;
  if (!pack || !words || width < 1 || width > kHdVramWidth || height < 1 || height > kHdVramHeight ||
      word_count < size_t(width) * height)
    return 0;
  const uint32_t key = hd_texture_crc32_words_le(words, size_t(width) * height);
  // The older uploads must lose this area before the new one is added, or the new one would be cut
  // by its own write.
  invalidate(pack, x, y, width, height, false);
  // An id that cannot advance is not handed out: the next id would leave
  // the range a saved state may hold. What was tracked stays (the written
  // area is forgotten, as for any upload), the new texture goes untracked.
  if (pack->next_upload_id >= kHdLastNextUploadId) {
    index_refresh(*pack);
    return 0;
  }
  HdUpload upload;
  upload.id = pack->next_upload_id++;
  upload.key = key;
  upload.width = uint16_t(width);
  upload.height = uint16_t(height);
  HdFragment pieces[4];
  // The call fills pieces while the arguments are evaluated, before assign copies from it.
  upload.fragments.assign(pieces, pieces + hd_physical_fragments(x, y, width, height, pieces));
  upload.bounds = bounds_of(upload.fragments);
  pack->uploads.push_back(std::move(upload));
  ++pack->generation;
  // Growing the list may have moved every upload, leaving old pointers in by_id. index_add
  // compares only ids, so that does no harm until index_refresh replaces them.
  index_add(pack->index, pack->uploads.back());
  index_refresh(*pack);
  if (key_out) *key_out = key;
  return 1;
}

// With `refresh` false a compaction leaves the index to the caller, which
// refreshes it next anyway. True when the upload list was compacted.
static bool invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height, bool refresh) {
  if (!pack || width < 1 || width > kHdVramWidth || height < 1 || height > kHdVramHeight) return false;
  if (!pack->tracked.width || !pack->tracked.height) return false;
  // This shortcut holds only for a rectangle inside VRAM; one that crosses an edge has to be split
  // before it can be compared. The tracked box may be larger than what is left, which costs time
  // but misses nothing.
  if (x + width <= kHdVramWidth && y + height <= kHdVramHeight && !hd_rect_overlaps({x, y, width, height}, pack->tracked))
    return false;
  HdFragment pieces[4];
  HdRect rects[4];
  const size_t n = hd_physical_fragments(x, y, width, height, pieces);
  for (size_t i = 0; i < n; ++i) rects[i] = rect_of(pieces[i]);
  std::vector<uint64_t>& candidates = pack->scratch_ids;
  // The ids are copied out first, because the loop below changes the very cells they come from.
  hd_index_collect(pack->index, rects, n, candidates);
  bool changed = false;
  std::vector<HdFragment>& next = pack->scratch_fragments;
  for (uint64_t id : candidates) {
    HdUpload* found = pack->index.find(id);
    if (!found) continue;
    HdUpload& upload = *found;
    bool cut = false;
    for (size_t i = 0; i < n; ++i) {
      if (!hd_rect_overlaps(rects[i], upload.bounds)) continue;
      next.clear();
      for (const HdFragment& f : upload.fragments) {
        if (hd_rect_overlaps(rect_of(f), rects[i])) {
          hd_fragment_subtract(f, rects[i], next);
          cut = true;
        } else {
          next.push_back(f);
        }
      }
      // The swap leaves the old list in the scratch buffer, whose memory the next round reuses.
      upload.fragments.swap(next);
    }
    if (!cut) continue;
    changed = true;
    // Unregistering comes before registering with the smaller box, so cells no longer touched lose
    // the id. An upload with no fragments left stays unregistered and is erased below.
    index_remove(pack->index, upload);
    upload.bounds = bounds_of(upload.fragments);
    if (!upload.fragments.empty()) index_add(pack->index, upload);
  }
  const size_t before = pack->uploads.size();
  // remove_if keeps the order of what remains, so ids still rise along the list as by_id requires.
  pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                     [](const HdUpload& u) { return u.fragments.empty(); }),
                      pack->uploads.end());
  const bool compacted = pack->uploads.size() != before;
  if (compacted && refresh) index_refresh(*pack);
  // Rises once per call, and only if a fragment was cut. A tracked upload adds one more, so
  // compare generations for equality, not by how far they moved.
  if (changed) ++pack->generation;
  return compacted;
}

void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  invalidate(pack, x, y, width, height, true);
}

// Answers without changing anything, by walking the upload list instead of the index. The box
// rejects quickly and the fragments decide, as a write into a hole of the box changes nothing.
int hd_texture_pack_invalidation_changes(const HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                         uint32_t height) {
  width = uint16_t(width);
  height = uint16_t(height);
  if (!width || !height || !pack || pack->uploads.empty()) return 0;
  if (width > kHdVramWidth || height > kHdVramHeight) return 1;
  HdFragment pieces[4];
  const size_t n = hd_physical_fragments(x, y, width, height, pieces);
  for (size_t i = 0; i < n; ++i) {
    const HdRect r = rect_of(pieces[i]);
    for (const HdUpload& upload : pack->uploads) {
      if (!hd_rect_overlaps(r, upload.bounds)) continue;
      for (const HdFragment& f : upload.fragments)
        if (hd_rect_overlaps(r, rect_of(f))) return 1;
    }
  }
  return 0;
}

// next_upload_id is left alone, so ids from before the reset are not given out again. The index is
// cleared with the list, since by_id points into it.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
  if (!pack) return;
  if (!pack->uploads.empty()) {
    ++pack->generation;
    pack->uploads.clear();
  }
  for (auto& cell : pack->index.cells) cell.clear();
  pack->index.by_id.clear();
  pack->tracked = {};
}

// A pack's generation starts at 1, so 0 stands for no pack.
uint64_t hd_texture_pack_tracking_generation(const HdTexturePack* pack) { return pack ? pack->generation : 0; }
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }
