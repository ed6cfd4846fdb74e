// The rollback host's movie handling, driven through its inputs: the
// session's tick, a movie stood in by the tracker's seam, the peers' digests
// in the hash confirmation, and stand-in snapshots in the ring. The host is
// bound to one running session of an in-memory link as in a match; no guest
// machine runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/session/hash_confirm.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_proto.h"
#include "runtime/core/cpu_state.h"
#include "tests/net/session_node.h"
#include "tests/session/rb_test_binding.h"

namespace {

// The fixture binds the rollback host to one session and then moves it by hand: sim() sets the
// session's tick, rb_media_force() says whether a movie plays, and a walk() calls the tracker once
// per tick. What the host decides is read back through h(), its query functions and the text
// gathered in log.
class RollbackMedia : public ::testing::Test, protected RbTestBinding {
 protected:
  rnet_test::Clock clock;
  rnet_test::MemNode host{&clock, 2, 0, 5};
  rnet_test::MemNode peer{&clock, 2, 1, 5};
  // Gathers what each quiet() call printed over the whole test, so a find() also matches output of
  // earlier steps. A test that needs only the latest output clears it first.
  std::string log;

  // The variable goes before the settings reset, so no value left in the environment reaches the
  // settings. A failed ASSERT here keeps the test body from running, which lets the tests use the
  // engine without checking it for null.
  void SetUp() override {
    unsetenv("PSX_NET_FMV_MEDIA_KF");
    psx_netplay_rb_settings_reset();
    session = host.s();
    bind_host();
    quiet([] { psx_netplay_rb_start(); });
    ASSERT_NE(psx_netplay_rb_engine(), nullptr);
    rb_media_force(0);
  }
  // Runs after a failed test too. The environment is shared by the whole process, so the variable
  // and the settings are put back here for the next test; the host shuts down while its binding is
  // still in place.
  void TearDown() override {
    rb_media_force(-1);
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    unsetenv("PSX_NET_FMV_MEDIA_KF");
    psx_netplay_rb_settings_reset();
  }

