// LAN matches of the program itself on loopback: headless peers, each in a
// folder (home) of its own, boot the demo in a delay-sync match and must end
// with the same digests and the same picture, each marker moved by the pad
// of the peer that holds its seat; and the ways a match fails: a peer on
// another disc or another translation, a busy port, a peer that dies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/rnet_os.h"
#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/host/host_run.h"
#include "tests/host/netplay_peers.h"

namespace fs = std::filesystem;

namespace {

// Ports of this test process, apart from a parallel run's.
int base_port(int test_index) { return 21000 + (int(getpid()) % 400) * 64 + test_index * 8; }

std::string addr(int port) { return "127.0.0.1:" + std::to_string(port); }

// The "rb live dig" lines of a run, in order.
std::vector<std::string> live_digests(const std::string& out) { return netplay_lines_having(out, "kelvane: rb live dig"); }

struct Peer {
  fs::path dir;
  std::vector<std::string> args, env;
  std::shared_ptr<HostRunning> run;
  HostRun result;
};

// Seat `slot` of a match of `seats`; slot 0 binds `port`, the others dial it.
Peer make_peer(const fs::path& root, int slot, int seats, int port, const std::string& hold, int frames,
               const std::vector<std::string>& extra_env = {}) {
  Peer p;
  p.dir = root / ("peer" + std::to_string(slot));
  fs::create_directories(p.dir);
  p.args = {"--demo", "--netplay", "--net-slot", std::to_string(slot), "--net-bind", addr(port + slot)};
  if (slot) p.args.insert(p.args.end(), {"--net-peer", addr(port)});
  p.env = {"PSX_HOLD_PADS=" + hold, "KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames),
           "KELVANE_EXIT_SHOT=" + (p.dir / "shot.png").string(), "PSX_NET_SLOTS=" + std::to_string(seats)};
  p.env.insert(p.env.end(), extra_env.begin(), extra_env.end());
  return p;
}

// A match on a busy machine (the whole suite in parallel, sanitizers on)
// may run at a few frames a second: it gets most of the test's time.
void run_all(std::vector<Peer>& peers, int timeout_ms = 240000) {
  for (Peer& p : peers) p.run = host_start_program(p.args, p.dir, p.env, true, timeout_ms);
  for (Peer& p : peers) {
    p.result = host_wait_program(p.run, 0);
    // Each peer's output beside its home: a failure on a busy machine is
    // read afterwards from all the peers, not only from the one that failed.
    std::ofstream(p.dir / "kelvane.log") << p.result.output;
  }
}

// Where an 8 x 8 marker of one colour lies (its top-left pixel), or -1.
struct Spot {
  int x = -1, y = -1;
};
Spot find_marker(const HostPicture& pic, uint8_t r, uint8_t g, uint8_t b) {
  auto is = [&](int x, int y) {
    const uint8_t* px = pic.at(x, y);
    return px[0] == r && px[1] == g && px[2] == b;
  };
  for (int y = 0; y + 8 <= pic.h; ++y)
    for (int x = 0; x + 8 <= pic.w; ++x) {
      bool all = true;
      for (int k = 0; k < 64 && all; ++k) all = is(x + k % 8, y + k / 8);
      if (all) return {x, y};
    }
  return {};
}

// Every peer ended well, all digests agree, no divergence, the pictures are
// the same bytes, and pad 1 moved the first marker up while pad 2 moved the
// second one down.
void expect_same_match(const std::vector<Peer>& peers) {
  for (const Peer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 0) << p.result.output;
    EXPECT_NE(p.result.output.find("psx_netplay: started transport=lan"), std::string::npos) << p.result.output;
    EXPECT_EQ(p.result.output.find("FIRST CORE DIVERGE"), std::string::npos) << p.result.output;
  }
  const std::vector<std::string> first = live_digests(peers[0].result.output);
  EXPECT_GE(first.size(), 10u);
  for (size_t i = 1; i < peers.size(); ++i) EXPECT_EQ(live_digests(peers[i].result.output), first) << "peer " << i;
  const std::string shot0 = host_read_file(peers[0].dir / "shot.png");
  ASSERT_FALSE(shot0.empty());
  for (size_t i = 1; i < peers.size(); ++i) EXPECT_EQ(host_read_file(peers[i].dir / "shot.png"), shot0);
  HostPicture pic = host_load_png(peers[0].dir / "shot.png");
  Spot white = find_marker(pic, 248, 248, 248), cyan = find_marker(pic, 0, 248, 248);
  ASSERT_GE(white.y, 0) << "the first marker";
  ASSERT_GE(cyan.y, 0) << "the second marker, drawn while pad 2 answers";
  EXPECT_EQ(white.y, 40) << "held up by seat 0's pad, it stops at the top";
  EXPECT_EQ(cyan.y, 240 - 16) << "held down by seat 1's pad, it stops at the bottom";
}

TEST(NetplayRun, TwoPeersPlayTheSameMatch) {
  fs::path root = host_test_scratch("netplay_two");
  const int port = base_port(0);
  std::vector<Peer> peers = {make_peer(root, 0, 2, port, "ffef", 600), make_peer(root, 1, 2, port, "ffbf", 600)};
  run_all(peers);
  expect_same_match(peers);
}

// A split-screen game (our split disc, its game.toml asking for local
// viewports) in a match at 16:9: seat 0 is shown the left half and seat 1
// the right one, each widened to the whole picture, while the match stays
// the same on both.
TEST(NetplayRun, EachSeatOfASplitScreenSeesItsOwnHalf) {
  fs::path root = host_test_scratch("netplay_split");
  const fs::path game = root / "split.toml";
  std::ofstream(game) << "[game]\nname = \"Split\"\nexe = \"SPLIT.EXE\"\nload_address = \"0x80010000\"\n"
                         "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
                         "[recompiler]\nseeds = \"seeds.txt\"\n[netplay]\nlocal_viewport = \"vertical_split\"\n";
  const int port = base_port(0) + 4;
  std::vector<Peer> peers;
  for (int slot = 0; slot < 2; ++slot) {
    peers.push_back(make_peer(root, slot, 2, port, "ffff", 300));
    Peer& p = peers.back();
    p.args[0] = "--game";
    p.args.insert(p.args.begin() + 1, {game.string(), "--disc", std::string(KELVANE_SPLIT_DISC_DIR) + "/split.cue"});
    fs::create_directories(p.dir / "config");
    std::ofstream(p.dir / "config" / "settings.toml") << "[video]\naspect_ratio = \"16:9\"\n";
  }
  run_all(peers);
  for (const Peer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 0) << p.result.output;
    EXPECT_NE(p.result.output.find("psx_netplay: started transport=lan"), std::string::npos) << p.result.output;
  }
  EXPECT_EQ(live_digests(peers[1].result.output), live_digests(peers[0].result.output));
  // Left: red, yellow, dark blue; right: green, white, dark green.
  static const uint8_t kHalf[2][3][3] = {{{224, 32, 32}, {224, 224, 32}, {8, 8, 64}},
                                         {{32, 208, 32}, {224, 224, 224}, {8, 48, 8}}};
  for (int slot = 0; slot < 2; ++slot) {
    const HostPicture pic = host_load_png(peers[slot].dir / "shot.png");
    ASSERT_EQ(pic.w, 426) << "seat " << slot;
    ASSERT_EQ(pic.h, 240) << "seat " << slot;
    size_t of[2] = {0, 0};
    for (int y = 0; y < pic.h; ++y)
      for (int x = 0; x < pic.w; ++x)
        for (int half = 0; half < 2; ++half)
          for (const auto& c : kHalf[half]) {
            const uint8_t* px = pic.at(x, y);
            bool near = true;
            for (int k = 0; k < 3; ++k) near = near && std::abs(int(px[k]) - int(c[k])) <= 24;
            of[half] += near;
          }
    const size_t all = size_t(pic.w) * pic.h;
    EXPECT_GT(of[slot], all * 9 / 10) << "seat " << slot << ": its own half";
    EXPECT_EQ(of[1 - slot], 0u) << "seat " << slot << ": the other half";
  }
}

