// Resident packs: build from the disc as the plan presents it, the ".pack"
// cache file (load, publish, prune) and the status records. Reads out of a
// pack, the event ring and the JSON documents are in mod_resident_reads.cpp.
#include "mods/mod_resident.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "mods/mod_resident_internal.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "platform/plat_process.h"
#include "runtime/devices/psx_hash.h"

namespace fs = std::filesystem;

// Turns a list of disc files into one in-memory pack of deduplicated, SHA-256 identified blobs and
// keeps it in a per-title record. psx_resident_prepare validates the spec, then prepare_into
// hashes spec and plan fingerprint into a key, tries the cache file under that key, and otherwise
// builds from the disc and publishes the result. During a build the derive callback adds blobs
// through psx_resident_emit, which shares the sink with the builder. A loaded pack counts once its
// tables, blob digests and current disc extents all agree. Both routes finish with
// resident_index_lba, since the lookup tables are not stored in the file. The record list is a
// function-local static without a lock.
template <>
uint8_t* ResidentStoreAllocator<uint8_t>::allocate(size_t n) {
  constexpr size_t k_huge = size_t(2) << 20;
  // Blocks from 8 MiB up are aligned to 2 MiB so that whole huge pages can back them.
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: a request
  // for 9 MiB takes 10 MiB.
  if (n >= 4 * k_huge) {
    const size_t rounded = (n + k_huge - 1) / k_huge * k_huge;
    if (void* p = std::aligned_alloc(k_huge, rounded)) {
      plat_process_prefer_huge_pages(p, rounded);
      return static_cast<uint8_t*>(p);
    }
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhaustion here, so an empty request takes
  // one byte.
  if (void* p = std::malloc(n ? n : 1)) return static_cast<uint8_t*>(p);
  throw std::bad_alloc();
}

// Both ways of allocating, malloc and aligned_alloc, are released with free, so the size that was
// asked for does not matter here.
template <>
void ResidentStoreAllocator<uint8_t>::deallocate(uint8_t* p, size_t) noexcept {
  std::free(p);
}

// State of one build, lent to the derive callback as an opaque handle. It lives on the stack of
// build(), so a callback must not keep the pointer past its own return.
struct PSXResidentSink {
  PSXResidentPack* pack;
  std::map<std::string, uint32_t> by_digest;  // raw 32-byte digest -> blob index
  // Number of entries in the spec; psx_resident_emit checks file numbers against it, because
  // pack->files is still filling up while callbacks run.
  uint32_t file_count;
  std::string error;
};

namespace {

constexpr char k_magic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
// Upper bound for the store and for a whole cache file. At 2 GiB any byte count up to it fits in
// 32 bits, which the `ready` counter in read_and_check_store relies on.
constexpr uint64_t k_store_limit = 0x80000000ull;
constexpr uint32_t k_sector = 2048;
// Widest LBA spread, 524,288 sectors, for which resident_index_lba makes a direct table.
constexpr uint32_t k_direct_span = 1u << 19;
// Stores of more slices than this are read on a thread beside the hashing.
constexpr size_t k_slice = size_t(1) << 20;
constexpr size_t k_reader_slices = 4;

std::vector<ResidentRecord>& records() {
  static std::vector<ResidentRecord> s;
  return s;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Little-endian whatever the host. The top byte is widened to unsigned before the shift, since
// shifting it as an int could run into the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

// Gatekeeper for everything below: the other functions use title, format and entry paths without
// checking them again. A structure under 72 bytes is refused before its other fields are read, and
// an empty entry list is refused too.
bool valid_spec(const PSXResidentSpec* spec) {
  if (!spec || spec->struct_size < 72 || !spec->title || !*spec->title || !spec->format || !*spec->format ||
      !spec->entries || spec->count == 0 || spec->mode > 1)
    return false;
  // The format becomes the start of the cache file's name, so its characters are limited to ones
  // that cannot form a path separator.
  for (const char* c = spec->format; *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
          u == '.'))
      return false;
  }
  // The title becomes one folder name in the cache path; without separators, dots or colons it can
  // neither climb out with ".." nor name a drive.
  for (const char* c = spec->title; *c; ++c)
    if (*c == '.' || *c == '/' || *c == ':' || *c == '\\') return false;
  for (uint32_t i = 0; i < spec->count; ++i) {
    const PSXResidentEntry& e = spec->entries[i];
    if (!e.path || !*e.path) return false;
    if (e.sha256 && std::strlen(e.sha256) != 64) return false;
  }
  return true;
}

// Returns the index of a blob with these bytes, storing them if they are new. Equal content is
// found by digest, so two identical files share one blob and several records may carry the same
// index. May reallocate pack.data; `bytes` must therefore not point into the store.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t length) {
  uint8_t digest[32];
  psx_sha256_compute(bytes, length, digest);
  const std::string k(reinterpret_cast<const char*>(digest), 32);
  if (auto it = sink.by_digest.find(k); it != sink.by_digest.end()) return it->second;
  PSXResidentPack& pack = *sink.pack;
  // Rounds up to 16 bytes: with 2053 bytes in the store the next blob starts at 2064, and the 11
  // bytes between are zeroed by the resize. Offsets thus rise in blob order, which is what lets
  // read_and_check_store stream.
  const uint64_t offset = (uint64_t(pack.data.size()) + 15) & ~uint64_t(15);
  if (offset + length > k_store_limit) throw std::runtime_error("pack size limit");
  pack.data.resize(offset, 0);
  pack.data.insert(pack.data.end(), bytes, bytes + length);
  ResidentBlob blob{offset, length, {}};
  std::memcpy(blob.sha256, digest, 32);
  pack.blobs.push_back(blob);
  const uint32_t index = uint32_t(pack.blobs.size() - 1);
  sink.by_digest.emplace(k, index);
  return index;
}

