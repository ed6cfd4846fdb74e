// What native-wide surfaces and high-resolution window tiles cost on
// OpenGL: the game-like GP0 frame in runs of one kind at internal scale 4,
// (0) on the full surface, (1) with a native-wide target current and wide
// fast off, so every batch is drawn a second time, and (2) in window mode,
// where the displayed columns are drawn again into a tile. Frames per
// second ("fps"), batches queued per frame ("queued") and batches redrawn
// into a native-wide surface per frame ("wide"), glFinish after every
// frame; figures: modes 1 and 2 beside mode 0 in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "bench/bench_figures.h"
#include "bench/gl_bench_frame.h"
#include "bench/gp0_frame.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

void BM_GlWideFrame(benchmark::State& state) {
  const int mode = int(state.range(0));
  const Gp0Frame f = gp0_game_frame(1);
  const std::vector<uint32_t> frame = gl_bench_in_runs(f.frame);
  if (mode == 2) setenv("PSX_GL_HIRES_WINDOW", "1", 1);
  const bool up = gl_bench_up(4);
  unsetenv("PSX_GL_HIRES_WINDOW");
  if (!up || (mode == 2 && !s_hiw)) {
    state.SkipWithError("no OpenGL 3.3 context at 4x");
    return;
  }
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  if (mode == 1) {
    // The GPU core drives the wide surfaces in its native-wide mode, and
    // only for a scene it shows wide: a 320-wide display at (0, 0), turned
    // on, that the frame's drawing area falls in, with every scene taken
    // as gameplay (the frame carries none of the signals a game's would).
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    s_wide_fast = 0;
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
  }
  if (mode == 2) hiw_ensure_tile(0, 320);
  glFinish();
  double seconds = 0;
  uint64_t frames = 0;
  const uint64_t queued0 = s_hq_cmds, wide0 = s_wide_batches_drawn;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
      for (uint32_t w : frame) gpu_write_gp0(w);
      gl_renderer_flush_cpu_uploads();
      gl_flush_batches(0);
      hiw_drain();
      glFinish();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    frames += 2;
  }
  const uint64_t wide_drawn = s_wide_batches_drawn - wide0;
  if (mode == 1) {
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    gpu_ws_set_full_2d(0);
    glb_wide_configure(0, 0);
    s_wide_fast = 1;
  }
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gl_renderer_shutdown();
  gpu_init();
  state.counters["fps"] = double(frames) / seconds;
  state.counters["queued"] = double(s_hq_cmds - queued0) / double(frames);  // batches queued per frame
  state.counters["wide"] = double(wide_drawn) / double(frames);           // batches redrawn wide per frame
  // A wide figure from frames that drew nothing wide would measure the
  // frame without a target.
  if (mode == 1 && wide_drawn == 0) state.SkipWithError("no batch was drawn into the native-wide surface");
}
BENCHMARK(BM_GlWideFrame)->ArgNames({"mode"})->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

const int k_figures =
    // Every batch drawn twice: on a software GL each costs its fill on the
    // CPU again, which a GPU spends in parallel; the goals are a GPU's.
    bench_figure({"GL frame at 4x with a native-wide target (every batch twice)", "x without one",
                  "BM_GlWideFrame/mode:1/iterations:3", "BM_GlWideFrame/mode:0/iterations:3", "no wide target",
                  "fps", "BM_GlWideFrame/mode:0/iterations:3", 0.5, false, true}) +
    bench_figure({"GL frame at 4x in window mode", "x full surface", "BM_GlWideFrame/mode:2/iterations:3",
                  "BM_GlWideFrame/mode:0/iterations:3", "full surface", "fps", "BM_GlWideFrame/mode:0/iterations:3",
                  0.5, false, true});

}  // namespace
