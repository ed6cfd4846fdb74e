// Fibers over ucontext (getcontext/makecontext/swapcontext).
//
// Per thread: one record for the thread's own stack (the implicit fiber), the
// running fiber, and a list of the fibers created on it (so destroying one can
// clear the return links others hold to it). A created fiber's stack is one
// anonymous mapping: a PROT_NONE guard page, then the usable stack.
//
// AddressSanitizer keeps its own idea of the current stack; every switch is
// bracketed by its fiber calls so it never mistakes a fiber's frames for a
// stack overflow or reports stale stack poison. The thread's stack as the
// sanitizer sees it is learnt from the first switch back out of it.
#include "platform/plat_fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAT_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(PLAT_FIBER_ASAN)
#define PLAT_FIBER_ASAN 1
#endif

#ifdef PLAT_FIBER_ASAN
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, size_t* size_old);
}
#endif

struct PlatThreadFibers;

struct PlatFiber {
  ucontext_t ctx;
  PlatThreadFibers* owner;
  PlatFiber* return_to;  // the fiber that switched here most recently
  PlatFiber* next;       // owner's list of created fibers
  PlatFiberFn fn;
  void* arg;
  char* map;             // guard page + stack; null for a thread's own fiber
  size_t map_len;
  char* lo;
  char* hi;
  int is_thread;
  int bounds_known;
  int finished;
  void* asan_fake_stack;
  const void* asan_bottom;
  size_t asan_size;
};

struct PlatThreadFibers {
  PlatFiber self;
  PlatFiber* current;
  PlatFiber* switching_from;  // the fiber that made the latest switch
  PlatFiber* created;
  int ready;
};

// Plain data, so the thread-local needs no constructor.
static thread_local PlatThreadFibers t_fibers;

static PlatThreadFibers* thread_fibers() {
  PlatThreadFibers* ts = &t_fibers;
  if (!ts->ready) {
    ts->ready = 1;
    ts->self.owner = ts;
    ts->self.is_thread = 1;
    ts->current = &ts->self;
  }
  return ts;
}

static bool thread_stack_query(PlatFiber* f) {
  if (f->bounds_known) return true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !addr || !size) return false;
  f->lo = static_cast<char*>(addr);
  f->hi = f->lo + size;
  f->bounds_known = 1;
  return true;
}

static inline void asan_leave(PlatFiber* from, PlatFiber* to) {
#ifdef PLAT_FIBER_ASAN
  if (to->is_thread && !to->asan_size && thread_stack_query(to)) {
    to->asan_bottom = to->lo;
    to->asan_size = size_t(to->hi - to->lo);
  }
  // A finishing fiber passes no save slot: its fake frames can be dropped.
  __sanitizer_start_switch_fiber(from && !from->finished ? &from->asan_fake_stack : nullptr, to->asan_bottom,
                                 to->asan_size);
#else
  (void)from;
  (void)to;
#endif
}

static inline void asan_arrive(PlatFiber* self, PlatThreadFibers* ts) {
#ifdef PLAT_FIBER_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(self ? self->asan_fake_stack : nullptr, &bottom, &size);
  PlatFiber* prev = ts->switching_from;
  if (prev && prev->is_thread && bottom && size) {
    prev->asan_bottom = bottom;
    prev->asan_size = size;
  }
#else
  (void)self;
  (void)ts;
#endif
}

static PlatFiber* fiber_from_halves(unsigned hi, unsigned lo) {
  return reinterpret_cast<PlatFiber*>((uintptr_t(hi) << 32) | uintptr_t(lo));
}

static void fiber_start(unsigned hi, unsigned lo) {
  PlatFiber* f = fiber_from_halves(hi, lo);
  PlatThreadFibers* ts = f->owner;
  asan_arrive(nullptr, ts);
  f->fn(f->arg);
  f->finished = 1;
  PlatFiber* to = f->return_to ? f->return_to : &ts->self;
  ts->switching_from = f;
  ts->current = to;
  asan_leave(f, to);
  setcontext(&to->ctx);
  // setcontext only returns on failure; there is nowhere left to run.
  _exit(70);
}