std::string hex_of(const uint8_t digest[32]) {
  char hex[65];
  psx_sha256_hex(digest, hex);
  return hex;
}

// Null with the reason in `error`.
std::unique_ptr<PSXResidentPack> build(const PSXResidentSpec& spec, std::string& error) {
  const uint32_t max_bytes = spec.max_bytes ? spec.max_bytes : RESIDENT_DEFAULT_MAX_BYTES;
  auto pack = std::make_unique<PSXResidentPack>();
  PSXResidentSink sink{pack.get(), {}, spec.count, {}};
  std::vector<uint8_t> bytes;
  for (uint32_t j = 0; j < spec.count; ++j) {
    const PSXResidentEntry& e = spec.entries[j];
    uint32_t lba = 0, size = 0;
    if (!KelvaneV4::mod_runtime_read_disc_file_sectors(e.path, max_bytes, bytes, lba, size, &error)) return nullptr;
    uint32_t stock = 0;
    // An expected size of 0 means the entry does not state one.
    const bool size_ok = e.size == 0 || e.size == size;
    if (e.sha256) {
      uint8_t digest[32];
      psx_sha256_compute(bytes.data(), bytes.size(), digest);
      // `stock` is 1 when size and digest both match. An entry without a digest stays 0 and so
      // counts as modified in resident_index_lba. The digest covers all bytes read, `stored` of
      // them, not just the first `size`.
      stock = size_ok && hex_of(digest) == e.sha256;
      // Mode 1 insists on original files and fails the whole pack at the first difference; mode 0
      // records the difference and carries on.
      if (!stock && spec.mode == 1) {
        error = std::string(e.path) + ": differs from the original disc";
        return nullptr;
      }
    }
    const uint32_t stored = uint32_t(bytes.size());
    const uint32_t blob = add_blob(sink, bytes.data(), stored);
    pack->files.push_back({lba, size, stored, stock, blob});
    if (!spec.derive) continue;
    const size_t derived_before = pack->derived.size();
    // The callback may grow the store: hand it a copy that stays put.
    if (!spec.derive(&sink, j, bytes.data(), stored, int(stock), spec.derive_user)) {
      // A message left by psx_resident_emit is more precise than the general one, so it wins.
      error = !sink.error.empty() ? sink.error : std::string(e.path) + ": derive failed";
      return nullptr;
    }
    // emit accepts any file number in the spec; this holds each callback to the entry it was
    // called for, which keeps the derived records grouped in file order.
    for (size_t d = derived_before; d < pack->derived.size(); ++d)
      if (pack->derived[d].file != j) {
        error = std::string(e.path) + ": derived blob names another file";
        return nullptr;
      }
  }
  // Must come after the last file is added, as it sorts and counts the finished list.
  resident_index_lba(*pack);
  return pack;
}

