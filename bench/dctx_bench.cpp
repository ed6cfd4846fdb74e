// Draw contexts and the draw worker pool, on our drawing program's scene
// (guest/programs/dctx with its hand-written draw copy):
// - BM_CtxSnapshotBegin: a snapshot of the machine with the main PGXP
//   state, and one context begun from it; the reference copies the RAM
//   alone. Its figure is the 60 Hz frame over the time taken (2: half a
//   frame).
// - BM_CtxFourJobs/4: four jobs (each a begin and 1,000 frames of the
//   scene in its own context) on a pool of 4 workers; /0: the same four
//   jobs one after the other on the bench thread. The figure is the
//   speed-up over serial (2: at most half the serial time).
// - BM_PoolRoundTrip: an empty job from submit to its poll; the figure is
//   the 60 Hz frame over the round trip (100: a hundredth of a frame).
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_figures.h"
#include "platform/plat_time.h"
#include "runtime/core/memory.h"
#include "runtime/gte/draw_worker_pool.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "tests/dctx/scene_draw_copy.h"

namespace {

constexpr double kFrame = 1.0 / 60.0;

struct Scene {
  SceneSyms syms{};
  CPUState cpu{};
  bool ok = false;
};

// Set up again by every bench: other benches of the program reset memory.
Scene& scene() {
  static Scene s;
  {
    memory_init(nullptr);
    pgxp_set_enabled(1);
    const std::vector<uint8_t> rom = scene_rom_image();
    std::memcpy(memory_get_bios_rom_ptr(), rom.data(), rom.size());
    s.ok = scene_load_ram(memory_get_ram_ptr(), g_psx_ram_mask, &s.syms);
    if (s.ok) scene_register_draw_table(s.syms);
    s.cpu.gpr[29] = 0x801FFF00u;
  }
  return s;
}

void frame_counter(benchmark::State& state) {
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) * kFrame, benchmark::Counter::kIsRate);
}

void BM_CtxSnapshotBegin(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ok) return state.SkipWithError("no scene program");
  PsxCtx* ctx = psx_ctx_create();
  for (auto _ : state) {
    PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&s.cpu, PSX_CTX_SNAPSHOT_PGXP);
    benchmark::DoNotOptimize(psx_ctx_begin(ctx, snap));
    psx_ctx_snapshot_release(snap);
  }
  psx_ctx_destroy(ctx);
  frame_counter(state);
}
BENCHMARK(BM_CtxSnapshotBegin)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RamCopy(benchmark::State& state) {
  std::vector<uint8_t> copy(g_psx_ram_size);
  for (auto _ : state) {
    std::memcpy(copy.data(), memory_get_ram_ptr(), copy.size());
    benchmark::ClobberMemory();
  }
  frame_counter(state);
}
BENCHMARK(BM_RamCopy)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

struct Job {
  PsxCtx* ctx;
  const PsxCtxSnapshot* snap;
  const SceneSyms* syms;
};

int32_t run_frames(void*, uint32_t, void* payload) {
  const Job* j = static_cast<const Job*>(payload);
  if (!psx_ctx_begin(j->ctx, j->snap)) return -3;
  const uint32_t three[1] = {3};
  for (int k = 0; k < 1000; ++k) {
    psx_ctx_cpu(j->ctx)->gpr[29] = 0x801FFF00u;
    if (psx_ctx_call(j->ctx, j->syms->frame, three, 1, 0, nullptr) != PSX_CTX_OK) return -4;
  }
  return 0;
}
uint64_t mono(void*) { return plat_mono_ns(); }

void BM_CtxFourJobs(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ok) return state.SkipWithError("no scene program");
  PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&s.cpu, PSX_CTX_SNAPSHOT_PGXP);
  Job jobs[4];
  for (Job& j : jobs) j = Job{psx_ctx_create(), snap, &s.syms};
  const bool pooled = state.range(0) != 0;
  DrawWorkerPool* pool = pooled ? draw_worker_create(uint32_t(state.range(0)), 1, mono, run_frames, nullptr) : nullptr;
  for (auto _ : state) {
    if (!pooled) {
      for (Job& j : jobs) benchmark::DoNotOptimize(run_frames(nullptr, 0, &j));
      continue;
    }
    int next = 0, done = 0;
    while (done < 4) {
      if (next < 4) {
        DrawJob d{1, 0, 0, 1, ~0ull, &jobs[next], nullptr};
        next += draw_worker_submit(pool, &d);
      }
      DrawJobResult r{};
      if (draw_worker_poll(pool, &r)) {
        draw_worker_release(pool, &r);
        ++done;
      } else {
        std::this_thread::yield();
      }
    }
  }
  draw_worker_destroy(pool);
  for (Job& j : jobs) psx_ctx_destroy(j.ctx);
  psx_ctx_snapshot_release(snap);
  state.counters["rounds"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CtxFourJobs)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ReportAggregatesOnly(true);

int32_t empty_job(void*, uint32_t, void*) { return 0; }

void BM_PoolRoundTrip(benchmark::State& state) {
  DrawWorkerPool* pool = draw_worker_create(1, 1, mono, empty_job, nullptr);
  int payload = 0;
  for (auto _ : state) {
    DrawJob d{1, 0, 0, 1, ~0ull, &payload, nullptr};
    draw_worker_submit(pool, &d);
    DrawJobResult r{};
    while (!draw_worker_poll(pool, &r)) {
    }
    draw_worker_release(pool, &r);
  }
  draw_worker_destroy(pool);
  frame_counter(state);
}
BENCHMARK(BM_PoolRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures =
    bench_figure({"draw context, snapshot and begin", "x in a 60 Hz frame", "BM_CtxSnapshotBegin/repeats:5_median",
                  "BM_RamCopy/repeats:5_median", "RAM copy", "frames", nullptr, 2}) +
    bench_figure({"draw contexts, 4 jobs on 4 workers", "x serial", "BM_CtxFourJobs/4/repeats:5/real_time_median",
                  "BM_CtxFourJobs/0/repeats:5/real_time_median", "serial", "rounds",
                  "BM_CtxFourJobs/0/repeats:5/real_time_median", 2}) +
    bench_figure({"draw pool, empty job round trip", "x in a 60 Hz frame", "BM_PoolRoundTrip/repeats:5/real_time_median",
                  nullptr, "none", "frames", nullptr, 100});

}  // namespace
