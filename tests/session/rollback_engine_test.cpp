// The rollback engine and the input history: the configuration clamps and
// creation refusals, sealing (the window's edge, remote predictions left
// out, the local seat sealed as it is), extension back into replay, merging
// a peer's rows (a guess never replaces real input), authority and
// completeness, resolved-through, the light-tip rule, target suggestion at
// the top of the tick range, the event ring, and the history's slots and
// predictions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>

#include "net/session/rollback_engine.h"

namespace {

// The host's rows: what get_input_row answers per (seat, tick).
struct Host {
  // Keyed by seat and tick. A pair without an entry makes op_row return false, which is how a test
  // says the host has nothing for that tick.
  std::map<std::pair<int, uint32_t>, RnetInputRow> rows;
  // Counts lookups whether they hit or miss, so a test can tell how often sealing asked the host.
  int calls = 0;
  void set(int seat, uint32_t tick, uint16_t buttons, uint8_t predicted) {
    RnetInputRow r = {};
    r.tick = 0xDEAD;  // the engine forces the tick
    r.buttons = buttons;
    r.stick_x = int8_t(seat * 10);
    r.predicted = predicted;
    r.present = 1;
    rows[{seat, tick}] = r;
  }
};

// These two stubs do no work, and the tests move the phase by hand instead. They exist because
// creation refuses a null load_state or advance_sim.
int op_load(void*, uint32_t) { return 0; }
int op_advance(void*) { return 0; }
// On a miss the row is left untouched and the return value alone says so. The count goes up before
// the lookup, so misses are counted too.
bool op_row(void* user, int seat, uint32_t tick, RnetInputRow* out) {
  Host* h = static_cast<Host*>(user);
  ++h->calls;
  auto it = h->rows.find({seat, tick});
  if (it == h->rows.end()) return false;
  *out = it->second;
  return true;
}

// The table keeps a bare pointer to the Host, so the Host has to outlive the engine made from it.
RnetRbHostOps ops_for(Host* h) {
  RnetRbHostOps ops = {};
  ops.user = h;
  ops.load_state = op_load;
  ops.advance_sim = op_advance;
  ops.get_input_row = op_row;
  return ops;
}

// The window and the slack stay 0 here, which creation turns into 64 ticks and, because the runway
// is not 0, a slack of 2. Tests that expect a 64-tick limit or a suggested target two ticks ahead
// rely on this.
RnetRbConfig config(uint32_t seats, uint32_t local) {
  RnetRbConfig c = {};
  c.seat_count = seats;
  c.local_seat = local;
  c.tip_runway = 24;
  c.light_tip_max_depth = 24;
  return c;
}

// Owns one engine and the host it calls back into. The engine holds the address of the host
// member, so an Engine has to stay where it was built; the destructor body destroys rb while host
// is still alive.
struct Engine {
  Host host;
  RnetRb* rb = nullptr;
  explicit Engine(RnetRbConfig c = config(2, 0)) {
    const RnetRbHostOps ops = ops_for(&host);
    rb = rnet_rb_create(&c, &ops);
  }
  ~Engine() { rnet_rb_destroy(rb); }
  // Opens an episode whose mismatch tick equals its load tick and leaves it in the sealing phase.
  // It seals nothing: a test calls rnet_rb_seal_inputs next, with the same load and target.
  void begin(uint32_t epoch, uint32_t load, uint32_t target, uint8_t from_peer = 0) {
    RnetRbEpisode e = {};
    e.epoch_id = epoch;
    e.mismatch_tick = load;
    e.load_tick = load;
    e.target_tick = target;
    e.corrected_seat = -1;
    e.from_peer_notify = from_peer;
    rnet_rb_begin_episode(rb, &e);
  }
};

// Each table row gives raw settings and what the engine keeps of them. Seat counts 0 and 9 become
// 2 and 8, windows 0 and 65 become 64, depths 0 and 33 become 16 and 32, and a runway of 40
// becomes 32. The slack depends on the runway: 0 becomes 2 when there is a runway and stays 0
// without one, 9 becomes 8, and 0xFFFFFFFF means none.
TEST(RollbackEngine, CreationClampsItsConfigurationAndRefusesWhatCannotWork) {
  struct Case {
    uint32_t seats, local, window, runway, slack, depth;
    bool created;
    uint32_t want_seats, want_window, want_runway, want_slack, want_depth;
    // A local seat equal to the seat count makes an observer, as with seats 2 and local 2. One
    // more, local 3, is refused.
    bool observer;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, true, 2, 64, 0, 0, 16, false},
      {9, 1, 65, 0, 0, 33, true, 8, 64, 0, 0, 32, false},
      {2, 3, 10, 0, 0, 0, false, 0, 0, 0, 0, 0, false},
      {2, 2, 10, 0, 0, 0, true, 2, 10, 0, 0, 16, true},
      {2, 0, 64, 40, 0, 8, true, 2, 64, 32, 2, 8, false},
      {2, 0, 64, 0, 0, 8, true, 2, 64, 0, 0, 8, false},
      {2, 0, 64, 24, 0xFFFFFFFFu, 8, true, 2, 64, 24, 0, 8, false},
      {2, 0, 64, 24, 9, 8, true, 2, 64, 24, 8, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seats " << c.seats << " local " << c.local << " runway " << c.runway
                                    << " slack " << c.slack);
    Host host;
    RnetRbConfig cfg = {};
    cfg.seat_count = c.seats;
    cfg.local_seat = c.local;
    cfg.history_window = c.window;
    cfg.tip_runway = c.runway;
    cfg.tip_seal_slack = c.slack;
    cfg.light_tip_max_depth = c.depth;
    const RnetRbHostOps ops = ops_for(&host);
    RnetRb* rb = rnet_rb_create(&cfg, &ops);
    ASSERT_EQ(rb != nullptr, c.created);
    // A refused row has no engine to read, and its want columns are just filler.
    if (!rb) continue;
    EXPECT_EQ(rb->cfg.seat_count, c.want_seats);
    EXPECT_EQ(rb->cfg.history_window, c.want_window);
    EXPECT_EQ(rnet_rb_get_tip_runway(rb), c.want_runway);
    EXPECT_EQ(rnet_rb_get_tip_seal_slack(rb), c.want_slack);
    EXPECT_EQ(rnet_rb_get_light_tip_max_depth(rb), c.want_depth);
    EXPECT_EQ(rnet_rb_is_observer(rb), c.observer);
    EXPECT_EQ(rnet_rb_get_phase(rb), RNET_RB_IDLE);
    EXPECT_EQ(rnet_rb_get_corrected_slot(rb), -1);
    rnet_rb_destroy(rb);
  }