TEST(NetplayRun, TwoPeersOverALossyLink) {
  fs::path root = host_test_scratch("netplay_lossy");
  const int port = base_port(1);
  const std::vector<std::string> sim = {"RNET_SIM_LATENCY_MS=40", "RNET_SIM_JITTER_MS=10", "RNET_SIM_LOSS_PCT=10"};
  std::vector<Peer> peers = {make_peer(root, 0, 2, port, "ffef", 600, sim),
                             make_peer(root, 1, 2, port, "ffbf", 600, sim)};
  run_all(peers);
  expect_same_match(peers);
}

TEST(NetplayRun, ThreePeersThroughTheHub) {
  fs::path root = host_test_scratch("netplay_hub");
  const int port = base_port(2);
  std::vector<Peer> peers = {make_peer(root, 0, 3, port, "ffef", 600), make_peer(root, 1, 3, port, "ffbf", 600),
                             make_peer(root, 2, 3, port, "ffff", 600)};
  run_all(peers);
  expect_same_match(peers);
}

// Two peers in a rollback match: the remote seat is predicted within the
// window, the machine snapshotted into the ring at its cadence, tick 1
// waits for equal boot digests. With held pads the predictions hold, so the
// peers end the same as in lockstep, and the audits of every snapshot they
// took agree tick by tick.
TEST(NetplayRun, TwoRollbackPeersPlayTheSameMatch) {
  fs::path root = host_test_scratch("netplay_rollback");
  const int port = base_port(7);
  std::vector<Peer> peers;
  for (int slot = 0; slot < 2; ++slot) {
    const std::string audit = (root / ("audit" + std::to_string(slot))).string();
    fs::create_directories(audit);
    peers.push_back(make_peer(root, slot, 2, port, slot ? "ffbf" : "ffef", 3000,
                              {"PSX_NET_MODE=rollback", "PSX_NET_PREDICTION=4", "RNET_SIM_LATENCY_MS=30",
                               "PSX_RB_SNAP_AUDIT=" + audit}));
    peers.back().args.insert(peers.back().args.end(), {"--net-delay", "5"});
  }
  run_all(peers);
  expect_same_match(peers);
  for (const Peer& p : peers) {
    EXPECT_NE(p.result.output.find("kelvane: netplay mode=rollback (D=5 P=4 invent+contract)"), std::string::npos)
        << p.result.output;
    EXPECT_NE(p.result.output.find("kelvane: rb snap ring ready depth=40 snap_interval=16 tip_dense=8"),
              std::string::npos);
    EXPECT_NE(p.result.output.find("kelvane: rb boot dig0 synced"), std::string::npos);
    EXPECT_EQ(p.result.output.find("rb snap save FAILED"), std::string::npos);
  }
  EXPECT_GE(live_digests(peers[0].result.output).size(), 90u) << "a live dig line every 32 ticks";
  const std::string a0 = host_read_file(root / "audit0" / "snap-audit-p0.txt");
  const std::string a1 = host_read_file(root / "audit1" / "snap-audit-p1.txt");
  ASSERT_FALSE(a0.empty());
  std::istringstream in0(a0), in1(a1);
  size_t lines = 0;
  for (std::string l0, l1; std::getline(in0, l0);) {
    ASSERT_TRUE(std::getline(in1, l1)) << "peer 1's audit ends at line " << lines;
    ASSERT_EQ(l0.substr(0, 12), l1.substr(0, 12)) << "line " << lines;
    ASSERT_TRUE(l0 == l1) << "the snapshots differ at " << l0.substr(0, 12);
    ++lines;
  }
  EXPECT_GE(lines, 2900u) << "a snapshot for nearly every tick";
  fs::remove_all(root / "audit0");
  fs::remove_all(root / "audit1");
}



// Both peers of a rollback match ended well on the same tick with the same
// picture, no frame commit of a peer disagreed with ours, and for every
// tick both printed a digest for, the last agree.
void expect_same_rollback_match(const std::vector<Peer>& peers) {
  for (const Peer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 0) << p.result.output;
    EXPECT_EQ(p.result.output.find("FIRST CORE DIVERGE"), std::string::npos) << p.result.output;
    EXPECT_EQ(p.result.output.find("storm"), std::string::npos) << p.result.output;
    EXPECT_EQ(p.result.output.find("DESYNC"), std::string::npos) << p.result.output;
  }
  EXPECT_GE(netplay_last_live_state_by_tick(peers[0].result.output).size(), 10u);
  for (size_t i = 1; i < peers.size(); ++i) {
    SCOPED_TRACE("peer " + std::to_string(i));
    netplay_expect_digests_agree(peers[0].result.output, peers[i].result.output, 10);
  }
  const std::string shot0 = host_read_file(peers[0].dir / "shot.png");
  ASSERT_FALSE(shot0.empty());
  for (size_t i = 1; i < peers.size(); ++i) EXPECT_EQ(host_read_file(peers[i].dir / "shot.png"), shot0);
}

