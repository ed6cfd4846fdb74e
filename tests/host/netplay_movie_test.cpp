// Rollback matches of the program itself through a movie: two headless
// peers on loopback, over a slow, jittery and lossy link, boot our movie
// disc for matches (a scene the held pads move, the movie with its MDEC
// video, 24-bit half and XA audio, then the scene again). Through the movie
// the peers play in lockstep and end alike; a divergence injected on one
// peer during the movie (the test build's VRAM hook; the scene reads that
// VRAM word back into RAM) is healed from the session host's media
// keyframe, and a keyframe the host spoils is refused and the match goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace fs = std::filesystem;

namespace {

int base_port(int test_index) { return 47000 + (int(getpid()) % 300) * 32 + test_index * 4; }
std::string addr(int port) { return "127.0.0.1:" + std::to_string(port); }

struct Peer {
  fs::path dir;
  std::vector<std::string> args, env;
  std::shared_ptr<HostRunning> run;
  HostRun result;
};

std::vector<Peer> movie_match(const std::string& name, const char* disc_dir, int port, int frames,
                              const std::vector<std::string>& env0 = {}, const std::vector<std::string>& env1 = {}) {
  const fs::path root = host_test_scratch(name.c_str());
  std::vector<Peer> peers(2);
  for (int slot = 0; slot < 2; ++slot) {
    Peer& p = peers[slot];
    p.dir = root / ("peer" + std::to_string(slot));
    fs::create_directories(p.dir);
    p.args = {"--game", (fs::path(disc_dir) / "game.toml").string(), "--netplay", "--net-slot", std::to_string(slot),
              "--net-bind", addr(port + slot), "--net-delay", "5"};
    if (slot) p.args.insert(p.args.end(), {"--net-peer", addr(port)});
    p.env = {"PSX_HOLD_PADS=" + std::string(slot ? "ffbf" : "ffef"), "KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames),
             "KELVANE_EXIT_SHOT=" + (p.dir / "shot.png").string(), "PSX_NET_SLOTS=2", "PSX_NET_MODE=rollback",
             "RNET_SIM_LATENCY_MS=60", "RNET_SIM_JITTER_MS=20", "RNET_SIM_LOSS_PCT=5"};
    const std::vector<std::string>& extra = slot ? env1 : env0;
    p.env.insert(p.env.end(), extra.begin(), extra.end());
  }
  for (Peer& p : peers) p.run = host_start_program(p.args, p.dir, p.env);
  for (Peer& p : peers) {
    p.result = host_wait_program(p.run, 0);
    // Every check reads these lines; keep them whole beside the run.
    host_write_file(p.dir / "kelvane.log", p.result.output);
  }
  return peers;
}

// A failed case names where each peer's whole log lies (the lines the
// checks print are seldom enough to tell a race from a fault).
class PeerLogsOnFailure {
 public:
  explicit PeerLogsOnFailure(const std::vector<Peer>& peers) : peers_(peers) {}
  ~PeerLogsOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    for (const Peer& p : peers_) std::fprintf(stderr, "peer log: %s\n", (p.dir / "kelvane.log").c_str());
  }

 private:
  const std::vector<Peer>& peers_;
};

std::vector<std::string> lines_having(const std::string& out, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) lines.push_back(line);
  return lines;
}

uint32_t number_after(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? 0 : uint32_t(std::stoul(line.substr(at + key.size())));
}

// The last "rb live dig" line of each tick (a rollback replays ticks).
std::map<uint32_t, std::string> last_live_state_by_tick(const std::string& out) {
  std::map<uint32_t, std::string> last;
  for (const std::string& line : lines_having(out, "kelvane: rb live dig")) {
    const size_t at = line.find(" sim=");
    if (at != std::string::npos) last[uint32_t(std::stoul(line.substr(at + 5)))] = line.substr(at);
  }
  return last;
}

