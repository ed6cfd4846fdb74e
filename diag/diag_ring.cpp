// The switch of the rings only the debug server reads, and the clear that
// writes only pages holding something (see diag_ring.h).
#include "diag/diag_ring.h"

std::atomic<bool> g_diag_server_rings{true};

void diag_server_rings_set(bool on) { g_diag_server_rings.store(on, std::memory_order_relaxed); }

void diag_clear_sparse(void* p, size_t n) {
  enum : size_t { kChunk = 4096 };
  unsigned char* b = static_cast<unsigned char*>(p);
  while (n) {
    // The first chunk ends at a page boundary, so each later one is a page.
    size_t len = kChunk - (reinterpret_cast<uintptr_t>(b) & (kChunk - 1));
    if (len > n) len = n;
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      any |= w;
    }
    for (; i < len; ++i) any |= b[i];
    if (any) std::memset(b, 0, len);
    b += len;
    n -= len;
  }
}
