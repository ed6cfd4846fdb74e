// A kind-2 pack's model of VRAM. Texupload names carry the hash of the
// whole upload the game made, so a draw long after the upload (or from a
// part of it that later writes left alone) must still find that upload:
// every CPU-to-VRAM upload is snapshotted into a shared `Kind2Source`, and
// a `Kind2Upload` lists the region of VRAM that still holds the source's
// words. Writes cut their rectangle out of the listed regions; a source no
// region refers to any more is finalised (its dumps queued) and dropped.
//
// Units are VRAM words (1024 x 512). Bounds: at most 8,192 uploads and
// 8,192 sources, and `snapshot_budget` bytes of snapshots; the oldest
// sources are evicted to stay inside them, so every scan here is short.
// Most writes are draws into the frame buffer, far from any texture: the
// 32 x 32-word cells the uploads reach (`upload_cells`) let those skip the
// scan of the upload list, and a write retires only the sources it touched
// (all of them only after something else may have left some unreferenced).
// `tracking_generation` moves whenever a lookup could now answer otherwise,
// `revision` on every invalidation, finished copy and reset.
//
// Driven by the facade from the thread that executes GPU commands; nothing
// here takes a lock (only dump finalisation does, for the worker's queue).
#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "textures/kind2_texture_pack_internal.h"

