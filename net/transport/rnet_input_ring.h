// One seat's input for one tick, and a ring of 128 ticks of them: the entry
// for tick t lives at index t % 128, so a ring answers only for the last 128
// ticks it was given. The session keeps one ring for the local seat and one
// per seat; the codec carries entries in INPUT datagrams as they are here.
#pragma once
#include <cstdint>

enum : uint32_t { RNET_INPUT_MAX = 32, RNET_RING_TICKS = 128 };

struct RnetInputEntry {
  uint32_t tick;
  uint16_t length;                // 0..32
  uint8_t data[RNET_INPUT_MAX];   // the runtime's pad record; zero past length
  uint8_t valid;
};

struct RnetInputRing {
  RnetInputEntry entries[RNET_RING_TICKS];
};

void rnet_ring_clear(RnetInputRing* ring);
// Overwrites the slot of the entry's tick; an entry without its valid flag
// is ignored.
void rnet_ring_store(RnetInputRing* ring, const RnetInputEntry* entry);
// 1 and a copy when the slot of `tick` is valid and holds exactly that tick.
int rnet_ring_get(const RnetInputRing* ring, uint32_t tick, RnetInputEntry* out);
// The slot of `tick` when it holds that tick, else null (no copy).
const RnetInputEntry* rnet_ring_find(const RnetInputRing* ring, uint32_t tick);
// The largest valid tick (unsigned), 0 when none: an empty ring answers as
// one holding only tick 0.
uint32_t rnet_ring_highest_valid(const RnetInputRing* ring);
