// The OpenGL renderer beside the software rasteriser on the same GP0
// frame, in the same run: frames per second of each through the GPU core
// (GL_BACKEND with GL holding the authority, glFinish after every frame),
// at internal scale 1 and 4, as drawn (textured and untextured primitives
// alternate, so nearly every primitive flushes a batch) and with the same
// primitives regrouped into runs of one kind. The renderer comes up once
// per run and each renderer draws one frame untimed before its timed ones.
// Reported as "gl_fps", "sw_fps", "gl_over_sw", the batch flushes per frame,
// of those the textured batches broken by a semi-transparent primitive
// ("tex_breaks"), the textured draws that reached GL ("tex_draws":
// batches that need no GL work of their own share one) and the flat ones
// ("flat_draws": opaque and blended primitives may share one). The software
// rasteriser draws scales 2-4 with its band workers (as many as the
// processor allows, capped); "sw1_fps" and "gl_over_sw1" are the same
// frames on one software thread, as the rasteriser drew them when the
// goals were set. "ref_fps" and "gl_over_ref" are the same frames through
// the rasteriser the goals were measured against (scalar, one thread, kept
// in tests/raster/reference since the fast one replaced it): the goals are
// ratios to it, and the fast rasteriser's gains are not the GL renderer's
// losses. GL runs on SDL's offscreen driver (Mesa llvmpipe with
// LP_NUM_THREADS=4 unless set).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render/link/host_render_services.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "bench/bench_figures.h"
#include "bench/gl_bench_frame.h"
#include "bench/gp0_frame.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "tests/raster/reference/sw_reference.h"

