// Fuzz target: any bytes as a donor file, read as a disc image, a ROM and a
// plain file with the declarations a manifest could make for them, never
// crash, leak or throw; what loads has exactly the declared size and digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mods/mod_media.h"
#include "mods/mod_rules.h"
#include "tests/fuzz/fuzz_util.h"

using namespace KelvaneV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::put("donor.bin", data, size);
  const std::string sha = fingerprint_text(data, size);
  for (const char* format : {"psx-disc", "n64-rom", "file"}) {
    // The image's own length and digest, and a length that cannot match.
    for (uint64_t declared : {uint64_t(size), uint64_t(size / 2048 + 17) * 2048}) {
      ModBytes out;
      std::string error;
      if (load_mod_media(path, format, declared, sha, out, &error)) {
        if (!out || out->size() != declared || !error.empty()) std::abort();
        if (fingerprint_text(*out) != sha) std::abort();
      } else if (out || error.empty()) {
        std::abort();
      }
    }
  }
  return 0;
}
