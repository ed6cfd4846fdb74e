// The bridge of a rollback match in one process: the session is started on
// loopback but never reaches its peer, so the test plays the wire itself,
// putting the remote seat's late input into the session's ring, and reads
// what the reconciliation makes of the predictions in the history. A
// released button at a past tick asks for a rewind (refused and counted,
// as episodes do not replay in this build) and scrubs the predictions after
// it; the same correction at a tick the state hashes already confirmed only
// fixes the history; input that agrees with a prediction replaces it; and
// a held tip sends no frame commit until it is final.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/session/netplay_bridge.h"
#include "net/session/hash_confirm.h"
#include "net/session/netplay_config.h"
#include "net/session/netplay_sync.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "runtime/core/cpu_state.h"
#include "runtime/input/sio.h"

namespace {

constexpr uint16_t kHeld = 0xFFBF, kNone = 0xFFFF;

class RollbackBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.rollback = 1;
    c.input_delay = 5;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    start_err = testing::internal::GetCapturedStderr();
    start_out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(psx_netplay_rollback_mode(), 1);
    hist = psx_netplay_input_history();
  }
  void TearDown() override { psx_netplay_shutdown(); }

  // Seat 1's real input at `tick` (held), then predictions after it up to `last`.
  void predict(uint32_t tick, uint32_t last) {
    RnetInputRow real = {};
    real.tick = tick - 1;
    real.buttons = kHeld;
    real.present = 1;
    rnet_ih_put(hist, 1, &real);
    for (uint32_t t = tick; t <= last; ++t) rnet_ih_invent_hold_last(hist, 1, t, nullptr);
  }
  // The wire brings seat 1's input for `tick`.
  void arrives(uint32_t tick, uint16_t buttons) {
    PsxNetPad pad = {buttons, 0x80, 0x80, 0x80, 0x80, 0, 1};
    RnetInputEntry e = {};
    e.tick = tick;
    e.length = 8;
    std::memcpy(e.data, &pad, sizeof pad);
    e.valid = 1;
    rnet_ring_store(&psx_netplay_session()->seat_rings[1], &e);
  }
  RnetInputRow row(uint32_t tick) {
    RnetInputRow r = {};
    EXPECT_TRUE(rnet_ih_get(hist, 1, tick, &r)) << tick;
    return r;
  }
  std::string reconcile() {
    testing::internal::CaptureStderr();
    np_rollback_reconcile_wire();
    return testing::internal::GetCapturedStderr();
  }

  RnetInputHist* hist = nullptr;
  std::string start_err, start_out;
};

TEST_F(RollbackBridge, StartBindsTheRollbackHost) {
  EXPECT_NE(start_out.find("kelvane: netplay mode=rollback (D=5 P=4 invent+contract)"), std::string::npos)
      << start_out;
  EXPECT_NE(start_err.find("kelvane: rb snap ring ready depth=40 snap_interval=16 tip_dense=8"), std::string::npos);
  EXPECT_NE(start_err.find("kelvane: rb binary path="), std::string::npos);
  EXPECT_NE(psx_netplay_rb_ring(), nullptr);
  psx_netplay_shutdown();
  EXPECT_EQ(psx_netplay_rb_ring(), nullptr) << "the host goes with the match";
}

TEST_F(RollbackBridge, AReleaseAtAPastTickAsksForARewindAndScrubsAhead) {
  rnet_session_set_sim_tick(psx_netplay_session(), 30);
  predict(20, 30);
  arrives(22, kNone);
  const uint32_t refused = psx_netplay_rb_rewind_refusals();
  const std::string log = reconcile();
  EXPECT_EQ(psx_netplay_rb_rewind_refusals(), refused + 1) << log;
  EXPECT_NE(log.find("kelvane: rb wire rewind-request sim=30 t=22 slot=1 pub=ffbf wire=ffff → episode_open=0 "
                     "begin_refused=1"),
            std::string::npos)
      << log;
  EXPECT_FALSE(row(22).predicted) << "the wire row is in the history";
  EXPECT_EQ(row(22).buttons, kNone);
  EXPECT_TRUE(row(21).predicted) << "ticks before the correction keep their prediction";
  EXPECT_EQ(row(30).buttons, kNone) << "the tick still to run is scrubbed";
  EXPECT_NE(log.find("kelvane: rb scrub-ahead release slot=1 from=22 end=39 sim=30 n=1"), std::string::npos) << log;
}

