// The snapshot ring (see rbe_snap_ring.h). One heap record per ring with a
// fixed array of slots; an empty slot has no blob and size 0. `next` is
// where the search for an empty slot starts, so a ring filling up takes its
// slots in order; eviction ignores it and takes the lowest tick.
#include "state/rbe_snap_ring.h"

#include <cstdlib>

namespace {

// A zeroed slot is an empty one, so calloc and Slot{} both produce it. A valid slot owns its blob,
// which is released with std::free and so must come from malloc or its kin.
struct Slot {
  int valid;
  uint32_t tick;
  void* blob;
  uint64_t size;
};

}  // namespace

// `count` has to match the number of valid slots, because a store goes by it to choose between
// searching for an empty slot and evicting.
struct RbeSnapRing {
  Slot* slots;
  uint32_t depth;
  uint32_t count;
  uint32_t next;
};

namespace {

// At most one slot can match, since a store to a tick already held replaces that slot's blob.
int find(const RbeSnapRing* r, uint32_t tick) {
  for (uint32_t i = 0; i < r->depth; ++i)
    if (r->slots[i].valid && r->slots[i].tick == tick) return int(i);
  return -1;
}

// Also works on a slot whose blob was set to null, as free ignores null; the take relies on this.
void empty(RbeSnapRing* r, uint32_t i) {
  Slot& s = r->slots[i];
  std::free(s.blob);
  s = Slot{};
  if (r->count) --r->count;
}

// Neither frees the old blob nor touches `count`: the caller does both where needed.
void fill(Slot* s, uint32_t tick, void* blob, uint64_t size) {
  s->valid = 1;
  s->tick = tick;
  s->blob = blob;
  s->size = size;
}

}  // namespace

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
  if (depth == 0) depth = RBE_SNAP_RING_DEFAULT_DEPTH;
  if (depth > RBE_SNAP_RING_MAX_DEPTH) depth = RBE_SNAP_RING_MAX_DEPTH;
  RbeSnapRing* r = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
  if (!r) return nullptr;
  r->slots = static_cast<Slot*>(std::calloc(depth, sizeof(Slot)));
  if (!r->slots) {
    std::free(r);
    return nullptr;
  }
  r->depth = depth;
  return r;
}

void rbe_snap_ring_destroy(RbeSnapRing* r) {
  if (!r) return;
  rbe_snap_ring_clear(r);
  std::free(r->slots);
  std::free(r);
}

void rbe_snap_ring_clear(RbeSnapRing* r) {
  if (!r) return;
  for (uint32_t i = 0; i < r->depth; ++i) {
    std::free(r->slots[i].blob);
    r->slots[i] = Slot{};
  }
  r->count = 0;
  r->next = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* r) { return r ? r->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* r) { return r ? r->count : 0; }
int rbe_snap_ring_has(const RbeSnapRing* r, uint32_t tick) { return r && find(r, tick) >= 0 ? 1 : 0; }

// Once the arguments pass the first check the blob is the ring's, kept or freed, even when the
// result is 0.
int rbe_snap_ring_store(RbeSnapRing* r, uint32_t tick, void* blob, uint64_t size) {
  if (!r || !blob || size == 0) return 0;  // the blob stays the caller's
  if (r->depth == 0) {
    std::free(blob);
    return 0;
  }
  // Replacing in place leaves `count` and `next` as they were.
  const int same = find(r, tick);
  if (same >= 0) {
    Slot& s = r->slots[same];
    std::free(s.blob);
    s.blob = blob;
    s.size = size;
    return 1;
  }
  if (r->count < r->depth) {
    // With depth 4, `next` 3, slot 3 in use and slot 0 empty, k = 1 gives slot 0 and `next`
    // becomes 1.
    for (uint32_t k = 0; k < r->depth; ++k) {
      const uint32_t i = (r->next + k) % r->depth;
      if (r->slots[i].valid) continue;
      fill(&r->slots[i], tick, blob, size);
      ++r->count;
      r->next = (i + 1) % r->depth;
      return 1;
    }
  }
  // Full: the lowest tick goes (on equal ticks the later slot).
  int victim = -1;
  // The incoming tick is not compared: a full ring holding 10, 11 and 12 that is given 5 drops 10
  // and keeps 5. One blob replaces another, so `count` stays.
  for (uint32_t i = 0; i < r->depth; ++i)
    if (r->slots[i].valid && (victim < 0 || r->slots[i].tick <= r->slots[victim].tick)) victim = int(i);
  if (victim < 0) {  // count and slots disagree
    std::free(blob);
    return 0;
  }
  Slot& s = r->slots[victim];
  std::free(s.blob);
  fill(&s, tick, blob, size);
  r->next = (uint32_t(victim) + 1) % r->depth;
  return 1;
}

