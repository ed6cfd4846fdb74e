// The cost of precision tracking, each against the same work with tracking
// off in the same run:
// - BM_PgxpRtptLoop: an RTPT-heavy guest loop through the interpreter
//   (six LWC2, RTPT, NCLIP, MFC2, three SWC2, an MFC2/ADDU/SW move), with
//   geometry correction, CPU mode and position fallback on (the GTE's
//   hooks, the SXY FIFO, the cache) or everything off;
// - BM_PgxpAluLoop: the interpreter's ALU/load/store loop with CPU mode on
//   (a hook after every instruction, half arithmetic and scalars) or off;
//   /1/2 is CPU mode as a run without the debug server has it, the store
//   trace off (nothing could read it);
// - BM_PgxpFrameLookups: the precise-vertex lookups the GPU makes for the
//   game-like frame of gp0_frame.h (every vertex word with a live shadow),
//   against BM_PgxpFrameGp0/0, the same frame fed from guest RAM through the
//   software rasteriser at scale 1 with tracking off (/1: on, for the whole
//   frame's cost).
// The interpreter figures are the "on" rate as a fraction of the "off"
// rate (the ALU loop's two timed in turn, round by round); the lookups'
// figure is their rate as a multiple of the drawing's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/gp0_frame.h"
#include "bench/interp_guest.h"
#include "bench/interp_loop.h"
#include "guest/programs/pgxp/scene.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "tests/raster/reference/sw_reference.h"