  // Captures must not nest: googletest stops the program on a second stderr capture. As walk() and
  // movie() use quiet() themselves, they can't be called from inside f.
  template <class F>
  void quiet(F f) {
    testing::internal::CaptureStderr();
    f();
    log += testing::internal::GetCapturedStderr();
  }
  RbHost& h() { return rb_host_state(); }
  void sim(uint32_t t) { rnet_session_set_sim_tick(session, t); }
  // Walks the session through ticks first..last, letting the tracker see
  // each one (as the bridge's per-tick settle does).
  void walk(uint32_t first, uint32_t last) {
    // Both bounds are included, and a first beyond last walks nothing. The tracker's answer is
    // dropped here; tests ask again at the tick where they stopped.
    quiet([&] {
      for (uint32_t t = first; t <= last; ++t) {
        sim(t);
        psx_netplay_rb_lockstep_no_invent();
      }
    });
  }
  // A movie that plays from `lo` and ends at `end` (media off from there).
  void movie(uint32_t lo, uint32_t end) {
    // Needs end > lo. movie(900, 1000) plays on ticks 900 to 999, and tick 1000 is the first one
    // the tracker sees with media off, which it records as the movie's end.
    rb_media_force(1);
    walk(lo, end - 1);
    rb_media_force(0);
    walk(end, end);
  }
  // The peers agree on every tick in first..last.
  void confirm(uint32_t first, uint32_t last) {
    // Both sides get the same digest, a different one for each tick. This only feeds the
    // confirmation; the tracker takes it into account on the next walked tick.
    for (uint32_t t = first; t <= last; ++t) {
      rnet_hc_note_local(&hc, t, 0x1000u + t);
      rnet_hc_note_peer(&hc, t, 0x1000u + t);
    }
  }
  // Stores a block of zero bytes, which is no valid machine state: enough for choosing a load tick
  // or comparing checksums, but refused by the state check. The allocation is handed to the ring
  // and not freed here.
  void hold(uint32_t t, size_t size = 16) { rbe_snap_ring_store(psx_netplay_rb_ring(), t, std::calloc(1, size), size); }
  // The host begins an episode at load 100 and the test marks it a
  // keyframe episode.
  void keyframe_episode_at_100() {
    // The snapshot at 110 is nearer to the mismatch at 120, but the peers agree only through 100,
    // so the rewind has to load 100. The ASSERT below pins that choice, on which the keyframe
    // tests rest.
    hold(96);
    hold(100);
    hold(110);
    h().agreed_valid = 1;
    h().agreed_through = h().agreed_span_lo = 100;
    sim(138);
    int r = 0;
    quiet([&] { r = psx_netplay_rb_begin_rewind(120, 1); });
    ASSERT_EQ(r, 1) << log;
    ASSERT_EQ(rnet_rb_get_load_tick(psx_netplay_rb_engine()), 100u);
    // Marked but not ready, the episode counts as busy until a matching probe or an installed
    // keyframe makes it ready.
    h().media_kf_episode = 1;
    h().media_kf_ready = 0;
  }
};

// ---- the tracker's windows ----------------------------------------------------------------

TEST_F(RollbackMedia, AMovieEndingAt1000HoldsPredictionOffAndReleasesOnSixteenConfirmations) {
  // The numbers all count from the end at 1000: the settle runs 24 ticks to 1024 and the lockstep
  // at least 180, so 1179 is its last certain tick.
  movie(900, 1000);
  EXPECT_EQ(h().fmv_media_end_sim, 1000u);
  EXPECT_NE(log.find("rb FMV settle until sim=1024"), std::string::npos) << log;
  walk(1001, 1179);
  EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1) << "tick 1179 still in the lockstep minimum";
  EXPECT_EQ(psx_netplay_rb_fmv_settle_active(), 0);
  walk(1180, 1249);
  EXPECT_EQ(h().fmv_lockstep_released, 0) << "no confirmations yet: the lockstep extends";
  // Past the minimum, an unconfirmed lockstep stays one tick ahead of the session: at tick 1249 it
  // reaches to 1250.
  EXPECT_EQ(h().fmv_lockstep_until, 1250u);
  // Twenty agreed ticks are more than the sixteen needed, so the next walked tick, 1250, releases
  // the lockstep. The grace then lasts at least 64 ticks, to 1314.
  confirm(1001, 1020);
  walk(1250, 1250);
  EXPECT_EQ(h().fmv_lockstep_released, 1) << log;
  EXPECT_GE(h().fmv_lockstep_until, 1314u);
  EXPECT_EQ(psx_netplay_rb_fmv_unlock_grace_active(), 1);
  EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1) << "the unlock grace keeps prediction off";
  EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 1);
  EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 0) << "the sweep is one-shot";
  EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
  // The bound is read once, before the walk starts. The last tick walked equals the limit itself,
  // so prediction is back on that tick and not one later.
  walk(1251, h().fmv_lockstep_until);
  EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 0) << "prediction comes back after the grace";
}

TEST_F(RollbackMedia, NoConfirmationReleasesUnmatchedAndHoldsUntilRematchOrExpiry) {
  // With no digests at all the lockstep grows only to 300 ticks past the end, tick 1300. There it
  // gives up and arms the desync hold, which also suppresses rewinds, for 600 ticks: 1899 is still
  // held and 1900 is free.
  movie(900, 1000);
  walk(1001, 1299);
  EXPECT_EQ(h().fmv_lockstep_released, 0);
  EXPECT_LE(h().fmv_lockstep_until, 1300u) << "the extension never passes the movie's maximum";
  walk(1300, 1300);
  EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1) << log;
  EXPECT_EQ(h().fmv_unmatched_desync_arm_sim, 1300u);
  EXPECT_NE(log.find("DESYNC — FMV lockstep MAX unmatched sim=1300"), std::string::npos);
  EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
  EXPECT_EQ(rb_ep().rewind_cooldown_until, 1900u);
  walk(1301, 1899);
  EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
  EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
  EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
  walk(1900, 1900);
  EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0) << "expired at arm + 600";
  EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
  EXPECT_NE(log.find("invent-hold expired (no rematch)"), std::string::npos);
}

TEST_F(RollbackMedia, SixteenConfirmationsClearTheDesyncHoldBeforeItExpires) {
  movie(900, 1000);
  walk(1001, 1300);
  ASSERT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
  // These ticks are older than the hold, armed at 1300, yet they count towards the rematch. Ten
  // leave it in place; the next ten bring the run to twenty, past sixteen, and one walked tick
  // clears it.
  confirm(1001, 1010);
  walk(1301, 1310);
  EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1) << "ten ticks are not a rematch";
  confirm(1011, 1020);
  walk(1311, 1311);
  EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0) << log;
  EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
  EXPECT_NE(log.find("cores rematched streak="), std::string::npos);
}