namespace {

const char* const kRetireText = "texture dump could not be finalized";

int s_fail_allocation = -1;  // test seam: allocations left before one fails

// Where invalidation allocates: counts down the test seam's failure.
void allocation_point() {
  if (s_fail_allocation < 0) return;
  if (s_fail_allocation-- == 0) throw std::bad_alloc();
}

bool vram_usable(const uint16_t* vram, size_t words) { return vram && words >= kKind2VramWords; }

uint64_t snapshot_bytes(const Kind2Rect& r) { return 2ull * r.width * r.height; }

// The rectangle cut at the VRAM edges, its origin wrapped first: the piece
// at the origin, the part that wrapped right, the part that wrapped down,
// and the corner; empty pieces are left out. Width at most 1024, height at
// most 512.
int wrapped_pieces(uint32_t x, uint32_t y, uint32_t width, uint32_t height, Kind2Rect out[4]) {
  x %= kKind2VramWidth;
  y %= kKind2VramHeight;
  const uint32_t w0 = std::min(width, kKind2VramWidth - x), h0 = std::min(height, kKind2VramHeight - y);
  const Kind2Rect all[4] = {{x, y, w0, h0}, {0, y, width - w0, h0}, {x, 0, w0, height - h0},
                            {0, 0, width - w0, height - h0}};
  int n = 0;
  for (const Kind2Rect& r : all)
    if (r.width && r.height) out[n++] = r;
  return n;
}

// The palette rows the page source's P4 and P8 records read: a write there
// changes what a dump of that page would look like.
bool page_source_hit(const Kind2PageSource& page, const Kind2Rect& piece) {
  if (kind2_intersects(page.source->rect, piece)) return true;
  for (const Kind2PaletteRecord& r : page.source->palette_records) {
    if (r.format > KIND2_P8) continue;
    if (kind2_intersects({r.clut_x, r.clut_y, r.palette_count, 1}, piece)) return true;
  }
  return false;
}

// Bits x / 32 to (x + width - 1) / 32 of a non-empty rectangle inside VRAM.
uint32_t cell_columns(const Kind2Rect& r) {
  const uint32_t first = r.x / 32, last = (r.x + r.width - 1) / 32;
  return (last == 31 ? ~0u : (2u << last) - 1) & ~((1u << first) - 1);
}

void cells_add(Kind2UploadCells& cells, const Kind2Rect& r) {
  const uint32_t columns = cell_columns(r);
  for (uint32_t row = r.y / 32; row <= (r.y + r.height - 1) / 32; ++row) cells.rows[row] |= columns;
}

bool cells_meet(const Kind2UploadCells& cells, const Kind2Rect& r) {
  const uint32_t columns = cell_columns(r);
  for (uint32_t row = r.y / 32; row <= (r.y + r.height - 1) / 32; ++row)
    if (cells.rows[row] & columns) return true;
  return false;
}

bool cells_current(const Kind2TexturePack& pack) {
  return pack.upload_cells.data == pack.uploads.data() && pack.upload_cells.size == pack.uploads.size();
}

// Appends a region; its cells join the others'.
void add_upload(Kind2TexturePack& pack, Kind2Upload upload) {
  if (!cells_current(pack)) kind2_upload_cells_rebuild(pack);
  pack.uploads.push_back(std::move(upload));
  Kind2UploadCells& cells = pack.upload_cells;
  cells_add(cells, pack.uploads.back().rect);
  cells.data = pack.uploads.data();
  cells.size = pack.uploads.size();
}

// How many upload regions meet the non-empty `piece`; *first is where the
// first of them is.
size_t upload_hits(const Kind2TexturePack& pack, const Kind2Rect& piece, size_t* first = nullptr) {
  if (cells_current(pack) && !cells_meet(pack.upload_cells, piece)) return 0;
  // Rows first: most regions lie in other rows, and a row test that fails
  // skips the column test. Each axis is one unsigned comparison: the
  // intervals [a, a + m) and [b, b + n) meet when a + m - 1 - b < m + n - 1.
  size_t hits = 0;
  const uint32_t px = piece.x, py = piece.y, pw = piece.width - 1, ph = piece.height - 1;
  const Kind2Upload* const begin = pack.uploads.data();
  const Kind2Upload* const end = begin + pack.uploads.size();
  for (const Kind2Upload* u = begin; u != end; ++u) {
    const Kind2Rect& r = u->rect;
    if (r.y + r.height - 1 - py >= r.height + ph || r.x + r.width - 1 - px >= r.width + pw) continue;
    if (!hits++ && first) *first = size_t(u - begin);
  }
  return hits;
}

bool page_sources_hit(const Kind2TexturePack& pack, const Kind2Rect& piece) {
  for (const Kind2PageSource& p : pack.page_sources)
    if (page_source_hit(p, piece)) return true;
  return false;
}

// The sources whose regions or page sources a write removed or cut: the
// only ones it can leave without a reference, unless too many to list.
// Holding a reference here tells by the count alone when nothing else does.
struct Touched {
  Kind2SourceRef sources[16];
  size_t count = 0;
  bool overflow = false;
  void add(const Kind2SourceRef& s) {
    if (has(s.get())) return;
    if (count < std::size(sources))
      sources[count++] = s;
    else
      overflow = true;
  }
  bool has(const Kind2Source* s) const {
    for (size_t i = 0; i < count; ++i)
      if (sources[i].get() == s) return true;
    return false;
  }
  void forget(const Kind2Source* s) {
    for (size_t i = 0; i < count; ++i)
      if (sources[i].get() == s) {
        sources[i] = std::move(sources[--count]);
        sources[count].reset();
        return;
      }
  }
};

// Cuts `piece` out of the `hit` upload regions it meets (at most; none is
// nothing to do). A region met by the write loses the overlap: with splits
// left it keeps up to four bands around the overlap (above and below at
// full width, then left and right at the overlap's rows), each with one
// split more.
bool cut_uploads(Kind2TexturePack& pack, const Kind2Rect& piece, size_t hit, size_t first, Touched& touched) {
  if (!hit) return false;
  const uint32_t max_splits = pack.config.max_vram_write_splits;
  if (max_splits == 0) {
    // Every region met is dropped whole: the list only closes up.
    auto& ups = pack.uploads;
    ups.erase(std::remove_if(ups.begin() + ptrdiff_t(first), ups.end(),
                             [&](const Kind2Upload& u) {
                               if (!kind2_intersects(u.rect, piece)) return false;
                               touched.add(u.source);
                               return true;
                             }),
              ups.end());
    pack.upload_cells.size = ups.size();
    pack.upload_cells.exact = false;
    return true;
  }
  std::vector<Kind2Upload>& next = pack.upload_scratch;
  next.clear();
  allocation_point();
  next.reserve(std::min(kKind2MaxUploads, pack.uploads.size() + 3 * hit));
  for (Kind2Upload& u : pack.uploads) {
    const Kind2Rect& r = u.rect;
    if (!kind2_intersects(r, piece)) {
      if (next.size() < kKind2MaxUploads)
        next.push_back(std::move(u));
      else
        touched.add(u.source);
      continue;
    }
    touched.add(u.source);
    if (u.splits >= max_splits || kind2_contains(piece, r) || next.size() > kKind2MaxUploads - 4) continue;
    const uint32_t ox = std::max(r.x, piece.x), oy = std::max(r.y, piece.y);
    const uint32_t ox1 = std::min(r.x + r.width, piece.x + piece.width);
    const uint32_t oy1 = std::min(r.y + r.height, piece.y + piece.height);
    const Kind2Rect bands[4] = {{r.x, r.y, r.width, oy - r.y},
                                {r.x, oy1, r.width, r.y + r.height - oy1},
                                {r.x, oy, ox - r.x, oy1 - oy},
                                {ox1, oy, r.x + r.width - ox1, oy1 - oy}};
    for (const Kind2Rect& b : bands)
      if (b.width && b.height) next.push_back({u.source, b, u.splits + 1});
  }
  pack.uploads.swap(next);
  next.clear();  // what stays behind was moved from
  // The bands lie inside their regions: the cells still cover the list.
  pack.upload_cells.data = pack.uploads.data();
  pack.upload_cells.size = pack.uploads.size();
  pack.upload_cells.exact = false;
  return true;
}

bool drop_page_sources(Kind2TexturePack& pack, const Kind2Rect& piece, Touched& touched) {
  auto& pages = pack.page_sources;
  auto gone = std::remove_if(pages.begin(), pages.end(), [&](const Kind2PageSource& p) {
    if (!page_source_hit(p, piece)) return false;
    touched.add(p.source);
    return true;
  });
  if (gone == pages.end()) return false;
  pages.erase(gone, pages.end());
  return true;
}

// kind2_retire_unused for a write that may have orphaned only the touched
// sources: those nothing refers to any more are finalised and dropped, in
// queue order. Comparing pointers keeps this from visiting every source.
void retire_touched(Kind2TexturePack& pack, Touched& touched) {
  if (touched.overflow || pack.orphans) {
    kind2_retire_unused(pack);
    return;
  }
  // Held by the queue and here alone: nothing else refers to it. Others
  // may still be referred to (or only be held elsewhere): look.
  bool unsure = false;
  for (size_t i = 0; i < touched.count; ++i) unsure = unsure || touched.sources[i].use_count() > 2;
  if (unsure) {
    Touched sure;
    for (size_t i = 0; i < touched.count; ++i)
      if (touched.sources[i].use_count() <= 2) sure.add(touched.sources[i]);
    for (const Kind2Upload& u : pack.uploads) touched.forget(u.source.get());
    for (const Kind2PageSource& p : pack.page_sources) touched.forget(p.source.get());
    for (size_t i = 0; i < sure.count; ++i) touched.add(sure.sources[i]);
  }
  if (!touched.count) return;
  // Where they are, oldest first; then out from the back, so the places
  // found stay right (a deque moves the shorter side on erase).
  auto& sources = pack.sources;
  // The bound from the member's type: std::size of an object's member is
  // no constant expression for every compiler.
  constexpr size_t kTouched = std::extent_v<decltype(touched.sources)>;
  size_t at[kTouched], found = 0;
  for (auto it = sources.begin(); it != sources.end() && found < touched.count; ++it)
    if (touched.has(it->get())) at[found++] = size_t(it - sources.begin());
  bool gone[kTouched] = {};
  for (size_t i = 0; i < found; ++i) {
    Kind2Source& s = *sources[at[i]];
    if (kind2_finalize_source(pack, s, false)) {
      pack.snapshot_bytes -= snapshot_bytes(s.rect);
      gone[i] = true;
    } else {
      if (pack.status.empty()) pack.status = kRetireText;
      pack.orphans = true;
    }
  }
  for (size_t i = found; i-- > 0;)
    if (gone[i]) sources.erase(sources.begin() + ptrdiff_t(at[i]));
}

template <typename List>
void drop_referring(List& list, const Kind2Source* source) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.source.get() == source; }),
             list.end());
}

}  // namespace

