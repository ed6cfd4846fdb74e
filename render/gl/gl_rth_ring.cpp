// The render thread's command ring (see gl_rth_ring.h).
//
// Positions are unbounded 64-bit byte counts: the producer's write position
// (private), the published head (what the render thread may execute) and
// the tail (what it has finished). Occupancy = write position - tail, never
// above the ring size; a position becomes an offset through the mask.
// Publishing is batched (every 32 commands or 16 KiB by default) and wakes
// rarer still (256 commands or 128 KiB, plus every frame end, drain and
// batch), so a busy frame costs few system calls; the producer takes the
// lock only to wake a sleeping consumer or to wait.
//
// No wake-up is lost: a sleeper sets its flag (sequentially consistent) and
// re-reads the position it waits for under the lock; the other side stores
// the position (sequentially consistent), then reads the flag and signals
// under the lock. The lock guards only flags and conditions: command data is
// never copied under it. The producer's own waits (ring space, frames ahead,
// drain, the parked thread) sleep on a progress counter instead, which the
// render thread moves on and wakes after it stored what the producer waits
// for: the same order with no lock, so a wait costs one system call on each
// side (under the condition variable, every wake made the producer take the
// lock over from the signaller and then call the kernel once more to wake
// nobody, some 25 us of the main thread's time a frame on this host).
#include "render/gl/gl_rth_ring.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/plat_sync.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"
#include "runtime/core/psx_env.h"

alignas(64) std::atomic<int32_t> g_rt_held{0};
constinit thread_local int t_rt_render = 0;

