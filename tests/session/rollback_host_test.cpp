// The rollback host without a guest machine: a session that is created but
// never started (its tick set by hand), the match's input history and hash
// confirmation, the host's ring and engine. The snapshot cadence is read
// from the ticks it queues (a queued tick is stored as the poll would);
// the resume-PC choice, the game's folds, the confirmed frontier, the boot
// digest gate, the snapshot poll's stale drop, the replay counter, the
// per-seat tables and the admit scheduler's pre-admit hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "net/session/admit_scheduler.h"
#include "net/session/hash_confirm.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_input_ring.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "runtime/core/cpu_state.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "tests/session/rb_test_binding.h"

namespace {

// An all-zero entry stands in for local input, and published rows are dropped. That is enough here
// because the session is created but never run.
void sample(uint32_t, RnetInputEntry* out, void*) { std::memset(out, 0, sizeof *out); }
void publish(uint32_t, const RnetInputEntry*, uint8_t, void*) {}

// One list that the fixture and the tests clear from. The environment belongs to the whole
// process, so a value left set by one test would change the snapshot cadence of the next.
const char* const kCadence[] = {"PSX_NET_SNAP_INTERVAL", "PSX_NET_SNAP_DENSE", "PSX_NET_FMV_SNAP_INTERVAL",
                                "PSX_NET_FMV_MEDIA_KF"};

// A bound, started host over a session that never runs.
class RollbackHost : public ::testing::Test, protected RbTestBinding {
 protected:

  void SetUp() override {
    // Clearing comes before the settings reset and the start, so whatever the host reads
    // afterwards is its default and not a value inherited from the shell.
    for (const char* n : kCadence) unsetenv(n);
    psx_netplay_rb_settings_reset();
    RnetSessionConfig sc = {};
    sc.slot_count = 2;
    sc.local_slot = 0;
    sc.input_delay = 5;
    sc.redundancy = 3;
    sc.session_id = 1;
    sc.magic = RNET_MAGIC;
    // One bit per seat: 3 is bits 0 and 1, matching the slot_count of 2.
    sc.slot_mask = 3;
    RnetSessionCallbacks cb = {};
    cb.sample_local = sample;
    cb.publish = publish;
    session = rnet_session_create(&sc, &cb);
    ASSERT_NE(session, nullptr);
    // The binding has to be in place before start(). A start with nothing bound leaves the host
    // down with no ring, and the asserts in start() would fail.
    bind_host();
    start();
  }
  // The host is shut down and unbound before the session it was bound over is destroyed. The
  // display depth and the environment are process-wide, so they go back too; a depth left at 1
  // would give the next test the movie cadence.
  void TearDown() override {
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    psx_netplay_rb_set_resume_folds(nullptr, 0);
    rnet_session_destroy(session);
    g_gpu_display_depth24 = 0;
    for (const char* n : kCadence) unsetenv(n);
    psx_netplay_rb_settings_reset();
  }

  // Keeps what the host prints while starting, so that a test can look for the ready line. A
  // failed assert returns from this helper alone, so a test that calls it through restart_with
  // would still run on.
  void start() {
    testing::internal::CaptureStderr();
    psx_netplay_rb_start();
    start_log = testing::internal::GetCapturedStderr();
    ASSERT_NE(psx_netplay_rb_ring(), nullptr);
    ASSERT_NE(psx_netplay_rb_engine(), nullptr);
  }
  // The variable is set first, then the settings are reset, then the host is started, so the new
  // value is the one in force. Other cadence variables stay as they were, and a test that wants a
  // single one set must clear the rest itself.
  void restart_with(const char* name, const char* value) {
    setenv(name, value, 1);
    psx_netplay_rb_settings_reset();
    start();
  }
  // Nothing advances the session, so its simulation tick moves when a test writes it.
  void set_sim(uint32_t t) { rnet_session_set_sim_tick(session, t); }

  // Requests ticks first..last as the bridge does; a queued tick is stored
  // in the ring as the snapshot poll would. Returns the queued ticks.
  std::set<uint32_t> request(uint32_t first, uint32_t last) {
    // Works through the pending slot and not a return value. The slot can still name an earlier
    // tick when a request is declined: with interval 16 and no dense window, a slot that reads 16
    // after the request for 17 means 17 was not queued.
    std::set<uint32_t> queued;
    for (uint32_t t = first; t <= last; ++t) {
      set_sim(t);
      uint32_t before = 0, after = 0;
      const int had = psx_netplay_rb_pending_save(&before);
      psx_netplay_rb_request_snap(t);
      // Counts a tick when the slot names it after the call and did not name it before, so a save
      // that was already waiting is not taken for a new one.
      if (psx_netplay_rb_pending_save(&after) && after == t && !(had && before == t)) {
        queued.insert(t);
        // The contents of the 16 bytes are never looked at; the tick's presence is what matters.
        // The block is handed to the ring and not freed here.
        rbe_snap_ring_store(psx_netplay_rb_ring(), t, std::malloc(16), 16);
      }
    }
    return queued;
  }
  // Reads the ring back by probing ticks 0 to 400, which covers the 1 to 100 that its caller
  // stores.
  std::set<uint32_t> held() {
    std::set<uint32_t> out;
    for (uint32_t t = 0; t <= 400; ++t)
      if (rbe_snap_ring_has(psx_netplay_rb_ring(), t)) out.insert(t);
    return out;
  }

