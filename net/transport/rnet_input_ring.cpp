// The 128-tick input ring (see rnet_input_ring.h).
#include "net/transport/rnet_input_ring.h"

#include <cstring>

// Zeroing clears the valid flags, and that alone makes the ring empty. Lookups compare the stored
// tick too, because ticks 5 and 133 share slot 5 and the flag cannot tell them apart.
void rnet_ring_clear(RnetInputRing* ring) {
  if (ring) std::memset(ring, 0, sizeof *ring);
}

void rnet_ring_store(RnetInputRing* ring, const RnetInputEntry* entry) {
  if (!ring || !entry || !entry->valid) return;
  // The last store wins: a late tick 5 replaces a stored tick 133.
  ring->entries[entry->tick % RNET_RING_TICKS] = *entry;
}

const RnetInputEntry* rnet_ring_find(const RnetInputRing* ring, uint32_t tick) {
  if (!ring) return nullptr;
  const RnetInputEntry& e = ring->entries[tick % RNET_RING_TICKS];
  return e.valid && e.tick == tick ? &e : nullptr;
}

int rnet_ring_get(const RnetInputRing* ring, uint32_t tick, RnetInputEntry* out) {
  const RnetInputEntry* e = rnet_ring_find(ring, tick);
  if (!e) return 0;
  if (out) *out = *e;
  return 1;
}

uint32_t rnet_ring_highest_valid(const RnetInputRing* ring) {
  uint32_t best = 0;
  if (!ring) return 0;
  for (const RnetInputEntry& e : ring->entries) {
    if (e.valid && e.tick > best) best = e.tick;
  }
  return best;
}
