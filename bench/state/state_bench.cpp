// Save and load of the whole machine, raw and compressed, on the demo (booted
// from its disc and run for half a second of guest time) with 2 MiB and
// 8 MiB of RAM. Beside them, in the same run: a memcpy of as many bytes as a
// raw state holds (into a fresh buffer, as a save makes one) and zlib's
// compress2 at level 1 over those bytes. After the report each figure is
// printed as a fraction of a 60 Hz guest frame and as a ratio to its
// reference, with the goals at 2 MiB: raw save and load <= 0.2 frame and
// <= 2x the memcpy, compressed save <= 1.25x compress2, compressed load
// <= 0.5 frame.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "runtime/core/cpu_state.h"
#include "state/boot_state.h"
#include "state/boot_state_resume.h"
#include "tests/state/state_machine.h"

namespace {

using state_machine::kBios;
using state_machine::kEntry;

CPUState s_cpu;
int s_ram_mb = 0;
std::vector<uint8_t> s_raw, s_packed;
std::map<int, size_t> s_raw_bytes, s_packed_bytes;

// The demo as it runs, with the RAM size of the benchmark.
void machine_for(int ram_mb) {
  if (s_ram_mb == ram_mb) return;
  std::string err;
  if (!state_machine::boot_demo(&s_cpu, ram_mb == 8, &err)) {
    std::fprintf(stderr, "state_bench: %s\n", err.c_str());
    std::exit(1);
  }
  state_machine::Script run;
  run.save_at_vblank = 30;
  run.end_at_vblank = 31;
  state_machine::run(&s_cpu, &run);
  s_raw = run.saved_raw;
  s_packed = run.saved_compressed;
  // The run ended inside its last vblank; put the machine back at the save.
  if (!boot_state_load_buffer(s_raw.data(), s_raw.size(), kBios, kEntry, &s_cpu)) std::exit(1);
  boot_state_resync_after_load(&s_cpu, 0);
  s_ram_mb = ram_mb;
  s_raw_bytes[ram_mb] = s_raw.size();
  s_packed_bytes[ram_mb] = s_packed.size();
}

void SaveRaw(benchmark::State& state) {
  machine_for(int(state.range(0)));
  for (auto _ : state) {
    uint8_t* data = nullptr;
    size_t size = 0;
    boot_state_save_buffer_raw(&s_cpu, kBios, kEntry, &data, &size);
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s_raw.size()));
}

void SaveCompressed(benchmark::State& state) {
  machine_for(int(state.range(0)));
  for (auto _ : state) {
    uint8_t* data = nullptr;
    size_t size = 0;
    boot_state_save_buffer(&s_cpu, kBios, kEntry, &data, &size);
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s_raw.size()));
  state.counters["state_bytes"] = double(s_packed.size());
}

void LoadRaw(benchmark::State& state) {
  machine_for(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(boot_state_load_buffer(s_raw.data(), s_raw.size(), kBios, kEntry, &s_cpu));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s_raw.size()));
}

void LoadCompressed(benchmark::State& state) {
  machine_for(int(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(boot_state_load_buffer(s_packed.data(), s_packed.size(), kBios, kEntry, &s_cpu));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s_raw.size()));
}

void Memcpy(benchmark::State& state) {
  machine_for(int(state.range(0)));
  for (auto _ : state) {
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(s_raw.size()));
    std::memcpy(copy, s_raw.data(), s_raw.size());
    benchmark::DoNotOptimize(copy);
    std::free(copy);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s_raw.size()));
}

void Compress2(benchmark::State& state) {
  machine_for(int(state.range(0)));
  const uLong bound = compressBound(uLong(s_raw.size()));
  for (auto _ : state) {
    uint8_t* out = static_cast<uint8_t*>(std::malloc(bound));
    uLongf n = bound;
    compress2(out, &n, s_raw.data(), uLong(s_raw.size()), 1);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s_raw.size()));
}

BENCHMARK(SaveRaw)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadRaw)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveCompressed)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadCompressed)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(Compress2)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's time per iteration for the summary.
class FrameReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

constexpr double kFrameMs = 1000.0 / 60.0;

void summary(const FrameReporter& rep, int mb) {
  auto get = [&](const char* name) {
    auto it = rep.ms.find(std::string(name) + "/" + std::to_string(mb));
    return it == rep.ms.end() ? -1.0 : it->second;
  };
  const double memcpy_ms = get("Memcpy"), zlib_ms = get("Compress2");
  std::printf("\n%d MiB RAM: raw state %zu bytes, compressed %zu bytes\n", mb, s_raw_bytes[mb], s_packed_bytes[mb]);
  struct Line {
    const char* name;
    const char* ref;
    double ref_ms, goal_frame, goal_ratio;
  };
  const bool goals = mb == 2;
  const Line lines[] = {
      {"SaveRaw", "memcpy", memcpy_ms, 0.2, 2.0},
      {"LoadRaw", "memcpy", memcpy_ms, 0.2, 2.0},
      {"SaveCompressed", "compress2", zlib_ms, 0, 1.25},
      {"LoadCompressed", "", 0, 0.5, 0},
  };
  for (const Line& l : lines) {
    const double t = get(l.name);
    if (t < 0) continue;
    std::printf("  %-15s %7.3f ms = %.3f frame", l.name, t, t / kFrameMs);
    if (goals && l.goal_frame > 0)
      std::printf(" (goal <= %.2f%s)", l.goal_frame, bench_mark((std::string("state ") + l.name).c_str(), t / kFrameMs, "frame", true, l.goal_frame));
    if (l.ref_ms > 0) {
      std::printf(", %.2fx %s", t / l.ref_ms, l.ref);
      if (goals) std::printf(" (goal <= %.2fx%s)", l.goal_ratio, bench_mark((std::string("state ") + l.name + " against " + l.ref).c_str(), t / l.ref_ms, "x", true, l.goal_ratio));
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every load prints its timing line; a benchmark makes thousands.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;
  FrameReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  summary(rep, 2);
  summary(rep, 8);
  return 0;
}
