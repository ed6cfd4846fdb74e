// The admit scheduler with a scripted clock and statistics through its
// callbacks: the boot wait, the prediction-cap freeze and its delay bump,
// the automatic delay's raise and its slow, floored lowering, the
// time-synchronisation debt and its pacing, the cushion after an episode
// (FULL, ACH, the absurd-lead catch-up), the gap-1 and deep-gap graces,
// lockstep and pre-admit holds, consumption modes and the delay floor. A
// pair of sessions on loopback stands in where the scheduler asks the
// session for a delay change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/session/admit_scheduler.h"
#include "net/transport/rnet_session.h"
#include "tests/net/session_node.h"

namespace {

struct Fake {
  uint32_t now = 1000;
  uint32_t rtt = 0;
  bool episode = false, media = false, lockstep = false, desync = false, hold = false;
  const char* lockstep_tag = nullptr;
  const char* hold_tag = nullptr;
};
// The callbacks are plain functions that ignore their context argument, so they find the running
// test's Fake through this pointer, which each SetUp sets again.
Fake* g_fake;

uint32_t f_now(void*) { return g_fake->now; }
uint32_t f_rtt(void*) { return g_fake->rtt; }
bool f_episode(void*) { return g_fake->episode; }
bool f_false(void*) { return false; }
bool f_lockstep(void*) { return g_fake->lockstep; }
const char* f_lockstep_tag(void*) { return g_fake->lockstep_tag; }
bool f_media(void*) { return g_fake->media; }
bool f_desync(void*) { return g_fake->desync; }
// Writes the tag only while holding. A null hold_tag is passed on as it is, which is how a test
// reaches the scheduler's own default name.
bool f_hold(void*, uint32_t, uint32_t, const char** tag) {
  if (g_fake->hold) *tag = g_fake->hold_tag;
  return g_fake->hold;
}

// Binds the scheduler to the fixture's own fields. Session, delay, prediction and slot are bound
// by address, so a test that assigns delay or session needs no new bind; a test that edits bind
// itself calls rnet_sched_bind again.
class AdmitScheduler : public testing::Test {
 protected:
  Fake fake;
  int delay = 3, prediction = 4, slot = 0;
  RnetSession* session = nullptr;
  RnetSchedBind bind = {};

  void SetUp() override {
    g_fake = &fake;
    // The consumption mode is read from the environment once per reset, so both names must be gone
    // before the reset or a value from outside would choose the mode.
    unsetenv("RBE_RB_ZERO_DELAY");
    unsetenv("PSX_RB_ZERO_DELAY");
    rnet_sched_reset_process();
    bind.session = &session;
    bind.delay = &delay;
    bind.prediction = &prediction;
    bind.local_slot = &slot;
    bind.now_ms = f_now;
    bind.rtt_ms = f_rtt;
    bind.episode_active = f_episode;
    bind.tip_holding = f_false;
    bind.lockstep_no_invent = f_lockstep;
    bind.lockstep_stall_tag = f_lockstep_tag;
    bind.media_active = f_media;
    bind.desync_hold = f_desync;
    bind.pre_admit_hold = f_hold;
    rnet_sched_bind(&bind);
  }
  // The bind holds addresses of fixture fields, so it must be dropped before the fixture is
  // destroyed.
  void TearDown() override { rnet_sched_bind(nullptr); }

