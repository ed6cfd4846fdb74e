// Peers of a LAN match of the program on loopback, for the match tests:
// each seat in a folder (home) of its own under one root, started together
// and waited for; what their logs say (digest lines by tick, lines holding
// a text); and the check that a rollback match ended alike on every seat.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

struct NetplayPeer {
  std::filesystem::path dir;
  std::vector<std::string> args, env;
  std::shared_ptr<HostRunning> run;
  HostRun result;
};

std::string netplay_addr(int port);

// Seat `slot` of a match of `seats` on the demo disc, input delay 5, the
// headless pad holding `hold`, stopping after `frames` live ticks with a
// shot; slot 0 binds `port`, the others bind port + slot and dial it.
NetplayPeer netplay_peer(const std::filesystem::path& root, int slot, int seats, int port, const std::string& hold,
                         int frames, const std::vector<std::string>& extra_env = {});

// Starts every peer, waits for all, and writes each one's output beside its
// home (kelvane.log) so a failure can be read from all of them.
void netplay_run_peers(std::vector<NetplayPeer>& peers, int timeout_ms = 480000);

// The lines of `out` that hold `what`, in order.
std::vector<std::string> netplay_lines_having(const std::string& out, const std::string& what);

// The last "rb live dig" line of each tick, from " sim=" on: a rollback
// replays ticks, and what counts is the state each tick ended with.
std::map<uint32_t, std::string> netplay_last_live_state_by_tick(const std::string& out);

// For every tick both outputs printed a live digest for, the last ones
// agree; at least `min_ticks` such ticks.
void netplay_expect_digests_agree(const std::string& first_out, const std::string& other_out, size_t min_ticks);
// Every peer ended well on the same state: status 0, no divergence or
// desync said on the way, each tick both printed a digest for the same
// (at least `min_ticks` of them), in a rollback match the same state of the
// last tick, the same exit picture.
void netplay_expect_same_end(const std::vector<NetplayPeer>& peers, size_t min_ticks = 10);
