// One datagram's round trip through two ICE agents connected on loopback
// (host candidates on 127.0.0.1 only, no STUN: nothing leaves loopback),
// beside the same round trip through a plain pair of UDP sockets: the agent
// adds libnice's socket handling, its GLib thread and the locked ring.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_figures.h"
#include "net/transport/rnet_ice.h"
#include "net/transport/rnet_os.h"
#include "platform/plat_net.h"

namespace {

// One agent's end of the in-process signalling: signals the agent emits collect in out until carry
// hands them to the peer. The agent's callback gets this object's address as its user pointer, so
// a Side must stay in place until its agent is destroyed.
struct Side {
  RnetIceAgent* agent = nullptr;
  std::vector<RnetSignal> out;
};

void collect(const RnetSignal* s, void* user) { static_cast<Side*>(user)->out.push_back(*s); }

// Swapping the queue out first means a signal appended to from.out during the pushes waits for the
// next call instead of disturbing the loop. Local descriptions and candidates become remote ones
// for the receiver; other kinds pass unchanged.
void carry(Side& from, Side& to) {
  std::vector<RnetSignal> q;
  q.swap(from.out);
  for (RnetSignal s : q) {
    if (s.kind == RNET_SIG_LOCAL_DESC) s.kind = RNET_SIG_REMOTE_DESC;
    if (s.kind == RNET_SIG_LOCAL_CAND) s.kind = RNET_SIG_REMOTE_CAND;
    rnet_ice_agent_push_signal(to.agent, &s);
  }
}

bool up(RnetIceAgent* a) {
  const uint32_t st = rnet_ice_agent_state(a);
  return st == RNET_ICE_COMPLETED;
}

// kIsRate divides the count by the elapsed time, so 1,000 round trips in 0.05 s report 20,000 per
// second.
void rt_counter(benchmark::State& state) {
  state.counters["round_trips"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Waits (spinning, at most a second) for one datagram.
template <class Recv>
bool await(Recv recv) {
  // The clock is read once per 1,000 failed tries, which keeps its cost out of most polls. recv
  // must not block, or the deadline would never be checked.
  const uint64_t end = rnet_os_monotonic_ms() + 1000;
  for (;;) {
    for (int spin = 0; spin < 1000; ++spin)
      if (recv()) return true;
    if (rnet_os_monotonic_ms() > end) return false;
  }
}

void BM_IceAgentRoundTrip(benchmark::State& state) {
  Side a, b;
  RNetIceConfig ca{}, cb{};
  ca.bind_addr = cb.bind_addr = "127.0.0.1";
  // ICE needs one controlling side; cb keeps its zero, so b is the controlled one.
  ca.controlling = 1;
  a.agent = rnet_ice_agent_create(&ca, collect, &a);
  b.agent = rnet_ice_agent_create(&cb, collect, &b);
  rnet_ice_agent_start_gathering(a.agent);
  rnet_ice_agent_start_gathering(b.agent);
  const uint64_t end = rnet_os_monotonic_ms() + 10000;
  // Connecting needs repeated passes, as each side's candidates may appear over time; the loop
  // ends when both agents are completed or after ten seconds.
  while (!(up(a.agent) && up(b.agent)) && rnet_os_monotonic_ms() < end) {
    rnet_ice_agent_poll(a.agent);
    rnet_ice_agent_poll(b.agent);
    carry(a, b);
    carry(b, a);
    rnet_os_sleep_micros(2000);
  }
  if (!(up(a.agent) && up(b.agent))) {
    state.SkipWithError("the agents did not connect");
  } else {
    char msg[64] = {1, 2, 3};
    char buf[2048];
    size_t n = 0;
    for (auto _ : state) {
      rnet_ice_agent_send(a.agent, msg, sizeof msg);
      if (!await([&] { return rnet_ice_agent_recv(b.agent, buf, sizeof buf, &n) == 0; })) {
        state.SkipWithError("a datagram was lost");
        break;
      }
      // Echoes the n bytes that arrived.
      rnet_ice_agent_send(b.agent, buf, int(n));
      if (!await([&] { return rnet_ice_agent_recv(a.agent, buf, sizeof buf, &n) == 0; })) {
        state.SkipWithError("a datagram was lost");
        break;
      }
    }
    rt_counter(state);
  }
  // Runs on the failed path too, while a and b are still in scope for the callbacks.
  rnet_ice_agent_destroy(a.agent);
  rnet_ice_agent_destroy(b.agent);
}

RnetSocket loopback_udp(RnetSockaddrIn* addr) {
  RnetSocket s = rnet_os_socket_create_dgram();
  rnet_os_resolve_sockaddr("127.0.0.1", 0, addr);
  rnet_os_bind(s, addr);
  rnet_os_set_nonblocking(s);
  // Binding to port 0 lets the system choose a free port, so the real one is read back for the
  // peer to send to.
  addr->port = rnet_os_order16(uint16_t(plat_net_local_port(PlatSocket(s))));
  return s;
}

void BM_UdpPairRoundTrip(benchmark::State& state) {
  RnetSockaddrIn aa, ba;
  RnetSocket a = loopback_udp(&aa), b = loopback_udp(&ba);
  char msg[64] = {1, 2, 3};
  char buf[2048];
  RnetSockaddrIn from;
  int wb = 0;
  for (auto _ : state) {
    rnet_os_sendto(a, msg, sizeof msg, &ba);
    int n = 0;
    // The echo is sent only if the first wait succeeded; n carries its length out of the lambda.
    if (!await([&] { return (n = rnet_os_recvfrom(b, buf, sizeof buf, &from, &wb)) > 0; }) ||
        (rnet_os_sendto(b, buf, n, &aa), !await([&] { return rnet_os_recvfrom(a, buf, sizeof buf, &from, &wb) > 0; }))) {
      state.SkipWithError("a datagram was lost");
      break;
    }
  }
  rt_counter(state);
  rnet_os_socket_destroy(&a);
  rnet_os_socket_destroy(&b);
}

// Wall time is used because part of the agents' work runs on another thread, which the benchmark
// thread's CPU time would miss.
BENCHMARK(BM_IceAgentRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_UdpPairRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// A cost: the agents' round-trip time in plain-pair round trips, 3 at most.
const int k_figures = bench_figure({"datagram round trip through two ICE agents on loopback", "x a plain UDP pair",
                                    "BM_IceAgentRoundTrip/repeats:5/real_time_median",
                                    "BM_UdpPairRoundTrip/repeats:5/real_time_median", "plain UDP socket pair",
                                    "round_trips", "BM_UdpPairRoundTrip/repeats:5/real_time_median", 3.0, true});

}  // namespace