TEST_F(RollbackMedia, AMismatchResetsTheStreak) {
  // Ten ticks agree and the eleventh doesn't. Nothing is confirmed after it, so the streak stays
  // at zero, and the walk stops at 1299, one tick before the lockstep would reach its maximum.
  movie(900, 1000);
  confirm(1001, 1010);
  rnet_hc_note_local(&hc, 1011, 1);
  rnet_hc_note_peer(&hc, 1011, 2);
  walk(1001, 1299);
  EXPECT_EQ(h().fmv_core_match_streak, 0u);
  EXPECT_EQ(h().fmv_lockstep_released, 0);
}

TEST_F(RollbackMedia, RewindDeferralDuringAMovieFollowsTheKeyframeSwitch) {
  struct Case {
    const char* kf;
    int deferred;
  } cases[] = {{nullptr, 0}, {"1", 0}, {"0", 1}, {"off", 0}};
  // Of these values only "0" turns keyframes off; "off" leaves them on. The settings are reset
  // after each change of the variable so that the new value is the one tested.
  for (const Case& c : cases) {
    if (c.kf) setenv("PSX_NET_FMV_MEDIA_KF", c.kf, 1);
    else unsetenv("PSX_NET_FMV_MEDIA_KF");
    psx_netplay_rb_settings_reset();
    rb_media_force(1);
    sim(500);
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), c.deferred) << (c.kf ? c.kf : "unset");
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1) << "no prediction while media plays, either way";
    EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(500), c.deferred);
    rb_media_force(0);
  }
}

// The span runs from 500 to 600 + 24 = 624, both included. The walk goes on to 700 to show that
// the span is still known once the settle is over, when a late mismatch may point back into it.
TEST_F(RollbackMedia, TheMovieSpanCoversFirstMovieTickThroughEndPlusSettle) {
  movie(500, 600);
  walk(601, 700);
  const struct {
    uint32_t tick;
    int unsafe;
  } cases[] = {{0, 0}, {499, 0}, {500, 1}, {600, 1}, {624, 1}, {625, 0}};
  for (const auto& c : cases) EXPECT_EQ(rb_fmv_tick_unsafe_for_episode(c.tick), c.unsafe) << c.tick;
  // With keyframes on the span wants a keyframe rather than refusing.
  EXPECT_EQ(rb_want_heal_kf(700, 550), 1);
  EXPECT_EQ(rb_want_heal_kf(700, 499), 0);
  // Tick 550 lies in the span, yet an episode there isn't refused, because keyframes are on by
  // default. The raw span test above and this answer differ on purpose.
  EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(550), 0);
}

TEST_F(RollbackMedia, ANewMovieRestartsTheCycle) {
  // Without confirmations the first movie's lockstep runs out at 600 + 300 = 900, so by 950 its
  // desync hold is armed. The second movie must replace that state: its lockstep runs to 1100 +
  // 180 = 1280, unreleased.
  movie(500, 600);
  walk(601, 950);
  movie(1000, 1100);
  EXPECT_EQ(h().fmv_media_end_sim, 1100u);
  EXPECT_EQ(h().fmv_lockstep_until, 1280u);
  EXPECT_EQ(h().fmv_lockstep_released, 0);
  EXPECT_EQ(h().fmv_media_lo, 1000u) << "the span starts at the new movie's first tick";
}

TEST_F(RollbackMedia, AMovieKeepsASnapshotEveryTwoTicksOrFourWithoutKeyframes) {
  const struct {
    const char* kf;
    uint32_t every;
  } cases[] = {{nullptr, 2}, {"0", 4}};
  for (const auto& c : cases) {
    if (c.kf) setenv("PSX_NET_FMV_MEDIA_KF", c.kf, 1);
    else unsetenv("PSX_NET_FMV_MEDIA_KF");
    psx_netplay_rb_settings_reset();
    rb_media_force(1);
    for (uint32_t t = 200; t < 216; ++t) {
      sim(t);
      // Nothing polls the host here, so a queued save would stay and be read again on the next
      // tick. Clearing it makes each answer belong to its own tick: of 200 to 215, eight are saved
      // at every two and four at every four.
      h().pending_save_valid = 0;
      psx_netplay_rb_request_snap(t);
      uint32_t queued = 0;
      EXPECT_EQ(psx_netplay_rb_pending_save(&queued), t % c.every == 0 ? 1 : 0) << "tick " << t << " every " << c.every;
    }
    rb_media_force(0);
  }
}

