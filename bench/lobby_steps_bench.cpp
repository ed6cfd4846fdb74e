// The lobby pump's own path steps in a room: the host relay manager, the
// host ICE manager with one guest's agent, the waiting room's probe and the
// LAN beacon listener all active, beside the pump of the same connection
// outside any room (its socket read and nothing else). The goal is 0.02 of
// a 60 Hz frame for the difference, so the steps may take 1/50 of a frame.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bench/bench_figures.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_steps.h"
#include "net/lobby/lobby_match_caps.h"

namespace {

void frames_counter(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

bool connect_pair(int fds[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  psx_lobby_reset_for_tests();
  g_lc.ws_socket = fds[0];
  g_lc.connected = g_lc.ws_open = 1;
  std::strcpy(g_lc.player_id, "me");
  return true;
}

// Keeps the client's writes from filling the pair.
void drain(int fd) {
  char buf[65536];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

void BM_LobbyPumpRoomSteps(benchmark::State& state) {
  int fds[2];
  if (!connect_pair(fds)) return state.SkipWithError("socketpair");
  PsxLobbyMatchCaps caps = psx_lobby_caps_cleared();
  caps.valid = caps.relay_host = caps.relay_via_ice = 1;
  psx_lobby_set_local_match_caps(&caps);
  std::strcpy(g_lc.bind_endpoint, "127.0.0.1:0");
  const std::string room =
      R"({"op":"created","lobby_id":"L1","host_player_id":"me","slots":[{"slot":0,"player_id":"me"},)"
      R"({"slot":1,"player_id":"g1","display_name":"Guest"}]})";
  psx_lobby_handle_server_json(room.c_str(), room.size());
  for (int i = 0; i < 20; ++i) psx_lobby_pump(), drain(fds[1]);
  int n = 0;
  for (auto _ : state) {
    psx_lobby_pump();
    if (++n % 64 == 0) drain(fds[1]);
  }
  psx_lobby_reset_for_tests();
  close(fds[1]);
  frames_counter(state);
}

void BM_LobbyPumpIdle(benchmark::State& state) {
  int fds[2];
  if (!connect_pair(fds)) return state.SkipWithError("socketpair");
  for (int i = 0; i < 20; ++i) psx_lobby_pump();
  for (auto _ : state) psx_lobby_pump();
  psx_lobby_reset_for_tests();
  close(fds[1]);
  frames_counter(state);
}

BENCHMARK(BM_LobbyPumpRoomSteps)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LobbyPumpIdle)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures = bench_figure({"lobby pump: relay, ICE manager and probes in a room", "x in a 60 Hz frame",
                                    "BM_LobbyPumpRoomSteps/repeats:5_median", "BM_LobbyPumpIdle/repeats:5_median",
                                    "the pump outside a room", "per_frame", nullptr, 50});

}  // namespace