namespace {

enum : uint64_t { RT_PUBLISH_BYTES = 16 * 1024, RT_WAKE_BYTES = 128 * 1024, RT_WAKE_CMDS = 256 };
enum : int { RT_LOG = 64, RT_SPINS = 4096, RT_BUSY_EVERY = 64 };

using U64 = std::atomic<uint64_t>;
using I32 = std::atomic<int32_t>;

// Fields are grouped by the thread that writes them, each group on cache
// lines of its own: the render thread stores the tail after every command,
// and a producer counter sharing that line would miss the cache on every
// record.
struct Ring {
  // Written at start and stop only.
  PsxRtConfig cfg;
  uint8_t* ring;
  uint64_t size, mask;
  uint64_t publish_threshold;
  int max_frames;
  int raise_priority;
  PlatThread* thread;
  // Producer side (private).
  alignas(64) uint64_t wpos;
  uint64_t cached_tail;
  uint64_t unpub_cmds, unpub_bytes;
  uint64_t wake_cmds, wake_bytes;
  uint64_t open_start, open_size;
  PsxRenderCmd* open_hdr;
  int open;
  int producer_live;  // running, as the producer alone reads it
  uint8_t* batch;
  uint64_t batch_bytes, batch_cmds;
  int batch_active, batch_failed;
  uint32_t seq;
  // Statistics the producer alone writes; atomics because any thread may
  // read them.
  U64 records, bytes, frames_produced, acquires, releases, oversize;
  U64 backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns;
  U64 high_water, bp_events, log_total;
  // Shared positions, one line each.
  alignas(64) U64 head;
  alignas(64) U64 tail;
  // The wake-up lock and its conditions, which either side writes whenever
  // one of them sleeps or signals: apart from what the producer reads for
  // every command (the ring's address and size above).
  alignas(64) PlatMutex lock;
  PlatCond work;
  // Flags either side sets (rarely).
  alignas(64) I32 running, sleeping, producer_waiting, park_req, stop_req, parked;
  std::atomic<uint32_t> progress;  // moved on by the render thread before it wakes a waiting producer
  // What a waiting producer waits for: the tail reaching this position (any
  // frame end wakes it too). Written before producer_waiting is set.
  U64 wait_tail;
  // Render thread side.
  alignas(64) uint64_t tick_due;
  U64 frames_consumed, render_busy_ns, render_idle_ns;
  PsxRtAcquireEvent log[RT_LOG];
};

Ring R;

uint64_t ld(const U64& v) { return v.load(std::memory_order_relaxed); }
// For a counter one thread alone writes: no locked read-modify-write.
void add(U64& v, uint64_t n) { v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }

void reset_state() {
  R.cfg = PsxRtConfig{};
  R.ring = nullptr;
  R.size = R.mask = 0;
  R.wpos = R.cached_tail = 0;
  R.unpub_cmds = R.unpub_bytes = R.wake_cmds = R.wake_bytes = 0;
  R.publish_threshold = 32;
  R.open_start = R.open_size = 0;
  R.open_hdr = nullptr;
  R.open = 0;
  R.producer_live = 0;
  R.batch = nullptr;
  R.batch_bytes = R.batch_cmds = 0;
  R.batch_active = R.batch_failed = 0;
  R.seq = 0;
  R.max_frames = 1;
  for (U64* v : {&R.head, &R.tail, &R.records, &R.bytes, &R.frames_produced, &R.frames_consumed, &R.acquires,
                 &R.releases, &R.oversize, &R.backpressure_waits, &R.ring_full_waits, &R.backpressure_ns,
                 &R.ring_full_ns, &R.acquire_ns, &R.render_busy_ns, &R.render_idle_ns, &R.high_water, &R.bp_events,
                 &R.log_total})
    v->store(0);
  for (I32* f : {&R.running, &g_rt_held, &R.sleeping, &R.producer_waiting, &R.park_req, &R.stop_req, &R.parked})
    f->store(0);
  R.wait_tail.store(0);
  R.progress.store(0);
  R.tick_due = 0;
  R.thread = nullptr;
  std::memset(R.log, 0, sizeof R.log);
}

PsxRenderCmd* at(uint64_t pos) { return reinterpret_cast<PsxRenderCmd*>(R.ring + (pos & R.mask)); }

void publish() {
  R.head.exchange(R.wpos, std::memory_order_seq_cst);
  R.unpub_cmds = R.unpub_bytes = 0;
}

// Signals the work condition when the render thread sleeps (or is parked
// and must see a changed request).
void wake_render() {
  R.wake_cmds = R.wake_bytes = 0;
  if (!R.sleeping.load(std::memory_order_seq_cst)) return;
  plat_mutex_lock(&R.lock);
  plat_cond_signal(&R.work);
  plat_mutex_unlock(&R.lock);
}

void note_high_water() {
  const uint64_t occ = R.wpos - R.cached_tail;
  if (occ > ld(R.high_water)) R.high_water.store(occ, std::memory_order_relaxed);
}

// The producer sleeps on the progress counter until done() holds. The
// render thread wakes it when the tail reaches `tail_at`, at a frame end or
// when it parks, not after every command: woken per command, a producer
// waiting for a frame would spend the whole wait in the kernel, and so
// would the render thread waking it. The counter is read before done() is
// asked: a change after that makes the sleep return at once.
template <class Done>
void producer_wait(uint64_t tail_at, Done done) {
  R.wait_tail.store(tail_at, std::memory_order_relaxed);
  R.producer_waiting.store(1, std::memory_order_seq_cst);
  for (;;) {
    const uint32_t seen = R.progress.load(std::memory_order_seq_cst);
    if (done()) break;
    plat_wait_u32(&R.progress, seen);
  }
  R.producer_waiting.store(0, std::memory_order_seq_cst);
}

// Render thread: what a waiting producer waits for is stored; wake it.
void wake_producer() {
  R.progress.fetch_add(1, std::memory_order_seq_cst);
  plat_wake_all_u32(&R.progress);
}

// Room up to position `end` (occupancy within the ring), waiting when the
// render thread has not freed it yet.
void make_room_wait(uint64_t end);
inline void make_room(uint64_t end) {
  if (end - R.cached_tail > R.size) make_room_wait(end);
}
__attribute__((noinline)) void make_room_wait(uint64_t end) {
  R.cached_tail = R.tail.load(std::memory_order_acquire);
  if (end - R.cached_tail <= R.size) return;
  add(R.ring_full_waits, 1);
  const uint64_t t0 = rt_now_ns();
  R.cached_tail = R.tail.load(std::memory_order_acquire);
  if (end - R.cached_tail > R.size) {
    publish();
    wake_render();
    producer_wait(end - R.size, [end] { return end - R.tail.load(std::memory_order_seq_cst) <= R.size; });
    R.cached_tail = R.tail.load(std::memory_order_acquire);
  }
  add(R.ring_full_ns, rt_now_ns() - t0);
  add(R.bp_events, 1);
}

void write_header(PsxRenderCmd* c, uint32_t size, uint16_t op, uint16_t flags, uint32_t payload, uint32_t seq) {
  c->size = size;
  c->op = op;
  c->flags = flags;
  c->payload_bytes = payload;
  c->seq = seq;
}

// A record now ends at `end` (a filler may stand before it).
inline void commit_record(uint64_t end, uint64_t size) {
  R.unpub_bytes += end - R.wpos;
  ++R.unpub_cmds;
  R.wpos = end;
  add(R.records, 1);
  add(R.bytes, size);
  note_high_water();
  R.wake_bytes += size;
  ++R.wake_cmds;
  if (R.unpub_cmds >= R.publish_threshold || R.unpub_bytes >= RT_PUBLISH_BYTES) publish();
  if (R.wake_bytes >= RT_WAKE_BYTES || R.wake_cmds >= RT_WAKE_CMDS) wake_render();
}

// Executes what was published; returns once the ring is empty.
void run_commands(uint64_t* tail) {
  uint64_t t0 = rt_now_ns();
  int n = 0;
  for (;;) {
    const uint64_t head = R.head.load(std::memory_order_acquire);
    if (head == *tail) break;
    while (*tail != head) {
      const PsxRenderCmd* c = at(*tail);
      bool frame_end = false;
      if (c->op != 0) {
        R.cfg.exec(R.cfg.user, c, c + 1);
      } else if (c->flags & RT_FLAG_FRAME_END) {
        R.frames_consumed.fetch_add(1, std::memory_order_seq_cst);
        frame_end = true;
      }
      *tail += c->size;
      // The space is free only after the command ran.
      R.tail.exchange(*tail, std::memory_order_seq_cst);
      if (R.producer_waiting.load(std::memory_order_seq_cst) &&
          (frame_end || *tail >= R.wait_tail.load(std::memory_order_relaxed)))
        wake_producer();
      if (++n == RT_BUSY_EVERY) {
        const uint64_t t = rt_now_ns();
        add(R.render_busy_ns, t - t0);
        t0 = t;
        n = 0;
      }
    }
  }
  add(R.render_busy_ns, rt_now_ns() - t0);
}

void run_tick() {
  if (!R.cfg.tick || !R.tick_due) return;
  const uint64_t now = rt_now_ns();
  if (now < R.tick_due) return;
  R.tick_due = 0;
  const uint64_t next = R.cfg.tick(R.cfg.user, now);
  // rt_tick_at from inside the tick may have asked for an earlier time.
  if (next && (R.tick_due == 0 || next < R.tick_due)) R.tick_due = next;
  add(R.render_busy_ns, rt_now_ns() - now);
}

void render_main(void*) {
  t_rt_render = 1;
  if (R.raise_priority) plat_thread_raise_priority("render");
  R.cfg.bind_context(R.cfg.user, 1);
  int bound = 1;
  uint64_t tail = R.tail.load(std::memory_order_acquire);
  for (;;) {
    run_tick();
    if (R.head.load(std::memory_order_acquire) != tail) {
      run_commands(&tail);
      continue;
    }
    bool arrived = false;
    for (int i = 0; i < RT_SPINS && !arrived; ++i) {
      plat_spin_pause();
      arrived = R.head.load(std::memory_order_acquire) != tail;
    }
    if (arrived) continue;
    plat_mutex_lock(&R.lock);
    const uint64_t slept = rt_now_ns();
    R.sleeping.store(1, std::memory_order_seq_cst);
    while (R.head.load(std::memory_order_seq_cst) == tail && !R.park_req.load() && !R.stop_req.load()) {
      if (R.cfg.tick && R.tick_due) {
        const uint64_t now = rt_now_ns();
        if (now >= R.tick_due) break;
        const uint64_t ms = (R.tick_due - now + 999999) / 1000000;
        plat_cond_wait_ms(&R.work, &R.lock, uint32_t(ms > 1000 ? 1000 : ms < 1 ? 1 : ms));
      } else {
        plat_cond_wait(&R.work, &R.lock);
      }
    }
    R.sleeping.store(0, std::memory_order_seq_cst);
    const bool empty = R.head.load(std::memory_order_seq_cst) == tail;
    if (empty && R.park_req.load() && !R.stop_req.load()) {
      // Lend the context: release it, say so, sleep until it comes back.
      plat_mutex_unlock(&R.lock);
      R.cfg.bind_context(R.cfg.user, 0);
      bound = 0;
      plat_mutex_lock(&R.lock);
      R.parked.store(1, std::memory_order_seq_cst);
      wake_producer();
      while (R.park_req.load() && !R.stop_req.load()) plat_cond_wait(&R.work, &R.lock);
      R.parked.store(0, std::memory_order_seq_cst);
      const bool stopping = R.stop_req.load() != 0;
      plat_mutex_unlock(&R.lock);
      add(R.render_idle_ns, rt_now_ns() - slept);
      if (!stopping) {
        R.cfg.bind_context(R.cfg.user, 1);
        bound = 1;
      }
      continue;
    }
    const bool stop = empty && R.stop_req.load();
    plat_mutex_unlock(&R.lock);
    add(R.render_idle_ns, rt_now_ns() - slept);
    if (stop) break;
  }
  if (bound) R.cfg.bind_context(R.cfg.user, 0);
  t_rt_render = 0;
}

}  // namespace

