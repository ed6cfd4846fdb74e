// The present thread's slot and queue engine (see present_thread.h).
//
// One lock and one condition guard all of it; every change someone may wait
// for (a submit, the end of a present or drop, an epoch change, a stop,
// ready) wakes all waiters. The present and context callbacks run without
// the lock; dispose runs with it held when a submit or the shut-down frees a
// payload nobody will take. The queue is a ring of 8 slot indices; a slot is
// queued at most once. Timed presents are kept in deadline order within
// their epoch and never overtake an entry of another epoch or an immediate
// present; timed waits sleep whole milliseconds, so a present comes at its
// deadline or up to about a millisecond later.
#include "render/gl/present_thread.h"

#include <atomic>
#include <cstring>

#include "platform/plat_sync.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"

namespace {

enum : int { PT_MAX = 8 };
enum : int32_t { PT_FREE = 0, PT_PRODUCER = 1, PT_QUEUED = 2, PT_PRESENTING = 3 };
constexpr uint64_t PT_GAP_NS = 25'000'000;

struct Engine {
  PsxPtConfig cfg;
  PlatMutex lock;
  PlatCond cond;
  PlatThread* thread;
  std::atomic<int32_t> running;
  int32_t stop, ready, ctx_ok;
  int32_t state[PT_MAX];
  uint64_t payload[PT_MAX], returned[PT_MAX];
  PsxPtTiming timing[PT_MAX];
  uint64_t epoch;
  int32_t queue[PT_MAX], head, count;
  int32_t producer;
  PsxPtStats stats;
  uint64_t last_end;
};

Engine P;
std::atomic<int> s_pt_inited{0};

void lock() { plat_mutex_lock(&P.lock); }
void unlock() { plat_mutex_unlock(&P.lock); }
void wake_all() { plat_cond_broadcast(&P.cond); }

// Hands a slot's returned payload to the producer (or disposes of it).
void take_returned(int slot, uint64_t* out) {
  const uint64_t r = P.returned[slot];
  P.returned[slot] = 0;
  if (out)
    *out = r;
  else if (r && P.cfg.dispose)
    P.cfg.dispose(P.cfg.user, r);
}

void present_main(void*) {
  plat_thread_raise_priority("present");
  const int32_t ok = P.cfg.ctx(P.cfg.user, 1);
  lock();
  P.ctx_ok = ok ? 1 : 0;
  P.ready = 1;
  wake_all();
  if (!ok) {
    unlock();
    return;
  }
  for (;;) {
    if (P.count == 0) {
      if (P.stop) break;
      plat_cond_wait(&P.cond, &P.lock);
      continue;
    }
    const int slot = P.queue[P.head];
    const uint64_t now = pt_clock_ns();
    const PsxPtTiming& t = P.timing[slot];
    bool drop = false;
    if (t.epoch != 0) {
      if (P.stop || t.epoch != P.epoch || now >= t.expires_ns) {
        drop = true;
      } else if (now < t.deadline_ns) {
        const uint64_t d = t.deadline_ns - now;
        const uint64_t ms = d > 999'999'999 ? 1000 : (d + 999'999) / 1'000'000;
        plat_cond_wait_ms(&P.cond, &P.lock, uint32_t(ms));
        continue;  // an epoch change or an earlier present may have come
      }
    }
    --P.count;
    P.head = (P.head + 1) % PT_MAX;
    P.state[slot] = PT_PRESENTING;
    const uint64_t payload = P.payload[slot];
    P.payload[slot] = 0;
    unlock();
    if (drop) {
      lock();
      ++P.stats.timed_dropped;
      P.returned[slot] = payload;  // the producer gets its own payload back
    } else {
      const uint64_t t0 = pt_clock_ns();
      const uint64_t back = P.cfg.present(P.cfg.user, uint32_t(slot), payload, t0);
      const uint64_t t1 = pt_clock_ns();
      lock();
      ++P.stats.presents;
      P.stats.present_ns_total += t1 - t0;
      if (t1 - t0 > P.stats.present_ns_max) P.stats.present_ns_max = t1 - t0;
      if (P.last_end) {
        const uint64_t gap = t1 - P.last_end;
        if (gap > P.stats.gap_ns_max) P.stats.gap_ns_max = gap;
        if (gap > PT_GAP_NS) ++P.stats.gaps_over_25ms;
      }
      P.last_end = t1;
      P.returned[slot] = back;
    }
    P.state[slot] = PT_FREE;
    wake_all();
  }
  for (int i = 0; i < P.cfg.slots; ++i) {
    if (P.returned[i] && P.cfg.dispose) P.cfg.dispose(P.cfg.user, P.returned[i]);
    P.returned[i] = 0;
  }
  unlock();
  P.cfg.ctx(P.cfg.user, 0);
}

// The first free slot after the producer's, or -1.
int free_slot_after(int from, int span) {
  for (int k = 1; k <= span; ++k) {
    const int s = (from + k) % P.cfg.slots;
    if (P.state[s] == PT_FREE) return s;
  }
  return -1;
}

void raise_queued_high() {
  if (P.count > P.stats.queued_high) P.stats.queued_high = P.count;
}

}  // namespace

uint64_t pt_clock_ns() { return plat_mono_ns(); }

uint32_t pt_budget_slots(int32_t requested, uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                         uint64_t budget_bytes) {
  if (!width || !height || !bytes_per_pixel || requested <= 1) return 0;
  unsigned __int128 one = (unsigned __int128)width * height * bytes_per_pixel;
  if (one >> 64) return 0;
  const uint64_t room = budget_bytes / uint64_t(one);
  if (room <= 1) return 0;
  uint64_t n = uint64_t(requested);
  if (n > PT_MAX) n = PT_MAX;
  return uint32_t(n < room ? n : room);
}

int pt_start(const PsxPtConfig* cfg) {
  if (P.running.load() || !cfg || !cfg->ctx || !cfg->present || cfg->slots < 2 || cfg->slots > PT_MAX) return 0;
  if (!s_pt_inited.load()) {
    plat_mutex_init(&P.lock);
    plat_cond_init(&P.cond);
    s_pt_inited.store(1);
  }
  lock();
  P.cfg = *cfg;
  P.epoch = 0;
  for (int i = 0; i < PT_MAX; ++i) {
    P.state[i] = PT_FREE;
    P.payload[i] = P.returned[i] = 0;
    P.timing[i] = PsxPtTiming{};
  }
  P.head = P.count = 0;
  P.stop = P.ready = P.ctx_ok = 0;
  P.state[0] = PT_PRODUCER;
  P.producer = 0;
  P.stats = PsxPtStats{};
  P.stats.slots = cfg->slots;
  P.last_end = 0;
  unlock();
  P.thread = plat_thread_start("present", 0, present_main, nullptr);
  if (!P.thread) return 0;
  lock();
  while (!P.ready) plat_cond_wait(&P.cond, &P.lock);
  const int ok = P.ctx_ok;
  unlock();
  if (!ok) {
    plat_thread_join(P.thread);
    P.thread = nullptr;
    return 0;
  }
  P.running.store(1);
  return 1;
}

void pt_stop() {
  if (!P.running.load()) return;
  lock();
  P.stop = 1;
  wake_all();
  unlock();
  plat_thread_join(P.thread);
  P.thread = nullptr;
  P.running.store(0);
}

int pt_running() { return P.running.load(); }

int pt_current() {
  if (!P.running.load()) return -1;
  lock();
  const int p = P.producer;
  unlock();
  return p;
}

int pt_submit(uint64_t payload, uint64_t* out_returned, uint64_t* out_wait_ns) {
  if (out_returned) *out_returned = 0;
  if (out_wait_ns) *out_wait_ns = 0;
  if (!P.running.load()) return -1;
  lock();
  const int p = P.producer;
  P.timing[p] = PsxPtTiming{};
  P.payload[p] = payload;
  P.state[p] = PT_QUEUED;
  P.queue[(P.head + P.count) % PT_MAX] = p;
  ++P.count;
  raise_queued_high();
  ++P.stats.submits;
  wake_all();
  uint64_t t0 = 0;
  int next;
  while ((next = free_slot_after(p, P.cfg.slots)) < 0) {
    if (!t0) {
      t0 = pt_clock_ns();
      ++P.stats.waits;
    }
    plat_cond_wait(&P.cond, &P.lock);
  }
  if (t0) {
    const uint64_t waited = pt_clock_ns() - t0;
    P.stats.wait_ns += waited;
    if (out_wait_ns) *out_wait_ns = waited;
  }
  P.state[next] = PT_PRODUCER;
  P.producer = next;
  take_returned(next, out_returned);
  unlock();
  return next;
}

int pt_try_submit_at(uint64_t payload, const PsxPtTiming* timing, uint64_t* out_returned) {
  if (out_returned) *out_returned = 0;
  if (!P.running.load()) return -1;
  lock();
  const uint64_t now = pt_clock_ns();
  const int p = P.producer;
  const int next = P.cfg.slots > 1 ? free_slot_after(p, P.cfg.slots - 1) : -1;
  if (P.stop || !timing || timing->epoch == 0 || timing->epoch != P.epoch ||
      timing->deadline_ns >= timing->expires_ns || now >= timing->expires_ns || next < 0) {
    ++P.stats.timed_refused;
    unlock();
    return -2;
  }
  P.timing[p] = *timing;
  P.payload[p] = payload;
  P.state[p] = PT_QUEUED;
  // Walk back from the tail over later deadlines of this epoch.
  int pos = P.count;
  while (pos > 0) {
    const int prev = P.queue[(P.head + pos - 1) % PT_MAX];
    const PsxPtTiming& t = P.timing[prev];
    if (t.epoch != timing->epoch || t.deadline_ns <= timing->deadline_ns) break;
    P.queue[(P.head + pos) % PT_MAX] = prev;
    --pos;
  }
  P.queue[(P.head + pos) % PT_MAX] = p;
  ++P.count;
  raise_queued_high();
  ++P.stats.submits;
  P.state[next] = PT_PRODUCER;
  P.producer = next;
  take_returned(next, out_returned);
  wake_all();
  unlock();
  return next;
}

void pt_set_epoch(uint64_t epoch) {
  if (!P.running.load()) return;
  lock();
  P.epoch = epoch;
  wake_all();
  unlock();
}

void pt_drain() {
  if (!P.running.load()) return;
  lock();
  for (;;) {
    bool presenting = false;
    for (int i = 0; i < P.cfg.slots; ++i) presenting |= P.state[i] == PT_PRESENTING;
    if (P.count == 0 && !presenting) break;
    plat_cond_wait(&P.cond, &P.lock);
  }
  unlock();
}

int pt_present_timing(uint32_t slot, PsxPtTiming* out) {
  if (!s_pt_inited.load() || !out || slot >= PT_MAX) return 0;
  lock();
  const int ok = P.running.load() && P.state[slot] == PT_PRESENTING;
  if (ok) *out = P.timing[slot];
  unlock();
  return ok;
}

void pt_get_stats(PsxPtStats* out) {
  if (!out) return;
  if (!s_pt_inited.load()) {
    *out = PsxPtStats{};
    return;
  }
  lock();
  *out = P.stats;
  unlock();
}