// A correction whose rewind finds no snapshot to replay from is asked for
// again on every live tick, and after sixty of them the match is out of
// step: the desync names the tick (the peers' states differ from it on).
TEST_F(RollbackBridge, ACorrectionThatCanNeverReplayEndsInADesync) {
  RnetSession* s = psx_netplay_session();
  rnet_session_set_sim_tick(s, 30);
  predict(20, 30);
  arrives(22, kNone);
  reconcile();
  uint32_t sim = 30, tick = 0;
  const char* why = nullptr;
  while (!psx_netplay_state_desync(&tick, nullptr, nullptr, &why) && sim < 200) {
    rnet_session_set_sim_tick(s, ++sim);
    reconcile();
  }
  EXPECT_EQ(sim, 30u + 59) << "sixty live ticks of asking";
  EXPECT_EQ(tick, 22u);
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("no snapshot"), std::string::npos) << why;
  uint32_t dtick = 0;
  EXPECT_EQ(psx_netplay_input_desync(&dtick, nullptr, nullptr), 1) << "the debug server's status says so";
  EXPECT_EQ(dtick, 22u);
}

// The release bettered only the guesses of ticks still to run, and they
// stay guesses. A tick that already ran keeps the guess it ran on: its own
// row, when it comes, is checked against that guess. Taken for real input,
// the scrubbed rows would answer that check, go into an episode's seal with
// their seat's authority and let go of commits held on the guess.
TEST_F(RollbackBridge, AReleaseLeavesTheGuessesTicksRanOnForTheirOwnRows) {
  rnet_session_set_sim_tick(psx_netplay_session(), 30);
  predict(20, 34);
  arrives(22, kNone);
  std::string log = reconcile();
  ASSERT_NE(log.find("kelvane: rb wire rewind-request sim=30 t=22 slot=1"), std::string::npos) << log;
  for (uint32_t t = 23; t <= 29; ++t) {
    EXPECT_TRUE(row(t).predicted) << t;
    EXPECT_EQ(row(t).buttons, kHeld) << "tick " << t << " ran on the held guess";
  }
  for (uint32_t t = 30; t <= 34; ++t) {
    EXPECT_TRUE(row(t).predicted) << "still a guess at " << t;
    EXPECT_EQ(row(t).buttons, kNone) << t;
  }

  // An episode sealing those ticks waits for seat 1's own rows.
  RnetRb* rb = psx_netplay_rb_engine();
  RnetRbEpisode ep = {};
  ep.load_tick = 21;
  ep.target_tick = 29;
  ep.corrected_seat = 1;
  rnet_rb_begin_episode(rb, &ep);
  rnet_rb_seal_inputs(rb, 22, 29);
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(rb, 1, 22)) << "the wire's row";
  for (uint32_t t = 23; t <= 29; ++t) EXPECT_FALSE(rnet_rb_seat_row_authoritative(rb, 1, t)) << t;
  EXPECT_FALSE(rnet_rb_peer_seal_rows_complete(rb, 1));
  rnet_rb_set_phase(rb, RNET_RB_IDLE);

  // Seat 1 had let go at tick 26 too: the tick ran held, a mispredict.
  arrives(26, kNone);
  log = reconcile();
  EXPECT_NE(log.find("kelvane: rb wire rewind-request sim=30 t=26 slot=1 pub=ffbf wire=ffff"), std::string::npos)
      << log;
}

TEST_F(RollbackBridge, ACorrectionTheHashesConfirmedFixesOnlyTheHistory) {
  rnet_session_set_sim_tick(psx_netplay_session(), 30);
  predict(20, 30);
  // The peers' state hashes agree through tick 25.
  RnetHashConfirm* hc = psx_netplay_hash_confirm();
  for (uint32_t t = 0; t <= 25; ++t) {
    rnet_hc_note_local(hc, t, 0x1000 + t);
    rnet_hc_note_peer(hc, t, 0x1000 + t);
  }
  ASSERT_TRUE(psx_netplay_hash_confirm_through(24));
  arrives(24, kNone);
  const uint32_t refused = psx_netplay_rb_rewind_refusals();
  const std::string log = reconcile();
  EXPECT_EQ(psx_netplay_rb_rewind_refusals(), refused) << log;
  EXPECT_NE(log.find("kelvane: rb wire hc-silent-promote sim=30 n=1 first_t=24 slot=1 pub=ffbf wire=ffff"),
            std::string::npos)
      << log;
  EXPECT_EQ(row(24).buttons, kNone);
  EXPECT_EQ(row(25).buttons, kHeld) << "tick 25 ran on its guess: its own row settles it";
  EXPECT_EQ(row(30).buttons, kNone) << "a release is scrubbed ahead";
}

TEST_F(RollbackBridge, InputThatAgreesReplacesThePredictionQuietly) {
  rnet_session_set_sim_tick(psx_netplay_session(), 30);
  predict(20, 30);
  for (uint32_t t = 20; t <= 30; ++t) arrives(t, kHeld);
  const uint32_t refused = psx_netplay_rb_rewind_refusals();
  const std::string log = reconcile();
  EXPECT_EQ(psx_netplay_rb_rewind_refusals(), refused);
  EXPECT_EQ(log.find("rb wire"), std::string::npos) << log;
  for (uint32_t t = 20; t <= 30; ++t) EXPECT_FALSE(row(t).predicted) << t;
}

