// What the OpenGL benches share: the game-like GP0 frame regrouped into
// runs of one kind, and a renderer brought up at a scale on SDL's offscreen
// driver (Mesa llvmpipe with LP_NUM_THREADS=4 unless set).
#pragma once
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/bench_figures.h"
#include "render/link/host_render_services.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"

// The same commands with the primitives regrouped into runs of one kind:
// everything else first, then the untextured primitives, then the textured
// ones, each group in its own order (sprites still follow the textured
// triangle that set their page).
inline std::vector<uint32_t> gl_bench_in_runs(const std::vector<uint32_t>& words) {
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

// The renderer (again) at `scale` on a hidden 64 x 64 window; false when
// no OpenGL 3.3 context reaches that output scale.
inline bool gl_bench_up(int scale) {
  static SDL_Window* window = nullptr;
  if (!window) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "4", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    configure_core_gl_context_attributes();
    window = SDL_CreateWindow("kelvane gl bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return false;
  }
  gl_renderer_shutdown();
  glb_set_scale(scale);
  gl_renderer_set_dithering(0);
  if (gl_renderer_init_context(window) != 1 || s_out_scale != scale) return false;
  bench_figures_gl_renderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  return true;
}

// The cases every GL frame bench runs: scale 1 and 4, as drawn and in runs.
inline void gl_bench_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"scale", "runs"})->Args({1, 0})->Args({4, 0})->Args({1, 1})->Args({4, 1});
  b->Iterations(3)->Unit(benchmark::kMillisecond);
}
