// Locks and condition variables for the few threads that meet outside the
// guest machine (the render and present threads, their producers), with
// millisecond waits on the monotonic clock, and a best-effort raise of a
// thread's scheduling priority. A mutex and a condition are plain records
// that callers keep in their own file-level state; both start usable after
// plat_mutex_init / plat_cond_init and live until the process ends or the
// matching destroy call.
#pragma once
#include <cstdint>

// Storage big enough for the host's lock and condition (checked in the
// implementation), so callers need no system header.
struct PlatMutex {
  alignas(8) unsigned char storage[64];
};
struct PlatCond {
  alignas(8) unsigned char storage[64];
};

void plat_mutex_init(PlatMutex* m);
void plat_mutex_destroy(PlatMutex* m);
void plat_mutex_lock(PlatMutex* m);
void plat_mutex_unlock(PlatMutex* m);

void plat_cond_init(PlatCond* c);
void plat_cond_destroy(PlatCond* c);
// The caller holds m; it is released while sleeping and held again on
// return. Wakes may come without a signal: callers re-check their condition.
void plat_cond_wait(PlatCond* c, PlatMutex* m);
// As plat_cond_wait, for at most ms milliseconds on the monotonic clock
// (0 returns at once). False when the time ran out.
bool plat_cond_wait_ms(PlatCond* c, PlatMutex* m, uint32_t ms);
void plat_cond_signal(PlatCond* c);
void plat_cond_broadcast(PlatCond* c);

// Raises the calling thread above normal priority when the system allows
// it. Without the right to (no CAP_SYS_NICE, an ordinary user) nothing
// changes and one line says so, once per process; false then.
bool plat_thread_raise_priority(const char* who);
