// Matches of the program that meet trouble, on loopback: three rollback
// seats whose pads change at random from the first tick over a slow, lossy
// link; a seat killed in the middle (the test build's hook ends it with no
// goodbye); one byte of RAM changed on one seat of a lockstep match; and a
// stranger repeating a guest's handshake before the guest starts. Each ends
// with the same state everywhere, or with the right reason and a non-zero
// status on every seat that is left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_time.h"
#include "tests/host/netplay_peers.h"
#include "tests/net/rnet_test_util.h"

namespace fs = std::filesystem;

namespace {

int base_port(int test_index) { return 37000 + (int(getpid()) % 190) * 80 + test_index * 5; }

const char* const kHolds[] = {"ffef", "ffbf", "ff7f"};

std::vector<NetplayPeer> match(const char* name, int port, int seats, int frames,
                               const std::vector<std::string>& env_all) {
  const fs::path root = host_test_scratch(name);
  std::vector<NetplayPeer> peers;
  for (int slot = 0; slot < seats; ++slot) peers.push_back(netplay_peer(root, slot, seats, port, kHolds[slot], frames, env_all));
  return peers;
}

// Whether the program carries the test hooks (the sanitizer test build).
bool hooks_built() {
#ifdef KELVANE_TEST_HOOKS_BUILT
  return true;
#else
  return false;
#endif
}

const std::string kLeftText = "The match ended: the other player left or stopped responding.";

// Three rollback seats over a 90 ms (then 120 ms) link losing 5%, every pad
// taking a new random word every four ticks from tick 0 (and a different
// word held by each before the match): mispredictions from the first tick
// on, while the demo still loads from the disc. Every seed ends alike on
// all three, no log speaks of a divergence, and each seat's link simulator
// delivered nothing undelayed. (Twenty seeds: bench/rollback_soak.sh.)
// Each seed is its own case, so the two matches run side by side.
class NetplayFaultsSeed : public testing::TestWithParam<int> {};

TEST_P(NetplayFaultsSeed, ThreeRollbackSeatsWithRandomPadsFromTheFirstTick) {
  const int seed = GetParam();
  const std::string latency = seed == 1 ? "90" : "120";
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + latency + " ms");
  const std::string name = "netplay_faults_random_" + std::to_string(seed);
  std::vector<NetplayPeer> peers =
      match(name.c_str(), base_port(seed - 1), 3, 450,
            {"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=" + latency, "RNET_SIM_LOSS_PCT=5",
             "RNET_SIM_SEED=" + std::to_string(seed), "PSX_HOLD_PADS_RANDOM=" + std::to_string(seed)});
  netplay_run_peers(peers);
  netplay_expect_same_end(peers);
  size_t begun = 0;
  for (const NetplayPeer& p : peers) {
    begun += netplay_lines_having(p.result.output, "kelvane: rb begin epoch=").size();
    const std::vector<std::string> released = netplay_lines_having(p.result.output, "rnet: link simulator released");
    ASSERT_EQ(released.size(), 1u) << p.result.output;
    EXPECT_NE(released[0].find(" overflow=0 "), std::string::npos) << released[0];
    std::printf("%s\n", released[0].c_str());
  }
  EXPECT_GE(begun, 1u) << "the guesses went wrong";
}

INSTANTIATE_TEST_SUITE_P(Seeds, NetplayFaultsSeed, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return "Seed" + std::to_string(info.param); });

// Both guests turn slow for the last ticks of a three-seat rollback match,
// so the host reaches the frame limit a dozen ticks ahead of them on
// guesses of their pads, while their last inputs still have to pass through
// it to each other. The host stays at the limit relaying until both said
// goodbye (not to its cap), the guests do not wait so, and every seat ends
// there alike.
TEST(NetplayFaults, TheHostStaysAtTheFrameLimitForItsGuests) {
  if (!hooks_built()) GTEST_SKIP() << "the program has no test hooks";
  std::vector<NetplayPeer> peers = match("netplay_faults_linger", base_port(9), 3, 300,
                                         {"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=30"});
  for (int seat : {1, 2}) peers[seat].env.push_back("KELVANE_TEST_SLOW_AT=280");
  netplay_run_peers(peers);
  netplay_expect_same_end(peers, 8);
  const std::vector<std::string> stayed =
      netplay_lines_having(peers[0].result.output, "kelvane: netplay end: the host relayed for its guests ");
  ASSERT_EQ(stayed.size(), 1u) << peers[0].result.output;
  EXPECT_EQ(stayed[0].find("never left"), std::string::npos) << stayed[0];
  std::printf("%s\n", stayed[0].c_str());
  for (const NetplayPeer& p : {peers[1], peers[2]})
    EXPECT_TRUE(netplay_lines_having(p.result.output, "the host relayed").empty()) << "only the host stays";
}