// Everything in the cache file ahead of the store. The fixed header takes 64 bytes: magic 8,
// version and three counts 16, key 32, store length 8. Then come 20 bytes per file, 28 per derived
// record and 48 per blob, and a 32-byte digest of it all. read_tables and resident_load repeat
// these sizes and offsets, so a layout change has to be made in all three, with a new version
// number.
std::vector<uint8_t> metadata(const PSXResidentPack& pack, const uint8_t key[32]) {
  std::vector<uint8_t> out(k_magic, k_magic + 8);
  put32(out, 1);
  put32(out, uint32_t(pack.files.size()));
  put32(out, uint32_t(pack.derived.size()));
  put32(out, uint32_t(pack.blobs.size()));
  out.insert(out.end(), key, key + 32);
  put64(out, pack.data.size());
  for (const ResidentFileRec& f : pack.files)
    for (uint32_t v : {f.lba, f.size, f.stored, f.stock, f.blob}) put32(out, v);
  for (const ResidentDerivedRec& d : pack.derived) {
    put32(out, d.file);
    put32(out, d.tag);
    // Reading and writing with the same byte order leaves the 16 parameter bytes as they were.
    for (int i = 0; i < 4; ++i) put32(out, get32(d.params + 4 * i));
    put32(out, d.blob);
  }
  for (const ResidentBlob& b : pack.blobs) {
    put64(out, b.offset);
    put32(out, b.size);
    // Padding that brings the blob entry to 48 bytes; read_tables steps over it, taking the digest
    // from offset 16.
    put32(out, 0);
    out.insert(out.end(), b.sha256, b.sha256 + 32);
  }
  uint8_t digest[32];
  psx_sha256_compute(out.data(), out.size(), digest);
  out.insert(out.end(), digest, digest + 32);
  return out;
}

// The part of the file before the blob store, checked; null when it does
// not hold together. `total` is the whole file's size.
std::unique_ptr<PSXResidentPack> read_tables(const uint8_t* head, size_t head_len, uint64_t total,
                                             const uint8_t key[32], uint32_t expected_files, uint64_t* data_at) {
  if (total < 64 || total > k_store_limit || head_len < 64) return nullptr;
  if (std::memcmp(head, k_magic, 8) != 0 || get32(head + 8) != 1) return nullptr;
  const uint32_t files = get32(head + 12), derived = get32(head + 16), blobs = get32(head + 20);
  if (files != expected_files || std::memcmp(head + 24, key, 32) != 0) return nullptr;
  const uint64_t data_len = get64(head + 56);
  // 96 is the 64-byte header plus the closing digest. Two files, one derived record and three
  // blobs give 96 + 40 + 28 + 144 = 308. The ull factors keep the sum in 64 bits for any 32-bit
  // counts.
  const uint64_t tables = 96 + 20ull * files + 28ull * derived + 48ull * blobs;
  // The tables and the store must fill the file exactly, so a truncated or lengthened file is
  // rejected. The first test keeps the subtraction from wrapping.
  if (total < tables || total - tables != data_len) return nullptr;
  if (head_len < tables) return nullptr;
  uint8_t digest[32];
  // Checked before any table entry is used, and before the vectors are sized from the counts.
  psx_sha256_compute(head, size_t(tables - 32), digest);
  if (std::memcmp(digest, head + tables - 32, 32) != 0) return nullptr;
  auto pack = std::make_unique<PSXResidentPack>();
  const uint8_t* p = head + 64;
  pack->files.resize(files);
  for (ResidentFileRec& f : pack->files) {
    f = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
    p += 20;
  }
  pack->derived.resize(derived);
  for (ResidentDerivedRec& d : pack->derived) {
    d.file = get32(p);
    d.tag = get32(p + 4);
    std::memcpy(d.params, p + 8, 16);
    d.blob = get32(p + 24);
    p += 28;
  }
  pack->blobs.resize(blobs);
  for (ResidentBlob& b : pack->blobs) {
    b.offset = get64(p);
    b.size = get32(p + 8);
    std::memcpy(b.sha256, p + 16, 32);
    p += 48;
    // Comparing the offset first means the subtraction cannot wrap, as adding offset and size
    // could.
    if (b.offset > data_len || data_len - b.offset < b.size) return nullptr;
  }
  // A file's blob must hold whole sectors, and no more of them than its size needs. A size of 3000
  // goes with 4096 stored bytes; 6144 would leave 3144 spare, above the 2047 allowed. The index is
  // tested first because the next test uses it.
  for (const ResidentFileRec& f : pack->files)
    if (f.blob >= blobs || f.stored != pack->blobs[f.blob].size || f.stored % k_sector != 0 || f.stored < f.size ||
        f.stored - f.size > k_sector - 1)
      return nullptr;
  for (const ResidentDerivedRec& d : pack->derived)
    if (d.blob >= blobs || d.file >= files) return nullptr;
  *data_at = tables;
  return pack;
}

