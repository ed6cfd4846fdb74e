// Rollback episodes against a scripted peer: the rollback host bound to one
// running session of an in-memory link, and a second session the test
// drives as the remote seat, sending exact RB_* sequences and reading what
// the host answers. No guest machine: the snapshot ring holds stand-in
// blobs, so the cases stop before a snapshot would be loaded into a CPU.
// Plus the host's pure pieces: the agreed watermark, realignment ranges,
// abort classes and the tip hold's quiet window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/session/hash_confirm.h"
#include "state/netplay_digest.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "runtime/core/cpu_state.h"
#include "tests/net/session_node.h"
#include "tests/session/rb_test_binding.h"

namespace {

// One RB_SYNC message as the peer receives it. Here a is the epoch in each kind, and b, c and d
// depend on the kind: a begin (1) carries mismatch, load and target, an abort (2) carries its
// class in b, a refusal (0) carries load and frontier in c and d, and a commit (3) carries its
// tick in c.
struct Sync {
  uint32_t a, b, c, d;
  uint8_t seat, kind, flags;
};

size_t count(const std::string& log, const std::string& what) {
  size_t n = 0;
  // The next search starts one character further on, so overlapping matches would be counted as
  // well.
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

// Sets up a host on seat 0 and a peer on seat 1 over in-memory links. A test changes host state
// directly or sends messages from the peer, calls deliver() to run one host pump, then checks
// three things: the engine's phase and ticks, the host's state, and the log text of that pump.
// Much of the state is written by hand, which lets a test start in the middle of an episode
// without a guest machine.
class RollbackEpisode : public ::testing::Test, protected RbTestBinding {
 protected:
  // Declared before the two nodes because both are constructed with its address.
  rnet_test::Clock clock;
  rnet_test::MemNode host{&clock, 2, 0, 5};
  rnet_test::MemNode peer{&clock, 2, 1, 5};
  // Holds the output of the latest quiet() call alone. A test that needs text from several calls
  // has to add them up itself.
  std::string log;

  void SetUp() override {
    // What the test puts on a link comes sealed as that peer's would.
    host.link.sealer = &peer.s()->transport;
    peer.link.sealer = &host.s()->transport;
    // The order matters: the session is chosen before the binding is made, and the binding is in
    // place before the rollback starts.
    session = host.s();
    bind_host();
    quiet([] { psx_netplay_rb_start(); });
    ASSERT_NE(psx_netplay_rb_engine(), nullptr);
  }
  void TearDown() override {
    // The reverse of SetUp: the rollback stops while its binding still exists, then the binding is
    // removed.
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
  }

  // Runs f and keeps what it wrote to stderr, replacing the previous text. googletest allows one
  // stderr capture at a time, so calls must not be nested. deliver() uses this function too and
  // must not be called from inside f.
  template <class F>
  void quiet(F f) {
    testing::internal::CaptureStderr();
    f();
    log = testing::internal::GetCapturedStderr();
  }
  RbHost& h() { return rb_host_state(); }
  RbEpisodes& e() { return rb_ep(); }
  RnetRb* rb() { return psx_netplay_rb_engine(); }
  void hold(std::initializer_list<uint32_t> ticks) {
    for (uint32_t t : ticks) rbe_snap_ring_store(psx_netplay_rb_ring(), t, std::calloc(1, 16), 16);
  }
  void sim(uint32_t t) { rnet_session_set_sim_tick(session, t); }
  // Makes t both the lowest and the highest agreed tick, a span of one tick.
  void agreed(uint32_t t) {
    h().agreed_valid = 1;
    h().agreed_through = h().agreed_span_lo = t;
  }
  // Carries what both sessions sent, then runs one host pump.
  void deliver() {
    // The first exchange brings the peer's messages to the host, and the second brings the host's
    // answers back, so the peer's queues can be read right after this returns.
    rnet_test::exchange({&host, &peer});
    quiet([] { psx_netplay_rb_pump(); });
    rnet_test::exchange({&host, &peer});
  }
  // Empties the peer's queue, so a second call returns just what arrived in between.
  std::vector<Sync> peer_syncs() {
    std::vector<Sync> out;
    Sync m;
    while (rnet_session_take_rb_sync(peer.s(), &m.a, &m.b, &m.c, &m.d, &m.seat, &m.kind, &m.flags)) out.push_back(m);
    return out;
  }
  // Throws away what the host has sent so far. The exchange comes first so that messages still on
  // the link go too; otherwise they would turn up in a later check.
  void drain_peer() {
    rnet_test::exchange({&host, &peer});
    peer_syncs();
    uint32_t a, bb, c, f, d2, e2;
    uint8_t s8;
    uint16_t n;
    RnetInputRow rows[24];
    while (rnet_session_take_rb_seal_rows(peer.s(), &a, &bb, &c, &s8, &f, rows, &n)) {
    }
    while (rnet_session_take_rb_baseline(peer.s(), &a, &bb, &c, &f, &d2, &e2)) {
    }
    while (rnet_session_take_rb_resolved(peer.s(), &a)) {
    }
  }
  // The host begins an episode at load 100 (agreed there) from live tick 138.
  void begin_at_100() {
    // Mismatch 120 with a live tick of 138 gives a target of 140, which the span limit of 24
    // brings down to 124. The ring also holds 110, but nothing past 100 is agreed, so the load is
    // 100.
    hold({96, 100, 110});
    agreed(100);
    sim(138);
    int r = 0;
    quiet([&] { r = psx_netplay_rb_begin_rewind(120, 1); });
    // A fatal failure returns from this helper alone, and the calling test runs on.
    ASSERT_EQ(r, 1) << log;
  }
  // A mismatch left at 0 is sent as load + 1, so this helper cannot send a begin whose mismatch
  // really is 0.
  void peer_send_begin(uint32_t epoch, uint32_t load, uint32_t target, uint32_t mismatch = 0) {
    rnet_session_send_rb_sync(peer.s(), epoch, mismatch ? mismatch : load + 1, load, target, 1, 1, 0);
  }
  // The peer's seat 1 rows for load..target, real input, in messages of 24.
  void peer_send_seals(uint32_t epoch, uint32_t load, uint32_t target) {
    std::vector<RnetInputRow> rows;
    for (uint32_t t = load; t <= target; ++t) {
      RnetInputRow r = {};
      r.tick = t;
      // One bit is clear, so one button is held and the rows differ from the neutral 0xFFFF.
      r.buttons = 0xFFBF;
      r.present = 1;
      rows.push_back(r);
    }
    // Each message names the index of its first row. For 100..124 that makes 24 rows from index 0
    // and one more from index 24.
    for (size_t first = 0; first < rows.size(); first += 24) {
      const int n = int(rows.size() - first < 24 ? rows.size() - first : 24);
      rnet_session_send_rb_seal_rows(peer.s(), epoch, load, target, 1, uint32_t(first), rows.data() + first, n);
    }
  }
};

// ---- begin -------------------------------------------------------------------------------

TEST_F(RollbackEpisode, ABeginCapsItsSpanAnnouncesItAndSendsItsSeals) {
  begin_at_100();
  // The span limit counts from the load: 100 + 24.
  EXPECT_NE(log.find("rb begin SPAN CAP mismatch=120 load=100 target 140→124 (max_span=24)"), std::string::npos) << log;
  // An epoch id is the episode counter shifted left by three with the seat in the low bits, so
  // counter 1 on seat 0 gives 8. The peer's first episode is 9 and our second is 16.
  EXPECT_EQ(rnet_rb_get_epoch_id(rb()), 8u) << "the first episode of slot 0";
  EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_SEALING);
  EXPECT_EQ(rnet_rb_get_load_tick(rb()), 100u);
  EXPECT_EQ(rnet_rb_get_target_tick(rb()), 124u);
  rnet_test::exchange({&host, &peer});
  const std::vector<Sync> syncs = peer_syncs();
  // One announcement goes out. Repeats are sent by the resend step, not by the begin itself.
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].kind, 1);
  EXPECT_EQ(syncs[0].a, 8u);
  EXPECT_EQ(syncs[0].b, 120u);
  EXPECT_EQ(syncs[0].c, 100u);
  EXPECT_EQ(syncs[0].d, 124u);
  EXPECT_EQ(syncs[0].seat, 1);
  uint32_t epoch, base, target, first, rows_total = 0;
  uint8_t seat;
  uint16_t n;
  RnetInputRow rows[24];
  while (rnet_session_take_rb_seal_rows(peer.s(), &epoch, &base, &target, &seat, &first, rows, &n)) {
    EXPECT_EQ(epoch, 8u);
    EXPECT_EQ(base, 100u);
    EXPECT_EQ(seat, 0);
    // The next message must start where the last one ended, which shows that the rows arrive in
    // order and without a gap.
    EXPECT_EQ(first, rows_total);
    rows_total += n;
  }
  EXPECT_EQ(rows_total, 25u) << "ticks 100..124 in chunks of 24";

  // The peer's rows complete the span: the load of tick 100 is due.
  peer_send_seals(8, 100, 124);
  deliver();
  EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_AWAIT_BASELINE) << log;
  EXPECT_EQ(h().pending_load_valid, 1);
  EXPECT_EQ(h().pending_load_tick, 100u);
}

// A peer that hears only the repeated announcement (the first one lost)
// must learn the same episode: a keyframe heal stays one.
TEST_F(RollbackEpisode, ARepeatedAnnouncementCarriesTheFirstOnesFlags) {
  // The heal case runs first, so the plain case also shows that its flag does not linger.
  for (const int heal : {1, 0}) {
    h().post_fmv_heal_kf = heal;
    begin_at_100();
    rnet_test::exchange({&host, &peer});
    std::vector<Sync> syncs = peer_syncs();
    ASSERT_EQ(syncs.size(), 1u);
    const uint8_t first = syncs[0].flags;
    // Bit value 4 of the flags marks the heal.
    EXPECT_EQ(first & 4u, heal ? 4u : 0u) << log;
    // Moving the last send back by 100 ms makes a resend due without waiting for real time to
    // pass.
    e().w.last_begin_send_ms = rb_now_ms() - 100;
    quiet([] { rb_maybe_rexmit_begin(); });
    EXPECT_NE(log.find("rb BEGIN rexmit epoch=8 "), std::string::npos) << log;
    rnet_test::exchange({&host, &peer});
    syncs = peer_syncs();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].kind, 1);
    EXPECT_EQ(syncs[0].a, 8u);
    EXPECT_EQ(syncs[0].flags, first) << "heal=" << heal;
    drain_peer();
    // Starting again resets the episode counter, so the second pass opens epoch 8 as well, as its
    // checks expect.
    quiet([] { psx_netplay_rb_start(); });
    rbe_snap_ring_clear(psx_netplay_rb_ring());
  }
}

