// Software rasteriser cost, reported as frames per second ("fps") and as a
// multiple of 60 Hz ("x60Hz"), beside the rasteriser it replaced (kept in
// tests/raster/reference, "today's": scalar, one thread) run in the same
// process:
// - BM_RasterFrame: about 3,000 triangles (half textured at 4 and 8 bits,
//   half Gouraud) plus 200 sprites drawn straight into the backend;
// - BM_RasterGameFrameGp0: the game-like frame of gp0_frame.h written to GP0
//   a packet at a time, as the guest's linked-list DMA hands over one
//   ordering-table node per primitive, through the whole command path;
//   BM_RasterGameFrameGp0NullBackend is that path alone (nothing drawn),
//   ...Words the same written word by word as guest stores would;
// - BM_RasterHeavyFrameGp0: the heavier scene of gp0_frame.h (about twice
//   the textured area) the same way;
// - BM_RasterGameFrameGp0Part: one kind of the frame's polygons alone.
// Arguments: internal scale, shadow worker count (1: the drawing thread
// draws the shadow itself), SIMD level (SW_SIMD_*). The *Reference runs
// take the scale only.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/gp0_frame.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_sw_order.h"
#include "tests/raster/reference/sw_reference.h"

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

void draw_frame(const GpuRenderBackend& b, const Frame& f) {
  b.set_draw_area(0, 0, 319, 239);
  b.fill_rect(0, 0, 320, 240, 0x0842);
  b.set_color_modulation(128, 128, 128, 0);
  for (const Tri& t : f.tris) {
    if (t.textured)
      b.draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                               t.u[2], t.v[2], 0, 480, t.page);
    else
      b.draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
  }
  for (const Sprite& s : f.sprites) b.draw_textured_rect(s.x, s.y, 16, 16, s.u, s.v, 0, 480, 8);
}