// The seats but one turn slow for the last twenty ticks, so the last one
// reaches the frame limit first, on guesses of their pads, which change
// every other tick: it holds there, takes part in the replays of its wrong
// guesses, and ends only once its last tick is the others' too. Every seat
// ends with status 0 saying the same state of that tick (before, the last
// ticks of a held tip were never compared at all).
TEST(NetplayFaults, ASeatAtTheFrameLimitFirstWaitsUntilItsLastTickIsEveryones) {
  if (!hooks_built()) GTEST_SKIP() << "the program has no test hooks";
  struct Case {
    const char* name;
    int seats;
  } cases[] = {{"netplay_faults_limit_first_rb2", 2}, {"netplay_faults_limit_first_rb3", 3}};
  int index = 13;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last tick, 256, prints its digest (every 32nd tick does).
    std::vector<NetplayPeer> peers = match(c.name, base_port(index++), c.seats, 257,
                                           {"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=30", "PSX_HOLD_PADS_PULSE=2"});
    for (int slot = 0; slot < c.seats - 1; ++slot) peers[slot].env.push_back("KELVANE_TEST_SLOW_AT=236");
    netplay_run_peers(peers);
    netplay_expect_same_end(peers, 8);
    for (const NetplayPeer& p : peers) {
      const std::vector<std::string> end =
          netplay_lines_having(p.result.output, "kelvane: netplay end at the frame limit: tick 256 is final on every seat");
      ASSERT_EQ(end.size(), 1u) << p.result.output;
      EXPECT_TRUE(netplay_lines_having(p.result.output, " — the match ends (sim=").empty()) << p.result.output;
      std::printf("%s\n", end[0].c_str());
    }
    const std::string& ahead = peers[c.seats - 1].result.output;
    EXPECT_FALSE(netplay_lines_having(ahead, "kelvane: netplay at the frame limit: waiting until tick 256").empty())
        << ahead;
  }
}

// A seat killed at tick 200 is seen gone by every seat left, in lockstep
// and rollback, two and three seats alike: each names the seat, ends with
// the leaving reason and status 1 within the liveness time.
TEST(NetplayFaults, AKilledSeatIsSeenGoneEverywhere) {
  if (!hooks_built()) GTEST_SKIP() << "the program has no test hooks";
  struct Case {
    const char* name;
    int seats, victim;
    bool rollback;
  } cases[] = {{"netplay_faults_kill_host_rb", 2, 0, true},
               {"netplay_faults_kill_third_rb", 3, 2, true},
               {"netplay_faults_kill_third_ls", 3, 2, false}};
  int index = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = {"RNET_SIM_LATENCY_MS=30"};
    if (c.rollback) env.push_back("PSX_NET_MODE=rollback");
    std::vector<NetplayPeer> peers = match(c.name, base_port(index++), c.seats, 3000, env);
    peers[c.victim].env.push_back("KELVANE_TEST_KILL_AT=200");
    netplay_run_peers(peers);
    EXPECT_NE(peers[c.victim].result.output.find("kelvane: test hook kill sim=200"), std::string::npos)
        << peers[c.victim].result.output;
    const std::string said = "kelvane: netplay seat " + std::to_string(c.victim) + " silent for ";
    for (int slot = 0; slot < c.seats; ++slot) {
      if (slot == c.victim) continue;
      const std::string& out = peers[slot].result.output;
      EXPECT_EQ(peers[slot].result.exit_code, 1) << out;
      EXPECT_NE(out.find(kLeftText), std::string::npos) << out;
      const std::vector<std::string> gone = netplay_lines_having(out, " — the match ends (sim=");
      ASSERT_EQ(gone.size(), 1u) << out;
      EXPECT_NE(gone[0].find(said), std::string::npos) << gone[0];
      // Its input is not predicted much past the window while others talk.
      const unsigned sim = unsigned(std::stoul(gone[0].substr(gone[0].find("(sim=") + 5)));
      EXPECT_LE(sim, 230u) << gone[0];
      std::printf("seat %d: %s\n", slot, gone[0].c_str());
    }
  }
}

