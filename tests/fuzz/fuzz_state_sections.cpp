// Fuzz target: a device's state section of any content is refused with the
// state unchanged, or accepted as a state the device runs from. The first
// byte picks the device; the rest is the section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/input/sio.h"
#include "tests/fuzz/state_sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    state_sections::machine_init();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const state_sections::Section& s = state_sections::kSections[data[0] % state_sections::kCount];
  std::vector<uint8_t> before = s.save();
  if (!s.read(data + 1, size - 1)) {
    if (s.save() != before) std::abort();  // a refused section changed the state
    return 0;
  }
  s.run();
  std::vector<uint8_t> again = s.save();
  if (!s.read(again.data(), again.size())) std::abort();  // the device saved what it refuses
  s.reset();
  return 0;
}