namespace {

using BenchFrame = Gp0Frame;
BenchFrame game_frame() { return gp0_game_frame(1); }

uint64_t batch_flushes() {
  uint64_t n = 0;
  for (const auto& table : s_batch_sites)
    for (const GlBatchSite& s : table) n += s.count;
  return n;
}

// Seconds for `frames` frames after a first one that is not timed: the
// first frame of a renderer pays for one-off work (llvmpipe compiles a
// shader variant for every new draw state), which a game pays once, not
// every frame. A frame is done when GL has finished it or the software
// band workers have drawn it.
double draw_frames(const BenchFrame& f, const std::vector<uint32_t>& frame, int frames, bool gl) {
  gpu_init();
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  double seconds = 0;
  for (int i = 0; i <= frames; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t w : frame) gpu_write_gp0(w);
    if (gl) {
      gl_renderer_flush_cpu_uploads();
      glFinish();
    } else {
      sw_renderer_fence();
    }
    if (i > 0) seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return seconds;
}

constexpr int kTimed = 4;  // timed frames of each renderer per iteration

void BM_GlOverSoftware(benchmark::State& state) {
  const int scale = int(state.range(0));
  const bool runs = state.range(1) != 0;
  const BenchFrame f = game_frame();
  const std::vector<uint32_t> frame = runs ? gl_bench_in_runs(f.frame) : f.frame;
  if (!gl_bench_up(scale)) {
    state.SkipWithError("no OpenGL 3.3 context at this scale");
    return;
  }
  double gl_s = 0, sw_s = 0, sw1_s = 0, ref_s = 0;
  uint64_t frames = 0, flushes = 0, breaks = 0, draws = 0, flat_draws = 0;
  for (auto _ : state) {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_set_scale(scale);
    sw_s += draw_frames(f, frame, kTimed, false);
    sw_raster_set_threads(1);
    sw1_s += draw_frames(f, frame, kTimed, false);
    sw_raster_set_threads(0);
    gr_set_scale(1);
    gr_install_backend(SW_REFERENCE.backend, GR_BACKEND_SOFTWARE);
    gr_set_scale(scale);
    ref_s += draw_frames(f, frame, kTimed, false);
    gr_set_scale(1);
    gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
    gr_set_backend(GR_BACKEND_OPENGL);
    const uint64_t before = batch_flushes(), breaks_before = s_batch_reason[GL_FLUSH_KEY_TEXTURE];
    const uint64_t draws_before = s_batch_tex_draws, flat_before = s_batch_flat_draws;
    gl_s += draw_frames(f, frame, kTimed, true);
    // The counts include the untimed first frame.
    flushes += batch_flushes() - before;
    breaks += s_batch_reason[GL_FLUSH_KEY_TEXTURE] - breaks_before;
    draws += s_batch_tex_draws - draws_before;
    flat_draws += s_batch_flat_draws - flat_before;
    frames += kTimed;
  }
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gl_renderer_shutdown();
  gpu_init();
  state.counters["gl_fps"] = double(frames) / gl_s;
  state.counters["sw_fps"] = double(frames) / sw_s;
  state.counters["gl_over_sw"] = sw_s / gl_s;
  state.counters["sw1_fps"] = double(frames) / sw1_s;
  state.counters["gl_over_sw1"] = sw1_s / gl_s;
  state.counters["ref_fps"] = double(frames) / ref_s;
  state.counters["gl_over_ref"] = ref_s / gl_s;
  const double counted = double(frames) * (kTimed + 1) / kTimed;
  state.counters["flushes"] = double(flushes) / counted;
  state.counters["tex_breaks"] = double(breaks) / counted;
  state.counters["tex_draws"] = double(draws) / counted;
  state.counters["flat_draws"] = double(flat_draws) / counted;
}
BENCHMARK(BM_GlOverSoftware)->Apply(gl_bench_cases);

// Goals for a GPU's GL: on a software GL (Mesa's llvmpipe on SDL's
// offscreen driver) these lines time one CPU renderer against another and
// are printed unjudged.
const int k_figures =
    bench_figure({"GL over software, as drawn, 1x", "x software", "BM_GlOverSoftware/scale:1/runs:0/iterations:3",
                  nullptr, "", "gl_over_sw", nullptr, 0.04, false, true}) +
    bench_figure({"GL over software, as drawn, 4x", "x software", "BM_GlOverSoftware/scale:4/runs:0/iterations:3",
                  nullptr, "", "gl_over_sw", nullptr, 0.4, false, true}) +
    bench_figure({"GL over software, in runs, 1x", "x software", "BM_GlOverSoftware/scale:1/runs:1/iterations:3",
                  nullptr, "", "gl_over_sw", nullptr, 0.25, false, true}) +
    bench_figure({"GL over software, in runs, 4x", "x software", "BM_GlOverSoftware/scale:4/runs:1/iterations:3",
                  nullptr, "", "gl_over_sw", nullptr, 1.0, false, true}) +
    // Scale 1 draws on one software thread either way.
    bench_figure({"GL over 1 software thread, as drawn, 4x", "x software",
                  "BM_GlOverSoftware/scale:4/runs:0/iterations:3", nullptr, "", "gl_over_sw1", nullptr, 0.4, false, true}) +
    bench_figure({"GL over 1 software thread, in runs, 4x", "x software",
                  "BM_GlOverSoftware/scale:4/runs:1/iterations:3", nullptr, "", "gl_over_sw1", nullptr, 1.0, false, true}) +
    bench_figure({"GL over the goals' software rasteriser, as drawn, 1x", "x software",
                  "BM_GlOverSoftware/scale:1/runs:0/iterations:3", nullptr, "", "gl_over_ref", nullptr, 0.04, false, true}) +
    bench_figure({"GL over the goals' software rasteriser, as drawn, 4x", "x software",
                  "BM_GlOverSoftware/scale:4/runs:0/iterations:3", nullptr, "", "gl_over_ref", nullptr, 0.4, false, true}) +
    bench_figure({"GL over the goals' software rasteriser, in runs, 1x", "x software",
                  "BM_GlOverSoftware/scale:1/runs:1/iterations:3", nullptr, "", "gl_over_ref", nullptr, 0.25, false, true}) +
    bench_figure({"GL over the goals' software rasteriser, in runs, 4x", "x software",
                  "BM_GlOverSoftware/scale:4/runs:1/iterations:3", nullptr, "", "gl_over_ref", nullptr, 1.0, false, true});

}  // namespace
