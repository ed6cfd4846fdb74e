// The OpenGL renderer beside the software rasteriser on the same GP0
// frame, in the same run: frames per second of each through the GPU core
// (GL_BACKEND with GL holding the authority, glFinish after every frame),
// at internal scale 1 and 4, as drawn (textured and untextured primitives
// alternate, so nearly every primitive flushes a batch) and with the same
// primitives regrouped into runs of one kind. Reported as "gl_fps",
// "sw_fps", "gl_over_sw" and the batch flushes per frame. GL runs on SDL's
// offscreen driver (Mesa llvmpipe with LP_NUM_THREADS=4 unless set).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/services/host_render_services.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "bench/gp0_frame.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

// ---- the frame ------------------------------------------------------------------------

// The game-like frame the software raster benchmark draws (bench/gp0_frame.h).
using BenchFrame = Gp0Frame;
BenchFrame game_frame() { return gp0_game_frame(1); }

// The same commands with the primitives regrouped into runs of one kind:
// everything else first, then the untextured primitives, then the textured
// ones, each group in its own order (sprites still follow the textured
// triangle that set their page).
std::vector<uint32_t> in_runs(const std::vector<uint32_t>& words) {
  std::vector<uint32_t> head, flat, textured;
  for (size_t i = 0; i < words.size();) {
    const uint32_t op = words[i] >> 24;
    const size_t n = size_t(gpu_gp0_command_word_count(op));
    const bool prim = op >= 0x20 && op < 0x80;
    std::vector<uint32_t>& to = !prim ? head : (op & 4) ? textured : flat;
    to.insert(to.end(), words.begin() + long(i), words.begin() + long(i + n));
    i += n;
  }
  head.insert(head.end(), flat.begin(), flat.end());
  head.insert(head.end(), textured.begin(), textured.end());
  return head;
}

// ---- GL ------------------------------------------------------------------------------------

SDL_Window* s_window = nullptr;

bool gl_up(int scale) {
  if (!s_window) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "4", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    configure_core_gl_context_attributes();
    s_window = SDL_CreateWindow("kelvane gl bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_window) return false;
  }
  gl_renderer_shutdown();
  glb_set_scale(scale);
  gl_renderer_set_dithering(0);
  return gl_renderer_init_context(s_window) == 1 && s_out_scale == scale;
}

uint64_t batch_flushes() {
  uint64_t n = 0;
  for (const auto& table : s_batch_sites)
    for (const GlBatchSite& s : table) n += s.count;
  return n;
}

double draw_frames(const BenchFrame& f, const std::vector<uint32_t>& frame, int frames, bool gl) {
  gpu_init();
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  if (gl) glFinish();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    for (uint32_t w : frame) gpu_write_gp0(w);
    if (gl) {
      gl_renderer_flush_cpu_uploads();
      glFinish();
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_GlOverSoftware(benchmark::State& state) {
  const int scale = int(state.range(0));
  const bool runs = state.range(1) != 0;
  const BenchFrame f = game_frame();
  const std::vector<uint32_t> frame = runs ? in_runs(f.frame) : f.frame;
  double gl_s = 0, sw_s = 0;
  uint64_t frames = 0, flushes = 0;
  for (auto _ : state) {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_set_scale(scale);
    sw_s += draw_frames(f, frame, 2, false);
    gr_set_scale(1);
    if (!gl_up(scale)) {
      state.SkipWithError("no OpenGL 3.3 context at this scale");
      return;
    }
    gr_set_backend(GR_BACKEND_OPENGL);
    const uint64_t before = batch_flushes();
    gl_s += draw_frames(f, frame, 2, true);
    flushes += batch_flushes() - before;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    frames += 2;
  }
  gl_renderer_shutdown();
  gpu_init();
  state.counters["gl_fps"] = double(frames) / gl_s;
  state.counters["sw_fps"] = double(frames) / sw_s;
  state.counters["gl_over_sw"] = sw_s / gl_s;
  state.counters["flushes"] = double(flushes) / double(frames);
}
BENCHMARK(BM_GlOverSoftware)
    ->ArgNames({"scale", "runs"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
