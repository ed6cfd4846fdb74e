// The host present ring (see present_ring.h).
#include "diag/present_ring.h"

namespace {

PresentRingRecord s_ring[PRESENT_RING_SIZE];
uint64_t s_total = 0;

}  // namespace

void present_ring_append(const PresentRingRecord& r) {
  PresentRingRecord& slot = s_ring[s_total % PRESENT_RING_SIZE];
  slot = r;
  slot.reserved = 0;
  ++s_total;
}

uint64_t present_ring_total() { return s_total; }

int present_ring_get(uint64_t n, PresentRingRecord* out) {
  // The test n >= s_total comes first so that the unsigned s_total - n cannot wrap. With 5,000
  // records appended, 904 to 4,999 can be read; 903 is refused because record 4,999 has taken its
  // slot.
  if (!out || n >= s_total || s_total - n > PRESENT_RING_SIZE) return 0;
  *out = s_ring[n % PRESENT_RING_SIZE];
  return 1;
}

const char* present_ring_path_name(int path) {
  static const char* const names[] = {"blank", "native43", "wide", "canonical"};
  return path >= 0 && path < 4 ? names[path] : "?";
}