  // Statistics of a peer the given lead ahead. A negative lead wraps in the unsigned field:
  // stats(10, -3) gives a tip of 7 and a remote_lead of 0xFFFFFFFD.
  static RnetSessionStats stats(uint32_t sim, int32_t lead) {
    RnetSessionStats st = {};
    st.sim_tick = sim;
    st.highest_remote_tick = uint32_t(int64_t(sim) + lead);
    st.remote_lead = uint32_t(lead);
    return st;
  }
  // A miss of seat 1 at `wire` with the remote tip at `tip`.
  int miss(uint32_t wire, uint32_t tip, const char** reason, int pred_limit = 4) {
    // The same number serves as simulation tick and wire tick, so the gap is wire minus tip:
    // miss(105, 100) has a gap of 5. The scheduler answers 1 to stall and 0 to invent; the reasons
    // these tests expect are lower case for a stall and upper case for an invent.
    RnetSessionStats st = {};
    st.highest_remote_tick = tip;
    st.remote_lead = uint32_t(int64_t(tip) - wire);
    return rnet_sched_on_remote_miss(1, wire, wire, &st, pred_limit, reason);
  }
  std::string tag() const { return rnet_sched_admit_stall_tag(); }
};

TEST_F(AdmitScheduler, BootWaitHoldsUntilThePeerPassesTheDelayPrefix) {
  delay = 2;
  const char* reason = nullptr;
  // With a delay of 2, a tip of 2 is still within the prefix, so the boot wait answers whatever
  // the wire, even for 9, whose gap of 7 is past the prediction limit of 4.
  for (uint32_t wire : {3u, 4u, 9u}) {
    EXPECT_EQ(miss(wire, 2, &reason), 1);
    EXPECT_STREQ(reason, "boot_tip_wait");
    EXPECT_EQ(tag(), "boot_tip_wait");
  }
  EXPECT_EQ(miss(4, 3, &reason), 1) << "the gap-1 grace waits a little";
  EXPECT_STRNE(reason, "boot_tip_wait");
  // Without a delay pointer the wait uses 2.
  bind.delay = nullptr;
  rnet_sched_bind(&bind);
  EXPECT_EQ(miss(3, 2, &reason), 1);
  EXPECT_STREQ(reason, "boot_tip_wait");
  EXPECT_EQ(rnet_sched_on_remote_miss(1, 3, 3, nullptr, 4, &reason), 1) << "no statistics: stall";
}

TEST_F(AdmitScheduler, ThePredictionCapFreezesPastTheWindowAndThawsOnAdmit) {
  const char* reason = nullptr;
  EXPECT_EQ(miss(105, 100, &reason, 4), 1);
  EXPECT_STREQ(reason, "pcap_freeze");
  EXPECT_EQ(tag(), "pcap_freeze");
  rnet_sched_post_admit(0);
  EXPECT_EQ(tag(), "");
  EXPECT_EQ(miss(104, 100, &reason, 4), 1);
  EXPECT_STRNE(reason, "pcap_freeze") << "within the window";
}

// Sessions that accept delay changes: the host of a linked pair.
struct LinkedHost {
  rnet_test::Net net;
  LinkedHost(uint8_t delay) {
    net.direct_pair(delay, delay);
    EXPECT_TRUE(net.run_handshake());
  }
  RnetSession* host() { return net.nodes[0]->s; }
  int pending() const {
    const RnetSession* s = net.nodes[0]->s;
    return s->delay_pending ? s->pending_delay : -1;
  }
};

TEST_F(AdmitScheduler, RepeatedFreezesOnTheHostBumpTheDelayOnce) {
  for (int d : {15, 16}) {
    SCOPED_TRACE(d);
    LinkedHost link{uint8_t(d)};
    session = link.host();
    delay = d;
    rnet_sched_bind(&bind);
    const char* reason = nullptr;
    // Wires 200 to 202 against a tip of 100 are far past the limit of 4. The freezes come 1 s
    // apart, close enough to count together, and an admit ends each one before the next.
    for (int k = 0; k < 3; ++k) {
      fake.now += 1000;
      EXPECT_EQ(miss(200 + k, 100, &reason, 4), 1);
      EXPECT_STREQ(reason, "pcap_freeze");
      rnet_sched_post_admit(0);
    }
    EXPECT_EQ(link.pending(), d == 15 ? 16 : -1);
    // The link dies at the end of this pass while the scheduler still holds the address of
    // session, so the pointer is cleared first.
    session = nullptr;
  }
}

TEST_F(AdmitScheduler, FreezesOnAGuestOrSpreadOverTimeAskNothing) {
  LinkedHost link(15);
  session = link.host();
  delay = 15;
  const char* reason = nullptr;
  for (int k = 0; k < 3; ++k) {  // 6 s apart: the window restarts each time
    fake.now += 6000;
    miss(200 + k, 100, &reason, 4);
    rnet_sched_post_admit(0);
  }
  EXPECT_EQ(link.pending(), -1);
  // The same 1 s spacing made the host propose in the test above, so here the slot accounts for
  // the silence.
  slot = 1;
  for (int k = 0; k < 3; ++k) {
    fake.now += 1000;
    miss(300 + k, 100, &reason, 4);
    rnet_sched_post_admit(0);
  }
  EXPECT_EQ(link.pending(), -1) << "only the host proposes";
}

// Automatic delay: windows of ticks 17 ms apart at a given lead; every
// `miss_every`th tick misses and its input arrives `late_ms` later.
struct Window {
  uint32_t ticks;
  int32_t lead;
  uint32_t miss_every = 0, late_ms = 0;
};

class AutoDelay : public AdmitScheduler {
 protected:
  uint32_t sim = 1;
  void run(const Window& w) {
    // One tick is 17 ms of clock, the pre-admit question repeated until it answers 0, perhaps a
    // miss, then the admit. A window without misses leaves miss_every at 0, and testing it first
    // keeps the modulo from dividing by zero.
    for (uint32_t i = 0; i < w.ticks; ++i, ++sim) {
      fake.now += 17;
      RnetSessionStats st = stats(sim, w.lead);
      while (rnet_sched_pre_admit(sim, sim, &st)) ++fake.now;  // a pacing pause
      if (w.miss_every && i % w.miss_every == 0) {
        const char* reason;
        RnetSessionStats behind = stats(sim, -1);
        rnet_sched_on_remote_miss(1, sim, sim, &behind, 4, &reason);
        // The clock moves between the miss and the hit, and that distance is the lateness the
        // scheduler gets to see.
        fake.now += w.late_ms;
        rnet_sched_note_remote_hit();
      }
      rnet_sched_post_admit(0);
    }
  }
  // One evaluation: the window's ticks, then the clock past 5 s since the last.
  void evaluate(const Window& w, uint32_t* eval_ms) {
    run(w);
    // The ticks take less than the 5 s between evaluations: 200 of them with 10 misses 30 ms late
    // need 3400 + 300 ms. Jumping to 5 s makes the next pre-admit the one that evaluates, and the
    // maximum keeps the clock from going back.
    fake.now = std::max(fake.now, *eval_ms + 5000);
    RnetSessionStats st = stats(sim, w.lead);
    rnet_sched_pre_admit(sim, sim, &st);
    *eval_ms = fake.now;
  }
};

TEST_F(AutoDelay, MissesAndLatenessRaiseTheDelay) {
  LinkedHost link(5);
  session = link.host();
  delay = 5;
  uint32_t eval = fake.now;
  RnetSessionStats st = stats(0, 0);
  rnet_sched_pre_admit(0, 0, &st);  // the first evaluation: too few ticks
  EXPECT_EQ(link.pending(), -1);
  // 200 ticks, 10 misses (50 per mille), 30 ms late at 17 ms ticks, lead minimum 0: +2.
  evaluate({200, 0, 20, 30}, &eval);
  EXPECT_EQ(link.pending(), 7);
}

TEST_F(AutoDelay, ACalmLinkLowersTheDelayToItsFloorAfterAStreakAnd30Seconds) {
  // The proposal is the delay less the lead beyond 2, held at a floor of 3, or 6 on a relay. Delay
  // 8 with lead 5 gives 8 - 3 = 5, raised to 6 on a relay; delay 5 would give 2 and stops at 3; a
  // lead of 2 leaves nothing to take off.
  struct Case {
    int d, relay_only;
    int32_t lead;
    int want;
  } cases[] = {{8, 0, 5, 5}, {5, 0, 5, 3}, {8, 1, 5, 6}, {8, 0, 2, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "D " << c.d << " relay " << c.relay_only << " lead " << c.lead);
    // An earlier case's change would bring in the longer wait, so each case starts from a reset.
    rnet_sched_reset_process();
    LinkedHost link{uint8_t(c.d)};
    session = link.host();
    delay = c.d;
    bind.relay_only = c.relay_only;
    rnet_sched_bind(&bind);
    uint32_t eval = fake.now;
    RnetSessionStats st = stats(sim, c.lead);
    rnet_sched_pre_admit(sim, sim, &st);
    evaluate({150, c.lead}, &eval);
    EXPECT_EQ(link.pending(), c.want) << "before any change one evaluation suffices";
    session = nullptr;
  }
}

TEST_F(AutoDelay, AfterAChangeALoweringWaitsForTwoEvaluationsAndHalfAMinute) {
  LinkedHost link(5);
  session = link.host();
  delay = 5;
  uint32_t eval = fake.now;
  RnetSessionStats st = stats(0, 0);
  rnet_sched_pre_admit(0, 0, &st);
  evaluate({200, 0, 20, 30}, &eval);
  ASSERT_EQ(link.pending(), 7);
  const uint32_t changed = fake.now;
  delay = 7;  // the session committed it
  // Stands in for the commit: with the flag cleared, pending() shows -1 until the scheduler
  // proposes again.
  link.net.nodes[0]->s->delay_pending = 0;
  int proposals_at = -1;
  for (int k = 0; k < 10 && proposals_at < 0; ++k) {
    evaluate({150, 6}, &eval);
    if (link.pending() >= 0) proposals_at = int(fake.now - changed);
  }
  EXPECT_EQ(link.pending(), 3) << "7 - (6 - 2), at the floor";
  EXPECT_GE(proposals_at, 30000);
}

TEST_F(AdmitScheduler, TimeSyncDebtIsCappedAndGivenBackAtMostSixMsATick) {
  // A steady 17 ms between wire ticks.
  uint32_t wire = 10;
  for (; wire < 30; ++wire) {
    fake.now += 17;
    RnetSessionStats st = stats(wire, 3);
    ASSERT_EQ(rnet_sched_pre_admit(wire, wire, &st), 0);
  }
  // Five calls of 10 ask for far more than the cap of three ticks, 3 x 17 = 51 ms. At no more than
  // 6 ms a tick, that much takes at least 9 ticks to give back, so 20 ticks leave room for all of
  // it.
  for (int k = 0; k < 5; ++k) rnet_sched_note_mispredict(10);
  uint32_t total = 0;
  for (int tick = 0; tick < 20; ++tick, ++wire) {
    fake.now += 17;
    const uint32_t start = fake.now;
    RnetSessionStats st = stats(wire, 3);
    uint32_t held = 0;
    while (rnet_sched_pre_admit(wire, wire, &st)) {
      EXPECT_EQ(tag(), "timesync_pace");
      ++fake.now;
      ++held;
      ASSERT_LT(held, 100u);
    }
    EXPECT_LE(held, 6u) << "tick " << tick;
    total += held;
    // Takes the held time back, so ticks stay 17 ms apart and the holds do not themselves change
    // the interval the scheduler sees.
    fake.now = start;
  }
  EXPECT_GT(total, 0u);
  EXPECT_LE(total, 3u * 17u) << "the debt never passed three ticks";

  // Mispredicts that keep landing at the cap turn pacing off for 10 s.
  for (int k = 0; k < 40; ++k) rnet_sched_note_mispredict(10);
  fake.now += 17;
  RnetSessionStats st = stats(wire, 3);
  EXPECT_EQ(rnet_sched_pre_admit(wire, wire, &st), 0);
}

TEST_F(AdmitScheduler, RunningAheadOfThePeerBuildsDebtToo) {
  uint32_t wire = 10;
  for (; wire < 30; ++wire) {
    fake.now += 17;
    RnetSessionStats st = stats(wire, 2);
    ASSERT_EQ(rnet_sched_pre_admit(wire, wire, &st), 0);
  }
  int holds = 0;
  // The peer now trails by 3 with no mispredict reported, so a hold can only come from the lead.
  // Held time stays on the clock because only the presence of holds is checked.
  for (int tick = 0; tick < 40; ++tick, ++wire) {
    fake.now += 17;
    RnetSessionStats st = stats(wire, -3);  // the peer is behind us
    while (rnet_sched_pre_admit(wire, wire, &st)) {
      ++fake.now;
      ++holds;
    }
  }
  EXPECT_GT(holds, 0);
}

TEST_F(AdmitScheduler, AfterAnEpisodeMissesWaitForTheCushion) {
  // D 3, P 4: FULL is a lead of 3..7, ACH 2 (D - 1) after 400 ms.
  const char* reason = nullptr;
  rnet_sched_note_episode_boundary();
  EXPECT_EQ(miss(51, 50, &reason), 1);
  EXPECT_STREQ(reason, "cushion_rebuild");
  // The band ends at D + P = 3 + 4 = 7, so a lead of 9 falls outside it.
  RnetSessionStats st = stats(60, 9);
  rnet_sched_pre_admit(60, 60, &st);
  EXPECT_EQ(miss(52, 50, &reason), 1);
  EXPECT_STREQ(reason, "cushion_rebuild") << "an absurd lead is not a cushion";
  st = stats(61, 4);
  rnet_sched_pre_admit(61, 61, &st);
  EXPECT_EQ(miss(53, 52, &reason), 1);
  EXPECT_STRNE(reason, "cushion_rebuild") << "FULL";

  // This call starts the cushion wait again too. The 400 ms run from here, not from the first
  // sight of the lead of 2: 300 ms is too soon, and 101 ms more is enough.
  rnet_sched_timesync_on_episode_boundary();
  st = stats(62, 2);
  fake.now += 300;
  rnet_sched_pre_admit(62, 62, &st);
  EXPECT_EQ(miss(54, 53, &reason), 1);
  EXPECT_STREQ(reason, "cushion_rebuild") << "ACH needs 400 ms";
  fake.now += 101;
  rnet_sched_pre_admit(63, 63, &st);
  EXPECT_EQ(miss(55, 54, &reason), 1);
  EXPECT_STRNE(reason, "cushion_rebuild") << "ACH";

  // The catch-up after a realignment lets an absurd lead invent.
  rnet_sched_note_episode_boundary();
  rnet_sched_arm_absurd_invent_catchup();
  // Filled in by hand because simulation and wire differ: simulation 60 plus lead 20 is tip 80,
  // and wire 81 is one past it.
  RnetSessionStats ahead = {};
  ahead.highest_remote_tick = 80;
  ahead.remote_lead = 20;
  EXPECT_EQ(rnet_sched_on_remote_miss(1, 60, 81, &ahead, 4, &reason), 1);
  EXPECT_STRNE(reason, "cushion_rebuild");
  fake.now += 2500;
  EXPECT_EQ(rnet_sched_on_remote_miss(1, 61, 82, &ahead, 4, &reason), 1);
  EXPECT_STREQ(reason, "cushion_rebuild") << "the catch-up expired";
  EXPECT_EQ(rnet_sched_on_remote_miss(1, 61, 82, &ahead, 4, &reason), 1);
}

TEST_F(AdmitScheduler, GracesStallBrieflyThenInvent) {
  fake.rtt = 10;
  const char* reason = nullptr;
  // Gap 1: cap min(10 / 2 + 4, 20) = 9 ms.
  EXPECT_EQ(miss(101, 100, &reason), 1);
  EXPECT_STREQ(reason, "gap1_grace");
  fake.now += 8;
  EXPECT_EQ(miss(101, 100, &reason), 1);
  fake.now += 1;
  EXPECT_EQ(miss(101, 100, &reason), 0);
  EXPECT_STREQ(reason, "GAP1_LEGACY");
  EXPECT_EQ(tag(), "") << "an invent clears the tag";

  // Gap 3: wait max(rtt, 40) ms for input in flight, then a 12 ms runway.
  EXPECT_EQ(miss(203, 200, &reason), 1);
  EXPECT_STREQ(reason, "depth_stale_wait");
  // The two waits run one after the other, so with a round trip of 10 ms the invent comes 40 + 12
  // = 52 ms after the first miss of this wire.
  fake.now += 40;
  EXPECT_EQ(miss(203, 200, &reason), 1);
  EXPECT_STREQ(reason, "runway_grace");
  fake.now += 12;
  EXPECT_EQ(miss(203, 200, &reason), 0);
  EXPECT_STREQ(reason, "RUNWAY_EMPTY");

  // Below the tip the input was skipped: the stall is named a wire hole.
  EXPECT_EQ(miss(300, 305, &reason), 1);
  // The returned reason and the stall tag part ways here: the reason is still the runway grace,
  // and only the tag names the hole.
  EXPECT_STREQ(reason, "runway_grace");
  EXPECT_EQ(tag(), "wire_hole");
}

TEST_F(AdmitScheduler, GapOneWithTheInventPathOffWaitsForAStaleTip) {
  setenv("RBE_RB_GAP1_INVENT", "0", 1);
  rnet_sched_reset_process();
  rnet_sched_bind(&bind);
  const char* reason = nullptr;
  RnetSessionStats st = {};
  st.highest_remote_tick = 100;
  st.remote_lead = 1;  // the peer is ahead of our simulation, but not of this wire
  EXPECT_EQ(rnet_sched_on_remote_miss(1, 99, 101, &st, 4, &reason), 1);
  EXPECT_STREQ(reason, "tip_stale_wait");
  // The scripted round trip is 0, so the budget is at its least: 149 ms still stalls and 150 ms
  // invents.
  fake.now += 149;
  EXPECT_EQ(rnet_sched_on_remote_miss(1, 99, 101, &st, 4, &reason), 1);
  fake.now += 1;
  EXPECT_EQ(rnet_sched_on_remote_miss(1, 99, 101, &st, 4, &reason), 0) << "150 ms is the least budget";
  EXPECT_STREQ(reason, "TIP_STALE");
  // SetUp clears only the two zero-delay names, so a value left here would reach the tests that
  // follow.
  unsetenv("RBE_RB_GAP1_INVENT");
}

TEST_F(AdmitScheduler, LockstepAndRuntimeHoldsNameTheirStall) {
  const char* reason = nullptr;
  fake.lockstep = true;
  fake.lockstep_tag = "fmv_media";
  EXPECT_EQ(miss(101, 100, &reason), 1);
  EXPECT_STREQ(reason, "fmv_media");
  fake.lockstep_tag = "";
  EXPECT_EQ(miss(101, 100, &reason), 1);
  EXPECT_STREQ(reason, "lockstep_no_invent");
  // Without the tag callback the scheduler names the stall from what else is active, first media
  // and then desync, while lockstep stays on.
  bind.lockstep_stall_tag = nullptr;
  rnet_sched_bind(&bind);
  fake.media = true;
  EXPECT_EQ(miss(101, 100, &reason), 1);
  EXPECT_STREQ(reason, "media");
  fake.media = false;
  fake.desync = true;
  EXPECT_EQ(miss(101, 100, &reason), 1);
  EXPECT_STREQ(reason, "desync_hold");
  fake.lockstep = false;

  fake.hold = true;
  fake.hold_tag = "boot_dig0_wait";
  RnetSessionStats st = stats(1, 3);
  EXPECT_EQ(rnet_sched_pre_admit(1, 1, &st), 1);
  EXPECT_EQ(tag(), "boot_dig0_wait");
  fake.hold_tag = nullptr;
  EXPECT_EQ(rnet_sched_pre_admit(1, 1, &st), 1);
  EXPECT_EQ(tag(), "pre_admit_hold");
  fake.hold = false;
  EXPECT_EQ(rnet_sched_pre_admit(1, 1, &st), 0);
  EXPECT_EQ(rnet_sched_pre_admit(1, 1, nullptr), 0) << "no statistics: go on";

  rnet_sched_set_admit_stall(std::string(120, 'x').c_str());
  EXPECT_EQ(tag().size(), 79u);
  rnet_sched_set_admit_stall("");
  EXPECT_EQ(tag(), "");
  rnet_sched_set_admit_stall("content_mismatch");
  rnet_sched_clear_admit_stall();
  EXPECT_EQ(tag(), "");
}

TEST_F(AdmitScheduler, ConsumptionModeAndItsSwitchNames) {
  struct Case {
    // The wire is the simulation tick plus the delay only in zero-delay mode, with the delay held
    // to 0..255: 300 gives 1255 and -1 gives 1000. An RBE value of 0 wins over a PSX value of 1.
    const char* rbe;
    const char* psx;
    int d;
    bool zero;
    uint32_t want;  // wire of sim 1000
  } cases[] = {
      {nullptr, nullptr, 300, false, 1000}, {"1", nullptr, 300, true, 1255}, {"1", nullptr, 7, true, 1007},
      {"1", nullptr, -1, true, 1000},       {"", "1", 7, true, 1007},        {"0", "1", 7, false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.rbe ? c.rbe : "-") << "/" << (c.psx ? c.psx : "-") << " D " << c.d);
    c.rbe ? setenv("RBE_RB_ZERO_DELAY", c.rbe, 1) : unsetenv("RBE_RB_ZERO_DELAY");
    c.psx ? setenv("PSX_RB_ZERO_DELAY", c.psx, 1) : unsetenv("PSX_RB_ZERO_DELAY");
    rnet_sched_reset_process();
    delay = c.d;
    EXPECT_EQ(rnet_sched_wire_for_sim(1000), c.want);
    EXPECT_EQ(rnet_sched_real_delay_enabled(), !c.zero);
    // Read once: a change of the environment is not seen until a reset.
    setenv("RBE_RB_ZERO_DELAY", c.zero ? "0" : "1", 1);
    EXPECT_EQ(rnet_sched_wire_for_sim(1000), c.want);
  }
  unsetenv("RBE_RB_ZERO_DELAY");
  unsetenv("PSX_RB_ZERO_DELAY");
}