  std::string start_log;
};

// Builds the expected sets. The range need not start on a multiple: multiples(4, 21, 40) gives 24,
// 28, 32, 36 and 40.
std::set<uint32_t> multiples(uint32_t every, uint32_t first, uint32_t last) {
  std::set<uint32_t> out;
  for (uint32_t t = first; t <= last; ++t)
    if (t % every == 0) out.insert(t);
  return out;
}

TEST_F(RollbackHost, StartAnnouncesTheRingAndDefaults) {
  EXPECT_NE(start_log.find("kelvane: rb snap ring ready depth=40 snap_interval=16 tip_dense=8"), std::string::npos)
      << start_log;
  EXPECT_EQ(rbe_snap_ring_depth(psx_netplay_rb_ring()), 40u);
}

TEST_F(RollbackHost, TheDefaultCadenceKeepsIntervalTicksAndTheEightNewestOthers) {
  // Queuing and keeping are separate: all 100 ticks are queued, and the ring then thins them as
  // newer ones arrive. What stays is 16, 32, 48, 64, 80 and 96 plus eight others, 14 in all and
  // well under the depth of 40. Tick 96 is a multiple, so it takes no place among the eight, which
  // is why they reach back to 92.
  const std::set<uint32_t> queued = request(1, 100);
  EXPECT_EQ(queued.size(), 100u) << "every tick is queued";
  std::set<uint32_t> want = multiples(16, 1, 100);
  for (uint32_t t : {92u, 93u, 94u, 95u, 97u, 98u, 99u, 100u}) want.insert(t);
  EXPECT_EQ(held(), want);
}

TEST_F(RollbackHost, CadenceSettingsAndTheirFallbacks) {
  // A case sets one variable, and the other column must show that setting's default. A dense
  // window of 0 is a real value that turns the window off, while an interval of 0 is refused and
  // becomes 16.
  struct Case {
    const char* name;
    const char* value;
    uint32_t interval, dense;
  } cases[] = {
      {"PSX_NET_SNAP_DENSE", "0", 16, 0},    {"PSX_NET_SNAP_INTERVAL", "40", 16, 8},
      {"PSX_NET_SNAP_INTERVAL", "0", 16, 8}, {"PSX_NET_SNAP_DENSE", "25", 16, 8},
      {"PSX_NET_SNAP_INTERVAL", "4", 4, 8},  {"PSX_NET_SNAP_INTERVAL", "abc", 16, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Without this the dense value 0 from the first case would still be set in the second, which
    // expects 8.
    for (const char* n : kCadence) unsetenv(n);
    restart_with(c.name, c.value);
    EXPECT_EQ(psx_netplay_rb_snap_interval(), c.interval);
    EXPECT_EQ(psx_netplay_rb_snap_dense(), c.dense);
  }
  // Without a dense window only the interval's multiples are snapshotted.
  for (const char* n : kCadence) unsetenv(n);
  restart_with("PSX_NET_SNAP_DENSE", "0");
  EXPECT_EQ(request(1, 100), multiples(16, 1, 100));
}

TEST_F(RollbackHost, AMovieKeepsASnapshotEveryTwoTicksOrFourWithoutKeyframes) {
  // A 24-bit display is what the host takes for a movie. The default dense window of 8 is still
  // set, yet odd ticks are not queued, so the movie interval replaces the dense window as well as
  // the normal interval.
  g_gpu_display_depth24 = 1;
  EXPECT_EQ(request(1, 20), multiples(2, 1, 20));
  restart_with("PSX_NET_FMV_MEDIA_KF", "0");
  EXPECT_EQ(request(21, 40), multiples(4, 21, 40));
  // The keyframe variable is still "0" from the step before, which alone would give every fourth
  // tick. Getting 42, 45 and so on up to 60 shows which of the two has priority.
  restart_with("PSX_NET_FMV_SNAP_INTERVAL", "3");
  EXPECT_EQ(request(41, 60), multiples(3, 41, 60)) << "the movie interval's own setting wins";
}

TEST_F(RollbackHost, AReplayQueuesEveryTickAndTheLoadTickIsNeverReplaced) {
  // With the dense window off, a live run from 48 to 60 would queue just 48, the multiple of 16.
  // The replay gives the exact opposite, 49 to 60 without 48, so both the rule for replayed ticks
  // and the exception for the load tick are seen.
  restart_with("PSX_NET_SNAP_DENSE", "0");
  RnetRb* rb = psx_netplay_rb_engine();
  RnetRbEpisode ep = {};
  ep.epoch_id = 8;
  ep.mismatch_tick = 50;
  ep.load_tick = 48;
  ep.target_tick = 60;
  ep.corrected_seat = 1;
  rnet_rb_begin_episode(rb, &ep);
  rnet_rb_set_phase(rb, RNET_RB_REPLAY);
  ASSERT_TRUE(rnet_rb_is_resimulating(rb));
  const std::set<uint32_t> queued = request(48, 60);
  std::set<uint32_t> want;
  for (uint32_t t = 49; t <= 60; ++t) want.insert(t);
  EXPECT_EQ(queued, want) << "every replayed tick but the episode's load tick";
}

TEST_F(RollbackHost, ResumePcChoice) {
  // Each pair is a PC and the PC to resume at instead. The second address may be above or below
  // the first.
  const uint32_t folds[2][2] = {{0x8006CD54u, 0x8006CDA0u}, {0x800768C8u, 0x80076880u}};
  psx_netplay_rb_set_resume_folds(folds, 2);
  struct Case {
    // The columns are the simulation tick, s.pc, the return address in gpr[31], the hint and the
    // expected PC, where 0 means no usable candidate. In the third row all three candidates are
    // usable and ra is the answer; s.pc serves in the fourth, where the other two are 0.
    const char* what;
    uint32_t sim, cpu_pc, ra, hint, want;
  } cases[] = {
      {"before the first tick a RAM PC is refused", 0, 0x80012340, 0, 0, 0},
      {"before the first tick the BIOS is taken", 0, 0x80012340, 0xBFC01230, 0, 0xBFC01230},
      {"live: the first usable candidate (ra before the hint)", 7, 0x80012340, 0x80014000, 0x80015000, 0x80014000},
      {"live: a folded PC resumes at the pair's second", 7, 0x8006CD54, 0, 0, 0x8006CDA0},
      {"live: the second pair folds downwards", 7, 0x800768C8, 0, 0, 0x80076880},
      {"exception vector never", 7, 0x80000080, 0, 0, 0},
      {"ROM exception vector never", 7, 0xBFC00180, 0, 0, 0},
      {"the first RAM page is no resume point", 7, 0x80000400, 0, 0, 0},
      {"misaligned", 7, 0x80012342, 0, 0, 0},
      {"beyond 2 MiB of RAM", 7, 0x80200000, 0, 0, 0},
      {"an unusable ra falls through to the hint", 7, 0, 0x80000080, 0x80016000, 0x80016000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a cold host, so nothing remembered from the previous one can supply
    // the answer.
    psx_netplay_rb_cold_reset();
    set_sim(c.sim);
    CPUState s{};
    s.pc = c.cpu_pc;
    s.gpr[31] = c.ra;
    EXPECT_EQ(pick_snap_resume_pc(&s, c.hint), c.want);
  }
  // The sticky PC is stored folded.
  note_good_bb_pc(0x8006CD54u);
  EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x8006CDA0u);
  note_good_bb_pc(0xBFC00180u);
  EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x8006CDA0u) << "an unusable PC leaves it";
  // Without folds from the game's configuration nothing is folded.
  psx_netplay_rb_set_resume_folds(nullptr, 0);
  EXPECT_EQ(psx_netplay_rb_fold_pc(0x8006CD54u), 0x8006CD54u);
}

TEST_F(RollbackHost, ANullPcIsRecoveredOnlyDuringATopLevelResume) {
  CPUState s{};
  // The return address is aligned, in RAM and past the first page, so the refusal below comes from
  // the missing resume and not from a bad address.
  s.gpr[31] = 0x80012000;
  uint32_t pc = 0;
  EXPECT_EQ(psx_netplay_rb_recover_null_pc(&s, &pc), 0) << "no top-level resume is active";
  EXPECT_EQ(pc, 0u);
}

TEST_F(RollbackHost, TheConfirmedFrontierLooksAtMost128TicksAhead) {
  // Without a session only the history counts.
  RnetSession* keep = session;
  // The rows alone now decide the frontier. The checks below are all EXPECTs, so the test reaches
  // the line that puts the session back; leaving early would keep it from being destroyed in
  // TearDown.
  session = nullptr;
  for (uint32_t t = 0; t < 400; ++t)
    for (int seat = 0; seat < 2; ++seat) {
      RnetInputRow row = {};
      row.tick = t;
      // Buttons are active low, so 0xFFFF is a pad with nothing pressed.
      row.buttons = 0xFFFF;
      row.present = 1;
      rnet_ih_put(&hist, seat, &row);
    }
  // The history keeps 128 ticks: 272..399.
  EXPECT_EQ(psx_netplay_rb_confirmed_frontier(272), 272u + 127u);
  EXPECT_EQ(psx_netplay_rb_confirmed_frontier(300), 399u) << "the history ends first";
  // A predicted row for one seat is enough to stop the frontier for both. When the starting tick
  // itself is unconfirmed the answer is the tick before it, so 310 gives 309, while 0 gives 0 and
  // does not wrap below zero.
  rnet_ih_invent_hold_last(&hist, 1, 310, nullptr);
  EXPECT_EQ(psx_netplay_rb_confirmed_frontier(300), 309u) << "a predicted row is no confirmation";
  EXPECT_EQ(psx_netplay_rb_confirmed_frontier(310), 309u);
  EXPECT_EQ(psx_netplay_rb_confirmed_frontier(0), 0u) << "nothing held at 0";
  session = keep;
}

TEST_F(RollbackHost, TheBootDigestGate) {
  // The gate answers 1 while it holds and 0 once it is open. It needs both digests and needs them
  // equal; the mismatch stamp stays 0 until two different digests are known.
  set_sim(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1) << "no local digest yet";
  psx_netplay_rb_boot_dig0_note_local(0x11111111);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1) << "no peer digest yet";
  EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u);
  psx_netplay_rb_boot_dig0_note_peer(0x22222222);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
  const uint32_t first = psx_netplay_rb_boot_dig0_mismatch_since_ms();
  EXPECT_NE(first, 0u);
  // The stamp is in milliseconds. The pause lets the clock move on, so a stamp wrongly renewed for
  // the same pair, or not renewed for a new pair, would show.
  usleep(5000);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), first) << "the same pair keeps its stamp";
  psx_netplay_rb_boot_dig0_note_peer(0x33333333);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
  EXPECT_GT(psx_netplay_rb_boot_dig0_mismatch_since_ms(), first) << "another pair restarts it";
  psx_netplay_rb_boot_dig0_note_peer(0x11111111);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u);
  // Once the digests have agreed the result is latched, so a later, different peer digest cannot
  // close the gate in the middle of a match.
  psx_netplay_rb_boot_dig0_note_peer(0x44444444);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0) << "a synced gate stays open for the match";
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("kelvane: rb boot dig0 MISMATCH local=11111111 peer=22222222"), std::string::npos) << log;
  EXPECT_EQ(log.find("peer=33333333"), std::string::npos) << "the MISMATCH line is written once";
  EXPECT_NE(log.find("kelvane: rb boot dig0 synced core=11111111"), std::string::npos) << log;
}