// The ring is empty, so the four begins all fail. The first refusal of 40 is logged in full, the
// next two are just counted, and the change to 41 first writes the summary with +2 and then its
// own line. The refusal counter still rises by four.
TEST_F(RollbackEpisode, ARefusedBeginIsLoggedOnceAndItsRepeatsCounted) {
  sim(60);
  const uint32_t before = psx_netplay_rb_rewind_refusals();
  std::string all;
  for (uint32_t m : {40u, 40u, 40u, 41u}) {
    quiet([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(m, 1), 0); });
    all += log;
  }
  EXPECT_EQ(count(all, "rb begin REFUSED mismatch=40 slot=1 — no confirmed snap (ring count=0"), 1u) << all;
  EXPECT_EQ(count(all, "rb begin REFUSED (+2 similar for mismatch=40)"), 1u) << all;
  EXPECT_EQ(count(all, "rb begin REFUSED mismatch=41"), 1u) << all;
  EXPECT_EQ(psx_netplay_rb_rewind_refusals(), before + 4);
  EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST_F(RollbackEpisode, ACooldownRefusesBeginsUntilTheLiveTickReachesIt) {
  hold({96, 100});
  agreed(100);
  // The cooldown is a live tick, not a time. Tick 140 is refused, and 150 itself is already
  // allowed.
  e().rewind_cooldown_until = 150;
  sim(140);
  quiet([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(120, 1), 0); });
  EXPECT_NE(log.find("rb begin COOLDOWN mismatch=120 sim=140 until=150"), std::string::npos) << log;
  sim(150);
  quiet([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(120, 1), 1); });
}

TEST_F(RollbackEpisode, ALightTipSendsItsFirstBaselineOnceAndAFullOneEightTimes) {
  for (int light : {1, 0}) {
    begin_at_100();
    // Put into the waiting phase by hand, since the peer's rows, which normally lead there, are
    // not sent in this test.
    rnet_rb_set_phase(rb(), RNET_RB_AWAIT_BASELINE);
    if (light) rb()->corr_flags |= RNET_RB_CORR_LIGHT_TIP;
    else rb()->corr_flags &= uint8_t(~RNET_RB_CORR_LIGHT_TIP);
    drain_peer();
    // Pretends that the snapshot of tick 100 has been loaded, so that a baseline may be sent.
    h().episode_snap_applied = 1;
    h().pending_load_valid = 0;
    quiet([] { rb_maybe_send_baseline(); });
    EXPECT_NE(log.find(light ? "(burst=1 light=1)" : "(burst=8 light=0)"), std::string::npos) << log;
    // Counted on the wire: the receiving queue folds equal baselines.
    uint32_t n = 0;
    // Counts the host's own outgoing messages by type, one for a light tip and eight for a full
    // episode.
    for (const RnetDecoded& d : host.link.take_sent()) n += d.type == RNET_MSG_RB_BASELINE ? 1u : 0u;
    EXPECT_EQ(n, light ? 1u : 8u);
    // Ends the open episode so that the next pass can begin a new one.
    rb_abort_episode("next case");
  }
}

TEST_F(RollbackEpisode, AnEmptySpanWithAResumePendingLeavesThePostToTheResume) {
  hold({100});
  sim(101);
  // Load and target are the same tick, so nothing has to be replayed. The rest of the setup meets
  // the conditions for entering the replay one by one: the peer's row, our baseline, the applied
  // snapshot and the peer's equal baseline.
  RnetRbEpisode ep = {};
  ep.epoch_id = 9;
  ep.load_tick = ep.target_tick = 100;
  ep.corrected_seat = 1;
  ep.from_peer_notify = 1;
  rnet_rb_begin_episode(rb(), &ep);
  rnet_rb_seal_inputs(rb(), 100, 100);
  RnetInputRow row = {};
  row.tick = 100;
  row.present = 1;
  ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(rb(), 9, 100, 100, 1, 0, &row, 1));
  rnet_rb_set_phase(rb(), RNET_RB_AWAIT_BASELINE);
  RbEpisodeWire& w = e().w;
  w.local_bl_sent = 1;
  w.local_bl_core = 0xC0DE;
  w.baseline_handshake_ms = rb_now_ms();
  h().episode_snap_applied = 1;
  // The point of the test: with a resume still pending, the empty span may enter Replay but must
  // not verify yet.
  h().pending_resume_valid = 1;
  // The first word equals our own core digest from above, so the two baselines agree.
  const uint32_t theirs[4] = {0xC0DE, 0, 0, 0};
  // The quorum is reset for epoch 9 before the peer's digest is noted under the same epoch.
  rnet_rb_quorum_reset(&w.bl_q, rb_peer_mask(), 9);
  ASSERT_TRUE(rnet_rb_quorum_note(&w.bl_q, 1, 9, theirs, true));
  quiet([] { rb_try_enter_replay(); });
  EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_REPLAY) << log;
  EXPECT_EQ(h().empty_span_verify_pending, 1);
  EXPECT_NE(log.find("rb empty span defer verify (flush_resume will POST)"), std::string::npos) << log;
  // The post has not gone out at this point. The flag checked above remembers that the verify step
  // is still owed.
  EXPECT_EQ(w.local_post_sent, 0);
}

// Waits of 2 ms and 2500 ms leave the estimate at 0, while 50 ms is taken as it is. The wait is
// simulated by moving its start back, so the test does not sleep.
TEST_F(RollbackEpisode, OnlyAVerifyWaitOf4To2000MsBecomesTheRoundTripEstimate) {
  struct Case {
    uint32_t waited, lo, hi;  // the estimate after, within lo..hi (the clock may tick meanwhile)
  } cases[] = {{2, 0, 0}, {2500, 0, 0}, {50, 50, 55}};
  for (const Case& c : cases) {
    begin_at_100();
    rnet_rb_set_phase(rb(), RNET_RB_VERIFY);
    // Cleared in each pass, so that the value read below comes from this wait alone.
    h().rb_rtt_ema_ms = 0;
    e().w.local_post_sent = 1;
    e().w.post_target = 124;
    const uint32_t set_at = rb_now_ms();
    e().w.verify_wait_ms = set_at - c.waited;
    quiet([] { rb_enter_tip_hold(124); });
    // A loaded machine may keep this thread off its core for some of it.
    const uint32_t took = rb_now_ms() - set_at;
    EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_TIP_HOLD) << log;
    EXPECT_GE(h().rb_rtt_ema_ms, c.lo) << c.waited;
    // An upper bound of 0 means the wait was rejected and the estimate must still be 0. Otherwise
    // the real time spent in the call is added, since it lengthened the measured wait.
    EXPECT_LE(h().rb_rtt_ema_ms, c.hi ? c.hi + took : 0) << c.waited;
    EXPECT_EQ(h().agreed_through, 124u);
    quiet([] { rb_finalize_tip_hold(); });
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    // The commit starts a holdoff of its own. It is cleared so that it does not reach into the
    // next pass.
    e().post_tip_hold_holdoff_t0_ms = 0;
    rbe_snap_ring_clear(psx_netplay_rb_ring());
  }
}

// ---- following -------------------------------------------------------------------------------

TEST_F(RollbackEpisode, AFollowerSealsItsRowsAndLoadsOnceThePeersRowsArrive) {
  // The peer announces 96..104 while our live tick is 120. The first pump opens the episode and
  // seals our rows but stays in Sealing, because the peer's rows are not there yet. The second
  // pump receives them and queues the load of 96.
  hold({96});
  sim(120);
  peer_send_begin(rb_epoch_id(1, 1), 96, 104, 100);
  deliver();
  ASSERT_EQ(rnet_rb_get_phase(rb()), RNET_RB_SEALING) << log;
  EXPECT_NE(log.find("rb follow epoch=9 mismatch=100 load=96 target=104"), std::string::npos) << log;
  EXPECT_TRUE(rnet_rb_is_from_peer_notify(rb()));
  EXPECT_EQ(h().epoch, 1u) << "the counter follows the peer's";
  peer_send_seals(9, 96, 104);
  deliver();
  EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_AWAIT_BASELINE);
  EXPECT_EQ(h().pending_load_tick, 96u);
}

