// Hash confirmation and the readiness quorum: where the watermark starts and
// stops, priming, the stale-gap heal and its refusals, several peers
// gathering one tick (a lone report, disagreeing seats, the fork's peer
// digest), ring overwrites, and the quorum's counts, epochs and view.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "net/session/hash_confirm.h"

namespace {

// Feeds per-tick digests from the local side and from peers into a hash record, then checks how
// far the run of matching ticks reaches, which is the watermark. A tick counts once both sides are
// on record and agree, so the order in which the notes arrive matters less than which tick is
// still open. The record is heap-allocated and owned by this wrapper, and each test or table case
// builds its own, so no state passes between them. The quorum tests work the same way on a plain
// struct that has to be reset before its first note.
struct Hc {
  std::unique_ptr<RnetHashConfirm> r{new RnetHashConfirm()};
  RnetHashConfirm* operator->() { return r.get(); }
  RnetHashConfirm* get() { return r.get(); }
  // Notes the local digest first and the peer's second, so a tick completes, or forks, on the
  // second call.
  void both(uint32_t tick, uint32_t local, uint32_t peer) {
    rnet_hc_note_local(get(), tick, local);
    rnet_hc_note_peer(get(), tick, peer);
  }
};

TEST(HashConfirm, NothingConfirmsBeforeTickZeroMatches) {
  Hc hc;
  // Ticks 1 and 2 match but sit beyond the open tick 0, so they are stored without moving
  // anything.
  hc.both(1, 0xAA, 0xAA);
  hc.both(2, 0xBB, 0xBB);
  EXPECT_FALSE(hc->confirmed_valid);
  // A result of 0 is ambiguous: it stands for no watermark at all and also for a watermark at tick
  // 0. confirmed_valid or confirm_through(0) tells the two apart.
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0u);
  EXPECT_FALSE(rnet_hc_confirm_through(hc.get(), 0));
  rnet_hc_note_local(hc.get(), 0, 0x11);
  EXPECT_FALSE(hc->confirmed_valid) << "only one side holds tick 0";
  rnet_hc_note_peer(hc.get(), 0, 0x11);
  // Tick 0 completes the run 0..2 at once.
  EXPECT_TRUE(rnet_hc_confirm_through(hc.get(), 2));
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 2u);
  EXPECT_FALSE(rnet_hc_confirm_through(hc.get(), 3));
}

TEST(HashConfirm, PrimedWatermarkResumesAfterTheTickAndStopsAtAMismatch) {
  Hc hc;
  // 0x1F6 is 1 1111 0110 in binary. Bit 8 falls away and 0xF6 remains, because seats run from 0 to
  // 7.
  rnet_hc_set_peer_mask(hc.get(), 0x1F6);
  rnet_hc_prime_after(hc.get(), 500);
  EXPECT_EQ(rnet_hc_peer_mask(hc.get()), 0xF6u) << "priming keeps the mask, cut to 8 bits";
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 500u);
  // With an empty mask a single plain peer note completes a tick, which the following calls to
  // both() rely on.
  rnet_hc_set_peer_mask(hc.get(), 0);
  hc.both(501, 7, 7);
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 501u);
  EXPECT_FALSE(rnet_hc_confirm_through(hc.get(), 502));

  hc.both(502, 8, 9);  // a fork
  // Tick 503 agrees, yet it cannot be confirmed over the fork at 502. It stays on record and is
  // picked up later.
  hc.both(503, 1, 1);
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 501u);
  uint32_t tick = 0, mine = 0, theirs = 0;
  ASSERT_TRUE(rnet_hc_peek_mismatch(hc.get(), &tick, &mine, &theirs));
  EXPECT_EQ(tick, 502u);
  EXPECT_EQ(mine, 8u);
  EXPECT_EQ(theirs, 9u);
  // A peer report that mends the tick lets the run through.
  rnet_hc_note_peer(hc.get(), 502, 8);
  // The second note for 502 replaces 9 with 8. The walk then goes on through 503, which was
  // already waiting, so one note moves the watermark by two ticks.
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 503u);
  // The out pointers may be null when the caller wants just the yes or no.
  EXPECT_FALSE(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr));

  // Reset clears the watermark but keeps the mask.
  rnet_hc_set_peer_mask(hc.get(), 0b110);
  rnet_hc_reset(hc.get());
  EXPECT_FALSE(hc->confirmed_valid);
  EXPECT_EQ(rnet_hc_peer_mask(hc.get()), 0b110u);
  uint32_t d = 0;
  // Tick 503 held a local digest before the reset, so a false here shows that the ring was emptied
  // along with the watermark.
  EXPECT_FALSE(rnet_hc_local_digest(hc.get(), 503, &d));
}

