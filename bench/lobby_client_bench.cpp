// The lobby client's pump while a 32-room list arrives: one frame of about
// 12 KB through a local socket pair, received, framed, parsed into the
// room list; as runs per 60 Hz frame beside moving the same bytes through
// the same pair unread. The goal is 0.02 of a frame, so 50 runs a frame.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "net/lobby/lobby_client.h"

namespace {

// The ids run from room-0 to room-31, so no two rooms in the list share one.
std::vector<unsigned char> list_frame() {
  std::string m = R"({"op":"lobby_list","players":[],"lobbies":[)";
  for (int i = 0; i < 32; ++i) {
    if (i) m += ",";
    m += R"({"lobby_id":"room-)" + std::to_string(i) +
         R"(","name":"Evening cup heat )" + std::to_string(i) +
         R"(","game_name":"Zephrun","game_version":"0.2.0","player_count":3,"max_slots":4,"has_password":false,)"
         R"("host_country":"SE","allow_spectators":true,"max_spectators":4,"spectator_count":1,)"
         R"("host_endpoint":"203.0.113.7:7777","lan_endpoints":["192.168.1.20:7777","10.0.0.4:7777"]})";
  }
  m += "]}";
  // WebSocket header: 0x81 is a final text frame, and 126 says that a 16-bit length follows, high
  // byte first. A body of 12,000 bytes would give 0x2E, 0xE0. This form holds for bodies of 126 to
  // 65,535 bytes, so many more rooms would need the 64-bit form.
  std::vector<unsigned char> f = {0x81, 126, uint8_t(m.size() >> 8), uint8_t(m.size())};
  f.insert(f.end(), m.begin(), m.end());
  return f;
}

void frames_counter(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

void BM_LobbyPumpList32(benchmark::State& state) {
  const std::vector<unsigned char> f = list_frame();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("socketpair");
  psx_lobby_reset_for_tests();
  // The state is filled in by hand after the reset, since no connect or handshake runs here.
  // fds[0] becomes the client's socket and fds[1] plays the server.
  g_lc.ws_socket = fds[0];
  g_lc.connected = g_lc.ws_open = 1;
  for (auto _ : state) {
    // Writer and reader share one thread and the socket blocks, so the whole frame has to fit in
    // the socket's buffer; otherwise this call would wait for a read that never comes.
    if (write(fds[1], f.data(), f.size()) != long(f.size())) return state.SkipWithError("write");
    psx_lobby_pump();
    benchmark::DoNotOptimize(psx_lobby_list_count());
  }
  // Checked once after the timing, so a pump that parsed only part of the list cannot pass as a
  // fast one.
  if (psx_lobby_list_count() != 32) state.SkipWithError("the list did not arrive whole");
  psx_lobby_reset_for_tests();
  close(fds[1]);
  frames_counter(state);
}

void BM_LobbyListBytes(benchmark::State& state) {
  const std::vector<unsigned char> f = list_frame();
  std::vector<unsigned char> in(f.size());
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("socketpair");
  for (auto _ : state) {
    if (write(fds[1], f.data(), f.size()) != long(f.size())) return state.SkipWithError("write");
    // MSG_DONTWAIT returns at once if nothing is there, so this single thread cannot hang on the
    // read.
    benchmark::DoNotOptimize(recv(fds[0], in.data(), in.size(), MSG_DONTWAIT));
  }
  close(fds[0]);
  close(fds[1]);
  frames_counter(state);
}

BENCHMARK(BM_LobbyPumpList32)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LobbyListBytes)->Repetitions(5)->ReportAggregatesOnly(true);

// The floor of 50 is a count of runs, not a ratio to the socket: one run may take 16.7 ms / 50,
// about 0.33 ms. The names must match the repetition counts registered above.
const int k_figures = bench_figure({"lobby pump: a 32-room list arrives", "x in a 60 Hz frame",
                                    "BM_LobbyPumpList32/repeats:5_median", "BM_LobbyListBytes/repeats:5_median",
                                    "bytes through the socket alone", "per_frame", nullptr, 50});

}  // namespace
