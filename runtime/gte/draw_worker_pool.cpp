// The draw worker pool (see draw_worker_pool.h). One mutex guards every
// slot and the epoch; each worker sleeps on its own slot's condition
// variable, which a submit to that slot (and destroy) signals, and only
// ever takes its own slot, so a job runs on the thread of the slot it was
// queued in. One variable for all woke every worker at every submit, and
// those that found nothing queued fought the ones with work for the lock on
// their way back to sleep. Workers never signal completion: finished jobs
// wait to be polled. Ownership of a payload passes with the slot's state
// (the worker while running, the poller from claim to release), ordered by
// the pool's lock.
#include "runtime/gte/draw_worker_pool.h"

#include <cstdio>
#include <new>

#include "platform/plat_thread.h"

namespace {

struct WorkerStart {
  DrawWorkerPool* pool;
  uint32_t index;
};
void worker_main(void* arg) {
  auto* start = static_cast<WorkerStart*>(arg);
  DrawWorkerPool* pool = start->pool;
  const uint32_t i = start->index;
  delete start;
  pool->worker(i);
}

void clear_job(DrawSlot& s) {
  const uint64_t ticket = s.ticket;
  s = DrawSlot{};
  s.ticket = ticket;
}

}  // namespace

void DrawWorkerPool::worker(uint32_t i) {
  std::unique_lock<std::mutex> lock(mutex);
  DrawSlot& s = slots[i];
  for (;;) {
    wake[i].wait(lock, [&] { return stop || s.state == DRAW_SLOT_QUEUED; });
    if (stop) return;
    if (s.epoch != epoch) {
      s.result = -2;
      s.state = DRAW_SLOT_DONE;
      continue;
    }
    if (now(user) >= s.deadline) {
      s.result = -1;
      s.state = DRAW_SLOT_DONE;
      continue;
    }
    s.result = 0;
    s.state = DRAW_SLOT_RUNNING;
    void* payload = s.payload;
    lock.unlock();
    const int32_t r = run(user, i, payload);
    lock.lock();
    s.ran = 1;
    s.run_result = r;
    s.result = s.epoch != epoch ? -2 : now(user) >= s.deadline ? -1 : r;
    s.state = DRAW_SLOT_DONE;
  }
}

void DrawWorkerPool::stop_and_join() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = 1;
  }
  for (std::condition_variable& w : wake) w.notify_one();
  for (uint32_t i = 0; i < workers; ++i)
    if (threads[i]) {
      plat_thread_join(threads[i]);
      threads[i] = nullptr;
    }
}

DrawWorkerPool* draw_worker_create(uint32_t workers, uint64_t epoch, DrawClockFn now, DrawRunFn run, void* user) {
  if (workers < 1 || workers > DRAW_WORKERS_MAX || !now || !run) return nullptr;
  auto* pool = new (std::nothrow) DrawWorkerPool;
  if (!pool) return nullptr;
  pool->now = now;
  pool->run = run;
  pool->user = user;
  pool->epoch = epoch;
  for (uint32_t i = 0; i < workers; ++i) {
    auto* start = new (std::nothrow) WorkerStart{pool, i};
    char name[16];
    std::snprintf(name, sizeof name, "draw-worker-%u", i);
    PlatThread* t = start ? plat_thread_start(name, 0, worker_main, start) : nullptr;
    if (!t) {
      delete start;
      pool->workers = i;
      pool->stop_and_join();
      delete pool;
      return nullptr;
    }
    pool->threads[i] = t;
    pool->workers = i + 1;
  }
  return pool;
}

