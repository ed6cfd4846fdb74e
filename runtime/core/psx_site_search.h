// Lookups in tables of guest code sites that the interpreter may consult for
// every instruction it runs. Sites are physical addresses (the low 29 bits)
// of word-aligned instructions, each with the exact word expected there.
// Tables are filled at start-up (or when a mod activation changes what is
// selected) and only read while guest code runs.
//
// A table is direct-mapped by address: the slot an address hashes to holds
// the key of the one site hashing there (its word and address), so a
// lookup reads one slot and compares one key, hit or miss. A slot that two
// sites hash to holds MANY; the owner answers lookups there out of line
// from its sorted sites.
#pragma once
#include <cstdint>

enum : uint32_t { PSX_SITE_PHYS = 0x1FFFFFFFu };

// Keys are expected word << 32 | physical address. No physical address is
// above PSX_SITE_PHYS, so the two markers match no lookup.
constexpr uint64_t PSX_SITE_KEY_EMPTY = 0xFFFFFFFFull, PSX_SITE_KEY_MANY = ~0ull;
static inline uint64_t psx_site_key(uint32_t phys, uint32_t word) { return uint64_t(word) << 32 | phys; }

// The slot of a table of 2^Bits slots: the top bits of a 64-bit Fibonacci
// product, which spreads evenly spaced sites as well as scattered ones.
template <uint32_t Bits>
static inline uint32_t psx_site_slot(uint32_t phys) {
  return uint32_t((uint64_t(phys) * 0x9E3779B97F4A7C15ull) >> (64 - Bits));
}

// Enters a site into its slot's key: the site's own key when the slot is
// free, MANY when another site already hashes there.
static inline void psx_site_enter(uint64_t& slot_key, uint32_t phys, uint32_t word) {
  slot_key = slot_key == PSX_SITE_KEY_EMPTY ? psx_site_key(phys, word) : PSX_SITE_KEY_MANY;
}
