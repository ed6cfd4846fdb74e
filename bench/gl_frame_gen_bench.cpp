// Frame generation's capture on the render thread: the render thread's
// cost per game frame (the larger of its CPU and GPU time, as its frame
// timing measures it) for the game-like GP0 frame with frame generation on
// (every command also captured) beside the same frames with it off, in the
// same run (goal: at most 1.1 x). The frames present nothing, so nothing
// is generated: the figure is the capture's own cost.
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"
#include "bench/gl_bench_frame.h"
#include "bench/gp0_frame.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

void BM_RthCapture(benchmark::State& state) {
  const int capture = int(state.range(0));
  const Gp0Frame f = gp0_game_frame(1);
  if (!gl_bench_up(1)) {
    state.SkipWithError("no OpenGL 3.3 context");
    return;
  }
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  gl_renderer_set_frame_generation(capture);
  if (!gl_renderer_render_thread_start(2)) {
    state.SkipWithError("the render thread did not start");
    return;
  }
  gl_renderer_render_thread_measure(1);
  GlRthCosts c0{}, c1{};
  for (int i = 0; i < 4; ++i) {  // warm: the lists reach their size
    gp0_feed_nodes(f, [](const uint32_t* w, size_t n) { gpu_write_gp0_block(w, n, 0xFFFFFFFFu); });
    gl_renderer_render_thread_frame_boundary();
  }
  rt_drain();
  gl_renderer_render_thread_costs(&c0);
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      gp0_feed_nodes(f, [](const uint32_t* w, size_t n) { gpu_write_gp0_block(w, n, 0xFFFFFFFFu); });
      gl_renderer_render_thread_frame_boundary();
    }
    rt_drain();
  }
  gl_renderer_render_thread_costs(&c1);
  gl_renderer_render_thread_measure(0);
  gl_renderer_render_thread_stop();
  gl_renderer_set_frame_generation(0);
  gl_renderer_shutdown();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  const double frames = double(c1.frames - c0.frames), secs = double(c1.cost_ns - c0.cost_ns) * 1e-9;
  state.counters["rt_fps"] = secs > 0 ? frames / secs : 0;
  state.counters["rt_ms"] = frames > 0 ? secs * 1e3 / frames : 0;
}
BENCHMARK(BM_RthCapture)->ArgNames({"capture"})->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

const int k_figures = bench_figure({"render thread per game frame with frame generation's capture", "x without",
                                    "BM_RthCapture/capture:1/iterations:8", "BM_RthCapture/capture:0/iterations:8",
                                    "capture off", "rt_fps", "BM_RthCapture/capture:0/iterations:8", 1.1, true});

}  // namespace
