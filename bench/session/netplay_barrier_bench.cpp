// How long the host's load stops a two-peer match, in frames of 60 Hz: two
// sessions linked over loopback UDP in this process run a delay-sync match
// (input delay 2) at 60 Hz, and the host loads a state for every peer the
// way the match's barrier does it: the hash probe, a transfer when the guest's
// copy differs, the load tick both peers are told (and the host's hold until
// the guest has taken it), the ticks up to it, the load itself (the demo
// machine's, timed here), the ready probe and the commit that restarts the
// input stream; the figure ends at the first tick both peers admit after it.
// Two loads: one the guest already holds (probes only), and one of the demo's
// raw state (3.5 MiB) that must travel, over a link that drops 10% of the
// datagrams each way. The reference is the match's own tick, measured in the
// same run. Goals: probes only <= 10 frames; the transfer <= 120 frames.
// Medians of several loads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_record.h"
#include "bench/session/bench_clock.h"
#include "bench/session/bench_pair.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "state/boot_state.h"
#include "tests/state/state_machine.h"

namespace {

using session_bench::Clock;
using session_bench::kFrameMs;
using session_bench::median;
using session_bench::ms_since;

constexpr uint8_t kKindLoad = 1;
constexpr uint32_t kReadyCrc = 0x4C4F4144u;
constexpr int kDelay = 2;

CPUState s_cpu;

// The host (0) and the guest (1), each with the tick it runs next.
struct Match {
  RnetSession* s[2] = {};
  bool ok = false;
  Clock::time_point next_frame;

  Match() {
    ok = session_bench::pair_connect(s, 0x5E551012u, kDelay, 20000);
    next_frame = Clock::now();
  }
  ~Match() {
    rnet_session_destroy(s[0]);
    rnet_session_destroy(s[1]);
  }
  void pump(int wait_ms) {
    for (RnetSession* one : s) rnet_session_pump(one);
    if (wait_ms) rnet_session_wait_recv(s[0], wait_ms);
  }
  // One 60 Hz frame: each side admits and advances its tick once `may`
  // lets it (false holds it), and both sides pump until the frame's end,
  // `step` running after every pump as a barrier's pump does. The admitted
  // sides in the result's bits.
  int frame(const std::function<bool(int)>& may, const std::function<void()>& step) {
    next_frame += std::chrono::microseconds(16667);
    int admitted = 0;
    do {
      pump(0);
      if (step) step();
      for (int i = 0; i < 2; ++i)
        if (!(admitted & (1 << i)) && may(i) && rnet_session_try_admit(s[i], rnet_session_sim_tick(s[i]))) {
          admitted |= 1 << i;
          rnet_session_advance(s[i]);
        }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    } while (Clock::now() < next_frame);
    return admitted;
  }
  uint32_t tick(int i) const { return rnet_session_sim_tick(s[i]); }
};

// The guest's answer to a pending probe; -1 when none is pending.
int guest_probe(Match& m, bool holds, uint32_t* value) {
  uint8_t kind = 0, tag = 0;
  uint32_t size = 0, v = 0;
  if (!rnet_session_state_probe_pending(m.s[1], &kind, &tag, &size, &v) || kind != kKindLoad) return -1;
  *value = v;
  const int answer = size == 0 ? 1 : holds ? 1 : 0;
  rnet_session_state_probe_reply(m.s[1], answer);
  return size == 0 ? (v == kReadyCrc ? 2 : 3) : answer;
}

// One load for every peer; the frames it took, or -1 when it never ended.
double one_load(Match& m, const std::vector<uint8_t>& state, bool guest_holds, std::vector<double>* apply_ms) {
  const auto t0 = Clock::now();
  const uint32_t crc = rnet_checksum(state.data(), state.size());
  if (rnet_session_state_probe(m.s[0], kKindLoad, 0, uint32_t(state.size()), crc) != 0) return -1;
  enum { kHash, kXfer, kGo, kToTick, kReady, kResume } phase = kHash;
  uint32_t load_tick = 0, guest_tick = 0;
  bool guest_has = guest_holds, guest_knows = false, applied[2] = {false, false};
  bool failed = false;
  auto step = [&] {
    uint32_t v = 0;
    const int g = guest_probe(m, guest_has, &v);
    if (g == 3) {
      guest_tick = v;
      guest_knows = true;
    }
    int all = 0;
    int seat = -1;
    uint8_t kind = 0, tag = 0;
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    while (rnet_session_state_take_ready_from(m.s[1], &seat, &kind, &tag, &blob, &size)) {
      guest_has = guest_has || size == state.size();
      rnet_session_state_finish_from(m.s[1], seat, 0);
    }
    switch (phase) {
      case kHash:
        if (!rnet_session_state_probe_take_reply(m.s[0], &all)) break;
        rnet_session_state_probe_finish(m.s[0]);
        if (!all) {
          failed = rnet_session_state_begin(m.s[0], kKindLoad, 0, state.data(), uint32_t(state.size())) != 0;
          phase = kXfer;
          break;
        }
        [[fallthrough]];
      case kXfer:
        if (phase == kXfer) {
          if (!rnet_session_state_take_ready_from(m.s[0], &seat, &kind, &tag, &blob, &size)) break;
          rnet_session_state_finish(m.s[0], 0);
        }
        load_tick = m.tick(0) + kDelay + 2;
        failed = rnet_session_state_probe(m.s[0], kKindLoad, 0, 0, load_tick) != 0;
        phase = kGo;
        break;
      case kGo:
        if (!rnet_session_state_probe_take_reply(m.s[0], &all)) break;
        rnet_session_state_probe_finish(m.s[0]);
        phase = kToTick;
        break;
      default:
        break;
    }
    // Each side applies the load in the load tick (both peers at once in a
    // real match, so it is timed once), and then waits for the commit.
    for (int i = 0; i < 2; ++i) {
      const bool knows = i == 0 ? phase >= kToTick : guest_knows && guest_tick == load_tick && load_tick;
      if (knows && !applied[i] && m.tick(i) == load_tick + 1) {
        const auto a0 = Clock::now();
        if (i == 0 && !boot_state_load_buffer(state.data(), state.size(), 0, 0, &s_cpu)) failed = true;
        if (i == 0) apply_ms->push_back(ms_since(a0));
        applied[i] = true;
      }
    }
    if (phase == kToTick && applied[0] && applied[1]) {
      failed = failed || rnet_session_state_probe(m.s[0], kKindLoad, 0, 0, kReadyCrc) != 0;
      phase = kReady;
    } else if (phase == kReady && rnet_session_state_probe_take_reply(m.s[0], &all)) {
      rnet_session_state_probe_finish(m.s[0]);
      for (RnetSession* one : m.s) {
        rnet_session_set_input_send_suppress(one, 1);
        rnet_session_hard_resync(one);
        const uint8_t pad[8] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
        rnet_session_prime_delay_inputs(one, pad, int(sizeof pad));
        rnet_session_set_input_send_suppress(one, 0);
      }
      phase = kResume;
    }
  };
  // The host holds while the guest may not know the tick; a side that
  // applied waits for the commit.
  auto may = [&](int i) {
    if (i == 0 && phase == kGo) return false;
    return !(applied[i] && phase < kResume);
  };
  for (int f = 0; f < 3000 && !failed; ++f) {
    const int admitted = m.frame(may, step);
    if (phase == kResume && admitted == 3) return ms_since(t0) / kFrameMs;
  }
  return -1;
}

void line(const char* what, double value, double goal, double tick_frames) {
  std::printf("  %-58s %8.2f frames  goal <= %-4g %s (%.0f x the match's tick)\n", what, value, goal,
              bench_mark(what, value >= 0 ? value : 1e9, "frames", true, goal), tick_frames > 0 ? value / tick_frames : 0.0);
}

}  // namespace

