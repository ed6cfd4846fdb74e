// Fuzz target: any bytes as a mod archive are found to hold a manifest, to
// hold none, or to be no archive, without reading out of bounds or running
// away on a crafted directory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "launcher/kxl_mods.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
};

bool read_bytes(void* ctx, uint64_t offset, void* out, size_t n) {
  const Bytes* b = static_cast<const Bytes*>(ctx);
  if (offset > b->size || n > b->size - offset) return false;
  std::memcpy(out, b->data + offset, n);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes b{data, size};
  const int found = kxl::zip_find_manifest(kxl::ZipSource{size, read_bytes, &b});
  if (found < -1 || found > 1) __builtin_trap();
  return 0;
}