TEST(HashConfirm, TheLastTickEndsTheWalk) {
  Hc hc;
  // The next open tick is 0xFFFFFFFF, the largest a uint32_t holds. Adding one to it gives 0.
  rnet_hc_prime_after(hc.get(), 0xFFFFFFFEu);
  hc.both(0xFFFFFFFFu, 3, 3);
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0xFFFFFFFFu);
  // A matching pair at tick 0 is the bait: a walk that stepped past the maximum would wrap round
  // and find it.
  hc.both(0, 4, 4);  // no wrap past the last tick
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0xFFFFFFFFu);
  EXPECT_FALSE(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr));
  EXPECT_FALSE(rnet_hc_heal_stale_gap(hc.get()));
}

// Every case has ticks 10 and 12 matching and starts after 9, so the watermark waits at 10 for
// tick 11. The gap is skipped when neither side holds 11 and no later fork is on record. If one
// side does hold 11, the other report could still arrive and disagree, so skipping it might hide a
// fork.
TEST(HashConfirm, HealingAStaleGap) {
  struct Case {
    const char* what;
    bool local_11, peer_11;
    bool fork_at_13;
    bool heals;
    uint32_t through;
  } cases[] = {
      {"11 missing on both sides", false, false, false, true, 12},
      {"11 only locally", true, false, false, false, 10},
      {"11 only at the peer", false, true, false, false, 10},
      {"a fork on record at 13", false, false, true, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hc hc;
    rnet_hc_prime_after(hc.get(), 9);
    hc.both(10, 0x10, 0x10);
    hc.both(12, 0x12, 0x12);
    if (c.local_11) rnet_hc_note_local(hc.get(), 11, 0x11);
    if (c.peer_11) rnet_hc_note_peer(hc.get(), 11, 0x11);
    // The fork lies beyond the matching tick 12, and still the heal refuses to move even as far as
    // 12.
    if (c.fork_at_13) hc.both(13, 0x13, 0x31);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 10u) << "the watermark stops at the gap";
    EXPECT_EQ(rnet_hc_heal_stale_gap(hc.get()), c.heals);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), c.through);
  }
}

// An entry is reused by the tick 128 later: 1 + 128 = 129. The loop notes 128 ticks in a row, 2 to
// 129, so the whole ring is filled once and what the entry of tick 1 might have held is gone.
TEST(HashConfirm, ARingLapOverwritesAndHealingJumpsPastIt) {
  Hc hc;
  rnet_hc_prime_after(hc.get(), 0);
  // Tick 1 never arrives; by tick 129 its entry holds 129 instead.
  for (uint32_t t = 2; t <= 129; ++t) hc.both(t, t * 3, t * 3);
  uint32_t d = 0;
  EXPECT_FALSE(rnet_hc_local_digest(hc.get(), 1, &d));
  ASSERT_TRUE(rnet_hc_local_digest(hc.get(), 129, &d));
  EXPECT_EQ(d, 129u * 3);
  EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 1, &d));
  // Tick 2 is the oldest one still held; tick 130 would take its entry.
  EXPECT_TRUE(rnet_hc_peer_digest(hc.get(), 2, &d));
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0u);
  EXPECT_TRUE(rnet_hc_heal_stale_gap(hc.get()));
  // Priming after 0 left tick 1 open. The heal passes over it, and the unbroken run from 2 carries
  // the watermark to 129.
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 129u);
  EXPECT_FALSE(rnet_hc_heal_stale_gap(hc.get())) << "nothing later on record";
}