// Expects blob ranges already checked against the store length, as read_tables does.
bool blobs_hash_right(const PSXResidentPack& pack) {
  for (const ResidentBlob& b : pack.blobs) {
    uint8_t digest[32];
    psx_sha256_compute(pack.data.data() + b.offset, b.size, digest);
    if (std::memcmp(digest, b.sha256, 32) != 0) return false;
  }
  return true;
}

// Reads the store in slices and hashes each blob as its bytes arrive, while
// they are still in the cache. Blobs in store order (as every published file
// has them) stream; any other layout is read whole and then checked.
bool read_and_check_store(std::FILE* f, PSXResidentPack& pack) {
  // pack.data must already have its final size: the bytes are read straight into it, and `data` is
  // held throughout.
  uint8_t* data = pack.data.data();
  const size_t len = pack.data.size();
  bool ordered = true;
  // Ordered also means not overlapping: each blob starts at or after the end of the one before.
  for (size_t i = 1; i < pack.blobs.size() && ordered; ++i)
    ordered = pack.blobs[i].offset >= pack.blobs[i - 1].offset + pack.blobs[i - 1].size;
  if (!ordered) {
    if (len && std::fread(data, 1, len, f) != len) return false;
    return blobs_hash_right(pack);
  }
  size_t have = 0, blob = 0;
  uint64_t hashed = 0;  // bytes of the current blob fed so far
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  // Feeds the hash with whatever has arrived, finishing as many blobs as it can. False means a
  // digest mismatch; true means more bytes are needed or all blobs are done. For a blob at offset
  // 16 of size 5 with `have` at 18, it hashes 2 bytes and returns true; once `have` reaches 21 it
  // hashes the other 3 and compares.
  auto advance = [&]() {
    while (blob < pack.blobs.size()) {
      const ResidentBlob& b = pack.blobs[blob];
      const uint64_t start = b.offset + hashed, end = b.offset + b.size;
      const uint64_t upto = std::min<uint64_t>(end, have);
      // When the bytes read end before this blob starts, `upto` lies below `start`; the test keeps
      // that difference from wrapping.
      if (upto > start) {
        psx_sha256_update(&ctx, data + start, size_t(upto - start));
        hashed += upto - start;
      }
      // Still short of the blob's end. An empty blob passes straight through and is compared with
      // the digest of no bytes.
      if (b.offset + hashed < end) return true;
      uint8_t digest[32];
      psx_sha256_final(&ctx, digest);
      if (std::memcmp(digest, b.sha256, 32) != 0) return false;
      psx_sha256_init(&ctx);
      hashed = 0;
      ++blob;
    }
    return true;
  };
  auto read_here = [&] {
    while (have < len) {
      const size_t n = std::min(k_slice, len - have);
      if (std::fread(data + have, 1, n, f) != n) return false;
      have += n;
      if (!advance()) return false;
    }
    // The last call matters for an empty store, where the loop does not run but zero-length blobs
    // still need their check.
    return advance() && blob == pack.blobs.size();
  };
  if (len <= k_reader_slices * k_slice) return read_here();
  // A large store is read by a thread of its own, slice by slice, while
  // this one hashes what has arrived: the copy out of the file and the
  // first touch of each page then cost no time beside the hashing.
  // `ready` counts the bytes read, or is k_failed once a read came short.
  constexpr uint32_t k_failed = UINT32_MAX;
  std::atomic<uint32_t> ready{0};
  std::atomic<bool> stop{false};
  std::thread reader;
  try {
    reader = std::thread([&] {
      size_t at = 0;
      while (at < len && !stop.load(std::memory_order_relaxed)) {
        const size_t n = std::min(k_slice, len - at);
        if (std::fread(data + at, 1, n, f) != n) {
          // Release pairs with the acquire loads below, so the hashing side sees the bytes before
          // it sees the count that covers them. k_failed cannot be mistaken for a count, as the
          // store is at most 2 GiB.
          ready.store(k_failed, std::memory_order_release);
          ready.notify_one();
          return;
        }
        at += n;
        ready.store(uint32_t(at), std::memory_order_release);
        ready.notify_one();
      }
    });
  } catch (const std::system_error&) {
    // The reader never started, so the file position and `have` are still at the beginning of the
    // store.
    return read_here();  // no thread to be had: read in turn
  }
  bool ok = true;
  while (ok && have < len) {
    uint32_t now = ready.load(std::memory_order_acquire);
    // Waits until the count moves past what is already hashed. Several slices may have arrived in
    // the meantime, in which case `have` jumps over them all at once.
    while (now == have) {
      ready.wait(now, std::memory_order_acquire);
      now = ready.load(std::memory_order_acquire);
    }
    if (now == k_failed) {
      ok = false;
      break;
    }
    have = now;
    ok = advance();
  }
  // After a mismatch the reader gives up before its next slice. The join has to come before any
  // return from here, because the thread uses this function's locals, the file and the store.
  stop.store(true, std::memory_order_relaxed);
  reader.join();
  return ok && advance() && blob == pack.blobs.size();
}