// A follower whose initiator went away from the episode (its aborts all
// lost) hears no baseline, while the initiator's inputs still come: the
// handshake's budget ends the wait, the follower aborts (the peers hear
// of it) and realigns to the agreed state. A longer round trip waits
// longer.
TEST_F(RollbackEpisode, AFollowerMissingAPeersBaselineOrRowsAbortsOnceTheHandshakeBudgetHasPassed) {
  // With no round-trip estimate the wait survives 3000 ms and has ended at 4100. With an estimate
  // of 800 ms it survives 4100 and has ended at 8100. Even an estimate of 5000 ms does not stretch
  // it past 12100.
  struct Case {
    uint32_t rtt, waited;
    bool aborts;
  } cases[] = {{0, 3000, false}, {0, 4100, true}, {800, 4100, false}, {800, 8100, true}, {5000, 12100, true}};
  uint32_t counter = 1;
  for (const Case& c : cases) {
    hold({96, 100});
    agreed(100);
    sim(120);
    // A new epoch for each pass, because a begin for an epoch that was already aborted is refused.
    const uint32_t epoch = rb_epoch_id(counter++, 1);
    peer_send_begin(epoch, 100, 108, 104);
    deliver();
    peer_send_seals(epoch, 100, 108);
    deliver();
    ASSERT_EQ(rnet_rb_get_phase(rb()), RNET_RB_AWAIT_BASELINE) << log;
    drain_peer();
    // As if our snapshot were in the machine. Our own baseline then goes out, and the peer's is
    // the one thing still missing.
    h().episode_snap_applied = 1;
    h().pending_load_valid = 0;
    quiet([] { rb_maybe_send_baseline(); });
    ASSERT_EQ(e().w.local_bl_sent, 1) << log;
    h().rb_rtt_ema_ms = c.rtt;
    // Moves the start of the handshake back, so the chosen wait has passed by the next pump.
    e().w.baseline_handshake_ms = rb_now_ms() - c.waited;
    // The initiator plays on: its inputs keep arriving.
    for (uint32_t t = 120 + 20 * counter; t < 140 + 20 * counter; ++t) {
      RnetInputEntry in = {};
      in.tick = t;
      in.length = 8;
      in.data[0] = in.data[1] = 0xFF;
      in.valid = 1;
      host.link.put([&](uint8_t* b, int cap) {
        return rnet_proto_encode_input(b, cap, RNET_MAGIC, rnet_test::kSid, 1, 0, 0, &in, 1);
      });
    }
    deliver();
    const std::string where = "rtt " + std::to_string(c.rtt) + " waited " + std::to_string(c.waited) + ": " + log;
    // In these passes the handshake must still be open and no timeout logged. The test then aborts
    // the episode itself and moves on.
    if (!c.aborts) {
      EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_AWAIT_BASELINE) << where;
      EXPECT_EQ(log.find("ready timeout"), std::string::npos) << where;
      rb_abort_episode("next case");
      drain_peer();
      continue;
    }
    EXPECT_EQ(psx_netplay_rb_active(), 0) << where;
    EXPECT_NE(log.find("kelvane: rb ready timeout — abort (no peer digests) waited="), std::string::npos) << where;
    EXPECT_NE(log.find("rb realign queued tick=100"), std::string::npos) << where;
    // A missing digest is not a differing one, so this abort must not limit later load ticks the
    // way a baseline mismatch does.
    EXPECT_EQ(log.find("fork cap"), std::string::npos) << "nothing disagreed: " << where;
    bool abort_sent = false;
    rnet_test::exchange({&host, &peer});
    // The peer has to see an abort for this very epoch, with the tick we realign to, 100, in the
    // third field.
    for (const Sync& m : peer_syncs()) abort_sent |= m.kind == 2 && m.a == epoch && m.c == 100;
    EXPECT_TRUE(abort_sent) << where;
    // Removes what the abort left behind, the cooldown and the queued load, which would otherwise
    // affect the next begin.
    e().rewind_cooldown_until = 0;
    h().live_realign_pending = h().pending_load_valid = 0;
  }
  // A begin joined late: the peer's baseline was kept for it, its seal rows
  // were not. The same budget ends the wait.
  RnetRbEpisode ep = {};
  // The counter was raised after its last use, so this epoch is new to the host.
  ep.epoch_id = rb_epoch_id(counter, 1);
  ep.load_tick = 100;
  ep.target_tick = 108;
  ep.corrected_seat = 1;
  ep.from_peer_notify = 1;
  rnet_rb_begin_episode(rb(), &ep);
  rnet_rb_seal_inputs(rb(), 100, 108);
  rnet_rb_set_phase(rb(), RNET_RB_AWAIT_BASELINE);
  RbEpisodeWire& w = e().w;
  w.local_bl_sent = 1;
  w.local_bl_core = 0xC0DE;
  // Past the budget that applies without a round-trip estimate, 4100 ms as in the table.
  w.baseline_handshake_ms = rb_now_ms() - 4100;
  h().episode_snap_applied = 1;
  h().rb_rtt_ema_ms = 0;
  const uint32_t theirs[4] = {0xC0DE, 0, 0, 0};
  rnet_rb_quorum_reset(&w.bl_q, rb_peer_mask(), ep.epoch_id);
  // This time the peer's baseline is present and equal to ours, so the seal rows checked on the
  // next line are all that is missing.
  ASSERT_TRUE(rnet_rb_quorum_note(&w.bl_q, 1, ep.epoch_id, theirs, true));
  ASSERT_FALSE(rnet_rb_all_peer_seal_rows_complete(rb()));
  quiet([] { rb_try_enter_replay(); });
  EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
  EXPECT_NE(log.find("kelvane: rb ready timeout — abort (no peer digests)"), std::string::npos) << log;
}

TEST_F(RollbackEpisode, RowsSentEarlyAreStashedAndAppliedWhenTheEpisodeOpens) {
  hold({96});
  sim(120);
  // Rows for epoch 9 arrive with no episode open. They are kept, and the begin that follows can
  // use them without the peer sending them again.
  peer_send_seals(9, 96, 104);
  deliver();
  EXPECT_NE(log.find("rb seal_rows stashed epoch=9 slot=1"), std::string::npos) << log;
  peer_send_begin(9, 96, 104);
  deliver();
  EXPECT_NE(log.find("rb seal_rows unstash epoch=9 slot=1 row_begin=0 n=9"), std::string::npos) << log;
  // One pump takes the begin, seals our rows and applies the nine stashed ones for 96..104, so the
  // episode does not stop in Sealing.
  EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_AWAIT_BASELINE);
}

TEST_F(RollbackEpisode, ZombieBeginsAreRefusedEachTimeAndTheRefusalIsResentAtMost24Times) {
  hold({96});
  sim(120);
  // The two reasons are set up so that one applies at a time. For the first, epoch 9 is the last
  // committed one and nothing is agreed. For the second, nothing is committed and the load 96 lies
  // below the agreed tick 100.
  struct Case {
    const char* why;
  } cases[] = {{"already committed (zombie epoch)"}, {"behind agreed tip=100 (zombie load)"}};
  for (const Case& c : cases) {
    // Clears the pending refusal and the memory that suppresses repeated log lines, so the second
    // reason is logged afresh.
    e().follow_nack_pending = 0;
    e().refuse_log_have = 0;
    if (std::strstr(c.why, "committed")) {
      e().last_commit_epoch = 9;
      h().agreed_valid = 0;
    } else {
      e().last_commit_epoch = -1;
      agreed(100);
    }
    drain_peer();
    // Sent twice on purpose: each copy has to be refused, hence at least two refusals below.
    peer_send_begin(9, 96, 104);
    peer_send_begin(9, 96, 104);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << c.why;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    size_t nacks = 0;
    // Forty pumps are more than the limit of 24, so an unlimited resend would show up here.
    for (int pass = 0; pass < 40; ++pass) {
      rnet_test::exchange({&host, &peer});
      for (const Sync& m : peer_syncs()) {
        // The messages that come back are all refusals, and they repeat the epoch and load of the
        // begin they answer.
        EXPECT_EQ(m.kind, 0);
        EXPECT_EQ(m.a, 9u);
        EXPECT_EQ(m.c, 96u);
        ++nacks;
      }
      quiet([] { psx_netplay_rb_pump(); });
    }
    EXPECT_GE(nacks, 2u) << c.why;
    EXPECT_LE(nacks, 24u) << c.why;
  }
}

TEST_F(RollbackEpisode, ABeginWhoseLoadIsNotReachedYetIsJoinedOnceTheSimulationPassesIt) {
  hold({96});
  // The announced load 150 lies ahead of our live tick 140, so there is no snapshot of it to load
  // yet.
  sim(140);
  peer_send_begin(9, 150, 160);
  deliver();
  EXPECT_EQ(psx_netplay_rb_active(), 0);
  EXPECT_NE(log.find("rb follow DEFER epoch=9 load=150 — not reached yet (sim=140)"), std::string::npos) << log;
  hold({150});
  agreed(150);  // confirmed meanwhile: not past our frontier
  sim(151);
  // The peer sends nothing new before this pump. The begin kept from earlier is joined now that
  // the live tick is 151.
  deliver();
  EXPECT_NE(log.find("rb follow JOIN epoch=9 load=150 (sim=151)"), std::string::npos) << log;
  EXPECT_EQ(rnet_rb_get_load_tick(rb()), 150u) << log;
}

TEST_F(RollbackEpisode, DualBeginsAreWonBySlotZeroAndRepeatsOnlyCounted) {
  begin_at_100();
  drain_peer();
  // Three begins that differ just in their mismatch tick. The first is answered in the log, the
  // other two raise the counter, and our own epoch 8 stays open throughout.
  for (uint32_t mismatch : {97u, 98u, 99u}) peer_send_begin(rb_epoch_id(1, 1), 96, 110, mismatch);
  deliver();
  EXPECT_EQ(count(log, "rb tie-break WIN our epoch=8 over peer epoch=9 (slot 0 beats 1) — drop"), 1u) << log;
  EXPECT_EQ(rnet_rb_get_epoch_id(rb()), 8u);
  EXPECT_EQ(e().win_suppressed, 2u);
}

// ---- aborts and refusals from the peer ----------------------------------------------------------------

TEST_F(RollbackEpisode, APeersAbortIsNotAnsweredAndItsClassSetsTheCooldown) {
  begin_at_100();
  drain_peer();
  // The second value is the abort's class, here 2, and the last but one is the message kind, also
  // 2.
  rnet_session_send_rb_sync(peer.s(), 8, 2, 0, 0, 1, 2, 0);
  deliver();
  EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
  for (const Sync& m : peer_syncs()) EXPECT_NE(m.kind, 2) << "an abort from the peer goes not back";
  EXPECT_GE(e().bl_mismatch_streak, 2u);
  EXPECT_GE(e().rewind_cooldown_until, 138u + 48u);
  // The same abort again changes nothing.
  const uint32_t streak = e().bl_mismatch_streak, until = e().rewind_cooldown_until;
  // This repeat carries class 0, which would clear streak and cooldown if it were taken, as the
  // end of this test shows. Its epoch is no longer open, so both stay as they were.
  rnet_session_send_rb_sync(peer.s(), 8, 0, 0, 0, 1, 2, 0);
  deliver();
  EXPECT_EQ(e().bl_mismatch_streak, streak);
  EXPECT_EQ(e().rewind_cooldown_until, until);
  // A class-0 abort of the next episode clears the cooldown.
  e().rewind_cooldown_until = 0;
  quiet([] { ASSERT_EQ(psx_netplay_rb_begin_rewind(120, 1), 1); });
  e().rewind_cooldown_until = 500;
  rnet_session_send_rb_sync(peer.s(), rnet_rb_get_epoch_id(rb()), 0, 0, 0, 1, 2, 0);
  deliver();
  EXPECT_EQ(e().rewind_cooldown_until, 0u) << log;
  EXPECT_EQ(e().bl_mismatch_streak, 0u);
}