  Host host;
  RnetRbConfig cfg = config(2, 0);
  RnetRbHostOps ops = ops_for(&host);
  EXPECT_EQ(rnet_rb_create(nullptr, &ops), nullptr);
  EXPECT_EQ(rnet_rb_create(&cfg, nullptr), nullptr);
  // One required slot is nulled per pass in a fresh copy of the table, so a refusal can be pinned
  // on that slot.
  for (int slot = 0; slot < 3; ++slot) {
    RnetRbHostOps missing = ops;
    if (slot == 0) missing.load_state = nullptr;
    if (slot == 1) missing.advance_sim = nullptr;
    if (slot == 2) missing.get_input_row = nullptr;
    EXPECT_EQ(rnet_rb_create(&cfg, &missing), nullptr) << "required slot " << slot;
  }
  // A null engine answers the neutral values.
  EXPECT_EQ(rnet_rb_get_light_tip_max_depth(nullptr), 16u);
  EXPECT_EQ(rnet_rb_get_corrected_slot(nullptr), -1);
  EXPECT_FALSE(rnet_rb_extend_target(nullptr, 1));
  EXPECT_EQ(rnet_rb_get_sealed_frame(nullptr, 0, 0, nullptr), 0);
}

// Three seats with seat 1 local, over the span 100..110. Remote seats 0 and 2 get a mix of real,
// predicted and absent rows, and the local seat has one predicted row, so the reads below show
// which kinds are sealed for whom.
TEST(RollbackEngine, SealingTakesRealRemoteRowsAndTheLocalSeatAsItIs) {
  Engine e(config(3, 1));
  ASSERT_NE(e.rb, nullptr);
  // The buttons carry the tick, so a row sealed at the wrong index would show in its value.
  for (uint32_t t = 100; t <= 110; ++t) {
    e.host.set(0, t, uint16_t(0x1000 + t), 0);
    e.host.set(1, t, uint16_t(0x2000 + t), t == 105);  // local seat, one tick predicted
  }
  e.host.set(0, 104, 0x0BAD, 1);  // a remote prediction
  e.host.rows.erase({2, 103});    // seat 2: nothing for 103, predicted elsewhere
  // Odd ticks of seat 2 are predicted and even ones real, which is why 100 is sealed below and 101
  // is not.
  for (uint32_t t = 100; t <= 110; ++t)
    if (t != 103) e.host.set(2, t, 0x3000, t % 2);

  // The shift binds first, so this is epoch 57: counter 7 in the upper bits and seat 1 in the low
  // three.
  e.begin(7 << 3 | 1, 100, 110);
  EXPECT_EQ(rnet_rb_get_phase(e.rb), RNET_RB_SEALING);
  rnet_rb_seal_inputs(e.rb, 100, 110);
  ASSERT_TRUE(rnet_rb_inputs_sealed(e.rb));
  EXPECT_EQ(rnet_rb_get_seal_span(e.rb), 11u);
  EXPECT_EQ(rnet_rb_get_seal_base_tick(e.rb), 100u);
  EXPECT_EQ(rnet_rb_get_target_tick(e.rb), 110u);

  RnetInputRow row;
  // A return of 0 means no sealed input at that tick, yet the row is still filled in: its tick
  // reads 104 on the next line.
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 0, 104, &row), 0) << "a remote guess is not sealed";
  EXPECT_EQ(row.tick, 104u);
  EXPECT_FALSE(rnet_rb_seat_row_authoritative(e.rb, 0, 104));
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 0, 106, &row), 1);
  EXPECT_EQ(row.tick, 106u) << "the tick is the span's, whatever the host wrote";
  EXPECT_EQ(row.buttons, 0x1000 + 106);
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(e.rb, 0, 106));
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 1, 105, &row), 1) << "the local seat is sealed even when predicted";
  EXPECT_EQ(row.predicted, 1);
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(e.rb, 1, 105));
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 2, 103, &row), 0);
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 2, 100, &row), 1);
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 2, 101, &row), 0);
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 0, 111, &row), 0) << "outside the span";
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 8, 100, &row), 0);
  // Seat 0 lacks tick 104 and seat 2 lacks 103 and its odd ticks. One gap in one remote seat is
  // enough to keep this false.
  EXPECT_FALSE(rnet_rb_all_peer_seal_rows_complete(e.rb));
  // Bits 0 and 2: three seats without the local seat 1.
  EXPECT_EQ(rnet_rb_expected_peer_mask(&e.rb->cfg), 0x5u);
  // Eleven ticks times three seats. The count is taken after the reads above, so those were
  // answered from the sealed copy without asking the host again.
  EXPECT_EQ(e.host.calls, 33) << "span x seats host calls";
}

