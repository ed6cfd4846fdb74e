// The game unit's draw copies and the match against the loaded program
// (see psx_exec_ctx.h).
#include <cstdint>

#include "runtime/core/memory.h"
#include "runtime/devices/psx_hash.h"
#include "runtime/gte/psx_exec_ctx.h"

namespace {

// Capacity of the offer list; a further offer is dropped without a report.
constexpr int kMaxOffers = 8;
const PsxDctxOffer* s_offers[kMaxOffers];
int s_offer_n = 0;

}  // namespace

void psx_dctx_offer(const PsxDctxOffer* offer) {
  // Keeps the pointer, not a copy, so the offer has to outlive its use here.
  if (offer && offer->table && offer->range_crcs && s_offer_n < kMaxOffers) s_offers[s_offer_n++] = offer;
}

int psx_dctx_offer_matches(const PsxDctxOffer* offer) {
  const PsxDctxTable* t = offer ? offer->table : nullptr;
  const uint8_t* ram = memory_get_ram_ptr();
  if (!t || !t->ranges || !t->range_count || !offer->range_crcs || !ram) return 0;
  for (uint32_t i = 0; i < t->range_count; ++i) {
    const uint32_t start = t->ranges[i].start & 0x1FFFFFFFu, len = t->ranges[i].length;
    // Takes only ranges wholly inside main RAM. The sum is 64-bit so it cannot wrap: with 2 MB of
    // RAM, start 0x1FFFF0 and length 0x20 end at 0x200010 and are refused.
    if ((start & 0x1F800000u) || len == 0 || uint64_t(start) + len > g_psx_ram_size) return 0;
    if (crc32_compute(ram + start, len) != offer->range_crcs[i]) return 0;
  }
  return 1;
}

const PsxDctxOffer* psx_dctx_offer_match() {
  // With several matches, the one registered first wins.
  for (int i = 0; i < s_offer_n; ++i)
    if (psx_dctx_offer_matches(s_offers[i])) return s_offers[i];
  return nullptr;
}