// A peer aborts the episode we follow after our snapshot of its load went
// into the machine: the machine holds that tick now, not the live one, and
// a realignment takes it back to the live timeline even where no state is
// agreed yet (early in a match) and the baselines never matched.
TEST_F(RollbackEpisode, APeersAbortAfterOurLoadRealignsEvenWithNothingAgreed) {
  // With nothing agreed the machine goes back to 100, the tick through which the state hashes
  // match. With 96 agreed it goes to 96, although 100 is in the ring as well.
  struct Case {
    bool agreed;
    uint32_t realign;
  } cases[] = {{false, 100}, {true, 96}};
  uint32_t counter = 1;
  for (const Case& c : cases) {
    hold({96, 100});
    // The state hashes agree through the load, as they do early in a
    // match before any snapshot became the agreed one.
    for (uint32_t t = 0; t <= 100; ++t) {
      rnet_hc_note_local(&hc, t, 0x5000 + t);
      rnet_hc_note_peer(&hc, t, 0x5000 + t);
    }
    h().agreed_valid = 0;
    if (c.agreed) agreed(96);
    sim(120);
    const uint32_t epoch = rb_epoch_id(counter++, 1);
    peer_send_begin(epoch, 100, 108, 104);
    deliver();
    const std::string begin = log;
    peer_send_seals(epoch, 100, 108);
    deliver();
    ASSERT_EQ(rnet_rb_get_phase(rb()), RNET_RB_AWAIT_BASELINE) << begin << log;
    drain_peer();
    // As if the snapshot of 100 had gone into the machine. This is what makes a realignment
    // necessary when the peer gives up.
    h().episode_snap_applied = 1;
    h().episode_load_tick = 100;
    h().pending_load_valid = 0;
    rnet_session_send_rb_sync(peer.s(), epoch, 0, 0, 0, 1, 2, 0);
    deliver();
    const std::string where = std::string(c.agreed ? "agreed at 96: " : "nothing agreed: ") + log;
    EXPECT_EQ(psx_netplay_rb_active(), 0) << where;
    // The live tick after a realignment is the one after the loaded snapshot.
    EXPECT_NE(log.find("rb realign queued tick=" + std::to_string(c.realign) + " → sim=" +
                       std::to_string(c.realign + 1)),
              std::string::npos)
        << where;
    EXPECT_EQ(h().live_realign_pending, 1) << where;
    h().live_realign_pending = h().pending_load_valid = 0;
    e().rewind_cooldown_until = 0;
  }
}

// A peer's begin that arrives while we follow another episode waits for
// it; aborted meanwhile, or before its begin came, it is never followed.
TEST_F(RollbackEpisode, ABeginAPeerAbortedIsNotFollowedLater) {
  hold({96, 100, 110});
  agreed(100);
  sim(138);
  // Epoch 9 is followed at once. Epoch 17, sent next, has to wait in the stash because an episode
  // is already open.
  peer_send_begin(rb_epoch_id(1, 1), 100, 110);
  deliver();
  ASSERT_EQ(psx_netplay_rb_active(), 1) << log;
  peer_send_begin(rb_epoch_id(2, 1), 100, 112);
  deliver();
  ASSERT_NE(log.find("rb BEGIN stashed epoch=17 load=100 target=112"), std::string::npos) << log;
  rnet_session_send_rb_sync(peer.s(), rb_epoch_id(2, 1), 1, 0, 0, 1, 2, 0);
  deliver();
  EXPECT_NE(log.find("rb BEGIN stash dropped epoch=17 (a peer aborted it)"), std::string::npos) << log;
  rnet_session_send_rb_sync(peer.s(), rb_epoch_id(1, 1), 1, 0, 0, 1, 2, 0);
  deliver();
  // Collects the log of two pumps, the one that ends epoch 9 and the one after it, since the
  // stashed begin could be picked up in either.
  std::string all = log;
  deliver();
  all += log;
  EXPECT_EQ(psx_netplay_rb_active(), 0) << all;
  EXPECT_EQ(all.find("epoch=17"), std::string::npos) << all;
  // Its resends, and a begin whose abort overtook it, are refused.
  e().rewind_cooldown_until = 0;
  // Epoch 17 was aborted while it was stashed. For epoch 25 the abort is delivered before its
  // begin, as can happen on a network that reorders packets.
  for (uint32_t epoch : {rb_epoch_id(2, 1), rb_epoch_id(3, 1)}) {
    if (epoch == rb_epoch_id(3, 1)) {
      rnet_session_send_rb_sync(peer.s(), epoch, 1, 0, 0, 1, 2, 0);
      deliver();
    }
    peer_send_begin(epoch, 100, 112);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    EXPECT_NE(log.find("already aborted (zombie epoch)"), std::string::npos) << epoch << ": " << log;
  }
}

TEST_F(RollbackEpisode, ARefusalFromAPeerAheadReopensALightEpisodeAtItsFrontier) {
  begin_at_100();
  drain_peer();
  // Kind 0 is a refusal, and it says that the peer stands at 110 while our load was 100. The host
  // takes 110 as agreed, and since the ring has that snapshot it opens epoch 16 from there, at
  // most 4 ticks deep.
  rnet_session_send_rb_sync(peer.s(), 8, 120, 100, 110, 1, 0, 0);
  deliver();
  EXPECT_EQ(e().peer_nack_floor, 100u) << log;
  EXPECT_EQ(h().agreed_through, 110u);
  EXPECT_NE(log.find("rb peer-ahead light reopen mismatch=138 load=110 depth≤4"), std::string::npos) << log;
  ASSERT_EQ(psx_netplay_rb_active(), 1) << log;
  EXPECT_EQ(rnet_rb_get_epoch_id(rb()), 16u);
  EXPECT_EQ(rnet_rb_get_load_tick(rb()), 110u);
  EXPECT_LE(rnet_rb_get_target_tick(rb()), 114u);
}

TEST_F(RollbackEpisode, APostForAnotherTipIsIgnoredAndLoggedOnce) {
  begin_at_100();
  rnet_rb_set_phase(rb(), RNET_RB_VERIFY);
  e().w.local_post_sent = 1;
  // Our own post stands for tip 124. A post for 120 speaks of an older end of the same episode, so
  // it must neither match nor diverge the current one.
  e().w.post_target = 124;
  for (int i = 0; i < 3; ++i) rnet_session_send_rb_post(peer.s(), 8, 120, 0x1234, 0x5678, 1);
  deliver();
  EXPECT_EQ(count(log, "rb post ignore stale tip=120 (episode tip=124"), 1u) << log;
  EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_VERIFY);
  EXPECT_EQ(e().w.peer_post_ok, 0);
}

TEST_F(RollbackEpisode, BadPeersAreIgnoredAndTheQueuesStayBounded) {
  hold({96});
  sim(120);
  // Rows for the host's own seat, from the peer: not the peer's to sign.
  peer_send_begin(9, 96, 104);
  deliver();
  // Buttons of 0x0000 mean everything held, which the host's own row cannot contain by chance in
  // this test.
  RnetInputRow forged[9] = {};
  for (uint32_t i = 0; i < 9; ++i) {
    forged[i].tick = 96 + i;
    forged[i].buttons = 0x0000;
    forged[i].present = 1;
  }
  rnet_session_send_rb_seal_rows(peer.s(), 9, 96, 104, 0, 0, forged, 9);
  // Rows of another base and of a stale epoch.
  peer_send_seals(9, 95, 104);
  deliver();
  // Neither the rows for seat 0 nor those with base 95 counted as seat 1's, so the host is still
  // waiting for them.
  EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_SEALING);
  RnetInputRow own;
  ASSERT_TRUE(rnet_rb_get_sealed_frame(rb(), 0, 100, &own));
  EXPECT_NE(own.buttons, 0x0000) << "the host's own row is its own";
  // A burst of begins for unknown episodes.
  for (uint32_t i = 0; i < 10000; ++i)
    rnet_session_send_rb_sync(peer.s(), (i << 3) | 1, i, 5000 + i, 5001 + i, 1, 1, 0);
  // Several pumps, because the messages that do fit the queue may take more than one to work off.
  for (int pass = 0; pass < 5; ++pass) deliver();
  EXPECT_EQ(rnet_rb_get_epoch_id(rb()), 9u) << "the open episode is kept";
  EXPECT_GT(rnet_session_rb_ctrl_dropped(host.s()), 0u) << "the queue is bounded";
}

// A peer that committed our episode answers a late repeat of its
// announcement with a refusal from our tip: while we hold that tip this is
// its commit. A refusal from below the tip still aborts.
TEST_F(RollbackEpisode, ARefusalFromAPeerThatCommittedOurHeldTipEndsTheHold) {
  // The tip we hold is 124. A frontier at or past it can only come from a peer that is done with
  // this episode, while 110 lies below it and remains an ordinary refusal.
  struct Case {
    uint32_t frontier;
    bool committed;
  } cases[] = {{124, true}, {130, true}, {110, false}};
  for (const Case& c : cases) {
    begin_at_100();
    rnet_rb_set_phase(rb(), RNET_RB_VERIFY);
    // Together with the phase these lines stand in for a verified episode, so the hold can be
    // entered without a replay.
    e().w.local_post_sent = 1;
    e().w.post_target = 124;
    quiet([] { rb_enter_tip_hold(124); });
    ASSERT_EQ(rnet_rb_get_phase(rb()), RNET_RB_TIP_HOLD) << log;
    drain_peer();
    rnet_session_send_rb_sync(peer.s(), 8, 0, 100, c.frontier, 1, 0, 0);
    deliver();
    // The 110 case makes no claim here, because an ordinary refusal may open another episode in
    // its place.
    if (c.committed) EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    EXPECT_EQ(log.find("peer follow NACK") == std::string::npos, c.committed) << c.frontier << "\n" << log;
    EXPECT_EQ(log.find("rb tip-hold peer COMMIT epoch=8") != std::string::npos, c.committed) << log;
    // Restarting puts the epoch counter back, so that the next pass holds epoch 8 too, the number
    // its refusal names.
    quiet([] { psx_netplay_rb_start(); });
    drain_peer();
    rbe_snap_ring_clear(psx_netplay_rb_ring());
  }
}

// ---- agreement and realignment ----------------------------------------------------------------------