TEST(RollbackEngine, TheSealedSpanStopsShortOfTheHistoryWindow) {
  Engine e(config(2, 0));
  // From 100 to 163 is 64 ticks with both ends counted, the largest span the default window takes.
  e.begin(1, 100, 163);
  rnet_rb_seal_inputs(e.rb, 100, 163);
  // The host has no rows at all here. Sealed means that the span is set up, not that the peers'
  // input is in it.
  EXPECT_TRUE(rnet_rb_inputs_sealed(e.rb));
  EXPECT_EQ(rnet_rb_get_seal_span(e.rb), 64u);
  EXPECT_FALSE(rnet_rb_all_peer_seal_rows_complete(e.rb)) << "seat 1 sent nothing yet";
  // One tick more makes 65. The refusal also drops the span sealed before it, so the engine is
  // left with none rather than with the old one.
  rnet_rb_seal_inputs(e.rb, 100, 164);
  EXPECT_FALSE(rnet_rb_inputs_sealed(e.rb));
  EXPECT_EQ(rnet_rb_get_seal_span(e.rb), 0u);
  rnet_rb_seal_inputs(e.rb, 100, 99);
  EXPECT_FALSE(rnet_rb_inputs_sealed(e.rb)) << "a reversed range";
  // A span across the top of the tick range is an ordinary span.
  rnet_rb_seal_inputs(e.rb, 0xFFFFFFF0u, 0xFFFFFFFFu);
  EXPECT_TRUE(rnet_rb_inputs_sealed(e.rb));
  // The span is sixteen ticks and ends on the largest tick. A loop that ran while t <= target
  // would not end there, because t wraps to 0, and 0 must not count as inside.
  EXPECT_TRUE(rnet_rb_tick_in_sealed_span(e.rb, 0xFFFFFFFFu));
  EXPECT_FALSE(rnet_rb_tick_in_sealed_span(e.rb, 0));
}