TEST_F(RollbackHost, WhileThePeersDigestIsMissingOursGoesOutEvery100Ms) {
  psx_netplay_rb_boot_dig0_note_local(0x55555555);
  testing::internal::CaptureStderr();
  const int64_t t0 = rbe_mono_ms();
  uint32_t calls = 0;
  // Calls the gate without a pause for 250 ms. At one send per 100 ms about three are due, and the
  // bounds of 2 to 4 leave room for scheduling. More than 100 calls in that time show that the
  // clock and not the call rate limits the sends.
  while (rbe_mono_ms() - t0 < 250) {
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    ++calls;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  const uint32_t sent = psx_netplay_rb_boot_dig0_resends();
  EXPECT_GT(calls, 100u);
  EXPECT_GE(sent, 2u);
  EXPECT_LE(sent, 4u) << "not on every call";
  EXPECT_NE(log.find("kelvane: rb boot dig0 wait — peer dig0 missing (rexmit local=55555555)"), std::string::npos);
  size_t lines = 0;
  for (size_t at = log.find("peer dig0 missing"); at != std::string::npos; at = log.find("peer dig0 missing", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << "the wait line once";
}

TEST_F(RollbackHost, TheDigestsComeFromTheHashConfirmationWhenNotNoted) {
  // Tick 0 of the hash confirmation is the fallback for both sides, so two equal entries there
  // open the gate on its first call.
  rnet_hc_note_local(&hc, 0, 0xABCD0001);
  rnet_hc_note_peer(&hc, 0, 0xABCD0001);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
  testing::internal::GetCapturedStderr();
}

TEST_F(RollbackHost, ThePreAdmitHoldAppliesToTickOneOnly) {
  // Two different digests keep the boot gate shut for the whole test, so the 0 returned for tick 2
  // comes from the tick and not from an open gate. The tag is written when the hold applies and is
  // otherwise left alone.
  psx_netplay_rb_boot_dig0_note_local(1);
  psx_netplay_rb_boot_dig0_note_peer(2);
  const char* tag = "untouched";
  testing::internal::CaptureStderr();
  EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 2, 2, &tag), 0);
  EXPECT_STREQ(tag, "untouched");
  EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 1, 1, &tag), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(tag, "boot_dig0_wait");
}

