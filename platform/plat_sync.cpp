// Locks and conditions over pthreads; conditions wait on CLOCK_MONOTONIC so
// a changed wall clock never stretches or cuts a timed wait.
#include "platform/plat_sync.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// Lays pthread mutexes and condition variables inside the callers' raw storage and forwards each
// call to pthreads through two cast helpers. The asserts stop the build if a host type outgrows
// its record. Init must come before other use, since it builds the pthread object in place, and
// the timed wait depends on the clock chosen there.
static_assert(sizeof(pthread_mutex_t) <= sizeof(PlatMutex::storage), "PlatMutex storage");
static_assert(sizeof(pthread_cond_t) <= sizeof(PlatCond::storage), "PlatCond storage");

static pthread_mutex_t* mx(PlatMutex* m) { return reinterpret_cast<pthread_mutex_t*>(m->storage); }
static pthread_cond_t* cv(PlatCond* c) { return reinterpret_cast<pthread_cond_t*>(c->storage); }

void plat_mutex_init(PlatMutex* m) { pthread_mutex_init(mx(m), nullptr); }
void plat_mutex_destroy(PlatMutex* m) { pthread_mutex_destroy(mx(m)); }
void plat_mutex_lock(PlatMutex* m) { pthread_mutex_lock(mx(m)); }
void plat_mutex_unlock(PlatMutex* m) { pthread_mutex_unlock(mx(m)); }

void plat_cond_init(PlatCond* c) {
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  // Must match the clock read in plat_cond_wait_ms: a deadline taken from one clock and judged by
  // another would be meaningless.
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(cv(c), &a);
  pthread_condattr_destroy(&a);
}
void plat_cond_destroy(PlatCond* c) { pthread_cond_destroy(cv(c)); }
void plat_cond_wait(PlatCond* c, PlatMutex* m) { pthread_cond_wait(cv(c), mx(m)); }

bool plat_cond_wait_ms(PlatCond* c, PlatMutex* m, uint32_t ms) {
  if (ms == 0) return false;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // pthreads wants an absolute deadline with tv_nsec below one second, so the carry moves to
  // tv_sec: 1500 ms from 700,000,000 ns gives ns = 1,200,000,000, hence 2 more seconds and
  // 200,000,000 ns.
  const uint64_t ns = uint64_t(ts.tv_nsec) + uint64_t(ms % 1000) * 1000000ull;
  ts.tv_sec += time_t(ms / 1000 + ns / 1000000000ull);
  ts.tv_nsec = long(ns % 1000000000ull);
  return pthread_cond_timedwait(cv(c), mx(m), &ts) != ETIMEDOUT;
}
void plat_cond_signal(PlatCond* c) { pthread_cond_signal(cv(c)); }
void plat_cond_broadcast(PlatCond* c) { pthread_cond_broadcast(cv(c)); }

bool plat_thread_raise_priority(const char* who) {
  // Linux keeps a nice value per thread: a negative one is above normal,
  // and needs CAP_SYS_NICE (or a raised RLIMIT_NICE).
  const pid_t tid = pid_t(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, id_t(tid), -5) == 0) return true;
  static std::atomic<int> s_told{0};
  // The exchange lets just one thread see 0, so failures on several threads print one line.
  if (s_told.exchange(1) == 0)
    std::fprintf(stderr, "kelvane: %s thread keeps normal priority (%s)\n", who ? who : "a", std::strerror(errno));
  return false;
}
