// The shadow surface's worker pool (gpu_sw_bands.h). One producer (the
// thread driving the rasteriser) writes commands into a ring and publishes
// them in batches by moving `s_head`; each worker runs every command up to
// the head for its band and records how far it got in its own `done`. The
// producer reuses a ring slot only when every worker is past it, and a
// fence waits until every worker has reached everything written.
//
// Ordering: a command's bytes are written before the release of s_head
// that publishes it and read after the worker's acquire of s_head; a slot
// is rewritten only after an acquire of every worker's done, which each
// worker releases after running the slot. The futex words (s_wake,
// s_progress) only put threads to sleep and wake them; the sleeper counts
// around them are sequentially consistent, so a wake-up is never lost.
//
// Workers spin for a while (kSpinNs) before sleeping, so a frame's stream
// of commands does not pay a system call and a wake-up per batch: a worker
// that falls asleep between two batches takes the scheduler's time to come
// back, and on a busy machine that is longer than the batch. Workers also
// report progress every batch, so a producer waiting for a ring slot waits
// for one batch, not for the whole ring.
#include "runtime/gpu/gpu_sw_bands.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/plat_thread.h"
#include "platform/plat_time.h"

namespace {

struct alignas(64) Cmd {
  SwCmdFn fn;
  alignas(16) unsigned char payload[SW_CMD_BYTES];
};

// Commands in flight (4 MiB): about a frame of a busy game, so a worker the
// scheduler sets aside for a time slice does not stall the drawer at once.
constexpr uint64_t kRing = 4096;
constexpr uint64_t kBatch = 32;   // commands published at a time
constexpr uint64_t kSpinNs = 300000;  // spinning before sleeping, workers and producer

// Spins until ready() or kSpinNs have passed; the clock is read every few
// dozen pauses. Returns ready().
template <class F>
bool spin_until(F ready) {
  uint64_t start = 0;
  for (int i = 1;; ++i) {
    if (ready()) return true;
    plat_cpu_relax();
    if (i % 32) continue;
    const uint64_t now = plat_mono_ns();
    if (!start) start = now;
    else if (now - start > kSpinNs) return ready();
  }
}

struct alignas(64) Worker {
  std::atomic<uint64_t> done{0};
  PlatThread* thread = nullptr;
  int index = 0;
};

Cmd* s_ring = nullptr;
Worker s_workers[SW_MAX_WORKERS];
int s_want = 1;           // configured workers; 1 = the drawer draws the shadow
int s_running = 0;        // workers running now
uint64_t s_written = 0;   // commands written (producer only)
uint64_t s_published = 0; // s_head as the producer last stored it
uint64_t s_min_done = 0;  // the slowest worker's done as last seen (producer only)
alignas(64) std::atomic<uint64_t> s_head{0};
alignas(64) std::atomic<uint32_t> s_wake{0};
std::atomic<int> s_sleepers{0};
alignas(64) std::atomic<uint32_t> s_progress{0};
std::atomic<int> s_waiting{0};
std::atomic<bool> s_stop{false};

// VRAM texels that submitted, unfenced commands read: bit c of word r is
// columns 64c..64c+63 of rows 32r..32r+31 (producer only).
uint16_t s_reads[16];
bool s_reads_any = false;

inline uint16_t column_bits(int x0, int x1) {
  return uint16_t((0xFFFFu >> (15 - (x1 >> 6))) & (0xFFFFu << (x0 >> 6)));
}

void worker_main(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  const SwBand band = {SW_BAND_SHIFT, s_running, w.index};
  uint64_t pos = w.done.load(std::memory_order_relaxed);
  for (;;) {
    uint64_t head = s_head.load(std::memory_order_acquire);
    if (pos == head) {
      spin_until([&] {
        head = s_head.load(std::memory_order_acquire);
        return pos != head || s_stop.load(std::memory_order_relaxed);
      });
      if (pos == head) {
        if (s_stop.load(std::memory_order_acquire)) return;
        const uint32_t word = s_wake.load();
        s_sleepers.fetch_add(1);
        if (s_head.load() == pos && !s_stop.load()) plat_wait_u32(&s_wake, word);
        s_sleepers.fetch_sub(1);
        continue;
      }
    }
    while (pos < head) {
      const uint64_t stop = head - pos > kBatch ? pos + kBatch : head;
      for (; pos < stop; ++pos) {
        const Cmd& c = s_ring[pos % kRing];
        c.fn(c.payload, band);
      }
      w.done.store(pos);
      if (s_waiting.load()) {
        s_progress.fetch_add(1);
        plat_wake_all_u32(&s_progress);
      }
    }
  }
}

void publish() {
  if (s_published == s_written) return;
  s_published = s_written;
  s_head.store(s_written);
  if (s_sleepers.load() > 0) {
    s_wake.fetch_add(1);
    plat_wake_all_u32(&s_wake);
  }
}

void stop_workers() {
  if (!s_running) return;
  sw_bands_fence();
  s_stop.store(true);
  s_wake.fetch_add(1);
  plat_wake_all_u32(&s_wake);
  for (int i = 0; i < s_running; ++i) {
    plat_thread_join(s_workers[i].thread);
    s_workers[i].thread = nullptr;
  }
  s_running = 0;
  delete[] s_ring;
  s_ring = nullptr;
}

bool start_workers() {
  s_ring = new (std::nothrow) Cmd[kRing];
  if (!s_ring) return false;
  // The count goes on from the last pool: readers keep numbers from it
  // (the CLUT tables' last users), and a number from a pool that ran
  // further must not read as still to come.
  s_published = s_min_done = s_written;
  s_head.store(s_written);
  s_stop.store(false);
  s_running = s_want;
  for (int i = 0; i < s_want; ++i) {
    s_workers[i].done.store(s_written);
    s_workers[i].index = i;
  }
  for (int i = 0; i < s_want; ++i) {
    char name[24], err[160] = "";
    std::snprintf(name, sizeof name, "kv-sw-band%d", i);
    s_workers[i].thread = plat_thread_start(name, 512 * 1024, worker_main, &s_workers[i], err, sizeof err);
    if (s_workers[i].thread) continue;
    // Without every band drawn nothing is: stop the ones that started.
    std::fprintf(stderr, "kelvane runtime: software rasteriser draws the shadow on one thread: %s\n", err);
    s_stop.store(true);
    s_wake.fetch_add(1);
    plat_wake_all_u32(&s_wake);
    for (int k = 0; k < i; ++k) plat_thread_join(s_workers[k].thread);
    s_running = 0;
    s_want = 1;
    delete[] s_ring;
    s_ring = nullptr;
    return false;
  }
  return true;
}

// Joins the workers when the program ends.
struct PoolEnd {
  ~PoolEnd() { stop_workers(); }
} s_pool_end;

}  // namespace

