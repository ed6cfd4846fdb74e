// What a dynamic-resolution step costs on OpenGL: a 4x -> 2x -> 4x pair of
// rescales (mode 1) beside the least any step must do (mode 0): allocate
// and clear the new surface and blit one full surface at the larger scale,
// per step. Pairs per second ("pairs"), glFinish after every step, and the
// last step's phases from the renderer's statistics (ms: "prep", "seed",
// "rects", "wide"). Figure: mode 1 beside mode 0 in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_figures.h"
#include "bench/gl_bench_frame.h"
#include "runtime/gpu/gpu_render.h"

namespace {

// One step's floor: a new surface for `to` allocated and cleared, and the
// whole surface at the larger scale blitted, the old one freed.
void reference_step(int from, int to) {
  GLuint tex = 0, rb = 0, fbo = 0;
  if (!gl_alloc_hr_surface(to, &tex, &rb, &fbo)) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  const int big = from > to ? from : to;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  p_glBlitFramebuffer(0, 0, 1024 * big, 512 * big, 0, 0, 1024 * to, 512 * to, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDeleteFramebuffers(1, &fbo);
  p_glDeleteRenderbuffers(1, &rb);
  glDeleteTextures(1, &tex);
  glFinish();
}

void BM_GlDynresPair(benchmark::State& state) {
  const int mode = int(state.range(0));
  if (!gl_bench_up(4)) {
    state.SkipWithError("no OpenGL 3.3 context at 4x");
    return;
  }
  // The renderer reads the GPU core's VRAM when a step flushes uploads.
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  if (gl_renderer_set_dynamic_resolution(1) != 4) {
    state.SkipWithError("dynamic resolution could not be prepared");
    return;
  }
  glb_set_draw_area(0, 0, 319, 239);
  glFinish();
  double seconds = 0;
  uint64_t pairs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (mode == 0) {
      reference_step(4, 2);
      reference_step(2, 4);
    } else {
      dyn_apply(2);
      glFinish();
      dyn_apply(4);
      glFinish();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++pairs;
  }
  PsxGlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  state.counters["pairs"] = double(pairs) / seconds;
  if (mode == 1) {
    state.counters["prep"] = st.prep_ms;
    state.counters["seed"] = st.seed_ms;
    state.counters["rects"] = st.rects_ms;
    state.counters["wide"] = st.wide_ms;
  }
  gl_renderer_set_dynamic_resolution(0);
  gl_renderer_shutdown();
}
BENCHMARK(BM_GlDynresPair)->ArgNames({"mode"})->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// At most twice the floor's time: the floor's rate over the pair's is the
// pair's time in floor times.
const int k_figures = bench_figure({"GL dynamic resolution 4x -> 2x -> 4x", "x the allocation floor",
                                    "BM_GlDynresPair/mode:1/iterations:5", "BM_GlDynresPair/mode:0/iterations:5",
                                    "allocate, clear and blit", "pairs", "BM_GlDynresPair/mode:0/iterations:5", 2.0,
                                    true});

}  // namespace