uint64_t rt_now_ns() { return plat_mono_ns(); }

int rt_start(const PsxRtConfig* cfg) {
  if (R.running.load() || !cfg || !cfg->exec || !cfg->bind_context) return 0;
  const uint64_t n = cfg->ring_bytes;
  if (n < (1u << 20) || (n & (n - 1)) != 0) return 0;
  auto* ring = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(n)));
  if (!ring) return 0;
  // Touch every page now: otherwise the first lap of the ring takes a page
  // fault every 4 KiB on the main thread, in the middle of recording.
  std::memset(ring, 0, size_t(n));
  reset_state();
  R.cfg = *cfg;
  R.ring = ring;
  R.size = n;
  R.mask = n - 1;
  R.max_frames = cfg->max_frames_ahead < 1 ? 1 : cfg->max_frames_ahead;
  const int64_t th = psx_env_int("PSX_RENDER_THREAD_PUBLISH", 32, 1, 4096, PSX_ENV_REFUSE);
  R.publish_threshold = uint64_t(th);
  const char* pr = std::getenv("PSX_RENDER_THREAD_PRIORITY");
  R.raise_priority = !(pr && pr[0] == '0');
  plat_mutex_init(&R.lock);
  plat_cond_init(&R.work);
  R.cfg.bind_context(R.cfg.user, 0);
  R.running.store(1);
  R.producer_live = 1;
  R.thread = plat_thread_start("render", 0, render_main, nullptr);
  if (!R.thread) {
    R.running.store(0);
    R.producer_live = 0;
    R.cfg.bind_context(R.cfg.user, 1);
    plat_cond_destroy(&R.work);
    plat_mutex_destroy(&R.lock);
    std::free(R.ring);
    R.ring = nullptr;
    return 0;
  }
  return 1;
}