// A relay between the peers (the host sees the joining peer at the relay's
// address) that, beside every datagram of the joining peer, sends the host
// forged ones from that same address: earlier datagrams again as they were,
// or with a few bytes changed and the trailer made right again. 20,000 in
// all; the real peers keep in step and the match ends as it should.
class ForgingRelay {
 public:
  ForgingRelay(int relay_port, int host_port, int guest_port, int forgeries)
      : host_(loopback(host_port)), guest_(loopback(guest_port)), left_(forgeries) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in self = loopback(relay_port);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0;
    if (bound_) thread_ = std::thread([this] { run(); });
  }
  ~ForgingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  int forged() const { return forged_.load(); }
  int relayed() const { return relayed_.load(); }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  void send_to(const sockaddr_in& to, const std::vector<uint8_t>& d) {
    sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The datagram's FNV-1a trailer made right for its changed bytes.
  static void reseal(std::vector<uint8_t>& d) {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i + 4 < d.size(); ++i) h = (h ^ d[i]) * 16777619u;
    for (int i = 0; i < 4; ++i) d[d.size() - 4 + size_t(i)] = uint8_t(h >> (8 * i));
  }
  void forge() {
    for (int n = 0; n < 7 && left_ > 0 && !seen_.empty(); ++n, --left_) {
      std::vector<uint8_t> d = seen_[rng_() % seen_.size()];
      if (rng_() % 4 != 0 && d.size() > 8) {
        // A few bytes after the magic, the trailer kept valid.
        for (uint32_t k = 0, flips = 1 + rng_() % 3; k < flips; ++k)
          d[4 + rng_() % (d.size() - 8)] = uint8_t(rng_());
        reseal(d);
      }
      send_to(host_, d);
      forged_.fetch_add(1);
    }
  }
  void run() {
    std::vector<uint8_t> buf(2048);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      const std::vector<uint8_t> d(buf.begin(), buf.begin() + n);
      relayed_.fetch_add(1);
      if (from.sin_port == guest_.sin_port) {
        send_to(host_, d);
        if (seen_.size() < 256) seen_.push_back(d);
        else seen_[rng_() % seen_.size()] = d;
        forge();
      } else {
        send_to(guest_, d);
      }
    }
  }
  sockaddr_in host_, guest_;
  int fd_ = -1;
  bool bound_ = false;
  int left_;
  std::vector<std::vector<uint8_t>> seen_;
  std::mt19937 rng_{0x164u};
  std::atomic<bool> stop_{false};
  std::atomic<int> forged_{0}, relayed_{0};
  std::thread thread_;
};

TEST(NetplayRun, ForgedDatagramsFromThePeersAddressLeaveTheMatchInStep) {
  fs::path root = host_test_scratch("netplay_forged");
  const int port = base_port(1);
  ForgingRelay relay(port + 2, port, port + 1, 20000);
  ASSERT_TRUE(relay.bound());
  std::vector<Peer> peers;
  for (int slot = 0; slot < 2; ++slot) {
    peers.push_back(make_peer(root, slot, 2, port, slot ? "ffbf" : "ffef", 3000,
                              {"PSX_NET_MODE=rollback", "PSX_NET_PREDICTION=4"}));
    peers.back().args.insert(peers.back().args.end(), {"--net-delay", "5"});
  }
  // The joining peer dials the relay, which the host then takes for it.
  auto at = std::find(peers[1].args.begin(), peers[1].args.end(), "--net-peer");
  ASSERT_NE(at, peers[1].args.end());
  *(at + 1) = addr(port + 2);
  run_all(peers);
  std::printf("relay: %d datagrams relayed, %d forged\n", relay.relayed(), relay.forged());
  EXPECT_EQ(relay.forged(), 20000) << "the match ended before the forger was done";
  expect_same_rollback_match(peers);
}

// The host rewinds 16 ticks every 120 over a slow, lossy link: the
// rewinds become episodes both peers load, replay, verify and commit (a
// refusal or a peer that is already ahead realigns instead), and the
// peers end in the same state.
TEST(NetplayRun, RollbackSelfTestRewindsCommitOnBothPeers) {
  fs::path root = host_test_scratch("netplay_rb_selftest");
  const int port = base_port(3);
  const std::vector<std::string> link = {"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=60", "RNET_SIM_JITTER_MS=20",
                                         "RNET_SIM_LOSS_PCT=5"};
  std::vector<Peer> peers = {make_peer(root, 0, 2, port, "ffef", 900, link),
                             make_peer(root, 1, 2, port, "ffbf", 900, link)};
  peers[0].env.push_back("PSX_RB_DET_SELFTEST=120");
  for (Peer& p : peers) p.args.insert(p.args.end(), {"--net-delay", "5"});
  run_all(peers, 480000);
  expect_same_rollback_match(peers);
  const std::vector<std::string> rewinds = netplay_lines_having(peers[0].result.output, "rb det-selftest rewind");
  ASSERT_GE(rewinds.size(), 3u) << peers[0].result.output;
  for (const Peer& p : peers)
    EXPECT_GE(netplay_lines_having(p.result.output, "rb episode commit through=").size(), 3u) << p.result.output;
  EXPECT_GE(netplay_lines_having(peers[1].result.output, "kelvane: rb follow epoch=").size(), 3u);
  EXPECT_NE(peers[0].result.output.find("kelvane: rb begin epoch=8 "), std::string::npos);
  // Each replay's first frame says where it runs to, from a tick at or
  // below its target, and how much of the way is confirmed.
  for (const Peer& p : peers) {
    const std::vector<std::string> catchups = netplay_lines_having(p.result.output, "kelvane: rb catchup ");
    EXPECT_GE(catchups.size(), 3u) << p.result.output;
    for (const std::string& line : catchups) {
      unsigned rem = 0, sim = 0, target = 0;
      char present[16] = "";
      ASSERT_EQ(std::sscanf(line.c_str(), "kelvane: rb catchup frontier_rem=%u sim=%u target=%u present=%15s", &rem,
                            &sim, &target, present),
                4)
          << line;
      EXPECT_STREQ(present, "live") << line;
      EXPECT_LE(sim, target) << line;
      EXPECT_LE(rem, target - sim) << line;
    }
  }
}