TEST_F(AdmitScheduler, TheCommittedDelayIsAdoptedWithTheRollbackFloor) {
  rnet_test::Clock clock;
  // The last argument is the delay each session carries, 2 and 6. The fixture's delay is set to 5
  // first, so that an adopted value can be told apart.
  rnet_test::Node two(&clock, 2, 0, 2), six(&clock, 2, 0, 6);
  int floor = 1;
  session = two.s;
  delay = 5;
  rnet_sched_sync_delay_from_session();
  EXPECT_EQ(delay, 2);
  // With this bound to a 1, a committed 2 is adopted as 3; a committed 6 is above the floor and
  // stays.
  bind.rollback_min_delay = &floor;
  rnet_sched_bind(&bind);
  rnet_sched_sync_delay_from_session();
  EXPECT_EQ(delay, 3) << "2 is raised to 3 in real-delay mode";
  session = six.s;
  rnet_sched_sync_delay_from_session();
  EXPECT_EQ(delay, 6);
  session = nullptr;
  delay = 9;
  rnet_sched_sync_delay_from_session();
  EXPECT_EQ(delay, 9) << "no session: nothing";
}

}  // namespace

namespace {

// Sets a variable for the length of a block and removes it even when an ASSERT leaves the test
// early. It unsets the name rather than bringing back an earlier value, and keeps only the
// pointer, so the name's text must outlive the object.
struct EnvScope {
  const char* name;
  EnvScope(const char* n, const char* v) : name(n) { setenv(n, v, 1); }
  ~EnvScope() { unsetenv(name); }
};

TEST_F(AdmitScheduler, GraceSwitchesSetHowLongAGapOfOneWaits) {
  struct Case {
    const char* name;
    const char* value;
    uint32_t rtt;
    int stall_ms;  // how long the first wire waits; 0: invents at once
  } cases[] = {
      {"RBE_RB_INVENT_GRACE_MS", "0", 10, 0},  // no grace at all
      {"PSX_RB_GAP1_GRACE_MS", "0", 10, 0},    // the alias, flat cap 0
      {"RBE_RB_GAP1_GRACE_MS", "30", 40, 25},  // flat 30, bounded by half the delay (3 x 17 / 2)
      {"RBE_RB_GAP1_GRACE_MS", "99", 4, 18},   // clamped to 40; 1.5 x the delay's round trip of 12
      {"RBE_RB_INVENT_GRACE_MS", "8", 10, 9},  // adaptive: rtt / 2 + 4
  };
  uint32_t wire = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
    EnvScope env(c.name, c.value);
    // The variable must be set before this reset to be read at all.
    rnet_sched_reset_process();
    rnet_sched_bind(&bind);
    fake.rtt = c.rtt;
    // Each case gets a wire of its own, so a grace used up on an earlier one does not count
    // against it.
    wire += 10;
    const char* reason = nullptr;
    int waited = 0;
    while (miss(wire, wire - 1, &reason) == 1) {
      ASSERT_STREQ(reason, "gap1_grace");
      ++fake.now;
      ASSERT_LT(++waited, 200);
    }
    EXPECT_EQ(waited, c.stall_ms);
    EXPECT_STREQ(reason, "GAP1_LEGACY");
  }
}

