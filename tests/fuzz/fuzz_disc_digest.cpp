// Fuzz target: any bytes as a cue sheet (its data file found, or a message)
// and as a disc image (its digest and stock ranges in both addressings)
// never crash, leak or throw, and every failure says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mods/mod_disc_digest.h"
#include "tests/fuzz/fuzz_util.h"

using namespace KelvaneV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const std::string cue = fuzz::put("image.cue", data, size);
  if (raw_image_path(cue, &error).empty() && error.empty()) std::abort();
  const std::string bin = fuzz::put("image.bin", data, size);
  std::string digest;
  error.clear();
  if (!sha256_file(bin, digest, &error) && error.empty()) std::abort();
  for (ModPatchTarget target : {ModPatchTarget::disc_raw, ModPatchTarget::disc_user})
    for (uint64_t offset : {uint64_t(0), uint64_t(size / 2), uint64_t(2044)}) {
      error.clear();
      const bool ok = sha256_disc_range(bin, target, offset, 10, digest, &error);
      if (ok ? digest.size() != 64 : error.empty()) std::abort();
    }
  return 0;
}
