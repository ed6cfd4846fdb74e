// Fuzz target: any bytes as the parsed-manifest cache are refused or read
// whole, never crashing, leaking or allocating what the input only claims.
// What is accepted encodes back to exactly the same bytes: the reader takes
// nothing the writer would not have written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/mod_manifest_cache.h"

using namespace KelvaneV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ModManifestCache cache;
  if (!mod_manifest_cache_decode(data, size, cache)) {
    if (!cache.empty()) std::abort();
    return 0;
  }
  const std::string again = mod_manifest_cache_encode(cache);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  return 0;
}
