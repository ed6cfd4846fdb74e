// Frame interpolation's fixed cost per paired guest frame: capturing the
// cars and camera twice, deciding the snaps and taking the machine
// snapshot that the frame's worker jobs share, as a share of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"
#include "plugins/kx/kx_interp.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/gte/psx_exec_ctx.h"

namespace {

CPUState s_cpu;

// Eight cars in the game's table, a camera in the scratchpad.
void race_once() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  memory_init(nullptr);
  memory_install_callbacks(&s_cpu);
  psx_host_write_half(0x800ac754, 8);
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t car = 0x80100000 + 0x400 * i;
    psx_host_write_word(0x800ffdd0 + 4 * i, car);
    for (uint32_t k = 0; k < 0x200; k += 4) psx_host_write_word(car + k, 37 * i + k);
  }
  for (uint32_t k = 8; k < 0x24; k += 4) psx_host_write_word(0x1f800000 + k, k * 11);
}

void BM_KxInterpCaptureAndSnapshot(benchmark::State& state) {
  race_once();
  static KXInterpDecision d{};
  for (auto _ : state) {
    kx_capture(&s_cpu, &d.prev);
    kx_capture(&s_cpu, &d.cur);
    d.mode = 1;
    kx_decide_snaps(&d);
    PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&s_cpu, PSX_CTX_SNAPSHOT_PGXP);
    benchmark::DoNotOptimize(snap);
    psx_ctx_snapshot_release(snap);
  }
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KxInterpCaptureAndSnapshot)->Repetitions(3)->ReportAggregatesOnly(true);

const int k_figures = bench_figure({"interpolation capture and snapshot", "of a 60 Hz frame",
                                    "BM_KxInterpCaptureAndSnapshot/repeats:3_median", nullptr, "none", "frames",
                                    nullptr, 0.1, true});

}  // namespace