// Extension can be asked about without side effects or carried out, and carrying it out moves the
// phase to Replay even when the target does not grow.
TEST(RollbackEngine, ExtensionSealsTheNewTicksAndSendsVerifyBackToReplay) {
  Engine e(config(2, 0));
  for (uint32_t t = 10; t <= 30; ++t) {
    e.host.set(0, t, 0x1111, 0);
    e.host.set(1, t, 0x2222, 0);
  }
  EXPECT_FALSE(rnet_rb_extend_target(e.rb, 20)) << "idle";
  e.begin(1, 10, 15);
  rnet_rb_seal_inputs(e.rb, 10, 15);
  rnet_rb_set_phase(e.rb, RNET_RB_VERIFY);
  EXPECT_TRUE(rnet_rb_can_extend_target(e.rb, 12));
  EXPECT_EQ(rnet_rb_get_phase(e.rb), RNET_RB_VERIFY) << "asking changes nothing";
  // A target of 15 is already covered, so the call succeeds and the span stays at 6 ticks, 10..15.
  // The phase still goes back to Replay.
  EXPECT_TRUE(rnet_rb_extend_target(e.rb, 15)) << "not past the target";
  EXPECT_EQ(rnet_rb_get_phase(e.rb), RNET_RB_REPLAY);
  EXPECT_EQ(rnet_rb_get_seal_span(e.rb), 6u);

  rnet_rb_set_phase(e.rb, RNET_RB_VERIFY);
  // The new ticks 16..20 are read from the host at this moment, which is why the host was given
  // rows up to 30 beforehand. The span becomes 10..20, 11 ticks.
  EXPECT_TRUE(rnet_rb_extend_target(e.rb, 20));
  EXPECT_EQ(rnet_rb_get_phase(e.rb), RNET_RB_REPLAY);
  EXPECT_EQ(rnet_rb_get_target_tick(e.rb), 20u);
  EXPECT_EQ(rnet_rb_get_seal_span(e.rb), 11u);
  RnetInputRow row;
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 1, 19, &row), 1);
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(e.rb, 1, 19)) << "new remote rows carry their bits";
  EXPECT_TRUE(rnet_rb_peer_seal_rows_complete(e.rb, 1));

  // Loading at 10, a target of 74 would need 65 ticks, while 73 needs exactly 64.
  EXPECT_FALSE(rnet_rb_extend_target(e.rb, 10 + 64)) << "past the window";
  EXPECT_TRUE(rnet_rb_can_extend_target(e.rb, 10 + 63));
  // Target 21 is well inside the window, so the phase alone causes these refusals.
  for (uint32_t phase : {RNET_RB_MATCHED, RNET_RB_ABORTED}) {
    rnet_rb_set_phase(e.rb, phase);
    EXPECT_FALSE(rnet_rb_can_extend_target(e.rb, 21)) << "phase " << phase;
  }
}