TEST_F(RollbackHost, APendingSaveTheSimulationPassedIsDropped) {
  set_sim(3);
  psx_netplay_rb_request_snap(3);
  uint32_t tick = 0;
  ASSERT_TRUE(psx_netplay_rb_pending_save(&tick));
  // The save for tick 3 is still waiting when the simulation moves to 4. Storing now would file
  // the machine's state at 4 under tick 3, and a rewind to 3 would load the wrong state.
  set_sim(4);
  testing::internal::CaptureStderr();
  psx_netplay_rb_poll(&cpu, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(psx_netplay_rb_pending_save(&tick));
  EXPECT_EQ(rbe_snap_ring_count(psx_netplay_rb_ring()), 0u) << "nothing stored late";
  EXPECT_NE(log.find("kelvane: rb snap save DROP tick=3 — sim advanced to 4"), std::string::npos) << log;
}

TEST_F(RollbackHost, ReplayedTicksAreTakenOnce) {
  for (int i = 0; i < 3; ++i) rb_host_count_replayed_tick();
  // Taking returns the count since the last take and clears it; the running total is separate and
  // is not reduced.
  EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 3u);
  EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 0u);
  EXPECT_EQ(psx_netplay_rb_replay_ticks_total(), 3u);
}

TEST_F(RollbackHost, SeatsFromTheWireAreCheckedAgainstTheirTables) {
  // The two tables differ in size: frontiers have 16 seats, 0 to 15, and progress has 8, 0 to 7.
  // Seat 15 is therefore accepted by the first and refused by the second, and reading a seat
  // outside the table gives 0.
  EXPECT_EQ(psx_netplay_rb_note_peer_frontier(15, 99), 1);
  EXPECT_EQ(psx_netplay_rb_peer_frontier(15), 99u);
  for (int seat : {-1, 16, 255}) EXPECT_EQ(psx_netplay_rb_note_peer_frontier(seat, 1), 0) << seat;
  EXPECT_EQ(psx_netplay_rb_peer_frontier(16), 0u);
  EXPECT_EQ(psx_netplay_rb_note_peer_progress(7, 5), 1);
  for (int seat : {-1, 8, 15}) EXPECT_EQ(psx_netplay_rb_note_peer_progress(seat, 1), 0) << seat;
}

