// Fuzz target: a CHD of any content opens or is refused with a reason; the
// sectors of an image that opens read or fail, never crash or hang.
#include <cstddef>
#include <cstdint>

#include "runtime/devices/iso_reader.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PS1::ISOReader r;
  if (!r.Open(fuzz::put("disc.chd", data, size))) return 0;
  uint8_t buf[2352];
  const uint32_t n = r.GetSectorCount();
  for (uint32_t lba = 0; lba < n && lba < 64; ++lba) r.ReadRawSector(lba, buf);
  r.ReadSector(n ? n - 1 : 0, buf);
  PS1::ISOFileEntry e;
  r.FindFile("SYSTEM.CNF;1", &e);
  return 0;
}
