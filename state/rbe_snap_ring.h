// RbeSnapRing: a small container of whole-machine snapshots keyed by a u32
// simulation tick. The rollback host keeps one for a match; rewind keeps one
// of its own depth. The ring owns every blob it holds (heap blocks, freed
// with free()) and knows nothing of what a blob contains.
//
// At most one valid slot per tick. A store for a tick already held replaces
// its blob; otherwise a free slot is filled, and a full ring evicts the
// slot with the lowest tick (tick order, not insertion order: a snapshot
// stored late for an old tick is the first to go). Ticks compare unsigned.
// Lookups scan all slots in index order (depth is at most 512). Every
// operation accepts a null ring and answers 0, null or nothing. Main thread
// only; no locks.
#pragma once
#include <cstddef>
#include <cstdint>

struct RbeSnapRing;

enum : uint32_t { RBE_SNAP_RING_DEFAULT_DEPTH = 40, RBE_SNAP_RING_MAX_DEPTH = 512 };

// A new empty ring of `depth` slots (0 means 40; above 512 is cut to 512),
// or null when memory runs out.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
// Frees every blob, the slots and the ring.
void rbe_snap_ring_destroy(RbeSnapRing* ring);
// Frees every blob and empties every slot.
void rbe_snap_ring_clear(RbeSnapRing* ring);

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);

// 1 when stored: the ring now owns `blob`. 0 when refused: a null blob, a
// size of 0 or a null ring leave the blob with the caller; every other
// refusal frees it.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, void* blob, uint64_t size);
// The blob of that tick, borrowed (valid until its slot is replaced,
// dropped or cleared), and its size; null and size 0 when absent.
const void* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size);
// 1 when the snapshot of that tick was there and is freed.
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
// Takes the blob of that tick out of the ring: the caller owns it (and
// frees it with free()), its slot is empty. Null and size 0 when absent.
// A caller that stores a snapshot of the same size every few frames can
// write the next one into the oldest one's memory instead of new pages.
void* rbe_snap_ring_take(RbeSnapRing* ring, uint32_t tick, uint64_t* size);
// Frees every snapshot whose tick is greater; returns how many.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
// The lowest and highest valid ticks; 0 when the ring is empty (as for a
// ring that holds only tick 0).
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);
// The bytes of every blob held (what the snapshots cost in memory).
uint64_t rbe_snap_ring_bytes(const RbeSnapRing* ring);

// Saving and loading through a host record: three pointer-sized slots in
// this order (the layout is binding for whoever fills one).
struct RbeSnapHost {
  void* user;
  // Nonzero on success with a heap blob (which the ring takes) and its size.
  int (*save)(void* user, uint32_t tick, void** blob, uint64_t* size);
  // Its result is returned unchanged.
  int (*load)(void* user, uint32_t tick, const void* blob, uint64_t size);
};
// Asks the record's save callback for a blob and stores it: what the store
// returns, 0 when the callback fails or gives nothing.
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapHost* host);
// Hands the stored blob of that tick to the record's load callback: its
// result, 0 when there is nothing to hand over.
int rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapHost* host);
