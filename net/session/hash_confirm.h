// Two plain records with which the peers of a rollback session agree on
// their simulation state without the transport or the engine knowing what
// is hashed.
//
// Hash confirmation (RnetHashConfirm, rnet_hc_*): per tick, the digest this
// peer computed and the one the peers reported, in 128-entry rings indexed
// by tick modulo 128. A confirmed-through watermark advances over the
// longest unbroken run of ticks, from tick 0 or from a primed tick, on
// which both sides are present and equal; a mismatch or a missing entry
// stops it. With several remote peers (peer_mask not 0) a tick's peer entry
// exists only once every seat of the mask has reported it, and carries the
// lowest seat's digest; the tick does not confirm when they disagreed.
//
// Quorum (RnetRbQuorum, rnet_rb_quorum_*): one record of four words per
// expected seat for one episode epoch, with a ready flag per seat.
//
// Ticks are u32 compared unsigned; seats 0..7. Fixed arrays, no allocation;
// a null record makes every operation do nothing and answer 0 or false.
// The thread that runs the guest and the netplay pump only; no locks.
#pragma once
#include <cstdint>

enum : uint32_t { RNET_HC_RING = 128, RNET_SEATS = 8 };

struct RnetHashConfirm {
  uint32_t local_tick[RNET_HC_RING];
  uint32_t local_digest[RNET_HC_RING];
  uint8_t local_present[RNET_HC_RING];
  uint32_t peer_tick[RNET_HC_RING];
  uint32_t peer_digest[RNET_HC_RING];  // the reference seat's digest when several report
  uint8_t peer_present[RNET_HC_RING];
  uint32_t confirmed_through;
  uint8_t confirmed_valid;
  uint32_t peer_mask;  // 0: one remote peer; else the bit of every remote seat that must report
  uint32_t gather_tick[RNET_HC_RING];
  uint8_t gather_seen[RNET_HC_RING];    // seats that reported gather_tick
  uint8_t peer_disagree[RNET_HC_RING];  // the reporting seats' digests differed
  uint32_t seat_digest[RNET_HC_RING][RNET_SEATS];
};

// Clears everything but peer_mask.
void rnet_hc_reset(RnetHashConfirm* hc);
// Clears like reset; confirmation then resumes at tick + 1.
void rnet_hc_prime_after(RnetHashConfirm* hc, uint32_t tick);
// The same watermark, keeping what is recorded for later ticks (a peer's
// digests that arrived ahead of ours): confirmation goes on from tick + 1
// with them, or reports their mismatch.
void rnet_hc_prime_after_keep(RnetHashConfirm* hc, uint32_t tick);
void rnet_hc_set_peer_mask(RnetHashConfirm* hc, uint32_t mask);  // low 8 bits kept
uint32_t rnet_hc_peer_mask(const RnetHashConfirm* hc);
void rnet_hc_note_local(RnetHashConfirm* hc, uint32_t tick, uint32_t digest);
// The peers' digest in single-peer form.
void rnet_hc_note_peer(RnetHashConfirm* hc, uint32_t tick, uint32_t digest);
// One seat's report (single-peer form while peer_mask is 0; seats above 7
// or outside the mask are ignored otherwise).
void rnet_hc_note_peer_from(RnetHashConfirm* hc, int seat, uint32_t tick, uint32_t digest);
// The watermark when valid, else 0.
uint32_t rnet_hc_resolved_through(const RnetHashConfirm* hc);
// Whether confirmation covers the tick.
bool rnet_hc_confirm_through(const RnetHashConfirm* hc, uint32_t tick);
// The digest recorded for exactly that tick.
bool rnet_hc_local_digest(const RnetHashConfirm* hc, uint32_t tick, uint32_t* out);
bool rnet_hc_peer_digest(const RnetHashConfirm* hc, uint32_t tick, uint32_t* out);
// True when the first unconfirmed tick is present on both sides and forks:
// its tick, our digest and a peer's (when the peers disagree, that of the
// lowest seat whose digest differs from ours). Any output may be null.
bool rnet_hc_peek_mismatch(const RnetHashConfirm* hc, uint32_t* tick, uint32_t* local, uint32_t* peer);
// When the tick after the watermark was recorded on neither side (or was
// overwritten) and every later pair on record agrees, moves the watermark
// to the latest such pair: true when it moved.
bool rnet_hc_heal_stale_gap(RnetHashConfirm* hc);

struct RnetRbQuorum {
  uint32_t expected;  // bit per seat, low 8 bits only
  uint32_t epoch;
  uint32_t noted;     // seats that answered
  uint32_t ready;     // seats that answered ready
  uint32_t entries[RNET_SEATS][4];
};

void rnet_rb_quorum_reset(RnetRbQuorum* q, uint32_t expected_mask, uint32_t epoch);
// Refused (false) for another epoch, a seat above 7 or one not expected;
// stores the four words (zeros for a null record).
bool rnet_rb_quorum_note(RnetRbQuorum* q, int seat, uint32_t epoch, const uint32_t* record, bool ready);
bool rnet_rb_quorum_complete(const RnetRbQuorum* q);
bool rnet_rb_quorum_all_ready(const RnetRbQuorum* q);
uint32_t rnet_rb_quorum_missing(const RnetRbQuorum* q);
uint32_t rnet_rb_quorum_not_ready(const RnetRbQuorum* q);
// The noted seats' view of the four words: true when they all agree. With a
// reference, a word on which they disagree takes the highest seat's value
// that differs from the reference (the lowest seat's when none does);
// without one, the lowest seat's. The first seat found disagreeing with the
// lowest (words in order, seats ascending) goes to *disagreeing, else -1.
bool rnet_rb_quorum_view(const RnetRbQuorum* q, const uint32_t* reference, uint32_t out[4], int* disagreeing);
// The index of the only bit set; -1 for none or several.
int rnet_rb_quorum_sole_seat(uint32_t mask);