// Seat 0 is local and seat 1 is the peer. The host has one real row for seat 1, at tick 52, and
// the peer's message carries a predicted row for that same tick, so the merge has to choose
// between them.
TEST(RollbackEngine, MergingAPeersRowsMarksThemAndKeepsRealInputOverItsGuesses) {
  Engine e(config(2, 0));
  // Rows run to 60 although the first span ends at 55, so the later extension to 57 finds local
  // input to seal.
  for (uint32_t t = 50; t <= 60; ++t) e.host.set(0, t, 0x0F0F, 0);
  e.host.set(1, 52, 0x5252, 0);  // the one real row we hold for seat 1
  e.begin(9, 50, 55);
  rnet_rb_seal_inputs(e.rb, 50, 55);

  // The ticks stay 0 in these rows. The engine places a row by base plus index, so the last one
  // comes back as tick 55.
  RnetInputRow in[6] = {};
  for (int k = 0; k < 6; ++k) {
    in[k].present = 1;
    in[k].buttons = uint16_t(0x7000 + k);
    in[k].predicted = k == 2;  // the peer guessed its own row at 52? it sends what it sealed
  }
  // Refusals first: nothing changes.
  EXPECT_FALSE(rnet_rb_apply_peer_seal_rows(e.rb, 8, 50, 55, 1, 0, in, 6)) << "another epoch";
  EXPECT_FALSE(rnet_rb_apply_peer_seal_rows(e.rb, 9, 49, 55, 1, 0, in, 6)) << "another base";
  EXPECT_FALSE(rnet_rb_apply_peer_seal_rows(e.rb, 9, 50, 54, 1, 0, in, 6)) << "a stale target";
  EXPECT_FALSE(rnet_rb_apply_peer_seal_rows(e.rb, 9, 50, 55, 8, 0, in, 6)) << "a seat past 7";
  EXPECT_FALSE(rnet_rb_apply_peer_seal_rows(e.rb, 9, 50, 50 + 64, 1, 0, in, 6)) << "beyond the window";
  // None of the refused messages left part of its rows behind.
  EXPECT_FALSE(rnet_rb_peer_seal_rows_complete(e.rb, 1));
  EXPECT_TRUE(rnet_rb_apply_peer_seal_rows(e.rb, 9, 50, 55, 1, 0, in, 0)) << "no rows is accepted";

  ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(e.rb, 9, 50, 55, 1, 0, in, 6));
  RnetInputRow row;
  ASSERT_EQ(rnet_rb_get_sealed_frame(e.rb, 1, 52, &row), 1);
  EXPECT_EQ(row.buttons, 0x5252) << "our real row stays";
  EXPECT_EQ(row.predicted, 0);
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(e.rb, 1, 52)) << "yet the index is marked";
  ASSERT_EQ(rnet_rb_get_sealed_frame(e.rb, 1, 55, &row), 1);
  EXPECT_EQ(row.buttons, 0x7005);
  EXPECT_EQ(row.tick, 55u);
  EXPECT_TRUE(rnet_rb_all_peer_seal_rows_complete(e.rb));

  // A newer target extends first, then the rows land after the old span.
  RnetInputRow more[2] = {};
  more[0].present = more[1].present = 1;
  more[1].buttons = 0x5757;
  // The first row index is 6, just after the old span 50..55, so the two rows land on ticks 56 and
  // 57.
  ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(e.rb, 9, 50, 57, 1, 6, more, 2));
  EXPECT_EQ(rnet_rb_get_target_tick(e.rb), 57u);
  ASSERT_EQ(rnet_rb_get_sealed_frame(e.rb, 1, 57, &row), 1);
  EXPECT_EQ(row.buttons, 0x5757);
  EXPECT_TRUE(rnet_rb_all_peer_seal_rows_complete(e.rb));

  // Rows claiming our own seat fill nothing we hold for real.
  RnetInputRow forged[1] = {};
  forged[0].present = 1;
  forged[0].buttons = 0x0000;
  // The message is accepted, but the sealed row for our seat keeps its buttons.
  ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(e.rb, 9, 50, 57, 0, 0, forged, 1));
  ASSERT_EQ(rnet_rb_get_sealed_frame(e.rb, 0, 50, &row), 1);
  EXPECT_EQ(row.buttons, 0x0F0F);

  RnetInputRow out[24];
  // Starts at a value no chunk can have, so the check shows that the call wrote the count.
  uint32_t n = 99;
  // The span is 50..57 by now, so index 5 leaves ticks 55, 56 and 57. Index 8, one past the end,
  // is still a valid question with zero rows as its answer.
  ASSERT_TRUE(rnet_rb_export_seal_rows_chunk(e.rb, 0, 5, 24, out, &n));
  EXPECT_EQ(n, 3u) << "span 8, from index 5";
  EXPECT_EQ(out[0].tick, 55u);
  ASSERT_TRUE(rnet_rb_export_seal_rows_chunk(e.rb, 0, 8, 24, out, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(rnet_rb_export_seal_rows_chunk(e.rb, 8, 0, 24, out, &n));
  EXPECT_FALSE(rnet_rb_export_seal_rows_chunk(e.rb, 0, 0, 24, out, nullptr));
}

// The span is sealed while the host is empty and the host's rows come afterwards. Only a resign
// makes the engine read them, and then only for the seat and ticks it names.
TEST(RollbackEngine, ResigningOneSeatRereadsItsRowsWithinTheRange) {
  Engine e(config(2, 0));
  e.begin(1, 10, 20);
  rnet_rb_seal_inputs(e.rb, 10, 20);
  EXPECT_FALSE(rnet_rb_peer_seal_rows_complete(e.rb, 1));
  for (uint32_t t = 10; t <= 20; ++t) e.host.set(1, t, 0x4444, t == 15);
  e.host.set(0, 12, 0x1212, 1);
  EXPECT_FALSE(rnet_rb_resign_slot_range(e.rb, 1, 12, 11)) << "reversed";
  EXPECT_FALSE(rnet_rb_resign_slot_range(e.rb, 8, 10, 20));
  ASSERT_TRUE(rnet_rb_resign_slot_range(e.rb, 1, 12, 16));
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(e.rb, 1, 14));
  EXPECT_FALSE(rnet_rb_seat_row_authoritative(e.rb, 1, 15)) << "still a guess";
  // The host has a real row for 17 by now, but the resign stopped at 16.
  EXPECT_FALSE(rnet_rb_seat_row_authoritative(e.rb, 1, 17)) << "outside the range";
  ASSERT_TRUE(rnet_rb_resign_slot_range(e.rb, 0, 12, 12));
  RnetInputRow row;
  EXPECT_EQ(rnet_rb_get_sealed_frame(e.rb, 0, 12, &row), 1) << "our own seat, predicted or not";
  EXPECT_EQ(row.buttons, 0x1212);
}

