// The kind-2 pack's worker thread: replacement images decoded on request
// within the decode budget, and dump jobs written as PNG files. Dumps go
// before decodes; once the pack asks the thread to stop it still writes
// every queued dump and abandons the queued decodes.
//
// A dump never leaves a half-written file under its final name and never
// replaces a file: the PNG is written to a temporary file created
// exclusively beside the target (its name carries the process id and a
// sequence number, and a name already taken moves on to the next number),
// then moved onto the target without replacing; a target that exists, on
// disk before or published by another writer meanwhile, wins.
//
// Every field the threads share is in `Kind2Worker` under its lock; the lock
// is never held while a file is read, decoded or written.
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"
#include "runtime/devices/psx_png.h"
#include "textures/kind2_texture_pack_internal.h"
#include "textures/texture_image.h"

namespace fs = std::filesystem;

namespace {

// One PNG is written at a time in the whole process: the workers of an old
// and a new pack (a session being reopened) take turns.
std::mutex s_png_writer_mutex;
// Numbers temporary dump files. Seeded from the clock so that numbers of a
// restarted process do not walk the same names a dead one left behind.
std::atomic<uint64_t> s_dump_sequence{plat_mono_ns()};

// How many taken temporary names a dump steps over before it gives up.
constexpr int kTemporaryTries = 64;

uint64_t image_bytes(const Kind2ImageRef& image) { return image ? image->pixels.size() : 0; }

// Decodes the file; empty when it cannot be read or decoded, or the
// pixels would not fit `budget`.
Kind2ImageRef decode_file(const std::string& path, uint64_t budget) {
  try {
    std::vector<uint8_t> bytes;
    if (!kind2_read_image_file(path, bytes)) return nullptr;
    DecodedTextureImage decoded;
    std::string message;
    if (!texture_image_decode(bytes.data(), bytes.size(), budget, decoded, message)) return nullptr;
    auto image = std::make_shared<Kind2Image>();
    image->width = decoded.width;
    image->height = decoded.height;
    image->pixels = std::move(decoded.pixels);
    return image;
  } catch (...) {
    return nullptr;
  }
}

void run_decode(Kind2Worker& w, std::unique_lock<std::mutex>& held, uint64_t entry) {
  auto it = w.decodes.find(entry);
  if (it == w.decodes.end()) return;  // evicted while it waited
  it->second.state = KIND2_DECODE_BUSY;
  const std::string path = it->second.path;
  const uint64_t budget = w.budget;
  held.unlock();
  Kind2ImageRef image = decode_file(path, budget);
  held.lock();
  it = w.decodes.find(entry);
  if (it == w.decodes.end()) return;
  const uint64_t bytes = image_bytes(image);
  bool fits = false;
  if (image) {
    while (w.used + bytes > w.budget && kind2_evict_one(w)) {
    }
    fits = w.used + bytes <= w.budget;
  }
  // Eviction takes only ready images, never this busy one: `it` stays valid.
  if (fits) {
    it->second.image = std::move(image);
    it->second.state = KIND2_DECODE_READY;
    it->second.stamp = ++w.clock;
    w.used += bytes;
    ++w.decoded_images;
  } else {
    it->second.state = KIND2_DECODE_FAILED;
  }
}

void run_dump(Kind2Worker& w, std::unique_lock<std::mutex>& held) {
  Kind2Dump job = std::move(w.dump_queue.front());
  w.dump_queue.pop_front();
  w.dump_busy = true;
  w.wake.notify_all();
  held.unlock();
  std::string error;
  try {
    error = kind2_write_dump(job);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "texture dump allocation failed";
  }
  const uint64_t bytes = kind2_dump_bytes(job);
  job.image.reset();
  job.texels.source.reset();
  held.lock();
  if (!error.empty()) w.last_error = std::move(error);
  w.dump_busy = false;
  w.dump_bytes -= std::min(w.dump_bytes, bytes);
  held.unlock();
  w.wake.notify_all();
  held.lock();
}

void worker_main(void* arg) {
  Kind2Worker& w = *static_cast<Kind2Worker*>(arg);
  plat_thread_lower_priority();
  std::unique_lock<std::mutex> held(w.lock);
  for (;;) {
    if (!w.dump_queue.empty()) {
      run_dump(w, held);
    } else if (w.stop) {
      return;  // queued decodes are abandoned
    } else if (!w.decode_queue.empty()) {
      const uint64_t entry = w.decode_queue.front();
      w.decode_queue.pop_front();
      run_decode(w, held, entry);
      held.unlock();
      w.wake.notify_all();
      held.lock();
    } else {
      w.wake.wait(held);
    }
  }
}

std::string system_text(int rc) { return std::strerror(rc < 0 ? -rc : rc); }

// Temporary names carry the process id: two processes dumping into one
// pack never pick the same one.
std::string temporary_stem(const std::string& path) {
  return path + ".partial-" + std::to_string(plat_process_self_id()) + "-";
}

}  // namespace

bool kind2_worker_start(Kind2TexturePack& pack, std::string& message) {
  if (pack.worker.thread) return true;
  char err[160] = "";
  pack.worker.thread = plat_thread_start("kind2-worker", 0, worker_main, &pack.worker, err, sizeof err);
  if (pack.worker.thread) return true;
  message = err;
  return false;
}

bool kind2_evict_one(Kind2Worker& w) {
  auto best = w.decodes.end();
  for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
    const Kind2Decode& d = it->second;
    if (d.state != KIND2_DECODE_READY || d.pinned) continue;
    if (best == w.decodes.end() || d.stamp < best->second.stamp) best = it;
  }
  if (best == w.decodes.end()) return false;
  w.used -= std::min(w.used, image_bytes(best->second.image));
  ++w.evictions;
  w.decodes.erase(best);
  return true;
}