void rt_stop() {
  if (!R.running.load()) return;
  const bool held = g_rt_held.load() != 0;
  if (!held) rt_drain();
  plat_mutex_lock(&R.lock);
  R.park_req.store(0);
  R.stop_req.store(1);
  plat_cond_signal(&R.work);
  plat_mutex_unlock(&R.lock);
  plat_thread_join(R.thread);
  R.thread = nullptr;
  R.running.store(0);
  R.producer_live = 0;
  g_rt_held.store(0);
  if (!held) R.cfg.bind_context(R.cfg.user, 1);
  plat_cond_destroy(&R.work);
  plat_mutex_destroy(&R.lock);
  std::free(R.batch);
  R.batch = nullptr;
  R.batch_active = 0;
  R.open = 0;
  std::free(R.ring);
  R.ring = nullptr;
}

int rt_running() { return R.running.load(std::memory_order_relaxed); }

void* rt_cmd_begin(uint16_t op, uint16_t flags, uint32_t payload_bytes) {
  if (!R.producer_live || R.open || op == 0) return nullptr;
  const uint64_t size = rt_record_size(payload_bytes);
  if (size > R.size / 2) {
    add(R.oversize, 1);
    if (R.batch_active) R.batch_failed = 1;
    return nullptr;
  }
  if (R.batch_active) {
    if (R.batch_failed) return nullptr;
    if (R.batch_bytes + size > R.size / 2) {
      R.batch_failed = 1;
      return nullptr;
    }
    auto* c = reinterpret_cast<PsxRenderCmd*>(R.batch + R.batch_bytes);
    write_header(c, uint32_t(size), op, flags, payload_bytes, ++R.seq);
    R.open = 1;
    R.open_size = size;
    R.open_hdr = c;
    return c + 1;
  }
  const uint64_t off = R.wpos & R.mask;
  const uint64_t filler = off + size > R.size ? R.size - off : 0;
  make_room(R.wpos + filler + size);
  if (filler) write_header(at(R.wpos), uint32_t(filler), 0, 0, 0, 0);
  PsxRenderCmd* c = at(R.wpos + filler);
  write_header(c, uint32_t(size), op, flags, payload_bytes, ++R.seq);
  R.open_start = R.wpos + filler;
  R.open_size = size;
  R.open_hdr = c;
  R.open = 1;
  return c + 1;
}

