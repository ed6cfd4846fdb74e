// Fuzz target: any bytes as the parsed-manifest or parsed-state cache are refused or read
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

namespace {

void same_bytes(const std::string& again, const uint8_t* data, size_t size) {
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
}

}  // namespace

// Both cache files share the reader; each input is offered to both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ModManifestCache cache;
  if (mod_manifest_cache_decode(data, size, cache)) same_bytes(mod_manifest_cache_encode(cache), data, size);
  else if (!cache.empty()) std::abort();
  ModStateCacheEntry state;
  if (mod_state_cache_decode(data, size, state)) same_bytes(mod_state_cache_encode(state), data, size);
  else if (!(state == ModStateCacheEntry{})) std::abort();
  return 0;
}
