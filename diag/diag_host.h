// The few host services the crash report needs that must be usable inside a
// fatal-signal handler: nothing here allocates or takes a lock of ours, and
// file writes go through descriptors only. The bodies are platform/'s.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/plat_crash.h"

// Loads what the stack walker and the symbol lookup need on first use, so the
// first real use inside a signal handler does not have to.
inline void diag_host_prepare() { plat_crash_prepare(); }

// Fills `pcs` with up to `max` return addresses of the calling thread's stack
// (innermost first); returns how many.
inline int diag_host_backtrace(void **pcs, int max) {
  return plat_crash_backtrace(pcs, max);
}

using DiagHostSymbol = PlatCrashSymbol;
// Looks the address up among the loaded images; false when no image holds it.
inline bool diag_host_symbolize(const void *pc, DiagHostSymbol *out) {
  return plat_crash_symbolize(pc, out);
}

// Writes `len` bytes to `path` through "<path>.tmp" and a rename, using only
// calls that are safe inside a signal handler. Returns 0, or -1 when any step
// failed (the temporary file is then removed).
inline int diag_host_write_file_raw(const char *path, const char *tmp_path,
                                    const void *data, size_t len) {
  return plat_crash_write_file_raw(path, tmp_path, data, len);
}

// The same written piece by piece (signal-safe too): open gives a descriptor
// of the temporary file (negative on failure), write sends all bytes (0 or
// -1), close renames it over `path` when ok, else removes it; `sync` flushes
// the data to disk first. close returns 0 when the file is in place.
inline int diag_host_stream_open(const char *tmp_path) {
  return plat_crash_stream_open(tmp_path);
}
inline int diag_host_stream_write(int fd, const void *data, size_t len) {
  return plat_crash_stream_write(fd, data, len);
}
inline int diag_host_stream_close(int fd, const char *tmp_path,
                                  const char *path, bool ok, bool sync) {
  return plat_crash_stream_close(fd, tmp_path, path, ok, sync);
}

// Returns the pages of [p, p + n) to the system so they read as zero again
// and stop counting as resident; the ragged edges are zero-filled.
inline void diag_host_release(void *p, size_t n) { plat_crash_release(p, n); }

// Maps n bytes of zero pages that cost no memory until written (the system
// backs each page at its first store); null when the address space is
// exhausted. Rings keep their block for the process's life; unreserve is for
// a block that lost the race to be published.
inline void *diag_host_reserve(size_t n) { return plat_crash_reserve(n); }
inline void diag_host_unreserve(void *p, size_t n) {
  plat_crash_unreserve(p, n);
}

// Ends the process with SIGALRM's default action after `seconds` unless the
// caller has finished first (a wedged crash handler must not hang the exit).
inline void diag_host_arm_backstop(unsigned seconds) {
  plat_crash_arm_backstop(seconds);
}

// Writes text straight to standard error (safe in a signal handler).
inline void diag_host_stderr(const char *text) { plat_crash_stderr(text); }
