// Named host threads with a chosen stack size, and the few primitives a
// worker pool needs: the processor count, sleeping on a 32-bit word until
// another thread changes it (a futex), and a pause hint for spin loops.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct PlatThread;
typedef void (*PlatThreadFn)(void* arg);

// Starts `fn(arg)` on a new thread named `name` (cut to 15 bytes, the kernel's
// limit). stack_bytes 0 takes the system default. Returns null on failure and
// writes the reason into err when given.
PlatThread* plat_thread_start(const char* name, size_t stack_bytes, PlatThreadFn fn, void* arg,
                              char* err = nullptr, size_t err_len = 0);
// Waits for the thread to end and frees the handle. False when it was null or
// the join failed.
bool plat_thread_join(PlatThread* t);
// Names the calling thread.
void plat_thread_set_name(const char* name);
// Lowers the calling thread's scheduling priority below normal (background
// work such as file writing). Best effort: a refusal is ignored.
void plat_thread_lower_priority();
// Small stable id of the calling thread (for logs and ownership checks).
unsigned long plat_thread_self_id();

// Processors this process may run on (its affinity), at least 1.
int plat_cpu_count();

// Runs fn(arg, i) for every i below count, on the calling thread and up to
// `threads` - 1 more named `name` (never more than the processors or than
// count - 1): each takes the next index from one shared counter, so a slow
// item holds up no other, and a thread that cannot start leaves its share to
// those running. Returns once every index is done.
typedef void (*PlatEachFn)(void* arg, size_t index);
void plat_thread_run_each(const char* name, size_t count, int threads, PlatEachFn fn, void* arg);

// Sleeps while *word equals expected; may also return early for no reason,
// so callers check their condition in a loop. plat_wake_all wakes every
// thread sleeping on word. Ordering comes from the atomics themselves.
void plat_wait_u32(std::atomic<uint32_t>* word, uint32_t expected);
void plat_wake_all_u32(std::atomic<uint32_t>* word);

// Tells the processor the caller is spinning.
static inline void plat_cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