namespace {

// Tracking as a session with everything on would arm it, or all off.
void precision(int on) {
  pgxp_set_cpu_mode(on);
  pgxp_set_position_fallback(on);
  pgxp_set_tolerance(-1.0f);
  gte_geometry_correction_set(on);
  if (!on) pgxp_set_enabled(0);
}

int s_pgxp_arg = 0;

// The GTE's registers of the precision program's scene and one triangle's
// vertices at 0x80110000, for the RTPT loop.
void rtpt_prepare(CPUState* cpu) {
  cpu->cop0[PSX_COP0_SR] |= 0x40000000u;  // SR.CU2
  for (int k = 0; k < 32; ++k) gte_write_ctrl(cpu, uint8_t(k), pgxp_scene_ctrl[k]);
  const short* v = &pgxp_scene_vertices[0][0][0];
  for (int k = 0; k < 6; ++k) {
    uint32_t w;
    std::memcpy(&w, v + 2 * k, 4);
    psx_write_word(0x80110000u + 4 * uint32_t(k), w);
  }
  precision(s_pgxp_arg);
}

void alu_prepare(CPUState*) {
  pgxp_set_enabled(s_pgxp_arg != 0);
  pgxp_set_cpu_mode(s_pgxp_arg != 0);
  pgxp_set_store_trace(s_pgxp_arg != 2);
}

void BM_PgxpRtptLoop(benchmark::State& state) {
  static const uint32_t kCode[] = {
      0x3C088011u,  // 00 lui   t0, 0x8011 (vertices)
      0x3C098012u,  // 04 lui   t1, 0x8012 (packet)
      0x3C0A7FFFu,  // 08 lui   t2, 0x7FFF (passes)
      0x240D0008u,  // 0c addiu t5, zero, 8
      0xC9000000u,  // 10 loop: lwc2 $0, 0(t0)
      0xC9010004u,  // 14       lwc2 $1, 4(t0)
      0xC9020008u,  // 18       lwc2 $2, 8(t0)
      0xC903000Cu,  // 1c       lwc2 $3, 12(t0)
      0xC9040010u,  // 20       lwc2 $4, 16(t0)
      0xC9050014u,  // 24       lwc2 $5, 20(t0)
      0x4A280030u,  // 28       RTPT
      0x4B400006u,  // 2c       NCLIP
      0x480BC000u,  // 30       mfc2  t3, $24 (MAC0)
      0xE92C0004u,  // 34       swc2  $12, 4(t1)
      0xE92D0008u,  // 38       swc2  $13, 8(t1)
      0xE92E000Cu,  // 3c       swc2  $14, 12(t1)
      0x480C7000u,  // 40       mfc2  t4, $14
      0x018D6021u,  // 44       addu  t4, t4, t5
      0xAD2C0010u,  // 48       sw    t4, 16(t1)
      0x254AFFFFu,  // 4c       addiu t2, t2, -1
      0x1540FFEFu,  // 50       bne   t2, zero, loop
      0x00000000u,  // 54       nop
  };
  s_pgxp_arg = int(state.range(1));
  bench_interp_guest(state, kCode, sizeof kCode / 4, rtpt_prepare);
  precision(0);
}
// Args: block engine, tracking.
BENCHMARK(BM_PgxpRtptLoop)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_PgxpAluLoop(benchmark::State& state) {
  // The interpreter bench's CPU-bound loop (see interp_bench.cpp).
  const auto& kCode = kInterpCpuLoop;
  s_pgxp_arg = int(state.range(1));
  bench_interp_guest(state, kCode, sizeof kCode / 4, alu_prepare);
  pgxp_set_cpu_mode(0);
  pgxp_set_enabled(0);
  pgxp_set_store_trace(1);
}
// Args: block engine, tracking (2: without the store trace).
BENCHMARK(BM_PgxpAluLoop)
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// CPU mode as BM_PgxpAluLoop's tracking argument sets it (1, or 2 without
// the store trace) and the loop with tracking off, in turn round by round:
// what the figures compare.
int s_alu_round_arg = 1;
void BM_PgxpAluLoopRounds(benchmark::State& state) {
  s_alu_round_arg = int(state.range(0));
  const auto& kCode = kInterpCpuLoop;
  bench_interp_guest_rounds(state, kCode, sizeof kCode / 4, [](int on) {
    s_pgxp_arg = on ? s_alu_round_arg : 0;
    alu_prepare(nullptr);
  });
  pgxp_set_cpu_mode(0);
  pgxp_set_enabled(0);
  pgxp_set_store_trace(1);
}
BENCHMARK(BM_PgxpAluLoopRounds)->Arg(1)->Arg(2)->MinTime(1.0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The game-like frame in guest RAM, as a DMA would read it, with the GPU
// drawing at scale 1 and, with tracking on, every word a live shadow that
// belongs to it (half a pixel more than the word says, with a depth).
constexpr uint32_t kFrameBase = 0x80100000u;

Gp0Frame frame_in_ram(int tracking) {
  memory_init(nullptr);
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
  gpu_init();
  gr_set_scale(1);
  Gp0Frame f = gp0_game_frame(1);
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  for (size_t k = 0; k < f.frame.size(); ++k) psx_write_word(kFrameBase + 4 * uint32_t(k), f.frame[k]);
  precision(tracking);
  if (tracking) {
    pgxp_set_cpu_mode(0);
    for (size_t k = 0; k < f.frame.size(); ++k) {
      const uint32_t w = f.frame[k];
      pgxp_test_seed_gte_sxy(2, w, int32_t((uint32_t(int32_t(w << 21) >> 21) << 16) + 0x8000),
                             int32_t((uint32_t(int32_t(w << 5) >> 21) << 16) + 0x8000), 1000, 1);
      pgxp_store_gte_reg(kFrameBase + 4 * uint32_t(k), 14);  // as an SWC2 of SXY2 leaves it
    }
  }
  return f;
}

// The vertex words the GPU looks up for the frame, in its order: three per
// triangle, a quad being two triangles (0, 1, 2) and (2, 1, 3).
struct Lookup {
  uint32_t key, word;
  int sx, sy;
};
std::vector<Lookup> frame_lookups(const Gp0Frame& f) {
  std::vector<Lookup> out;
  for (size_t k = 0; k < f.frame.size();) {
    const uint32_t op = f.frame[k] >> 24;
    if (op >= 0x20 && op <= 0x3F) {
      const bool quad = op & 0x08, textured = op & 0x04, gouraud = op & 0x10;
      const size_t stride = 1 + textured + gouraud, n = quad ? 4 : 3;
      static const int tris[2][3] = {{0, 1, 2}, {2, 1, 3}};
      for (int t = 0; t < (quad ? 2 : 1); ++t)
        for (int v : tris[t]) {
          const size_t at = k + 1 + size_t(v) * stride;
          const uint32_t w = f.frame[at];
          out.push_back(
              {(kFrameBase + 4 * uint32_t(at)) & 0x1FFFFCu, w, int32_t(w << 21) >> 21, int32_t(w << 5) >> 21});
        }
      k += 1 + n * stride - (gouraud ? 1 : 0);
    } else if (op == 0x02) {
      k += 3;
    } else if (op >= 0x64 && op <= 0x67) {
      k += 4;
    } else {
      k += 1;
    }
  }
  return out;
}

// A frame's precise-vertex lookups alone, against its rasterisation with
// tracking off (the goal: the lookups cost at most 5% of the reference
// rasteriser's drawing).
void BM_PgxpFrameLookups(benchmark::State& state) {
  const Gp0Frame f = frame_in_ram(1);
  const std::vector<Lookup> lookups = frame_lookups(f);
  uint64_t hits = 0;
  for (auto _ : state) {
    for (const Lookup& l : lookups) {
      int32_t x, y;
      uint16_t z;
      hits += pgxp_get_precise_vertex(l.key, l.word, l.sx, l.sy, &x, &y, &z) == 2;
      benchmark::DoNotOptimize(x);
    }
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["lookups"] = double(lookups.size());
  state.counters["hit_share"] = double(hits) / double(lookups.size() * state.iterations());
  precision(0);
}
BENCHMARK(BM_PgxpFrameLookups)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The whole frame through GP0: with tracking on every triangle also asks
// for its precise vertices and notes its detail record.
// Arg 2: tracking off, the frame drawn by the kept reference rasteriser
// (the scalar one the lookups' goal was set against).
void BM_PgxpFrameGp0(benchmark::State& state) {
  const int mode = int(state.range(0));
  const Gp0Frame f = frame_in_ram(mode == 1);
  if (mode == 2) {
    gr_install_backend(SW_REFERENCE.backend, GR_BACKEND_SOFTWARE);
    gpu_init();
    for (uint32_t w : f.setup) gpu_write_gp0(w);
  }
  for (auto _ : state) {
    for (size_t k = 0; k < f.frame.size(); ++k) {
      gpu_set_gp0_source(kFrameBase + 4 * uint32_t(k));
      gpu_write_gp0(f.frame[k]);
    }
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  precision(0);
  if (mode == 2) gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
}
BENCHMARK(BM_PgxpFrameGp0)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures =
    bench_figure({"PGXP, RTPT loop", "x off", "BM_PgxpRtptLoop/1/1/repeats:5_median",
                  "BM_PgxpRtptLoop/1/0/repeats:5_median", "off", "guest_insn_per_s",
                  "BM_PgxpRtptLoop/1/0/repeats:5_median", 1.0 / 1.5}) +
    bench_figure({"PGXP, ALU loop in CPU mode", "x off", "BM_PgxpAluLoopRounds/1/min_time:1.000/manual_time", nullptr,
                  "off", "x_ref", nullptr, 0.5}) +
    bench_figure({"PGXP, ALU loop in CPU mode, no debug server", "x off",
                  "BM_PgxpAluLoopRounds/2/min_time:1.000/manual_time", nullptr, "off", "x_ref", nullptr, 0.5}) +
    // Judged against the reference rasteriser: beside today's the figure
    // falls each time the rasteriser gets faster, the lookups unchanged.
    bench_figure({"PGXP, a frame's vertex lookups", "x raster", "BM_PgxpFrameLookups/repeats:5_median",
                  "BM_PgxpFrameGp0/2/repeats:5_median", "reference raster", "fps",
                  "BM_PgxpFrameGp0/2/repeats:5_median", 20}) +
    bench_figure({"PGXP, a frame's vertex lookups, today's rasteriser", "x raster",
                  "BM_PgxpFrameLookups/repeats:5_median", "BM_PgxpFrameGp0/0/repeats:5_median", "raster", "fps",
                  "BM_PgxpFrameGp0/0/repeats:5_median", 0});

}  // namespace
