// STAND-INS for the host's dynamic-resolution control, for programs linked
// without the host (the diagnostics tests): never active, nothing to step.
// The host's own definitions replace them in the program.
#include "diag/diag_links.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int psx_dynres_status_json(char* buf, size_t size) {
  if (buf && size) buf[0] = 0;
  return 0;
}
KV_STANDIN int psx_dynres_force(int) { return -1; }
KV_STANDIN int psx_dynres_check(const char*, char* steps, size_t size, uint64_t*, int*, int*) {
  if (steps && size) steps[0] = 0;
  return -1;
}