PlatFiber* plat_fiber_convert_thread() { return thread_fibers()->current; }
PlatFiber* plat_fiber_current() { return thread_fibers()->current; }

PlatFiber* plat_fiber_create(size_t stack_bytes, PlatFiberFn fn, void* arg) {
  if (!fn) return nullptr;
  PlatThreadFibers* ts = thread_fibers();
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  if (stack_bytes == 0) stack_bytes = 64u << 10;
  if (stack_bytes > (SIZE_MAX >> 2)) return nullptr;
  const size_t stack = (stack_bytes + page - 1) / page * page;
  const size_t len = stack + page;
  void* map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  if (mprotect(map, page, PROT_NONE) != 0) {
    munmap(map, len);
    return nullptr;
  }
  PlatFiber* f = new PlatFiber{};
  f->owner = ts;
  f->fn = fn;
  f->arg = arg;
  f->map = static_cast<char*>(map);
  f->map_len = len;
  f->lo = f->map + page;
  f->hi = f->map + len;
  f->bounds_known = 1;
  f->asan_bottom = f->lo;
  f->asan_size = stack;
  if (getcontext(&f->ctx) != 0) {
    munmap(map, len);
    delete f;
    return nullptr;
  }
  f->ctx.uc_stack.ss_sp = f->lo;
  f->ctx.uc_stack.ss_size = stack;
  f->ctx.uc_link = nullptr;
  const uintptr_t p = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->ctx, reinterpret_cast<void (*)()>(fiber_start), 2, unsigned(p >> 32), unsigned(p & 0xFFFFFFFFu));
  f->next = ts->created;
  ts->created = f;
  return f;
}

int plat_fiber_switch(PlatFiber* to) {
  PlatThreadFibers* ts = thread_fibers();
  if (!to || to->finished || to->owner != ts) return -1;
  PlatFiber* from = ts->current;
  if (to == from) return 0;
  to->return_to = from;
  ts->switching_from = from;
  ts->current = to;
  asan_leave(from, to);
  swapcontext(&from->ctx, &to->ctx);
  asan_arrive(from, ts);
  return 0;
}

void plat_fiber_destroy(PlatFiber* f) {
  if (!f || f->is_thread) return;
  PlatThreadFibers* ts = f->owner;
  if (ts != thread_fibers() || ts->current == f) return;
  for (PlatFiber** link = &ts->created; *link; link = &(*link)->next) {
    if (*link == f) {
      *link = f->next;
      break;
    }
  }
  if (ts->self.return_to == f) ts->self.return_to = nullptr;
  for (PlatFiber* g = ts->created; g; g = g->next)
    if (g->return_to == f) g->return_to = nullptr;
  munmap(f->map, f->map_len);
  delete f;
}

int plat_fiber_finished(const PlatFiber* f) { return f && f->finished ? 1 : 0; }

bool plat_fiber_stack_bounds(const PlatFiber* f, PlatStackBounds* out) {
  if (!f || !out) return false;
  PlatFiber* m = const_cast<PlatFiber*>(f);
  if (!m->bounds_known && !(m->is_thread && m->owner == thread_fibers() && thread_stack_query(m))) return false;
  out->lo = m->lo;
  out->hi = m->hi;
  return true;
}

bool plat_stack_bounds(PlatStackBounds* out) { return plat_fiber_stack_bounds(plat_fiber_current(), out); }

size_t plat_stack_used() {
  PlatStackBounds b;
  if (!plat_stack_bounds(&b)) return 0;
  // The real frame, not a local: a sanitizer may keep locals off the stack.
  char* here = static_cast<char*>(__builtin_frame_address(0));
  if (here < b.lo || here >= b.hi) return 0;
  return size_t(b.hi - here);
}