// 0700 for each folder made on the way; false when the last is no folder.
bool make_private_folders(const fs::path& folder) {
  std::error_code ec;
  fs::path at;
  // Walks the path from its root, adding one part at a time, and creates the levels that are
  // missing. Existing folders keep the mode they have.
  for (const fs::path& part : folder) {
    at /= part;
    if (at.empty() || fs::is_directory(at, ec)) continue;
    if (plat_make_one_folder(at.c_str(), 0700) != 0) return false;
  }
  return fs::is_directory(folder, ec);
}

// Marks a cache file as recently used, so that resident_prune, which goes by modification time,
// keeps it ahead of idle ones.
void touch(const std::string& path) { plat_file_stamp_now(path.c_str()); }

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Steps 3 to 6 and the finish of a prepare on its record.
void prepare_into(ResidentRecord& rec, const PSXResidentSpec& spec) {
  const std::string& fingerprint = KelvaneV4::mod_runtime_fingerprint();
  std::string cache_error;
  const uint32_t keep = spec.keep ? spec.keep : 3;
  std::unique_ptr<PSXResidentPack> pack;
  bool verified = false;
  // Without a fingerprint there is nothing to tie a cache file to the current plan, so the pack is
  // built and stays in memory.
  if (fingerprint.empty()) {
    pack = build(spec, rec.error);
    if (pack) rec.state = "prepared (uncached: no mod plan)";
  } else {
    uint8_t key[32];
    resident_key(spec, fingerprint, key);
    std::string path;
    if (!resident_cache_path(spec, key, path, &cache_error)) {
      // rec.path stays empty here; cache_error is turned into the "memory only" state further
      // down.
      pack = build(spec, rec.error);
    } else {
      rec.path = path;
      pack = resident_load(path, key, spec.count);
      if (pack) {
        // The digests prove the file is intact, not that the disc still places the files there.
        // Each entry's LBA and size is compared with the current disc, and one difference drops
        // the pack and leads to a rebuild.
        for (uint32_t i = 0; i < spec.count && pack; ++i) {
          uint32_t lba = 0, size = 0;
          if (!psx_mod_disc_file_extent(spec.entries[i].path, &lba, &size) || lba != pack->files[i].lba ||
              size != pack->files[i].size)
            pack.reset();
        }
      }
      if (pack) {
        verified = true;
        rec.state = "verified";
        touch(path);
        resident_prune(path, spec.format, keep);
        psx_mod_counter_add("resident.verified", 1);
      } else {
        // Counts a cache file that is present but was refused, by the loader or by the extent
        // check, apart from one that is simply absent.
        if (plat_file_info(path.c_str()).exists) psx_mod_counter_add("resident.cache_rejected", 1);
        pack = build(spec, rec.error);
        if (pack) {
          if (!resident_publish(path, *pack, key, &cache_error)) {
            // kept in memory; the cache error says why
          } else {
            resident_prune(path, spec.format, keep);
          }
          rec.state = "prepared";
        }
      }
    }
  }
  if (!pack) {
    rec.state = "failed";
    if (rec.error.empty()) rec.error = "prepare failed";
    psx_mod_counter_add("resident.prepare_failed", 1);
    return;
  }
  // Replaces the "prepared" state set above: the pack is usable, but the next run has to build it
  // again.
  if (!cache_error.empty()) {
    rec.state = "prepared (memory only: " + cache_error + ")";
    psx_mod_counter_add("resident.cache_write_failed", 1);
  }
  if (!verified) psx_mod_counter_add("resident.prepared", 1);
  rec.pack = std::move(pack);
}

}  // namespace