// Both peers ended well; the ticks from `from` on that both printed a
// digest for agree (at least `min_common` of them), and so do the pictures.
void expect_alike_from(const std::vector<Peer>& peers, uint32_t from, size_t min_common) {
  for (const Peer& p : peers) EXPECT_EQ(p.result.exit_code, 0) << p.result.output;
  const auto a = last_live_state_by_tick(peers[0].result.output);
  size_t both = 0;
  for (const auto& [tick, parts] : last_live_state_by_tick(peers[1].result.output)) {
    const auto it = a.find(tick);
    if (tick < from || it == a.end()) continue;
    ++both;
    EXPECT_EQ(parts, it->second) << "tick " << tick;
  }
  EXPECT_GE(both, min_common);
  const std::string shot = host_read_file(peers[0].dir / "shot.png");
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(host_read_file(peers[1].dir / "shot.png"), shot);
}

// Where the movie lay on a peer: the first media line's tick and the tick
// it ended (from the settle line).
struct Movie {
  uint32_t seen = 0, end = 0;
};
Movie movie_of(const std::string& out) {
  Movie m;
  const auto media = lines_having(out, "kelvane: rb FMV media sim=");
  if (!media.empty()) m.seen = number_after(media.front(), "sim=");
  const auto settle = lines_having(out, "kelvane: rb FMV settle until sim=");
  if (!settle.empty()) m.end = number_after(settle.front(), "sim=") - 24;
  return m;
}

