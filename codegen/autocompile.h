// The native code provider and its one implementation, autocompile: one
// configured compile command run in the background per request (through
// "/bin/sh -c", in a process group of its own at low priority), its output
// read for "PSX_SHARD_PUBLISHED <path>" and "PSX_SHARD_RESULT ok=.. failed=..
// skipped=.." lines, each published module prepared (loaded) on a thread of
// the run and committed to the overlay loader by the main thread, at most
// one per host frame. Failed runs back off exponentially (1 s doubling to
// 300 s); configuration problems and repeated failures leave a "degraded"
// reason that the status and the crash trace show.
//
// Threads: configuration, request, poll, shutdown and the probes on the main
// thread; a watcher (reads the child) and a preparer per run. `busy` and
// `request` may be asked from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct KelvaneCodeProvider {
  const char* name;
  int (*configured)();
  int (*request)();
  int (*busy)();
  void (*poll_main)();
};

void autocompile_configure(const char* cmd, const char* cwd);
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
int autocompile_check_toolchain_hash(const char* dir, unsigned expected);
int autocompile_toolchain_available();
int autocompile_configured();
int autocompile_busy();
int autocompile_request();
void autocompile_poll_main();
int autocompile_shutdown();
int autocompile_status_json(char* buf, int size);
const char* autocompile_degraded_reason();

void code_provider_init(const char* wanted_backend, int gcc_toolchain);
const KelvaneCodeProvider* code_provider_active();

// ---- test seams ------------------------------------------------------------------------------
// The clock of the back-off (null: the monotonic clock's milliseconds).
void autocompile_set_clock(uint64_t (*now_ms)());
// How long a run may take before its process group is stopped (0: no limit;
// the default is ten minutes).
void autocompile_set_run_limit_ms(uint64_t ms);
// Back to the state before configuration (a running child is stopped first;
// the degraded reason and the broken report are cleared too).
void autocompile_reset();
// Runs bytes through the child-output reader as the watcher does (after a
// configuration), and reads a result line by its rules.
void autocompile_feed_output(const char* data, size_t len);
int autocompile_result_line(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped);
// Makes another provider the active one (null: autocompile again).
void code_provider_override(const KelvaneCodeProvider* p);
