// Frame pacing and the render-pass journal.
//
// The pacer runs 600 frames at 60 Hz on the real host clock with a frame's
// worth of varying work in front of each wait; it prints the 99th
// percentile of |wake - deadline| as a fraction of the period (goal
// <= 0.06) and the process's CPU time as a fraction of wall time (goal
// <= 0.1), with the machine's load, since a busy machine delays wake-ups.
// The journal rolls back a full-VRAM entry (1 MiB) against a plain 1 MiB
// memcpy (goal <= 1.5x). The dynamic-resolution controller takes a
// simulated host's samples (a load that moves around the budget, so windows
// close, steps are taken and judged); one call's time is printed as a
// fraction of a 60 Hz frame (goal < 1e-4).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "platform/plat_time.h"
#include "render/enhance/dynres.h"
#include "render/enhance/dynres_rt.h"
#include "render/enhance/frame_pacing.h"
#include "render/enhance/render_pass_journal.h"

namespace {

std::string machine_load() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(f >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen + " (1, 5, 15 min)";
}

double cpu_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// A frame's guest work, which the wait follows: a few milliseconds of
// arithmetic that varies from frame to frame.
volatile uint64_t g_sink;
void frame_work(int frame) {
  uint64_t until = plat_mono_ns() + uint64_t(1 + frame % 4) * 1000000u;
  uint64_t x = uint64_t(frame);
  while (plat_mono_ns() < until)
    for (int i = 0; i < 1000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  g_sink = x;
}

void bench_pacer() {
  const int frames = 600;
  const double period_ms = 1000.0 / 60.0;
  const double period_ns = period_ms * 1e6;
  FramePacer pacer = {};
  frame_pacer_wait(&pacer, period_ms);  // starts the cadence
  std::vector<double> error;
  error.reserve(frames);
  double wall0 = double(plat_mono_ns()), cpu0 = cpu_seconds(), work_cpu = 0;
  for (int i = 0; i < frames; ++i) {
    double w0 = cpu_seconds();
    frame_work(i);
    work_cpu += cpu_seconds() - w0;
    uint64_t deadline = pacer.deadline;
    frame_pacer_wait(&pacer, period_ms);
    uint64_t woke = plat_mono_ns();
    error.push_back(woke > deadline ? double(woke - deadline) : double(deadline - woke));
  }
  double wall = (double(plat_mono_ns()) - wall0) / 1e9;
  double pacer_cpu = cpu_seconds() - cpu0 - work_cpu;
  std::sort(error.begin(), error.end());
  double p99 = error[size_t(frames * 0.99)] / period_ns;
  double p50 = error[frames / 2] / period_ns;
  double cpu = pacer_cpu / wall;
  std::printf("machine load %s\n", machine_load().c_str());
  std::printf("frame pacer, %d frames at 60 Hz: |wake - deadline| p50 %.4f, p99 %.4f of a period (%.1f us) "
              "(goal <= 0.06)%s\n",
              frames, p50, p99, p99 * period_ns / 1000, bench_mark("frame pacer, p99 wake-up error", p99, "of a period", true, 0.06));
  std::printf("frame pacer CPU time: %.3f of wall time, the frames' work left out (goal <= 0.1)%s\n", cpu,
              bench_mark("frame pacer CPU time", cpu, "of wall time", true, 0.1));
  std::printf("frame pacer: %d frames took %.3f s (%.3f s expected)\n", frames, wall, frames * period_ms / 1000);
}

template <class F>
double best_ns(int reps, F&& f) {
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    uint64_t t0 = plat_mono_ns();
    f();
    best = std::min(best, double(plat_mono_ns() - t0));
  }
  return best;
}

void bench_journal() {
  const int w = kRenderPassVramWidth, h = kRenderPassVramHeight;
  std::vector<uint16_t> vram(size_t(w) * h), other(vram.size());
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
  RenderPassJournal j = {};
  if (render_pass_journal_add(&j, vram.data(), w, 0, 0, w, h) != 0) {
    std::printf("render-pass journal: the full-VRAM entry was refused\n");
    return;
  }
  const int inner = 16;
  double rollback = best_ns(30, [&] {
    for (int k = 0; k < inner; ++k) {
      j.count = 1;
      render_pass_journal_rollback(&j, vram.data(), w);
    }
  });
  double copy = best_ns(30, [&] {
    for (int k = 0; k < inner; ++k) {
      std::memcpy(other.data(), vram.data(), vram.size() * sizeof(uint16_t));
      g_sink = other[size_t(k) * 4099 % other.size()];
    }
  });
  double ratio = rollback / copy;
  std::printf("render-pass journal: rollback of a full-VRAM entry %.1f us, 1 MiB memcpy %.1f us: %.2fx (goal <= 1.5x)%s\n",
              rollback / inner / 1000, copy / inner / 1000, ratio, bench_mark("render-pass journal, full-VRAM rollback", ratio, "x memcpy", true, 1.5));
  render_pass_journal_free(&j);
}

// A host's demand moving between heavy and light every half minute of
// 60 Hz samples, with a little ripple.
std::vector<double> demand_trace(int samples) {
  std::vector<double> demand(static_cast<size_t>(samples));
  // Unsigned: the ripple's product passes the int range within the trace.
  for (int i = 0; i < samples; ++i)
    demand[size_t(i)] = ((i / 1800) % 2 ? 0.45 : 1.3) + 0.02 * double((unsigned(i) * 7919u) % 11u);
  return demand;
}

void bench_dynres() {
  const int samples = 1 << 20;
  const double period = 1.0 / 60.0;
  // A host whose cost follows the area model, its demand moving between
  // heavy and light every half minute, with an invalid tick now and then.
  const std::vector<double> demand = demand_trace(samples);
  DynresState s;
  uint64_t levels = 0;
  double per_call = best_ns(5, [&] {
    dynres_init(&s, nullptr, 1, 8, 8);
    double now = 0;
    int level = 8;
    for (int i = 0; i < samples; ++i) {
      const double load = demand[size_t(i)] * (level * level / 64.0 * 0.6 + 0.4);
      const DynresSample smp{period, std::max(period, load * period), load * period, (i % 5000) == 0};
      now += smp.elapsed_s;
      level = dynres_sample(&s, now, &smp);
      levels += unsigned(level);
    }
  }) / samples;
  g_sink = levels;
  const double fraction = per_call / (period * 1e9);
  std::printf("dynamic resolution: dynres_sample with its host %.1f ns a call, %.2e of a 60 Hz frame (goal < 1e-4)%s "
              "[%llu down, %llu up, %llu undone]\n",
              per_call, fraction, bench_mark("dynamic resolution, dynres_sample", fraction, "of a 60 Hz frame", true, 1e-4), (unsigned long long)s.downs,
              (unsigned long long)s.ups, (unsigned long long)s.undos);
}

void bench_dynrt() {
  const int samples = 1 << 20;
  const double period = 1.0 / 60.0;
  // The render thread's cost follows the area model; its demand moves
  // between heavy and light every half minute, with some backpressure and
  // an invalid tick now and then.
  const std::vector<double> demand = demand_trace(samples);
  DynrtState s;
  uint64_t levels = 0;
  double per_call = best_ns(5, [&] {
    dynrt_init(&s, nullptr, 1, 8, 8);
    double now = 0;
    int level = 8;
    for (int i = 0; i < samples; ++i) {
      const double load = demand[size_t(i)] * (level * level / 64.0 * 0.8 + 0.2);
      const double bp = load > 1.0 ? (load - 1.0) * period : 0.0;
      const DynrtSample smp{period, period + bp, 1, load * period, bp, (i % 5000) == 0, 0, 1, 1};
      now += smp.elapsed_s;
      level = dynrt_sample(&s, now, &smp);
      levels += unsigned(level);
    }
  }) / samples;
  g_sink = levels;
  const double fraction = per_call / (period * 1e9);
  std::printf("dynamic resolution: dynrt_sample with its host %.1f ns a call, %.2e of a 60 Hz frame (goal < 1e-4)%s "
              "[%llu down, %llu up, %llu undone, %llu fast]\n",
              per_call, fraction, bench_mark("dynamic resolution, dynrt_sample", fraction, "of a 60 Hz frame", true, 1e-4), (unsigned long long)s.downs,
              (unsigned long long)s.ups, (unsigned long long)s.undos, (unsigned long long)s.fast_downs);
}

}  // namespace

int main() {
  bench_dynres();
  bench_dynrt();
  bench_journal();
  bench_pacer();
  return 0;
}