int main() {
  std::string err;
  if (!state_machine::boot_demo(&s_cpu, false, &err)) {
    std::fprintf(stderr, "netplay_barrier_bench: %s\n", err.c_str());
    return 1;
  }
  state_machine::Script script;
  script.end_at_vblank = 120;
  state_machine::run(&s_cpu, &script);
  uint8_t* raw = nullptr;
  size_t raw_size = 0, packed_size = 0;
  uint8_t* packed = nullptr;
  if (!boot_state_save_buffer_raw(&s_cpu, 0, 0, &raw, &raw_size) ||
      !boot_state_save_buffer(&s_cpu, 0, 0, &packed, &packed_size)) {
    std::fprintf(stderr, "netplay_barrier_bench: the demo's state could not be taken\n");
    return 1;
  }
  const std::vector<uint8_t> small(packed, packed + packed_size), big(raw, raw + raw_size);
  std::free(raw);
  std::free(packed);

  std::printf("the host's load for every peer of a 2-peer match at 60 Hz (input delay %d; medians)\n", kDelay);
  std::vector<double> held, apply_small, moved, apply_big;
  double tick_ms = -1;
  {
    Match m;
    if (!m.ok) {
      std::fprintf(stderr, "netplay_barrier_bench: the sessions did not link\n");
      return 1;
    }
    std::vector<double> ticks;
    for (int i = 0; i < 30; ++i) {
      const auto t0 = Clock::now();
      while (m.frame([](int) { return true; }, nullptr) != 3) {
      }
      if (i >= 10) ticks.push_back(ms_since(t0));
    }
    tick_ms = median(ticks);
    for (int i = 0; i < 7; ++i) held.push_back(one_load(m, small, true, &apply_small));
  }
  setenv("RNET_SIM_LOSS_PCT", "10", 1);
  {
    Match m;
    if (!m.ok) {
      std::fprintf(stderr, "netplay_barrier_bench: the lossy sessions did not link\n");
      return 1;
    }
    for (int i = 0; i < 5; ++i) moved.push_back(one_load(m, big, false, &apply_big));
  }
  unsetenv("RNET_SIM_LOSS_PCT");
  const double tick_frames = tick_ms / kFrameMs;
  std::printf("  %-58s %8.2f frames  (%.2f ms)\n", "the match's tick (reference)", tick_frames, tick_ms);
  line("a load every peer holds (probes only), loopback", median(held), 10, tick_frames);
  std::printf("  %-58s %8.2f ms\n", "  its load of the demo's state", median(apply_small));
  char what[96];
  std::snprintf(what, sizeof what, "a load sent to the guest (%.1f MiB) at 10%% loss", big.size() / 1048576.0);
  line(what, median(moved), 120, tick_frames);
  std::printf("  %-58s %8.2f ms\n", "  its load of the demo's raw state", median(apply_big));
  state_machine::machine_release();
  return 0;
}