TEST_F(RollbackHost, ARewindRequestWithNoSnapshotIsRefusedAndCounted) {
  const uint32_t before = psx_netplay_rb_rewind_refusals();
  testing::internal::CaptureStderr();
  // No tick was requested, so the ring is empty and there is nothing to load for a rewind. The
  // refusal must leave no episode active. The counter is compared with its earlier value and not
  // with a fixed number.
  EXPECT_EQ(psx_netplay_rb_begin_rewind(40, 1), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_netplay_rb_rewind_refusals(), before + 1);
  EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST_F(RollbackHost, ShutdownLeavesNothingAndAnUnboundHostAnswersNeutrally) {
  // Every call after this must cope with a host that is down: the pending query takes a null
  // output, and the boot gate reads as open. TearDown then shuts down and unbinds a second time,
  // so both have to bear repeating.
  psx_netplay_rb_shutdown();
  EXPECT_EQ(psx_netplay_rb_ring(), nullptr);
  EXPECT_EQ(psx_netplay_rb_engine(), nullptr);
  psx_netplay_rb_bind(nullptr);
  psx_netplay_rb_request_snap(16);
  EXPECT_FALSE(psx_netplay_rb_pending_save(nullptr));
  EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
  EXPECT_EQ(psx_netplay_rb_snap_count(), 0u);
  psx_netplay_rb_start();  // nothing bound: stays down
  EXPECT_EQ(psx_netplay_rb_ring(), nullptr);
}

}  // namespace

// ---- episodes -----------------------------------------------------------------------

namespace {

struct Applied {
  int seat;
  uint32_t tick;
  uint16_t buttons;
};
// The binding's callbacks are plain functions with no user pointer, so what they record lives at
// file scope and is cleared in SetUp.
std::vector<Applied> s_applied;
std::vector<uint32_t> s_published;
int record_publish(uint32_t tick) {
  s_published.push_back(tick);
  return 1;
}
void record_slot(int seat, uint32_t tick, uint16_t buttons, int8_t, int8_t, uint8_t, uint8_t, uint8_t) {
  s_applied.push_back({seat, tick, buttons});
}

RnetInputRow row_at(uint32_t tick, uint16_t buttons) {
  RnetInputRow r = {};
  r.tick = tick;
  r.buttons = buttons;
  r.present = 1;
  return r;
}

}  // namespace

class RollbackEpisodes : public RollbackHost {
 protected:
  RnetRb* rb = nullptr;
  void SetUp() override {
    RollbackHost::SetUp();
    // The engine exists once the base fixture has started the host, so it is fetched after that
    // SetUp.
    rb = psx_netplay_rb_engine();
    s_applied.clear();
    s_published.clear();
  }
  // Opens an episode that corrects seat 1, loading the tick just before the first wrong one. Its
  // epoch is rb_epoch_id(3, 1), which is 3 * 8 + 1 = 25; rows and commits checked later carry the
  // same number.
  void open(uint32_t load, uint32_t target) {
    RnetRbEpisode ep = {};
    ep.epoch_id = rb_epoch_id(3, 1);
    ep.mismatch_tick = load + 1;
    ep.load_tick = load;
    ep.target_tick = target;
    ep.corrected_seat = 1;
    ep.initiator = 1;
    rnet_rb_begin_episode(rb, &ep);
  }
};