std::vector<ResidentRecord>& resident_records() { return records(); }

// Rebuilds the lookup tables and the modified count from pack.files. Call it again after any
// change to that list.
void resident_index_lba(PSXResidentPack& pack) {
  pack.lba_index.resize(pack.files.size());
  for (uint32_t i = 0; i < pack.lba_index.size(); ++i) pack.lba_index[i] = i;
  // Stable, so files with the same LBA keep their order in the spec.
  std::stable_sort(pack.lba_index.begin(), pack.lba_index.end(),
                   [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
  pack.lba_keys.resize(pack.lba_index.size());
  for (size_t i = 0; i < pack.lba_index.size(); ++i) pack.lba_keys[i] = pack.files[pack.lba_index[i]].lba;
  // A whole disc spans about 360,000 sectors; a table for a wider spread
  // would cost more memory than the search costs time.
  pack.lba_direct.clear();
  const size_t n = pack.lba_keys.size();
  // The keys are sorted, so last minus first is the spread. With files at 100 and 110 the table
  // has 11 slots: slots 0 to 9 name the first file and slot 10 the second. Among files with equal
  // LBAs the last one is named.
  if (n && pack.lba_keys[n - 1] - pack.lba_keys[0] < k_direct_span) {
    pack.lba_direct.resize(size_t(pack.lba_keys[n - 1] - pack.lba_keys[0]) + 1);
    size_t at = 0;  // the last position whose LBA is not above this one
    for (size_t i = 0; i < pack.lba_direct.size(); ++i) {
      const uint32_t lba = pack.lba_keys[0] + uint32_t(i);
      while (at + 1 < n && pack.lba_keys[at + 1] <= lba) ++at;
      pack.lba_direct[i] = pack.lba_index[at];
    }
  }
  pack.modified_files = 0;
  for (const ResidentFileRec& f : pack.files) pack.modified_files += f.stock == 0;
}

// Hashes what decides a pack's content, entries in spec order. `keep` and the derive callback are
// not part of it, so a callback that starts to produce different blobs needs a changed format
// string to get a new key. max_bytes goes in as given: 0 and the default spelled out yield
// different keys.
void resident_key(const PSXResidentSpec& spec, const std::string& fingerprint, uint8_t key[32]) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  // The terminating zero is hashed as a separator; without it "ab" then "c" would give the same
  // bytes as "a" then "bc".
  auto item = [&](const std::string& text) { psx_sha256_update(&ctx, text.c_str(), text.size() + 1); };
  item("PSXRES01");
  item(fingerprint);
  item(spec.title);
  item(spec.format);
  item(std::to_string(spec.mode) + "/" + std::to_string(spec.max_bytes));
  for (uint32_t i = 0; i < spec.count; ++i) {
    const PSXResidentEntry& e = spec.entries[i];
    item(e.path);
    item(std::to_string(e.size));
    item(e.sha256 ? e.sha256 : "");
  }
  psx_sha256_final(&ctx, key);
}

bool resident_cache_path(const PSXResidentSpec& spec, const uint8_t key[32], std::string& path, std::string* error) {
  fs::path folder;
  const char* env = std::getenv("PSX_RESIDENT_CACHE");
  if (env && *env) {
    folder = fs::path(env) / spec.title;
  } else {
    const std::string base = plat_cache_dir("kelvane");
    if (base.empty()) {
      if (error) *error = "no cache directory";
      return false;
    }
    folder = fs::path(base) / spec.title / "seamless";
  }
  if (!make_private_folders(folder)) {
    if (error) *error = "cannot create " + folder.string();
    return false;
  }
  char name[40];
  // 16 key bytes make 32 hex digits; each call's terminator is overwritten by the next. The name
  // carries half the key, and the loaders compare all 32 bytes with the header.
  for (int i = 0; i < 16; ++i) std::snprintf(name + 2 * i, 3, "%02x", key[i]);
  path = (folder / (std::string(spec.format) + "-" + name + ".pack")).string();
  return true;
}

// Same checks as resident_load for a file already in memory; the store is copied, so `bytes` may
// go away afterwards.
std::unique_ptr<PSXResidentPack> resident_load_bytes(const uint8_t* bytes, size_t size, const uint8_t key[32],
                                                     uint32_t files) {
  if (!bytes) return nullptr;
  uint64_t data_at = 0;
  auto pack = read_tables(bytes, size, size, key, files, &data_at);
  if (!pack) return nullptr;
  pack->data.assign(bytes + data_at, bytes + size);
  if (!blobs_hash_right(*pack)) return nullptr;
  resident_index_lba(*pack);
  return pack;
}

std::unique_ptr<PSXResidentPack> resident_load(const std::string& path, const uint8_t key[32], uint32_t files) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  const PlatFileInfo info = plat_file_info_of(f);
  if (!info.regular) return nullptr;
  const uint64_t total = info.size;
  if (total < 64 || total > k_store_limit) return nullptr;
  // Header first: its counts say how much of the file the tables take.
  std::vector<uint8_t> head(64);
  if (std::fread(head.data(), 1, 64, f) != 64) return nullptr;
  // read_tables repeats these tests, but here they stop a foreign file before its counts are used
  // to size a buffer.
  if (std::memcmp(head.data(), k_magic, 8) != 0 || get32(head.data() + 8) != 1 ||
      get32(head.data() + 12) != files || std::memcmp(head.data() + 24, key, 32) != 0)
    return nullptr;
  const uint64_t tables =
      96 + 20ull * files + 28ull * get32(head.data() + 16) + 48ull * get32(head.data() + 20);
  // Limits the buffer below to the size of the real file, whatever the counts claim.
  if (total < tables) return nullptr;
  head.resize(size_t(tables));
  if (std::fread(head.data() + 64, 1, size_t(tables - 64), f) != tables - 64) return nullptr;
  uint64_t data_at = 0;
  auto pack = read_tables(head.data(), head.size(), total, key, files, &data_at);
  if (!pack) return nullptr;
  // read_tables has confirmed that this remainder equals the store length in the header, so the
  // blob ranges fit.
  pack->data.resize(size_t(total - data_at));
  if (!read_and_check_store(f, *pack)) return nullptr;
  resident_index_lba(*pack);
  return pack;
}