// Follows one number through hold, convergence, demotion, match and reset. Entering the hold sets
// it to the target 30, a demotion takes it to 20, and the match brings it back to 30.
TEST(RollbackEngine, ResolvedThroughMovesOnlyByItsRulesAndSurvivesReset) {
  Engine e(config(2, 0));
  e.begin(1, 10, 30);
  rnet_rb_seal_inputs(e.rb, 10, 30);
  EXPECT_FALSE(rnet_rb_enter_tip_hold(e.rb)) << "only from Verify";
  rnet_rb_set_phase(e.rb, RNET_RB_VERIFY);
  ASSERT_TRUE(rnet_rb_enter_tip_hold(e.rb));
  EXPECT_TRUE(rnet_rb_is_tip_holding(e.rb));
  EXPECT_EQ(rnet_rb_resolved_through(e.rb), 30u);
  rnet_rb_set_peer_convergence(e.rb, 25);
  EXPECT_EQ(rnet_rb_resolved_through(e.rb), 30u) << "convergence only raises";
  rnet_rb_demote_resolved_through(e.rb, 40);
  EXPECT_EQ(rnet_rb_resolved_through(e.rb), 30u) << "demotion only lowers";
  rnet_rb_demote_resolved_through(e.rb, 20);
  EXPECT_EQ(rnet_rb_resolved_through(e.rb), 20u);
  // Leaves the hold for Verify, so the episode counts as running again and can still match.
  rnet_rb_on_post_diverge(e.rb);
  EXPECT_EQ(rnet_rb_get_phase(e.rb), RNET_RB_VERIFY);
  EXPECT_TRUE(rnet_rb_is_resimulating(e.rb));
  rnet_rb_on_post_match(e.rb);
  EXPECT_EQ(rnet_rb_get_phase(e.rb), RNET_RB_MATCHED);
  EXPECT_EQ(rnet_rb_resolved_through(e.rb), 30u);
  rnet_rb_session_reset(e.rb);
  EXPECT_FALSE(rnet_rb_is_active(e.rb));
  EXPECT_FALSE(rnet_rb_inputs_sealed(e.rb));
  EXPECT_EQ(rnet_rb_get_target_tick(e.rb), 0u);
  EXPECT_EQ(rnet_rb_resolved_through(e.rb), 30u) << "kept across a reset";

  // With something resolved, a shallow episode loading at or after it is
  // light; a follower keeps the initiator's recommendation.
  e.begin(2, 30, 40);
  EXPECT_TRUE(rnet_rb_recommend_light_tip(e.rb));
  e.begin(3, 29, 31);
  EXPECT_FALSE(rnet_rb_recommend_light_tip(e.rb));
  e.begin(4, 29, 31, 1);
  EXPECT_FALSE(rnet_rb_recommend_light_tip(e.rb));
  EXPECT_TRUE(rnet_rb_is_from_peer_notify(e.rb));
}

// With nothing resolved, a span of at most 2 ticks is light: 10..12 is, 10..13 is not. With
// something resolved, the load must not lie below it and the depth may reach the cap: from 20 with
// cap 16, target 36 passes and 37 does not. A target below the load is not light.
TEST(RollbackEngine, LightTipRuleAndTargetSuggestion) {
  struct Case {
    uint32_t load, target, resolved, cap;
    bool light;
  } cases[] = {
      {10, 12, 0, 16, true},  {10, 13, 0, 16, false}, {20, 30, 20, 16, true},  {19, 30, 20, 16, false},
      {20, 37, 20, 16, false}, {20, 36, 20, 16, true}, {20, 52, 20, 32, true},  {20, 53, 20, 32, false},
      {12, 10, 0, 16, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rnet_rb_is_light_tip_candidate_ex(c.load, c.target, c.resolved, c.cap), c.light)
        << c.load << ".." << c.target << " resolved " << c.resolved << " cap " << c.cap;
    // The short form is the same rule with the cap fixed at 16.
    if (c.cap == 16) {
      EXPECT_EQ(rnet_rb_is_light_tip_candidate(c.load, c.target, c.resolved), c.light);
    }
  }

  Engine e(config(2, 0));  // runway 24, slack 0: slack 2
  // The later of the two ticks plus the slack, 100 + 2, whichever argument holds it. Without an
  // engine there is no slack to add.
  EXPECT_EQ(rnet_rb_suggest_target(e.rb, 100, 90), 102u);
  EXPECT_EQ(rnet_rb_suggest_target(e.rb, 90, 100), 102u);
  EXPECT_EQ(rnet_rb_suggest_target(e.rb, 0xFFFFFFFEu, 5), 0xFFFFFFFEu) << "an overflowing slack is dropped";
  EXPECT_EQ(rnet_rb_suggest_target(nullptr, 7, 9), 9u);
}

