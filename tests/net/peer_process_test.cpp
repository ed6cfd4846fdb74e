// Matches of real processes on loopback: children of the test peer, two
// seats direct and three and eight through the host's hub, every one under
// its own link simulator (50 ms, +/-10 ms, 20% loss). Each prints the FNV
// of every row it published; all must agree. A killed peer must be
// reported silent by the others within the liveness time-out, and a match
// that never moves on ends with its reason, not at the test's time-out. An
// 8 MiB blob from a hub host must reach every guest whole under 10% loss.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_process.h"

extern char** environ;

namespace {

constexpr unsigned kLivenessMs = 1500;

struct Child {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::string output;
  int pid = 0;
  bool finished = false;
  PlatProcessResult result;

  void start() {
    thread = std::thread([this] {
      std::vector<const char*> argv, envp;
      for (const auto& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      for (const auto& e : env) envp.push_back(e.c_str());
      envp.push_back(nullptr);
      PlatProcessOptions opt;
      opt.timeout_ms = 540000;  // below the test's own time-out
      opt.envp = envp.data();
      opt.on_started = [](int pid, void* ctx) {
        Child* c = static_cast<Child*>(ctx);
        std::lock_guard<std::mutex> lock(c->mu);
        c->pid = pid;
      };
      opt.on_started_ctx = this;
      opt.on_output = [](const char* data, size_t len, void* ctx) {
        Child* c = static_cast<Child*>(ctx);
        std::lock_guard<std::mutex> lock(c->mu);
        c->output.append(data, len);
        c->cv.notify_all();
      };
      opt.on_output_ctx = this;
      char err[256] = "";
      PlatProcessResult res;
      plat_process_run(argv.data(), opt, res, err, sizeof err);
      std::lock_guard<std::mutex> lock(mu);
      result = res;
      if (err[0]) output += std::string("\n[start failed: ") + err + "]\n";
      finished = true;
      cv.notify_all();
    });
  }
  // The first line starting with `prefix`, waiting up to `seconds` for it.
  std::string wait_line(const std::string& prefix, int seconds) {
    std::unique_lock<std::mutex> lock(mu);
    std::string found;
    cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return !(found = line_locked(prefix)).empty() || finished; });
    if (found.empty()) found = line_locked(prefix);
    return found;
  }
  std::string line_locked(const std::string& prefix) const {
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0) return l;
    return "";
  }
  std::string line(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu);
    return line_locked(prefix);
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  void kill_now() {
    std::lock_guard<std::mutex> lock(mu);
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  std::string dump() {
    std::lock_guard<std::mutex> lock(mu);
    return output;
  }
};

struct Match {
  std::vector<std::unique_ptr<Child>> peers;

  unsigned frame_ms = 8;
  // The link each peer simulates on its receives, and extra arguments.
  std::vector<std::string> sim = {"RNET_SIM_LATENCY_MS=50", "RNET_SIM_JITTER_MS=10", "RNET_SIM_LOSS_PCT=20"};
  std::vector<std::string> extra;
  // How long a silent seat takes to count as lost.
  unsigned liveness_ms = kLivenessMs;

  Child& spawn(int seat, int slots, bool hub, const std::string& peer, unsigned ticks, unsigned delay) {
    auto c = std::make_unique<Child>();
    c->args = {RNET_TEST_PEER, "--seat", std::to_string(seat), "--slots", std::to_string(slots),
               "--ticks", std::to_string(ticks), "--delay", std::to_string(delay), "--frame-ms", std::to_string(frame_ms),
               "--liveness-ms", std::to_string(liveness_ms), "--seed", "4242"};
    if (hub) c->args.push_back("--hub");
    if (!peer.empty()) {
      c->args.push_back("--peer");
      c->args.push_back(peer);
    }
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "RNET_", 5) != 0) c->env.push_back(*e);
    }
    for (const auto& e : sim) c->env.push_back(e);
    for (const auto& a : extra) c->args.push_back(a);
    c->env.push_back("RNET_SIM_SEED=" + std::to_string(1000 + seat));
    c->start();
    peers.push_back(std::move(c));
    return *peers.back();
  }

  // Seat 0 first; the others once it has said where it listens.
  void start(int slots, bool hub, unsigned ticks, unsigned delay) {
    Child& host = spawn(0, slots, hub, "", ticks, delay);
    const std::string port = host.wait_line("port ", 60);
    ASSERT_FALSE(port.empty()) << host.dump();
    const std::string endpoint = "127.0.0.1:" + port.substr(5);
    for (int seat = 1; seat < slots; ++seat) spawn(seat, slots, false, endpoint, ticks, delay);
  }

  ~Match() {
    for (auto& p : peers) p->join();
  }

  void expect_same_rows(unsigned ticks) {
    for (auto& p : peers) p->join();
    std::string rows;
    for (size_t i = 0; i < peers.size(); ++i) {
      Child& p = *peers[i];
      EXPECT_EQ(p.result.exit_code, 0) << "seat " << i << ":\n" << p.dump();
      const std::string r = p.line("rows ");
      EXPECT_FALSE(r.empty()) << "seat " << i << ":\n" << p.dump();
      EXPECT_NE(r.find(" ticks " + std::to_string(ticks)), std::string::npos) << r;
      EXPECT_TRUE(p.line("desync").empty()) << p.dump();
      if (i == 0) rows = r;
      EXPECT_EQ(r, rows) << "seat " << i;
      EXPECT_NE(p.dump().find("LINK SIMULATOR ENGAGED"), std::string::npos) << "seat " << i;
    }
  }
};