bool resident_publish(const std::string& path, const PSXResidentPack& pack, const uint8_t key[32],
                      std::string* error) {
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && !make_private_folders(parent)) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  // A link planted at the name would carry the write out of the folder:
  // the cache file is always a file of its own.
  if (plat_file_info(path.c_str()).link) plat_file_remove(path.c_str(), nullptr, 0);
  char err[512] = "";
  PlatAtomicFile* f = plat_atomic_file_open(path.c_str(), err, sizeof err);
  if (!f) {
    if (error) *error = "cannot write " + path + ".tmp";
    return false;
  }
  // Copied now because the error messages need the name after abort or commit has finished with
  // the handle.
  const std::string tmp = plat_atomic_file_temp_path(f);
  const std::vector<uint8_t> head = metadata(pack, key);
  plat_atomic_file_write(f, head.data(), head.size());
  const int written = plat_atomic_file_write(f, pack.data.data(), pack.data.size());
  if (written != 0) {
    plat_atomic_file_abort(f);
    if (error) *error = "cannot write " + tmp;
    return false;
  }
  if (plat_atomic_file_commit(f, err, sizeof err) != 0) {
    // The step names the failure: before the rename the temporary file was
    // not complete; from the rename on the move did not take.
    const bool moving = std::strstr(err, ": rename: ") || std::strstr(err, ": flush folder: ") ||
                        std::strstr(err, ": open folder: ");
    if (error) *error = moving ? "cannot publish " + path : "cannot write " + tmp;
    return false;
  }
  return true;
}

