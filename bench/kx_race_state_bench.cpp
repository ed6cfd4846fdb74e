// The race state reader's cost for a drawing thread: one delayed read (the
// sequence check around a word-by-word atomic copy) against a plain memcpy
// of the same record; and one capture at the view set-up, for scale.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "plugins/kx/kx_race_state.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

namespace {

CPUState s_cpu;

// A race in guest RAM: 8 cars, frames 1..5 captured (the history full).
void race_once() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  memory_init(nullptr);
  memory_install_callbacks(&s_cpu);
  psx_host_write_half(0x800ac754, 8);
  psx_host_write_half(0x800ac794, 0x180);
  for (uint32_t i = 0; i < 8; ++i) {
    psx_host_write_word(0x800ffdd0 + 4 * i, 0x80100000u + 0x400u * i);
    psx_host_write_word(0x80100000u + 0x400u * i + 0x10, 1000 * i);
  }
  for (uint32_t f = 1; f <= 5; ++f) {
    psx_host_write_word(0x800ac064, f);
    view_build(&s_cpu, 0x8006e4d0);
  }
}

void BM_KxRaceStateReadDelayed(benchmark::State& state) {
  race_once();
  KXRaceState s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kx_race_state_read_delayed(&s, 2));
    benchmark::ClobberMemory();
  }
  state.counters["reads"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KxRaceStateReadDelayed)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_KxRaceStateMemcpy(benchmark::State& state) {
  static KXRaceState src{}, dst;
  KXRaceState* volatile from = &src;
  KXRaceState* volatile to = &dst;
  for (auto _ : state) {
    std::memcpy(to, from, sizeof dst);
    benchmark::ClobberMemory();
  }
  state.counters["reads"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KxRaceStateMemcpy)->Repetitions(3)->ReportAggregatesOnly(true);

// The figure: a delayed read and the memcpy taken in turn, round by round.
void BM_KxRaceStateReadRounds(benchmark::State& state) {
  race_once();
  KXRaceState s;
  static KXRaceState src{}, dst;
  KXRaceState* volatile from = &src;
  KXRaceState* volatile to = &dst;
  bench_rounds(
      state, 20000,
      [&] {
        benchmark::DoNotOptimize(kx_race_state_read_delayed(&s, 2));
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(to, from, sizeof dst);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_KxRaceStateReadRounds)->UseManualTime()->Iterations(15);

void BM_KxRaceStateCapture(benchmark::State& state) {
  race_once();
  uint32_t f = 100;
  for (auto _ : state) {
    psx_host_write_word(0x800ac064, ++f);
    view_build(&s_cpu, 0x8006e4d0);
  }
  state.counters["captures"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KxRaceStateCapture)->Repetitions(3)->ReportAggregatesOnly(true);

const int k_figures = bench_figure({"race state delayed read", "x a memcpy of the record",
                                    "BM_KxRaceStateReadRounds/iterations:15/manual_time", nullptr, "memcpy", "x_ref",
                                    nullptr, 2, true});

}  // namespace
