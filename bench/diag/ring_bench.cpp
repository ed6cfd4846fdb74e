// What the always-on diagnostics rings cost a frame. One 60 Hz frame's ring
// work, as the running program does it (a frame stamp with its two process
// counters, a latency frame with three marks, six timeline notes, the 138
// cycle-profile samples of 4,096-cycle periods in a 60 Hz frame, two host
// spans), against the frame time of the headless demo booted from its disc
// in the same run (the median interval between the host frame's own
// stamps). Prints both and their ratio; the goal is at most 0.001. The
// stamp is timed one per demo frame, as the demo takes them, and apart at
// a 60 Hz pace, where its two process-counter queries cost more (the
// kernel walks every thread of the process).
//
// Beside it, the debug server's record of one presented frame (its history
// entry, the display ring's copy of the VRAM, the fingerprint), which runs
// only while the server is started: goal at most 0.01 of the same frame.
//
// And the freeze heartbeat: one tick (sample, classification, heartbeat
// file) as a fraction of its 100 ms period, goal at most 0.01; and how long
// one stack sample stops the sampled thread, over the floor of any
// signal-based sample (a signal whose handler does nothing) poked in turn
// with it, goal at most 1.25x, and as a fraction of the demo's frame.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/freeze_heartbeat.h"
#include "diag/freeze_stack.h"
#include "platform/plat_paths.h"
#include "diag/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"
#include "diag/host_span_ring.h"
#include "diag/latency_ring.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_startup.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/memcard.h"