std::string kind2_dump_next_temporary(const std::string& path) {
  return temporary_stem(path) + std::to_string(s_dump_sequence.load() + 1);
}

std::string kind2_write_dump(const Kind2Dump& job) {
  char err[256] = "";
  const fs::path target(job.path);
  const std::string folder = target.parent_path().string();
  if (!folder.empty()) {
    const int rc = plat_make_folders(folder.c_str(), err, sizeof err);
    if (rc < 0) return "cannot create texture dump directory: " + system_text(rc);
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return {};  // never overwritten
  const Kind2ImageRef converted = job.image ? job.image : kind2_dump_convert(job.texels);
  const Kind2Image& image = *converted;
  std::string temporary;
  std::string error;
  {
    std::lock_guard<std::mutex> writing(s_png_writer_mutex);
    std::vector<uint8_t> file;
    if (!png_encode_channels(image.pixels.data(), image.width, image.height, 4, &file, err, sizeof err))
      return "cannot write texture dump PNG";
    const std::string stem = temporary_stem(job.path);
    int rc = 1;
    for (int i = 0; rc == 1 && i < kTemporaryTries; ++i) {
      temporary = stem + std::to_string(s_dump_sequence.fetch_add(1) + 1);
      rc = plat_file_write_new(temporary.c_str(), file.data(), file.size(), err, sizeof err);
    }
    if (rc == 1 || rc == -1) return "cannot create temporary texture dump PNG";
    if (rc < 0) return "cannot write texture dump PNG";
  }
  const int moved = plat_file_move_noreplace(temporary.c_str(), job.path.c_str(), err, sizeof err);
  if (moved < 0) error = "cannot publish texture dump PNG";
  if (moved != 0) fs::remove(temporary, ec);
  return error;
}

Kind2TexturePack::~Kind2TexturePack() {
  {
    std::lock_guard<std::mutex> held(worker.lock);
    worker.stop = true;
  }
  worker.wake.notify_all();
  if (worker.thread) {
    plat_thread_join(worker.thread);
    worker.thread = nullptr;
  }
}

int kind2_pack_request_decode(Kind2TexturePack* pack, uint64_t entry) {
  if (!pack || entry == 0 || entry > pack->entries.size()) return -1;
  const Kind2TextureEntry& e = pack->entries[entry - 1];
  if (e.ambiguous) return -1;
  Kind2Worker& w = pack->worker;
  try {
    std::unique_lock<std::mutex> held(w.lock);
    auto it = w.decodes.find(entry);
    if (it != w.decodes.end()) {
      it->second.stamp = ++w.clock;
      return it->second.state == KIND2_DECODE_READY ? 1 : it->second.state == KIND2_DECODE_FAILED ? -1 : 0;
    }
    if (w.budget == 0) return -1;
    if (w.decode_queue.size() >= kKind2DecodeWaiting) return 0;
    if (w.decodes.size() - w.pinned >= kKind2UnpinnedDecodes) {
      // Room only by dropping a settled entry; ready or failed alike.
      auto best = w.decodes.end();
      for (auto i = w.decodes.begin(); i != w.decodes.end(); ++i) {
        const Kind2Decode& d = i->second;
        if (d.pinned || (d.state != KIND2_DECODE_READY && d.state != KIND2_DECODE_FAILED)) continue;
        if (best == w.decodes.end() || d.stamp < best->second.stamp) best = i;
      }
      if (best == w.decodes.end()) return 0;
      if (best->second.state == KIND2_DECODE_READY) w.used -= std::min(w.used, image_bytes(best->second.image));
      ++w.evictions;
      w.decodes.erase(best);
    }
    std::string message;
    if (!kind2_worker_start(*pack, message)) return -1;
    Kind2Decode d;
    d.path = e.path;
    w.decodes.emplace(entry, std::move(d));
    w.decode_queue.push_back(entry);
    held.unlock();
    w.wake.notify_one();
    return 0;
  } catch (...) {
    return -1;
  }
}

int kind2_pack_acquire_decoded(Kind2TexturePack* pack, uint64_t entry, Kind2TexturePixels* pixels) {
  if (!pixels) return -1;
  *pixels = {};
  if (!pack) return -1;
  Kind2Worker& w = pack->worker;
  std::lock_guard<std::mutex> held(w.lock);
  auto it = w.decodes.find(entry);
  if (it == w.decodes.end()) return 0;
  Kind2Decode& d = it->second;
  if (d.state == KIND2_DECODE_FAILED) return -1;
  if (d.state != KIND2_DECODE_READY) return 0;
  auto* owner = new (std::nothrow) Kind2ImageRef(d.image);
  if (!owner) return 0;
  d.stamp = ++w.clock;
  pixels->pixels = d.image->pixels.data();
  pixels->width = d.image->width;
  pixels->height = d.image->height;
  pixels->stride = d.image->width * 4;
  pixels->owner = owner;
  return 1;
}

void kind2_pixels_release(Kind2TexturePixels* pixels) {
  if (!pixels) return;
  delete static_cast<Kind2ImageRef*>(pixels->owner);
  *pixels = {};
}

void kind2_pack_set_decode_budget(Kind2TexturePack* pack, uint64_t bytes) {
  if (!pack) return;
  Kind2Worker& w = pack->worker;
  std::lock_guard<std::mutex> held(w.lock);
  w.budget = bytes;
  while (w.used > w.budget && kind2_evict_one(w)) {
  }
}
