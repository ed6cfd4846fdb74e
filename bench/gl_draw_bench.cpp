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
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

// ---- the frame ------------------------------------------------------------------------

struct BenchFrame {
  std::vector<uint32_t> setup;  // texture and CLUT uploads, once
  std::vector<uint32_t> frame;  // one frame's commands
};

// About 3,000 triangles in a 320 x 240 drawing area, textured from a 4-bit
// and an 8-bit page and Gouraud-shaded by turns, then 200 16 x 16 sprites,
// after a screen clear: the software raster benchmark's frame as GP0 words.
BenchFrame game_frame() {
  BenchFrame f;
  uint32_t seed = 12345;
  auto rnd = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(n));
  };
  auto xy = [](int x, int y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); };
  // Pages 8 (4-bit) and 9 (8-bit) of noise; the CLUTs at (0, 480) and (0, 481).
  auto upload = [&](int x, int y, int w, int h) {
    f.setup.push_back(0xA0000000u);
    f.setup.push_back(xy(x, y));
    f.setup.push_back(xy(w, h));
    for (int i = 0; i < w * h / 2; ++i) f.setup.push_back(uint32_t(rnd(1 << 30)) * 3u | 0x00010001u);
  };
  upload(512, 0, 64, 256);
  upload(576, 0, 128, 256);
  upload(0, 480, 256, 2);
  f.frame.insert(f.frame.end(), {0xE1000208u, 0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
  f.frame.insert(f.frame.end(), {0x02084210u, xy(0, 0), xy(320, 240)});
  for (int i = 0; i < 3000; ++i) {
    const int cx = rnd(320), cy = rnd(240), r = 6 + rnd(18);
    int x[3], y[3];
    for (int k = 0; k < 3; ++k) x[k] = cx + rnd(2 * r) - r, y[k] = cy + rnd(2 * r) - r;
    if (i & 1) {
      const uint32_t page = (i & 2) ? 8u : (9u | 1u << 7);
      f.frame.insert(f.frame.end(), {0x24808080u, xy(x[0], y[0]), uint32_t(480 << 6) << 16 | uint32_t(rnd(65536)),
                                     xy(x[1], y[1]), page << 16 | uint32_t(rnd(65536)), xy(x[2], y[2]),
                                     uint32_t(rnd(65536))});
    } else {
      f.frame.insert(f.frame.end(), {0x30000000u | uint32_t(rnd(1 << 24)), xy(x[0], y[0]), uint32_t(rnd(1 << 24)),
                                     xy(x[1], y[1]), uint32_t(rnd(1 << 24)), xy(x[2], y[2])});
    }
  }
  for (int i = 0; i < 200; ++i)
    f.frame.insert(f.frame.end(), {0x7C808080u, xy(rnd(304), rnd(224)), uint32_t(480 << 6) << 16 | uint32_t(rnd(48) | rnd(48) << 8)});
  return f;
}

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
