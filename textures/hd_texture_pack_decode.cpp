// Kind-1 decode cache: images asked for by the draw path are decoded on one
// background thread into a cache bounded by a byte budget (least recently
// used first out), and handed out by reference so eviction or the pack's
// end never pulls pixels from under a caller. The preload decodes every
// unambiguous entry at once within a byte cap and pins them.
#include <algorithm>
#include <atomic>

#include "textures/hd_texture_pack_internal.h"
#include "textures/texture_image.h"
#include "textures/texture_preload.h"

// Turns replacement images into RGBA pixels and shares them with callers. A draw asks through
// hd_texture_pack_request_decode until it gets 1, a worker thread fills the cache item meanwhile,
// and hd_texture_pack_acquire_decoded then gives a handle that must go back through
// hd_texture_pixels_release. This path and the preload meet in HdDecodeCache, whose lock guards
// items, queue, budget and counters, while files are read and decoded with the lock released.
// Preloaded images are pinned and stay outside the byte count that eviction works on.
struct HdTexturePixelsOwner {
  HdImageRef image;
};

static std::atomic<int> s_hardware_threads{-1};

void hd_texture_pack_test_hardware_threads(int count) { s_hardware_threads.store(count); }

// Each round scans the whole map for the lowest last_use among ready, unpinned items. With budget
// 100, used 90 and incoming 30, items go until used is 70 or less. Erasing drops only the cache's
// reference, so a handle already given out keeps its pixels alive, though they no longer count.
void hd_decode_evict(HdDecodeCache& cache, uint64_t incoming) {
  while (cache.budget < cache.used + incoming) {
    auto best = cache.items.end();
    for (auto it = cache.items.begin(); it != cache.items.end(); ++it) {
      const HdDecodeItem& item = it->second;
      if (item.state != HD_DECODE_READY || item.pinned) continue;
      if (best == cache.items.end() || item.last_use < best->second.last_use) best = it;
    }
    if (best == cache.items.end()) return;
    cache.used -= std::min(cache.used, best->second.bytes);
    cache.items.erase(best);
  }
}

// The header is read before anything is decoded, so a small file claiming
// a huge image fails without its size ever being allocated.
static HdImageRef decode_file(const std::string& path, uint64_t budget) {
  std::vector<uint8_t> data;
  if (!texture_image_read_file(path, data)) return nullptr;
  DecodedTextureImage decoded;
  std::string message;
  if (!texture_image_decode(data.data(), data.size(), budget, decoded, message)) return nullptr;
  if (decoded.width < 1 || decoded.height < 1) return nullptr;
  auto image = std::make_shared<HdDecodedImage>();
  image->width = decoded.width;
  image->height = decoded.height;
  image->pixels = std::move(decoded.pixels);
  return image;
}

static void decode_worker(void* arg) {
  plat_thread_lower_priority();
  HdDecodeCache& cache = *static_cast<HdDecodeCache*>(arg);
  std::unique_lock<std::mutex> lock(cache.lock);
  for (;;) {
    // The predicate covers spurious wakeups and a notify sent before the worker got here. Stop is
    // tested before the queue, so requests still waiting at shutdown are dropped.
    cache.wake.wait(lock, [&] { return cache.stop || !cache.queue.empty(); });
    if (cache.stop) return;
    const uint64_t key = cache.queue.front();
    cache.queue.pop_front();
    auto it = cache.items.find(key);
    if (it == cache.items.end()) continue;
    it->second.state = HD_DECODE_DECODING;
    const std::string path = it->second.image_path;
    const uint64_t budget = cache.budget;
    lock.unlock();
    HdImageRef image;
    // An exception such as bad_alloc becomes a failed item, and the worker goes on with the rest
    // of the queue.
    try {
      image = decode_file(path, budget);
    } catch (...) {
      image = nullptr;
    }
    lock.lock();
    // Looked up again because an insertion made while the lock was released can rehash the map and
    // invalidate the old iterator.
    it = cache.items.find(key);
    if (it == cache.items.end()) continue;
    HdDecodeItem& item = it->second;
    const uint64_t size = image ? image->pixels.size() : 0;
    item.state = HD_DECODE_FAILED;
    // An image larger than the whole budget is refused before eviction, which would otherwise
    // empty the cache and still not make room.
    if (image && cache.budget >= size) {
      hd_decode_evict(cache, size);
      // Eviction may have removed other items; this one is not ready yet.
      if (cache.used + size <= cache.budget) {
        item.image = std::move(image);
        item.bytes = size;
        item.last_use = ++cache.clock;
        item.state = HD_DECODE_READY;
        cache.used += size;
      }
    }
  }
}