int kind2_tracking_fail_allocation(int after) {
  const int left = s_fail_allocation;
  s_fail_allocation = after;
  return left;
}

void kind2_upload_cells_rebuild(Kind2TexturePack& pack) {
  Kind2UploadCells& cells = pack.upload_cells;
  std::fill(std::begin(cells.rows), std::end(cells.rows), 0u);
  for (const Kind2Upload& u : pack.uploads) cells_add(cells, u.rect);
  cells.data = pack.uploads.data();
  cells.size = pack.uploads.size();
  cells.exact = true;
}

Kind2SourceRef kind2_capture_source(Kind2TexturePack& pack, const Kind2Rect& rect, const uint16_t* vram,
                                    uint8_t kind) {
  const uint64_t bytes = snapshot_bytes(rect);
  if (pack.snapshot_budget < bytes) {
    pack.status = kKind2SnapshotBudgetText;
    return nullptr;
  }
  for (;;) {
    if (pack.snapshot_bytes + bytes <= pack.snapshot_budget && pack.uploads.size() < kKind2MaxUploads &&
        pack.sources.size() < kKind2MaxSources) {
      auto s = std::make_shared<Kind2Source>();
      s->rect = rect;
      s->owner = &pack;
      s->kind = kind;
      s->words.resize(size_t(rect.width) * rect.height);
      for (uint32_t row = 0; row < rect.height; ++row)
        std::memcpy(s->words.data() + size_t(row) * rect.width, vram + size_t(rect.y + row) * kKind2VramWidth + rect.x,
                    rect.width * sizeof(uint16_t));
      s->hash = kind2_hash_words_le(s->words.data(), s->words.size());
      pack.sources.push_back(s);
      pack.snapshot_bytes += bytes;
      return s;
    }
    if (pack.sources.empty()) return nullptr;
    // Evict the oldest: whatever refers to it goes with it.
    Kind2SourceRef oldest = pack.sources.front();
    if (!kind2_finalize_source(pack, *oldest, false)) return nullptr;
    ++pack.tracking_generation;
    drop_referring(pack.uploads, oldest.get());
    drop_referring(pack.page_sources, oldest.get());
    pack.snapshot_bytes -= snapshot_bytes(oldest->rect);
    pack.sources.pop_front();
    pack.match_cache.clear();
  }
}

