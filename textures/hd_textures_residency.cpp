// What a savestate keeps of texture replacement: the kind-1 pack's upload
// tracking as bytes (HdTextureTrackingState), and the block a save slot
// stores beside its state (GpuHdTextureResidency) that ties those bytes to
// one pack and one VRAM picture. A state restores VRAM but not which
// uploads put which textures there; without the block kind-1 replacements
// would vanish after a load until the game uploads its textures again.
//
// Tracking state, little-endian: header "HDT1", version 1, next upload id
// (u64, 1 to 2^64 - 2: one that cannot advance is refused), upload count (u32, at most 8192), reserved 0; then per
// upload id (u64), key (u32), width and height (u16 each), fragment count
// (u32), followed by its fragments: x, y, width, height, source x, source y
// (u16 each). Block: "PHDR", version 2, CRC-32 of the 0x80000 VRAM words,
// the pack identity, then the tracking state.
//
// Everything read is parsed and validated completely before anything is
// installed, so a damaged or foreign block never leaves partial tracking.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "textures/hd_texture_pack_internal.h"
#include "textures/hd_textures.h"
#include "textures/hd_textures_gl.h"
#include "textures/hd_textures_internal.h"

namespace {

constexpr uint32_t kStateMagic = 0x31544448;  // "HDT1"
constexpr uint32_t kStateVersion = 1;
constexpr uint32_t kBlockMagic = 0x52444850;  // "PHDR"
constexpr uint32_t kBlockVersion = 2;
constexpr size_t kHeaderBytes = 24, kUploadBytes = 20, kFragmentBytes = 12, kBlockHeaderBytes = 16;
constexpr size_t kMaxUploads = 8192, kMaxFragments = 0x40000, kMaxStateBytes = 0x800000;
// Below this many fragments a pairwise check beats sorting.
constexpr size_t kPairwiseFragments = 12;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
uint8_t* put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  return p + 2;
}
uint8_t* put32(uint8_t* p, uint32_t v) { return put16(put16(p, v & 0xFFFF), v >> 16); }
uint8_t* put64(uint8_t* p, uint64_t v) { return put32(put32(p, uint32_t(v)), uint32_t(v >> 32)); }