TEST(HashConfirm, SeveralPeersGatherATick) {
  Hc hc;
  // 0b110 names seats 1 and 2, so a tick needs both reports before it has a peer digest.
  rnet_hc_set_peer_mask(hc.get(), 0b110);
  rnet_hc_prime_after(hc.get(), 99);
  rnet_hc_note_local(hc.get(), 100, 0xAB);

  rnet_hc_note_peer_from(hc.get(), 1, 100, 0xAB);
  EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 100, nullptr)) << "seat 2 has not reported";
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 99u);
  rnet_hc_note_peer_from(hc.get(), 0, 100, 0xAB);  // not a remote seat of the mask
  // Seat 0 has no bit in the mask and seat 9 is beyond its eight bits. Neither report may stand in
  // for seat 2.
  rnet_hc_note_peer_from(hc.get(), 9, 100, 0xAB);
  EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 100, nullptr));

  // Seat 2 disagrees although seat 1 matches us: a fork, with seat 2's digest.
  rnet_hc_note_peer_from(hc.get(), 2, 100, 0xCD);
  uint32_t peer = 0;
  ASSERT_TRUE(rnet_hc_peer_digest(hc.get(), 100, &peer));
  EXPECT_EQ(peer, 0xABu) << "the peer entry carries the lowest seat's digest";
  // The peer entry equals our own 0xAB, yet the tick stays open. Comparing the local and peer
  // digests is therefore not enough to find a fork among several seats; peek_mismatch gives the
  // digest that really differs, 0xCD.
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 99u);
  uint32_t tick = 0, mine = 0, theirs = 0;
  ASSERT_TRUE(rnet_hc_peek_mismatch(hc.get(), &tick, &mine, &theirs));
  EXPECT_EQ(tick, 100u);
  EXPECT_EQ(mine, 0xABu);
  EXPECT_EQ(theirs, 0xCDu);

  // Seat 2 reports again, agreeing: the tick confirms.
  rnet_hc_note_peer_from(hc.get(), 2, 100, 0xAB);
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 100u);

  // Both seats agree with each other but not with us: the reference is theirs.
  rnet_hc_note_local(hc.get(), 101, 1);
  // Seat 2 reports before seat 1 here, so completion cannot depend on the order of the seats.
  rnet_hc_note_peer_from(hc.get(), 2, 101, 5);
  rnet_hc_note_peer_from(hc.get(), 1, 101, 5);
  ASSERT_TRUE(rnet_hc_peek_mismatch(hc.get(), &tick, &mine, &theirs));
  EXPECT_EQ(theirs, 5u);

  // A half-gathered tick is dropped when a tick 128 later lands in its entry.
  rnet_hc_note_peer_from(hc.get(), 1, 102, 7);
  // 230 is 102 + 128, the same ring entry. Seat 2's late report for 102 then finds nothing of seat
  // 1's to join, so the tick stays incomplete.
  rnet_hc_note_peer_from(hc.get(), 2, 230, 7);
  rnet_hc_note_peer_from(hc.get(), 2, 102, 7);
  EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 102, nullptr)) << "seat 1's report went with the lap";
}

