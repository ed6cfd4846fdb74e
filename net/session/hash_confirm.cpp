// Hash confirmation and the readiness quorum (see hash_confirm.h). A tick's
// entry is index tick % 128 of each ring; an entry "holds" a tick only while
// it is present and stores that very tick, so a lag of 128 ticks overwrites
// older entries and they stop holding anything. Every note is constant time
// apart from the watermark walk, which visits each tick once over the
// record's life.
#include "net/session/hash_confirm.h"

#include <cstring>

namespace {

constexpr uint32_t kLastTick = 0xFFFFFFFFu;

// Ticks 128 apart share an entry: 5 and 133 both land in entry 5, so callers must also compare the
// stored tick, as the two tests below do.
uint32_t slot(uint32_t tick) { return tick % RNET_HC_RING; }

// The presence flag is needed beside the tick: a cleared ring stores tick 0 everywhere, and
// without the flag entry 0 would claim to hold tick 0.
bool local_holds(const RnetHashConfirm* hc, uint32_t e, uint32_t tick) {
  return hc->local_present[e] && hc->local_tick[e] == tick;
}
bool peer_holds(const RnetHashConfirm* hc, uint32_t e, uint32_t tick) {
  return hc->peer_present[e] && hc->peer_tick[e] == tick;
}

// The first tick not yet confirmed; false when the watermark is at the last tick.
bool next_tick(const RnetHashConfirm* hc, uint32_t* tick) {
  // An unset watermark and a watermark at tick 0 both store 0; only this flag tells "start at tick
  // 0" from "tick 0 is confirmed, go on at 1".
  if (!hc->confirmed_valid) {
    *tick = 0;
    return true;
  }
  if (hc->confirmed_through == kLastTick) return false;
  *tick = hc->confirmed_through + 1;
  return true;
}

// Runs after either side's digest is stored, because either may arrive last. With the watermark at
// 10 and equal pairs waiting for 12 and 13, completing an equal pair for 11 carries it to 13 in
// one call.
void advance(RnetHashConfirm* hc) {
  uint32_t t;
  if (!next_tick(hc, &t)) return;
  for (;;) {
    const uint32_t e = slot(t);
    if (!local_holds(hc, e, t) || !peer_holds(hc, e, t)) return;
    if (hc->local_digest[e] != hc->peer_digest[e] || hc->peer_disagree[e]) return;
    hc->confirmed_through = t;
    hc->confirmed_valid = 1;
    if (++t == 0) return;
  }
}

int lowest_seat(uint32_t mask) {
  for (int s = 0; s < int(RNET_SEATS); ++s)
    if (mask & (1u << s)) return s;
  return -1;
}

void store_peer(RnetHashConfirm* hc, uint32_t tick, uint32_t digest, uint8_t disagree) {
  const uint32_t e = slot(tick);
  hc->peer_tick[e] = tick;
  hc->peer_digest[e] = digest;
  hc->peer_present[e] = 1;
  hc->peer_disagree[e] = disagree;
}

}  // namespace

void rnet_hc_reset(RnetHashConfirm* hc) {
  if (!hc) return;
  const uint32_t mask = hc->peer_mask;
  std::memset(hc, 0, sizeof *hc);
  hc->peer_mask = mask;
}

void rnet_hc_prime_after(RnetHashConfirm* hc, uint32_t tick) {
  if (!hc) return;
  rnet_hc_reset(hc);
  hc->confirmed_through = tick;
  hc->confirmed_valid = 1;
}

void rnet_hc_prime_after_keep(RnetHashConfirm* hc, uint32_t tick) {
  if (!hc) return;
  // Entries hold one tick each: those at or below the watermark are never
  // read again, those above it are exactly what the next ticks compare.
  hc->confirmed_through = tick;
  hc->confirmed_valid = 1;
  // Moving the watermark is not enough: both digests of the following ticks may already be on
  // record, and no later note need come to start the walk.
  advance(hc);
}

void rnet_hc_set_peer_mask(RnetHashConfirm* hc, uint32_t mask) {
  // Seats above 7 cannot report, so a higher bit left in the mask would keep every gather
  // incomplete.
  if (hc) hc->peer_mask = mask & 0xFFu;
}

uint32_t rnet_hc_peer_mask(const RnetHashConfirm* hc) { return hc ? hc->peer_mask : 0; }