bool overlap(const HdFragment& a, const HdFragment& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

struct OverlapScratch {
  std::vector<uint32_t> by_start, by_end, active;
  std::vector<uint8_t> words;
};

// A sweep along x: the fragments crossing the sweep line have pairwise
// disjoint rows (else an overlap was found already), so a new one overlaps
// some earlier fragment exactly when it meets a row neighbour in the active
// list. Fragments ending where another starts do not overlap. At most 512
// are active at once (each holds at least one of the 512 rows).
bool swept_disjoint(const std::vector<HdFragment>& f, OverlapScratch& s) {
  const size_t n = f.size();
  s.by_start.resize(n);
  s.by_end.resize(n);
  for (uint32_t i = 0; i < n; ++i) s.by_start[i] = s.by_end[i] = i;
  std::sort(s.by_start.begin(), s.by_start.end(), [&](uint32_t a, uint32_t b) { return f[a].x < f[b].x; });
  std::sort(s.by_end.begin(), s.by_end.end(),
            [&](uint32_t a, uint32_t b) { return f[a].x + f[a].width < f[b].x + f[b].width; });
  std::vector<uint32_t>& active = s.active;  // sorted by first row
  active.clear();
  auto row_less = [&](uint32_t a, uint32_t y) { return f[a].y < y; };
  size_t e = 0;
  for (uint32_t i : s.by_start) {
    const HdFragment& r = f[i];
    for (; e < n && f[s.by_end[e]].x + f[s.by_end[e]].width <= r.x; ++e) {
      const uint32_t gone = s.by_end[e];
      const auto at = std::lower_bound(active.begin(), active.end(), f[gone].y, row_less);
      if (at != active.end() && *at == gone) active.erase(at);
    }
    const auto at = std::lower_bound(active.begin(), active.end(), r.y, row_less);
    if (at != active.end() && f[*at].y < r.y + r.height) return false;
    if (at != active.begin() && f[*(at - 1)].y + f[*(at - 1)].height > r.y) return false;
    active.insert(at, i);
  }
  return true;
}

// No fragment of the list shares a word with another: the same answer as
// comparing every pair (the rule as it is stated), found in about n log n
// steps, or in the words of the bounding box when that is small.
bool fragments_disjoint(const std::vector<HdFragment>& f, const HdRect& box, OverlapScratch& s) {
  const size_t n = f.size();
  if (n <= kPairwiseFragments) {
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if (overlap(f[i], f[j])) return false;
    return true;
  }
  uint64_t area = 0;
  for (const HdFragment& r : f) area += uint64_t(r.width) * r.height;
  const uint64_t box_area = uint64_t(box.width) * box.height;
  if (area > box_area) return false;  // more words than the box holds: two share one
  if (box_area > 64 * n + 4096) return swept_disjoint(f, s);
  s.words.assign(box_area, 0);
  for (const HdFragment& r : f)
    for (uint32_t y = r.y - box.y; y < r.y - box.y + r.height; ++y) {
      uint8_t* row = s.words.data() + size_t(y) * box.width + (r.x - box.x);
      for (uint32_t x = 0; x < r.width; ++x) {
        if (row[x]) return false;
        row[x] = 1;
      }
    }
  return true;
}

// The whole input into `out` (when given); false at the first rule broken.
bool parse(const uint8_t* bytes, size_t size, std::vector<HdUpload>* out, uint64_t* next_id) {
  if (!bytes || size < kHeaderBytes || size > kMaxStateBytes) return false;
  if (get32(bytes) != kStateMagic || get32(bytes + 4) != kStateVersion || get32(bytes + 20) != 0) return false;
  const uint64_t next = get64(bytes + 8);
  const uint32_t count = get32(bytes + 16);
  if (next == 0 || next > kHdLastNextUploadId || count > kMaxUploads) return false;
  std::vector<HdUpload> uploads;
  uploads.reserve(count);
  std::vector<uint64_t> ids;
  ids.reserve(count);
  std::vector<HdFragment> fragments;
  OverlapScratch scratch;
  size_t at = kHeaderBytes, total = 0;
  uint64_t largest = 0;
  bool ascending = true;  // as the saver writes them: no repeats, nothing to sort
  for (uint32_t u = 0; u < count; ++u) {
    if (size - at < kUploadBytes) return false;
    const uint8_t* p = bytes + at;
    const uint64_t id = get64(p);
    const uint32_t key = get32(p + 8), width = get16(p + 12), height = get16(p + 14), frags = get32(p + 16);
    at += kUploadBytes;
    if (id == 0 || width < 1 || width > kHdVramWidth || height < 1 || height > kHdVramHeight || frags == 0 ||
        frags > kMaxFragments - total)
      return false;
    total += frags;
    if ((size - at) / kFragmentBytes < frags) return false;
    // Written by index into a list sized once, the bounds taken on the way:
    // a state holds up to 0x40000 fragments, and a load reads them all.
    fragments.resize(frags);
    HdFragment* dst = fragments.data();
    uint32_t x0 = kHdVramWidth, y0 = kHdVramHeight, x1 = 0, y1 = 0;
    bool bad = false;
    for (uint32_t i = 0; i < frags; ++i) {
      const uint8_t* q = bytes + at + size_t(i) * kFragmentBytes;
      const uint32_t x = get16(q), y = get16(q + 2), w = get16(q + 4), h = get16(q + 6);
      const uint32_t su = get16(q + 8), sv = get16(q + 10);
      // One test for all the rules, after the loop: almost every fragment passes.
      bad |= (w == 0) | (h == 0) | (x + w > kHdVramWidth) | (y + h > kHdVramHeight) | (su + w > width) |
             (sv + h > height);
      dst[i] = HdFragment{x, y, w, h, int32_t(su), int32_t(sv)};
      x0 = std::min(x0, x), y0 = std::min(y0, y);
      x1 = std::max(x1, x + w), y1 = std::max(y1, y + h);
    }
    if (bad) return false;
    at += size_t(frags) * kFragmentBytes;
    const HdRect box{x0, y0, x1 - x0, y1 - y0};
    if (!fragments_disjoint(fragments, box, scratch)) return false;
    ascending = ascending && id > largest;
    ids.push_back(id);
    largest = std::max(largest, id);
    if (out) {
      HdUpload up;
      up.id = id;
      up.key = key;
      up.width = uint16_t(width);
      up.height = uint16_t(height);
      up.bounds = box;
      up.fragments = std::move(fragments);
      fragments = {};
      uploads.push_back(std::move(up));
    }
  }
  if (at != size || largest >= next) return false;
  if (!ascending) {
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return false;
    // Ids were handed out in order of tracking, and the index keeps its
    // id map in list order: a list written in another order is put back.
    if (out) std::sort(uploads.begin(), uploads.end(), [](const HdUpload& a, const HdUpload& b) { return a.id < b.id; });
  }
  if (out) *out = std::move(uploads);
  *next_id = next;
  return true;
}

// The rules the parser applies to one upload, on the pack's own records.
bool upload_savable(const HdUpload& u, uint64_t next) {
  if (u.id == 0 || u.id >= next || u.width < 1 || u.width > kHdVramWidth || u.height < 1 ||
      u.height > kHdVramHeight || u.fragments.empty())
    return false;
  for (const HdFragment& f : u.fragments) {
    if (!f.width || !f.height || f.x >= kHdVramWidth || f.y >= kHdVramHeight || f.x + f.width > kHdVramWidth ||
        f.y + f.height > kHdVramHeight || f.src_x < 0 || f.src_y < 0 || uint32_t(f.src_x) >= u.width ||
        uint32_t(f.src_y) >= u.height || uint32_t(f.src_x) + f.width > u.width ||
        uint32_t(f.src_y) + f.height > u.height)
      return false;
  }
  return true;
}

}  // namespace