// Frames of 8 to 12 ms and delays of 12 to 16 ticks keep the lockstep
// pipeline longer than the simulated round trip, so 3,000 ticks take tens
// of seconds, not minutes. With eight seats the confirmations alone (each
// peer repeats its recent row digests on every admission attempt) are more
// than the simulator's 256 hold slots can keep for 50 ms: much of that run's
// traffic is delivered undelayed, and the simulator says so. Eight seats
// through the hub play about 12 ticks a second under the sanitizers, so
// they play 1,000 ticks: still hundreds of rows every seat must agree on.
struct MatchShape {
  const char* name;
  int slots;
  bool hub;
  unsigned frame_ms, delay, ticks;
};

void PrintTo(const MatchShape& shape, std::ostream* os) { *os << shape.name; }

class RnetPeerMatch : public testing::TestWithParam<MatchShape> {};

TEST_P(RnetPeerMatch, EverySeatPublishesTheSameRows) {
  const MatchShape& shape = GetParam();
  Match m;
  m.frame_ms = shape.frame_ms;
  // What counts here is the rows; on a busy machine one of eight peer
  // processes can stay unscheduled past the short time-out the killed-peer
  // test checks, so a seat counts as lost only after a long silence.
  m.liveness_ms = 30000;
  m.start(shape.slots, shape.hub, shape.ticks, shape.delay);
  m.expect_same_rows(shape.ticks);
}

INSTANTIATE_TEST_SUITE_P(Loopback, RnetPeerMatch,
                         testing::Values(MatchShape{"TwoSeatsDirect", 2, false, 8, 12, 3000},
                                         MatchShape{"ThreeSeatsThroughTheHub", 3, true, 12, 12, 3000},
                                         MatchShape{"EightSeatsThroughTheHub", 8, true, 8, 16, 1000}),
                         [](const testing::TestParamInfo<MatchShape>& info) { return std::string(info.param.name); });

// A host whose guest never comes talks to no one and would wait for ever:
// the peer's bound ends it with the reason.
TEST(RnetPeerProcess, AMatchThatNeverStartsEndsWithItsReason) {
  Match m;
  m.extra = {"--stall-ms", "1500"};
  Child& host = m.spawn(0, 2, false, "", 100, 8);
  host.join();
  EXPECT_EQ(host.result.exit_code, 4) << host.dump();
  EXPECT_FALSE(host.line("never linked after ").empty()) << host.dump();
}

TEST(RnetPeerProcess, BlobFromTheHubReachesEveryGuestWholeUnderLoss) {
  Match m;
  m.sim = {"RNET_SIM_LOSS_PCT=10"};
  m.extra = {"--blob", "8388608"};
  m.start(4, true, 0, 8);
  for (auto& p : m.peers) p->join();
  const std::string sent = m.peers[0]->line("blob sent ");
  ASSERT_FALSE(sent.empty()) << m.peers[0]->dump();
  unsigned host_fnv = 0, size = 0;
  ASSERT_EQ(std::sscanf(sent.c_str(), "blob sent %x size %u", &host_fnv, &size), 2) << sent;
  EXPECT_EQ(size, 8388608u);
  for (size_t seat = 1; seat < m.peers.size(); ++seat) {
    Child& p = *m.peers[seat];
    EXPECT_EQ(p.result.exit_code, 0) << "seat " << seat << ":\n" << p.dump();
    const std::string took = p.line("blob took ");
    ASSERT_FALSE(took.empty()) << "seat " << seat << ":\n" << p.dump();
    unsigned fnv = 0, got = 0;
    unsigned long long peak = 0, blocks = 0;
    ASSERT_EQ(std::sscanf(took.c_str(), "blob took %x size %u peak %llu blocks %llu", &fnv, &got, &peak, &blocks), 4)
        << took;
    EXPECT_EQ(fnv, host_fnv) << "seat " << seat;
    EXPECT_EQ(got, 8388608u);
    // One buffer of the blob's size, however many chunks came twice.
    EXPECT_EQ(peak, 8388608u) << "seat " << seat;
    EXPECT_EQ(blocks, 1u) << "seat " << seat;
    EXPECT_NE(p.dump().find("LINK SIMULATOR ENGAGED"), std::string::npos) << "seat " << seat;
  }
  EXPECT_EQ(m.peers[0]->result.exit_code, 0) << m.peers[0]->dump();
}

TEST(RnetPeerProcess, KilledPeerIsReportedSilent) {
  Match m;
  m.start(3, true, 100000, 16);
  ASSERT_FALSE(m.peers[0]->wait_line("progress 500", 120).empty()) << m.peers[0]->dump();
  m.peers[2]->kill_now();
  for (int seat : {0, 1}) {
    Child& p = *m.peers[size_t(seat)];
    const std::string lost = p.wait_line("lost ", 60);
    ASSERT_FALSE(lost.empty()) << "seat " << seat << ":\n" << p.dump();
    unsigned who = 99, ms = 0;
    ASSERT_EQ(std::sscanf(lost.c_str(), "lost %u after %u ms", &who, &ms), 2) << lost;
    EXPECT_EQ(who, 2u);
    // Reported once the silence reached the time-out, and soon after it.
    EXPECT_GE(ms, kLivenessMs);
    EXPECT_LT(ms, kLivenessMs + 2000);
  }
  for (auto& p : m.peers) p->join();
  EXPECT_EQ(m.peers[0]->result.exit_code, 3);
  EXPECT_EQ(m.peers[1]->result.exit_code, 3);
  EXPECT_EQ(m.peers[2]->result.term_signal, SIGKILL);
}

}  // namespace