// Setting stop under the lock keeps it from falling between the worker's test and its wait, where
// the notify would be lost. A decode already running is finished first, so the join can take that
// long.
HdTexturePack::~HdTexturePack() {
  {
    std::lock_guard<std::mutex> guard(decode.lock);
    decode.stop = true;
  }
  decode.wake.notify_all();
  if (decode.worker) plat_thread_join(decode.worker);
  decode.worker = nullptr;
}

static const HdEntry* usable_entry(const HdTexturePack* pack, uint64_t key) {
  const auto it = pack->entries.find(key);
  return it == pack->entries.end() || it->second.ambiguous ? nullptr : &it->second;
}

// Returns 1 when ready, 0 when the caller should ask again, -1 when no image will come from
// asking. Failed items stay in the map, so a bad file is not read again on every draw, while an
// evicted item is gone and gets queued anew. Items are looked up before the budget test, so pinned
// images are served even with a budget of 0.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash) {
  if (!pack) return -1;
  const uint64_t key = hd_entry_key(texture_hash, palette_hash);
  const HdEntry* entry = usable_entry(pack, key);
  if (!entry) return -1;
  HdDecodeCache& cache = pack->decode;
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    if (auto it = cache.items.find(key); it != cache.items.end()) {
      if (it->second.state == HD_DECODE_READY) {
        it->second.last_use = ++cache.clock;
        return 1;
      }
      return it->second.state == HD_DECODE_FAILED ? -1 : 0;
    }
    if (cache.budget == 0) return -1;
    // A full queue leaves no item behind, so a later request starts afresh.
    if (cache.queue.size() >= kHdDecodeQueueMax) return 0;
    if (!cache.worker_started) {
      cache.worker = plat_thread_start("hd-decode", 0, decode_worker, &cache);
      if (!cache.worker) return 0;  // asked again on a later draw
      cache.worker_started = true;
    }
    HdDecodeItem& item = cache.items[key];
    item.image_path = entry->image_path;
    cache.queue.push_back(key);
  }
  cache.wake.notify_one();
  return 0;
}

int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                                    HdTexturePixels* out) {
  if (out) *out = HdTexturePixels{};
  if (!out || !pack) return -1;
  HdDecodeCache& cache = pack->decode;
  std::lock_guard<std::mutex> guard(cache.lock);
  const auto it = cache.items.find(hd_entry_key(texture_hash, palette_hash));
  if (it == cache.items.end()) return 0;
  HdDecodeItem& item = it->second;
  if (item.state == HD_DECODE_FAILED) return -1;
  if (item.state != HD_DECODE_READY || !item.image) return 0;
  auto* owner = new (std::nothrow) HdTexturePixelsOwner;
  if (!owner) return -1;
  // The owner's own reference keeps the pixel pointer valid after eviction or the end of the pack.
  owner->image = item.image;
  item.last_use = ++cache.clock;
  out->pixels = owner->image->pixels.data();
  out->width = owner->image->width;
  out->height = owner->image->height;
  out->stride = owner->image->width * 4;
  out->owner = owner;
  return 1;
}

// Deletes the owner, so of several copies of one handle only one may be released.
void hd_texture_pixels_release(HdTexturePixels* handle) {
  if (!handle) return;
  delete handle->owner;
  *handle = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
  if (!pack) return;
  std::lock_guard<std::mutex> guard(pack->decode.lock);
  pack->decode.budget = bytes;
  hd_decode_evict(pack->decode, 0);
}

