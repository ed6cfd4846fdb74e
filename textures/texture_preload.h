// The run loop both pack kinds preload with: every working thread, the
// caller's included, takes the next index from one shared counter until all
// are taken, so a slow image never holds up the others. An exception while
// one index is handled is counted and the thread goes on.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/plat_thread.h"

namespace psx_texpreload {

struct RunResult {
  uint64_t errors = 0;         // indexes whose work threw
  unsigned extra_threads = 0;  // threads started beside the caller
};

// How many threads beside the caller work on `count` items: T = min(hardware,
// threads), 1 when threads is 0; none when hardware is 0 or T is 1; never
// more than count - 1.
inline unsigned extra_threads(size_t count, unsigned threads, unsigned hardware) {
  const unsigned t = threads == 0 ? 1 : (hardware < threads ? hardware : threads);
  if (hardware == 0 || t <= 1 || count < 2) return 0;
  return unsigned(t - 1 < count - 1 ? t - 1 : count - 1);
}

// Runs work(i) for every i below count; returns once all threads are joined.
// A thread that cannot be started ends the starting: those running do the
// rest.
template <typename Work>
RunResult run(size_t count, unsigned threads, unsigned hardware, Work&& work) {
  struct Shared {
    Work* work;
    size_t count;
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> errors{0};
    static void loop(void* arg) {
      Shared& s = *static_cast<Shared*>(arg);
      for (size_t i; (i = s.next.fetch_add(1)) < s.count;) {
        try {
          (*s.work)(i);
        } catch (...) {
          s.errors.fetch_add(1);
        }
      }
    }
  } shared;
  shared.work = &work;
  shared.count = count;
  RunResult result;
  std::vector<PlatThread*> started;
  const unsigned wanted = extra_threads(count, threads, hardware);
  try {
    started.reserve(wanted);
  } catch (...) {
  }
  for (unsigned k = 0; k < wanted && started.size() < started.capacity(); ++k) {
    PlatThread* t = plat_thread_start("tex-preload", 0, &Shared::loop, &shared);
    if (!t) break;
    started.push_back(t);
  }
  Shared::loop(&shared);
  for (PlatThread* t : started) plat_thread_join(t);
  result.errors = shared.errors.load();
  result.extra_threads = unsigned(started.size());
  return result;
}

// Reserves `need` bytes of `cap` for one image before it is decoded, so
// that images which would not fit are never decoded; false when they do not
// fit beside what the other threads reserved.
inline bool reserve(std::atomic<uint64_t>& reserved, uint64_t cap, uint64_t need) {
  uint64_t now = reserved.load();
  do {
    if (cap < need || cap - need < now) return false;
  } while (!reserved.compare_exchange_weak(now, now + need));
  return true;
}

// The hardware thread count the rule above takes (0 when unknown).
inline unsigned hardware_threads() { return std::thread::hardware_concurrency(); }

}  // namespace psx_texpreload