// The blob remains the ring's; the pointer is good only until that slot is replaced, evicted,
// dropped or cleared.
const void* rbe_snap_ring_peek(const RbeSnapRing* r, uint32_t tick, uint64_t* size) {
  if (size) *size = 0;
  const int i = r ? find(r, tick) : -1;
  if (i < 0) return nullptr;
  if (size) *size = r->slots[i].size;
  return r->slots[i].blob;
}

int rbe_snap_ring_drop_tick(RbeSnapRing* r, uint32_t tick) {
  const int i = r ? find(r, tick) : -1;
  if (i < 0) return 0;
  empty(r, uint32_t(i));
  return 1;
}

// Ownership passes to the caller, who must release the blob with std::free.
void* rbe_snap_ring_take(RbeSnapRing* r, uint32_t tick, uint64_t* size) {
  if (size) *size = 0;
  const int i = r ? find(r, tick) : -1;
  if (i < 0) return nullptr;
  Slot& s = r->slots[i];
  void* blob = s.blob;
  if (size) *size = s.size;
  s.blob = nullptr;  // no longer the ring's to free
  empty(r, uint32_t(i));
  return blob;
}

// The tick itself stays: with 9, 10, 11 and 12 held, dropping after 10 removes two. `next` may
// then point at a used slot, which a store skips.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* r, uint32_t tick) {
  if (!r) return 0;
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < r->depth; ++i)
    if (r->slots[i].valid && r->slots[i].tick > tick) {
      empty(r, i);
      ++dropped;
    }
  return dropped;
}

// Tick 0 is a legal key, so `any` marks the first find rather than t == 0. An empty ring also
// gives 0; the count tells the two apart.
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* r) {
  if (!r) return 0;
  bool any = false;
  uint32_t t = 0;
  for (uint32_t i = 0; i < r->depth; ++i)
    if (r->slots[i].valid && (!any || r->slots[i].tick < t)) {
      t = r->slots[i].tick;
      any = true;
    }
  return t;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* r) {
  if (!r) return 0;
  uint32_t t = 0;
  for (uint32_t i = 0; i < r->depth; ++i)
    if (r->slots[i].valid && r->slots[i].tick > t) t = r->slots[i].tick;
  return t;
}

uint64_t rbe_snap_ring_bytes(const RbeSnapRing* r) {
  if (!r) return 0;
  uint64_t n = 0;
  // Empty slots have size 0 and need no check.
  for (uint32_t i = 0; i < r->depth; ++i) n += r->slots[i].size;
  return n;
}

// The callback allocates the blob, and success hands it to the ring.
int rbe_snap_ring_save(RbeSnapRing* r, uint32_t tick, const RbeSnapHost* host) {
  if (!r || !host || !host->save) return 0;
  void* blob = nullptr;
  uint64_t size = 0;
  if (!host->save(host->user, tick, &blob, &size)) return 0;
  if (!blob || size == 0) {
    std::free(blob);  // an empty answer: nothing to keep, nothing for the callback to take back
    return 0;
  }
  return rbe_snap_ring_store(r, tick, blob, size);
}

// The callback only borrows the blob, so the same tick can be loaded again. Its result is returned
// unchanged.
int rbe_snap_ring_load(const RbeSnapRing* r, uint32_t tick, const RbeSnapHost* host) {
  if (!r || !host || !host->load || r->depth == 0) return 0;
  const int i = find(r, tick);
  if (i < 0 || !r->slots[i].blob || !r->slots[i].size) return 0;
  return host->load(host->user, tick, r->slots[i].blob, r->slots[i].size);
}