// Deletes older packs of the same format in the current file's folder. The current one is skipped
// and not counted: with keep at 3 and five others present, the two oldest go and four files
// remain. Errors are ignored, so a file that cannot be removed just stays.
void resident_prune(const std::string& current, const std::string& format, uint32_t keep) {
  std::error_code ec;
  const fs::path cur(current);
  struct Candidate {
    fs::path path;
    fs::file_time_type time;
    bool timed;
  };
  std::vector<Candidate> found;
  const std::string prefix = format + "-";
  for (fs::directory_iterator it(cur.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (p == cur || name.compare(0, prefix.size(), prefix) != 0 || p.extension() != ".pack") continue;
    std::error_code tec;
    const auto t = fs::last_write_time(p, tec);
    found.push_back({p, t, !tec});
  }
  if (found.size() <= keep) return;
  // Newest first, with files whose time could not be read at the end, where they are the first to
  // be deleted.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.timed != b.timed) return a.timed;
    return a.timed && a.time > b.time;
  });
  for (size_t i = keep; i < found.size(); ++i) fs::remove(found[i].path, ec);
}

// Returns null on failure, with the reason in the record, or a pack owned by the record. Preparing
// the same title and format again destroys the earlier pack, so pointers from the previous call
// end there. Other packs stay where they are even when the list of records grows.
extern "C" const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
  if (!valid_spec(spec)) {
    psx_mod_counter_add("resident.invalid_spec", 1);
    return nullptr;
  }
  std::vector<ResidentRecord>& list = records();
  ResidentRecord* rec = nullptr;
  for (ResidentRecord& r : list)
    if (r.title == spec->title && r.format == spec->format) rec = &r;
  if (!rec) {
    list.push_back(ResidentRecord{});
    rec = &list.back();
    rec->title = spec->title;
    rec->format = spec->format;
  }
  // Released before the new build starts, so the old and new stores are not both in memory.
  rec->pack.reset();
  rec->error.clear();
  rec->path.clear();
  rec->ms = 0;
  const auto start = std::chrono::steady_clock::now();
  // No exception may leave through the C interface; allocation failures and the size limit end up
  // here as a failed record.
  try {
    prepare_into(*rec, *spec);
  } catch (const std::exception& e) {
    rec->pack.reset();
    rec->state = "failed";
    if (rec->error.empty()) rec->error = e.what();
    psx_mod_counter_add("resident.prepare_failed", 1);
  } catch (...) {
    rec->pack.reset();
    rec->state = "failed";
    if (rec->error.empty()) rec->error = "prepare failed";
    psx_mod_counter_add("resident.prepare_failed", 1);
  }
  rec->ms = ms_since(start);
  return rec->pack.get();
}

// Called from a derive callback to add one blob for `file`. Returns 1 on success and 0 on failure,
// but a 0 does not end the build by itself: the callback has to return 0 in turn. `params` is
// null, which stores zeros, or points to 16 bytes.
extern "C" int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t tag, const uint8_t* params,
                                 const uint8_t* data, uint32_t len) {
  if (!sink || file >= sink->file_count || (!data && len)) return 0;
  try {
    // Gives a zero-length blob a real address when the caller passes null data.
    static const uint8_t empty = 0;
    const uint32_t blob = add_blob(*sink, data ? data : &empty, len);
    ResidentDerivedRec d{file, tag, {}, blob};
    if (params) std::memcpy(d.params, params, 16);
    sink->pack->derived.push_back(d);
    return 1;
  } catch (const std::exception& e) {
    sink->error = e.what();
  } catch (...) {
    sink->error = "cannot add blob";
  }
  return 0;
}
