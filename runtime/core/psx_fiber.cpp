// The fiber stack size setting; the fiber calls themselves are inline in
// psx_fiber.h. Read once, at the first fiber creation.
#include "runtime/core/psx_fiber.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/psx_env.h"

static long s_stack_kb = -1;

long psx_fiber_stack_kb_from(const char* value) {
  int64_t kb = 0;
  if (!psx_parse_int_strict(value, &kb)) return 1024;
  if (kb < 256) return 256;
  return kb > (1L << 20) ? (1L << 20) : long(kb);  // 1 GiB: past that a typo, not a stack
}

size_t psx_fiber_stack_bytes() {
  if (s_stack_kb < 0) {
    const char* v = std::getenv("PSX_FIBER_STACK_KB");
    int64_t kb = 0;
    if (v && *v && !psx_parse_int_strict(v, &kb))
      std::fprintf(stderr, "kelvane: PSX_FIBER_STACK_KB=\"%s\" is not a whole number; using the default\n", v);
    s_stack_kb = psx_fiber_stack_kb_from(v);
  }
  return size_t(s_stack_kb) << 10;
}

void psx_fiber_stack_reset() { s_stack_kb = -1; }