// Both pads change every few ticks over a slow, lossy link, so each peer's
// prediction of the other (the last pad held) is wrong again and again: the
// corrections become episodes that both peers load, replay, verify and
// commit. The peers end in the same state tick by tick, and no frame commit
// of one disagreed with the other's on the way: a tick that ran on a guess
// is not compared before the guess is confirmed or replayed.
void expect_mispredictions_repaired(const char* name, int port, const char* delay, const char* start_line) {
  fs::path root = host_test_scratch(name);
  std::vector<Peer> peers;
  for (int slot = 0; slot < 2; ++slot) {
    peers.push_back(make_peer(root, slot, 2, port, slot ? "ffbf" : "ffef", 600,
                              {"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=60", "RNET_SIM_JITTER_MS=20",
                               "RNET_SIM_LOSS_PCT=5", "PSX_HOLD_PADS_PULSE=" + std::string(slot ? "29" : "23")}));
    peers.back().args.insert(peers.back().args.end(), {"--net-delay", delay});
  }
  run_all(peers, 480000);
  expect_same_rollback_match(peers);
  // How many corrections arrive too late for the input delay depends on
  // the machine's pace (a quiet machine waits more of them out): at least
  // one episode opens, and every peer commits it.
  size_t begun = 0;
  for (const Peer& p : peers) {
    begun += netplay_lines_having(p.result.output, "kelvane: rb begin epoch=").size();
    EXPECT_GE(netplay_lines_having(p.result.output, "rb episode commit through=").size(), 1u) << p.result.output;
    EXPECT_EQ(p.result.output.find("INPUT desync"), std::string::npos) << p.result.output;
    EXPECT_NE(p.result.output.find(start_line), std::string::npos) << p.result.output;
  }
  EXPECT_GE(begun, 1u);
}

TEST(NetplayRun, RollbackPeersRepairTheirMispredictions) {
  expect_mispredictions_repaired("netplay_rb_mispredict", base_port(4), "5",
                                 "kelvane: netplay mode=rollback (D=5 P=4 invent+contract)");
}

// An input delay below the rollback floor is raised to it; the match
// repairs its mispredictions the same way.
TEST(NetplayRun, RollbackPeersRepairTheirMispredictionsFromAShortInputDelay) {
  expect_mispredictions_repaired("netplay_rb_mispredict_d2", base_port(4) + 4, "2",
                                 "kelvane: rb session delay floor 2 → 5 (rollback min)");
}

// Three peers through the hub over the same slow, lossy link, every pad
// changing on its own period and the host rewinding every 90 ticks: late
// corrections reach episodes already open (tip extensions) and verified
// tips with confirmed input far past them chain, and all three end in the
// same state tick by tick. A busy machine makes corrections arrive later
// and a peer refuse more episodes: a tick that ran on a guess stays out of
// the comparison until a replay has run it again, and an episode or a
// realignment that begins while a live tick runs leaves it a live tick.
TEST(NetplayRun, RollbackThreePeersExtendAndChainEpisodesUnderBadLinks) {
  fs::path root = host_test_scratch("netplay_rb_three");
  const int port = base_port(5);
  const char* holds[] = {"ffef", "ffbf", "ff7f"};
  const char* pulses[] = {"17", "23", "29"};
  std::vector<Peer> peers;
  for (int slot = 0; slot < 3; ++slot) {
    peers.push_back(make_peer(root, slot, 3, port, holds[slot], 600,
                              {"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=60", "RNET_SIM_JITTER_MS=20",
                               "RNET_SIM_LOSS_PCT=5", std::string("PSX_HOLD_PADS_PULSE=") + pulses[slot]}));
    peers.back().args.insert(peers.back().args.end(), {"--net-delay", "5"});
  }
  peers[0].env.push_back("PSX_RB_DET_SELFTEST=90");
  run_all(peers, 480000);
  expect_same_rollback_match(peers);
  size_t extended = 0;
  for (const Peer& p : peers)
    extended += netplay_lines_having(p.result.output, "kelvane: rb tip-extend").size() +
                netplay_lines_having(p.result.output, "kelvane: rb ownership chain tip=").size();
  EXPECT_GE(extended, 1u) << peers[0].result.output;
}

// A peer whose machine booted otherwise (8 MiB of RAM) has another tick-0
// digest: tick 1 is never admitted and both peers end the match after 3 s.
TEST(NetplayRun, RollbackPeersThatBootedDifferentlyEndOnTheBootDigest) {
  fs::path root = host_test_scratch("netplay_boot_mismatch");
  const int port = base_port(6);
  const std::vector<std::string> rb = {"PSX_NET_MODE=rollback"};
  std::vector<Peer> peers = {make_peer(root, 0, 2, port, "ffff", 600, rb), make_peer(root, 1, 2, port, "ffff", 600, rb)};
  peers[1].env.push_back("PSX_RAM_8MB=1");
  const uint64_t t0 = plat_mono_ms();
  run_all(peers);
  EXPECT_GE(plat_mono_ms() - t0, 3000u);
  for (const Peer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 1) << p.result.output;
    EXPECT_NE(p.result.output.find("kelvane: rb boot dig0 MISMATCH local="), std::string::npos) << p.result.output;
    EXPECT_NE(p.result.output.find("The match ended: the players' consoles started differently"), std::string::npos)
        << p.result.output;
    EXPECT_EQ(p.result.output.find("rb live dig local sim=32 "), std::string::npos) << "tick 1 never ran";
  }
}