TEST(HashConfirm, ANullRecordDoesNothing) {
  rnet_hc_reset(nullptr);
  rnet_hc_note_local(nullptr, 1, 1);
  rnet_hc_note_peer_from(nullptr, 1, 1, 1);
  EXPECT_EQ(rnet_hc_resolved_through(nullptr), 0u);
  EXPECT_FALSE(rnet_hc_confirm_through(nullptr, 0));
  EXPECT_FALSE(rnet_hc_peek_mismatch(nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(rnet_hc_heal_stale_gap(nullptr));
  // A null quorum is not complete, unlike a quorum that expects nobody.
  EXPECT_FALSE(rnet_rb_quorum_complete(nullptr));
  EXPECT_FALSE(rnet_rb_quorum_note(nullptr, 0, 0, nullptr, true));
}

TEST(Quorum, CountsSeatsOfOneEpoch) {
  // The struct starts uninitialised, so the reset has to come before any other call reads it.
  RnetRbQuorum q;
  rnet_rb_quorum_reset(&q, 0, 7);
  EXPECT_TRUE(rnet_rb_quorum_complete(&q)) << "nobody expected: complete at once";
  EXPECT_TRUE(rnet_rb_quorum_all_ready(&q));

  rnet_rb_quorum_reset(&q, 0x10D, 3);  // seats 0, 2, 3 (bit 8 is cut)
  EXPECT_EQ(q.expected, 0x0Du);
  const uint32_t rec[4] = {1, 2, 3, 4};
  EXPECT_FALSE(rnet_rb_quorum_note(&q, 0, 4, rec, true)) << "another epoch";
  EXPECT_FALSE(rnet_rb_quorum_note(&q, 1, 3, rec, true)) << "not expected";
  EXPECT_FALSE(rnet_rb_quorum_note(&q, 8, 3, rec, true));
  EXPECT_FALSE(rnet_rb_quorum_note(&q, -1, 3, rec, true));
  // The four refused notes left no trace: seats 0, 2 and 3 are still missing, 1 + 4 + 8 = 0x0D.
  EXPECT_EQ(rnet_rb_quorum_missing(&q), 0x0Du);

  EXPECT_TRUE(rnet_rb_quorum_note(&q, 0, 3, rec, true));
  // A seat that reports itself not ready still counts as having reported. Completeness and
  // readiness are separate questions, which is why the quorum later is complete but not all ready.
  EXPECT_TRUE(rnet_rb_quorum_note(&q, 2, 3, nullptr, false));
  EXPECT_FALSE(rnet_rb_quorum_complete(&q));
  EXPECT_EQ(rnet_rb_quorum_missing(&q), 0x08u);
  EXPECT_TRUE(rnet_rb_quorum_note(&q, 3, 3, rec, false));
  EXPECT_TRUE(rnet_rb_quorum_complete(&q));
  EXPECT_FALSE(rnet_rb_quorum_all_ready(&q));
  // Seats 2 and 3 reported false, giving 4 + 8 = 0x0C.
  EXPECT_EQ(rnet_rb_quorum_not_ready(&q), 0x0Cu);
  EXPECT_EQ(q.entries[2][0], 0u) << "a null record is four zeros";
}

// A seat number comes back only when exactly one bit is set; an empty mask and a mask with several
// bits both give -1.
TEST(Quorum, SoleSeat) {
  const struct {
    uint32_t mask;
    int seat;
  } cases[] = {{0, -1}, {0b1, 0}, {0b100, 2}, {0b110, -1}, {0x80, 7}, {0xFF, -1}};
  for (const auto& c : cases) EXPECT_EQ(rnet_rb_quorum_sole_seat(c.mask), c.seat) << c.mask;
}

TEST(Quorum, TheViewOfTheNotedSeats) {
  // Builds a quorum in epoch 1 and notes the listed seats as ready. The epoch in both calls has to
  // match, or the notes would be refused.
  auto make = [](uint32_t expected, std::initializer_list<std::pair<int, std::array<uint32_t, 4>>> seats) {
    RnetRbQuorum q;
    rnet_rb_quorum_reset(&q, expected, 1);
    for (const auto& s : seats) rnet_rb_quorum_note(&q, s.first, 1, s.second.data(), true);
    return q;
  };
  uint32_t out[4];
  int seat = 99;

  RnetRbQuorum empty = make(0b11, {});
  EXPECT_FALSE(rnet_rb_quorum_view(&empty, nullptr, out, &seat));
  // The 99 set beforehand shows that the seat is written even when the view fails. The words are
  // zeroed too, so a caller never reads leftovers.
  EXPECT_EQ(seat, -1);
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0u);

  // Everyone agrees with each other and with the reference.
  RnetRbQuorum same = make(0b111, {{0, {1, 2, 3, 4}}, {1, {1, 2, 3, 4}}, {2, {1, 2, 3, 4}}});
  const uint32_t ref[4] = {1, 2, 3, 4};
  EXPECT_TRUE(rnet_rb_quorum_view(&same, ref, out, &seat));
  EXPECT_EQ(seat, -1);
  EXPECT_EQ(std::memcmp(out, ref, sizeof out), 0);

  // Seats 1..3 noted; word 1 split three ways, word 3 split with one value
  // equal to the reference.
  RnetRbQuorum split = make(0b1110, {{1, {5, 6, 7, 8}}, {2, {5, 9, 7, 8}}, {3, {5, 10, 7, 1}}});
  const uint32_t ref2[4] = {5, 6, 7, 8};
  EXPECT_FALSE(rnet_rb_quorum_view(&split, ref2, out, &seat));
  // Seat 2 differs from seat 1 in word 1, 9 against 6. Seat 3 differs as well but comes later.
  EXPECT_EQ(seat, 2) << "the first seat differing from seat 1, words in order";
  EXPECT_EQ(out[0], 5u);
  // Against the reference value 6, seats 2 and 3 differ with 9 and 10, and seat 3 wins. In word 3
  // seat 3 alone differs, so its 1 is reported instead of the 8.
  EXPECT_EQ(out[1], 10u) << "the highest seat that differs from the reference";
  EXPECT_EQ(out[2], 7u);
  EXPECT_EQ(out[3], 1u);
  // Without a reference the lowest noted seat speaks.
  EXPECT_FALSE(rnet_rb_quorum_view(&split, nullptr, out, nullptr));
  EXPECT_EQ(out[1], 6u);
  EXPECT_EQ(out[3], 8u);
}

}  // namespace
