// The fiber stack size setting; the fiber calls themselves are inline in
// psx_fiber.h. Read once, at the first fiber creation.
#include "runtime/core/psx_fiber.h"

#include <cstdlib>

static long s_stack_kb = -1;

long psx_fiber_stack_kb_from(const char* value) {
  if (!value || !*value) return 1024;
  long kb = std::atol(value);
  if (kb < 256) return 256;
  return kb > (1L << 20) ? (1L << 20) : kb;  // 1 GiB: past that a typo, not a stack
}

size_t psx_fiber_stack_bytes() {
  if (s_stack_kb < 0) s_stack_kb = psx_fiber_stack_kb_from(std::getenv("PSX_FIBER_STACK_KB"));
  return size_t(s_stack_kb) << 10;
}

void psx_fiber_stack_reset() { s_stack_kb = -1; }