void sw_bands_configure(int workers) {
  stop_workers();
  s_want = workers < 1 ? 1 : (workers > SW_MAX_WORKERS ? SW_MAX_WORKERS : workers);
}

int sw_bands_workers() { return s_want; }

bool sw_bands_active() {
  if (!g_sw.hr || g_sw.scale <= 1 || s_want < 2) return false;
  return s_running || start_workers();
}

void sw_bands_submit(SwCmdFn fn, const void* payload, size_t bytes) {
  if (s_written >= kRing && s_min_done < s_written - kRing + 1) {
    sw_bands_wait(s_written - kRing + 1);
    uint64_t m = s_written;
    for (int i = 0; i < s_running; ++i) {
      const uint64_t d = s_workers[i].done.load(std::memory_order_acquire);
      m = d < m ? d : m;
    }
    s_min_done = m;
  }
  Cmd& c = s_ring[s_written % kRing];
  c.fn = fn;
  std::memcpy(c.payload, payload, bytes);
  ++s_written;
  if (s_written - s_published >= kBatch) publish();
}

void sw_bands_reads(int x0, int y0, int x1, int y1) {
  if (!s_running) return;
  const uint16_t cols = column_bits(x0, x1);
  for (int r = y0 >> 5; r <= y1 >> 5; ++r) s_reads[r] |= cols;
  s_reads_any = true;
}

void sw_bands_before_write(int x0, int y0, int x1, int y1) {
  if (!s_reads_any) return;
  const uint16_t cols = column_bits(x0, x1);
  for (int r = y0 >> 5; r <= y1 >> 5; ++r)
    if (s_reads[r] & cols) {
      sw_bands_fence();
      return;
    }
}

uint64_t sw_bands_submitted() { return s_written; }

void sw_bands_wait(uint64_t n) {
  if (!s_running) return;
  if (n > s_written) n = s_written;
  if (n > s_published) publish();
  // One spell of spinning for all of them: the workers need the processors
  // more than the waiting drawer does.
  int i = 0;
  if (spin_until([&] {
        for (; i < s_running; ++i)
          if (s_workers[i].done.load(std::memory_order_acquire) < n) return false;
        return true;
      }))
    return;
  for (; i < s_running; ++i) {
    Worker& w = s_workers[i];
    while (w.done.load(std::memory_order_acquire) < n) {
      s_waiting.fetch_add(1);
      const uint32_t word = s_progress.load();
      if (w.done.load() < n) plat_wait_u32(&s_progress, word);
      s_waiting.fetch_sub(1);
    }
  }
}

void sw_bands_fence() {
  if (!s_running) return;
  sw_bands_wait(s_written);
  s_min_done = s_written;
  std::memset(s_reads, 0, sizeof s_reads);
  s_reads_any = false;
}
