// Decoding ahead of a CHD's sequential reader. The slots hold the hunks
// queued, being decoded and ready; the lock guards their states and the
// queue and is never held while a hunk decodes. A slot's bytes belong to
// the worker while it is busy and to the reader once ready, which is when
// the reader swaps them for its own buffer. A seek drops what was queued
// and not started; what was decoded stays until a slot is wanted again.
#include "runtime/devices/chd_ahead.h"

#include "platform/plat_thread.h"
#include "runtime/devices/chd_reader.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

constexpr int kMaxWorkers = 3;
// Hunks ahead a worker: an LZMA hunk takes about twenty times a deflate
// one, and with few slots the quick ones behind it filled them and left
// the workers idle while the reader waited on the slow one.
constexpr int kSlotsPerWorker = 8;
// CD images use hunks of 8 frames; a hunk far larger is no CD's and its
// slots would cost more memory than the decoding ahead is worth.
constexpr uint32_t kMaxHunkBytes = 1u << 20;

enum SlotState : uint8_t { SLOT_FREE, SLOT_QUEUED, SLOT_BUSY, SLOT_READY, SLOT_FAILED };

struct Slot {
  uint32_t hunk = 0;
  SlotState state = SLOT_FREE;
  std::vector<uint8_t> data;
};

struct Worker {
  ChdAhead* owner = nullptr;
  ChdFile* twin = nullptr;
  PlatThread* thread = nullptr;
};

}  // namespace

struct ChdAhead {
  std::mutex mutex;
  std::condition_variable work, done;
  bool stop = false;
  uint32_t hunk_count = 0;
  int64_t last = -2;  // the hunk of the previous take
  std::vector<Slot> slots;
  Worker workers[kMaxWorkers];
  int worker_count = 0;
};

// The queued slot of the lowest hunk, or null.
static Slot* next_queued(ChdAhead* a) {
  Slot* next = nullptr;
  for (Slot& s : a->slots)
    if (s.state == SLOT_QUEUED && (!next || s.hunk < next->hunk)) next = &s;
  return next;
}

static void ahead_run(void* arg) {
  Worker* w = (Worker*)arg;
  ChdAhead* a = w->owner;
  std::unique_lock<std::mutex> lk(a->mutex);
  while (!a->stop) {
    Slot* next = next_queued(a);
    if (!next) {
      a->work.wait(lk);
      continue;
    }
    next->state = SLOT_BUSY;
    const uint32_t hunk = next->hunk;
    uint8_t* data = next->data.data();
    lk.unlock();
    const bool ok = chd_file_read_hunk(w->twin, hunk, data) == CHD_OK;
    lk.lock();
    next->state = ok ? SLOT_READY : SLOT_FAILED;
    a->done.notify_all();
  }
}

int chd_ahead_workers() { return std::min(kMaxWorkers, plat_cpu_count() - 1); }

ChdAhead* chd_ahead_start(const ChdFile* chd, int workers) {
  const ChdHeader* h = chd_file_header(chd);
  if (!h || workers <= 0 || h->hunk_bytes > kMaxHunkBytes) return nullptr;
  workers = std::min(workers, kMaxWorkers);
  ChdAhead* a = new ChdAhead;
  a->hunk_count = h->hunk_count;
  a->slots.resize((size_t)workers * kSlotsPerWorker);
  for (Slot& s : a->slots) s.data.resize(h->hunk_bytes);
  for (int i = 0; i < workers; i++) {
    Worker& w = a->workers[a->worker_count];
    if (chd_file_twin(chd, &w.twin) != CHD_OK) break;
    w.owner = a;
    w.thread = plat_thread_start("chd-ahead", 0, ahead_run, &w);
    if (!w.thread) {
      chd_file_close(w.twin);
      w.twin = nullptr;
      break;
    }
    a->worker_count++;
  }
  if (!a->worker_count) {
    delete a;
    return nullptr;
  }
  return a;
}

void chd_ahead_stop(ChdAhead* a) {
  if (!a) return;
  {
    std::lock_guard<std::mutex> lk(a->mutex);
    a->stop = true;
  }
  a->work.notify_all();
  for (int i = 0; i < a->worker_count; i++) {
    plat_thread_join(a->workers[i].thread);
    chd_file_close(a->workers[i].twin);
  }
  delete a;
}

bool chd_ahead_take(ChdAhead* a, ChdFile* chd, uint32_t hunk, std::vector<uint8_t>& buf) {
  if (!a) return false;
  std::unique_lock<std::mutex> lk(a->mutex);
  bool got = false;
  for (Slot& s : a->slots) {
    if (s.state == SLOT_FREE || s.hunk != hunk) continue;
    // Not started yet: the reader decodes it as soon as a worker would.
    if (s.state != SLOT_QUEUED) {
      // While a worker is on it the reader decodes a queued one itself, so
      // that one worker already doubles the rate.
      while (s.state == SLOT_BUSY) {
        Slot* other = next_queued(a);
        if (!other) {
          a->done.wait(lk);
          continue;
        }
        other->state = SLOT_BUSY;
        lk.unlock();
        const bool ok = chd_file_read_hunk(chd, other->hunk, other->data.data()) == CHD_OK;
        lk.lock();
        other->state = ok ? SLOT_READY : SLOT_FAILED;
      }
      if (s.state == SLOT_READY && s.data.size() == buf.size()) {
        buf.swap(s.data);
        got = true;
      }
    }
    s.state = SLOT_FREE;
    break;
  }
  const bool sequential = (int64_t)hunk == a->last + 1;
  a->last = hunk;
  const uint32_t depth = (uint32_t)a->slots.size();
  for (Slot& s : a->slots) {
    const bool stale = s.hunk <= hunk || s.hunk - hunk > depth;
    if ((s.state == SLOT_QUEUED && (!sequential || stale)) ||
        ((s.state == SLOT_READY || s.state == SLOT_FAILED) && stale))
      s.state = SLOT_FREE;
  }
  if (!sequential) return got;
  for (uint32_t k = 1; k <= depth && hunk + k < a->hunk_count; k++) {
    const uint32_t want = hunk + k;
    bool held = false;
    Slot* free_slot = nullptr;
    for (Slot& s : a->slots) {
      if (s.state != SLOT_FREE && s.hunk == want) held = true;
      if (s.state == SLOT_FREE && !free_slot) free_slot = &s;
    }
    if (held) continue;
    if (!free_slot) break;
    free_slot->hunk = want;
    free_slot->state = SLOT_QUEUED;
  }
  lk.unlock();
  a->work.notify_all();
  return got;
}
