// Cooperative fibers: several call stacks on one host thread, switched
// explicitly. Each created fiber owns a stack with an inaccessible guard page
// below it, so running off its end faults instead of corrupting memory.
//
// Every thread is a fiber from its first use of this layer (its own stack,
// not owned here); plat_fiber_current never returns null. A fiber belongs to
// the thread that created it and is only switched to from that thread.
// Stack questions ("how deep is this stack") go through plat_stack_bounds,
// which answers for the running fiber rather than for the thread.
#pragma once
#include <cstddef>

struct PlatFiber;
typedef void (*PlatFiberFn)(void* arg);

// The calling thread as a fiber; when it already is one (or the call runs on
// a created fiber), the current fiber.
PlatFiber* plat_fiber_convert_thread();
PlatFiber* plat_fiber_current();
// A new fiber that runs fn(arg) on its own stack of at least stack_bytes
// (rounded up to whole pages; 0 takes 64 KiB) when first switched to. Null on
// failure. When fn returns, the fiber is finished and control goes back to
// the fiber that switched to it most recently.
PlatFiber* plat_fiber_create(size_t stack_bytes, PlatFiberFn fn, void* arg);
// Suspends the current fiber and runs `to`. Returns 0 once some fiber
// switches back; -1 at once (nothing switched) for a null or finished fiber,
// or one of another thread. Switching to the current fiber returns 0.
int plat_fiber_switch(PlatFiber* to);
// Frees a created fiber and its stack. Null, a thread's own fiber and the
// running fiber are ignored.
void plat_fiber_destroy(PlatFiber* f);
// 1 once the fiber's function has returned.
int plat_fiber_finished(const PlatFiber* f);

// Half-open range [lo, hi) of a stack; the stack grows down from hi.
struct PlatStackBounds {
  char* lo;
  char* hi;
};
// The usable stack of a fiber (the guard page is below lo). False for null
// or when the thread's own stack cannot be queried.
bool plat_fiber_stack_bounds(const PlatFiber* f, PlatStackBounds* out);
// The stack the caller runs on now: the current fiber's.
bool plat_stack_bounds(PlatStackBounds* out);
// Bytes of the current stack in use (hi minus the current position); 0 when
// the bounds are unknown.
size_t plat_stack_used();