// The lines of a run that start with `prefix`, in order.
std::vector<std::string> lines_with(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

// The opt-in diagnostics in a real match: each peer writes its connection
// log, the Start and pad lines name the seat whose pad held Start, and the
// CD bisect's per-tick lines are the same on both peers; none of it changes
// the match (the digests still agree).
TEST(NetplayRun, TheDiagnosticsFollowAMatch) {
  fs::path root = host_test_scratch("netplay_diag");
  const int port = base_port(7);
  const std::vector<std::string> diag = {"PSX_NET_DIAG=1",     "PSX_NET_DIAG_HZ=30", "PSX_START_CONSUMER=1",
                                         "PSX_RB_PAD_TRACE=1", "PSX_START_BISECT=1", "PSX_RB_CD_BISECT=1"};
  // Seat 1 holds Start with Down.
  std::vector<Peer> peers = {make_peer(root, 0, 2, port, "ffef", 400, diag),
                             make_peer(root, 1, 2, port, "ffb7", 400, diag)};
  run_all(peers);
  std::vector<std::string> cd[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& out = peers[i].result.output;
    EXPECT_EQ(peers[i].result.exit_code, 0) << out;
    const fs::path log_path = peers[i].dir / "state" / "kelvane" / "netplay" / "net_diag.jsonl";
    EXPECT_NE(out.find("psx_netplay: diag writing " + log_path.string() + " (PSX_NET_DIAG_HZ interval 33ms)"),
              std::string::npos)
        << out;
    const std::string log = host_read_file(log_path);
    const std::vector<std::string> records = lines_with(log, "{");
    ASSERT_GE(records.size(), 3u) << log;
    EXPECT_EQ(records[0].rfind("{\"type\":\"summary\",", 0), 0u) << records[0];
    EXPECT_NE(records[0].find("\"is_host\":" + std::to_string(i ? 0 : 1) + ",\"slot\":" + std::to_string(i) +
                              ",\"session_id\":1,"),
              std::string::npos)
        << records[0];
    EXPECT_NE(records[0].find("\"transport\":\"lan\",\"bind\":\"" + addr(port + i) + "\""), std::string::npos)
        << records[0];
    const std::string& last = records.back();
    EXPECT_NE(last.find("\"transport\":\"lan\",\"ice_state\":\"idle\",\"ice_path\":\"lan\""), std::string::npos)
        << last;
    EXPECT_NE(last.find("\"running\":1,"), std::string::npos) << last;
    const size_t at = last.find("\"frames_finished\":");
    ASSERT_NE(at, std::string::npos) << last;
    EXPECT_GT(std::stol(last.substr(at + 18)), 100) << last;

    // The game sees seat 1's Start on both peers, the first time as a line of its own.
    const std::vector<std::string> consumer = lines_with(out, "kelvane: start-consumer n=");
    bool seat1_start = false;
    for (const std::string& l : consumer) {
      EXPECT_NE(l.find(" mode=online "), std::string::npos) << l;
      seat1_start |= l.find(" slot=1 start=1 ") != std::string::npos;
    }
    EXPECT_TRUE(seat1_start) << out;
    // The local pad's device word, and the pad going onto the ports.
    EXPECT_NE(out.find(std::string("kelvane: rb pad-trace dev sim=0 ") ), std::string::npos) << out;
    EXPECT_NE(out.find(i ? "buttons=ffff→ffb7 START↓ tip_hold=0" : "buttons=ffff→ffef tip_hold=0"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("kelvane: rb pad-edge sio slot=1 sim="), std::string::npos) << out;
    EXPECT_NE(out.find("buttons=ffff→ffb7 press=0048 release=0000 START↓"), std::string::npos) << out;
    // Start samples along the path, for the local seat only.
    const std::vector<std::string> bisect = lines_with(out, "kelvane: start-bisect n=");
    bool stage = false, sio = false;
    for (const std::string& l : bisect) {
      stage |= l.find(" mode=online path=stage ") != std::string::npos;
      sio |= l.find(" mode=online path=sio ") != std::string::npos;
    }
    EXPECT_TRUE(stage && sio) << out;
    cd[i] = lines_with(out, "kelvane: rb cd-bisect sim=");
    ASSERT_EQ(cd[i].size(), 101u) << "ticks 150..250";
    EXPECT_EQ(cd[i].front().rfind("kelvane: rb cd-bisect sim=150 cyc=", 0), 0u) << cd[i].front();
    EXPECT_EQ(cd[i].back().rfind("kelvane: rb cd-bisect sim=250 cyc=", 0), 0u) << cd[i].back();
  }
  EXPECT_EQ(cd[0], cd[1]) << "the CD-ROM's state tick by tick is the same on both peers";
  EXPECT_EQ(live_digests(peers[0].result.output), live_digests(peers[1].result.output));
}

TEST(NetplayRun, APeerOnAnotherDiscStallsOnTheContent) {
  fs::path root = host_test_scratch("netplay_content");
  const int port = base_port(3);
  const std::vector<std::string> stall = {"PSX_NET_ADMIT_STALL_MS=3000"};
  std::vector<Peer> peers = {make_peer(root, 0, 2, port, "ffff", 600, stall),
                             make_peer(root, 1, 2, port, "ffff", 600, stall)};
  peers[1].args[0] = "--disc";
  peers[1].args.insert(peers[1].args.begin() + 1, std::string(KELVANE_KERNEL_DISC_DIR) + "/kernel_disc.cue");
  run_all(peers);
  // The first to reach its stall limit ends the match; the other may hear
  // its goodbye first.
  int stalled = 0;
  for (const Peer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 1) << p.result.output;
    EXPECT_NE(p.result.output.find("kelvane: LAN content differs between peers"), std::string::npos)
        << p.result.output;
    EXPECT_EQ(p.result.output.find("entering"), std::string::npos) << "no guest ran: " << p.result.output;
    // The end names the content check, not a desynchronisation.
    EXPECT_EQ(p.result.output.find("The match ended: the players' games stopped running in step."),
              std::string::npos)
        << p.result.output;
    stalled += p.result.output.find("stall=content_mismatch") != std::string::npos &&
               p.result.output.find("The match ended: the players' content differs (mods, options or media)") !=
                   std::string::npos;
  }
  EXPECT_GE(stalled, 1);
}

// A translation writes into guest RAM and registers: peers on the same disc
// whose translations differ (one applies French tables, the other none)
// must not start a match either.
TEST(NetplayRun, PeersWithDifferentTranslationsStallOnTheContent) {
  fs::path root = host_test_scratch("netplay_xlate");
  const int port = base_port(7);
  host_write_file(root / "game.toml", kHostTestGame);
  host_write_file(root / "translations" / "fr.toml", "[[entry]]\nsrc_hex = \"8341834383458347\"\nfr = \"AB\"\n");
  std::vector<Peer> peers = {make_peer(root, 0, 2, port, "ffff", 600, {"PSX_NET_ADMIT_STALL_MS=3000", "PSX_LANG=fr"}),
                             make_peer(root, 1, 2, port, "ffff", 600, {"PSX_NET_ADMIT_STALL_MS=3000", "PSX_LANG=jp"})};
  for (Peer& p : peers) {
    p.args[0] = "--disc";
    p.args.insert(p.args.begin() + 1, {std::string(KELVANE_XLATE_DISC_DIR) + "/xlate.cue", "--game",
                                       (root / "game.toml").string()});
  }
  run_all(peers);
  EXPECT_NE(peers[0].result.output.find("lang=fr apply=on"), std::string::npos) << peers[0].result.output;
  for (const Peer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 1) << p.result.output;
    EXPECT_NE(p.result.output.find("kelvane: LAN content differs between peers"), std::string::npos)
        << p.result.output;
    EXPECT_EQ(p.result.output.find("entering"), std::string::npos) << "no guest ran: " << p.result.output;
  }
}

TEST(NetplayRun, ABusyPortIsNamed) {
  fs::path root = host_test_scratch("netplay_busy");
  const int port = base_port(4);
  RnetSocket s = rnet_os_socket_create_dgram();
  RnetSockaddrIn a;
  ASSERT_EQ(rnet_os_resolve_sockaddr("127.0.0.1", uint16_t(port), &a), 0);
  ASSERT_EQ(rnet_os_bind(s, &a), 0);
  Peer p = make_peer(root, 0, 2, port, "ffff", 60);
  HostRun r = host_run_program(p.args, p.dir, p.env);
  rnet_os_socket_destroy(&s);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("Netplay could not open UDP port " + std::to_string(port) +
                          " on 127.0.0.1 (system error 98). Another program or the operating system holds that port."),
            std::string::npos)
      << r.output;
}