// ---- the post-movie heal and the platform hold --------------------------------------------

TEST_F(RollbackMedia, HealRequestsStopAfterFourLoopsAtOneForkUnlessThePlatformHoldRuns) {
  // An unmatched desync set by hand makes the heal eligible without walking a movie.
  h().fmv_unmatched_desync = 1;
  h().fmv_unmatched_desync_arm_sim = 1;
  sim(100);
  ASSERT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 1);
  const struct {
    uint32_t loops;
    int platform, requested;
  } cases[] = {{0, 0, 1}, {3, 0, 1}, {4, 0, 0}, {5, 0, 0}, {4, 1, 1}};
  for (const auto& c : cases) {
    // The request flag stays set once raised, so it's cleared for each case. Three loops at the
    // fork still allow a request and four don't, unless the platform hold is on.
    h().request_post_fmv_heal = 0;
    h().post_fmv_heal_loop_fork = 200;
    h().post_fmv_heal_loop_count = c.loops;
    h().post_fmv_platform_nondet = c.platform;
    quiet([] { psx_netplay_rb_request_post_fmv_heal_kf(); });
    EXPECT_EQ(h().request_post_fmv_heal, c.requested) << c.loops << " loops, platform " << c.platform;
  }
}

TEST_F(RollbackMedia, HealEligibilityFollowsTheMovieAndTheKeyframeSwitch) {
  movie(900, 1000);
  // The tick is set without a walk, so the tracker's state stays as the movie left it and only the
  // distance from the end changes: 1365 is 365 past 1000.
  sim(1100);
  EXPECT_EQ(rb_post_fmv_heal_eligible(), 1) << "inside the unreleased lockstep";
  sim(1365);
  EXPECT_EQ(rb_post_fmv_heal_eligible(), 0) << "past end + 364";
  rb_media_force(1);
  // Back at 1100, where the heal was eligible a moment ago, so the refusal comes from the playing
  // movie alone; the last check does the same for the switch.
  sim(1100);
  EXPECT_EQ(rb_post_fmv_heal_eligible(), 0) << "never while media plays";
  rb_media_force(0);
  setenv("PSX_NET_FMV_MEDIA_KF", "0", 1);
  psx_netplay_rb_settings_reset();
  EXPECT_EQ(rb_post_fmv_heal_eligible(), 0);
}

// The hold is entered with keep tick 380, fork 381 and current tick 400. The sticky window ends at
// 680, 300 past the keep tick, and the next platform keyframe is due at 416, 16 past the current
// one.
TEST_F(RollbackMedia, PlatformHoldEntryAndAcceptance) {
  sim(400);
  quiet([] { rb_post_fmv_platform_nondet_enter(380, 381, 400, "test"); });
  EXPECT_EQ(h().post_fmv_platform_nondet, 1);
  EXPECT_EQ(h().post_fmv_platform_keep_tick, 380u);
  EXPECT_EQ(h().post_fmv_heal_sticky_until, 680u);
  EXPECT_EQ(h().post_fmv_heal_fork_tick, 381u);
  EXPECT_EQ(h().platform_kf_next_sim, 416u);
  EXPECT_GE(h().fmv_lockstep_until, 680u);
  EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
  EXPECT_EQ(psx_netplay_rb_post_fmv_heal_sticky(), 1);
  // The platform hold keeps the desync hold past its usual expiry.
  walk(1100, 1100);
  EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
  quiet([] { rb_post_fmv_platform_accept(390, 381, "test accept"); });
  EXPECT_EQ(h().post_fmv_platform_nondet, 0);
  EXPECT_EQ(h().post_fmv_heal_sticky_until, 0u);
  EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
  EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(381), 1);
  // Acceptance is recorded for the fork, 381, and not for the tip, 390, that came with it.
  EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(390), 0);
  int r = 1;
  quiet([&] { r = psx_netplay_rb_begin_rewind(381, 1); });
  EXPECT_EQ(r, 0) << "an accepted fork begins nothing";
}

