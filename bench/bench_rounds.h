// A figure's two sides timed in turn, round by round, in one benchmark.
//
// A shared machine's speed drifts over seconds by more than many of our
// costs: two benchmarks run one after the other compare the moments they
// ran in. Here each iteration is one round: `calls` calls of the measured
// side, then `calls` of the reference, each side keeping its fastest of
// three such batches; the round's ratio is the reference's time over the
// side's (the side's rate as a multiple of the reference's). The counter
// "x_ref" is the median of the rounds' ratios; a cost figure (at_most)
// prints its inverse, the side's time in reference times. Register with
// ->UseManualTime() and a fixed number of rounds (->Iterations(n)).
// `settle`, when given, runs untimed after each batch of the side (state a
// call leaves behind that the next one must not find).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

// The rounds' ratios' median as the counter "x_ref" (nothing without a round).
inline void bench_rounds_record(benchmark::State& state, std::vector<double>& ratios) {
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["x_ref"] = ratios[ratios.size() / 2];
}

template <class Side, class Ref, class Settle = void (*)()>
void bench_rounds(benchmark::State& state, int calls, Side&& side, Ref&& ref, Settle settle = [] {}) {
  auto fastest = [calls](auto& run, auto&& after) {
    double best = 0;
    for (int batch = 0; batch < 3; ++batch) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; ++i) run();
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      after();
      if (batch == 0 || secs < best) best = secs;
    }
    return best;
  };
  side();
  settle();
  ref();
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double t_side = fastest(side, settle), t_ref = fastest(ref, [] {});
    if (t_side > 0) ratios.push_back(t_ref / t_side);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  bench_rounds_record(state, ratios);
}