// game.toml's [netplay] names the dump a match needs: a disc that is not
// it is refused before any peer is waited for.
TEST(NetplayRun, ADiscOtherThanTheRequiredDumpIsRefused) {
  fs::path root = host_test_scratch("netplay_disc_expect");
  const int port = base_port(6);
  Peer p = make_peer(root, 0, 2, port, "ffff", 60);
  const fs::path game = p.dir / "game.toml";
  std::ofstream(game) << kHostTestGame << "[netplay]\nrequired_tracks = 7\n";
  p.args[0] = "--disc";
  p.args.insert(p.args.begin() + 1, std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue");
  p.args.insert(p.args.end(), {"--game", game.string()});
  HostRun r = host_run_program(p.args, p.dir, p.env);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("kelvane: netplay refused for"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("netplay requires 7 (use the supported multi-track .cue dump)."), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("waiting for peer START"), std::string::npos) << r.output;
}

TEST(NetplayRun, AKilledPeerEndsTheMatch) {
  fs::path root = host_test_scratch("netplay_killed");
  const int port = base_port(5);
  Peer host = make_peer(root, 0, 2, port, "ffff", 100000), guest = make_peer(root, 1, 2, port, "ffff", 100000);
  host.run = host_start_program(host.args, host.dir, host.env);
  guest.run = host_start_program(guest.args, guest.dir, guest.env);
  // Let the match run a while, then take the guest away without a goodbye.
  sleep(10);
  guest.result = host_wait_program(guest.run, SIGKILL);
  host.result = host_wait_program(host.run, 0);
  EXPECT_EQ(host.result.exit_code, 1) << host.result.output;
  EXPECT_NE(host.result.output.find("The match ended: the other player left or stopped responding."),
            std::string::npos)
      << host.result.output;
}

// The debug server's netplay_status: active 0 outside a match; in one, the
// match's seats, tick and what its admission waits for.
TEST(NetplayRun, TheDebugServerReportsTheMatch) {
  fs::path root = host_test_scratch("netplay_debug");
  const int port = base_port(6);
  const int debug_port = plat_tcp_free_loopback_port();
  const fs::path token_file = root / "runtime" / "kelvane" / ("debug-" + std::to_string(debug_port) + ".token");
  std::vector<Peer> peers = {make_peer(root, 0, 2, port, "ffff", 1000000), make_peer(root, 1, 2, port, "ffff", 1000000)};
  const std::vector<std::string> served = {"--debug-port", std::to_string(debug_port)};
  peers[0].args.insert(peers[0].args.end(), served.begin(), served.end());
  peers[0].env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  // The host alone: the server answers before the match starts (active 0)
  // and while the host waits for its peer before the first tick.
  peers[0].run = host_start_program(peers[0].args, peers[0].dir, peers[0].env);
  const std::string token = host_debug_token(token_file, 120000);
  ASSERT_EQ(token.size(), 32u);
  const std::string ask = "{\"cmd\":\"netplay_status\",\"id\":5,\"token\":\"" + token + "\"}\n";
  std::string reply = host_debug_request(debug_port, ask);
  EXPECT_EQ(reply.rfind("{\"id\":5,\"ok\":true,\"active\":", 0), 0u) << reply;
  for (int i = 0; i < 600 && reply.find("\"active\":1") == std::string::npos; ++i) {
    plat_sleep_ns(50000000);
    reply = host_debug_request(debug_port, ask);
  }
  EXPECT_EQ(reply.rfind("{\"id\":5,\"ok\":true,\"active\":1,\"host\":1,", 0), 0u) << reply;
  EXPECT_NE(reply.find("\"tick\":0,"), std::string::npos) << "waiting for its peer: " << reply;
  peers[1].run = host_start_program(peers[1].args, peers[1].dir, peers[1].env);
  // Once the peer is in, the ticks go on (a busy machine may take seconds
  // to start the second program).
  auto ticking = [&] {
    const size_t t = reply.find("\"tick\":");
    return t != std::string::npos && std::strtol(reply.c_str() + t + 7, nullptr, 10) > 0;
  };
  for (int i = 0; i < 600 && !ticking(); ++i) {
    plat_sleep_ns(100000000);
    reply = host_debug_request(debug_port, ask);
  }
  for (Peer& p : peers) host_wait_program(p.run, SIGTERM);
  EXPECT_EQ(reply.rfind("{\"id\":5,\"ok\":true,\"active\":1,\"host\":1,\"rollback\":0,\"architecture\":\"p2p\","
                        "\"max_players\":2,\"players\":2,\"tick\":",
                        0),
            0u)
      << reply;
  const size_t at = reply.find("\"tick\":");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stol(reply.substr(at + 7)), 0) << reply;
  EXPECT_NE(reply.find("\"stall\":\""), std::string::npos) << reply;

  // Outside a match.
  Peer solo = make_peer(root / "solo", 0, 2, port, "ffff", 1000000);
  solo.args = {"--demo", "--debug-port", std::to_string(debug_port)};
  solo.env.push_back("XDG_RUNTIME_DIR=" + (root / "solo_runtime").string());
  solo.run = host_start_program(solo.args, solo.dir, solo.env);
  const std::string solo_token = host_debug_token(
      root / "solo_runtime" / "kelvane" / ("debug-" + std::to_string(debug_port) + ".token"), 120000);
  reply = host_debug_request(debug_port, "{\"cmd\":\"netplay_status\",\"id\":6,\"token\":\"" + solo_token + "\"}\n");
  host_wait_program(solo.run, SIGTERM);
  EXPECT_EQ(reply.rfind("{\"id\":6,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\"", 0),
            0u)
      << reply;
}

// How often `needle` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A formatted-looking card whose byte `at` tells it apart.
std::string marked_card(size_t at, char mark) {
  std::string card(131072, '\0');
  card[0] = 'M';
  card[1] = 'C';
  card[at] = mark;
  return card;
}

// The one state file of a slot in a states folder ("" when there is none).
fs::path slot_file(const fs::path& dir, int slot) {
  char tail[16];
  std::snprintf(tail, sizeof tail, "_slot%02d.pst", slot);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > std::strlen(tail) && name.compare(name.size() - std::strlen(tail), std::string::npos, tail) == 0)
      return e.path();
  }
  return {};
}

// The tick each load of a run lands in: the host's "every peer loads" or a
// guest's "loads" line.
std::vector<std::string> load_ticks(const std::string& out) {
  std::vector<std::string> ticks;
  for (const std::string& line : netplay_lines_having(out, " loads @ sim=")) {
    const size_t at = line.find(" loads @ sim=") + 13;
    ticks.push_back(line.substr(at, line.find(' ', at) - at));
  }
  return ticks;
}

