// Fuzz target: the mod runtime's disc-file reader over a disc image of any
// content (ISO or raw BIN). Path lookups through its own directory walk and
// whole-file reads end with a file or a refusal, never a crash, a hang or a
// read out of bounds, however the volume descriptor and records lie.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KelvaneV4::RuntimeMods& m = KelvaneV4::mod_runtime_state();
  m.initialized = true;
  m.source_disc = fuzz::put("disc.bin", data, size);
  uint32_t lba = 0, n = 0;
  std::vector<uint8_t> out;
  std::string error;
  for (const char* path : {"SYSTEM.CNF", "/a/b/c.bin", "DIR\\FILE", ""}) {
    psx_mod_disc_file_extent(path, &lba, &n);
    // Files of the image's size at most: a lying record cannot ask for more.
    KelvaneV4::mod_runtime_read_disc_file_sectors(path, uint32_t(size) + 4096, out, lba, n, &error);
    uint32_t got = 0;
    if (psx_mod_read_disc_file(path, nullptr, 0, &got) && got <= 65536) {
      std::vector<uint8_t> file(got);
      psx_mod_read_disc_file(path, file.data(), got, &got);
    }
  }
  return 0;
}