// A seat whose frame takes 2.5 s, longer than the liveness time, while it
// still runs (a slow machine pumps the session as its guest code runs) is
// slow, not gone: in lockstep and rollback, with two and three seats, the
// match goes on and ends alike. Its own frame is not the others' silence
// either: after it the slow seat does not take them for gone.
TEST(NetplayFaults, ASlowSeatIsNotTakenForAGoneOne) {
  if (!hooks_built()) GTEST_SKIP() << "the program has no test hooks";
  struct Case {
    const char* name;
    int seats, slow;
    bool rollback;
  } cases[] = {{"netplay_faults_slow_rb", 2, 1, true},
               {"netplay_faults_slow_host_rb3", 3, 0, true},
               {"netplay_faults_slow_ls3", 3, 2, false}};
  int index = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = {"RNET_SIM_LATENCY_MS=30"};
    if (c.rollback) env.push_back("PSX_NET_MODE=rollback");
    std::vector<NetplayPeer> peers = match(c.name, base_port(index++), c.seats, 240, env);
    peers[c.slow].env.push_back("KELVANE_TEST_SLOW_FRAME=150:2500");
    netplay_run_peers(peers);
    EXPECT_NE(peers[c.slow].result.output.find("kelvane: test hook slow frame sim=150 2500 ms"), std::string::npos)
        << peers[c.slow].result.output;
    if (c.rollback) {
      netplay_expect_same_end(peers, 5);
    } else {
      for (const NetplayPeer& p : peers) EXPECT_EQ(p.result.exit_code, 0) << p.result.output;
      for (int slot = 1; slot < c.seats; ++slot)
        netplay_expect_digests_agree(peers[0].result.output, peers[slot].result.output, 5);
    }
    for (const NetplayPeer& p : peers)
      EXPECT_TRUE(netplay_lines_having(p.result.output, " — the match ends (sim=").empty()) << p.result.output;
  }
}

// One seat of a lockstep match changes a byte of RAM at tick 100: both seats
// see their frame digests differ, end with the desync reason, status 1 and
// the player's text.
TEST(NetplayFaults, ALockstepDivergenceEndsTheMatchOnBothSeats) {
  if (!hooks_built()) GTEST_SKIP() << "the program has no test hooks";
  std::vector<NetplayPeer> peers = match("netplay_faults_poke", base_port(5), 2, 400, {});
  peers[1].env.push_back("KELVANE_TEST_RAM_POKE=100");
  netplay_run_peers(peers);
  EXPECT_NE(peers[1].result.output.find("kelvane: test hook RAM poke sim=100"), std::string::npos);
  for (const NetplayPeer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 1) << p.result.output;
    EXPECT_NE(p.result.output.find("kelvane: netplay DESYNC tick=100 "), std::string::npos) << p.result.output;
    EXPECT_NE(p.result.output.find("The match ended: the players' games went out of step and could not be brought "
                                   "back together."),
              std::string::npos)
        << p.result.output;
  }
}

// Before the guest starts, a stranger on another local port repeats well
// formed HELLO and READY datagrams for seat 1 of the match (the default
// session id), and goes on through the match: the host answers it only
// with challenges it never echoes, binds seat 1 to the guest, refuses the
// stranger naming both addresses, and the match ends alike on both.
TEST(NetplayFaults, AStrangerBeforeTheStartTakesNoSeat) {
  const int port = base_port(6);
  std::vector<NetplayPeer> peers = match("netplay_faults_squatter", port, 2, 300, {});
  rnet_test::RawPeer stranger;
  std::atomic<bool> stop{false};
  std::thread squat([&] {
    uint8_t hello[64], ready[64];
    const int h = rnet_proto_encode_hello(hello, sizeof hello, RNET_MAGIC, 1, 1, 2, 5);
    const int r = rnet_proto_encode_ready(ready, sizeof ready, RNET_MAGIC, 1, 1);
    while (!stop) {
      stranger.send_to(uint16_t(port), hello, h);
      stranger.send_to(uint16_t(port), ready, r);
      plat_sleep_ns(20000000);
    }
  });
  peers[0].run = host_start_program(peers[0].args, peers[0].dir, peers[0].env, true, 480000);
  // The guest starts once the host has answered the stranger.
  bool challenged = false;
  for (uint64_t end = plat_mono_ms() + 240000; !challenged && plat_mono_ms() < end; plat_sleep_ns(10000000))
    for (const RnetDecoded& d : stranger.drain()) challenged |= d.type == RNET_MSG_HELLO && d.bind_challenge != 0;
  ASSERT_TRUE(challenged);
  peers[1].run = host_start_program(peers[1].args, peers[1].dir, peers[1].env, true, 480000);
  for (NetplayPeer& p : peers) {
    p.result = host_wait_program(p.run, 0);
    host_write_file(p.dir / "kelvane.log", p.result.output);
  }
  stop = true;
  squat.join();
  netplay_expect_same_end(peers, 5);
  const std::string& host = peers[0].result.output;
  const std::string guest = netplay_addr(port + 1);
  EXPECT_NE(host.find("vantro-net: seat 1 bound to " + guest + "\n"), std::string::npos) << host;
  EXPECT_NE(host.find("vantro-net: seat 1 is taken by " + guest + " — refusing a second sender from " +
                      stranger.endpoint()),
            std::string::npos)
      << host;
}

}  // namespace

