// Named host threads with a chosen stack size.
#pragma once
#include <cstddef>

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
// Small stable id of the calling thread (for logs and ownership checks).
unsigned long plat_thread_self_id();
