// Mapped zero pages (see plat_memory.h).
#include "platform/plat_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Hands out anonymous zero-page mappings and keeps a registry of the tables whose pages are worth
// backing early. plat_mem_table_block maps a table and records a trace table in s_traces;
// plat_mem_populate_traces later walks that registry and sums the sizes plat_mem_populate managed
// to back. The registry has no lock, so registration must not overlap with that walk.
void* plat_mem_map_zeroed(size_t n) {
  if (!n) return nullptr;
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void plat_mem_unmap(void* p, size_t n) {
  if (p && n) munmap(p, n);
}

namespace {

// The trace tables, registered as the program loads (dynamic initializers,
// one thread); read afterwards.
constexpr int kMaxTraces = 64;
struct TraceTable {
  void* p;
  size_t n;
};
TraceTable s_traces[kMaxTraces];
int s_trace_count = 0;

}  // namespace

int plat_mem_populate(void* p, size_t n) {
#if defined(MADV_POPULATE_WRITE)
  if (!p || !n) return -1;
  // Whole pages: a block from the allocator need not start on one.
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, p = 0x1010 and n = 0x2000 give lo = 0x1000 and hi = 0x4000: three pages,
  // though n is only two.
  const uintptr_t lo = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n + page - 1) & ~(page - 1);
  if (madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE) == 0) return 0;
#else
  (void)p, (void)n;
#endif
  return -1;
}

size_t plat_mem_populate_traces() {
  size_t bytes = 0;
  for (int i = 0; i < s_trace_count; ++i)
    if (plat_mem_populate(s_traces[i].p, s_traces[i].n) == 0) bytes += s_traces[i].n;
  return bytes;
}

void* plat_mem_table_block(size_t n, const char* what, PlatTableUse use) {
  if (void* p = plat_mem_map_zeroed(n)) {
    // Once the registry is full a further trace table is still mapped and returned; it just faults
    // its pages in on first store.
    if (use == PLAT_TABLE_TRACE && s_trace_count < kMaxTraces) s_traces[s_trace_count++] = {p, n};
    return p;
  }
  char line[256];
  const int len = std::snprintf(line, sizeof line, "kelvane: no address space for %s (%zu bytes)\n", what, n);
  if (len > 0) {
    // snprintf returns the untruncated length, so a long name is clamped to the 255 characters
    // actually stored.
    const ssize_t ignored = write(2, line, size_t(len) < sizeof line ? size_t(len) : sizeof line - 1);
    (void)ignored;
  }
  std::abort();
}