TEST_F(RollbackMedia, AHealThatEndsAcceptsThePlatformForkOnlyPastItsKeepTick) {
  const struct {
    int platform;
    uint32_t keep, tip;
    int accepted;
  } cases[] = {{1, 100, 150, 1}, {1, 200, 150, 0}, {1, 150, 150, 0}, {0, 0, 150, 0}};
  for (const auto& c : cases) {
    // Each case starts from cleared media state: the first one accepts fork 151, and the later
    // ones expect the same fork not to be accepted.
    rb_media_reset();
    sim(160);
    rb_ep().last_begin_mismatch = 151;
    h().post_fmv_heal_kf = 1;
    h().post_fmv_platform_nondet = c.platform;
    h().post_fmv_platform_keep_tick = c.keep;
    // The tip must be strictly past the keep tick: 150 against 100 accepts, 150 against 150
    // doesn't. A refused heal moves the keep tick to the tip, even down from 200 to 150.
    quiet([&] { rb_post_fmv_heal_settle_fork(c.tip, "accept", "enter"); });
    EXPECT_EQ(h().post_fmv_heal_kf, 0);
    EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(151), c.accepted) << c.keep << " vs tip " << c.tip;
    EXPECT_EQ(h().post_fmv_platform_nondet, c.accepted ? 0 : 1) << "otherwise the platform hold starts at the tip";
    if (!c.accepted) EXPECT_EQ(h().post_fmv_platform_keep_tick, c.tip);
  }
}

TEST_F(RollbackMedia, TheStickyWindowSaturatesAtTheLastTick) {
  // 0xFFFFFF00 plus 300 would wrap to 0x2C and put the window's end far in the past, so the sum is
  // held at the largest tick.
  quiet([] { rb_post_fmv_platform_nondet_enter(0xFFFFFF00u, 0, 0xFFFFFF00u, "edge"); });
  EXPECT_EQ(h().post_fmv_heal_sticky_until, 0xFFFFFFFFu);
}

// ---- media keyframes ---------------------------------------------------------------------------

TEST_F(RollbackMedia, AProbeMatchesOnlyOurSnapshotsExactSizeAndChecksum) {
  keyframe_episode_at_100();
  uint64_t size = 0;
  const void* ours = rbe_snap_ring_peek(psx_netplay_rb_ring(), 100, &size);
  ASSERT_NE(ours, nullptr);
  // The checksum is taken over our own stored bytes, which is what a peer holding the same state
  // would send. Size and checksum are then spoiled one at a time, so each must be compared.
  const uint32_t crc = rnet_checksum(ours, size_t(size));
  EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(size) + 1, crc), 0);
  EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(size) - 1, crc), 0);
  EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(size), crc ^ 1), 0);
  EXPECT_EQ(h().media_crc_n, 0u) << "a miss records nothing";
  EXPECT_EQ(h().media_kf_ready, 0);
  EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
  EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(size), crc), 1);
  EXPECT_EQ(h().media_crc_n, 1u);
  EXPECT_EQ(h().media_crc_peer_match_through, 100u);
  EXPECT_EQ(h().pin_valid, 1);
  EXPECT_EQ(h().pin_tick, 100u);
  EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
  // A second match for the same tick updates its entry in place.
  EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(size), crc), 1);
  EXPECT_EQ(h().media_crc_n, 1u);
}

TEST_F(RollbackMedia, ProbesOutsideAKeyframeEpisodeAnswerNo) {
  // The size and checksum offered are right, so the refusal comes only from there being no
  // keyframe episode.
  hold(100);
  uint64_t size = 0;
  const void* ours = rbe_snap_ring_peek(psx_netplay_rb_ring(), 100, &size);
  EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(size), rnet_checksum(ours, size_t(size))), 0);
  EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(ours, size_t(size)), 0);
  EXPECT_EQ(h().pin_valid, 0);
}