void kind2_retire_unused(Kind2TexturePack& pack) {
  pack.orphans = false;
  const uint64_t pass = ++pack.retire_pass;
  for (const Kind2Upload& u : pack.uploads) u.source->seen = pass;
  for (const Kind2PageSource& p : pack.page_sources) p.source->seen = pass;
  auto& sources = pack.sources;
  size_t kept = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    Kind2SourceRef& s = sources[i];
    if (s->seen != pass) {
      if (kind2_finalize_source(pack, *s, false)) {
        pack.snapshot_bytes -= snapshot_bytes(s->rect);
        continue;
      }
      if (pack.status.empty()) pack.status = kRetireText;
      pack.orphans = true;
    }
    if (kept != i) sources[kept] = std::move(s);
    ++kept;
  }
  sources.resize(kept);
}

int kind2_pack_invalidation_changes(const Kind2TexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                    uint32_t height) {
  const uint16_t w = uint16_t(width), h = uint16_t(height);
  if (!pack || !w || !h) return 0;
  if (w > kKind2VramWidth || h > kKind2VramHeight) return !pack->uploads.empty() || !pack->page_sources.empty();
  Kind2Rect pieces[4];
  const int n = wrapped_pieces(x, y, w, h, pieces);
  for (int i = 0; i < n; ++i)
    if (upload_hits(*pack, pieces[i]) || page_sources_hit(*pack, pieces[i])) return 1;
  return 0;
}

void kind2_pack_invalidate(Kind2TexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  const uint16_t w = uint16_t(width), h = uint16_t(height);
  if (!pack || !w || !h) return;
  if (w > kKind2VramWidth || h > kKind2VramHeight) {
    kind2_pack_reset_tracking(pack);
    return;
  }
  Kind2Rect pieces[4];
  const int n = wrapped_pieces(x, y, w, h, pieces);
  ++pack->revision;
  // What kind2_pack_invalidation_changes answers, from the one scan the
  // cuts need as well. Cutting one piece never makes a region meet another
  // piece it did not meet before (the bands lie inside their region), so
  // the counts taken now tell which pieces cut anything.
  size_t hits[4], firsts[4] = {};
  bool changes = false, met_cells = false;
  if (!cells_current(*pack)) kind2_upload_cells_rebuild(*pack);
  for (int i = 0; i < n; ++i) {
    met_cells = met_cells || cells_meet(pack->upload_cells, pieces[i]);
    hits[i] = upload_hits(*pack, pieces[i], &firsts[i]);
    changes = changes || hits[i] || page_sources_hit(*pack, pieces[i]);
  }
  if (changes) ++pack->tracking_generation;
  // Cells that outlived their regions cost a scan each time: once one
  // scan finds nothing there, they are made exact again.
  if (met_cells && !changes && !pack->upload_cells.exact) kind2_upload_cells_rebuild(*pack);
  try {
    bool dropped = false;
    Touched touched;
    for (int i = 0; i < n; ++i) {
      // Bands of a region cut by an earlier piece may each meet this one.
      if (i > 0 && hits[i]) hits[i] = upload_hits(*pack, pieces[i], &firsts[i]);
      dropped |= cut_uploads(*pack, pieces[i], hits[i], firsts[i], touched);
      dropped |= drop_page_sources(*pack, pieces[i], touched);
      kind2_forget_hashes(*pack, pieces[i]);
      kind2_forget_matches(*pack, pieces[i]);
    }
    if (dropped) retire_touched(*pack, touched);
  } catch (...) {
    // Without memory to cut precisely, forget more than the write touched:
    // a lookup that finds nothing is safe, one that finds stale words is not.
    ++pack->tracking_generation;
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->orphans = true;
    pack->hash_cache.entries.clear();
    pack->hash_cache.index.clear();
    pack->match_cache.clear();
  }
}

