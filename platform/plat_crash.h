// The few host services the crash report needs that must be usable inside a
// fatal-signal handler: nothing here allocates or takes a lock of ours, and
// file writes go through descriptors only. The crash report reaches them
// through diag/diag_host.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Loads what the stack walker and the symbol lookup need on first use, so the
// first real use inside a signal handler does not have to.
void plat_crash_prepare();

// Fills `pcs` with up to `max` return addresses of the calling thread's stack
// (innermost first); returns how many.
int plat_crash_backtrace(void **pcs, int max);

struct PlatCrashSymbol {
  const char
      *module;    // full path of the image holding the address, "" when unknown
  uintptr_t base; // load address of that image, 0 when unknown
  const char *name;   // exported symbol covering the address, null when none
  uintptr_t sym_addr; // start of that symbol
};
// Looks the address up among the loaded images; false when no image holds it.
bool plat_crash_symbolize(const void *pc, PlatCrashSymbol *out);

// Writes `len` bytes to `path` through "<path>.tmp" and a rename, using only
// calls that are safe inside a signal handler. Returns 0, or -1 when any step
// failed (the temporary file is then removed).
int plat_crash_write_file_raw(const char *path, const char *tmp_path,
                              const void *data, size_t len);

// The same written piece by piece (signal-safe too): open gives a descriptor
// of the temporary file (negative on failure), write sends all bytes (0 or
// -1), close renames it over `path` when ok, else removes it; `sync` flushes
// the data to disk first. close returns 0 when the file is in place.
int plat_crash_stream_open(const char *tmp_path);
int plat_crash_stream_write(int fd, const void *data, size_t len);
int plat_crash_stream_close(int fd, const char *tmp_path, const char *path,
                            bool ok, bool sync);

// Returns the pages of [p, p + n) to the system so they read as zero again
// and stop counting as resident; the ragged edges are zero-filled.
void plat_crash_release(void *p, size_t n);

// Maps n bytes of zero pages that cost no memory until written (the system
// backs each page at its first store); null when the address space is
// exhausted. Rings keep their block for the process's life; unreserve is for
// a block that lost the race to be published.
void *plat_crash_reserve(size_t n);
void plat_crash_unreserve(void *p, size_t n);

// Ends the process with SIGALRM's default action after `seconds` unless the
// caller has finished first (a wedged crash handler must not hang the exit).
void plat_crash_arm_backstop(unsigned seconds);

// Writes text straight to standard error (safe in a signal handler).
void plat_crash_stderr(const char *text);