void rates(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x60Hz"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

// Settings of the fast rasteriser for a run; back to the defaults after.
struct Fast {
  explicit Fast(const benchmark::State& state) {
    sw_raster_set_threads(int(state.range(1)));
    sw_raster_set_simd(int(state.range(2)));
  }
  ~Fast() {
    sw_raster_set_threads(0);
    sw_raster_set_simd(SW_SIMD_BEST);
  }
};

void raster_frame(benchmark::State& state, const GpuRenderBackend& b) {
  for (int i = 0; i < 1024 * 512; ++i) s_vram[i] = uint16_t(i * 2654435761u >> 16) | 1;
  b.init(s_vram);
  b.set_scale(int(state.range(0)));
  const Frame f = make_frame();
  for (auto _ : state) {
    draw_frame(b, f);
    // The frame is done when it can be shown: wait for the shadow workers.
    b.vram_read(0, 0);
    benchmark::ClobberMemory();
  }
  rates(state);
  b.set_scale(1);
}

void BM_RasterFrame(benchmark::State& state) {
  Fast fast(state);
  raster_frame(state, SW_BACKEND);
}
void BM_RasterFrameReference(benchmark::State& state) { raster_frame(state, *SW_REFERENCE.backend); }

// The frame's mix and area, once per frame kind.
void describe(const char* name, const Gp0Frame& f) {
  static std::string said;
  if (said.find(name) != std::string::npos) return;
  said += name;
  std::printf("%s: %u primitives covering %.2f screens, %.2f of them textured: %s\n", name, f.primitives, f.screens,
              f.textured_screens, f.mix.c_str());
}

// The frame's nodes of one kind of polygon (`part`, as for
// BM_RasterGameFrameGp0Part) after the environment and the clear.
std::vector<std::pair<const uint32_t*, size_t>> part_nodes(const Gp0Frame& f, int part) {
  auto kept = [part](uint32_t w) {
    const uint32_t op = w >> 24;
    if (op < 0x20 || op > 0x3F) return op >= 0xE0;
    const bool textured = op & 4, gouraud = op & 0x10;
    return part == 0 ? !textured && gouraud : part == 1 ? !textured && !gouraud : textured;
  };
  std::vector<std::pair<const uint32_t*, size_t>> nodes{{f.frame.data(), f.nodes[1]}};
  for (size_t k = 1; k + 1 < f.nodes.size(); ++k)
    if (kept(f.frame[f.nodes[k]])) nodes.push_back({f.frame.data() + f.nodes[k], f.nodes[k + 1] - f.nodes[k]});
  return nodes;
}

// part >= 0: only that kind of polygon (part_nodes), at scale 1.
void game_frame_gp0(benchmark::State& state, const GpuRenderBackend* b, bool per_word = false, bool heavy = false,
                    int part = -1) {
  gr_install_backend(b, GR_BACKEND_SOFTWARE);
  gpu_init();
  gr_set_scale(part >= 0 ? 1 : int(state.range(0)));
  const Gp0Frame f = heavy ? gp0_heavy_frame(1) : gp0_game_frame(1);
  describe(heavy ? "heavy frame" : "game frame", f);
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  const auto nodes = part >= 0 ? part_nodes(f, part) : std::vector<std::pair<const uint32_t*, size_t>>{};
  // KELVANE_BENCH_ORDER=0 draws every polygon as it comes, 2 always queues
  // (gpu_sw_order.h), for comparing the two by hand.
  if (const char* m = std::getenv("KELVANE_BENCH_ORDER")) sw_order_set(std::atoi(m));
  const SwOrderStats before = sw_order_stats();
  for (auto _ : state) {
    if (part >= 0)
      for (const auto& n : nodes) gpu_write_gp0_block(n.first, n.second, 0xFFFFFFFFu);
    else if (per_word)
      for (uint32_t w : f.frame) gpu_write_gp0(w);
    else
      gp0_feed_nodes(f, [](const uint32_t* w, size_t n) { gpu_write_gp0_block(w, n, 0xFFFFFFFFu); });
    gr_vram_read(0, 0);
    benchmark::ClobberMemory();
  }
  rates(state);
  if (part < 0) {
    state.counters["primitives"] = f.primitives;
    state.counters["screens"] = f.screens;
    state.counters["textured"] = f.textured_screens;
    // Draws found hidden under newer ones and skipped, per frame.
    state.counters["hidden"] = double(sw_order_stats().hidden - before.hidden) / double(state.iterations());
  }
  sw_order_set(SW_ORDER_AUTO);
  gr_set_scale(1);
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
}

void BM_RasterGameFrameGp0(benchmark::State& state) {
  Fast fast(state);
  game_frame_gp0(state, &SW_BACKEND);
}
void BM_RasterGameFrameGp0Reference(benchmark::State& state) { game_frame_gp0(state, SW_REFERENCE.backend); }
// The heavier scene of gp0_frame.h the same way.
void BM_RasterHeavyFrameGp0(benchmark::State& state) {
  Fast fast(state);
  game_frame_gp0(state, &SW_BACKEND, false, true);
}
void BM_RasterHeavyFrameGp0Reference(benchmark::State& state) {
  game_frame_gp0(state, SW_REFERENCE.backend, false, true);
}
// The command path alone: the same words into a backend that draws nothing.
void BM_RasterGameFrameGp0NullBackend(benchmark::State& state) { game_frame_gp0(state, &GR_NULL_BACKEND); }
// ... and written word by word, as guest stores to the port would.
void BM_RasterGameFrameGp0NullBackendWords(benchmark::State& state) { game_frame_gp0(state, &GR_NULL_BACKEND, true); }

// Scale 1 on one thread at every SIMD level and at the best the processor
// has (what a player gets: the headline figures); scale 4 at 1, 2, 4, 6
// and 8 workers at the best level. A level the processor lacks runs as the
// best it has.
void fast_args(benchmark::internal::Benchmark* b) {
  for (int simd : {SW_SIMD_SCALAR, SW_SIMD_SSE41, SW_SIMD_AVX2, SW_SIMD_AVX512, SW_SIMD_BEST}) b->Args({1, 1, simd});
  for (int threads : {1, 2, 4, 6, 8}) b->Args({4, threads, SW_SIMD_BEST});
}

BENCHMARK(BM_RasterFrame)->Apply(fast_args)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RasterFrameReference)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RasterGameFrameGp0)->Apply(fast_args)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RasterGameFrameGp0Reference)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RasterHeavyFrameGp0)->Apply(fast_args)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RasterHeavyFrameGp0Reference)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RasterGameFrameGp0NullBackend)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RasterGameFrameGp0NullBackendWords)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The headline figures: both frames at scale 1 (one thread) and scale 4
// (eight workers) beside today's rasteriser, then the scaling with the
// worker count at scale 4 beside one thread.
#define RUN(name, args) #name "/" args "/repeats:5/real_time_median"
const int k_figures =
    bench_figure({"raster, game frame, scale 1", "x 60 Hz", RUN(BM_RasterGameFrameGp0, "1/1/4"),
                  RUN(BM_RasterGameFrameGp0Reference, "1"), "today's", "x60Hz", nullptr, 20.0}) +
    bench_figure({"raster, game frame, scale 4", "x 60 Hz", RUN(BM_RasterGameFrameGp0, "4/8/4"),
                  RUN(BM_RasterGameFrameGp0Reference, "4"), "today's", "x60Hz", nullptr, 3.0}) +
    bench_figure({"raster, heavy frame, scale 1", "x 60 Hz", RUN(BM_RasterHeavyFrameGp0, "1/1/4"),
                  RUN(BM_RasterHeavyFrameGp0Reference, "1"), "today's", "x60Hz", nullptr, 20.0}) +
    bench_figure({"raster, heavy frame, scale 4", "x 60 Hz", RUN(BM_RasterHeavyFrameGp0, "4/8/4"),
                  RUN(BM_RasterHeavyFrameGp0Reference, "4"), "today's", "x60Hz", nullptr, 3.0}) +
    bench_figure({"raster, 3,000 triangles, scale 1", "x 60 Hz", RUN(BM_RasterFrame, "1/1/4"),
                  RUN(BM_RasterFrameReference, "1"), "today's", "x60Hz", nullptr, 20.0}) +
    bench_figure({"raster, 3,000 triangles, scale 4", "x 60 Hz", RUN(BM_RasterFrame, "4/8/4"),
                  RUN(BM_RasterFrameReference, "4"), "today's", "x60Hz", nullptr, 2.0}) +
    bench_figure({"raster, game frame, scale 1, command path only", "x 60 Hz", RUN(BM_RasterGameFrameGp0NullBackend, "1"),
                  RUN(BM_RasterGameFrameGp0, "1/1/4"), "drawn", "x60Hz", nullptr, 0.0}) +
    bench_figure({"raster, game frame, command path, by node", "x 60 Hz", RUN(BM_RasterGameFrameGp0NullBackend, "1"),
                  RUN(BM_RasterGameFrameGp0NullBackendWords, "1"), "by word", "x60Hz", nullptr, 0.0}) +
    bench_figure({"raster, game frame, scale 1, SSE4.1", "x 60 Hz", RUN(BM_RasterGameFrameGp0, "1/1/1"),
                  RUN(BM_RasterGameFrameGp0, "1/1/0"), "scalar", "x60Hz", nullptr, 0.0}) +
    bench_figure({"raster, game frame, scale 1, AVX-512", "x 60 Hz", RUN(BM_RasterGameFrameGp0, "1/1/3"),
                  RUN(BM_RasterGameFrameGp0, "1/1/2"), "AVX2", "x60Hz", nullptr, 0.0}) +
    bench_figure({"raster, heavy frame, scale 1, AVX-512", "x 60 Hz", RUN(BM_RasterHeavyFrameGp0, "1/1/3"),
                  RUN(BM_RasterHeavyFrameGp0, "1/1/2"), "AVX2", "x60Hz", nullptr, 0.0}) +
    bench_figure({"raster, game frame, 4x, 2 workers", "x 60 Hz", RUN(BM_RasterGameFrameGp0, "4/2/4"),
                  RUN(BM_RasterGameFrameGp0, "4/1/4"), "1 thread", "x60Hz", nullptr, 0.0}) +
    bench_figure({"raster, game frame, 4x, 4 workers", "x 60 Hz", RUN(BM_RasterGameFrameGp0, "4/4/4"),
                  RUN(BM_RasterGameFrameGp0, "4/1/4"), "1 thread", "x60Hz", nullptr, 0.0}) +
    bench_figure({"raster, game frame, 4x, 6 workers", "x 60 Hz", RUN(BM_RasterGameFrameGp0, "4/6/4"),
                  RUN(BM_RasterGameFrameGp0, "4/1/4"), "1 thread", "x60Hz", nullptr, 0.0}) +
    bench_figure({"raster, game frame, 4x, 8 workers", "x 60 Hz", RUN(BM_RasterGameFrameGp0, "4/8/4"),
                  RUN(BM_RasterGameFrameGp0, "4/1/4"), "1 thread", "x60Hz", nullptr, 0.0});
#undef RUN

// The game frame's primitives of one kind alone (the environment and the
// clear kept), to see a change in one kernel that the whole frame's
// run-to-run spread would hide: 0 Gouraud polygons, 1 flat polygons, 2
// textured polygons; the last argument 1 takes the heavy frame's.
void BM_RasterGameFrameGp0Part(benchmark::State& state) {
  Fast fast(state);
  game_frame_gp0(state, &SW_BACKEND, false, state.range(3) != 0, int(state.range(0)));
}
BENCHMARK(BM_RasterGameFrameGp0Part)
    ->Args({0, 1, SW_SIMD_BEST, 0})
    ->Args({1, 1, SW_SIMD_BEST, 0})
    ->Args({2, 1, SW_SIMD_BEST, 0})
    ->Args({2, 1, SW_SIMD_BEST, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