void expect_lockstep_through_the_movie(const Peer& p, const char* xa) {
  const std::string& out = p.result.output;
  EXPECT_NE(out.find("tty: MOVIE: shown 30 frames"), std::string::npos) << out;
  const Movie m = movie_of(out);
  ASSERT_GT(m.seen, 0u) << out;
  ASSERT_GT(m.end, m.seen);
  for (const std::string& line : lines_having(out, "kelvane: rb FMV media sim="))
    EXPECT_NE(line.find(xa), std::string::npos) << line;
  // No remote input is invented while the movie plays and for 180 ticks
  // after it; the lockstep is released between 180 and 300 ticks after.
  // The movie shows itself only while a tick runs (its first decoded
  // picture), and that tick's input was admitted before, so it may be a
  // guess as any tick before the movie. Every tick admitted once the movie
  // was seen waits for the peer's input: no invent is logged after it.
  const size_t seen_at = out.find("kelvane: rb FMV rewind-defer ON");
  ASSERT_NE(seen_at, std::string::npos) << out;
  for (size_t at = out.find("rbe: invent sim="); at != std::string::npos; at = out.find("rbe: invent sim=", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    const uint32_t t = number_after(line, "sim=");
    EXPECT_FALSE((at > seen_at || t > m.seen) && t < m.end + 180) << line;
  }
  const auto release = lines_having(out, "kelvane: rb FMV lockstep RELEASE sim=");
  ASSERT_EQ(release.size(), 1u) << out;
  const uint32_t at = number_after(release[0], "sim=");
  EXPECT_GE(at, m.end + 180);
  EXPECT_LE(at, m.end + 300);
  EXPECT_NE(release[0].find("cores matched"), std::string::npos) << release[0];
  EXPECT_EQ(out.find("FIRST CORE DIVERGE"), std::string::npos) << out;
  EXPECT_EQ(out.find("DESYNC"), std::string::npos) << out;
}

bool hooks_built() {
#ifdef KELVANE_TEST_HOOKS_BUILT
  return true;
#else
  return false;
#endif
}

TEST(NetplayMovie, RollbackPeersPlayTheMovieInLockstepAndEndAlike) {
  std::vector<Peer> peers = movie_match("netplay_movie_xa", KELVANE_MOVIE_MATCH_DIR, base_port(0), 700);
  const PeerLogsOnFailure logs(peers);
  for (const Peer& p : peers) expect_lockstep_through_the_movie(p, "xa=1");
  expect_alike_from(peers, 0, 15);
}

TEST(NetplayMovie, WithoutXaAndWithoutKeyframesTheMovieStillPlaysInLockstep) {
  std::vector<Peer> peers = movie_match("netplay_movie_noxa", KELVANE_MOVIE_MATCH_NOXA_DIR, base_port(1), 700,
                                        {"PSX_NET_FMV_MEDIA_KF=0"}, {"PSX_NET_FMV_MEDIA_KF=0"});
  const PeerLogsOnFailure logs(peers);
  for (const Peer& p : peers) expect_lockstep_through_the_movie(p, "xa=0");
  expect_alike_from(peers, 0, 15);
}

TEST(NetplayMovie, ADivergenceInsideTheMovieHealsFromTheHostsKeyframe) {
  if (!hooks_built()) GTEST_SKIP() << "the fault hooks are in the test build only";
  std::vector<Peer> peers = movie_match("netplay_movie_heal", KELVANE_MOVIE_MATCH_DIR, base_port(2), 800, {},
                                        {"KELVANE_TEST_VRAM_POKE=250"});
  const PeerLogsOnFailure logs(peers);
  const std::string& host = peers[0].result.output;
  const std::string& guest = peers[1].result.output;
  ASSERT_NE(guest.find("kelvane: test hook VRAM poke sim=250"), std::string::npos) << guest;
  EXPECT_NE(guest.find("FIRST CORE DIVERGE"), std::string::npos) << "the poke reaches the compared state";
  EXPECT_NE(host.find("kelvane: rb post-FMV heal KF requested"), std::string::npos) << host;
  EXPECT_NE(host.find("kelvane: rb MEDIA-KF probe load="), std::string::npos) << host;
  EXPECT_NE(host.find("kelvane: rb MEDIA-KF transfer start load="), std::string::npos) << host;
  EXPECT_NE(guest.find("kelvane: rb MEDIA-KF installed load="), std::string::npos) << guest;
  for (const Peer& p : peers) {
    EXPECT_GE(lines_having(p.result.output, "rb episode commit through=").size(), 1u) << p.result.output;
    EXPECT_NE(p.result.output.find("cores rematched"), std::string::npos) << p.result.output;
  }
  // After the heal the peers agree again.
  const auto commit = lines_having(host, "rb episode commit through=");
  ASSERT_FALSE(commit.empty());
  expect_alike_from(peers, number_after(commit[0], "through=") + 32, 8);
}

TEST(NetplayMovie, AKeyframeSpoiledOnTheWayIsRefusedAndTheMatchGoesOn) {
  if (!hooks_built()) GTEST_SKIP() << "the fault hooks are in the test build only";
  std::vector<Peer> peers = movie_match("netplay_movie_spoiled", KELVANE_MOVIE_MATCH_DIR, base_port(3), 800,
                                        {"KELVANE_TEST_KF_DAMAGE=1"}, {"KELVANE_TEST_VRAM_POKE=250"});
  const PeerLogsOnFailure logs(peers);
  const std::string& host = peers[0].result.output;
  const std::string& guest = peers[1].result.output;
  // With the keyframe refused the poked state is never mended, so at the
  // frame limit the two last states differ: both seats end saying so.
  for (const Peer& p : peers) {
    EXPECT_EQ(p.result.exit_code, 1) << p.result.output;
    EXPECT_NE(p.result.output.find("the last tick's states differ at the frame limit"), std::string::npos)
        << p.result.output;
  }
  EXPECT_NE(host.find("kelvane: test hook keyframe spoiled"), std::string::npos) << host;
  EXPECT_NE(guest.find("kelvane: rb MEDIA-KF install reject load="), std::string::npos) << guest;
  EXPECT_NE(guest.find("kelvane: rb episode ABORT — MEDIA-KF install integrity reject"), std::string::npos);
  EXPECT_EQ(guest.find("kelvane: rb MEDIA-KF installed"), std::string::npos) << "nothing was installed";
  // The host hears of the refusal as the guest's abort of the episode, or,
  // when the guest refuses before it follows, as its NACK of the follow.
  EXPECT_TRUE(host.find("peer abort epoch=") != std::string::npos ||
              host.find("rb episode ABORT — peer follow NACK") != std::string::npos)
      << host;
  // The match ran to its end on both peers.
  for (const Peer& p : peers)
    EXPECT_GE(last_live_state_by_tick(p.result.output).rbegin()->first, 768u) << p.result.output;
}

}  // namespace