void rnet_hc_note_local(RnetHashConfirm* hc, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  const uint32_t e = slot(tick);
  hc->local_tick[e] = tick;
  hc->local_digest[e] = digest;
  hc->local_present[e] = 1;
  advance(hc);
}

void rnet_hc_note_peer(RnetHashConfirm* hc, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  store_peer(hc, tick, digest, 0);
  advance(hc);
}

void rnet_hc_note_peer_from(RnetHashConfirm* hc, int seat, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  if (!hc->peer_mask) return rnet_hc_note_peer(hc, tick, digest);
  if (seat < 0 || seat >= int(RNET_SEATS) || !(hc->peer_mask & (1u << seat))) return;
  const uint32_t e = slot(tick);
  uint8_t seen = hc->gather_seen[e];
  if (hc->gather_tick[e] != tick || seen == 0) {
    // Another tick's partial gather in this entry is discarded.
    hc->gather_tick[e] = tick;
    // A complete entry for this very tick stays valid while seats report again. One for another
    // tick is dropped, since the seat digests behind it are about to be overwritten.
    if (hc->peer_tick[e] != tick) hc->peer_present[e] = 0;
    seen = 0;
  }
  hc->seat_digest[e][seat] = digest;
  hc->gather_seen[e] = uint8_t(seen | (1u << seat));
  // The bits left are the seats still to report: mask 0b0110 with only seat 1 seen leaves 0b0100,
  // so nothing is stored yet. A seat that reports again after completion replaces its digest and
  // the comparison is made afresh.
  if (hc->peer_mask & ~uint32_t(hc->gather_seen[e])) return;
  const uint32_t reference = hc->seat_digest[e][lowest_seat(hc->peer_mask)];
  uint8_t disagree = 0;
  for (int s = 0; s < int(RNET_SEATS); ++s)
    if ((hc->peer_mask & (1u << s)) && hc->seat_digest[e][s] != reference) disagree = 1;
  store_peer(hc, tick, reference, disagree);
  advance(hc);
}

uint32_t rnet_hc_resolved_through(const RnetHashConfirm* hc) {
  return hc && hc->confirmed_valid ? hc->confirmed_through : 0;
}

bool rnet_hc_confirm_through(const RnetHashConfirm* hc, uint32_t tick) {
  return hc && hc->confirmed_valid && hc->confirmed_through >= tick;
}

bool rnet_hc_local_digest(const RnetHashConfirm* hc, uint32_t tick, uint32_t* out) {
  if (!hc || !local_holds(hc, slot(tick), tick)) return false;
  if (out) *out = hc->local_digest[slot(tick)];
  return true;
}

bool rnet_hc_peer_digest(const RnetHashConfirm* hc, uint32_t tick, uint32_t* out) {
  if (!hc || !peer_holds(hc, slot(tick), tick)) return false;
  if (out) *out = hc->peer_digest[slot(tick)];
  return true;
}

bool rnet_hc_peek_mismatch(const RnetHashConfirm* hc, uint32_t* tick, uint32_t* local, uint32_t* peer) {
  if (!hc) return false;
  uint32_t n;
  if (!next_tick(hc, &n)) return false;
  const uint32_t e = slot(n);
  if (!local_holds(hc, e, n) || !peer_holds(hc, e, n)) return false;
  const uint32_t mine = hc->local_digest[e];
  if (mine == hc->peer_digest[e] && !hc->peer_disagree[e]) return false;
  uint32_t theirs = hc->peer_digest[e];
  // The stored digest is the lowest seat's and may equal ours. If we and seat 0 hold A while seat
  // 1 reported B, the loop picks B, so the caller gets two different values instead of A against
  // A.
  if (hc->peer_disagree[e]) {
    for (int s = 0; s < int(RNET_SEATS); ++s)
      if ((hc->peer_mask & (1u << s)) && hc->seat_digest[e][s] != mine) {
        theirs = hc->seat_digest[e][s];
        break;
      }
  }
  if (tick) *tick = n;
  if (local) *local = mine;
  if (peer) *peer = theirs;
  return true;
}

