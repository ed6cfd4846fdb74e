// Finding a way in, per lobby pump: the host relay's step with an HTTP
// exchange in flight (a loopback server that accepted the connection and
// has not answered: every step is a would-block read) together with a LAN
// listener pump over a table of 32 fresh rooms, as pumps per 60 Hz frame
// beside one empty non-blocking read (the cheapest pump there is). Nothing
// leaves loopback: the opener runs without the router, its STUN phase is
// over, and the listener is fed by injection.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_figures.h"
#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_host_relay.h"
#include "net/transport/rnet_lan.h"
#include "net/transport/rnet_os.h"
#include "platform/plat_net.h"

namespace {

void frames_counter(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

RnetSocket loopback_udp() {
  RnetSocket s = rnet_os_socket_create_dgram();
  RnetSockaddrIn a;
  rnet_os_resolve_sockaddr("127.0.0.1", 0, &a);
  rnet_os_bind(s, &a);
  rnet_os_set_nonblocking(s);
  return s;
}

void BM_ReachRelayAndListenerPump(benchmark::State& state) {
  // A silent STUN port on loopback: the opener's three requests go there.
  RnetSocket silent = loopback_udp();
  const std::string stun = "127.0.0.1:" + std::to_string(plat_net_local_port(PlatSocket(silent)));
  RnetHostPort* opener = nullptr;
  uint64_t fake_now = 1000;
  rnet_lan_set_clock([](void* u) { return *static_cast<uint64_t*>(u); }, &fake_now);
  if (rnet_host_port_open(&opener, 0, stun.c_str(), 0) != 0) {
    state.SkipWithError("no game port");
    return;
  }
  for (int i = 0; i < 4; ++i, fake_now += 500) rnet_host_port_pump(opener);

  int err = 0;
  const char* step = nullptr;
  PlatSocket server = plat_tcp_listen_loopback(0, 4, &err, &step);
  RnetHrHttp* http = rnet_hr_http_create();
  const std::string url = "http://127.0.0.1:" + std::to_string(plat_net_local_port(server)) + "/rootDesc.xml";
  rnet_hr_http_start(http, url.c_str(), nullptr, nullptr, 1 << 30, fake_now);
  for (int i = 0; i < 1000 && rnet_hr_http_pump(http, fake_now) == 0; ++i) {
  }

  RnetLanBeacon* listener = nullptr;
  rnet_lan_beacon_listen_open(&listener, uint16_t(rnet_udp_find_free_port(49152, 1000)));
  for (int i = 0; i < 32; ++i) {
    const std::string a = "RNETBC1\nANNOUNCE\nroom" + std::to_string(i) + "\n192.168.0." + std::to_string(i + 1) +
                          ":7777\nZephrun\n\n\npw=0 players=1 max=4 started=0\n";
    rnet_lan_beacon_listen_inject(listener, a.data(), a.size());
  }
  for (auto _ : state) {
    rnet_host_port_pump(opener);
    benchmark::DoNotOptimize(rnet_hr_http_pump(http, fake_now));
    benchmark::DoNotOptimize(rnet_lan_beacon_listen_pump(listener));
    benchmark::DoNotOptimize(rnet_lan_beacon_count(listener));
  }
  frames_counter(state);
  if (rnet_lan_beacon_count(listener) != 32 || rnet_hr_http_pump(http, fake_now) != 0)
    state.SkipWithError("the pump did not keep its state");
  rnet_lan_beacon_close(&listener);
  rnet_hr_http_destroy(&http);
  plat_net_close(server);
  rnet_host_port_release(&opener);
  rnet_lan_set_clock(nullptr, nullptr);
  rnet_os_socket_destroy(&silent);
}

void BM_ReachEmptyRead(benchmark::State& state) {
  RnetSocket s = loopback_udp();
  char buf[64];
  for (auto _ : state) benchmark::DoNotOptimize(rnet_os_recvfrom(s, buf, sizeof buf, nullptr, nullptr));
  frames_counter(state);
  rnet_os_socket_destroy(&s);
}

BENCHMARK(BM_ReachRelayAndListenerPump)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReachEmptyRead)->Repetitions(5)->ReportAggregatesOnly(true);

// 0.005 of a frame at most: 200 pumps a frame at least.
const int k_figures = bench_figure({"host relay with HTTP in flight + LAN listener over 32 rooms", "x in a 60 Hz frame",
                                    "BM_ReachRelayAndListenerPump/repeats:5_median",
                                    "BM_ReachEmptyRead/repeats:5_median", "one empty read", "per_frame", nullptr, 200});

}  // namespace