void rt_cmd_commit_bytes(uint32_t payload_bytes) {
  if (!R.open) return;
  const uint64_t size = rt_record_size(payload_bytes);
  if (size < R.open_size) {
    R.open_hdr->size = uint32_t(size);
    R.open_hdr->payload_bytes = payload_bytes;
    R.open_size = size;
  }
  rt_cmd_commit();
}

void rt_cmd_commit() {
  if (!R.open) return;
  R.open = 0;
  if (R.batch_active) {
    R.batch_bytes += R.open_size;
    ++R.batch_cmds;
    return;
  }
  commit_record(R.open_start + R.open_size, R.open_size);
}

int rt_cmd_push(uint16_t op, uint16_t flags, const void* payload, uint32_t payload_bytes) {
  const uint64_t size = rt_record_size(payload_bytes);
  const uint64_t off = R.wpos & R.mask;
  // The common case in one pass: running, nothing open, no batch, no
  // filler and room already known; anything else goes the long way.
  if (R.producer_live && !R.open && !R.batch_active && op != 0 && size <= R.size / 2 && off + size <= R.size &&
      R.wpos + size - R.cached_tail <= R.size) {
    auto* c = reinterpret_cast<PsxRenderCmd*>(R.ring + off);
    write_header(c, uint32_t(size), op, flags, payload_bytes, ++R.seq);
    std::memcpy(c + 1, payload, payload_bytes);
    commit_record(R.wpos + size, size);
    return 1;
  }
  void* p = rt_cmd_begin(op, flags, payload_bytes);
  if (!p) return 0;
  std::memcpy(p, payload, payload_bytes);
  rt_cmd_commit();
  return 1;
}

int rt_batch_begin() {
  if (!R.running.load() || g_rt_held.load() || R.open || R.batch_active) return 0;
  if (!R.batch) {
    R.batch = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(R.size / 2)));
    if (!R.batch) return 0;
  }
  R.batch_active = 1;
  R.batch_failed = 0;
  R.batch_bytes = R.batch_cmds = 0;
  return 1;
}

int rt_batch_active() { return R.batch_active; }

int rt_batch_try_commit() {
  if (!R.batch_active || R.open) return 0;
  if (R.batch_failed) {
    rt_batch_discard();
    return 0;
  }
  const uint64_t off = R.wpos & R.mask;
  const uint64_t filler = off + R.batch_bytes > R.size ? R.size - off : 0;
  const uint64_t end = R.wpos + filler + R.batch_bytes;
  if (end - R.cached_tail > R.size) R.cached_tail = R.tail.load(std::memory_order_acquire);
  if (end - R.cached_tail > R.size) {
    rt_batch_discard();
    return 0;
  }
  if (filler) write_header(at(R.wpos), uint32_t(filler), 0, 0, 0, 0);
  if (R.batch_bytes) std::memcpy(R.ring + ((R.wpos + filler) & R.mask), R.batch, size_t(R.batch_bytes));
  R.unpub_bytes += end - R.wpos;
  R.unpub_cmds += R.batch_cmds;
  R.wpos = end;
  add(R.records, R.batch_cmds);
  add(R.bytes, R.batch_bytes);
  note_high_water();
  R.batch_active = 0;
  R.batch_bytes = R.batch_cmds = 0;
  publish();
  wake_render();
  return 1;
}

void rt_batch_discard() {
  R.open = 0;
  R.batch_active = 0;
  R.batch_failed = 0;
  R.batch_bytes = R.batch_cmds = 0;
}