struct StatesMatch {
  std::vector<Peer> peers;
  fs::path host_states, guest_sandbox, guest_own;
};

// Slot 2 is the host's alone, saved by a run of its own before the match;
// the guest's sandbox holds a damaged copy of it from an earlier match.
// In the match the host saves slot 1 near tick 200 and loads slot 1 near
// 300 and slot 2 near 400; with `pulse` both pads change every few ticks.
StatesMatch states_match(const char* name, int port, const std::vector<std::string>& extra, bool pulse) {
  StatesMatch m;
  const fs::path root = host_test_scratch(name);
  m.peers = {make_peer(root, 0, 2, port, "ffef", 500, extra), make_peer(root, 1, 2, port, "ffbf", 500, extra)};
  if (pulse) {
    m.peers[0].env.push_back("PSX_HOLD_PADS_PULSE=5");
    m.peers[1].env.push_back("PSX_HOLD_PADS_PULSE=7");
  }
  Peer solo = m.peers[0];
  solo.args = {"--demo"};
  solo.env = {"KELVANE_EXIT_AFTER_FRAMES=150", "KELVANE_SAVE_SLOT_AT=2@100"};
  HostRun r = host_run_program(solo.args, solo.dir, solo.env);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  m.host_states = m.peers[0].dir / "data" / "kelvane" / "savestates" / "openbios";
  m.guest_sandbox = m.peers[1].dir / "data" / "kelvane" / "savestates" / "netplay";
  m.guest_own = m.peers[1].dir / "data" / "kelvane" / "savestates" / "openbios";
  const fs::path host_slot2 = slot_file(m.host_states, 1);
  EXPECT_FALSE(host_slot2.empty());
  fs::create_directories(m.guest_sandbox);
  std::string damaged = host_read_file(host_slot2);
  if (damaged.size() > 100) damaged[damaged.size() / 2] ^= 0x5A;
  host_write_file(m.guest_sandbox / host_slot2.filename(), damaged);
  m.peers[0].env.push_back("KELVANE_SAVE_SLOT_AT=1@200");
  m.peers[0].env.push_back("KELVANE_LOAD_SLOT_AT=1@300,2@400");
  return m;
}

// What every save-and-load match shows: the save both peers wrote alike and
// its load move nothing; the slot the guest holds damaged travels and
// replaces it; both loads land in the same tick on both peers, so both run
// the same ticks and stop at the same one; the guest's own folder never
// sees the match's states. A guest that heard of the save only after it ran
// its tick (the request held up on a busy machine) says so, writes nothing
// of its own and is sent the host's file.
void expect_states_shared(const StatesMatch& m) {
  const std::string& host = m.peers[0].result.output;
  const std::string& guest = m.peers[1].result.output;
  for (const Peer& p : m.peers)
    EXPECT_EQ(occurrences(p.result.output, "— peer ready, resuming lockstep"), 2u) << p.result.output;
  if (guest.find("kelvane: netplay guest save slot=0 — target sim=") != std::string::npos) {
    EXPECT_NE(guest.find("already ran here"), std::string::npos) << guest;
    EXPECT_EQ(guest.find("kelvane: netplay guest save slot=0 — local write done"), std::string::npos) << guest;
    EXPECT_NE(host.find("kelvane: netplay save slot=0 — transferring "), std::string::npos) << host;
    ASSERT_FALSE(slot_file(m.guest_sandbox, 0).empty()) << guest;
    EXPECT_EQ(host_read_file(slot_file(m.guest_sandbox, 0)), host_read_file(slot_file(m.host_states, 0)));
  } else {
    EXPECT_NE(host.find("kelvane: netplay save slot=0 — hashes match, skip transfer"), std::string::npos) << host;
    EXPECT_NE(guest.find("kelvane: netplay guest save slot=0 — local write done @ target sim"), std::string::npos)
        << guest;
  }
  EXPECT_NE(host.find("kelvane: netplay load slot=0 — hashes match, applying…"), std::string::npos) << host;
  EXPECT_NE(host.find("kelvane: netplay load slot=1 — transferring "), std::string::npos) << host;
  EXPECT_NE(guest.find("kelvane: netplay guest load slot=1 — hash miss, waiting for transfer…"), std::string::npos)
      << guest;
  EXPECT_NE(guest.find("kelvane: netplay load slot=1 — applying after transfer…"), std::string::npos) << guest;
  const std::vector<std::string> ticks = load_ticks(host);
  EXPECT_EQ(ticks.size(), 2u) << host;
  EXPECT_EQ(load_ticks(guest), ticks) << guest;
  EXPECT_EQ(host_read_file(slot_file(m.guest_sandbox, 1)), host_read_file(slot_file(m.host_states, 1)));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(m.guest_own, ec))
    ADD_FAILURE() << "the guest's own folder holds " << e.path();
}

TEST(NetplayRun, TheHostSavesAndLoadsForEveryPeer) {
  StatesMatch m = states_match("netplay_states", base_port(2), {}, true);
  run_all(m.peers);
  for (const Peer& p : m.peers) EXPECT_EQ(p.result.exit_code, 0) << p.result.output;
  expect_states_shared(m);
  const std::vector<std::string> digests = live_digests(m.peers[0].result.output);
  EXPECT_GE(digests.size(), 10u);
  EXPECT_EQ(live_digests(m.peers[1].result.output), digests);
  EXPECT_EQ(host_read_file(m.peers[1].dir / "shot.png"), host_read_file(m.peers[0].dir / "shot.png"));
}

// The same in a rollback match over a slow, lossy link with both pads
// changing, so guesses go wrong all along and episodes open on either peer
// while a barrier starts: each barrier waits for them and for every guess
// to be confirmed before its lockstep ticks, the load tick's rows come from
// the session's inputs, the rollback host starts a new timeline at each
// load, and no frame commit of one peer disagrees with the other's.
TEST(NetplayRun, TheHostSavesAndLoadsForEveryPeerOfARollbackMatch) {
  StatesMatch m = states_match("netplay_rb_states", base_port(6),
                               {"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=30", "RNET_SIM_LOSS_PCT=5"}, true);
  for (Peer& p : m.peers) p.args.insert(p.args.end(), {"--net-delay", "5"});
  run_all(m.peers, 480000);
  expect_same_rollback_match(m.peers);
  expect_states_shared(m);
  for (const Peer& p : m.peers)
    EXPECT_EQ(occurrences(p.result.output, "kelvane: rb snap ring ready"), 3u) << p.result.output;
}

