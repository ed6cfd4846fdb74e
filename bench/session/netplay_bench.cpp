// A delay-sync match's per-tick work beside the demo's frame: two sessions
// linked over loopback UDP in this process, each tick pumping both,
// admitting the tick on both and making one frame commit (the demo
// machine's master digest, sent to the peer), as a share of a 60 Hz frame;
// the interpreter's own demo frame (the demo booted from its disc, run as
// the program's dispatcher runs it, idle loops interpreted as in a match)
// is printed beside it. And psx_netplay_pump outside a match, the call the
// guest's cycle accounting makes every 65,536 cycles, as a multiple of the
// time the interpreter takes for those cycles.
// Goals: the tick <= 0.1 frame; the idle pump <= 0.001 x 65,536 cycles.
// Medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "bench/session/bench_clock.h"
#include "bench/session/bench_pair.h"
#include "net/session/netplay_bridge.h"
#include "state/netplay_digest.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "runtime/core/psx_vblank.h"
#include "tests/state/state_machine.h"

namespace {

using session_bench::Clock;
using session_bench::kFrameMs;
using session_bench::median;
using session_bench::ms_since;

CPUState s_cpu;
volatile uint32_t s_sink;

void line(const char* what, double value, const char* unit, double goal) {
  std::printf("  %-62s %9.6f %-9s goal <= %-5g %s\n", what, value, unit, goal, bench_mark(what, value, unit, true, goal));
}

// ---- the demo's frame ---------------------------------------------------------------

struct FrameTimes {
  Clock::time_point last{};
  std::vector<double> ms;
};

void stamp(uint32_t vblank, void* context) {
  FrameTimes& t = *static_cast<FrameTimes*>(context);
  const auto now = Clock::now();
  if (vblank > 60) t.ms.push_back(std::chrono::duration<double, std::milli>(now - t.last).count());
  t.last = now;
}

// ---- two sessions on loopback -----------------------------------------------------------

struct Pair {
  RnetSession* s[2] = {};
  bool ok = session_bench::pair_connect(s, 0x5E551011u, 2, 5000);
  ~Pair() {
    rnet_session_destroy(s[0]);
    rnet_session_destroy(s[1]);
  }
  // One tick on both sides: pumps and admits until both admitted it, then
  // each side's frame commit and the advance. False when it never came.
  bool tick() {
    bool done[2] = {false, false};
    for (int round = 0; round < 100000 && !(done[0] && done[1]); ++round) {
      for (int i = 0; i < 2; ++i) {
        rnet_session_pump(s[i]);
        if (!done[i]) done[i] = rnet_session_try_admit(s[i], rnet_session_sim_tick(s[i])) != 0;
      }
    }
    if (!done[0] || !done[1]) return false;
    for (RnetSession* one : s) {
      const uint32_t t = rnet_session_sim_tick(one);
      rnet_session_send_rb_frame_commit(one, t, netplay_master_digest(&s_cpu));
      rnet_session_advance(one);
    }
    return true;
  }
};

}  // namespace

int main() {
  std::string err;
  if (!state_machine::boot_demo(&s_cpu, false, &err)) {
    std::fprintf(stderr, "netplay_bench: %s\n", err.c_str());
    return 1;
  }
  FrameTimes frames;
  state_machine::Script script;
  script.each_vblank = stamp;
  script.context = &frames;
  script.end_at_vblank = 361;
  state_machine::run(&s_cpu, &script);
  const double frame_ms = median(frames.ms);
  const double cycles_per_frame = g_psx_vblank_cycles ? double(g_psx_vblank_cycles) : 564480.0;

  Pair pair;
  if (!pair.ok) {
    std::fprintf(stderr, "netplay_bench: the two sessions did not link\n");
    return 1;
  }
  std::vector<double> ticks;
  for (int i = 0; i < 20; ++i) pair.tick();  // past the delay prefix
  for (int i = 0; i < 301; ++i) {
    const auto t0 = Clock::now();
    if (!pair.tick()) {
      std::fprintf(stderr, "netplay_bench: a tick was never admitted\n");
      return 1;
    }
    ticks.push_back(ms_since(t0));
  }
  const double tick_ms = median(ticks);

  std::vector<double> pumps;
  constexpr int kCalls = 100000;
  for (int r = 0; r < 21; ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) psx_netplay_pump();
    pumps.push_back(ms_since(t0) / kCalls);
  }
  const double pump_ms = median(pumps);
  const double cycles_ms = frame_ms * 65536.0 / cycles_per_frame;

  std::printf("a delay-sync match's tick on loopback (medians)\n");
  line("2-peer tick (pumps, admits, frame commits), of a 60 Hz frame", tick_ms / kFrameMs, "frame", 0.1);
  std::printf("  %-62s %8.4f ms    the interpreter's demo frame %.4f ms\n", "2-peer tick", tick_ms, frame_ms);
  line("psx_netplay_pump without a match, x the interpreter's 65,536 cycles", pump_ms / cycles_ms, "x cycles",
       0.001);
  std::printf("  %-62s %8.6f ms    65,536 cycles %.4f ms\n", "idle pump", pump_ms, cycles_ms);
  state_machine::machine_release();
  return 0;
}