TEST_F(RollbackEpisodes, AnAbortDropsThePendingLoadUnlessALiveRealignmentWaitsAndReturnsTheEngineToIdle) {
  for (int realign : {0, 1}) {
    open(40, 50);
    rnet_rb_set_phase(rb, RNET_RB_REPLAY);
    // This is a reference to the host's own state, so the fields written below are what the abort
    // finds: an episode stopped halfway through its load and resume.
    RbHost& h = rb_host_state();
    h.pending_load_valid = 1;
    h.pending_load_tick = 40;
    h.live_realign_pending = realign;
    h.pending_resume_valid = 1;
    h.needs_advance = 1;
    h.tip_hold_rereplay_pending = 1;
    testing::internal::CaptureStderr();
    rb_abort_episode("baseline mismatch load=40");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("rb episode ABORT — baseline mismatch load=40"), std::string::npos) << log;
    // A pending load normally dies with its episode. When a live realignment is waiting for that
    // load it has to survive, so the flag ends equal to realign.
    EXPECT_EQ(h.pending_load_valid, realign) << "realign=" << realign;
    EXPECT_EQ(h.pending_resume_valid, 0);
    EXPECT_EQ(h.needs_advance, 0);
    EXPECT_EQ(h.tip_hold_rereplay_pending, 0);
    EXPECT_EQ(rnet_rb_get_phase(rb), RNET_RB_IDLE);
    // An abort leaves this flag standing, so it is cleared by hand before the next abort.
    h.live_realign_pending = 0;
  }
  // Aborting with nothing open changes nothing more than the log.
  testing::internal::CaptureStderr();
  rb_abort_episode("again");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rnet_rb_get_phase(rb), RNET_RB_IDLE);
}

TEST_F(RollbackEpisodes, AReplayWithoutProgressForFiveSecondsIsAborted) {
  struct Case {
    uint32_t phase, ago_ms;
    bool aborted;
  } cases[] = {{RNET_RB_REPLAY, 5001, true}, {RNET_RB_REPLAY, 4000, false}, {RNET_RB_VERIFY, 9000, false}};
  for (const Case& c : cases) {
    open(40, 50);
    rnet_rb_set_phase(rb, c.phase);
    // The stamp is a 32-bit millisecond count, so the clock is narrowed before the subtraction and
    // the difference wraps the same way. With 5001 ms the limit is just passed; in the verify
    // phase even 9000 ms does not count as a stall.
    rb_host_state().replay_progress_ms = static_cast<uint32_t>(rbe_mono_ms()) - c.ago_ms;
    testing::internal::CaptureStderr();
    psx_netplay_rb_poll_replay_stall();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_rb_get_phase(rb) == RNET_RB_IDLE, c.aborted) << c.phase << " " << c.ago_ms;
    EXPECT_EQ(log.find("replay stall") != std::string::npos, c.aborted) << log;
    // The cases that are not aborted leave their episode open, so the engine is reset before the
    // next one is begun.
    rnet_rb_session_reset(rb);
  }
  // Progress never stamped: nothing to time.
  open(40, 50);
  rnet_rb_set_phase(rb, RNET_RB_REPLAY);
  // A stamp of 0 means no progress has been recorded yet. Taken as a time it would look like a
  // very long stall and abort a replay that has just begun.
  rb_host_state().replay_progress_ms = 0;
  psx_netplay_rb_poll_replay_stall();
  EXPECT_EQ(rnet_rb_get_phase(rb), RNET_RB_REPLAY);
}