namespace {

enum : uint8_t { PRELOAD_UNTOUCHED = 0, PRELOAD_DECODED = 1, PRELOAD_NO_IMAGE = 2, PRELOAD_OVER_CAP = 3 };

struct PreloadCandidate {
  uint64_t key;
  const std::string* path;
  uint8_t status = PRELOAD_UNTOUCHED;
  HdImageRef image;
};

void preload_one(PreloadCandidate& c, uint64_t budget, uint64_t cap, std::atomic<uint64_t>& reserved) {
  // Set first, so every early return below counts as a failure.
  c.status = PRELOAD_NO_IMAGE;
  std::vector<uint8_t> data;
  if (!texture_image_read_file(*c.path, data)) return;
  TextureImageProbe probe;
  std::string message;
  if (!texture_image_probe(data.data(), data.size(), UINT64_MAX, probe, message)) return;
  // Dividing the budget keeps the pixel count times 4 from wrapping: a budget of 1000 bytes admits
  // 250 pixels.
  if (probe.width < 1 || probe.height < 1 || uint64_t(probe.width) * probe.height > budget / 4) return;
  const uint64_t need = uint64_t(probe.width) * probe.height * 4;
  if (!psx_texpreload::reserve(reserved, cap, need)) {
    c.status = PRELOAD_OVER_CAP;
    return;
  }
  DecodedTextureImage decoded;
  if (!texture_image_decode(data.data(), data.size(), need, decoded, message) || decoded.width != probe.width ||
      decoded.height != probe.height) {
    // Gives the bytes back, so another candidate can use them.
    reserved.fetch_sub(need);
    return;
  }
  auto image = std::make_shared<HdDecodedImage>();
  image->width = decoded.width;
  image->height = decoded.height;
  image->pixels = std::move(decoded.pixels);
  c.image = std::move(image);
  c.status = PRELOAD_DECODED;
}

}  // namespace

// Decodes into a private candidate list first, then publishes the results in one pass under the
// lock. Candidates point at paths inside pack->entries, so the entries must not change during the
// run. Returns 1 when every candidate was preloaded, which includes a pack with no candidates.
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, unsigned threads, HdTexturePreloadStats* result) {
  if (result) *result = HdTexturePreloadStats{};
  if (!pack) return -1;
  std::vector<PreloadCandidate> candidates;
  candidates.reserve(pack->entries.size());
  for (const auto& [key, entry] : pack->entries)
    if (!entry.ambiguous) candidates.push_back({key, &entry.image_path, PRELOAD_UNTOUCHED, nullptr});
  // The map's order is unspecified; sorting by key makes the order of work repeatable.
  std::sort(candidates.begin(), candidates.end(),
            [](const PreloadCandidate& a, const PreloadCandidate& b) { return a.key < b.key; });
  HdDecodeCache& cache = pack->decode;
  uint64_t budget;
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    budget = cache.budget;
  }
  std::atomic<uint64_t> reserved{0};
  const int seam = s_hardware_threads.load();
  const unsigned hardware = seam >= 0 ? unsigned(seam) : psx_texpreload::hardware_threads();
  const auto run = psx_texpreload::run(candidates.size(), threads, hardware,
                                       [&](size_t k) { preload_one(candidates[k], budget, cap_bytes, reserved); });
  HdTexturePreloadStats stats{};
  stats.candidates = uint32_t(candidates.size());
  stats.worker_errors = uint32_t(run.errors);
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.preload_threads = run.extra_threads;
    for (PreloadCandidate& c : candidates) {
      if (c.status == PRELOAD_OVER_CAP) ++stats.over_cap;
      if (c.status != PRELOAD_DECODED) continue;
      auto it = cache.items.find(c.key);
      if (it != cache.items.end()) {
        const HdDecodeItem& held = it->second;
        // An item the worker has yet to finish is left to it, since the worker will write its
        // state and image.
        if (held.pinned || held.state == HD_DECODE_QUEUED || held.state == HD_DECODE_DECODING) continue;
        // The item is about to be pinned, and pinned bytes are not part of used: with used 500 and
        // an item of 200, used becomes 300.
        if (held.state == HD_DECODE_READY) cache.used -= std::min(cache.used, held.bytes);
      }
      HdDecodeItem& item = cache.items[c.key];
      item.state = HD_DECODE_READY;
      item.image_path = *c.path;
      // The size has to be read before the next statement moves the image away.
      item.bytes = c.image->pixels.size();
      item.image = std::move(c.image);
      item.pinned = true;
      item.last_use = ++cache.clock;
      ++stats.preloaded;
      stats.bytes += item.bytes;
    }
  }
  stats.failed = stats.candidates - stats.preloaded - stats.over_cap;
  if (result) *result = stats;
  return stats.preloaded == stats.candidates ? 1 : 0;
}
