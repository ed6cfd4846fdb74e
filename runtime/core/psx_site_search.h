// Lookups in tables of guest code sites that the interpreter may consult for
// every instruction it runs: a filter that rejects most addresses that are no
// site with one load, and a lower-bound search over a sorted address array.
// Sites are physical addresses (the low 29 bits) of word-aligned
// instructions. Tables are filled at start-up and only read afterwards.
#pragma once
#include <cstdint>

enum : uint32_t { PSX_SITE_PHYS = 0x1FFFFFFFu };

// One bit per instruction slot modulo Bits; a clear bit proves the address
// is no site, a set one means "search".
template <uint32_t Bits>
struct PsxSiteFilter {
  static_assert((Bits & (Bits - 1)) == 0 && Bits >= 32, "a power of two of at least 32 bits");
  uint32_t words[Bits / 32];
  void clear() {
    for (uint32_t& w : words) w = 0;
  }
  static uint32_t slot(uint32_t phys) { return (phys >> 2) & (Bits - 1); }
  void add(uint32_t phys) { words[slot(phys) >> 5] |= 1u << (slot(phys) & 31u); }
  bool may_hold(uint32_t phys) const { return (words[slot(phys) >> 5] >> (slot(phys) & 31u)) & 1u; }
};

// The first index whose address is not below `p` (n when none), without
// data-dependent branches: the halving steps depend only on n.
static inline int psx_site_lower_bound(const uint32_t* addr, int n, uint32_t p) {
  const uint32_t* base = addr;
  int len = n;
  while (len > 1) {
    const int half = len / 2;
    base = base[half - 1] < p ? base + half : base;
    len -= half;
  }
  return int(base - addr) + (len == 1 && *base < p);
}
