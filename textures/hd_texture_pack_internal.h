// What the kind-1 pack's files share: the pack object, its entry index, the
// upload tracking records and the decode cache. Outside textures/ only
// hd_texture_pack.h is included.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/plat_thread.h"
#include "textures/hd_texture_pack.h"

constexpr uint32_t kHdVramWidth = 1024, kHdVramHeight = 512;
constexpr uint64_t kHdVramWords = uint64_t(kHdVramWidth) * kHdVramHeight;
constexpr uint32_t kHdIndexColumns = 32, kHdIndexRows = 16, kHdIndexCell = 32;
constexpr size_t kHdDecodeQueueMax = 32;

inline uint64_t hd_entry_key(uint32_t texture_hash, uint32_t palette_hash) {
  return uint64_t(texture_hash) << 32 | palette_hash;
}

struct HdEntry {
  uint32_t texture_hash = 0;
  uint32_t palette_hash = 0;
  std::string image_path;
  std::string name;
  bool ambiguous = false;
};

// ---- tracking records: VRAM words, x 0..1023, y 0..511 -------------------
struct HdRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const HdRect&) const = default;
};

// A physical piece of an upload still in VRAM; src_* is where its top-left
// word sits inside the upload.
struct HdFragment {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  int32_t src_x = 0, src_y = 0;
};

struct HdUpload {
  uint64_t id = 0;
  uint32_t key = 0;  // CRC-32 of all uploaded words
  uint16_t width = 0, height = 0;
  HdRect bounds;  // union of the fragments; all 0 when none is left
  std::vector<HdFragment> fragments;
  std::vector<uint16_t> cells;
};

// The id map is a vector sorted by id: rebuilt in list order (ids rise
// along the list) it keeps its capacity, so tracking an upload allocates
// nothing once the pack has warmed up.
struct HdUploadIndex {
  std::vector<uint64_t> cells[kHdIndexColumns * kHdIndexRows];
  std::vector<std::pair<uint64_t, HdUpload*>> by_id;  // into HdTexturePack::uploads

  HdUpload* find(uint64_t id) const;
};

// ---- decode cache ---------------------------------------------------------
struct HdDecodedImage {
  std::vector<uint8_t> pixels;  // RGBA8
  uint32_t width = 0, height = 0;
};
using HdImageRef = std::shared_ptr<const HdDecodedImage>;

enum : uint32_t { HD_DECODE_QUEUED = 0, HD_DECODE_DECODING = 1, HD_DECODE_READY = 2, HD_DECODE_FAILED = 3 };

struct HdDecodeItem {
  uint32_t state = HD_DECODE_QUEUED;
  std::string image_path;
  HdImageRef image;
  uint64_t bytes = 0;
  uint64_t last_use = 0;
  bool pinned = false;
};

struct HdDecodeCache {
  std::mutex lock;
  std::condition_variable wake;
  std::unordered_map<uint64_t, HdDecodeItem> items;
  std::deque<uint64_t> queue;
  PlatThread* worker = nullptr;
  uint64_t budget = kHdTextureDefaultDecodeBudget;
  uint64_t used = 0;  // ready, unpinned images
  uint64_t clock = 0;
  bool worker_started = false;
  bool stop = false;
  unsigned preload_threads = 0;  // beside the caller, in the last preload
};

// The largest next upload id a pack holds or a saved state may carry: ids
// are handed out below it and never wrap.
constexpr uint64_t kHdLastNextUploadId = UINT64_MAX - 1;

struct HdTexturePack {
  std::string root;
  std::string replacement_dir;
  std::unordered_map<uint64_t, HdEntry> entries;
  std::unordered_set<uint32_t> texture_hashes;
  uint32_t identity = 0;
  uint64_t png_files = 0;
  uint64_t ambiguous = 0;
  uint64_t hashes_ini_entries = 0;
  std::string notes;  // what of the pack was refused, for the session's log

  uint64_t next_upload_id = 1;
  uint64_t generation = 1;
  std::vector<HdUpload> uploads;  // in order of tracking
  HdUploadIndex index;
  HdRect tracked;  // width or height 0: nothing tracked
  // Reused by every invalidation, so a write allocates nothing.
  std::vector<uint64_t> scratch_ids;
  std::vector<HdFragment> scratch_fragments;

  HdDecodeCache decode;

  ~HdTexturePack();  // stops and joins the worker before anything is freed
};

// Rectangle rules shared by tracking and matching.
// The pieces of (x, y, width, height) cut at the VRAM edges, in order; none
// for width outside 1..1024 or height outside 1..512.
size_t hd_physical_fragments(uint32_t x, uint32_t y, uint32_t width, uint32_t height, HdFragment out[4]);
bool hd_rect_overlaps(const HdRect& a, const HdRect& b);
// F less R, appended to out in the order above, below, left, right.
void hd_fragment_subtract(const HdFragment& f, const HdRect& r, std::vector<HdFragment>& out);
// Sorted ids, without repeats, of the uploads in the cells the rectangles touch.
void hd_index_collect(const HdUploadIndex& index, const HdRect* rects, size_t count, std::vector<uint64_t>& out);

// The index and the tracked-area box made anew from the upload list, which
// must be in id order (the order of tracking).
void hd_index_rebuild(HdTexturePack& pack);

// Eviction with the cache's lock held: least recently used unpinned ready
// images go until `incoming` more bytes fit the budget (or none is left).
void hd_decode_evict(HdDecodeCache& cache, uint64_t incoming);
