// One game-like frame of about 3,000 primitives (gp0_frame.h) through GP0
// and the software rasteriser in each widescreen mode at 16:9: 0 (off), 1
// (projection widening; the picture stays 320 wide) and 2 (native-wide: every
// primitive also goes to the 426-wide surface, whose rows follow VRAM after
// the frame's clear, so that only its margins are drawn there; with the tag
// lookups, the HUD shift and the wide drawing-area tests on the way). The
// words come with guest source addresses, as from a DMA list, so every
// lookup is asked. The figures are each mode's frame rate as a fraction of
// mode 0's, the two timed in turn round by round; native-wide should cost
// at most 1.6 x mode 0.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "bench/gp0_frame.h"
#include "diag/diag_marks.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"


namespace {

void ws_mode_set(int mode) {
  if (mode == 0)
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  else
    gpu_ws_configure(16, 9, 0, 0, mode == 1 ? WS_MODE_PROJECTION : WS_MODE_NATIVE_WIDE);
}

// The GPU on, 320 x 240, gameplay, the frame's set-up words written.
Gp0Frame ws_frame_start(int mode) {
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
  gpu_init();
  for (uint32_t w : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);  // 320 x 240 at (0, 0), on
  gpu_ws_set_full_2d(1);  // gameplay: widened, never native 4:3
  ws_mode_set(mode);
  Gp0Frame f = gp0_game_frame(1);
  gpu_set_gp0_source(0xFFFFFFFFu);
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  return f;
}

void ws_frame(const Gp0Frame& f) {
  uint32_t addr = 0x80100000u;
  for (uint32_t w : f.frame) {
    gpu_set_gp0_source(addr);
    gpu_write_gp0(w);
    addr += 4;
  }
  ++s_frame_count;
  benchmark::ClobberMemory();
}

void ws_frame_end() {
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  gpu_ws_set_full_2d(0);
}

void BM_WsGameFrame(benchmark::State& state) {
  const Gp0Frame f = ws_frame_start(int(state.range(0)));
  for (auto _ : state) ws_frame(f);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["primitives"] = f.primitives;
  ws_frame_end();
}
BENCHMARK(BM_WsGameFrame)->Arg(0)->Arg(1)->Arg(2)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// A mode (the argument) and mode 0 in turn, round by round (bench_rounds:
// eight frames a batch, the mode switched at a batch's first frame): what
// the figures compare. Forty-five rounds: with fifteen, one run in ten of a
// busy machine put native-wide's median 0.05 off the others', more than
// its goal's margin.
int s_round_mode = 0, s_mode_now = 0;
void BM_WsGameFrameRounds(benchmark::State& state) {
  s_round_mode = int(state.range(0));
  static Gp0Frame f;
  f = ws_frame_start(0);
  s_mode_now = 0;
  auto in_mode = [](int mode) {
    if (s_mode_now != mode) ws_mode_set(mode), s_mode_now = mode;
    ws_frame(f);
  };
  bench_rounds(state, 8, [&] { in_mode(s_round_mode); }, [&] { in_mode(0); });
  ws_frame_end();
}
BENCHMARK(BM_WsGameFrameRounds)->Arg(1)->Arg(2)->UseManualTime()->Iterations(45)->Unit(benchmark::kMillisecond);

const int k_figures =
    bench_figure({"widescreen mode 1 frame", "x mode-0 speed", "BM_WsGameFrameRounds/1/iterations:45/manual_time",
                  nullptr, "mode 0", "x_ref", nullptr, 0.9}) +
    bench_figure({"widescreen mode 2 frame", "x mode-0 speed", "BM_WsGameFrameRounds/2/iterations:45/manual_time",
                  nullptr, "mode 0", "x_ref", nullptr, 1.0 / 1.6});

}  // namespace