// A mask of 0 means the seats below the seat count, without the local one. A given mask is used
// instead, and the local bit is still taken out: 0x0C with local 2 leaves 0x08. These
// configurations skip creation, so a seat count of 0 stands for eight seats here, not two.
TEST(RollbackEngine, ExpectedPeersFollowSeatsMaskAndLocalSeat) {
  struct Case {
    uint32_t seats, local, mask, want;
  } cases[] = {
      {2, 0, 0, 0x2}, {3, 1, 0, 0x5}, {4, 4, 0, 0xF}, {8, 0, 0x0C, 0x0C}, {4, 2, 0x0C, 0x08}, {0, 0, 0, 0xFE},
  };
  for (const Case& c : cases) {
    RnetRbConfig cfg = {};
    cfg.seat_count = c.seats;
    cfg.local_seat = c.local;
    cfg.peer_mask = c.mask;
    EXPECT_EQ(rnet_rb_expected_peer_mask(&cfg), c.want) << c.seats << " seats, local " << c.local;
  }
}

// Nine events go in and 0..6 come out in order, so a full ring refuses the newest events instead
// of overwriting the oldest.
TEST(RollbackEngine, TheEventRingHoldsSevenAndDropsTheRest) {
  Engine e;
  for (uint32_t i = 0; i < 9; ++i) {
    RnetRbEvent ev = {};
    ev.kind = i;
    rnet_rb_enqueue_event(e.rb, &ev);
  }
  RnetRbEvent out;
  for (uint32_t i = 0; i < 7; ++i) {
    ASSERT_TRUE(rnet_rb_drain_next_event(e.rb, &out));
    EXPECT_EQ(out.kind, i);
  }
  EXPECT_FALSE(rnet_rb_has_pending_events(e.rb));
  EXPECT_FALSE(rnet_rb_drain_next_event(e.rb, &out));
}

// ---- input history ------------------------------------------------------------

RnetInputRow real_row(uint32_t tick, uint16_t buttons, int8_t x, uint8_t type) {
  RnetInputRow r = {};
  r.tick = tick;
  r.buttons = buttons;
  r.stick_x = x;
  r.pad_type = type;
  // A fixed value in a field the tests otherwise ignore, to show that a held prediction takes over
  // the whole row and not just the buttons and sticks.
  r.aux0 = 0x33;
  r.present = 1;
  return r;
}