namespace {

// The host's slot 2 comes from a solo run in its own home; the guest holds
// none, so a load of it travels. The test build's hook holds the transfer
// back `hold_ms` once the guest said it needs it.
std::vector<NetplayPeer> load_match(const char* name, int port, const std::vector<std::string>& env) {
  std::vector<NetplayPeer> peers = match(name, port, 2, 400, env);
  NetplayPeer solo = peers[0];
  HostRun r = host_run_program({"--demo"}, solo.dir, {"KELVANE_EXIT_AFTER_FRAMES=150", "KELVANE_SAVE_SLOT_AT=2@100"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  peers[0].env.push_back("KELVANE_LOAD_SLOT_AT=2@150");
  return peers;
}

// A shared load may take longer than the admit-stall limit (3 s here): the
// barrier waits on it under its own limit, and the match goes on after it.
TEST(NetplayFaults, ASlowSharedLoadCompletesPastTheAdmitStallLimit) {
  if (!hooks_built()) GTEST_SKIP() << "the program has no test hooks";
  std::vector<NetplayPeer> peers =
      load_match("netplay_faults_slow_load", base_port(7), {"PSX_NET_ADMIT_STALL_MS=3000", "KELVANE_TEST_LOAD_HOLD_MS=5000"});
  netplay_run_peers(peers);
  EXPECT_NE(peers[0].result.output.find("kelvane: test hook holds the shared load 5000 ms"), std::string::npos)
      << peers[0].result.output;
  EXPECT_NE(peers[1].result.output.find("kelvane: netplay load slot=1 — applying after transfer…"), std::string::npos)
      << peers[1].result.output;
  for (const NetplayPeer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 0) << p.result.output;
    EXPECT_EQ(p.result.output.find("admit stall timeout"), std::string::npos) << p.result.output;
  }
  EXPECT_EQ(host_read_file(peers[1].dir / "shot.png"), host_read_file(peers[0].dir / "shot.png"));
}

// One held past the load limit (shortened to 4 s on the host by the hook)
// ends the match with the load-stall reason; the guest, under the full
// limit, ends on the host's goodbye in the middle of the load, never on a
// stall of its own admits. (With the same short limit on both, whichever
// side's clock ran out first would end the match.)
TEST(NetplayFaults, ASharedLoadPastItsLimitEndsTheMatch) {
  if (!hooks_built()) GTEST_SKIP() << "the program has no test hooks";
  std::vector<NetplayPeer> peers =
      load_match("netplay_faults_stalled_load", base_port(8), {"KELVANE_TEST_LOAD_HOLD_MS=60000"});
  peers[0].env.push_back("KELVANE_TEST_LOAD_LIMIT_MS=4000");
  netplay_run_peers(peers);
  const std::string& host = peers[0].result.output;
  EXPECT_NE(host.find("kelvane: netplay state barrier timeout sim="), std::string::npos) << host;
  EXPECT_NE(host.find("The match ended: loading the shared save state timed out."), std::string::npos) << host;
  const std::string& guest = peers[1].result.output;
  EXPECT_TRUE(guest.find("The match ended: loading the shared save state timed out.") != std::string::npos ||
              guest.find("The match ended: a player could not load the shared save state.") != std::string::npos)
      << guest;
  for (const NetplayPeer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 1) << p.result.output;
    EXPECT_EQ(p.result.output.find("admit stall timeout"), std::string::npos) << p.result.output;
  }
}

}  // namespace
