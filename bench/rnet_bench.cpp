// The netplay session's per-frame work: one pump that receives and
// dispatches 64 queued INPUT datagrams (12 entries each, as a redundant
// burst carries them), and one lockstep admission of an 8-seat tick (its
// row, digest, confirmation sweep and publish), each as a share of a 60 Hz
// frame and beside a memcpy of the same bytes. The session runs over a fake
// link in memory and a scripted clock that moves 16 ms per frame, so every
// frame resends what a real frame would. Goals: the pump at most 0.005 of
// a frame (200 per frame), the admission at most 0.001 (1,000 per frame).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// ---- state transfer -----------------------------------------------------------
// 8 MiB from a host to one guest over loopback sockets, both sessions
// pumped 13 times per 60 Hz frame as the bridge pumps them, on a frame clock
// that moves 1/13 of a frame per pump. Counted in frames until the guest
// holds the blob, at 0% and at 10% simulated loss on both sides in the same
// run. Goals: at most 15 frames without loss (figure: 15 / frames, at least
// 1), and at 10% loss at most 8 times the lossless frames (figure: 8 x
// lossless / lossy, at least 1).
namespace {

struct FrameClock {
  uint64_t us = 1000000;
};
uint64_t frame_clock_ms(void* user) { return static_cast<FrameClock*>(user)->us / 1000; }

void no_sample(uint32_t, RnetInputEntry* out, void*) { out->length = 0; }
void no_publish(uint32_t, const RnetInputEntry*, uint8_t, void*) {}

struct XferRun {
  uint32_t frames = 0;
  double wall_ms = 0;
  bool ok = false;
};

XferRun transfer_8mib(const std::vector<uint8_t>& blob, const char* loss) {
  XferRun run;
  if (loss) setenv("RNET_SIM_LOSS_PCT", loss, 1);
  FrameClock clock;
  RnetSessionCallbacks cb = {no_sample, no_publish, frame_clock_ms, nullptr, &clock};
  RnetSessionConfig hc = {2, 0, 0, 2, 3, 0x5E551011u, RNET_MAGIC, 0};
  RnetSessionConfig gc = hc;
  gc.local_slot = 1;
  RnetSession* host = rnet_session_create(&hc, &cb);
  RnetSession* guest = rnet_session_create(&gc, &cb);
  rnet_session_start_lan(host, "127.0.0.1:0", nullptr);
  const std::string to = "127.0.0.1:" + std::to_string(rnet_session_local_port(host));
  rnet_session_start_lan(guest, "127.0.0.1:0", to.c_str());
  const uint64_t frame_us = 16667, pump_us = frame_us / 13;
  for (int i = 0; i < 2000 && !(rnet_session_is_running(host) && rnet_session_is_running(guest)); ++i) {
    clock.us += pump_us;
    rnet_session_pump(host);
    rnet_session_pump(guest);
  }
  const auto t0 = std::chrono::steady_clock::now();
  if (rnet_session_state_begin(host, 0, 0, blob.data(), uint32_t(blob.size())) == 0) {
    while (!run.ok && run.frames < 20000) {
      ++run.frames;
      for (int p = 0; p < 13 && !run.ok; ++p) {
        clock.us += pump_us;
        rnet_session_pump(host);
        rnet_session_pump(guest);
        const uint8_t* got = nullptr;
        uint32_t size = 0;
        run.ok = rnet_session_state_take_ready(guest, nullptr, nullptr, &got, &size) && size == blob.size() &&
                 std::memcmp(got, blob.data(), size) == 0;
      }
    }
  }
  run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  rnet_session_destroy(guest);
  rnet_session_destroy(host);
  if (loss) unsetenv("RNET_SIM_LOSS_PCT");
  return run;
}

void BM_RnetStateTransfer8MiB(benchmark::State& state) {
  std::vector<uint8_t> blob(RNET_STATE_SIZE_MAX);
  uint32_t x = 12345;
  for (uint8_t& b : blob) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  // The transfer logs its progress on stderr; the figures are what counts.
  std::fflush(stderr);
  const int saved = dup(2), null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 2);
  XferRun clean, lossy;
  for (auto _ : state) {
    clean = transfer_8mib(blob, nullptr);
    lossy = transfer_8mib(blob, "10");
  }
  std::fflush(stderr);
  if (saved >= 0) dup2(saved, 2);
  if (saved >= 0) close(saved);
  if (null_fd >= 0) close(null_fd);
  if (!clean.ok || !lossy.ok) state.SkipWithError("a transfer did not arrive whole");
  state.counters["frames_0pct"] = clean.frames;
  state.counters["frames_10pct"] = lossy.frames;
  state.counters["wall_ms_0pct"] = clean.wall_ms;
  state.counters["wall_ms_10pct"] = lossy.wall_ms;
  state.counters["lossless_goal"] = clean.frames ? 15.0 / clean.frames : 0;
  state.counters["loss_goal"] = lossy.frames ? 8.0 * clean.frames / lossy.frames : 0;
}
BENCHMARK(BM_RnetStateTransfer8MiB)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

const int k_xfer_figures =
    bench_figure({"8 MiB state transfer, no loss", "x the 15-frame goal", "BM_RnetStateTransfer8MiB/iterations:1/repeats:3_median",
                  nullptr, "-", "lossless_goal", nullptr, 1}) +
    bench_figure({"8 MiB state transfer, 10% loss", "x the 8x-lossless goal",
                  "BM_RnetStateTransfer8MiB/iterations:1/repeats:3_median", nullptr, "-", "loss_goal", nullptr, 1});

}  // namespace