TEST_F(RollbackBridge, NoFrameCommitWhileTheTipIsHeld) {
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  RnetHashConfirm* hc = psx_netplay_hash_confirm();
  RnetRb* rb = psx_netplay_rb_engine();
  ASSERT_NE(rb, nullptr);
  uint32_t digest = 0;
  testing::internal::CaptureStderr();
  np_emit_frame_commit(5);
  EXPECT_TRUE(rnet_hc_local_digest(hc, 5, &digest)) << "a live tick is committed";
  RnetRbEpisode ep = {};
  ep.load_tick = 4;
  ep.target_tick = 6;
  ep.corrected_seat = 1;
  rnet_rb_begin_episode(rb, &ep);
  rnet_rb_set_phase(rb, RNET_RB_TIP_HOLD);
  np_emit_frame_commit(6);
  EXPECT_FALSE(rnet_hc_local_digest(hc, 6, &digest)) << "a held tip is not final yet";
  rnet_rb_set_phase(rb, RNET_RB_REPLAY);
  np_emit_frame_commit(6);
  EXPECT_TRUE(rnet_hc_local_digest(hc, 6, &digest)) << "a replayed tick is committed";
  rnet_rb_set_phase(rb, RNET_RB_IDLE);
  testing::internal::GetCapturedStderr();
  psx_netplay_bind_cpu(nullptr);
}

// Every 32nd tick prints its digest line; a replay of that tick that ends
// in another state prints its own line, the same state only once.
TEST_F(RollbackBridge, AReplayedTickPrintsTheStateItEndedWith) {
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  RnetRb* rb = psx_netplay_rb_engine();
  auto lines = [](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("rb live dig local sim=64 "); at != std::string::npos;
         at = log.find("rb live dig local sim=64 ", at + 1))
      ++n;
    return n;
  };
  testing::internal::CaptureStderr();
  np_emit_frame_commit(64);
  np_emit_frame_commit(64);
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1u);
  RnetRbEpisode ep = {};
  ep.load_tick = 60;
  ep.target_tick = 66;
  ep.corrected_seat = 1;
  rnet_rb_begin_episode(rb, &ep);
  rnet_rb_set_phase(rb, RNET_RB_REPLAY);
  cpu.gpr[4] = 0x1234;
  testing::internal::CaptureStderr();
  np_emit_frame_commit(64);
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1u) << "the replay's state";
  rnet_rb_set_phase(rb, RNET_RB_IDLE);
  psx_netplay_bind_cpu(nullptr);
}

// A live tick that ran on a predicted remote pad is not committed to the
// peers while the prediction may still be wrong (the peer's digest of that
// tick would differ, a divergence that the rewind repairs): it is once the
// wire confirms the prediction, and a correction keeps it back.
TEST_F(RollbackBridge, ATickOnAPredictedPadIsCommittedOnceThePredictionHolds) {
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  RnetHashConfirm* hc = psx_netplay_hash_confirm();
  rnet_session_set_sim_tick(psx_netplay_session(), 30);
  predict(20, 30);
  uint32_t digest = 0;
  testing::internal::CaptureStderr();
  np_emit_frame_commit(19);
  np_emit_frame_commit(25);
  np_emit_frame_commit(26);
  EXPECT_TRUE(rnet_hc_local_digest(hc, 19, &digest)) << "seat 1's real pad";
  EXPECT_FALSE(rnet_hc_local_digest(hc, 25, &digest));
  for (uint32_t t = 20; t <= 25; ++t) arrives(t, kHeld);
  arrives(26, kNone);
  testing::internal::GetCapturedStderr();
  const std::string log = reconcile();
  testing::internal::CaptureStderr();
  psx_netplay_poll_admit();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rnet_hc_local_digest(hc, 25, &digest)) << log;
  EXPECT_FALSE(rnet_hc_local_digest(hc, 26, &digest)) << "its rewind was refused: it is asked for again";
  psx_netplay_bind_cpu(nullptr);
}

// A correction that arrives while rewinds cool down after an abort is kept:
// its rewind is asked for once the cooldown is over.
TEST_F(RollbackBridge, ACorrectionDuringTheCooldownIsRewoundWhenItEnds) {
  RnetSession* s = psx_netplay_session();
  rnet_session_set_sim_tick(s, 30);
  predict(20, 30);
  rb_ep().rewind_cooldown_until = 40;
  arrives(22, kNone);
  const uint32_t refused = psx_netplay_rb_rewind_refusals();
  std::string log = reconcile();
  EXPECT_NE(log.find("kelvane: rb wire promote-no-resim sim=30 n=1 reason="), std::string::npos) << log;
  EXPECT_EQ(psx_netplay_rb_rewind_refusals(), refused) << "no rewind is asked for in the cooldown";
  EXPECT_EQ(row(22).buttons, kNone);
  rnet_session_set_sim_tick(s, 39);
  log = reconcile();
  EXPECT_EQ(log.find("rb deferred rewind"), std::string::npos) << log;
  rnet_session_set_sim_tick(s, 40);
  log = reconcile();
  EXPECT_NE(log.find("kelvane: rb deferred rewind t=22 slot=1"), std::string::npos) << log;
  EXPECT_EQ(psx_netplay_rb_rewind_refusals(), refused + 1) << "asked for (and refused without snapshots)";
}