int draw_worker_submit(DrawWorkerPool* pool, const DrawJob* job) {
  if (!pool || !job || !job->payload || job->due >= job->deadline) return 0;
  uint32_t i = 0;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (pool->stop || job->epoch != pool->epoch || pool->now(pool->user) >= job->deadline) return 0;
    while (i < pool->workers && pool->slots[i].state != DRAW_SLOT_IDLE) ++i;
    if (i == pool->workers) return 0;
    if (++pool->tickets == 0) pool->tickets = 1;
    DrawSlot& s = pool->slots[i];
    s = DrawSlot{};
    s.epoch = job->epoch;
    s.tag = job->tag;
    s.aux = job->aux;
    s.due = job->due;
    s.deadline = job->deadline;
    s.payload = job->payload;
    s.release = job->release;
    s.ticket = pool->tickets;
    s.state = DRAW_SLOT_QUEUED;
  }
  pool->wake[i].notify_one();
  return 1;
}

int draw_worker_poll(DrawWorkerPool* pool, DrawJobResult* out) {
  if (!pool || !out) return 0;
  std::lock_guard<std::mutex> lock(pool->mutex);
  int best = -1;
  for (uint32_t i = 0; i < pool->workers; ++i)
    if (pool->slots[i].state == DRAW_SLOT_DONE && (best < 0 || pool->slots[i].due < pool->slots[best].due))
      best = int(i);
  if (best < 0) return 0;
  DrawSlot& s = pool->slots[best];
  if (s.epoch != pool->epoch) {
    s.result = -2;
  } else if (pool->now(pool->user) >= s.deadline) {
    s.result = -1;
  } else if (s.result == 0) {
    // Results go out in due order while an earlier job can still be on time.
    const uint64_t t = pool->now(pool->user);
    for (uint32_t i = 0; i < pool->workers; ++i) {
      const DrawSlot& o = pool->slots[i];
      if ((o.state == DRAW_SLOT_QUEUED || o.state == DRAW_SLOT_RUNNING) && o.epoch == pool->epoch && o.due < s.due &&
          o.due > t)
        return 0;
    }
  }
  s.state = DRAW_SLOT_CLAIMED;
  *out = DrawJobResult{s.ticket, uint32_t(best), s.result, s.epoch,   s.tag,   s.aux,
                       s.due,    s.deadline,     s.payload, s.release, s.ran, s.run_result};
  return 1;
}

int draw_worker_current(DrawWorkerPool* pool, const DrawJobResult* out, uint64_t tag) {
  if (!pool || !out || out->slot >= DRAW_WORKERS_MAX) return 0;
  std::lock_guard<std::mutex> lock(pool->mutex);
  const DrawSlot& s = pool->slots[out->slot];
  return s.state == DRAW_SLOT_CLAIMED && s.ticket == out->ticket && s.result == 0 && s.tag == tag &&
                 s.epoch == pool->epoch && pool->now(pool->user) < s.deadline
             ? 1
             : 0;
}

int draw_worker_release(DrawWorkerPool* pool, const DrawJobResult* out) {
  if (!pool || !out || out->slot >= DRAW_WORKERS_MAX) return 0;
  DrawReleaseFn release;
  void* payload;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    DrawSlot& s = pool->slots[out->slot];
    if (s.state != DRAW_SLOT_CLAIMED || s.ticket != out->ticket) return 0;
    release = s.release;
    payload = s.payload;
    clear_job(s);
  }
  if (release) release(payload);
  return 1;
}

void draw_worker_set_epoch(DrawWorkerPool* pool, uint64_t epoch) {
  if (!pool) return;
  std::lock_guard<std::mutex> lock(pool->mutex);
  pool->epoch = epoch;
  for (uint32_t i = 0; i < pool->workers; ++i) {
    DrawSlot& s = pool->slots[i];
    if (s.state == DRAW_SLOT_QUEUED && s.epoch != epoch) {
      s.result = -2;
      s.state = DRAW_SLOT_DONE;
    }
  }
}

void draw_worker_destroy(DrawWorkerPool* pool) {
  if (!pool) return;
  pool->stop_and_join();
  for (uint32_t i = 0; i < pool->workers; ++i) {
    DrawSlot& s = pool->slots[i];
    if (s.state != DRAW_SLOT_IDLE && s.release) s.release(s.payload);
  }
  delete pool;
}