TEST_F(RollbackEpisodes, AReplayedTickWaitsForEverySeatsSealedRowThenAppliesThemAll) {
  b.publish_hist = record_publish;
  b.apply_slot = record_slot;
  psx_netplay_rb_bind(&b);
  // The high byte marks the seat and the low byte the tick: 41 is 0x29, so seat 0 has 0xFF29 and
  // seat 1 will have 0xEE29. Seat 1 gets no history rows, which is what makes the replay wait.
  for (uint32_t t = 40; t <= 44; ++t) {
    RnetInputRow r = row_at(t, static_cast<uint16_t>(0xFF00u | t));
    ASSERT_TRUE(rnet_ih_put(&hist, 0, &r));
  }
  EXPECT_EQ(rb_arm_rows_ready(41), 1) << "nothing sealed yet";
  open(40, 44);
  // Sealing fixes the span 40 to 44 even though seat 1's rows are missing. From here a tick inside
  // the span is held back until every seat has its row, while ticks outside it are not.
  rnet_rb_seal_inputs(rb, 40, 44);
  ASSERT_TRUE(rnet_rb_inputs_sealed(rb));
  testing::internal::CaptureStderr();
  // Asked twice on purpose: the answer stays 0, but the wait is logged once for the tick.
  const int first = rb_arm_rows_ready(41), again = rb_arm_rows_ready(41);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(again, 0);
  size_t lines = 0;
  for (size_t at = log.find("arm wait rows sim=41 slot=1"); at != std::string::npos;
       at = log.find("arm wait rows sim=41", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(rb_arm_rows_ready(60), 1) << "outside the sealed span";

  RnetInputRow peer[5];
  // The peer's rows run upwards from the seal's base tick, so index 0 is tick 40 and index 4 is
  // tick 44. They are sent with the epoch given in open().
  for (uint32_t i = 0; i < 5; ++i) peer[i] = row_at(40 + i, static_cast<uint16_t>(0xEE00u | (40 + i)));
  ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(rb, rb_epoch_id(3, 1), rnet_rb_get_seal_base_tick(rb), 44, 1, 0, peer,
                                           rnet_rb_get_seal_span(rb)));
  EXPECT_EQ(rb_arm_rows_ready(41), 1);

  rnet_rb_set_phase(rb, RNET_RB_REPLAY);
  const uint64_t before = psx_netplay_rb_replay_ticks_total();
  testing::internal::CaptureStderr();
  // Arming publishes the tick once, applies the sealed rows in seat order, adds to the replay
  // total and marks that the guest must advance. It also stamps the progress time that the stall
  // check measures from.
  rb_arm_replay_tick(41);
  const std::string arm = testing::internal::GetCapturedStderr();
  EXPECT_NE(arm.find("rb arm sim=41 (target=44)"), std::string::npos) << arm;
  EXPECT_NE(arm.find("rb audit arm sim=41"), std::string::npos) << arm;
  EXPECT_NE(arm.find(" s0=ff29"), std::string::npos) << arm;
  EXPECT_NE(arm.find(" s1=ee29"), std::string::npos) << arm;
  ASSERT_EQ(s_published, std::vector<uint32_t>{41});
  ASSERT_EQ(s_applied.size(), 2u);
  EXPECT_EQ(s_applied[0].seat, 0);
  EXPECT_EQ(s_applied[0].buttons, 0xFF29);
  EXPECT_EQ(s_applied[1].seat, 1);
  EXPECT_EQ(s_applied[1].buttons, 0xEE29);
  EXPECT_EQ(psx_netplay_rb_replay_ticks_total(), before + 1);
  EXPECT_EQ(rb_host_state().needs_advance, 1);
  EXPECT_NE(rb_host_state().replay_progress_ms, 0u);
}

TEST_F(RollbackEpisodes, ChainSuppressionSettingsAreReadOnceAndFallBackOutsideTheirRange) {
  // A null entry means the variable is unset. Ticks are accepted from 0 to 256 and milliseconds
  // from 0 to 5000, both ends included. Anything else gives 48 or 800: "300" and "5001" are too
  // large, and "12x" is refused whole, not read as 12.
  struct Case {
    const char *ticks, *ms;
    uint32_t want_ticks, want_ms;
  } cases[] = {{nullptr, nullptr, 48, 800}, {"300", "0", 48, 0},   {"256", "5000", 256, 5000},
               {"0", "5001", 0, 800},       {"-1", "", 48, 800},   {"12x", "40", 48, 40}};
  for (const Case& c : cases) {
    if (c.ticks) setenv("PSX_RB_CHAIN_SUPPRESS_TICKS", c.ticks, 1);
    else unsetenv("PSX_RB_CHAIN_SUPPRESS_TICKS");
    if (c.ms) setenv("PSX_RB_CHAIN_SUPPRESS_MS", c.ms, 1);
    else unsetenv("PSX_RB_CHAIN_SUPPRESS_MS");
    rb_episode_settings_reset();
    EXPECT_EQ(rb_chain_suppress_ticks(), c.want_ticks) << (c.ticks ? c.ticks : "unset");
    EXPECT_EQ(rb_chain_suppress_ms(), c.want_ms) << (c.ms ? c.ms : "unset");
  }
  setenv("PSX_RB_CHAIN_SUPPRESS_TICKS", "7", 1);
  EXPECT_EQ(rb_chain_suppress_ticks(), 48u) << "latched until reset";
  unsetenv("PSX_RB_CHAIN_SUPPRESS_TICKS");
  unsetenv("PSX_RB_CHAIN_SUPPRESS_MS");
  rb_episode_settings_reset();
  // The first argument is multiplied by 8 and the slot fills the low three bits. Slot 9 keeps 9 &
  // 7 = 1, so the second result is 8 + 1 = 9.
  EXPECT_EQ(rb_epoch_id(3, 1), 25u);
  EXPECT_EQ(rb_epoch_id(1, 9), 9u) << "the slot keeps three bits";
}

TEST_F(RollbackEpisodes, ATipHoldWaitsOnlyForAChangeTheWireAlreadyShowsWithinTheRunway) {
  // Puts an input for seat 1 straight into the session's ring as if it had come over the wire. It
  // is filed under the wire tick for the given simulation tick, with the buttons low byte first:
  // 0xFFBF becomes BF, FF. Storing a tick again replaces its value.
  auto arrives = [&](uint32_t tick, uint16_t buttons) {
    RnetInputEntry e = {};
    e.tick = np_sched_wire_for_sim(tick);
    e.length = 8;
    e.data[0] = buttons & 0xFF;
    e.data[1] = buttons >> 8;
    e.valid = 1;
    rnet_ring_store(&session->seat_rings[1], &e);
  };
  ASSERT_EQ(rnet_rb_get_tip_runway(rb), 24u);
  // Held nothing throughout: nothing to wait for.
  for (uint32_t t = 100; t <= 130; ++t) arrives(t, 0xFFFF);
  EXPECT_EQ(rb_tip_hold_peek_buttons(1, 100), 0xFFFF);
  EXPECT_EQ(rb_tip_hold_wire_pending_release(100), 0);
  EXPECT_EQ(rb_tip_hold_wire_pending_release(0), 0) << "tick 0 never waits";
  // A press inside the runway is on its way; one past it is not.
  arrives(110, 0xFFBF);
  EXPECT_EQ(rb_tip_hold_wire_pending_release(100), 1);
  EXPECT_EQ(rb_tip_hold_wire_pending_release(85), 0) << "110 lies beyond 85 + 24";
  // The history's row for the tick is the reference ahead of the wire's.
  RnetInputRow held = row_at(105, 0xFFBF);
  ASSERT_TRUE(rnet_ih_put(&hist, 1, &held));
  // The wire is now 0xFFFF at every tick from 100 to 130, so the difference found from 105 can
  // come from the history row alone.
  arrives(110, 0xFFFF);
  EXPECT_EQ(rb_tip_hold_wire_pending_release(105), 1) << "the wire's 0xFFFF differs from the history's press";
  // The look ahead stops at the first tick the wire has not brought.
  rnet_session_clear_remote_inputs(session);
  arrives(120, 0xFFFF);
  // Tick 122 differs and is well inside the runway, but 121 is missing. The scan ends at that gap,
  // and -1 is how a peek reports a tick that has not arrived.
  arrives(122, 0x0000);
  EXPECT_EQ(rb_tip_hold_wire_pending_release(120), 0);
  EXPECT_EQ(rb_tip_hold_peek_buttons(1, 121), -1);
}

TEST_F(RollbackEpisodes, APinIsAnOwnedCopyThatOutlivesTheRingsSnapshot) {
  RbeSnapRing* ring = psx_netplay_rb_ring();
  auto* blob = static_cast<uint8_t*>(std::malloc(64));
  std::memset(blob, 0x5A, 64);
  ASSERT_EQ(rbe_snap_ring_store(ring, 30, blob, 64), 1);
  testing::internal::CaptureStderr();
  rb_pin_baseline_from_ring(31);  // absent: the pin stays as it was
  rb_pin_baseline_from_ring(30);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("rb baseline pinned tick=30 bytes=64"), std::string::npos) << log;
  // The ring's snapshot is gone before the pin is read. Finding the last byte, 63, still 0x5A
  // shows that the full length was copied and that the pin does not point into the ring.
  ASSERT_EQ(rbe_snap_ring_drop_tick(ring, 30), 1);
  const RbHost& h = rb_host_state();
  ASSERT_EQ(h.pin_valid, 1);
  EXPECT_EQ(h.pin_tick, 30u);
  ASSERT_EQ(h.pin_size, 64u);
  EXPECT_EQ(h.pin_data[63], 0x5A);
}