bool rnet_hc_heal_stale_gap(RnetHashConfirm* hc) {
  if (!hc || !hc->confirmed_valid || hc->confirmed_through == kLastTick) return false;
  const uint32_t n = hc->confirmed_through + 1;
  if (local_holds(hc, slot(n), n) || peer_holds(hc, slot(n), n)) return false;
  bool any = false;
  uint32_t latest = 0;
  for (uint32_t e = 0; e < RNET_HC_RING; ++e) {
    if (!hc->local_present[e] || !hc->peer_present[e] || hc->local_tick[e] != hc->peer_tick[e]) continue;
    const uint32_t t = hc->local_tick[e];
    if (t <= hc->confirmed_through) continue;
    // A real fork lies ahead: the gap is not the reason the watermark stopped.
    if (hc->local_digest[e] != hc->peer_digest[e] || hc->peer_disagree[e]) return false;
    // Entries lie in slot order, not tick order, hence the maximum. From watermark 10 with equal
    // pairs at 12, 13 and 15 the result is 15, and the unpaired 14 is passed over too.
    if (!any || t > latest) latest = t;
    any = true;
  }
  if (!any) return false;
  hc->confirmed_through = latest;
  return true;
}

// ---- quorum ---------------------------------------------------------------------------

void rnet_rb_quorum_reset(RnetRbQuorum* q, uint32_t expected_mask, uint32_t epoch) {
  if (!q) return;
  std::memset(q, 0, sizeof *q);
  q->expected = expected_mask & 0xFFu;
  q->epoch = epoch;
}

bool rnet_rb_quorum_note(RnetRbQuorum* q, int seat, uint32_t epoch, const uint32_t* record, bool ready) {
  if (!q || epoch != q->epoch || seat < 0 || seat >= int(RNET_SEATS)) return false;
  const uint32_t bit = 1u << seat;
  if (!(q->expected & bit)) return false;
  for (int k = 0; k < 4; ++k) q->entries[seat][k] = record ? record[k] : 0;
  q->noted |= bit;
  // Readiness only accumulates within an epoch: a later answer from the same seat replaces its
  // words, but with ready false it does not take the bit back.
  if (ready) q->ready |= bit;
  return true;
}

// An empty expected mask counts as complete and as all ready, whereas the view below answers false
// when no seat was noted.
bool rnet_rb_quorum_complete(const RnetRbQuorum* q) { return q && !(q->expected & ~q->noted); }
bool rnet_rb_quorum_all_ready(const RnetRbQuorum* q) { return q && !(q->expected & ~q->ready); }
uint32_t rnet_rb_quorum_missing(const RnetRbQuorum* q) { return q ? q->expected & ~q->noted : 0; }
uint32_t rnet_rb_quorum_not_ready(const RnetRbQuorum* q) { return q ? q->expected & ~q->ready : 0; }

// Suppose seats 0, 1 and 2 hold 5, 7 and 9 for a word and the reference is 5: seat 1 is the first
// to disagree, seat 2 the highest that differs from the reference, so the word becomes 9. Without
// a reference it becomes 5.
bool rnet_rb_quorum_view(const RnetRbQuorum* q, const uint32_t* reference, uint32_t out[4], int* disagreeing) {
  if (disagreeing) *disagreeing = -1;
  if (!q || !out) return false;
  const uint32_t seats = q->expected & q->noted;
  if (!seats) {
    for (int k = 0; k < 4; ++k) out[k] = 0;
    return false;
  }
  const int b = lowest_seat(seats);
  int first = -1;
  for (int k = 0; k < 4; ++k) {
    const uint32_t base = q->entries[b][k];
    bool same = true;
    int differs_from_ref = -1;
    for (int s = 0; s < int(RNET_SEATS); ++s) {
      if (!(seats & (1u << s))) continue;
      const uint32_t v = q->entries[s][k];
      if (v != base) {
        same = false;
        if (first < 0) first = s;
      }
      if (reference && v != reference[k]) differs_from_ref = s;  // ends as the highest
    }
    if (same || !reference)
      out[k] = base;
    else
      out[k] = differs_from_ref >= 0 ? q->entries[differs_from_ref][k] : base;
  }
  if (disagreeing) *disagreeing = first;
  return first < 0;
}

int rnet_rb_quorum_sole_seat(uint32_t mask) {
  // Clearing the lowest set bit leaves 0 for a single bit: 4 & 3 is 0, while 6 & 5 is 4. Zero is
  // turned away first because __builtin_ctz is undefined for it.
  if (!mask || (mask & (mask - 1))) return -1;
  return __builtin_ctz(mask);
}