// Walks one seat through five predictions and one promotion, and the two counters checked along
// the way have to match those numbers.
TEST(InputHistory, PredictionsHoldTheNewestRealRowWithin127Ticks) {
  RnetInputHist h;
  rnet_ih_reset(&h, 2);
  RnetInputRow out;
  ASSERT_TRUE(rnet_ih_invent_hold_last(&h, 1, 500, &out));
  EXPECT_EQ(out.buttons, 0xFFFF) << "no real rows: neutral";
  EXPECT_EQ(out.predicted, 1);
  EXPECT_EQ(out.present, 1);

  const RnetInputRow old = real_row(300, 0x0123, 40, 1);
  ASSERT_TRUE(rnet_ih_put(&h, 1, &old));
  ASSERT_TRUE(rnet_ih_invent_hold_last(&h, 1, 500, &out));
  EXPECT_EQ(out.buttons, 0xFFFF) << "a real row 200 ticks old is out of reach";

  const RnetInputRow r = real_row(490, 0x0456, -20, 1);
  ASSERT_TRUE(rnet_ih_put(&h, 1, &r));
  ASSERT_TRUE(rnet_ih_invent_hold_last(&h, 1, 495, &out));
  EXPECT_EQ(out.buttons, 0x0456);
  EXPECT_EQ(out.stick_x, -20);
  EXPECT_EQ(out.aux0, 0x33);
  EXPECT_EQ(out.tick, 495u);
  ASSERT_TRUE(rnet_ih_get(&h, 1, 495, &out));
  EXPECT_EQ(out.predicted, 1) << "stored at the tick";
  // Tick 495 holds a prediction by now. The search steps over it to the real row at 490, so a
  // guess is not built on another guess.
  ASSERT_TRUE(rnet_ih_invent_hold_last(&h, 1, 496, &out));
  EXPECT_EQ(out.buttons, 0x0456) << "past a prediction, to the real row";

  RnetInputRow neutral = real_row(0, 0x7FFF, 5, 1);
  ASSERT_TRUE(rnet_ih_set_neutral(&h, 1, &neutral));
  // The newest real row holds 0x0456, but an idle prediction does not repeat it and takes the
  // seat's neutral buttons instead.
  ASSERT_TRUE(rnet_ih_invent_idle(&h, 1, 497, &out));
  EXPECT_EQ(out.buttons, 0x7FFF) << "idle: the neutral row";
  EXPECT_EQ(out.pad_type, 1) << "with the real row's pad type";
  EXPECT_EQ(h.invented, 5u);

  // Real input over the prediction.
  const RnetInputRow late = real_row(495, 0x0789, 0, 1);
  ASSERT_TRUE(rnet_ih_promote(&h, 1, &late));
  ASSERT_TRUE(rnet_ih_get(&h, 1, 495, &out));
  EXPECT_EQ(out.predicted, 0);
  EXPECT_EQ(out.buttons, 0x0789);
  EXPECT_EQ(h.promoted, 1u);

  // Near tick 0 the search stops at tick 0.
  RnetInputHist h0;
  rnet_ih_reset(&h0, 1);
  const RnetInputRow first = real_row(0, 0x0001, 0, 0);
  ASSERT_TRUE(rnet_ih_put(&h0, 0, &first));
  // From tick 3 the search can go back three ticks and must not wrap below 0 to the top of the
  // tick range.
  ASSERT_TRUE(rnet_ih_invent_hold_last(&h0, 0, 3, &out));
  EXPECT_EQ(out.buttons, 0x0001);
}

// Ticks 10 and 138 both map to slot 10, so storing the later one loses the earlier. A get compares
// the tick and does not hand out the slot's new content as tick 10.
TEST(InputHistory, SlotsAreSharedModulo128AndSeatsAreChecked) {
  RnetInputHist h;
  rnet_ih_reset(&h, 2);
  const RnetInputRow a = real_row(10, 0x1010, 0, 0), b = real_row(138, 0x1380, 0, 0);
  ASSERT_TRUE(rnet_ih_put(&h, 0, &a));
  // A null output row just asks whether the tick is there.
  ASSERT_TRUE(rnet_ih_get(&h, 0, 10, nullptr));
  ASSERT_TRUE(rnet_ih_put(&h, 0, &b));
  EXPECT_FALSE(rnet_ih_get(&h, 0, 10, nullptr)) << "the newer row took the slot";
  EXPECT_TRUE(rnet_ih_get(&h, 0, 138, nullptr));

  RnetInputRow absent = a;
  absent.present = 0;
  EXPECT_FALSE(rnet_ih_put(&h, 0, &absent));
  EXPECT_FALSE(rnet_ih_promote(&h, 0, &absent));
  EXPECT_FALSE(rnet_ih_put(&h, 2, &a)) << "seat past the count";
  EXPECT_FALSE(rnet_ih_invent_hold_last(&h, -1, 5, nullptr));
  // The history was reset for 2 seats, yet seat 7 is accepted and the limit is 8. Stored rows, in
  // contrast, are checked against the seat count.
  EXPECT_TRUE(rnet_ih_set_neutral(&h, 7, &a)) << "neutral rows exist for every seat";
  EXPECT_FALSE(rnet_ih_set_neutral(&h, 8, &a));

  // The seat count is kept within 1..8.
  rnet_ih_reset(&h, 0);
  EXPECT_EQ(h.seat_count, 1);
  rnet_ih_reset(&h, 12);
  EXPECT_EQ(h.seat_count, 8);

  RnetContractFrame f;
  RnetInputRow pred = real_row(5, 0x0F00, -3, 1);
  pred.stick_y = 9;
  // Any nonzero mark has to come out as exactly 1 in the contract frame.
  pred.predicted = 7;
  rnet_ih_frame_to_contract(&pred, &f);
  EXPECT_EQ(f.tick, 5u);
  EXPECT_EQ(f.buttons, 0x0F00);
  EXPECT_EQ(f.stick_x, -3);
  EXPECT_EQ(f.stick_y, 9);
  EXPECT_EQ(f.predicted, 1);
  rnet_ih_frame_to_contract(nullptr, &f);
  // Or-ing the three fields checks in one comparison that a null row clears the frame.
  EXPECT_EQ(f.tick | f.buttons | f.predicted, 0u);
}

}  // namespace
