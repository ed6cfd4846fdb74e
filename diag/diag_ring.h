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

// Whether the rings that only the debug server's commands read (the CD-ROM,
// DMA and serial-port traces, the event ring, the SPU and audio event rings,
// the GPU timeline, the control-register trace) record at all. On from the start, so a server that listens before the
// first boot finds every record since then; the start-up of a run without
// the server switches it off, since nothing could ever read them, and the
// pages they would fill within the first second stay unmapped. Written
// before the emulation starts, read by writers on any thread.
extern std::atomic<bool> g_diag_server_rings;
static inline bool diag_server_rings_on() { return g_diag_server_rings.load(std::memory_order_relaxed); }
void diag_server_rings_set(bool on);

// The block of a ring too large to sit in the program's zero-initialized data
// (hundreds of MiB of address space), mapped at its first use: null until
// then. Two threads meeting at the first use each map one; the first to
// publish wins and the other hands its block back. Null only when the
// address space is exhausted.
template <class T>
static inline T* diag_lazy_block(std::atomic<T*>& slot, size_t bytes) {
  T* have = slot.load(std::memory_order_acquire);
  if (have) return have;
  T* mine = static_cast<T*>(diag_host_reserve(bytes));
  if (!mine) return nullptr;
  if (slot.compare_exchange_strong(have, mine, std::memory_order_acq_rel, std::memory_order_acquire)) return mine;
  diag_host_unreserve(mine, bytes);
  return have;
}

// Zero-fills [p, p + n) a page at a time, writing only the pages that hold a
// non-zero byte. A table cleared at every boot or state load stays unmapped
// where it was never written: reading an untouched page maps the system's
// shared zero page, which is not counted as resident.
void diag_clear_sparse(void* p, size_t n);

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
