// Mapped zero pages (see plat_memory.h).
#include "platform/plat_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void* plat_mem_map_zeroed(size_t n) {
  if (!n) return nullptr;
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void plat_mem_unmap(void* p, size_t n) {
  if (p && n) munmap(p, n);
}

void* plat_mem_table_block(size_t n, const char* what) {
  if (void* p = plat_mem_map_zeroed(n)) return p;
  char line[256];
  const int len = std::snprintf(line, sizeof line, "kelvane: no address space for %s (%zu bytes)\n", what, n);
  if (len > 0) {
    const ssize_t ignored = write(2, line, size_t(len) < sizeof line ? size_t(len) : sizeof line - 1);
    (void)ignored;
  }
  std::abort();
}
