// Capture and the background compiler on the main thread: a snapshot of
// 8 MiB of RAM and the evidence bitmaps against a memcpy of the same bytes
// (and against a 60 Hz frame); the provider's poll with nothing to do
// against a frame; and a host frame's 99th percentile while a compile run
// keeps two processors busy against the same frames idle, measured in one
// run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_figures.h"
#include "codegen/autocompile.h"
#include "codegen/overlay_capture.h"
#include "codegen/overlay_loader.h"
#include "platform/plat_time.h"
#include "runtime/core/memory.h"
#include "runtime/devices/psx_hash.h"

int psx_mod_set_main_ram_8mb(int on);

namespace {

constexpr double kFrameNs = 1e9 / 60.0;

void ram_8mb() {
  psx_mod_set_main_ram_8mb(1);
  memory_init(nullptr);
}

// Range 0: 1 the snapshot's copy, 0 a memcpy of as many bytes into a
// buffer already mapped.
void BM_CaptureSnapshot(benchmark::State& state) {
  ram_8mb();
  const size_t n = overlay_capture_snapshot_bytes();
  std::vector<uint8_t> src(n, 1), dst(n, 2);
  overlay_capture_snapshot_release(overlay_capture_snapshot_take());  // the spare is mapped
  for (auto _ : state) {
    if (state.range(0)) {
      overlay_capture_snapshot_release(overlay_capture_snapshot_take());
    } else {
      std::memcpy(dst.data(), src.data(), n);
      benchmark::DoNotOptimize(dst.data());
    }
  }
  state.counters["ops_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // Snapshots in one frame's time: its inverse is its share of a frame.
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
  psx_mod_set_main_ram_8mb(0);
}
BENCHMARK(BM_CaptureSnapshot)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The host frame's provider step when no run is going.
void BM_ProviderPollIdle(benchmark::State& state) {
  autocompile_reset();
  autocompile_configure("true", "");
  const KelvaneCodeProvider* p = code_provider_active();
  for (auto _ : state) p->poll_main();
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
  autocompile_reset();
}
BENCHMARK(BM_ProviderPollIdle)->Repetitions(5)->ReportAggregatesOnly(true);

// A frame of fixed work (CRCs of guest RAM) with the capture tick and the
// provider's step; its duration in ns.
uint64_t one_frame() {
  const uint64_t t0 = plat_mono_ns();
  uint32_t crc = 0;
  for (int i = 0; i < 4; i++) crc ^= crc32_compute(memory_get_ram_ptr(), 256 * 1024);
  benchmark::DoNotOptimize(crc);
  overlay_autocapture_tick();
  code_provider_active()->poll_main();
  return plat_mono_ns() - t0;
}

double p99(std::vector<uint64_t> v) {
  std::sort(v.begin(), v.end());
  return double(v[v.size() * 99 / 100]);
}

// The frames' p99 idle, then while a run's process group spins two
// processors; the counter is the inverse of the excess in 60 Hz frames.
void BM_HostFrameWhileCompiling(benchmark::State& state) {
  memory_init(nullptr);
  autocompile_reset();
  autocompile_set_run_limit_ms(0);
  autocompile_configure("for i in 1 2; do (while :; do :; done) & done; wait", "");
  double excess = 0;
  for (auto _ : state) {
    std::vector<uint64_t> idle, busy;
    for (int i = 0; i < 400; i++) idle.push_back(one_frame());
    if (!autocompile_request()) state.SkipWithError("the compile run did not start");
    plat_sleep_ns(50 * 1000000ull);  // the children are spinning
    for (int i = 0; i < 400; i++) busy.push_back(one_frame());
    autocompile_shutdown();
    excess = (p99(busy) - p99(idle)) / kFrameNs;
  }
  state.counters["excess_frames"] = excess;
  state.counters["inv_excess"] = excess > 1e-6 ? 1.0 / excess : 1e6;
  autocompile_reset();
}
BENCHMARK(BM_HostFrameWhileCompiling)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

const int k_figures =
    bench_figure({"capture snapshot, 8 MiB", "x memcpy", "BM_CaptureSnapshot/1/repeats:5_median",
                  "BM_CaptureSnapshot/0/repeats:5_median", "memcpy", "ops_per_s",
                  "BM_CaptureSnapshot/0/repeats:5_median", 1.5, true}) +
    bench_figure({"capture snapshot, 8 MiB", "of a 60 Hz frame", "BM_CaptureSnapshot/1/repeats:5_median", nullptr,
                  "none", "frames", nullptr, 0.3, true}) +
    bench_figure({"provider poll, idle", "of a 60 Hz frame", "BM_ProviderPollIdle/repeats:5_median", nullptr, "none",
                  "frames", nullptr, 0.001, true}) +
    bench_figure({"host frame p99, compile running", "frames over idle p99",
                  "BM_HostFrameWhileCompiling/iterations:1/repeats:5_median", nullptr, "none", "inv_excess", nullptr,
                  0.06, true});

}  // namespace