void rt_frame_end() {
  if (!R.running.load()) return;
  if (g_rt_held.load()) {
    // The main thread draws directly: nothing is in flight.
    add(R.frames_produced, 1);
    R.frames_consumed.fetch_add(1, std::memory_order_seq_cst);
    return;
  }
  R.frames_produced.fetch_add(1, std::memory_order_seq_cst);
  make_room(R.wpos + 16);
  write_header(at(R.wpos), 16, 0, RT_FLAG_FRAME_END, 0, ++R.seq);
  R.unpub_bytes += 16;
  R.wpos += 16;
  publish();
  wake_render();
  const auto behind = [] {
    return int64_t(R.frames_produced.load(std::memory_order_seq_cst) -
                   R.frames_consumed.load(std::memory_order_seq_cst)) > R.max_frames;
  };
  if (!behind()) return;
  add(R.backpressure_waits, 1);
  const uint64_t t0 = rt_now_ns();
  publish();
  wake_render();
  producer_wait(UINT64_MAX, [&] { return !behind(); });
  add(R.backpressure_ns, rt_now_ns() - t0);
  add(R.bp_events, 1);
}

int64_t rt_frames_ahead() {
  const int64_t d = int64_t(R.frames_produced.load() - R.frames_consumed.load()) - 1;
  return d < 0 ? 0 : d;
}

void rt_drain() {
  if (!R.running.load() || g_rt_held.load()) return;
  publish();
  const uint64_t target = R.wpos;
  if (R.tail.load(std::memory_order_seq_cst) == target) return;
  wake_render();
  producer_wait(target, [target] { return R.tail.load(std::memory_order_seq_cst) == target; });
}

void rt_acquire(const char* reason) {
  if (!R.running.load() || g_rt_held.load()) return;
  const uint64_t t0 = rt_now_ns();
  rt_drain();
  plat_mutex_lock(&R.lock);
  R.park_req.store(1, std::memory_order_seq_cst);
  plat_cond_signal(&R.work);
  plat_mutex_unlock(&R.lock);
  // The parked thread wakes this wait itself.
  producer_wait(UINT64_MAX, [] { return R.parked.load(std::memory_order_seq_cst) != 0; });
  R.cfg.bind_context(R.cfg.user, 1);
  g_rt_held.store(1);
  add(R.acquires, 1);
  const uint64_t took = rt_now_ns() - t0;
  add(R.acquire_ns, took);
  const uint64_t n = ld(R.log_total);
  R.log[n % RT_LOG] = PsxRtAcquireEvent{ld(R.frames_produced), took, reason ? reason : "?"};
  R.log_total.store(n + 1, std::memory_order_release);
}

void rt_release() {
  if (!R.running.load() || !g_rt_held.load()) return;
  R.cfg.bind_context(R.cfg.user, 0);
  plat_mutex_lock(&R.lock);
  R.park_req.store(0, std::memory_order_seq_cst);
  plat_cond_signal(&R.work);
  plat_mutex_unlock(&R.lock);
  add(R.releases, 1);
  g_rt_held.store(0);
}

void rt_tick_at(uint64_t due_ns) {
  if (!t_rt_render || due_ns == 0) return;
  if (R.tick_due == 0 || due_ns < R.tick_due) R.tick_due = due_ns;
}

uint64_t rt_render_idle_ns() { return ld(R.render_idle_ns); }
uint64_t rt_backpressure_events() { return ld(R.bp_events); }

void rt_get_stats(PsxRtStats* out) {
  if (!out) return;
  out->records = ld(R.records);
  out->bytes = ld(R.bytes);
  out->frames_produced = ld(R.frames_produced);
  out->frames_consumed = ld(R.frames_consumed);
  out->acquires = ld(R.acquires);
  out->releases = ld(R.releases);
  out->oversize = ld(R.oversize);
  out->backpressure_waits = ld(R.backpressure_waits);
  out->ring_full_waits = ld(R.ring_full_waits);
  out->backpressure_ns = ld(R.backpressure_ns);
  out->ring_full_ns = ld(R.ring_full_ns);
  out->acquire_ns = ld(R.acquire_ns);
  out->render_busy_ns = ld(R.render_busy_ns);
  out->render_idle_ns = ld(R.render_idle_ns);
  out->ring_high_water = ld(R.high_water);
  out->max_frames = R.max_frames;
  out->running = R.running.load();
  out->held = g_rt_held.load();
}

int rt_acquire_events(PsxRtAcquireEvent* out, int max) {
  if (!out || max <= 0) return 0;
  const uint64_t total = R.log_total.load(std::memory_order_acquire);
  uint64_t n = uint64_t(max);
  if (n > RT_LOG) n = RT_LOG;
  if (n > total) n = total;
  for (uint64_t i = 0; i < n; ++i) out[i] = R.log[(total - 1 - i) % RT_LOG];
  return int(n);
}
