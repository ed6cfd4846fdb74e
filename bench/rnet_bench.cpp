// The netplay session's per-frame work: one pump that receives and
// dispatches 64 queued INPUT datagrams (12 entries each, as a redundant
// burst carries them), and one lockstep admission of an 8-seat tick (its
// row, digest, confirmation sweep and publish), each as a share of a 60 Hz
// frame and beside a memcpy of the same bytes. The session runs over a fake
// link in memory and a scripted clock that moves 16 ms per frame, so every
// frame resends what a real frame would. Goals: the pump at most 0.005 of
// a frame (200 per frame), the admission at most 0.001 (1,000 per frame).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_figures.h"
#include "net/transport/rnet_session_internal.h"

namespace {

struct Link {
  std::vector<std::vector<uint8_t>> queue;
  size_t next = 0;
  uint64_t now = 100000;
};

int link_send(void*, const void*, int length) { return length; }
int link_recv(void* agent, void* buf, int cap) {
  Link* l = static_cast<Link*>(agent);
  if (l->next >= l->queue.size()) return 0;
  const std::vector<uint8_t>& d = l->queue[l->next++];
  const int n = int(d.size()) < cap ? int(d.size()) : cap;
  std::memcpy(buf, d.data(), size_t(n));
  return n;
}
uint64_t link_clock(void* user) { return static_cast<Link*>(user)->now; }
void sample(uint32_t tick, RnetInputEntry* out, void*) {
  out->length = 8;
  std::memcpy(out->data, &tick, 4);
}
void publish(uint32_t, const RnetInputEntry* rows, uint8_t, void*) { benchmark::DoNotOptimize(rows); }

RnetSession* running_session(Link* link, uint8_t slots) {
  RnetSessionConfig cfg = {slots, 0, 0, 2, 3, 0x5E551011u, RNET_MAGIC, 0};
  RnetSessionCallbacks cb = {sample, publish, link_clock, nullptr, link};
  RnetSession* s = rnet_session_create(&cfg, &cb);
  rnet_transport_start_agent(&s->transport, link_send, link_recv, link);
  rnet_session_enter_running(s, 0);
  return s;
}

RnetInputEntry input(uint8_t seat, uint32_t tick) {
  RnetInputEntry e = {};
  e.tick = tick;
  e.length = 8;
  e.data[0] = seat;
  std::memcpy(e.data + 4, &tick, 4);
  e.valid = 1;
  return e;
}

// 64 INPUT datagrams from seat 1 around simulation tick 200.
std::vector<std::vector<uint8_t>> input_burst() {
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t i = 0; i < 64; ++i) {
    RnetInputEntry e[12];
    const uint32_t last = 200 + i % 13;
    for (uint32_t k = 0; k < 12; ++k) e[k] = input(1, last - 11 + k);
    std::vector<uint8_t> d(RNET_DATAGRAM_MAX);
    d.resize(size_t(rnet_proto_encode_input(d.data(), int(d.size()), RNET_MAGIC, 0x5E551011u, 1, 0, 199, e, 12)));
    out.push_back(d);
  }
  return out;
}

void frames_counter(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

void BM_RnetPump64Inputs(benchmark::State& state) {
  Link link;
  link.queue = input_burst();
  RnetSession* s = running_session(&link, 2);
  s->sim_tick = 200;
  for (auto _ : state) {
    link.next = 0;
    link.now += 16;
    rnet_ring_clear(&s->seat_rings[1]);  // so every frame stores its entries anew
    rnet_session_pump(s);
  }
  if (link.next != 64 || !rnet_ring_find(&s->seat_rings[1], 212)) state.SkipWithError("the pump did not take the burst");
  rnet_session_destroy(s);
  frames_counter(state);
}
BENCHMARK(BM_RnetPump64Inputs)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RnetPumpBytesMemcpy(benchmark::State& state) {
  const auto burst = input_burst();
  std::vector<uint8_t> out(RNET_DATAGRAM_MAX);
  for (auto _ : state) {
    for (const auto& d : burst) {
      benchmark::DoNotOptimize(d.data());
      std::memcpy(out.data(), d.data(), d.size());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  frames_counter(state);
}
BENCHMARK(BM_RnetPumpBytesMemcpy)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RnetAdmit8Seats(benchmark::State& state) {
  Link link;
  RnetSession* s = running_session(&link, 8);
  RnetInputEntry row[8];
  uint32_t admitted = 0;
  for (auto _ : state) {
    link.now += 16;
    const uint32_t t = s->sim_tick;
    // The seven peers' inputs and confirmations of this tick, as the pump
    // would have stored them.
    for (uint8_t seat = 1; seat < 8; ++seat) {
      RnetInputEntry e = input(seat, t);
      rnet_ring_store(&s->seat_rings[seat], &e);
      row[seat] = e;
    }
    const RnetInputEntry* local = rnet_ring_find(&s->local_ring, t);
    row[0] = local ? *local : RnetInputEntry{};
    const uint32_t digest = rnet_session_row_digest(t, row, 8);
    for (uint8_t seat = 1; seat < 8; ++seat) s->remote_confirm[seat][t % RNET_RING_TICKS] = {t, digest, 1};
    if (rnet_session_try_admit(s, t)) {
      rnet_session_advance(s);
      ++admitted;
    }
  }
  if (admitted != state.iterations()) state.SkipWithError("a tick was not admitted");
  rnet_session_destroy(s);
  frames_counter(state);
}
BENCHMARK(BM_RnetAdmit8Seats)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RnetRowMemcpy(benchmark::State& state) {
  RnetInputEntry rows[8] = {}, out[8];
  for (auto _ : state) {
    benchmark::DoNotOptimize(rows);
    std::memcpy(out, rows, sizeof rows);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  frames_counter(state);
}
BENCHMARK(BM_RnetRowMemcpy)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures =
    bench_figure({"netplay pump, 64 INPUT datagrams", "x in a 60 Hz frame", "BM_RnetPump64Inputs/repeats:5_median",
                  "BM_RnetPumpBytesMemcpy/repeats:5_median", "memcpy", "per_frame", nullptr, 200}) +
    bench_figure({"netplay 8-seat lockstep admit", "x in a 60 Hz frame", "BM_RnetAdmit8Seats/repeats:5_median",
                  "BM_RnetRowMemcpy/repeats:5_median", "memcpy", "per_frame", nullptr, 1000});

}  // namespace