int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out, size_t* out_size) {
  if (!out || !out_size) return 0;
  *out = nullptr;
  *out_size = 0;
  const uint64_t next = pack ? pack->next_upload_id : 1;
  static const std::vector<HdUpload> kNone;
  const std::vector<HdUpload>& uploads = pack ? pack->uploads : kNone;
  if (next == 0 || next > kHdLastNextUploadId || uploads.size() > kMaxUploads) return 0;
  size_t fragments = 0;
  for (const HdUpload& u : uploads) {
    if (!upload_savable(u, next)) return 0;
    fragments += u.fragments.size();
    if (fragments > kMaxFragments) return 0;
  }
  const size_t size = kHeaderBytes + kUploadBytes * uploads.size() + kFragmentBytes * fragments;
  if (size > kMaxStateBytes) return 0;
  auto* bytes = static_cast<uint8_t*>(std::malloc(size));
  if (!bytes) return 0;
  uint8_t* p = put32(put32(bytes, kStateMagic), kStateVersion);
  p = put32(put32(put64(p, next), uint32_t(uploads.size())), 0);
  for (const HdUpload& u : uploads) {
    p = put32(put16(put16(put32(put64(p, u.id), u.key), u.width), u.height), uint32_t(u.fragments.size()));
    for (const HdFragment& f : u.fragments)
      p = put16(put16(put16(put16(put16(put16(p, f.x), f.y), f.width), f.height), uint32_t(f.src_x)),
                uint32_t(f.src_y));
  }
  // Repeated ids and overlapping fragments are the parser's to find: a
  // state it would refuse is never written.
  if (!hd_texture_pack_tracking_state_check(bytes, size)) {
    std::free(bytes);
    return 0;
  }
  *out = bytes;
  *out_size = size;
  return 1;
}

int hd_texture_pack_tracking_state_check(const uint8_t* bytes, size_t size) {
  uint64_t next = 0;
  try {
    return parse(bytes, size, nullptr, &next) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* bytes, size_t size) {
  std::vector<HdUpload> uploads;
  uint64_t next = 0;
  try {
    if (!parse(bytes, size, pack ? &uploads : nullptr, &next)) return 0;
  } catch (...) {
    return 0;
  }
  if (!pack) return 1;
  ++pack->generation;
  pack->uploads = std::move(uploads);
  pack->next_upload_id = next;
  hd_index_rebuild(*pack);
  return 1;
}

// ---- the slot's block ---------------------------------------------------------

int gpu_hd_textures_residency_save(uint8_t** block, size_t* len) {
  if (!block || !len) return 0;
  *block = nullptr;
  *len = 0;
  HdTexturePack* pack = hd_textures_session_kind1();
  const uint16_t* vram = hd_textures_bound_vram();
  if (!pack || !vram) return 0;
  // The render thread may still be replaying tracking hooks.
  g_hd_texture_renderer.render_thread_sync("hd_residency_save");
  uint8_t* state = nullptr;
  size_t state_size = 0;
  if (!hd_texture_pack_tracking_state_save(pack, &state, &state_size)) return 0;
  auto* out = static_cast<uint8_t*>(std::malloc(state_size + kBlockHeaderBytes));
  if (!out) {
    std::free(state);
    return 0;
  }
  uint8_t* p = put32(put32(out, kBlockMagic), kBlockVersion);
  p = put32(put32(p, hd_texture_crc32_words_le(vram, kHdVramWords)), hd_texture_pack_identity(pack));
  std::memcpy(p, state, state_size);
  std::free(state);
  *block = out;
  *len = state_size + kBlockHeaderBytes;
  return 1;
}

int gpu_hd_textures_residency_load(const uint8_t* block, size_t len) {
  if (!block || len < kBlockHeaderBytes) return 0;
  HdTexturePack* pack = hd_textures_session_kind1();
  const uint16_t* vram = hd_textures_bound_vram();
  if (!pack || !vram) return 0;
  g_hd_texture_renderer.render_thread_sync("hd_residency_load");
  if (get32(block) != kBlockMagic || get32(block + 4) != kBlockVersion ||
      get32(block + 12) != hd_texture_pack_identity(pack) ||
      get32(block + 8) != hd_texture_crc32_words_le(vram, kHdVramWords))
    return 0;
  // Loading parses and validates all of the state before it installs
  // anything: it is the check and the install in one pass.
  return hd_texture_pack_tracking_state_load(pack, block + kBlockHeaderBytes, len - kBlockHeaderBytes);
}
