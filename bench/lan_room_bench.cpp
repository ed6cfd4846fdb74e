// A LAN host's per-frame work on its room: reading the state file (with its
// lock) plus parsing an 8-seat UPDATE version 5, as runs per 60 Hz frame,
// beside reading the same file's bytes alone. The goal: at most 0.02 of a
// frame, so 50 runs a frame at least.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_figures.h"
#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lan_transport.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"

namespace {

void frames_counter(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

// An 8-seat room in a folder of the bench's own, and its UPDATE v5.
struct Room {
  std::string dir, update;
  Room() {
    char tmpl[] = "/tmp/kelvane-lan-bench-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("KELVANE_CONFIG_DIR", dir.c_str(), 1);
    plat_paths_reset_for_tests();
    AeLanLobbyState st;
    st.room_name = "Bench room";
    st.host_endpoint = "192.168.1.20:7777";
    st.slot_count = 8;
    for (int i = 0; i < 8; ++i) {
      st.slot_names[i] = "Player number " + std::to_string(i);
      st.slot_ids[i] = "0123abcd-4567-89ef-0123-4567890abc" + std::to_string(10 + i);
    }
    st.match_caps_text = "{\"v\":1,\"match_caps\":{\"v\":1,\"aspect_num\":16,\"aspect_den\":9}}";
    ae_np_write_lan_state(st);
    char buf[2304];
    update.assign(buf, ae_np_lan_build_update(5, st, buf, sizeof buf));
  }
  ~Room() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Room& room() {
  static const Room r;
  return r;
}

void BM_LanHostFrame(benchmark::State& state) {
  const Room& r = room();
  for (auto _ : state) {
    AeLanLobbyState st;
    benchmark::DoNotOptimize(ae_np_read_lan_state(st));
    AeLanUpdate u;
    benchmark::DoNotOptimize(ae_np_lan_parse_update(r.update.data(), r.update.size(), u));
  }
  frames_counter(state);
}

void BM_LanFileBytes(benchmark::State& state) {
  const std::string path = (room(), ae_np_lan_file());
  for (auto _ : state) {
    void* data = nullptr;
    size_t len = 0;
    plat_file_read_all(path.c_str(), &data, &len, 64 * 1024, nullptr, 0);
    benchmark::DoNotOptimize(data);
    plat_file_free(data);
  }
  frames_counter(state);
}

// The host's whole pump on loopback with seven guests of ours seated, each
// pulsing its JOIN every 24 frames (400 ms) and one of them chatting every
// 8 frames: the frame's receive, handling and answers. Goal as above.
void BM_LanHostPump(benchmark::State& state) {
  room();
  int err = 0;
  PlatSocket probe = plat_udp_socket(&err);
  PlatInetAddr lo = {};
  lo.family = PLAT_AF_INET;
  lo.addr = 0x0100007f;
  plat_net_bind(probe, lo);
  const int port = plat_net_local_port(probe);
  plat_net_close(probe);
  AeLanLobbyState st;
  st.room_name = "Bench pump";
  st.host_endpoint = "127.0.0.1:" + std::to_string(port);
  st.slot_count = 8;
  st.slot_names[0] = "Host";
  st.slot_ids[0] = ae_np_lan_local_player_id();
  ae_np_write_lan_state(st);
  g_lnch_hosting_lan = true;
  PlatInetAddr beacon = lo;
  beacon.port = __builtin_bswap16(9);  // discard: the announcement stays on loopback
  ae_np_lan_set_beacon_target_for_tests(&beacon);
  PlatInetAddr host = lo;
  host.port = __builtin_bswap16(uint16_t(port));
  PlatSocket guests[7];
  std::string joins[7], chat;
  for (int i = 0; i < 7; ++i) {
    guests[i] = plat_udp_socket(&err);
    plat_net_bind(guests[i], lo);
    plat_net_set_nonblocking(guests[i]);
    char m[AE_LAN_JOIN_CAP];
    const std::string id = "guest-" + std::to_string(i);
    joins[i].assign(m, ae_np_lan_build_join(id.c_str(), ("Guest " + std::to_string(i)).c_str(), "", m, sizeof m));
  }
  char m[512];
  chat.assign(m, ae_np_lan_build_chatreq("guest-0", "nice line there", m, sizeof m));
  ae_np_lan_udp_pump();  // opens the room socket
  for (int i = 0; i < 7; ++i) plat_udp_sendto(guests[i], joins[i].data(), joins[i].size(), host);
  ae_np_lan_udp_pump();  // seats everyone
  char sink[AE_LAN_RECV_MAX + 1];
  uint64_t frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int k = int(frame % 24);
    if (k < 7) plat_udp_sendto(guests[k], joins[k].data(), joins[k].size(), host);
    if (frame % 8 == 0) plat_udp_sendto(guests[0], chat.data(), chat.size(), host);
    for (PlatSocket g : guests)
      while (plat_udp_recvfrom(g, sink, sizeof sink, nullptr) >= 0) {
      }
    ++frame;
    state.ResumeTiming();
    ae_np_lan_udp_pump();
  }
  for (PlatSocket g : guests) plat_net_close(g);
  ae_np_lan_udp_close();
  g_lnch_hosting_lan = false;
  frames_counter(state);
}

BENCHMARK(BM_LanHostFrame)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LanHostPump)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LanFileBytes)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures = bench_figure({"LAN host frame: state file + 8-seat UPDATE v5", "x in a 60 Hz frame",
                                    "BM_LanHostFrame/repeats:5_median", "BM_LanFileBytes/repeats:5_median",
                                    "file bytes alone", "per_frame", nullptr, 50}) +
                       bench_figure({"LAN host pump: 7 guests pulsing JOIN and chatting", "x in a 60 Hz frame",
                                     "BM_LanHostPump/repeats:5_median", "BM_LanFileBytes/repeats:5_median",
                                     "file bytes alone", "per_frame", nullptr, 50});

}  // namespace