// A peer that moved past our tip matched it, though its post was lost: a
// movie heal ends there as on the post (the fork held until the cores
// rematch), and a plain episode only enters the tip hold.
TEST_F(RollbackEpisode, AVerifyThePeersResolvedPastEndsTheHealAsItsPostWould) {
  for (const int heal : {1, 0}) {
    begin_at_100();
    rnet_rb_set_phase(rb(), RNET_RB_VERIFY);
    e().w.local_post_sent = 1;
    e().w.post_target = 124;
    h().post_fmv_heal_kf = heal;
    h().post_fmv_platform_nondet = 0;
    h().post_fmv_heal_sticky_until = 0;
    // One tick short of our tip proves nothing about it, so the first declaration must leave the
    // phase alone.
    quiet([] { rb_apply_peer_resolved(1, 123); });
    EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_VERIFY) << "not yet past our tip";
    quiet([] { rb_apply_peer_resolved(1, 124); });
    EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_TIP_HOLD) << log;
    EXPECT_NE(log.find("rb verify accept peer RESOLVED tip=124"), std::string::npos) << log;
    EXPECT_EQ(h().post_fmv_heal_kf, 0) << "the heal is over";
    EXPECT_EQ(h().post_fmv_platform_nondet, heal) << log;
    // The heal stays in effect for 300 ticks after the tip, 124 + 300 = 424. A plain episode
    // leaves the field at 0.
    EXPECT_EQ(h().post_fmv_heal_sticky_until, heal ? 124u + 300u : 0u) << log;
    EXPECT_EQ(h().fmv_unmatched_desync, heal) << "the invent hold until the cores rematch";
    quiet([] { rb_finalize_tip_hold(); });
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    // The peer's frontier and the flags of this pass would otherwise decide the next one before it
    // starts.
    e().post_tip_hold_holdoff_t0_ms = 0;
    h().fmv_unmatched_desync = 0;
    e().peer_resolved_through = 0;
    h().peer_frontier[1] = 0;
    rbe_snap_ring_clear(psx_netplay_rb_ring());
  }
}

TEST_F(RollbackEpisode, PeerDeclarationsRaiseOnlyTheirSeatsFrontier) {
  // Three seats give two peers. The common frontier is the lowest one declared, so it stays 0
  // until seat 2 speaks and then becomes 40, not 50.
  seats = 3;
  rnet_ih_reset(&hist, 3);
  quiet([] { psx_netplay_rb_start(); });
  rb_apply_peer_resolved(1, 50);
  EXPECT_EQ(h().peer_frontier[1], 50u);
  EXPECT_EQ(e().peer_resolved_through, 0u) << "seat 2 has not declared";
  rb_apply_peer_resolved(2, 40);
  EXPECT_EQ(e().peer_resolved_through, 40u);
  rb_apply_peer_resolved(5, 99);
  EXPECT_EQ(h().peer_frontier[5], 0u) << "a seat outside the mask, with two peers";
  EXPECT_EQ(e().peer_resolved_through, 40u);
  seats = 2;
  quiet([] { psx_netplay_rb_start(); });
  // With a single peer there is no doubt about who is speaking, so the same odd seat number now
  // counts for seat 1.
  rb_apply_peer_resolved(5, 60);
  EXPECT_EQ(h().peer_frontier[1], 60u) << "credited to the only peer";
  EXPECT_EQ(e().peer_resolved_through, 60u);
}

TEST_F(RollbackEpisode, TheWatermarkAdvancesToTheNewestConfirmedIntervalSnapshot) {
  // Equal hashes on both sides for 0..100 confirm every tick in that range.
  for (uint32_t t = 0; t <= 100; ++t) {
    rnet_hc_note_local(&hc, t, t * 7);
    rnet_hc_note_peer(&hc, t, t * 7);
  }
  ASSERT_EQ(rnet_hc_resolved_through(&hc), 100u);
  // Of these, 80 and 96 are multiples of 16. Ticks 99 and 100 are confirmed and newer, but they
  // are not on the interval.
  hold({80, 96, 99, 100});
  agreed(80);
  // A commit has just happened, as far as the holdoff can tell, so the first call must not move
  // the watermark.
  e().post_tip_hold_holdoff_t0_ms = rb_now_ms();
  quiet([] { rb_advance_agreed_watermark_from_hc(); });
  EXPECT_EQ(h().agreed_through, 80u) << "within 300 ms of a commit";
  e().post_tip_hold_holdoff_t0_ms = 0;
  quiet([] { rb_advance_agreed_watermark_from_hc(); });
  EXPECT_EQ(h().agreed_through, 96u) << "interval 16: 96, not 100" << log;
  // An open episode holds the watermark too.
  begin_at_100();
  rnet_hc_note_local(&hc, 101, 1);
  quiet([] { rb_advance_agreed_watermark_from_hc(); });
  EXPECT_EQ(h().agreed_through, 100u);
}

TEST_F(RollbackEpisode, AForkCapOfOneLeavesOnlyTickZeroToRealignTo) {
  uint32_t t = 99;
  // A load has to lie below the cap, so a cap of 1 leaves tick 0. The snapshots at 16 and 32 are
  // out of reach, even though 32 is agreed.
  h().bl_fork_cap = 1;
  hold({16, 32});
  agreed(32);
  EXPECT_EQ(rb_pick_realign_tip(&t), 0) << "nothing below the cap";
  hold({0});
  // Now that the ring holds tick 0, the pick succeeds and overwrites the 99 that t started with.
  quiet([&] { EXPECT_EQ(rb_pick_realign_tip(&t), 1); });
  EXPECT_EQ(t, 0u);
}

TEST_F(RollbackEpisode, APeersAbortIsHonouredByHowFarLiveRanAhead) {
  struct Case {
    uint32_t live;
    int queued;
  } cases[] = {{100, 0}, {101, 0}, {102, 1}, {108, 1}, {109, 1}, {140, 1}};
  for (const Case& c : cases) {
    h().pending_load_valid = h().live_realign_pending = 0;
    hold({100});
    sim(c.live);
    int r = 0;
    quiet([&] { r = rb_honor_peer_abort_realign(100, 0, "peer abort"); });
    EXPECT_EQ(r, c.queued) << c.live << log;
    EXPECT_EQ(h().live_realign_pending, c.queued) << c.live;
    if (c.queued) {
      EXPECT_NE(log.find("live-ahead 100 (snap=100 live=" + std::to_string(c.live)), std::string::npos) << log;
    }
  }
}

TEST_F(RollbackEpisode, TheLoadTickComesFromTheWatermarkThePeersFrontierOrTheLastResort) {
  uint32_t L = 99;
  struct Case {
    const char* what;
    int agreed;  // -1 none
    uint32_t peer_resolved, mismatch, want;
  } cases[] = {
      {"the watermark's snapshot", 100, 0, 140, 100},
      {"the peers' frontier raises the ceiling to an interval tick", 100, 128, 140, 128},
      {"mismatch 0 walks nothing: the last resort", -1, 0, 0, 0},
      {"no evidence at all: the newest interval snapshot below the mismatch", -1, 0, 140, 128},
  };
  for (const Case& c : cases) {
    rbe_snap_ring_clear(psx_netplay_rb_ring());
    // Of these, 0, 112 and 128 are on the 16-tick interval, while 100 and 130 are not. Tick 100
    // can be chosen because it is the agreed one. Tick 130 is newer than 128 and below the
    // mismatch, yet it is not chosen in any case.
    hold({0, 100, 112, 128, 130});
    h().agreed_valid = 0;
    if (c.agreed >= 0) agreed(uint32_t(c.agreed));
    // When the peers are resolved through 128, loads up to there are allowed, past our own
    // watermark of 100.
    e().peer_resolved_through = c.peer_resolved;
    e().post_tip_hold_holdoff_t0_ms = 0;
    sim(150);
    quiet([&] { EXPECT_EQ(rb_choose_load_tick_inner(c.mismatch, &L), 1) << c.what; });
    EXPECT_EQ(L, c.want) << c.what << "\n" << log;
  }
}

// ---- abort classes and the tip hold --------------------------------------------------------------------

TEST_F(RollbackEpisode, AbortReasonsPickTheirClassCooldownAndForkCap) {
  // "verify timeout (peer POST missing)": a plain reason, class 1 and 24 ticks.
  begin_at_100();
  // Starts above 0 to show that this reason resets the streak rather than leaving it alone.
  e().bl_mismatch_streak = 3;
  quiet([] { rb_abort_episode_realign("verify timeout (peer POST missing)"); });
  EXPECT_EQ(e().bl_mismatch_streak, 0u);
  // The live tick was 138, so this class blocks new begins until 162.
  EXPECT_EQ(e().rewind_cooldown_until, 138u + 24u) << log;
  EXPECT_EQ(h().live_realign_pending, 1);
  // An AV-only baseline difference caps later loads below the load.
  e().rewind_cooldown_until = 0;
  h().live_realign_pending = h().pending_load_valid = 0;
  quiet([] { ASSERT_EQ(psx_netplay_rb_begin_rewind(120, 1), 1); });
  const uint32_t load = rnet_rb_get_load_tick(rb());
  // The reason is passed as text, and its wording picks the class, so changing a message in the
  // host changes what its abort does.
  quiet([] { rb_abort_episode_realign("baseline av mismatch local=00000001 peer=00000002"); });
  EXPECT_EQ(psx_netplay_rb_baseline_fork_cap(), load) << log;
  // The fourth baseline failure at one fork keeps the live state for 600 ticks.
  for (int i = 0; i < 3; ++i) {
    e().rewind_cooldown_until = 0;
    h().live_realign_pending = h().pending_load_valid = 0;
    // Built by hand with the same load, since a normal begin would now choose one below the cap.
    // The AV abort above was the first failure at this fork, and these three make four.
    RnetRbEpisode ep = {};
    ep.epoch_id = 99;
    ep.load_tick = load;
    ep.target_tick = load + 4;
    rnet_rb_begin_episode(rb(), &ep);
    quiet([] { rb_abort_episode_realign("baseline core mismatch local=00000001 peer=00000002"); });
  }
  EXPECT_NE(log.find("rb DESYNC — unrecoverable fork at tick="), std::string::npos) << log;
  EXPECT_EQ(e().rewind_cooldown_until, rb_sim() + 600u);
  // After giving up on the fork, the host keeps the state it has instead of loading once more.
  EXPECT_EQ(h().live_realign_pending, 0) << "no realignment";
}