int kind2_pack_track_upload(Kind2TexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                            const uint16_t* vram, size_t vram_words) {
  if (!pack) return 0;
  const uint16_t x16 = uint16_t(x), y16 = uint16_t(y), w = uint16_t(width), h = uint16_t(height);
  try {
    kind2_pack_invalidate(pack, x16, y16, w, h);
    if (!vram_usable(vram, vram_words) || !w || !h || x16 + w > kKind2VramWidth || y16 + h > kKind2VramHeight)
      return 0;
    ++pack->tracking_generation;
    Kind2Rect rect{x16, y16, w, h};
    // A texture the game sends in strips continues the last upload when
    // the pack allows it: one source for the whole, so one name.
    if (!pack->uploads.empty()) {
      const Kind2Upload& last = pack->uploads.back();
      const Kind2Rect s = last.source->rect;
      const Kind2TextureConfig& c = pack->config;
      const bool beside = c.max_vram_write_coalesce_width >= w && s.y == rect.y && s.height == h && s.x + s.width == rect.x;
      const bool below = c.max_vram_write_coalesce_height >= h && s.x == rect.x && s.width == w && s.y + s.height == rect.y;
      if ((beside || below) && last.splits == 0 && !last.source->used) {
        if (s.width && s.height) {
          const uint32_t x1 = std::max(s.x + s.width, rect.x + rect.width);
          const uint32_t y1 = std::max(s.y + s.height, rect.y + rect.height);
          rect.x = std::min(s.x, rect.x);
          rect.y = std::min(s.y, rect.y);
          rect.width = x1 - rect.x;
          rect.height = y1 - rect.y;
        }
        Touched merged;
        merged.add(last.source);
        pack->uploads.pop_back();
        retire_touched(*pack, merged);
      }
    }
    Kind2SourceRef source = kind2_capture_source(*pack, rect, vram, 0);
    if (!source) return 0;
    add_upload(*pack, {std::move(source), rect, 0});
    pack->match_cache.clear();
    return 1;
  } catch (...) {
    return 0;
  }
}

int kind2_pack_begin_copy(Kind2TexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                          uint32_t width, uint32_t height, const uint16_t* vram, size_t vram_words) {
  if (!pack || !vram_usable(vram, vram_words)) return 0;
  pack->pending_copies.clear();
  pack->copy_active = false;
  const Kind2Rect dst{dst_x, dst_y, width, height};
  try {
    if (!width || !height || uint64_t(src_x) + width > kKind2VramWidth || uint64_t(src_y) + height > kKind2VramHeight ||
        uint64_t(dst_x) + width > kKind2VramWidth || uint64_t(dst_y) + height > kKind2VramHeight) {
      kind2_pack_invalidate(pack, dst_x, dst_y, width, height);
      return 0;
    }
    // An uploaded texture the copy writes into keeps its place and is
    // captured again once the copy is done; the copied words' own tracking
    // does not follow them.
    if (pack->config.convert_copies_to_writes && !pack->uploads.empty()) {
      for (const Kind2Upload& u : pack->uploads) {
        if (!kind2_intersects(u.rect, dst)) continue;
        if (!kind2_finalize_source(*pack, *u.source, false)) {
          pack->pending_copies.clear();
          return 0;
        }
        if (kind2_contains(u.rect, dst)) pack->pending_copies.push_back({u.source->rect, u.rect, u.splits});
      }
      if (!pack->pending_copies.empty()) {
        ++pack->tracking_generation;
        auto& ups = pack->uploads;
        ups.erase(std::remove_if(ups.begin(), ups.end(), [&](const Kind2Upload& u) { return kind2_contains(u.rect, dst); }),
                  ups.end());
        pack->orphans = true;  // the end of the copy captures them again
      }
    }
    kind2_pack_invalidate(pack, dst_x, dst_y, width, height);
    pack->copy_rect = dst;
    pack->copy_active = true;
    return 1;
  } catch (...) {
    pack->pending_copies.clear();
    return 0;
  }
}

