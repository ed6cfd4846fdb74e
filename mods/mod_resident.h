/* Resident packs: the complete bytes of a fixed list of disc files, as the
 * committed mod plan presents the disc, kept in host memory together with
 * blobs a plugin derives from them, and cached between runs in a ".pack"
 * file keyed by the plan's fingerprint and the whole spec. A plugin that
 * holds one answers disc reads from it and records what it served in a
 * fixed ring of events; the debug server reports both.
 *
 * Plain C entry points of the plugin interface: null packs and arguments
 * out of range answer 0 or null; nothing throws across them. One thread
 * (the plugin's, normally the main one) calls all of them. */
#ifndef MOD_RESIDENT_H
#define MOD_RESIDENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PSXResidentEntry {
  const char* path;   /* the file on the disc, as the disc-file lookup takes it */
  uint32_t size;      /* its size on the stock disc; 0 accepts any */
  const char* sha256; /* null, or 64 lowercase hex digits over its whole sectors */
};

struct PSXResidentSink;
struct PSXResidentPack;

struct PSXResidentSpec {
  uint32_t struct_size; /* sizeof as the caller compiled it; at least 72 */
  const char* title;    /* a folder name: no '.', '/', ':' or '\\' */
  const char* format;   /* letters, digits, '_', '-', '.'; starts the cache file name */
  const struct PSXResidentEntry* entries;
  uint32_t count;     /* at least 1 */
  uint32_t mode;      /* 0 lenient, 1 strict (a file that differs fails) */
  uint32_t max_bytes; /* the largest file accepted; 0: 737,280,000 */
  /* Called once per file after its record; adds blobs with
   * psx_resident_emit. Non-zero on success. */
  int (*derive)(struct PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t len, int stock,
                void* user);
  void* derive_user;
  uint32_t keep; /* older cache files of this title and format kept; 0: 3 */
};

/* The pack (owned by its record: valid until the next prepare of the same
 * title and format), or null; the reason is in the status document. */
const struct PSXResidentPack* psx_resident_prepare(const struct PSXResidentSpec* spec);
/* A derived blob of `file` (the file the callback was called for). */
int psx_resident_emit(struct PSXResidentSink* sink, uint32_t file, uint32_t tag, const uint8_t* params,
                      const uint8_t* data, uint32_t len);

uint32_t psx_resident_file_count(const struct PSXResidentPack* pack);
const uint8_t* psx_resident_file(const struct PSXResidentPack* pack, uint32_t index, uint32_t* size,
                                 uint32_t* stored);
uint32_t psx_resident_file_lba(const struct PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const struct PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const struct PSXResidentPack* pack);
/* The bytes of sector `lba` inside a file when `bytes` of them are stored. */
const uint8_t* psx_resident_find_lba(const struct PSXResidentPack* pack, uint32_t lba, uint32_t bytes,
                                     uint32_t* file);
uint32_t psx_resident_derived_count(const struct PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const struct PSXResidentPack* pack, uint32_t index, uint32_t* file,
                                    uint32_t* tag, uint8_t* params, uint32_t* size);

struct PSXResidentRange {
  uint32_t start, end; /* guest addresses, end exclusive */
};
/* 1 when the guest bytes of the ranges, in order, hash (SHA-256) to `hex`. */
int psx_resident_guest_ranges_match(const struct PSXResidentRange* ranges, uint32_t count, const char* hex);

/* One event in the ring of 8,192 (the op text is copied, at most 31 bytes);
 * returns `served` as given. */
int psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);

/* The two JSON documents of the debug server: 1 when the whole text and its
 * NUL fitted `size`, else 0 and nothing written. */
int psx_resident_status_json(char* dst, uint32_t size);
int psx_resident_events_json(char* dst, uint32_t size, uint64_t frame_lo, uint64_t frame_hi, uint32_t max);

#ifdef __cplusplus
}

#include <memory>
#include <string>
#include <vector>

/* The blob store's memory: a loaded store is filled by reads at once, so
 * its bytes are not zeroed first, and a large one asks for huge pages
 * (fewer page faults as a 100 MiB cache file streams in). */
template <class T>
struct ResidentStoreAllocator {
  using value_type = T;
  ResidentStoreAllocator() = default;
  template <class U>
  ResidentStoreAllocator(const ResidentStoreAllocator<U>&) {}
  T* allocate(size_t n);
  void deallocate(T* p, size_t n) noexcept;
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(static_cast<A&&>(a)...);
  }
  template <class U>
  bool operator==(const ResidentStoreAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const ResidentStoreAllocator<U>&) const { return false; }
};
using ResidentStore = std::vector<uint8_t, ResidentStoreAllocator<uint8_t>>;

/* The builder's own steps, open to the tests and the fuzz target. */
struct ResidentFileRec {
  uint32_t lba, size, stored, stock, blob;
};
struct ResidentDerivedRec {
  uint32_t file, tag;
  uint8_t params[16];
  uint32_t blob;
};
struct ResidentBlob {
  uint64_t offset;
  uint32_t size;
  uint8_t sha256[32];
};
struct PSXResidentPack {
  ResidentStore data;
  std::vector<ResidentFileRec> files;
  std::vector<ResidentDerivedRec> derived;
  std::vector<ResidentBlob> blobs;
  std::vector<uint32_t> lba_index;
  std::vector<uint32_t> lba_keys;  // files[lba_index[i]].lba, for a search in one array
  // The file a search of lba_keys would pick, for every LBA from lba_keys[0]
  // on: one load per lookup. Empty when the LBAs spread too far for a table
  // (the search answers then).
  std::vector<uint32_t> lba_direct;
  uint32_t modified_files = 0;
};

enum : uint32_t { RESIDENT_EVENT_CAPACITY = 8192, RESIDENT_DEFAULT_MAX_BYTES = 737280000u };

/* Sorts the files by LBA into lba_index/lba_keys, fills lba_direct and
 * counts the modified files. */
void resident_index_lba(PSXResidentPack& pack);
/* The cache key over the plan fingerprint and the spec (a valid one). */
void resident_key(const PSXResidentSpec& spec, const std::string& fingerprint, uint8_t key[32]);
/* "<folder>/<format>-<32 hex>.pack"; false with the reason in *error. The
 * folder is created (0700) on the way. */
bool resident_cache_path(const PSXResidentSpec& spec, const uint8_t key[32], std::string& path, std::string* error);
/* A verified pack from a cache file, or null. */
std::unique_ptr<PSXResidentPack> resident_load(const std::string& path, const uint8_t key[32], uint32_t files);
/* The same over bytes in memory (what the fuzz target drives). */
std::unique_ptr<PSXResidentPack> resident_load_bytes(const uint8_t* bytes, size_t size, const uint8_t key[32],
                                                     uint32_t files);
/* Writes the cache file in place of any old one; false with "cannot write
 * <temporary path>" or "cannot publish <path>" in *error. */
bool resident_publish(const std::string& path, const PSXResidentPack& pack, const uint8_t key[32],
                      std::string* error);
void resident_prune(const std::string& current, const std::string& format, uint32_t keep);
/* Forgets every record and event (tests only; the run never clears them). */
void resident_reset_for_tests();

#endif

#endif