TEST_F(RollbackEpisode, AHeldTipCommitsAfterItsQuietWindowUnlessARemotePadIsHeld) {
  for (int remote_held : {0, 1}) {
    begin_at_100();
    rnet_rb_set_phase(rb(), RNET_RB_VERIFY);
    quiet([] { rb_enter_tip_hold(124); });
    ASSERT_EQ(rnet_rb_get_phase(rb()), RNET_RB_TIP_HOLD) << log;
    if (remote_held) {
      RnetInputRow row = {};
      // The button is held at the tip itself, tick 124. Without this row the remote pad counts as
      // released.
      row.tick = 124;
      row.buttons = 0xFFBF;
      row.present = 1;
      ASSERT_TRUE(rnet_ih_put(&hist, 1, &row));
    }
    sim(126);
    quiet([] { rb_tip_hold_release_step(); });
    EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_TIP_HOLD) << "the quiet window has only begun";
    // Moves the start of the quiet time back by 200 ms, more than the longest window of 150 ms, so
    // the next step finds it over.
    h().tip_hold_quiet_t0_ms -= 200;
    quiet([] { rb_tip_hold_release_step(); });
    if (remote_held) {
      EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_TIP_HOLD) << "a pad held at the tip keeps it " << log;
      // The held pad also restarts the wait: the quiet time has to begin again after the release.
      EXPECT_EQ(h().tip_hold_quiet_t0_ms, 0u);
      quiet([] { rb_finalize_tip_hold(); });
    } else {
      EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_IDLE) << "0xFFFF everywhere holds nothing " << log;
      EXPECT_NE(log.find("rb episode commit through=124 (tip-hold)"), std::string::npos) << log;
    }
    e().post_tip_hold_holdoff_t0_ms = 0;
    rbe_snap_ring_clear(psx_netplay_rb_ring());
    // Clears the held button, or it would keep later holds open as well.
    rnet_ih_reset(&hist, 2);
  }
}

TEST_F(RollbackEpisode, AnExtensionAnnouncedInVerifyReturnsToReplayWithoutALoad) {
  hold({96});
  sim(120);
  peer_send_begin(9, 96, 104);
  peer_send_seals(9, 96, 104);
  deliver();
  ASSERT_EQ(rnet_rb_get_phase(rb()), RNET_RB_AWAIT_BASELINE) << log;
  // Stands in for a finished replay of 96..104. The load that the seals had queued is dropped with
  // it.
  rnet_rb_set_phase(rb(), RNET_RB_VERIFY);
  h().pending_load_valid = 0;
  // The same epoch and load with a later target is an extension, not a second begin.
  rnet_session_send_rb_sync(peer.s(), 9, 0, 96, 108, 1, 1, 0);
  deliver();
  EXPECT_NE(log.find("rb tip-extend FOLLOW Verify→Replay epoch=9 104→108 first=105 (no snap)"), std::string::npos)
      << log;
  EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_REPLAY);
  EXPECT_EQ(rnet_rb_get_target_tick(rb()), 108u);
  // The machine already stands at the old tip 104, so the replay goes on at 105 and needs no
  // snapshot.
  EXPECT_EQ(rnet_session_sim_tick(session), 105u);
  EXPECT_EQ(h().pending_load_valid, 0);
  EXPECT_EQ(h().episode_snap_applied, 1);
}

TEST_F(RollbackEpisode, ARepeatedCommitChangesNothing) {
  sim(130);
  // The second commit repeats the first, and the third has the same epoch with an earlier tick.
  // Neither may pull the peer's frontier back from 120.
  for (uint32_t tick : {120u, 120u, 110u}) rnet_session_send_rb_sync(peer.s(), 9, 0, tick, 0, 1, 3, 0);
  deliver();
  EXPECT_EQ(e().peer_commit_epoch, 9);
  EXPECT_EQ(e().peer_commit_tick, 120u);
  EXPECT_EQ(h().peer_frontier[1], 120u) << "a commit declares the peer resolved through its tick";
}

TEST_F(RollbackEpisode, TheTipHoldsQuietWindowFollowsTheRunway) {
  struct Case {
    uint32_t runway, ms;
  } cases[] = {{0, 0}, {3, 100}, {6, 100}, {7, 116}, {9, 150}, {12, 150}};
  for (const Case& c : cases) EXPECT_EQ(rb_tip_hold_quiet_window_ms(c.runway), c.ms) << c.runway;
}

}  // namespace

// ---- tip extension and ownership chains ----------------------------------------------------------

class RollbackChain : public RollbackEpisode {
 protected:
  void SetUp() override {
    RollbackEpisode::SetUp();
    // The chain limits are read from the environment once and then kept, so values left by an
    // earlier test have to be dropped. Media is forced off to make the ordinary limits apply.
    rb_chain_settings_reset();
    rb_chain_force_media(0);
  }
  void TearDown() override {
    // The forced media setting and the kept limits are shared by the whole process, so they are
    // undone before the base class shuts the host down.
    rb_chain_force_media(-1);
    rb_chain_settings_reset();
    RollbackEpisode::TearDown();
  }
  // An episode this host opened, load..target, sealed, in `ph`.
  void open(uint32_t load, uint32_t target, uint32_t ph, uint32_t live) {
    // Goes straight to the engine rather than through a rewind. This leaves the target where the
    // test puts it, without the 24-tick limit, and announces nothing to the peer. The epoch is 8
    // each time, which the expected log lines rely on.
    RnetRbEpisode ep = {};
    ep.epoch_id = 8;
    ep.mismatch_tick = load + 1;
    ep.load_tick = load;
    ep.target_tick = target;
    ep.corrected_seat = 1;
    ep.initiator = 1;
    rnet_rb_begin_episode(rb(), &ep);
    rnet_rb_seal_inputs(rb(), load, target);
    rnet_rb_set_phase(rb(), ph);
    // The snapshot counts as loaded and none is waiting, so a load seen later was asked for by the
    // code under test.
    h().episode_snap_applied = 1;
    h().pending_load_valid = 0;
    sim(live);
  }
  // Every seat's input confirmed for first..last.
  void confirm(uint32_t first, uint32_t last) {
    // Stores real rows with nothing pressed for both seats. A tick counts toward the confirmed
    // frontier when no seat's input for it is a guess.
    for (uint32_t t = first; t <= last; ++t)
      for (int seat = 0; seat < 2; ++seat) {
        RnetInputRow r = {};
        r.tick = t;
        r.buttons = 0xFFFF;
        r.present = 1;
        ASSERT_TRUE(rnet_ih_promote(&hist, seat, &r));
      }
  }
};

TEST_F(RollbackChain, AMismatchBelowLiveReloadsTheLoadSnapshotWhileTheRingHoldsIt) {
  struct Case {
    std::initializer_list<uint32_t> ring;
    uint32_t load;
  } cases[] = {{{96, 100, 104, 110}, 100}, {{96, 104, 110}, 104}, {{96, 102, 110}, 102}, {{96, 110}, 100}};
  for (const Case& c : cases) {
    rbe_snap_ring_clear(psx_netplay_rb_ring());
    hold(c.ring);
    open(100, 120, RNET_RB_REPLAY, 110);
    int r = 0;
    quiet([&] { r = psx_netplay_rb_tip_extend(105, 1); });
    EXPECT_EQ(r, 1) << log;
    EXPECT_EQ(rnet_rb_get_target_tick(rb()), 120u) << "the same target";
    EXPECT_NE(log.find("rb tip-extend same-target rereplay epoch=8 mismatch=105 tip=120"), std::string::npos) << log;
    EXPECT_EQ(h().pending_load_valid, 1);
    EXPECT_EQ(h().pending_load_tick, c.load) << log;
    EXPECT_EQ(h().tip_extend_rereplay, 1);
    // The applied mark is taken back, because the machine has to be loaded again before the replay
    // can go on.
    EXPECT_EQ(h().episode_snap_applied, 0);
    rb_abort_episode("next case");
  }
}

TEST_F(RollbackChain, InVerifyALaterMismatchRaisesTheTipAndReplaysOnWithoutAReload) {
  struct Case {
    uint32_t live, target;
  } cases[] = {{120, 125}, {130, 130}};
  for (const Case& c : cases) {
    hold({100});
    open(100, 120, RNET_RB_VERIFY, c.live);
    drain_peer();
    quiet([] { EXPECT_EQ(psx_netplay_rb_tip_extend(125, 1), 1); });
    EXPECT_EQ(rnet_rb_get_target_tick(rb()), c.target) << log;
    EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_REPLAY);
    // Replay goes on one past the old tip. The mismatch lies beyond that tip, so the state reached
    // at 120 is still good.
    EXPECT_EQ(rnet_session_sim_tick(session), 121u);
    EXPECT_EQ(h().pending_load_valid, 0) << "no reload";
    EXPECT_EQ(e().tip_extend_from_tick, 120u);
    EXPECT_NE(log.find("rb tip-extend Verify→Replay raise-only epoch=8 120→" + std::to_string(c.target) + " first=121"),
              std::string::npos)
        << log;
    rnet_test::exchange({&host, &peer});
    bool announced = false;
    for (const Sync& m : peer_syncs()) announced |= m.kind == 1 && m.a == 8 && m.c == 100 && m.d == c.target;
    EXPECT_TRUE(announced) << "the initiator tells its peers";
    rb_abort_episode("next case");
  }
}

// A held tip commits while a reload of its episode still waits (a late
// correction asked for a replay again that the live run then did without):
// the load belongs to the episode that ended and goes with it, or the
// machine would take the load's old state and run the live ticks on it.
// A live realignment queued meanwhile is a repair of its own and stays.
TEST_F(RollbackChain, ATipHoldsCommitDropsItsEpisodesWaitingLoadButNotARealignment) {
  for (const bool realign : {false, true}) {
    hold({100, 110});
    open(100, 120, RNET_RB_TIP_HOLD, 125);
    // A load is waiting in both passes. The two flags below say whose it is: the episode's own
    // replay or a live realignment.
    h().pending_load_tick = 110;
    h().pending_load_valid = 1;
    h().tip_extend_rereplay = !realign;
    h().live_realign_pending = realign;
    quiet([] { EXPECT_EQ(rb_finalize_tip_hold(), 1); });
    ASSERT_NE(log.find("rb episode commit through=120 (tip-hold)"), std::string::npos) << log;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(h().pending_load_valid, realign ? 1 : 0) << (realign ? "the realignment" : "the episode's reload");
    EXPECT_EQ(psx_netplay_rb_load_pending(), realign ? 1 : 0);
    h().live_realign_pending = h().pending_load_valid = 0;
    // The commit in this pass started the holdoff, which must not reach the next one.
    e().post_tip_hold_holdoff_t0_ms = 0;
  }
}

