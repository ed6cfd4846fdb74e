/*
 * Builds the command line and environment of each seat in a loopback match, runs the seats as
 * separate processes and judges the match from what they leave behind. A peer gathers its state in
 * order: its folder and arguments first, then the running process, then the result that the checks
 * read. Those checks work on captured log text and the exit picture, so they mean something only
 * after the run has finished. Seat 0 is the reference the others are compared with.
 */
#include "tests/host/netplay_peers.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;

std::string netplay_addr(int port) { return "127.0.0.1:" + std::to_string(port); }

NetplayPeer netplay_peer(const fs::path& root, int slot, int seats, int port, const std::string& hold, int frames,
                         const std::vector<std::string>& extra_env) {
  NetplayPeer p;
  p.dir = root / ("peer" + std::to_string(slot));
  fs::create_directories(p.dir);
  p.args = {"--demo", "--netplay", "--net-slot", std::to_string(slot), "--net-bind", netplay_addr(port + slot),
            "--net-delay", "5"};
  if (slot) p.args.insert(p.args.end(), {"--net-peer", netplay_addr(port)});
  p.env = {"PSX_HOLD_PADS=" + hold, "KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames),
           "KELVANE_EXIT_SHOT=" + (p.dir / "shot.png").string(), "PSX_NET_SLOTS=" + std::to_string(seats)};
  p.env.insert(p.env.end(), extra_env.begin(), extra_env.end());
  return p;
}

void netplay_run_peers(std::vector<NetplayPeer>& peers, int timeout_ms) {
  // Every seat is started before the first wait, since waiting here would leave seat 0 without the
  // peers it needs.
  for (NetplayPeer& p : peers) p.run = host_start_program(p.args, p.dir, p.env, true, timeout_ms);
  for (NetplayPeer& p : peers) {
    p.result = host_wait_program(p.run, 0);
    host_write_file(p.dir / "kelvane.log", p.result.output);
  }
}

std::vector<std::string> netplay_lines_having(const std::string& out, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) lines.push_back(line);
  return lines;
}

std::map<uint32_t, std::string> netplay_last_live_state_by_tick(const std::string& out) {
  std::map<uint32_t, std::string> last;
  for (const std::string& line : netplay_lines_having(out, "kelvane: rb live dig")) {
    const size_t at = line.find(" sim=");
    if (at == std::string::npos) continue;
    // The number starts five characters past `at` and stoul stops at the first non-digit: " sim=32
    // ..." gives key 32. Assigning replaces an earlier line of that tick, so the last one stays.
    last[uint32_t(std::stoul(line.substr(at + 5)))] = line.substr(at);
  }
  return last;
}

void netplay_expect_digests_agree(const std::string& first_out, const std::string& other_out, size_t min_ticks) {
  const auto first = netplay_last_live_state_by_tick(first_out);
  size_t both = 0;
  for (const auto& [tick, parts] : netplay_last_live_state_by_tick(other_out)) {
    const auto it = first.find(tick);
    // Ticks only one side printed are passed over, not failed.
    if (it == first.end()) continue;
    ++both;
    EXPECT_EQ(parts, it->second) << "tick " << tick;
  }
  // Without this floor, two logs with no tick in common would pass.
  EXPECT_GE(both, min_ticks);
}

void netplay_expect_same_end(const std::vector<NetplayPeer>& peers, size_t min_ticks) {
  for (const NetplayPeer& p : peers) {
    SCOPED_TRACE(p.dir.string());
    EXPECT_EQ(p.result.exit_code, 0) << p.result.output;
    EXPECT_EQ(p.result.output.find("DIVERGE"), std::string::npos) << p.result.output;
    EXPECT_EQ(p.result.output.find("DESYNC"), std::string::npos) << p.result.output;
  }
  for (size_t i = 1; i < peers.size(); ++i) {
    SCOPED_TRACE("seat " + std::to_string(i));
    netplay_expect_digests_agree(peers[0].result.output, peers[i].result.output, min_ticks);
  }
  // A rollback match stops every seat on the same state of its last tick.
  std::string last;
  for (const NetplayPeer& p : peers) {
    if (p.result.output.find("netplay mode=rollback") == std::string::npos) continue;
    const std::vector<std::string> end = netplay_lines_having(p.result.output, "kelvane: netplay end at the frame limit: ");
    ASSERT_EQ(end.size(), 1u) << p.result.output;
    // Keeps the text before the first ", ", or the whole line if there is none.
    const std::string state = end[0].substr(0, end[0].find(", "));
    if (last.empty()) last = state;
    EXPECT_EQ(state, last) << p.dir;
  }
  const std::string shot0 = host_read_file(peers[0].dir / "shot.png");
  // Two empty reads would compare equal, so seat 0's picture must have content first.
  ASSERT_FALSE(shot0.empty());
  for (size_t i = 1; i < peers.size(); ++i) EXPECT_EQ(host_read_file(peers[i].dir / "shot.png"), shot0) << "seat " << i;
}