TEST_F(AdmitScheduler, GracesThatKeepExpiringAreSwitchedOffForAWhile) {
  fake.rtt = 10;
  const char* reason = nullptr;
  // Gap 3 each time: 40 ms for input in flight, then a runway grace that expires.
  auto deep_miss = [&](uint32_t wire) {
    // Counts the stalls of one miss, each 1 ms long, until it invents. The break past 500 keeps an
    // endless stall from hanging the test, and the count then fails the comparison.
    int stalls = 0;
    while (miss(wire, wire - 3, &reason) == 1) {
      ++fake.now;
      ++stalls;
      if (stalls > 500) break;
    }
    return stalls;
  };
  const int first = deep_miss(2000);
  EXPECT_EQ(first, 40 + 12);
  // The first call and these fourteen make fifteen expiries, each on a new wire so that both waits
  // start again.
  for (uint32_t k = 1; k < 15; ++k) EXPECT_EQ(deep_miss(2000 + 10 * k), 52);
  // Fifteen expiries in a row: the runway grace is off for 5 s.
  EXPECT_EQ(deep_miss(2200), 40);
  EXPECT_STREQ(reason, "RUNWAY_EMPTY");
  fake.now += 5000;
  EXPECT_EQ(deep_miss(2300), 52) << "back on after 5 s";
}

TEST_F(AdmitScheduler, MispredictsDuringAnEpisodeOweNothing) {
  uint32_t wire = 10;
  for (; wire < 30; ++wire) {
    fake.now += 17;
    RnetSessionStats st = stats(wire, 3);
    rnet_sched_pre_admit(wire, wire, &st);
  }
  // The flag is up only while the mispredicts are reported and down again before the ticks, so the
  // absence of holds shows that no debt was recorded, not that pacing was paused. The same five
  // calls outside an episode do cause holds.
  fake.episode = true;
  for (int k = 0; k < 5; ++k) rnet_sched_note_mispredict(10);
  fake.episode = false;
  for (int tick = 0; tick < 10; ++tick, ++wire) {
    fake.now += 17;
    RnetSessionStats st = stats(wire, 3);
    EXPECT_EQ(rnet_sched_pre_admit(wire, wire, &st), 0);
  }
}

}  // namespace
