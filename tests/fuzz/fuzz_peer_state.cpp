// Fuzz target: a state a peer sends. The whole check a match gives it before
// it is kept must answer as the loader does: what it takes loads, and what
// it refuses the loader refuses too (with the machine unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "state/boot_state.h"
#include "tests/fuzz/state_sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CPUState cpu;
  static const bool ready = [] {
    host_machine_init(&cpu, nullptr);
    return true;
  }();
  (void)ready;
  char why[640];
  const int verified = boot_state_verify_buffer(data, size, 0, 0, why, sizeof why);
  const CPUState before = cpu;
  const int loaded = boot_state_load_buffer(data, size, 0, 0, &cpu);
  if (verified != loaded) std::abort();
  if (!loaded && std::memcmp(&before, &cpu, sizeof cpu) != 0) std::abort();  // a refusal changed the CPU record
  return 0;
}