// A correction of a tick that ran drops the snapshots from that tick on
// only when the tick ran on the guess. An episode that replayed the tick on
// its sealed rows already ran it as the wire says, while the history kept
// its guess: those snapshots are the state the peers agree on, and a peer
// that dropped them refused every load the others offered.
TEST_F(RollbackBridge, ACorrectionDropsTheSnapshotsOnlyOfATickThatRanOnTheGuess) {
  RnetSession* s = psx_netplay_session();
  RbeSnapRing* ring = psx_netplay_rb_ring();
  for (uint32_t t = 20; t <= 29; ++t) rbe_snap_ring_store(ring, t, std::calloc(1, 16), 16);
  rnet_session_set_sim_tick(s, 30);
  predict(20, 30);
  for (uint32_t t = 20; t <= 29; ++t) np_rb_apply_frame_slot(1, t, t == 22 ? kNone : kHeld, 0, 0, 0, 0, 0);
  arrives(26, kNone);
  std::string log = reconcile();
  EXPECT_NE(log.find("kelvane: rb snapshots from tick 26 dropped (4)"), std::string::npos) << log;
  EXPECT_FALSE(rbe_snap_ring_has(ring, 26));

  rb_abort_episode("test");
  rb_clear_cooldown("test");
  arrives(22, kNone);
  log = reconcile();
  ASSERT_NE(log.find(" t=22 slot=1"), std::string::npos) << "the correction is taken: " << log;
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
  for (uint32_t t = 20; t <= 25; ++t) EXPECT_TRUE(rbe_snap_ring_has(ring, t)) << t;
  rb_abort_episode("test");
}

// A peer that refused a load at the agreed tick puts its floor there; the
// choice walks down from that tick, so it found nothing while the ring held
// snapshots above it that every seat's digests confirmed. It takes the
// newest of those below the mismatch.
TEST_F(RollbackBridge, ALoadRefusedAtTheAgreedTickMovesToAConfirmedSnapshotAboveIt) {
  RnetHashConfirm* hc = psx_netplay_hash_confirm();
  RnetSession* s = psx_netplay_session();
  for (uint32_t t : {16u, 20u, 24u, 25u, 26u, 29u})
    rbe_snap_ring_store(psx_netplay_rb_ring(), t, std::calloc(1, 16), 16);
  for (uint32_t t = 0; t <= 26; ++t) {
    rnet_hc_note_local(hc, t, 0x1000 + t);
    rnet_hc_note_peer(hc, t, 0x1000 + t);
  }
  rb_host_state().agreed_valid = 1;
  rb_host_state().agreed_through = rb_host_state().agreed_span_lo = 24;
  rb_ep().peer_nack_floor = 24;
  rnet_session_set_sim_tick(s, 30);
  predict(26, 30);
  arrives(28, kNone);
  const std::string log = reconcile();
  ASSERT_EQ(psx_netplay_rb_active(), 1) << log;
  EXPECT_NE(log.find("kelvane: rb choose_load above peer NACK floor 24: load=26 (confirmed through 26)"),
            std::string::npos)
      << log;
  EXPECT_EQ(rnet_rb_get_load_tick(psx_netplay_rb_engine()), 26u);
  EXPECT_EQ(log.find("REFUSED"), std::string::npos) << log;
  rb_abort_episode("test");
}

