// Host fibers for BIOS threads: one call stack per guest thread on the main
// host thread, switched explicitly. A thin, one-to-one mapping onto the
// platform's fibers (platform/plat_fiber.h), which give every created fiber
// a guarded stack and keep sanitizer builds aware of the switches.
//
// The fiber stack size is the setting PSX_FIBER_STACK_KB (KiB, read once at
// the first fiber creation; unset or empty 1024, values below 256 become 256).
// Main thread only.
#pragma once
#include <cstddef>

#include "platform/plat_fiber.h"

typedef PlatFiber* PsxFiber;
typedef void (*PsxFiberEntry)(void* parameter);

// The calling thread as a fiber (the current fiber when it already is one).
static inline PsxFiber psx_fiber_convert_thread() { return plat_fiber_convert_thread(); }
static inline PsxFiber psx_fiber_current() { return plat_fiber_current(); }
// Null on failure.
static inline PsxFiber psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* parameter) {
  return plat_fiber_create(stack_bytes, entry, parameter);
}
// 0 once something switches back; -1 at once for a null or finished fiber.
static inline int psx_fiber_switch(PsxFiber to) { return plat_fiber_switch(to); }
// Null, the thread's own fiber and the running fiber are ignored.
static inline void psx_fiber_destroy(PsxFiber f) { plat_fiber_destroy(f); }

// KiB for a PSX_FIBER_STACK_KB value (null or empty: 1024; at least 256, at most 1 GiB).
long psx_fiber_stack_kb_from(const char* value);
// Bytes for each BIOS thread fiber; reads the setting on first use.
size_t psx_fiber_stack_bytes();
// Forgets the setting so the next use reads it again (tests).
void psx_fiber_stack_reset();
