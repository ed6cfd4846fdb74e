// The trace-ring scheme shared by every ring of diag/: a static array whose
// capacity is a power of two, a 64-bit count of records ever written (only a
// clear lowers it), record n in slot n mod capacity. Writers on any thread
// claim a number with one atomic add; a record that carries its own sequence
// number is marked "being written" first and gets its number stored last, so
// a reader that copies a slot and finds the same number before and after
// holds a whole record. Static arrays cost no resident memory until a slot is
// written, and clears hand the pages back instead of zero-filling them.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "diag/diag_host.h"

enum : uint64_t { DIAG_SLOT_BUSY = ~0ull };

// Sequence number of the oldest record still held.
static inline uint64_t diag_ring_oldest(uint64_t total, uint64_t capacity) {
  return total - (total < capacity ? total : capacity);
}

static inline uint64_t diag_ring_claim(std::atomic<uint64_t>& seq) {
  return seq.fetch_add(1, std::memory_order_relaxed);
}

// Writer side for records with a leading `uint64_t seq` field.
template <class R>
static inline void diag_slot_open(R& rec) {
  std::atomic_ref<uint64_t>(rec.seq).store(DIAG_SLOT_BUSY, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}
template <class R>
static inline void diag_slot_publish(R& rec, uint64_t n) {
  std::atomic_ref<uint64_t>(rec.seq).store(n, std::memory_order_release);
}

// Reader side: copies the slot that should hold record n; false when the slot
// holds another record or is being rewritten.
template <class R>
static inline bool diag_slot_read(R& slot, uint64_t n, R* out) {
  std::atomic_ref<uint64_t> s(slot.seq);
  if (s.load(std::memory_order_acquire) != n) return false;
  std::memcpy(static_cast<void*>(out), static_cast<const void*>(&slot), sizeof(R));
  std::atomic_thread_fence(std::memory_order_acquire);
  return s.load(std::memory_order_relaxed) == n;
}

// Copies the newest min(total, N, max) whole records, oldest first; returns
// how many were copied.
template <class R, uint64_t N>
static inline uint32_t diag_ring_copy_tail(R (&ring)[N], uint64_t total, R* out, uint32_t max) {
  if (!out || !max) return 0;
  uint64_t first = diag_ring_oldest(total, N);
  if (total - first > max) first = total - max;
  uint32_t got = 0;
  for (uint64_t n = first; n < total; ++n)
    if (diag_slot_read(ring[n % N], n, &out[got])) ++got;
  return got;
}

template <class R, uint64_t N>
static inline void diag_ring_release(R (&ring)[N]) {
  diag_host_release(ring, sizeof(ring));
}