// A correction whose episode opens but ends before it replays anything (a
// peer refuses it, the begin is aborted) leaves the tick as it ran on the
// guess: its commit and the later ones stay back and its rewind is asked
// for again. A load at or above the tick restores what ran on the guess; a
// load below it runs the tick again, and from then on its commit goes out.
TEST_F(RollbackBridge, ACorrectionWhoseEpisodeEndsUnreplayedKeepsItsCommitsBackUntilTheTickRunsAgain) {
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  RnetHashConfirm* hc = psx_netplay_hash_confirm();
  RnetSession* s = psx_netplay_session();
  for (uint32_t t : {16u, 20u, 24u, 25u}) rbe_snap_ring_store(psx_netplay_rb_ring(), t, std::calloc(1, 16), 16);
  rb_host_state().agreed_valid = 1;
  rb_host_state().agreed_through = rb_host_state().agreed_span_lo = 24;
  rnet_session_set_sim_tick(s, 30);
  predict(20, 30);
  uint32_t digest = 0;
  testing::internal::CaptureStderr();
  for (uint32_t t = 25; t <= 27; ++t) np_emit_frame_commit(t);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(rnet_hc_local_digest(hc, 26, &digest));
  for (uint32_t t = 20; t <= 25; ++t) arrives(t, kHeld);
  arrives(26, kNone);
  std::string log = reconcile();
  ASSERT_EQ(psx_netplay_rb_active(), 1) << "the correction's episode opens: " << log;
  testing::internal::CaptureStderr();
  rb_abort_episode("test: a peer refuses the episode");
  rb_clear_cooldown("test");
  psx_netplay_poll_admit();
  np_emit_frame_commit(27);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(rnet_hc_local_digest(hc, 26, &digest)) << "tick 26 still stands as it ran on the guess";
  EXPECT_FALSE(rnet_hc_local_digest(hc, 27, &digest));
  EXPECT_TRUE(rnet_hc_local_digest(hc, 25, &digest)) << "the prediction held there";
  rb_abort_episode("test");
  rb_clear_cooldown("test");
  log = reconcile();
  EXPECT_NE(log.find("kelvane: rb deferred rewind t=26 slot=1"), std::string::npos) << "asked for again: " << log;
  testing::internal::CaptureStderr();
  rb_abort_episode("test");
  np_rb_note_snapshot_loaded(26);
  np_emit_frame_commit(26);
  EXPECT_FALSE(rnet_hc_local_digest(hc, 26, &digest)) << "the snapshot of 26 holds the guess";
  np_rb_note_snapshot_loaded(24);
  np_emit_frame_commit(25);
  np_emit_frame_commit(26);
  np_emit_frame_commit(27);
  psx_netplay_poll_admit();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rnet_hc_local_digest(hc, 26, &digest)) << "run again from the load at 24";
  EXPECT_FALSE(rnet_hc_local_digest(hc, 27, &digest)) << "tick 27 stands on a guess of seat 1's pad";
  arrives(27, kHeld);
  log = reconcile();
  testing::internal::CaptureStderr();
  psx_netplay_poll_admit();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rnet_hc_local_digest(hc, 27, &digest)) << "the guess held: " << log;
  psx_netplay_bind_cpu(nullptr);
}

// A peer that ran ahead on guesses keeps those ticks' commits back; an
// episode then loads below them and ends at a tip before them, and the
// ticks run again while the tip is held (no commit then). The guesses
// turn out right at those very ticks, but the ticks before them were
// wrong: the old commits name a state of the timeline the load left and
// never go out.
TEST_F(RollbackBridge, CommitsHeldPastALoadAreNotPublishedOnceTheirGuessHolds) {
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  RnetHashConfirm* hc = psx_netplay_hash_confirm();
  RnetRb* rb = psx_netplay_rb_engine();
  RnetSession* s = psx_netplay_session();
  rnet_session_set_sim_tick(s, 30);
  predict(20, 30);
  uint32_t digest = 0;
  cpu.gpr[4] = 0xBAD;  // the state the guesses led to
  testing::internal::CaptureStderr();
  for (uint32_t t = 24; t <= 27; ++t) np_emit_frame_commit(t);
  np_rb_note_snapshot_loaded(22);
  RnetRbEpisode ep = {};
  ep.load_tick = 22;
  ep.target_tick = 25;
  ep.corrected_seat = 1;
  rnet_rb_begin_episode(rb, &ep);
  rnet_rb_set_phase(rb, RNET_RB_REPLAY);
  cpu.gpr[4] = 0x600D;
  for (uint32_t t = 23; t <= 25; ++t) np_emit_frame_commit(t);
  rnet_rb_set_phase(rb, RNET_RB_TIP_HOLD);
  np_emit_frame_commit(26);
  rnet_rb_set_phase(rb, RNET_RB_IDLE);
  for (uint32_t t = 20; t <= 30; ++t) arrives(t, kHeld);
  testing::internal::GetCapturedStderr();
  const std::string log = reconcile();
  testing::internal::CaptureStderr();
  psx_netplay_poll_admit();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rnet_hc_local_digest(hc, 25, &digest)) << "the replayed tip is committed";
  EXPECT_FALSE(rnet_hc_local_digest(hc, 26, &digest)) << "ran again in the hold; the old commit is gone: " << log;
  EXPECT_FALSE(rnet_hc_local_digest(hc, 27, &digest)) << "not run again yet";
  np_emit_frame_commit(27);
  EXPECT_TRUE(rnet_hc_local_digest(hc, 27, &digest)) << "its run after the load";
  psx_netplay_bind_cpu(nullptr);
}