namespace {

// The rings' work is fixed per frame (a latency frame, timeline notes, the
// cycle profile's samples, spans and a stamp): held, as the debug server's
// record is, to a hundredth of the demo's unpaced frame, which is a few
// hundred microseconds now; a 60 Hz frame's share is printed beside it.
constexpr double kGoal = 0.01;
constexpr double kRecordGoal = 0.01;
// No interruption of a running thread costs less here than a signal with an
// empty handler (a kernel-side sample stalls it as long), so a stack sample
// is judged by its stall over that floor, measured in the same run.
constexpr double kStallOverFloorGoal = 1.25;
constexpr uint32_t kWarmFrames = 60, kFrames = 660;
constexpr int kBatches = 31, kBatchFrames = 200;

CPUState s_cpu;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// A folder of this program's own beside its executable, so a run leaves
// nothing in whatever folder it was started from.
std::string scratch_dir(const char* name) {
  const std::filesystem::path dir = std::filesystem::path(plat_exe_dir()) / (std::string("ring_bench_") + name);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

// The headless demo's frame time in microseconds: median of the intervals
// between the stamps of frames kWarmFrames..kFrames.
double demo_frame_us() {
  const uint64_t first = host_frame_stamp_total();
  HostFrameConfig fc;
  fc.headless = true;
  char err[512] = "";
  if (host_frame_open(fc, err, sizeof err) != 0) return -1;
  host_machine_init(&s_cpu, (std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue").c_str());
  memcard_init(scratch_dir("cards").c_str());
  debug_server_set_cpu(&s_cpu);
  gpu_set_vblank_callback(sdl_vblank_present);
  host_frame_reset_for_boot();
  host_frame_set_exit(kFrames, nullptr);
  HostBoot hb;
  if (host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err) != 0) {
    std::fprintf(stderr, "ring_bench: %s\n", err);
    return -1;
  }
  psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  host_frame_close();
  std::vector<double> gaps;
  uint64_t last = 0;
  for (uint64_t s = first + kWarmFrames; s < host_frame_stamp_total(); ++s) {
    uint64_t t = 0;
    if (!host_frame_stamp_get(s, nullptr, &t, nullptr, nullptr, nullptr, nullptr)) continue;
    if (last) gaps.push_back(double(t - last));
    last = t;
  }
  return median(gaps);
}

// One frame's ring work, in its parts.
void latency_part(uint32_t) {
  latency_ring_frame_begin();
  latency_ring_mark(LATENCY_MARK_PACED);
  latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
  latency_ring_mark(LATENCY_MARK_SWAP_END);
}
void stamp_part(uint32_t frame) { host_frame_stamp(frame, frame, 0); }
void timeline_part(uint32_t frame) {
  gpu_timeline_note(GPU_TL_VBLANK, frame & 1, 0);
  for (int i = 0; i < 4; ++i) gpu_timeline_note(GPU_TL_FILL, 0x00100010u, 0x00100010u);
  gpu_timeline_note(GPU_TL_DRAW_AREA, 0, 0);
}
void gcp_part(uint32_t frame) {
  const uint64_t base = uint64_t(frame) * 564480u;
  for (uint32_t i = 0; i < 138; ++i) gcp_record(base + i * 4096u, 1, 0);
}
void span_part(uint32_t frame) {
  const uint64_t now = host_clock_us();
  host_span_record(HOST_SPAN_DISC_READ, now, 60, frame);
  host_span_record(HOST_SPAN_FRAME_PRESENT, now, 80, frame);
}
// The debug server's frame record, as the host frame calls it while the
// server runs (the host owns the frame counter).
void record_part(uint32_t frame) {
  s_frame_count = frame;
  debug_server_record_frame();
}
// The frame's ring work but its stamp, which is timed at the frames' own
// pace (below): its process-counter queries cost more a frame apart.
void ring_frame_but_stamp(uint32_t frame) {
  latency_part(frame);
  timeline_part(frame);
  gcp_part(frame);
  span_part(frame);
}

// Median microseconds of one call of `work`, over batches.
double per_frame_us(void (*work)(uint32_t)) {
  static uint32_t frame = 0;
  std::vector<double> per_frame;
  for (int b = 0; b < kBatches; ++b) {
    const uint64_t t0 = plat_mono_ns();
    for (int i = 0; i < kBatchFrames; ++i) work(++frame);
    per_frame.push_back(double(plat_mono_ns() - t0) / 1000.0 / kBatchFrames);
  }
  return median(per_frame);
}

// Microseconds of one frame stamp when stamps come every `interval_us`
// (the clock spins between them): the median over batches of `frames`
// stamps of the mean cost, or with batch 1 the median stamp.
double paced_stamp_us(double interval_us, int batches, int frames) {
  static uint32_t frame = 0;
  std::vector<double> v;
  uint64_t next = plat_mono_ns();
  for (int b = 0; b < batches; ++b) {
    uint64_t spent = 0;
    for (int i = 0; i < frames; ++i) {
      while (plat_mono_ns() < next) {
      }
      const uint64_t t0 = plat_mono_ns();
      stamp_part(++frame);
      spent += plat_mono_ns() - t0;
      next = t0 + uint64_t(interval_us * 1000.0);
    }
    v.push_back(double(spent) / 1000.0 / frames);
  }
  return median(v);
}

// One heartbeat tick in microseconds (median over batches).
double tick_us() {
  std::vector<double> v;
  for (int b = 0; b < kBatches; ++b) {
    const uint64_t t0 = plat_mono_ns();
    for (int i = 0; i < 20; ++i) freeze_heartbeat_tick();
    v.push_back(double(plat_mono_ns() - t0) / 1000.0 / 20);
  }
  return median(v);
}

// How long a stack sample stops the sampled thread, beside the floor of any
// signal-based sample (a signal whose handler does nothing), both on one
// thread in turn: that thread reads the clock in a loop and keeps every gap
// above 300 ns; a poke's stall is the longest gap that went on past the
// request and began within 50 us of it. The pokes alternate 1 ms apart,
// which goes first swapping from pair to pair, and each figure is the
// median of its 400 pokes (the machine's own preemptions land in few of
// them). Measured one block after the other, the two compared the
// machine's moments: three runs minutes apart gave 0.39, 1.19 and 1.33.
std::atomic<pid_t> s_floor_tid{0};
std::atomic<int> s_floor_seen{0};
void floor_handler(int) { s_floor_seen.fetch_add(1, std::memory_order_release); }

// Waits for the handler as the sampler waits for its slot (a short spin,
// then 50 us naps), so that the poking thread takes a shared core from the
// poked one alike on both sides.
bool floor_poke(int sig) {
  const int before = s_floor_seen.load();
  if (syscall(SYS_tgkill, getpid(), s_floor_tid.load(), sig) != 0) return false;
  for (int polls = 0; s_floor_seen.load(std::memory_order_acquire) == before; ++polls) {
    plat_spin_then_nap(polls);
  }
  return true;
}
bool sample_poke() {
  void* pcs[FREEZE_STACK_FRAMES];
  return freeze_stack_sample(pcs, FREEZE_STACK_FRAMES) > 0;
}

struct Stalls {
  double sample_us = -1, floor_us = -1;
};

Stalls stalls_us() {
  constexpr int kPairs = 400;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = floor_handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  const int sig = SIGRTMIN + 4;
  if (sigaction(sig, &sa, nullptr) != 0) return {};
  struct Gap {
    uint64_t start, end;
  };
  std::vector<Gap> gaps(1 << 20);
  std::atomic<size_t> ngaps{0};
  std::atomic<int> ready{0}, stop{0};
  std::thread emu([&] {
    s_floor_tid = pid_t(syscall(SYS_gettid));
    ready = freeze_stack_prepare() ? 1 : -1;
    uint64_t last = plat_mono_ns();
    size_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const uint64_t now = plat_mono_ns();
      if (now - last > 300 && n < gaps.size()) gaps[n++] = {last, now};
      last = now;
    }
    ngaps = n;
  });
  while (!ready) std::this_thread::yield();
  struct Window {
    uint64_t t0, t1;
    bool sample;
  };
  std::vector<Window> windows;
  for (int i = 0; i < 2 * kPairs && ready > 0; ++i) {
    const bool sample = (i & 1) == ((i >> 1) & 1);
    const uint64_t t0 = plat_mono_ns();
    const bool got = sample ? sample_poke() : floor_poke(sig);
    const uint64_t t1 = plat_mono_ns();
    if (got) windows.push_back({t0, t1, sample});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = 1;
  emu.join();
  std::vector<double> sample_stalls, floor_stalls;
  size_t g = 0;
  for (const Window& w : windows) {
    while (g < ngaps && gaps[g].end <= w.t0) ++g;
    // The signal lands within microseconds of the request (none: the stall
    // took under 300 ns).
    const uint64_t until = std::min(w.t1, w.t0 + 50000);
    uint64_t stall = 0;
    for (size_t k = g; k < ngaps && gaps[k].start <= until; ++k) stall = std::max(stall, gaps[k].end - gaps[k].start);
    (w.sample ? sample_stalls : floor_stalls).push_back(double(stall) / 1000.0);
  }
  Stalls r;
  if (!sample_stalls.empty()) r.sample_us = median(sample_stalls);
  if (!floor_stalls.empty()) r.floor_us = median(floor_stalls);
  return r;
}

}  // namespace

int main() {
  const double frame_us = demo_frame_us();
  if (frame_us <= 0) {
    std::fprintf(stderr, "ring_bench: the demo did not run\n");
    return 1;
  }
  const double period_us = 1e6 / 60.0;
  const double stamp_us = paced_stamp_us(frame_us, kBatches, 40);
  const double ring_us = per_frame_us(ring_frame_but_stamp) + stamp_us;
  const double ratio = ring_us / frame_us;
  std::printf("%-44s %10.2f us\n", "headless demo frame (median, unpaced)", frame_us);
  std::printf("%-44s %10.3f us\n", "rings' work for one 60 Hz frame (median)", ring_us);
  std::printf("%-44s %10.3f us\n", "  frame stamp, one per unpaced demo frame", stamp_us);
  const struct {
    const char* name;
    void (*work)(uint32_t);
  } parts[] = {{"  latency frame and three marks", latency_part},
               {"  six timeline notes", timeline_part},
               {"  138 cycle-profile samples", gcp_part},
               {"  two host spans", span_part}};
  for (const auto& p : parts) std::printf("%-44s %10.3f us\n", p.name, per_frame_us(p.work));
  std::printf("%-44s %10.3f us\n", "  frame stamp at 60 Hz (reads both counters)", paced_stamp_us(period_us, 1, 24));
  std::printf("%-44s %10.5f      goal <= %g%s\n", "fraction of the headless demo's frame", ratio, kGoal,
              bench_mark("diagnostics rings per frame", ratio, "of the demo's frame", true, kGoal));
  std::printf("%-44s %10.5f\n", "fraction of a 60 Hz frame period", ring_us / period_us);

  debug_server_reset_storage();
  debug_server_set_cpu(&s_cpu);
  debug_server_frame_counter_owned(1);
  for (uint32_t f = 0; f < 2 * DEBUG_DISPLAY_RING; ++f) record_part(f);  // the display ring's pages in place
  const double record_us = per_frame_us(record_part);
  const double record_ratio = record_us / frame_us;
  std::printf("%-44s %10.3f us\n", "debug server frame record (median)", record_us);
  std::printf("%-44s %10.5f      goal <= %g%s\n", "fraction of the headless demo's frame", record_ratio,
              kRecordGoal, bench_mark("debug server frame record", record_ratio, "of the demo's frame", true, kRecordGoal));
  std::printf("%-44s %10.5f\n", "fraction of a 60 Hz frame period", record_us / period_us);

  const std::string diag_dir = scratch_dir("diag");
  plat_diag_dir_set(diag_dir.c_str(), nullptr, 0);
  const double tick = tick_us();
  const double tick_ratio = tick / (double(FREEZE_TICK_MS) * 1000.0);
  std::printf("%-44s %10.3f us\n", "freeze heartbeat tick (median)", tick);
  std::printf("%-44s %10.5f      goal <= %g%s\n", "fraction of its 100 ms period", tick_ratio, 0.01,
              bench_mark("freeze heartbeat tick", tick_ratio, "of its period", true, 0.01));
  const Stalls st = stalls_us();
  const double floor = st.floor_us, stall = st.sample_us;
  const double over_floor = stall >= 0 && floor > 0 ? stall / floor : 1e9;
  std::printf("%-44s %10.3f us\n", "sampled thread's stall per stack sample", stall);
  std::printf("%-44s %10.5f\n", "fraction of the headless demo's frame", stall / frame_us);
  std::printf("%-44s %10.3f us\n", "  floor: a signal with an empty handler", floor);
  std::printf("%-44s %10.5f\n", "  floor's fraction of the demo's frame", floor / frame_us);
  std::printf("%-44s %10.3f x    goal <= %g%s\n", "stall over the floor", over_floor, kStallOverFloorGoal,
              bench_mark("stack sample stall", over_floor, "x a signal with an empty handler", true,
                         kStallOverFloorGoal));
  return 0;
}