int kind2_pack_end_copy(Kind2TexturePack* pack, const uint16_t* vram, size_t vram_words) {
  if (!pack || !pack->copy_active || !vram_usable(vram, vram_words)) return 0;
  pack->copy_active = false;
  try {
    for (const Kind2PendingCopy& c : pack->pending_copies) {
      Kind2SourceRef source = kind2_capture_source(*pack, c.source_rect, vram, 0);
      if (!source) {
        pack->pending_copies.clear();
        return 0;
      }
      add_upload(*pack, {std::move(source), c.upload_rect, c.splits});
      ++pack->tracking_generation;
    }
  } catch (...) {
    pack->pending_copies.clear();
    return 0;
  }
  pack->pending_copies.clear();
  pack->match_cache.clear();
  ++pack->revision;
  return 1;
}

void kind2_pack_reset_tracking(Kind2TexturePack* pack) {
  if (!pack) return;
  const bool flushed = kind2_pack_flush_dumps(pack, nullptr, 0) == 1;
  pack->uploads.clear();
  pack->page_sources.clear();
  pack->pending_copies.clear();
  pack->copy_active = false;
  // Sources whose dumps could not be written stay; nothing refers to them
  // now, so the next retirement tries them again.
  if (flushed) {
    pack->sources.clear();
    pack->snapshot_bytes = 0;
    pack->palette_records = 0;
  } else {
    pack->orphans = true;
  }
  kind2_pack_clear_lookup_cache(pack);
  ++pack->revision;
  ++pack->tracking_generation;
}

// Each source the old pack's uploads and page sources refer to gets one
// clone, so entries that shared a source share its clone. A new root has
// not seen the old root's dumps: clones with uses to dump turn pending.
int kind2_pack_copy_tracking(Kind2TexturePack* dst, const Kind2TexturePack* src) {
  if (!dst || !src) return 0;
  if (dst == src) return 1;
  try {
    const bool same_root = dst->root == src->root;
    std::unordered_map<const Kind2Source*, Kind2SourceRef> clones;
    std::deque<Kind2SourceRef> sources;
    uint64_t bytes = 0, records = 0;
    auto clone_of = [&](const Kind2SourceRef& old) -> Kind2SourceRef {
      if (!old) return nullptr;
      Kind2SourceRef& slot = clones[old.get()];
      if (slot) return slot;
      allocation_point();
      slot = std::make_shared<Kind2Source>(*old);
      slot->owner = dst;
      slot->seen = 0;
      if (!same_root && !slot->palette_records.empty()) slot->pending = 1;
      sources.push_back(slot);
      bytes += snapshot_bytes(slot->rect);
      records += slot->palette_records.size();
      return slot;
    };
    std::vector<Kind2Upload> uploads;
    uploads.reserve(src->uploads.size());
    for (const Kind2Upload& u : src->uploads) uploads.push_back({clone_of(u.source), u.rect, u.splits});
    std::vector<Kind2PageSource> pages;
    pages.reserve(src->page_sources.size());
    for (const Kind2PageSource& p : src->page_sources) pages.push_back({clone_of(p.source), p.format, p.clut_x, p.clut_y});
    if (bytes > dst->snapshot_budget) return 0;
    if (kind2_pack_flush_dumps(dst, nullptr, 0) != 1) return 0;
    dst->uploads = std::move(uploads);
    dst->page_sources = std::move(pages);
    dst->sources = std::move(sources);
    dst->snapshot_bytes = bytes;
    dst->palette_records = records;
    dst->orphans = false;
    if (same_root) dst->dump_history = src->dump_history;
    kind2_upload_cells_rebuild(*dst);
  } catch (...) {
    return 0;
  }
  dst->pending_copies.clear();
  dst->copy_active = false;
  kind2_pack_clear_lookup_cache(dst);
  ++dst->revision;
  ++dst->tracking_generation;
  return 1;
}

uint64_t kind2_pack_tracking_generation(const Kind2TexturePack* pack) { return pack ? pack->tracking_generation : 0; }

uint64_t kind2_pack_revision(const Kind2TexturePack* pack) { return pack ? pack->revision : 0; }