// A live realignment applied while a tick runs resumes the loaded machine
// only once its next tick is admitted again: the ports then hold that
// tick's pads, not those of the tick this peer happened to be running.
TEST_F(RollbackBridge, AfterALoadTheNextTickIsAdmittedAgainWithItsOwnPads) {
  RnetSession* s = psx_netplay_session();
  s->phase = RNET_PHASE_RUNNING;  // as if the peer had answered
  rnet_session_set_sim_tick(s, 40);
  for (uint32_t t = 30; t <= 60; ++t) arrives(t, kHeld);
  testing::internal::CaptureStderr();
  const int first = psx_netplay_live_realign_admit();
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(first, 1) << log;
  ASSERT_EQ(sio_get_pad_buttons_slot(1), kHeld);
  sio_set_pad_state_slot(1, kNone);  // a later tick's pads, as the peer ran on
  EXPECT_EQ(psx_netplay_live_realign_admit(), 1) << "admitted: nothing to do";
  EXPECT_EQ(sio_get_pad_buttons_slot(1), kNone);
  np_rb_note_snapshot_loaded(39);
  testing::internal::CaptureStderr();
  const int again = psx_netplay_live_realign_admit();
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(again, 1) << log;
  EXPECT_EQ(sio_get_pad_buttons_slot(1), kHeld) << "tick 40's pad is back on its port";
}

// A peer's abort that the end of a live tick's frame takes realigns this
// peer to a snapshot behind it: the session then stands at the tick after
// the snapshot's, which runs next. The tick that just ended belongs to the
// timeline the realignment left: it is not snapshotted, and the session
// does not advance past the tick the realignment set (that tick would be
// skipped, the loaded machine running the next one's pads).
TEST_F(RollbackBridge, ARealignmentTheFramesPumpTakesRunsTheTickAfterItsSnapshotNext) {
  RnetSession* s = psx_netplay_session();
  s->phase = RNET_PHASE_RUNNING;
  rnet_session_set_sim_tick(s, 40);
  for (uint32_t t = 30; t <= 60; ++t) arrives(t, kHeld);
  rbe_snap_ring_store(psx_netplay_rb_ring(), 32, std::calloc(1, 16), 16);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_netplay_live_realign_admit(), 1);
  // Seat 1 aborts an episode of its own and names tick 32 to realign to.
  RnetRbSyncEntry abort = {};
  abort.from = 1;
  abort.a = 9;
  abort.c = 32;
  abort.seat = 1;
  abort.kind = 2;
  s->q_sync.push(abort);
  psx_netplay_finish_frame();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(log.find("kelvane: rb realign queued tick=32 → sim=33"), std::string::npos) << log;
  EXPECT_EQ(psx_netplay_sim_tick(), 33u) << log;
  uint32_t save = 0;
  EXPECT_FALSE(psx_netplay_rb_pending_save(&save) && save == 40) << "tick 40 of the timeline left behind";
}

// The session's pump runs while the guest does, so what ends a live
// tick's timeline can come in the middle of it: a peer's abort that
// realigns this peer (the session then stands at the tick after the
// snapshot's), or a peer's episode followed as far as its load. The tick
// that ran is still finished as the live tick it was: after a
// realignment it commits nothing and the tick the realignment set runs
// next; under an episode it commits only once its guess of seat 1 is
// confirmed, and the session goes past it (the episode's replay then
// sets its own tick), where it stayed behind and the tick ran twice.
TEST_F(RollbackBridge, WhatBeginsWhileALiveTickRunsLeavesItALiveTick) {
  for (const bool realign : {true, false}) {
    SCOPED_TRACE(realign ? "a realignment" : "an episode");
    CPUState cpu{};
    psx_netplay_bind_cpu(&cpu);
    RnetSession* s = psx_netplay_session();
    s->phase = RNET_PHASE_RUNNING;
    rnet_session_set_sim_tick(s, 40);
    for (uint32_t t = 30; t <= 40; ++t) arrives(t, kHeld);
    rbe_snap_ring_store(psx_netplay_rb_ring(), 32, std::calloc(1, 16), 16);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_live_realign_admit(), 1);
    // Tick 40 runs on a guess of seat 1, whose input has not come yet.
    arrives(168, kHeld);
    rnet_ih_invent_hold_last(hist, 1, 40, nullptr);
    ASSERT_TRUE(row(40).predicted);
    if (realign) {
      RnetRbSyncEntry abort = {};
      abort.from = 1;
      abort.a = 9;
      abort.c = 32;
      abort.seat = 1;
      abort.kind = 2;
      s->q_sync.push(abort);
      psx_netplay_pump();  // as guest time passes
    } else {
      RnetRbEpisode ep = {};
      ep.epoch_id = 9;
      ep.load_tick = 32;
      ep.target_tick = 40;
      ep.corrected_seat = 1;
      ep.from_peer_notify = 1;
      rnet_rb_begin_episode(psx_netplay_rb_engine(), &ep);
      rnet_rb_set_phase(psx_netplay_rb_engine(), RNET_RB_AWAIT_BASELINE);
    }
    psx_netplay_finish_frame();
    const std::string log = testing::internal::GetCapturedStderr();
    uint32_t digest = 0;
    RnetHashConfirm* hc = psx_netplay_hash_confirm();
    if (realign) ASSERT_NE(log.find("kelvane: rb realign queued tick=32 → sim=33"), std::string::npos) << log;
    EXPECT_EQ(psx_netplay_sim_tick(), realign ? 33u : 41u) << log;
    EXPECT_FALSE(rnet_hc_local_digest(hc, 40, &digest)) << "tick 40 ran on a guess: " << log;
    EXPECT_FALSE(rnet_hc_local_digest(hc, 33, &digest)) << "tick 33 has not run: " << log;
    psx_netplay_bind_cpu(nullptr);
    psx_netplay_shutdown();
    SetUp();
  }
}

