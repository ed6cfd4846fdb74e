// Fuzz target: a disc image file (ISO or raw BIN: the reader tells them
// apart by content) of any content opens or is refused; its file system is
// listed and read without crashing, hanging or reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/devices/iso_reader.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PS1::ISOReader r;
  if (!r.Open(fuzz::put("disc.iso", data, size))) return 0;
  PS1::ISOFileEntry e;
  r.FindFile("SYSTEM.CNF;1", &e);
  std::vector<uint8_t> buf(64 * 1024);
  for (const PS1::ISOFileEntry& f : r.ListFiles("")) {
    r.ReadFile(f.name, buf.data(), buf.size());
    if (f.directory) r.ListFiles(f.name);
  }
  return 0;
}