// A state a test sender damages on its way: the guest refuses it naming the
// sender and the loader's reason, writes nothing, and the match ends on
// both peers with the load-failed sentence.
TEST(NetplayRun, AGuestRefusesADamagedStateAndTheMatchEnds) {
  StatesMatch m = states_match("netplay_damaged_state", base_port(6) + 4, {}, false);
  fs::remove(slot_file(m.guest_sandbox, 1));
  m.peers[0].env = {m.peers[0].env.begin(), m.peers[0].env.end() - 2};
  m.peers[0].env.insert(m.peers[0].env.end(), {"KELVANE_LOAD_SLOT_AT=2@200", "KELVANE_TEST_STATE_DAMAGE=1"});
  const std::string host_slot = host_read_file(slot_file(m.host_states, 1));
  run_all(m.peers);
  const std::string& guest = m.peers[1].result.output;
  EXPECT_NE(guest.find("kelvane: netplay guest load slot=1 — refused the state sent by seat 0 (the host), "),
            std::string::npos)
      << guest;
  EXPECT_NE(guest.find("zlib"), std::string::npos) << "the loader's reason\n" << guest;
  EXPECT_EQ(guest.find("applying after transfer"), std::string::npos) << guest;
  for (const Peer& p : m.peers) {
    EXPECT_EQ(p.result.exit_code, 1) << p.result.output;
    EXPECT_NE(p.result.output.find("The match ended: a player could not load the shared save state."),
              std::string::npos)
        << p.result.output;
  }
  EXPECT_TRUE(slot_file(m.guest_sandbox, 1).empty()) << "nothing of the damaged state was written";
  EXPECT_EQ(host_read_file(slot_file(m.host_states, 1)), host_slot);
}

// Before tick 0 the host's cards become the guest's, in a sandbox that
// leaves the guest's own card file alone; with the guest-card option the
// host's second card is the guest's first for the match only.
TEST(NetplayRun, TheHostsCardsBecomeEveryPeers) {
  fs::path root = host_test_scratch("netplay_cards");
  const int port = base_port(3);
  for (int guest_card = 0; guest_card < 2; ++guest_card) {
    SCOPED_TRACE(guest_card ? "guest card as the host's slot 2" : "host cards");
    const std::vector<std::string> opt = {"PSX_NET_GUEST_MEMCARD=" + std::to_string(guest_card)};
    std::vector<Peer> peers = {make_peer(root / std::to_string(guest_card), 0, 2, port, "ffff", 120, opt),
                               make_peer(root / std::to_string(guest_card), 1, 2, port, "ffff", 120, opt)};
    const fs::path host_cards = peers[0].dir / "data" / "kelvane" / "memcards";
    const fs::path guest_cards = peers[1].dir / "data" / "kelvane" / "memcards";
    const fs::path sandbox = peers[1].dir / "data" / "kelvane" / "savestates" / "netplay";
    fs::create_directories(host_cards);
    fs::create_directories(guest_cards);
    fs::create_directories(sandbox);
    host_write_file(host_cards / "card1.mcd", marked_card(4000, 'H'));
    host_write_file(host_cards / "card2.mcd", marked_card(4001, 'h'));
    host_write_file(guest_cards / "card1.mcd", marked_card(5000, 'G'));
    // What an earlier match left in the sandbox differs from the host's.
    host_write_file(sandbox / "card1.mcd", marked_card(6000, 'S'));
    run_all(peers);
    for (const Peer& p : peers) ASSERT_EQ(p.result.exit_code, 0) << p.result.output;
    EXPECT_EQ(host_read_file(guest_cards / "card1.mcd"), marked_card(5000, 'G'));
    // The game wrote its run count on both peers' card 1 alike.
    const std::string host_card1 = host_read_file(host_cards / "card1.mcd");
    EXPECT_NE(host_card1, marked_card(4000, 'H'));
    EXPECT_EQ(host_read_file(sandbox / "card1.mcd"), host_card1);
    EXPECT_EQ(host_read_file(peers[1].dir / "shot.png"), host_read_file(peers[0].dir / "shot.png"));
    EXPECT_EQ(host_read_file(host_cards / "card2.mcd"), marked_card(4001, 'h'));
    const fs::path shared = peers[0].dir / "data" / "kelvane" / "savestates" / "netplay" / "guest_card2.mcd";
    if (guest_card) {
      EXPECT_NE(peers[0].result.output.find("kelvane: netplay MEMCARD upload — seat 1 card installed as slot 2 "
                                            "(131076 bytes)"),
                std::string::npos)
          << peers[0].result.output;
      EXPECT_EQ(host_read_file(shared).substr(5000, 1), "G");
      EXPECT_EQ(host_read_file(sandbox / "card2.mcd"), host_read_file(shared));
    } else {
      EXPECT_FALSE(fs::exists(shared));
      EXPECT_EQ(host_read_file(sandbox / "card2.mcd").substr(4001, 1), "h");
    }
  }
}

}  // namespace

namespace {

// Another program's query, answered by the program without a window: the
// demo disc's identity (its netplay fingerprint, and the ready and start
// texts when they can be built), and a request too large to read.
TEST(NetplayQueryRun, TheProgramAnswersIdentityOnItsStartUpDisc) {
  fs::path dir = host_test_scratch("netplay_query");
  const fs::path req = dir / "req.json";
  host_write_file(req, "{\"handoff_query\":\"identity\"}");
  HostRun r = host_run_program({"--demo", "--netplay-query", req.string()}, dir);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string answer = host_read_file(dir / "req.json.answer");
  ASSERT_EQ(answer.rfind("{\"v\":1,\"engine\":\"kelvane\",\"handoff\":1,\"join_fields\":{\"disc_fp\":\"", 0), 0u)
      << answer;
  const size_t fp = answer.find("\"disc_fp\":\"") + 11;
  const std::string print = answer.substr(fp, answer.find('"', fp) - fp);
  EXPECT_EQ(print.size(), 64u) << answer;
  EXPECT_EQ(print.find_first_not_of("0123456789abcdef"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"disc_ok\":true"), std::string::npos) << answer;
  EXPECT_EQ(answer.back(), '\n');
  EXPECT_EQ(answer.find('\n'), answer.size() - 1);
  EXPECT_EQ(r.output.find("entering"), std::string::npos) << "nothing boots";

  host_write_file(req, "{\"handoff_query\":\"identity\",\"pad\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}");
  r = host_run_program({"--demo", "--netplay-query", req.string()}, dir);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(host_read_file(dir / "req.json.answer"),
            "{\"v\":1,\"engine\":\"kelvane\",\"handoff\":1,\"error\":\"the request is too large\"}\n");

  // An answer that cannot be written is the exit status.
  r = host_run_program({"--demo", "--netplay-query", (dir / "no" / "req.json").string()}, dir);
  EXPECT_EQ(r.exit_code, 1) << r.output;
}

}  // namespace
