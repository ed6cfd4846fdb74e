// Frame generation's capture on the render thread: the render thread's
// cost per game frame (the larger of its CPU and GPU time, as its frame
// timing measures it) for the game-like GP0 frame with frame generation on
// (every command also captured) over the same frames with it off (goal: at
// most 1.1 x).
//
// The frames are drawn into two display buffers in turn, as a game
// double-buffers. Each side's first frames are presented, which tells the
// capture the two buffers; the timed frames then present nothing, and the
// capture closes a list at every switch of buffer, as it does in play.
// Frames that never present would time no capture at all (with no display
// buffer known, nothing captured is ever replayed), and a present on a
// software GL waits there for the frame's rasterisation, which would time
// the GL's drawing on both sides instead of the capture. Nothing is
// generated: the difference is the capture's own cost.
//
// The two sides run in turn, round by round, the first of the two
// alternating, on one renderer and one render thread (two benchmarks run
// one after the other compare the moments they ran in, and one round of a
// busy machine moves by more than the goal's margin). "x_on" is the median
// of the rounds' cost ratios (on over off); "x_on_cpu" and "x_on_gpu" the
// same of the CPU and the GPU part alone. "off_over_on" is the inverse the
// figure reads (a rate, as a cost figure's counter is).
//
// The frame timing's CPU part is the render thread's time in the frame
// less its idle waits, so it also holds any wait inside the GL. "x_on_run"
// is the median ratio of the time the render thread actually ran on a CPU
// (its schedstat: the executor, the capture and the GL's own work on that
// thread), "off_run_ms" and "on_run_ms" that time a frame.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/gl_bench_frame.h"
#include "bench/gp0_frame.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

// The frame drawn into the display buffer at (0, y): its drawing area,
// offset and clear moved there.
Gp0Frame frame_at(const Gp0Frame& f, int y) {
  Gp0Frame g = f;
  g.frame[0] = 0xE3000000u | uint32_t(y) << 10;
  g.frame[1] = 0xE4000000u | uint32_t(y + 239) << 10 | 319u;
  g.frame[2] = 0xE5000000u | uint32_t(y) << 11;
  g.frame[7] = uint32_t(y) << 16;
  return g;
}

// One game frame into buffer k (of two), presented or not.
void frame(const Gp0Frame* buffers, int k, bool present) {
  gp0_feed_nodes(buffers[k], [](const uint32_t* w, size_t n) { gpu_write_gp0_block(w, n, 0xFFFFFFFFu); });
  if (present) gl_renderer_present_vram(0, 240 * k, 320, 240, 0, 0);
  gl_renderer_render_thread_frame_boundary();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The render thread's task file in /proc, found by its name ("" if none).
std::string render_task() {
  std::string found;
  DIR* d = opendir("/proc/self/task");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    char name[32] = {};
    if (FILE* f = std::fopen((task + "/comm").c_str(), "r")) {
      if (!std::fgets(name, sizeof name, f)) name[0] = 0;
      std::fclose(f);
    }
    if (std::strcmp(name, "render\n") == 0) found = task;
  }
  closedir(d);
  return found;
}

// Nanoseconds the task has run on a CPU: the first field of its schedstat.
double ran_ns(const std::string& task) {
  unsigned long long ns = 0;
  if (FILE* f = std::fopen((task + "/schedstat").c_str(), "r")) {
    if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
    std::fclose(f);
  }
  return double(ns);
}

struct SideCost {
  double cost_ms, cpu_ms, gpu_ms, ran_ms;
};

// One side's batch: its switch set (the switch takes the context until the
// next frame boundary, which leaves no query of the other side pending),
// four presented frames to learn the buffers and settle the lists, then
// eight timed.
SideCost side_batch(const Gp0Frame* buffers, int capture, std::string& task) {
  gl_renderer_set_frame_generation(capture);
  for (int i = 0; i < 4; ++i) frame(buffers, i & 1, true);
  rt_drain();
  if (task.empty()) task = render_task();  // named once it runs
  GlRthCosts c0{}, c1{};
  gl_renderer_render_thread_costs(&c0);
  const double r0 = ran_ns(task);
  for (int i = 0; i < 8; ++i) frame(buffers, i & 1, false);
  rt_drain();
  const double r1 = ran_ns(task);
  gl_renderer_render_thread_costs(&c1);
  const double frames = double(c1.frames - c0.frames), gf = double(c1.gpu_frames - c0.gpu_frames);
  return SideCost{frames > 0 ? double(c1.cost_ns - c0.cost_ns) * 1e-6 / frames : 0,
                  frames > 0 ? double(c1.cpu_ns - c0.cpu_ns) * 1e-6 / frames : 0,
                  gf > 0 ? double(c1.gpu_ns - c0.gpu_ns) * 1e-6 / gf : 0, (r1 - r0) * 1e-6 / 8};
}

void BM_RthCapture(benchmark::State& state) {
  const Gp0Frame f = gp0_game_frame(1);
  const Gp0Frame buffers[2] = {frame_at(f, 0), frame_at(f, 240)};
  if (!gl_bench_up(1)) {
    state.SkipWithError("no OpenGL 3.3 context");
    return;
  }
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  if (!gl_renderer_render_thread_start(2)) {
    state.SkipWithError("the render thread did not start");
    return;
  }
  gl_renderer_render_thread_measure(1);
  std::string task;
  std::vector<double> x, x_cpu, x_gpu, x_ran, off_ms, on_ms, off_run, on_run;
  int round = 0;
  for (auto _ : state) {
    SideCost side[2]{};
    for (int turn = 0; turn < 2; ++turn) {
      const int capture = (round & 1) ? 1 - turn : turn;
      side[capture] = side_batch(buffers, capture, task);
    }
    ++round;
    off_ms.push_back(side[0].cost_ms);
    on_ms.push_back(side[1].cost_ms);
    off_run.push_back(side[0].ran_ms);
    on_run.push_back(side[1].ran_ms);
    if (side[0].cost_ms > 0) x.push_back(side[1].cost_ms / side[0].cost_ms);
    if (side[0].cpu_ms > 0) x_cpu.push_back(side[1].cpu_ms / side[0].cpu_ms);
    if (side[0].gpu_ms > 0) x_gpu.push_back(side[1].gpu_ms / side[0].gpu_ms);
    if (side[0].ran_ms > 0) x_ran.push_back(side[1].ran_ms / side[0].ran_ms);
  }
  gl_renderer_render_thread_measure(0);
  gl_renderer_render_thread_stop();
  gl_renderer_set_frame_generation(0);
  gl_renderer_shutdown();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  const double m = median(x);
  state.counters["x_on"] = m;
  state.counters["off_over_on"] = m > 0 ? 1 / m : 0;
  state.counters["x_on_cpu"] = median(x_cpu);
  state.counters["x_on_gpu"] = median(x_gpu);
  state.counters["x_on_run"] = median(x_ran);
  state.counters["off_ms"] = median(off_ms);
  state.counters["on_ms"] = median(on_ms);
  state.counters["off_run_ms"] = median(off_run);
  state.counters["on_run_ms"] = median(on_run);
}
BENCHMARK(BM_RthCapture)->Iterations(15)->Unit(benchmark::kMillisecond);

const int k_figures = bench_figure({"render thread per game frame with frame generation's capture", "x without",
                                    "BM_RthCapture/iterations:15", nullptr, "capture off", "off_over_on", nullptr,
                                    1.1, true});

}  // namespace
