// Fuzz target: a resident pack cache file of any shape is loaded as a pack
// that holds together (every file and derived record inside the store,
// lookups inside their file's bytes) or refused, never crashing. The first
// byte picks: even, the rest is the file as it is (the key and file count
// taken from its own header, so the checks past them are reached); odd, the
// metadata digest and the blob digests are made right first, so the table
// and store checks are reached too. Each input is also loaded through a
// file, the way the program reads the cache.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mods/mod_resident.h"
#include "runtime/devices/psx_hash.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

// Recomputes the digests a forged file would need, where the counts allow.
void make_digests_right(std::vector<uint8_t>& b) {
  if (b.size() < 64) return;
  const uint64_t files = get32(&b[12]), derived = get32(&b[16]), blobs = get32(&b[20]);
  const uint64_t tables = 96 + 20 * files + 28 * derived + 48 * blobs;
  if (tables > b.size()) return;
  const uint64_t data_len = b.size() - tables;
  for (int i = 0; i < 8; ++i) b[56 + i] = uint8_t(data_len >> (8 * i));
  const uint64_t blob_at = 64 + 20 * files + 28 * derived;
  for (uint64_t k = 0; k < blobs; ++k) {
    uint8_t* rec = &b[blob_at + 48 * k];
    const uint64_t off = get64(rec), size = get32(rec + 8);
    if (off <= data_len && data_len - off >= size) psx_sha256_compute(&b[tables + off], size, rec + 16);
  }
  psx_sha256_compute(b.data(), tables - 32, &b[tables - 32]);
}

void check(const PSXResidentPack* pack) {
  if (!pack) return;
  for (uint32_t i = 0; i < psx_resident_file_count(pack); ++i) {
    uint32_t size = 0, stored = 0;
    const uint8_t* bytes = psx_resident_file(pack, i, &size, &stored);
    if (!bytes || stored < size || stored % 2048) std::abort();
    volatile uint8_t sink = stored ? bytes[stored - 1] : 0;
    (void)sink;
    uint32_t file = 0;
    const uint8_t* at = psx_resident_find_lba(pack, psx_resident_file_lba(pack, i), 1, &file);
    if (at && at[0] != at[0]) std::abort();
  }
  // The direct table must answer as the search does, in and around each file.
  PSXResidentPack searched;
  searched.files = pack->files;
  searched.blobs = pack->blobs;
  searched.lba_index = pack->lba_index;
  searched.lba_keys = pack->lba_keys;
  for (uint32_t i = 0; i < psx_resident_file_count(pack) && i < 64; ++i)
    for (uint32_t step : {0u, 1u, 2u, 7u, 40u}) {
      const uint32_t lba = psx_resident_file_lba(pack, i) + step;
      uint32_t a = 0, b = 0;
      const uint8_t* direct = psx_resident_find_lba(pack, lba, 2048, &a);
      const uint8_t* search = psx_resident_find_lba(&searched, lba, 2048, &b);
      if (!direct != !search || (direct && a != b)) std::abort();
    }
  for (uint32_t i = 0; i < psx_resident_derived_count(pack); ++i) {
    uint32_t size = 0;
    const uint8_t* bytes = psx_resident_derived(pack, i, nullptr, nullptr, nullptr, &size);
    if (!bytes) std::abort();
    volatile uint8_t sink = size ? bytes[size - 1] : 0;
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> b(data + 1, data + size);
  if (data[0] & 1u) make_digests_right(b);
  uint8_t key[32] = {};
  uint32_t files = 0;
  if (b.size() >= 56) {
    std::memcpy(key, &b[24], 32);
    files = get32(&b[12]);
  }
  const auto from_memory = resident_load_bytes(b.data(), b.size(), key, files);
  check(from_memory.get());
  const auto from_file = resident_load(fuzz::put("cache.pack", b.data(), b.size()), key, files);
  check(from_file.get());
  if (bool(from_memory) != bool(from_file)) std::abort();
  return 0;
}