// A save loaded in a rollback match restarts it at tick 0 as in lockstep;
// the load barrier's commit can come from a pump while a live tick runs,
// and that tick's end must not advance the restarted match (tick 0's
// primed inputs would be skipped, tick `delay` never sampled).
TEST_F(RollbackBridge, ALoadCommittedWhileALiveTickRunsRestartsTheMatchAtItsFirstTick) {
  RnetSession* s = psx_netplay_session();
  s->phase = RNET_PHASE_RUNNING;
  rnet_session_set_sim_tick(s, 40);
  for (uint32_t t = 30; t <= 60; ++t) arrives(t, kHeld);
  testing::internal::CaptureStderr();
  const int admitted = psx_netplay_live_realign_admit();
  np_sync_commit_load();  // a pump while tick 40 runs takes the peers' ready
  psx_netplay_finish_frame();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(admitted, 1) << log;
  EXPECT_EQ(psx_netplay_sim_tick(), 0u) << log;
  for (uint32_t t = 0; t < s->committed_delay; ++t) {
    RnetInputEntry e = {};
    EXPECT_TRUE(rnet_session_peek_input(s, s->cfg.local_slot, t, &e)) << "the primed input of tick " << t;
  }
}

// A realignment far back runs ticks again whose inputs the session's rings
// no longer hold (their slots carry ticks 128 later): the history's real
// rows are those ticks' pads, for the remote seat and the local one, and
// the tick is admitted on them, not guessed nor waited for.
TEST_F(RollbackBridge, ATickRunAgainBeyondTheRingsTakesTheHistorysRealRows) {
  RnetSession* s = psx_netplay_session();
  s->phase = RNET_PHASE_RUNNING;
  rnet_session_set_sim_tick(s, 40);
  for (uint32_t t = 41; t <= 170; ++t) arrives(t, kNone);  // the peer ran far on: tick 168 holds 40's slot
  RnetInputEntry later = {};
  later.tick = 168;
  later.length = 8;
  later.valid = 1;
  rnet_ring_store(&s->local_ring, &later);
  for (int seat = 0; seat < 2; ++seat) {
    RnetInputRow real = {};
    real.tick = 40;
    real.buttons = seat ? kHeld : 0xFFEF;
    real.present = 1;
    rnet_ih_put(hist, seat, &real);
  }
  testing::internal::CaptureStderr();
  const int admitted = psx_netplay_live_realign_admit();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(admitted, 1) << log;
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFEF) << "the local pad of tick 40, not the one held now";
  EXPECT_EQ(sio_get_pad_buttons_slot(1), kHeld);
  EXPECT_FALSE(row(40).predicted) << "tick 40 is not a guess";
  EXPECT_EQ(row(40).buttons, kHeld);
}

// A mismatch of the peers' digests is reported as a divergence only once it
// outlived every repair for 15 frames. After a peer's abort the rewinds cool
// down: no repair can begin, and the peers' digests of the realigned ticks
// may come late, so those frames are not counted; a mismatch still there 15
// frames after the cooldown is a divergence.
TEST_F(RollbackBridge, AMismatchIsADivergenceOnlyOnceItOutlivedTheRewindCooldown) {
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  RnetHashConfirm* hc = psx_netplay_hash_confirm();
  rnet_session_set_sim_tick(psx_netplay_session(), 40);
  rnet_hc_prime_after(hc, 29);
  rnet_hc_note_peer(hc, 30, 0xDEADBEEF);
  auto frames = [&](int n) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < n; ++i) {
      np_emit_frame_commit(30);
      psx_netplay_finish_frame();
    }
    return testing::internal::GetCapturedStderr();
  };
  rb_ep().rewind_cooldown_until = 64;
  std::string log = frames(40);
  uint32_t tick = 0;
  ASSERT_TRUE(rnet_hc_peek_mismatch(hc, &tick, nullptr, nullptr)) << log;
  ASSERT_EQ(tick, 30u);
  EXPECT_EQ(log.find("FIRST CORE DIVERGE"), std::string::npos) << "the cooldown's frames: " << log;
  rb_ep().rewind_cooldown_until = 0;
  log = frames(15);
  EXPECT_EQ(log.find("FIRST CORE DIVERGE"), std::string::npos) << "15 frames after the cooldown: " << log;
  log = frames(1);
  EXPECT_NE(log.find("kelvane: rb FIRST CORE DIVERGE sim=30 "), std::string::npos) << log;
  psx_netplay_bind_cpu(nullptr);
}

