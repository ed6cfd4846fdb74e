// The shadow surface's worker pool (gpu_sw_bands.h). One producer (the
// thread driving the rasteriser) writes commands into a ring and publishes
// them in batches by moving the head (`s_pub`). Each band records how far
// it has been drawn (`done`); a worker holds one band at a time (`held`)
// and draws it up to the head. The producer reuses a ring slot only when
// every band is past it, and a fence waits until every band has reached
// everything written.
//
// Ordering: a command's bytes are written before the release of the head
// that publishes it and read after the worker's acquire of the head; a slot
// is rewritten only after an acquire of every band's done, which its worker
// releases after running the slot. A band's rows pass from one worker to
// the next through the release of `held` and the acquire that takes it.
// The futex words (each worker's `wake`, `s_prog.word`) only put threads
// to sleep and wake them; the `asleep` flags and waiter count around them
// are sequentially consistent, so a wake-up is never lost: a worker sets
// `asleep` before it looks at the bands a last time, and whoever wakes it
// stores the head before looking at `asleep`. A worker that lets a band go
// looks for work again before it sleeps, so commands published while it
// held the band are not left behind.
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

// Some bit of s_p.reads is set.
bool g_sw_bands_reads_any = false;

namespace {

struct alignas(64) Cmd {
  SwCmdFn fn;
  alignas(16) unsigned char payload[SW_CMD_BYTES];
};

// Commands in flight (8 MiB): about two frames of a busy game (a heavy
// scene sends 4,600), so a worker the scheduler sets aside for a time slice
// does not stall the drawer at once, and a frame's commands fit before its
// fence. A full ring waits until an eighth of it is free, not one slot:
// else every batch of the slowest band woke the drawer for one more.
constexpr uint64_t kRing = 8192;
constexpr uint64_t kRingRoom = kRing / 8;
constexpr uint64_t kBatch = 32;   // commands published at a time
constexpr uint64_t kSpinNs = 300000;  // spinning before sleeping, workers and producer
// One band a worker: two (a worker the scheduler sets aside holding up a
// smaller share) drew a frame 7-9% slower, twice the passes over the ring
// and more bands setting up each triangle.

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

// A band of the shadow: its rows, the commands drawn into them so far, and
// whether a worker holds it now. Any worker may draw any band, one at a
// time and in order; a worker takes the first free band with commands left
// from its own on, so a worker the scheduler sets aside holds up at most
// the band it has in hand, and the others draw the rest.
struct alignas(64) Band {
  std::atomic<uint64_t> done{0};
  std::atomic<int> held{0};
};

struct alignas(64) Worker {
  std::atomic<uint64_t> seen{0};  // the head when it last went to sleep
  std::atomic<uint32_t> wake{0};  // futex word it sleeps on
  std::atomic<int> asleep{0};
  PlatThread* thread = nullptr;
  int index = 0;
};

// Layout: each group below has a cache line of its own. A word the
// producer writes per command must not share a line with one the workers
// poll: with eight workers spinning on the head, every count of commands
// written beside it took the line back from eight caches, and their reads
// stalled as often.
Cmd* s_ring = nullptr;  // set while no worker runs, read by them
Worker s_workers[SW_MAX_WORKERS];
Band s_bands[SW_MAX_WORKERS];  // as many as workers
// The shadow rows each ring slot's command draws, [y0, y1): a band checks
// these before it touches the command's bytes; and the height of the
// chunks of rows the bands take turns at (1 << shift), the same for every
// band of a command.
struct SlotRows {
  int32_t y0, y1, shift;
};
SlotRows* s_rows = nullptr;

// The producer's own (the drawing thread's).
struct alignas(64) Producer {
  int want = 1;            // configured workers; 1 = the drawer draws the shadow
  int running = 0;         // workers running now
  int shift4 = SW_BAND_SHIFT;  // the bands' chunks of rows at scale 4 and up
  uint64_t written = 0;    // commands written
  uint64_t published = 0;  // s_pub.head as last stored
  uint64_t min_done = 0;   // the slowest band's done as last seen
  // VRAM texels that submitted, unfenced commands read: bit c of word r is
  // columns 64c..64c+63 of rows 32r..32r+31.
  uint16_t reads[16] = {};
} s_p;

// Written by the producer once per batch, polled by the workers.
struct alignas(64) Published {
  std::atomic<uint64_t> head{0};
  std::atomic<bool> stop{false};
} s_pub;
// The producer waiting for workers' progress; read by workers per batch.
// A worker wakes it only once its band has reached what it waits for
// (`until`): woken at every batch of every band, the drawer spent the
// frame going to sleep and coming back, and the workers a system call per
// batch.
struct alignas(64) Progress {
  std::atomic<uint32_t> word{0};
  std::atomic<int> waiting{0};
  std::atomic<uint64_t> until{0};
} s_prog;

// Wakes worker i when it sleeps short of `head`. Sleepers are woken down a
// tree: the producer wakes worker 0, and every worker that sees new
// commands wakes its two children. Waking all of them at once made the
// drawing thread pay a system call per sleeper and let the woken workers
// take its processor in the middle of a frame.
inline void wake_worker(int i, int count, uint64_t head) {
  if (i >= count) return;
  Worker& c = s_workers[i];
  if (!c.asleep.load() || c.seen.load() >= head) return;
  c.wake.fetch_add(1);
  plat_wake_all_u32(&c.wake);
}

void wake_all_workers() {
  for (int i = 0; i < s_p.running; ++i) {
    s_workers[i].wake.fetch_add(1);
    plat_wake_all_u32(&s_workers[i].wake);
  }
}

inline uint16_t column_bits(int x0, int x1) {
  return uint16_t((0xFFFFu >> (15 - (x1 >> 6))) & (0xFFFFu << (x0 >> 6)));
}

// Whether band b owns a row of [y0, y1): rows y with
// (y >> shift) % count == index.
inline bool band_owns_any(const SwBand& b, int y0, int y1) {
  if (y0 >= y1) return false;
  const int c = y0 >> b.shift;
  int r = (c - b.index) % b.count;
  if (r < 0) r += b.count;
  return ((r ? c + b.count - r : c) << b.shift) < y1;
}

// The first free band, from `from` on, with commands before `head` left;
// -1 without.
inline int band_to_take(int from, int count, uint64_t head) {
  for (int k = 0; k < count; ++k) {
    const int b = from + k < count ? from + k : from + k - count;
    if (s_bands[b].done.load(std::memory_order_acquire) < head && !s_bands[b].held.load(std::memory_order_relaxed))
      return b;
  }
  return -1;
}

void worker_main(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  const int count = s_p.running;
  for (;;) {
    uint64_t head = s_pub.head.load(std::memory_order_acquire);
    int b = band_to_take(w.index, count, head);
    if (b < 0) {
      spin_until([&] {
        head = s_pub.head.load(std::memory_order_acquire);
        b = band_to_take(w.index, count, head);
        return b >= 0 || s_pub.stop.load(std::memory_order_relaxed);
      });
      if (b < 0) {
        if (s_pub.stop.load(std::memory_order_acquire)) return;
        const uint32_t word = w.wake.load();
        w.seen.store(head);
        w.asleep.store(1);
        if (band_to_take(w.index, count, s_pub.head.load()) < 0 && !s_pub.stop.load())
          plat_wait_u32(&w.wake, word);
        w.asleep.store(0);
        continue;
      }
    }
    wake_worker(2 * w.index + 1, count, head);
    wake_worker(2 * w.index + 2, count, head);
    Band& bd = s_bands[b];
    if (bd.held.exchange(1, std::memory_order_acquire)) continue;
    SwBand band = {SW_BAND_SHIFT, count, b};
    uint64_t pos = bd.done.load(std::memory_order_relaxed);
    while (pos < head) {
      const uint64_t stop = head - pos > kBatch ? pos + kBatch : head;
      for (; pos < stop; ++pos) {
        const uint64_t slot = pos % kRing;
        const SlotRows r = s_rows[slot];
        band.shift = r.shift;
        if (!band_owns_any(band, r.y0, r.y1)) continue;
        const Cmd& c = s_ring[slot];
        c.fn(c.payload, band);
      }
      // Sequentially consistent, as the drawer's count of waiters is: a
      // release store could pass the load below, the drawer then read the
      // old count of done commands and sleep with nobody to wake it.
      bd.done.store(pos, std::memory_order_seq_cst);
      if (s_prog.waiting.load() && pos >= s_prog.until.load()) {
        s_prog.word.fetch_add(1);
        plat_wake_all_u32(&s_prog.word);
      }
      // Newer commands, and children that slept while this worker was busy.
      head = s_pub.head.load(std::memory_order_acquire);
      wake_worker(2 * w.index + 1, count, head);
      wake_worker(2 * w.index + 2, count, head);
    }
    bd.held.store(0, std::memory_order_release);
  }
}

void publish() {
  if (s_p.published == s_p.written) return;
  s_p.published = s_p.written;
  s_pub.head.store(s_p.written);
  wake_worker(0, s_p.running, s_p.written);
}

void free_ring() {
  delete[] s_ring;
  s_ring = nullptr;
  delete[] s_rows;
  s_rows = nullptr;
}

void stop_workers() {
  if (!s_p.running) return;
  sw_bands_fence();
  s_pub.stop.store(true);
  wake_all_workers();
  for (int i = 0; i < s_p.running; ++i) {
    plat_thread_join(s_workers[i].thread);
    s_workers[i].thread = nullptr;
  }
  s_p.running = 0;
  free_ring();
}

bool start_workers() {
  s_ring = new (std::nothrow) Cmd[kRing];
  s_rows = new (std::nothrow) SlotRows[kRing];
  if (!s_ring || !s_rows) {
    free_ring();
    return false;
  }
  // The count goes on from the last pool: readers keep numbers from it
  // (the CLUT tables' last users), and a number from a pool that ran
  // further must not read as still to come.
  s_p.published = s_p.min_done = s_p.written;
  s_pub.head.store(s_p.written);
  s_pub.stop.store(false);
  s_p.running = s_p.want;
  // At scale 4 the bands take turns at chunks as tall as leave every band
  // a chunk and a half of a 240-row picture, at most 64 rows (16 of the
  // picture's): each band a small triangle's rows reach sets it up, and at
  // 16 rows they reached about twice the bands they do at 64 (a fifth more
  // band time per frame) for no better balance.
  s_p.shift4 = SW_BAND_SHIFT;
  for (int sh = SW_BAND_SHIFT + 2; sh > SW_BAND_SHIFT; --sh)
    if ((960 >> sh) * 2 >= 3 * s_p.running) {
      s_p.shift4 = sh;
      break;
    }
  for (int i = 0; i < s_p.want; ++i) {
    s_bands[i].done.store(s_p.written);
    s_bands[i].held.store(0);
    s_workers[i].seen.store(s_p.written);
    s_workers[i].index = i;
  }
  for (int i = 0; i < s_p.want; ++i) {
    char name[24], err[160] = "";
    std::snprintf(name, sizeof name, "kv-sw-band%d", i);
    s_workers[i].thread = plat_thread_start(name, 512 * 1024, worker_main, &s_workers[i], err, sizeof err);
    if (s_workers[i].thread) continue;
    // Without every band drawn nothing is: stop the ones that started.
    std::fprintf(stderr, "kelvane runtime: software rasteriser draws the shadow on one thread: %s\n", err);
    s_pub.stop.store(true);
    wake_all_workers();
    for (int k = 0; k < i; ++k) plat_thread_join(s_workers[k].thread);
    s_p.running = 0;
    s_p.want = 1;
    free_ring();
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
  s_p.want = workers < 1 ? 1 : (workers > SW_MAX_WORKERS ? SW_MAX_WORKERS : workers);
}

int sw_bands_workers() { return s_p.want; }

bool sw_bands_active() {
  if (!g_sw.hr || g_sw.scale <= 1 || s_p.want < 2) return false;
  return s_p.running || start_workers();
}

void sw_bands_submit(SwCmdFn fn, const void* payload, size_t bytes) {
  sw_bands_submit_rows(fn, payload, bytes, 0, 0x7FFFFFFF);
}

void sw_bands_submit_rows(SwCmdFn fn, const void* payload, size_t bytes, int y0, int y1) {
  if (s_p.written >= kRing && s_p.min_done < s_p.written - kRing + 1) {
    sw_bands_wait(s_p.written - kRing + kRingRoom);
    uint64_t m = s_p.written;
    for (int i = 0; i < s_p.running; ++i) {
      const uint64_t d = s_bands[i].done.load(std::memory_order_acquire);
      m = d < m ? d : m;
    }
    s_p.min_done = m;
  }
  const uint64_t slot = s_p.written % kRing;
  s_rows[slot] = {y0, y1, g_sw.scale >= 4 ? s_p.shift4 : SW_BAND_SHIFT};
  Cmd& c = s_ring[slot];
  c.fn = fn;
  std::memcpy(c.payload, payload, bytes);
  ++s_p.written;
  if (s_p.written - s_p.published >= kBatch) publish();
}

void sw_bands_reads(int x0, int y0, int x1, int y1) {
  if (!s_p.running) return;
  const uint16_t cols = column_bits(x0, x1);
  for (int r = y0 >> 5; r <= y1 >> 5; ++r) s_p.reads[r] |= cols;
  g_sw_bands_reads_any = true;
}

void sw_bands_before_write(int x0, int y0, int x1, int y1) {
  if (!g_sw_bands_reads_any) return;
  const uint16_t cols = column_bits(x0, x1);
  for (int r = y0 >> 5; r <= y1 >> 5; ++r)
    if (s_p.reads[r] & cols) {
      sw_bands_fence();
      return;
    }
}

uint64_t sw_bands_submitted() { return s_p.written; }

void sw_bands_wait(uint64_t n) {
  if (!s_p.running) return;
  if (n > s_p.written) n = s_p.written;
  if (n > s_p.published) publish();
  // One spell of spinning for all of them: the workers need the processors
  // more than the waiting drawer does.
  int i = 0;
  if (spin_until([&] {
        for (; i < s_p.running; ++i)
          if (s_bands[i].done.load(std::memory_order_acquire) < n) return false;
        return true;
      }))
    return;
  for (; i < s_p.running; ++i) {
    Band& bd = s_bands[i];
    while (bd.done.load(std::memory_order_acquire) < n) {
      s_prog.until.store(n);
      s_prog.waiting.fetch_add(1);
      const uint32_t word = s_prog.word.load();
      if (bd.done.load() < n) plat_wait_u32(&s_prog.word, word);
      s_prog.waiting.fetch_sub(1);
    }
  }
}

void sw_bands_fence() {
  if (!s_p.running) return;
  sw_bands_wait(s_p.written);
  s_p.min_done = s_p.written;
  std::memset(s_p.reads, 0, sizeof s_p.reads);
  g_sw_bands_reads_any = false;
}
