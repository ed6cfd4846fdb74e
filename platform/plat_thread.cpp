// Named host threads over pthreads. Each one carries its own alternate
// signal stack so a stack overflow on it still reaches the fatal hooks.
#include "platform/plat_thread.h"

#include "platform/plat_signal.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <cstdint>
#include <cstdio>
#include <cstring>

// Starts and joins pthreads through a heap record that carries the entry function, argument and
// name into the new thread, and builds on that a parallel loop over an index range. The record
// stays alive until plat_thread_join, which waits for the thread and then frees it, so a handle
// must be joined once and not used afterwards. Sleeping and waking on a word go straight to the
// futex call.
struct PlatThread {
  pthread_t handle;
  PlatThreadFn fn;
  void* arg;
  char name[16];
};

static void* thread_main(void* p) {
  PlatThread* t = static_cast<PlatThread*>(p);
  pthread_setname_np(pthread_self(), t->name);
  // Runs before fn so that an overflow inside fn already finds the alternate stack.
  plat_fatal_thread_attach();
  t->fn(t->arg);
  plat_fatal_thread_detach();
  return nullptr;
}

PlatThread* plat_thread_start(const char* name, size_t stack_bytes, PlatThreadFn fn, void* arg, char* err,
                              size_t err_len) {
  if (!fn) {
    if (err && err_len) std::snprintf(err, err_len, "cannot start thread %s: no function given", name ? name : "");
    return nullptr;
  }
  PlatThread* t = new PlatThread{};
  t->fn = fn;
  t->arg = arg;
  std::snprintf(t->name, sizeof t->name, "%s", name ? name : "kelvane");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = 0;
  if (stack_bytes) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 100000 with 4096-byte pages becomes 25 pages, 102400. The first
    // branch rounds down near SIZE_MAX, where the addition would wrap to a tiny size.
    size_t sz = stack_bytes > SIZE_MAX - page ? SIZE_MAX / page * page : (stack_bytes + page - 1) / page * page;
    if (sz < size_t(PTHREAD_STACK_MIN)) sz = PTHREAD_STACK_MIN;
    rc = pthread_attr_setstacksize(&attr, sz);
  }
  if (rc == 0) rc = pthread_create(&t->handle, &attr, thread_main, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (err && err_len) std::snprintf(err, err_len, "cannot start thread %s: %s", t->name, std::strerror(rc));
    delete t;
    return nullptr;
  }
  return t;
}

bool plat_thread_join(PlatThread* t) {
  if (!t) return false;
  bool ok = pthread_join(t->handle, nullptr) == 0;
  delete t;
  return ok;
}

void plat_thread_set_name(const char* name) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s", name);
  pthread_setname_np(pthread_self(), buf);
}

// Linux keeps the nice value per thread: raising it for this thread's id
// leaves the rest of the process alone.
void plat_thread_lower_priority() {
  const id_t tid = id_t(syscall(SYS_gettid));
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure apart.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  if (now < 10) (void)setpriority(PRIO_PROCESS, tid, now + 10 > 19 ? 19 : now + 10);
}

unsigned long plat_thread_self_id() { return (unsigned long)syscall(SYS_gettid); }

int plat_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

namespace {
struct EachQueue {
  PlatEachFn fn;
  void* arg;
  size_t count;
  std::atomic<size_t> next{0};
};
void run_queued(void* q_) {
  EachQueue& q = *static_cast<EachQueue*>(q_);
  // fetch_add hands each index to one thread; a thread stops at its first index at or past count.
  for (size_t i; (i = q.next.fetch_add(1)) < q.count;) q.fn(q.arg, i);
}
}  // namespace

void plat_thread_run_each(const char* name, size_t count, int threads, PlatEachFn fn, void* arg) {
  EachQueue q{fn, arg, count};
  // With 8 threads asked for, 4 processors and 3 items, helpers goes 4, 3, then 2, because the
  // caller works too.
  int helpers = threads < plat_cpu_count() ? threads : plat_cpu_count();
  if (size_t(helpers) > count) helpers = int(count);
  helpers--;
  PlatThread* started[64];
  int n = 0;
  for (; n < helpers && n < 64; n++)
    if (!(started[n] = plat_thread_start(name, 0, run_queued, &q))) break;
  run_queued(&q);
  // q lives on this stack and the helpers point into it, so they must end before the return; the
  // joins also wait for items still running.
  for (int i = 0; i < n; i++) plat_thread_join(started[i]);
}

// std::atomic<uint32_t> is a plain 32-bit word on this platform, which is
// what the futex call takes.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");

// The kernel compares the word with expected and goes to sleep as one step, so a change and wake
// just before the call are not lost: the call returns at once.
void plat_wait_u32(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void plat_wake_all_u32(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
