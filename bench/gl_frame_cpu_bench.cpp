// The game-like GP0 frame through the OpenGL renderer alone, timed by the
// processor time it takes rather than the clock: "main_ms" is the drawing
// thread's per frame (our batching and the GL's binning), "cpu_ms" the
// whole process's (llvmpipe's rasteriser threads too). On a machine shared
// with other work these move far less than frames per second do, so they
// show what a change to the renderer costs or saves. Scale 1 and 4, as
// drawn and in runs, as in gl_draw_bench.cpp.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/gl_bench_frame.h"
#include "bench/gp0_frame.h"
#include "platform/plat_time.h"
#include "runtime/gpu/gpu_render.h"

namespace {

constexpr int kFrames = 10;  // timed frames per iteration

void BM_GlFrameCpu(benchmark::State& state) {
  const int scale = int(state.range(0));
  const bool runs = state.range(1) != 0;
  const Gp0Frame f = gp0_game_frame(1);
  const std::vector<uint32_t> frame = runs ? gl_bench_in_runs(f.frame) : f.frame;
  if (!gl_bench_up(scale)) {
    state.SkipWithError("no OpenGL 3.3 context at this scale");
    return;
  }
  gr_set_scale(1);
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  // The first frame compiles llvmpipe's shader variants: not timed.
  for (uint32_t w : frame) gpu_write_gp0(w);
  gl_renderer_flush_cpu_uploads();
  glFinish();
  const uint64_t main0 = plat_thread_cpu_ns(), all0 = plat_process_cpu_ns();
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      for (uint32_t w : frame) gpu_write_gp0(w);
      gl_renderer_flush_cpu_uploads();
      glFinish();
    }
  }
  const double frames = double(kFrames) * double(state.iterations());
  state.counters["main_ms"] = double(plat_thread_cpu_ns() - main0) / 1e6 / frames;
  state.counters["cpu_ms"] = double(plat_process_cpu_ns() - all0) / 1e6 / frames;
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gl_renderer_shutdown();
  gpu_init();
}
BENCHMARK(BM_GlFrameCpu)->Apply(gl_bench_cases);

}  // namespace
