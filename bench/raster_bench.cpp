// Software rasteriser cost, reported as frames per second ("fps") and as a
// multiple of 60 Hz ("x60Hz"):
// - BM_RasterFrame: about 3,000 triangles (half textured at 4 and 8 bits,
//   half Gouraud) plus 200 sprites drawn straight into the rasteriser, at
//   internal scale 1 and 4;
// - BM_RasterGameFrameGp0: the game-like frame of gp0_frame.h written word by
//   word to GP0, as the guest's DMA would, through the whole command path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/gp0_frame.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"

namespace {

uint16_t s_vram[1024 * 512];

struct Tri {
  int x[3], y[3], u[3], v[3];
  uint16_t c[3];
  bool textured;
  uint16_t page;
};
struct Sprite {
  int x, y, u, v;
};

struct Frame {
  std::vector<Tri> tris;
  std::vector<Sprite> sprites;
};

Frame make_frame() {
  Frame f;
  uint32_t seed = 12345;
  auto rnd = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(n));
  };
  for (int i = 0; i < 3000; ++i) {
    Tri t;
    const int cx = rnd(320), cy = rnd(240), r = 6 + rnd(18);
    for (int k = 0; k < 3; ++k) {
      t.x[k] = cx + rnd(2 * r) - r;
      t.y[k] = cy + rnd(2 * r) - r;
      t.u[k] = rnd(64);
      t.v[k] = rnd(64);
      t.c[k] = uint16_t(rnd(0x8000));
    }
    t.textured = i & 1;
    t.page = uint16_t(8 + (i & 2 ? 0 : 1) + ((i & 2 ? 0 : 1) << 7));
    f.tris.push_back(t);
  }
  for (int i = 0; i < 200; ++i) f.sprites.push_back({rnd(304), rnd(224), rnd(48), rnd(48)});
  return f;
}

void draw_frame(const Frame& f) {
  sw_set_draw_area(0, 0, 319, 239);
  sw_fill_rect(0, 0, 320, 240, 0x0842);
  sw_set_color_modulation(128, 128, 128, 0);
  for (const Tri& t : f.tris) {
    if (t.textured)
      sw_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                t.u[2], t.v[2], 0, 480, t.page);
    else
      sw_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
  }
  for (const Sprite& s : f.sprites) sw_draw_textured_rect(s.x, s.y, 16, 16, s.u, s.v, 0, 480, 8);
}

void BM_RasterFrame(benchmark::State& state) {
  for (int i = 0; i < 1024 * 512; ++i) s_vram[i] = uint16_t(i * 2654435761u >> 16) | 1;
  sw_renderer_init(s_vram);
  sw_renderer_set_scale(int(state.range(0)));
  const Frame f = make_frame();
  for (auto _ : state) {
    draw_frame(f);
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x60Hz"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
  sw_renderer_set_scale(1);
}
BENCHMARK(BM_RasterFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_RasterGameFrameGp0(benchmark::State& state) {
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
  gpu_init();
  gr_set_scale(int(state.range(0)));
  const Gp0Frame f = gp0_game_frame(1);
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  for (auto _ : state) {
    for (uint32_t w : f.frame) gpu_write_gp0(w);
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x60Hz"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
  state.counters["primitives"] = f.primitives;
  state.counters["screens"] = f.screens;
  gr_set_scale(1);
}
BENCHMARK(BM_RasterGameFrameGp0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
