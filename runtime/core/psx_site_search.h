// Lookups in tables of guest code sites that the interpreter may consult for
// every instruction it runs: a filter that rejects most addresses that are no
// site with one load, and a lower-bound search over a sorted address array,
// narrowed first to the sites of the address's own KiB of main RAM.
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

// The sites of each KiB of main RAM as a range of the sorted address array
// (the index of its first site at or after the KiB's start), so a search
// covers the few sites of one KiB rather than the whole table. Addresses
// above main RAM share the last range.
template <int MaxSites>
struct PsxSiteBuckets {
  static_assert(MaxSites <= 65535, "indices are 16 bits");
  enum : uint32_t { SHIFT = 10, RAM = 0x00800000u, N = RAM >> SHIFT };
  uint16_t first[N + 1];
  void build(const uint32_t* addr, int n) {
    int i = 0;
    for (uint32_t k = 0; k <= N; ++k) {
      while (i < n && addr[i] < (k << SHIFT)) ++i;
      first[k] = uint16_t(i);
    }
  }
  // As psx_site_lower_bound over the whole sorted array `addr` of n sites.
  int lower_bound(const uint32_t* addr, int n, uint32_t p) const {
    const int lo = p < RAM ? first[p >> SHIFT] : first[N];
    const int hi = p < RAM ? first[(p >> SHIFT) + 1] : n;
    return lo + psx_site_lower_bound(addr + lo, hi - lo, p);
  }
};