TEST_F(RollbackEpisodes, FinalizingAHeldTipCommitsThroughThePendingRereplaysTickWhenItLiesBelowTheTarget) {
  // The pending re-replay's tick is used when the flag is set and the tick is above 0 and below
  // the target of 130. So 120 commits through 120, while a cleared flag, a tick of 0 or a tick of
  // 140 commits through 130.
  struct Case {
    int rereplay;
    uint32_t from, commit;
  } cases[] = {{1, 120, 120}, {0, 120, 130}, {1, 0, 130}, {1, 140, 130}};
  for (const Case& c : cases) {
    open(100, 130);
    rnet_rb_set_phase(rb, RNET_RB_TIP_HOLD);
    RbHost& h = rb_host_state();
    h.tip_hold_rereplay_pending = c.rereplay;
    h.tip_hold_rereplay_from = c.from;
    void* blob = std::calloc(1, 32);
    ASSERT_EQ(rbe_snap_ring_store(psx_netplay_rb_ring(), 130, blob, 32), 1);
    testing::internal::CaptureStderr();
    // Gives the tip a pin to release, so the checks for an invalid pin and a null pointer after
    // the commit have something to prove.
    rb_pin_baseline_from_ring(130);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(h.pin_valid, 1);
    // The count grows over the loop, so it is read again for each case and compared as a
    // difference.
    const uint32_t episodes = psx_netplay_rb_episode_count();
    testing::internal::CaptureStderr();
    ASSERT_EQ(rb_finalize_tip_hold(), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string want = "rb episode commit through=" + std::to_string(c.commit) + " (tip-hold)";
    EXPECT_NE(log.find(want), std::string::npos) << log;
    EXPECT_EQ(h.agreed_valid, 1);
    EXPECT_EQ(h.agreed_through, c.commit);
    EXPECT_EQ(psx_netplay_rb_episode_count(), episodes + 1);
    EXPECT_EQ(rb_last_commit_epoch(), 25u);
    EXPECT_EQ(rnet_rb_get_phase(rb), RNET_RB_IDLE);
    EXPECT_EQ(h.tip_hold_rereplay_pending, 0);
    EXPECT_EQ(h.pin_valid, 0) << "the committed tip needs no pin";
    EXPECT_EQ(h.pin_data, nullptr);
    // A second commit finds nothing held and changes nothing.
    EXPECT_EQ(rb_finalize_tip_hold(), 0);
    EXPECT_EQ(psx_netplay_rb_episode_count(), episodes + 1);
  }
}