// A match that ends at a tick limit (41 live ticks): a seat there ends once
// its last tick, 40, ran on the other seat's real pad and is committed, and
// the other seat reported the same state of it or said goodbye; an
// episode's commit that clears the hash confirmation takes none of that
// away. The confirmed frontier, and so every episode, stops at tick 40, and
// no rewind cooldown lasts past it.
TEST_F(RollbackBridge, AtItsTickLimitASeatEndsOnceItsLastTickIsTheOthersToo) {
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  RnetHashConfirm* hc = psx_netplay_hash_confirm();
  RnetSession* s = psx_netplay_session();
  auto reports = [&](uint32_t tick, uint32_t digest) {
    s->q_commit.push({1, tick, digest});
    testing::internal::CaptureStderr();
    psx_netplay_poll_admit();
    testing::internal::GetCapturedStderr();
  };
  ASSERT_EQ(psx_netplay_set_tick_limit(41), 1);
  uint32_t waits = 0;
  std::string log;
  auto settled = [&] {
    testing::internal::CaptureStderr();
    const int done = psx_netplay_limit_settled(&waits);
    log = testing::internal::GetCapturedStderr();
    return done;
  };
  rnet_session_set_sim_tick(s, 40);
  EXPECT_FALSE(settled()) << "tick 40 has not run";
  rnet_session_set_sim_tick(s, 41);
  predict(38, 40);
  testing::internal::CaptureStderr();
  np_emit_frame_commit(40);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(settled());
  EXPECT_EQ(waits, 0u) << "its own last tick ran on a guess";
  EXPECT_NE(log.find("kelvane: netplay at the frame limit: waiting until tick 40 is final on every seat"),
            std::string::npos)
      << log;
  for (uint32_t t = 38; t <= 40; ++t) arrives(t, kHeld);
  reconcile();
  testing::internal::CaptureStderr();
  psx_netplay_poll_admit();
  testing::internal::GetCapturedStderr();
  uint32_t mine = 0;
  ASSERT_TRUE(rnet_hc_local_digest(hc, 40, &mine)) << "the guess held: tick 40 is committed";
  EXPECT_FALSE(settled());
  EXPECT_EQ(waits, 0b10u) << "seat 1 has not reported tick 40";
  reports(39, mine);
  reports(40, mine ^ 1);
  EXPECT_FALSE(settled()) << "seat 1 ended tick 40 in another state";
  EXPECT_EQ(waits, 0b10u);
  s->gone_mask |= 0b10;
  EXPECT_TRUE(settled()) << "seat 1 said goodbye";
  char said[96];
  std::snprintf(said, sizeof said, "kelvane: netplay end at the frame limit: tick 40 is final on every seat (core=%08x",
                mine);
  EXPECT_NE(log.find(said), std::string::npos) << log;
  s->gone_mask &= ~0b10u;
  reports(40, mine);
  rnet_hc_prime_after(hc, 40);
  EXPECT_TRUE(settled()) << "an episode committed through 40";

  // Every seat's real rows reach tick 50; the frontier stops at the limit.
  for (int seat = 0; seat < 2; ++seat)
    for (uint32_t t = 30; t <= 50; ++t) {
      RnetInputRow real = {};
      real.tick = t;
      real.buttons = kNone;
      real.present = 1;
      rnet_ih_put(hist, seat, &real);
    }
  EXPECT_EQ(psx_netplay_rb_confirmed_frontier(31), 40u);

  // A cooldown raised past the last tick ends there: held at the limit, a
  // correction it kept back is still replayed.
  testing::internal::CaptureStderr();
  rb_raise_cooldown(90, "test");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rb_ep().rewind_cooldown_until, 41u);
  EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0) << "the seat stands at tick 41";
  rnet_session_set_sim_tick(s, 39);
  EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
  rb_ep().rewind_cooldown_until = 0;
  psx_netplay_set_tick_limit(0);
  EXPECT_GE(psx_netplay_rb_confirmed_frontier(31), 50u);
  psx_netplay_bind_cpu(nullptr);
}

TEST_F(RollbackBridge, OnlyTheLast64TicksAreCompared) {
  rnet_session_set_sim_tick(psx_netplay_session(), 100);
  predict(30, 40);
  arrives(35, kNone);
  const uint32_t refused = psx_netplay_rb_rewind_refusals();
  reconcile();
  EXPECT_EQ(psx_netplay_rb_rewind_refusals(), refused) << "tick 35 lies before 36";
  EXPECT_TRUE(row(35).predicted);
}

}  // namespace