TEST_F(RollbackMedia, AReceivedKeyframeThatFailsTheStateCheckIsRefusedAndTheEpisodeAborts) {
  keyframe_episode_at_100();
  std::vector<uint8_t> bad(4096, 0x5A);
  int r = 0;
  quiet([&] { r = psx_netplay_rb_media_kf_on_ready(bad.data(), bad.size()); });
  // The result says that an episode took up the arrival, not that it was installed: a refused
  // keyframe returns 1 like an installed one, and 0 is for arrivals outside an episode.
  EXPECT_EQ(r, 1);
  EXPECT_NE(log.find("MEDIA-KF install reject load=100 bytes=4096"), std::string::npos) << log;
  EXPECT_NE(log.find("MEDIA-KF install integrity reject"), std::string::npos);
  EXPECT_EQ(h().pin_valid, 0) << "nothing installed";
  EXPECT_FALSE(rnet_rb_is_active(psx_netplay_rb_engine()));
  // Too short to hold a state header at all.
  keyframe_episode_at_100();
  // The first refusal is still in the log; clearing it leaves only what the short blob prints.
  log.clear();
  quiet([&] { r = psx_netplay_rb_media_kf_on_ready(bad.data(), 3); });
  EXPECT_NE(log.find("missing_or_truncated"), std::string::npos) << log;
  EXPECT_EQ(h().pin_valid, 0);
}

TEST_F(RollbackMedia, AKeyframeInstallsIntoThePinAndTheRing) {
  keyframe_episode_at_100();
  // Without integrity words there is nothing to check the blob against.
  b.bios_word = b.entry_word = nullptr;
  psx_netplay_rb_bind(&b);
  std::vector<uint8_t> blob(64);
  // The 64 values are all different, so a shifted or partly copied blob fails the comparison.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 7);
  int r = 0;
  quiet([&] { r = psx_netplay_rb_media_kf_on_ready(blob.data(), blob.size()); });
  EXPECT_EQ(r, 1);
  EXPECT_NE(log.find("MEDIA-KF installed load=100 bytes=64"), std::string::npos) << log;
  ASSERT_EQ(h().pin_valid, 1);
  EXPECT_EQ(h().pin_size, 64u);
  EXPECT_EQ(std::memcmp(h().pin_data, blob.data(), 64), 0);
  uint64_t size = 0;
  const void* ring = rbe_snap_ring_peek(psx_netplay_rb_ring(), 100, &size);
  // The ring held a 16-byte snapshot for tick 100, so a size of 64 shows that the keyframe
  // replaced it.
  ASSERT_EQ(size, 64u);
  EXPECT_EQ(std::memcmp(ring, blob.data(), 64), 0);
  EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
  // Once installed a second arrival changes nothing.
  std::vector<uint8_t> other(32, 1);
  quiet([&] { psx_netplay_rb_media_kf_on_ready(other.data(), other.size()); });
  EXPECT_EQ(h().pin_size, 64u);
}

TEST_F(RollbackMedia, TheSessionHostChecksItsOwnKeyframeBeforeOfferingIt) {
  keyframe_episode_at_100();
  // No snapshot at the load: logged once, nothing offered.
  rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), 100);
  quiet([] {
    rb_media_kf_host_step();
    rb_media_kf_host_step();
  });
  size_t n = 0;
  for (size_t at = log.find("MEDIA-KF host — no snap at load=100"); at != std::string::npos;
       at = log.find("MEDIA-KF host — no snap at load=100", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << log;
  EXPECT_EQ(h().media_kf_host_armed, 0);
  // A snapshot that fails the state check (a damaged keyframe) aborts.
  hold(100);
  // The stored zeros are a snapshot the host does find, so this step gets past the lookup and
  // fails at the check instead.
  quiet([] { rb_media_kf_host_step(); });
  EXPECT_NE(log.find("MEDIA-KF host — snap reject load=100"), std::string::npos) << log;
  EXPECT_NE(log.find("MEDIA-KF snap integrity reject"), std::string::npos);
  EXPECT_FALSE(rnet_rb_is_active(psx_netplay_rb_engine()));
}

TEST_F(RollbackMedia, AGuestNeverOffersKeyframes) {
  keyframe_episode_at_100();
  // The snapshot at 100 would fail the host's check and be logged, so an empty log shows that a
  // guest stops before looking at it.
  local = 1;
  quiet([] { rb_media_kf_host_step(); });
  EXPECT_EQ(log.find("MEDIA-KF host"), std::string::npos);
  EXPECT_EQ(h().media_kf_host_armed, 0);
}

}  // namespace