TEST_F(RollbackChain, InATipHoldARaiseBeyondTheSealSpanCommitsTheHold) {
  hold({100});
  open(100, 120, RNET_RB_TIP_HOLD, 125);
  // A target of 170 would make the span 100..170, 71 ticks, more than the 64 that can be sealed.
  // The call reports 0, and the hold ends at 120 instead of being extended.
  quiet([] { EXPECT_EQ(psx_netplay_rb_tip_extend(170, 1), 0); });
  EXPECT_NE(log.find("rb tip-extend SPAN CAP epoch=8 120→170 (seal span would exceed 64) — tip-hold commit"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("rb episode commit through=120 (tip-hold)"), std::string::npos) << log;
  EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST_F(RollbackChain, InATipHoldARaiseDefersItsRereplayUntilTheHoldCommits) {
  hold({100});
  open(100, 120, RNET_RB_TIP_HOLD, 125);
  // The target rises to the live tick 125, which is later than the mismatch 123. The old tip 120
  // is remembered as the place to replay from and the mismatch is kept beside it, for the flush
  // that comes when the hold ends.
  quiet([] { EXPECT_EQ(psx_netplay_rb_tip_extend(123, 1), 1); });
  EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_TIP_HOLD) << log;
  EXPECT_EQ(rnet_rb_get_target_tick(rb()), 125u);
  EXPECT_EQ(h().tip_hold_rereplay_pending, 1);
  EXPECT_EQ(h().tip_hold_rereplay_from, 120u);
  EXPECT_EQ(e().tip_hold_rereplay_mismatch, 123u);
  EXPECT_EQ(h().pending_load_valid, 0) << "nothing reloads during the hold";
  EXPECT_GE(e().tip_hold_until, 125u);
}

TEST_F(RollbackChain, ADeferredRereplayFlushesFromTheHoldsFromTick) {
  struct Case {
    uint32_t mismatch, live;
    int audit_at_from;
    uint32_t prefer_plus;
  } cases[] = {{118, 120, 0, 121}, {120, 120, 0, 121}, {123, 130, 1, 121}};
  for (const Case& c : cases) {
    hold({100});
    open(100, 125, RNET_RB_TIP_HOLD, c.live);
    h().tip_hold_rereplay_pending = 1;
    h().tip_hold_rereplay_from = 120;
    e().tip_hold_rereplay_mismatch = c.mismatch;
    h().resim_audit_valid = c.audit_at_from;
    h().resim_audit_tick = 120;
    // The flush takes the note, queues the load and moves from the hold to Replay, so a second
    // flush would find nothing to do.
    quiet([] { EXPECT_EQ(rb_flush_tip_hold_deferred_rereplay(), 1); });
    EXPECT_NE(log.find("prefer_plus=" + std::to_string(c.prefer_plus)), std::string::npos) << log;
    EXPECT_EQ(h().tip_hold_rereplay_pending, 0);
    EXPECT_EQ(h().pending_load_valid, 1);
    EXPECT_EQ(rnet_rb_get_phase(rb()), RNET_RB_REPLAY);
    rb_abort_episode("next case");
  }
  // Behind the live tick without a known state at the from tick: the
  // rereplay starts at the first tick whose sealed input changed.
  struct Held {
    uint32_t changed_at, first_bad;
  } helds[] = {{0, 124}, {122, 122}};
  for (const Held& c : helds) {
    rnet_ih_reset(&hist, 2);
    confirm(100, 125);
    if (c.changed_at) {
      RnetInputRow r = {};
      // One button down on seat 1, while confirm() gave the other ticks 0xFFFF.
      r.tick = c.changed_at;
      r.buttons = 0xFFFE;
      r.present = 1;
      ASSERT_TRUE(rnet_ih_promote(&hist, 1, &r));
    }
    hold({100});
    // Live is at 130 and, with the audit marked invalid below, nothing vouches for the state at
    // 120.
    open(100, 125, RNET_RB_TIP_HOLD, 130);
    h().tip_hold_rereplay_pending = 1;
    h().tip_hold_rereplay_from = 120;
    e().tip_hold_rereplay_mismatch = 124;
    h().resim_audit_valid = 0;
    quiet([] { rb_flush_tip_hold_deferred_rereplay(); });
    const std::string want = "first_bad=" + std::to_string(c.first_bad) + " tip=125 coalesce_n=0 parked=0 prefer_plus=" +
                             std::to_string(c.first_bad);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    rb_abort_episode("next case");
  }
}

TEST_F(RollbackChain, TheFrontierAbsorbedBeforeAFlushIsCappedAt24TicksAndTheSealSpan) {
  struct Case {
    uint32_t load, tip, confirmed_to, want;
  } cases[] = {{100, 120, 150, 144}, {100, 160, 200, 163}, {100, 120, 130, 130}};
  for (const Case& c : cases) {
    rnet_ih_reset(&hist, 2);
    hold({c.load});
    open(c.load, c.tip, RNET_RB_TIP_HOLD, c.tip);
    // Confirmed after the episode was sealed, so these rows are new to it and left for the flush
    // to take in.
    confirm(c.tip + 1, c.confirmed_to);
    h().tip_hold_rereplay_pending = 1;
    h().tip_hold_rereplay_from = c.tip;
    quiet([] { rb_flush_tip_hold_deferred_rereplay(); });
    EXPECT_EQ(rnet_rb_get_target_tick(rb()), c.want) << log;
    EXPECT_NE(log.find("rb tip-hold absorb frontier " + std::to_string(c.tip) + "→" + std::to_string(c.want)),
              std::string::npos)
        << log;
    rb_abort_episode("next case");
  }
}

TEST_F(RollbackChain, AnEqualAuditedDigestKeepsTheLiveStateInsteadOfReloading) {
  for (int equal : {1, 0}) {
    hold({100});
    // Live stands at 111, the tick after the audited 110. The machine therefore holds the state
    // the audit describes, and comparing digests makes sense.
    open(100, 120, RNET_RB_REPLAY, 111);
    h().needs_advance = 0;
    h().resim_audit_valid = 1;
    h().resim_audit_tick = 110;
    // Flipping one bit of the real digest gives the differing case without touching the CPU state.
    h().resim_audit_core = netplay_core_digest(&cpu) ^ (equal ? 0u : 1u);
    int r = 0;
    quiet([&] { r = rb_tip_extend_keep_live(110); });
    EXPECT_EQ(r, equal) << log;
    if (equal) {
      EXPECT_NE(log.find("rb tip-extend KEEP-LIVE tick=110"), std::string::npos) << log;
      EXPECT_EQ(h().pending_load_valid, 0);
      EXPECT_EQ(h().tip_extend_prime_tick, 110u);
      // The audit is used up by a successful keep and cannot vouch for a later state.
      EXPECT_EQ(h().resim_audit_valid, 0);
      EXPECT_EQ(rnet_session_sim_tick(session), 111u);
    }
    rb_abort_episode("next case");
  }
}

TEST_F(RollbackChain, AVerifiedTipChainsOnlyWhenTheConfirmedFrontierLeadsByMoreThanTheMinimum) {
  delay = 2;
  struct Case {
    uint32_t lead;
    const char* line;
  } cases[] = {{0, "rb ownership final tip=120 frontier=120 min_ahead=6 → tip-hold"},
               {6, "rb ownership final tip=120 frontier=126 min_ahead=6 → Live (confirmed ahead)"},
               {7, "rb ownership chain tip=120 frontier=127 mismatch=121"}};
  for (const Case& c : cases) {
    rnet_ih_reset(&hist, 2);
    // An earlier pass may have put chains on hold for a while, by tick or by time. Both are
    // cleared.
    e().chain_suppress_until_tip = e().chain_suppress_until_ms = 0;
    hold({100, 120});
    open(100, 120, RNET_RB_VERIFY, 120);
    if (c.lead) confirm(121, 120 + c.lead);
    quiet([] { rb_ownership_on_post_match(120); });
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // The verified episode is committed before the next one begins, and its tip 120 becomes the
    // chain's origin, from which the tick budget is counted.
    if (c.lead == 7) {
      EXPECT_EQ(e().last_commit_epoch, 8) << "the hop commits the verified episode";
      EXPECT_EQ(e().ownership_chain_hops, 1u);
      EXPECT_EQ(e().ownership_chain_origin_tip, 120u);
      EXPECT_EQ(e().ownership_chain, 0) << "cleared once the begin was asked for";
      EXPECT_EQ(h().agreed_through, 120u);
    }
    rb_abort_episode("next case");
  }
}

TEST_F(RollbackChain, TheChainBudgetEndsChainsByHopsOrTicks) {
  struct Case {
    int media;
    uint32_t hops, origin;
    bool budget;
  } cases[] = {{0, 0, 0, false}, {0, 1, 110, false}, {0, 2, 110, true}, {0, 1, 72, true},
               {1, 1, 119, true}, {1, 0, 112, true},  {1, 0, 113, false}};
  for (const Case& c : cases) {
    rb_chain_force_media(c.media);
    rnet_ih_reset(&hist, 2);
    e().chain_suppress_until_tip = e().chain_suppress_until_ms = 0;
    hold({100, 120});
    open(100, 120, RNET_RB_VERIFY, 120);
    // A lead of 20 ticks is plenty for a chain, so the budget is the one thing that can stop it.
    confirm(121, 140);
    e().ownership_chain_hops = c.hops;
    e().ownership_chain_origin_tip = c.origin;
    quiet([] { rb_ownership_on_post_match(120); });
    const bool budget = log.find("rb ownership chain BUDGET tip=120") != std::string::npos;
    EXPECT_EQ(budget, c.budget) << "media " << c.media << " hops " << c.hops << " origin " << c.origin << "\n" << log;
    if (budget) {
      // The pause is 48 ticks from the tip, 120 + 48, in the media rows as well.
      EXPECT_NE(log.find("rb ownership chain suppress until tip=168"), std::string::npos) << log;
      EXPECT_EQ(e().ownership_chain_hops, 0u);
    }
    rb_abort_episode("next case");
  }
}

TEST_F(RollbackChain, AGuestOnSlotOneCommitsAndWaitsForSlotZerosChain) {
  // The seat is changed after the fixture has started the host, so the rollback is started again
  // to take it up.
  local = 1;
  quiet([] { psx_netplay_rb_start(); });
  hold({100, 120});
  open(100, 120, RNET_RB_VERIFY, 120);
  confirm(121, 140);
  quiet([] { rb_ownership_on_post_match(120); });
  // Both sides see the same frontier. If each began a chain the two episodes would collide, so
  // slot 1 commits and waits for slot 0 to announce.
  EXPECT_NE(log.find("rb ownership chain tip=120 frontier=140 — wait FOLLOW (slot 1;"), std::string::npos) << log;
  EXPECT_EQ(log.find("rb begin epoch="), std::string::npos) << "slot 1 begins no chain";
  EXPECT_EQ(psx_netplay_rb_active(), 0);
  EXPECT_EQ(e().last_commit_epoch, 8);
  uint32_t syncs = 0;
  for (const RnetDecoded& d : host.link.take_sent()) syncs += d.type == RNET_MSG_RB_SYNC ? 1u : 0u;
  EXPECT_GE(syncs, 3u) << "the commit goes out three times";
}

TEST_F(RollbackChain, AHopHeldByTheVerifyPinMakesTheNextEpisodeStartFromItsTip) {
  // The ring has no snapshot of the tip 120; its newest is 110. The pin supplies the state at 120,
  // so the next episode can start there instead of replaying from an older tick.
  hold({100, 110});
  agreed(100);
  open(100, 120, RNET_RB_VERIFY, 120);
  h().pin_data = static_cast<uint8_t*>(std::calloc(1, 16));
  h().pin_size = 16;
  h().pin_tick = 120;
  h().pin_valid = 1;
  confirm(121, 140);
  quiet([] { rb_ownership_on_post_match(120); });
  EXPECT_NE(log.find("rb ownership chain keep verify pin tip=120 bytes=16"), std::string::npos) << log;
  EXPECT_NE(log.find("skip-snap pin=1 hop=1"), std::string::npos) << log;
  ASSERT_EQ(psx_netplay_rb_active(), 1) << log;
  EXPECT_EQ(rnet_rb_get_load_tick(rb()), 120u) << "the tip, from the pin";
  // Records that the load may be skipped, because the machine is already in the pinned state.
  EXPECT_EQ(h().ownership_skip_snap, 1);
}

TEST_F(RollbackChain, TheOwnershipStepExtendsTowardTheFrontierWithinTheSealReachAndTheCap) {
  struct Case {
    uint32_t cap, confirmed_to, want;
  } cases[] = {{0, 150, 123}, {115, 150, 115}, {0, 112, 112}, {0, 108, 110}};
  for (const Case& c : cases) {
    rnet_ih_reset(&hist, 2);
    hold({100});
    open(100, 110, RNET_RB_REPLAY, 105);
    confirm(106, c.confirmed_to);
    e().replay_catchup_cap = c.cap;
    quiet([] { psx_netplay_rb_ownership_step(); });
    EXPECT_EQ(rnet_rb_get_target_tick(rb()), c.want) << log;
    rb_abort_episode("next case");
  }
}

TEST_F(RollbackChain, ChainSettingsOutOfRangeKeepTheDefaultAndAreReadOnce) {
  // The delay gives the default minimum of 8, one less than 9. It was picked so that the default
  // differs from the 6 that a small delay gives.
  delay = 9;
  struct Case {
    const char *name, *value;
    uint32_t (*get)();
    uint32_t want;
  } cases[] = {{"PSX_RB_CHAIN_MIN_AHEAD", "0", rb_chain_min_ahead, 8},
               {"PSX_RB_CHAIN_MIN_AHEAD", "65", rb_chain_min_ahead, 8},
               {"PSX_RB_CHAIN_MIN_AHEAD", "12", rb_chain_min_ahead, 12},
               {"PSX_RB_CHAIN_MAX_HOPS", "0", rb_chain_max_hops, 0},
               {"PSX_RB_CHAIN_MAX_HOPS", "65", rb_chain_max_hops, 2},
               {"PSX_RB_CHAIN_MAX_TICKS", "0", rb_chain_max_ticks, 48},
               {"PSX_RB_CHAIN_MAX_TICKS", "512", rb_chain_max_ticks, 512}};
  for (const Case& c : cases) {
    setenv(c.name, c.value, 1);
    // Drops the value kept from the previous row, otherwise the new variable would not be read.
    rb_chain_settings_reset();
    uint32_t got = 0;
    quiet([&] { got = c.get(); });
    EXPECT_EQ(got, c.want) << c.name << "=" << c.value;
    setenv(c.name, "7", 1);
    EXPECT_EQ(c.get(), c.want) << "a change after the first read changes nothing";
    // The environment belongs to the whole process, so the variable must not outlive its row.
    unsetenv(c.name);
  }
  rb_chain_settings_reset();
  EXPECT_EQ(rb_chain_min_ahead(), 8u) << "delay 9: one less";
  delay = 2;
  EXPECT_EQ(rb_chain_min_ahead(), 6u);
  rb_chain_force_media(1);
  EXPECT_EQ(rb_chain_max_hops(), 1u);
  EXPECT_EQ(rb_chain_max_ticks(), 8u);
}

// A refusal from a peer behind us realigns the live machine to a snapshot;
// when the other seat's input has a hole after it (ticks not received
// that later ticks are), the realignment goes to the hole's end instead,
// where the replay does not wait for input that is not coming.
TEST_F(RollbackEpisode, ANackRealignmentSkipsAHoleInTheOtherSeatsInput) {
  struct Case {
    std::initializer_list<uint32_t> extra;
    uint32_t realign;
  } cases[] = {{{}, 110}, {{124, 130}, 124}};
  for (const Case& c : cases) {
    begin_at_100();
    hold(c.extra);
    h().episode_snap_applied = 1;
    drain_peer();
    for (uint32_t t = 97; t <= 138; ++t) {
      // Leaves out 111..120 while sending the ticks after them, which makes this a hole and not
      // just input that is late.
      if (t >= 111 && t <= 120) continue;
      RnetInputEntry in = {};
      // Input travels under a wire tick that differs from the simulation tick, so it has to be
      // converted for the hole to appear at 111..120.
      in.tick = np_sched_wire_for_sim(t);
      in.length = 8;
      in.data[0] = 0xBF;
      in.data[1] = 0xFF;
      in.valid = 1;
      host.link.put([&](uint8_t* b, int cap) {
        return rnet_proto_encode_input(b, cap, RNET_MAGIC, rnet_test::kSid, 1, 0, 0, &in, 1);
      });
    }
    // The epoch is read from the engine, because the second pass opens a later one.
    rnet_session_send_rb_sync(peer.s(), rnet_rb_get_epoch_id(rb()), 100, 100, 0, 1, 0, 0);
    deliver();
    EXPECT_NE(log.find("rb wire hole 111..120 after demote=96"), std::string::npos) << log;
    EXPECT_NE(log.find("rb NACK hole-guard realign_to=" + std::to_string(c.realign) + " (demote=96 hole_end=120)"),
              std::string::npos)
        << log;
    EXPECT_EQ(h().pending_load_tick, c.realign);
    EXPECT_EQ(h().live_realign_pending, 1);
    h().pending_load_valid = h().live_realign_pending = 0;
    rbe_snap_ring_clear(psx_netplay_rb_ring());
    e().rewind_cooldown_until = 0;
  }
}

// A pad whose buttons name the tick it was sampled at, as the bridge stores it.
static void sample_tick_pad(uint32_t tick, RnetInputEntry* out, void*) {
  *out = RnetInputEntry{};
  out->length = 8;
  // The low byte of the tick goes into the low button byte, so over the ticks used here no two
  // samples look alike and a swapped or guessed row is noticed.
  out->data[0] = uint8_t(tick);
  out->data[1] = 0xFF;
  out->data[2] = out->data[3] = out->data[4] = out->data[5] = 0x80;
  out->data[7] = 1;
  out->valid = 1;
}

// A follower whose own input has not reached the announced target yet
// (its live tick trails the initiator's) seals rows for ticks it never
// sampled. What it seals there is what the initiator replays as its
// input, so it must be the very input it later sends for those ticks, not
// a guess it replaces when it samples them.
TEST_F(RollbackEpisode, AFollowersSealedRowsAreTheInputItSendsForTicksNotSampledYet) {
  host.s()->cb.sample_local = sample_tick_pad;
  hold({96});
  // The host samples its pad while it plays 90..100 and then stops, short of the target 110
  // announced below.
  for (uint32_t t = 90; t <= 100; ++t) {
    sim(t);
    rnet_session_prepare_local_tip(session, t);
  }
  rnet_session_set_sim_tick(peer.s(), 100);
  drain_peer();
  peer_send_begin(rb_epoch_id(1, 1), 96, 110, 100);
  // To seal 96..110 the host needs input for ticks it has not played yet. It has to fix that input
  // now and send the same later.
  deliver();
  ASSERT_EQ(rnet_rb_get_phase(rb()), RNET_RB_SEALING) << log;
  rnet_test::exchange({&host, &peer});
  std::vector<RnetInputRow> sealed;
  uint32_t epoch, base, target, first;
  uint8_t seat;
  uint16_t n;
  RnetInputRow rows[24];
  // Takes the host's rows alone and in order, so that index i in the list is tick 96 + i.
  while (rnet_session_take_rb_seal_rows(peer.s(), &epoch, &base, &target, &seat, &first, rows, &n))
    if (seat == 0 && first == sealed.size()) sealed.insert(sealed.end(), rows, rows + n);
  ASSERT_EQ(sealed.size(), 15u) << "ticks 96..110";

  // The host plays on past the target; its inputs reach the peer.
  for (uint32_t t = 101; t <= 111; ++t) {
    // The host now plays through the ticks it sealed early. If it sampled them afresh with other
    // results, the comparison below would fail.
    sim(t);
    rnet_session_prepare_local_tip(session, t);
  }
  rnet_test::exchange({&host, &peer});
  for (uint32_t i = 0; i < sealed.size(); ++i) {
    const uint32_t t = 96 + i;
    RnetInputEntry e = {};
    // Reads what the peer received as seat 0's ordinary input, the other route by which the same
    // ticks reach it.
    ASSERT_TRUE(rnet_session_peek_remote_input(peer.s(), 0, t, &e)) << "tick " << t;
    EXPECT_TRUE(sealed[i].present && !sealed[i].predicted) << "tick " << t;
    // The first data byte is the low half of the buttons, so the two bytes are put together before
    // they are compared with the sealed row.
    EXPECT_EQ(sealed[i].buttons, uint16_t(e.data[0] | e.data[1] << 8)) << "tick " << t;
  }
}
