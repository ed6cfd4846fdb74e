// Draw contexts' GTE costs, each against its reference in the same run:
// - BM_CtxGeometryCopy/1: a snapshot's copy of the main geometry cache
//   through the live-index list, for a frame of about 3000 projected
//   vertices; /0: the same copy by a scan of the whole 4-million-entry
//   cache (what PSX_CTX_GEOMETRY_INDEX=0 forces);
// - BM_CtxRtpt/1: RTPT in a GTE context with its PGXP engine, capturing
//   geometry; /0: RTPT on the main machine with tracking and geometry
//   correction on;
// - BM_NclipExact/1: NCLIP with the precise comparison and the exact sign
//   (every vertex precise); /0: the console's NCLIP alone.
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"
#include "guest/programs/pgxp/scene.h"
#include "runtime/core/memory.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_ctx.h"

namespace {

void scene_setup(CPUState& c) {
  c = CPUState{};
  for (int k = 0; k < 32; ++k) gte_write_ctrl(&c, uint8_t(k), pgxp_scene_ctrl[k]);
}

void load_triangle(CPUState& c, int t, int shift, GteCtx* ctx = nullptr) {
  for (int j = 0; j < 3; ++j) {
    const short* v = pgxp_scene_vertices[t][j];
    const uint32_t xy = uint32_t(uint16_t(v[0] + shift)) | (uint32_t(uint16_t(v[1] + (shift >> 4))) << 16);
    if (ctx) {
      gte_ctx_write_data(ctx, &c, uint8_t(2 * j), xy);
      gte_ctx_write_data(ctx, &c, uint8_t(2 * j + 1), uint32_t(uint16_t(v[2])));
    } else {
      gte_write_data(&c, uint8_t(2 * j), xy);
      gte_write_data(&c, uint8_t(2 * j + 1), uint32_t(uint16_t(v[2])));
    }
  }
}

void tracking(int on) {
  pgxp_set_enabled(on);
  pgxp_set_tolerance(-1.0f);
  Kelvane::GTE::gte_geometry_enable(on);
}

int copy_into(void* user, uint32_t key, const CtxGeomVertex& v) {
  Kelvane::GTE::gte_ctx_geometry_record(static_cast<GteCtx*>(user), v.x, v.y, key);
  return 1;
}

void BM_CtxGeometryCopy(benchmark::State& state) {
  memory_init(nullptr);
  tracking(1);
  CPUState c;
  scene_setup(c);
  for (int k = 0; k < 125; ++k)  // 125 frames' worth of shifted scenes: ~3000 vertices
    for (int t = 0; t < PGXP_SCENE_TRIS; ++t) {
      load_triangle(c, t, k * 3 - 180);
      psx_hle_gte_execute(&c, 0x00080030u);
    }
  size_t live = 0;
  gte_geometry_live_indices(&live);
  GteCtx* ctx = gte_ctx_create(nullptr);
  const bool index = state.range(0) != 0;
  for (auto _ : state) {
    gte_ctx_begin(ctx, nullptr);
    ctx->geom_capture = 1;
    Kelvane::GTE::gte_geometry_for_each_live(index, copy_into, ctx);
    benchmark::DoNotOptimize(ctx->geometry.count);
  }
  state.counters["copies"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["vertices"] = double(live);
  gte_ctx_destroy(ctx);
  tracking(0);
}
BENCHMARK(BM_CtxGeometryCopy)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CtxRtpt(benchmark::State& state) {
  memory_init(nullptr);
  tracking(1);
  CPUState c;
  scene_setup(c);
  const bool in_ctx = state.range(0) != 0;
  PgxpCtxEngine* eng = in_ctx ? pgxp_ctx_create() : nullptr;
  GteCtx* ctx = in_ctx ? gte_ctx_create(eng) : nullptr;
  GteCtx* snap = gte_ctx_create(nullptr);
  PgxpMainExport* ex = pgxp_ctx_export_main();
  gte_ctx_snapshot_main(snap);
  if (ctx) {
    pgxp_ctx_begin(eng, ex);
    gte_ctx_begin(ctx, snap);
    // The figure is for a context that records what it projects.
    if (!ctx->geom_capture) state.SkipWithError("the context does not capture geometry");
  }
  int t = 0;
  for (auto _ : state) {
    load_triangle(c, t, 0, ctx);
    if (ctx)
      gte_ctx_execute(ctx, &c, 0x00080030u);
    else
      psx_hle_gte_execute(&c, 0x00080030u);
    t = (t + 1) & 7;
    benchmark::DoNotOptimize(c.cop2d[14]);
  }
  state.counters["rtpt"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (ctx) state.counters["captured"] = double(ctx->geometry.count);
  pgxp_ctx_export_free(ex);
  gte_ctx_destroy(snap);
  gte_ctx_destroy(ctx);
  pgxp_ctx_destroy(eng);
  tracking(0);
}
BENCHMARK(BM_CtxRtpt)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_NclipExact(benchmark::State& state) {
  memory_init(nullptr);
  const bool exact = state.range(0) != 0;
  tracking(exact ? 1 : 0);
  pgxp_set_culling(exact ? 1 : 0);
  CPUState c;
  scene_setup(c);
  load_triangle(c, 0, 0);
  psx_hle_gte_execute(&c, 0x00080030u);  // precise SXY0..SXY2 in the FIFO
  for (auto _ : state) {
    psx_hle_gte_execute(&c, 0x00000006u);
    benchmark::DoNotOptimize(c.cop2d[24]);
  }
  state.counters["nclip"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  pgxp_set_culling(0);
  tracking(0);
}
BENCHMARK(BM_NclipExact)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures =
    bench_figure({"GTE context, geometry copy by the live-index list", "x full scan",
                  "BM_CtxGeometryCopy/1/repeats:5_median", "BM_CtxGeometryCopy/0/repeats:5_median", "full scan",
                  "copies", "BM_CtxGeometryCopy/0/repeats:5_median", 20}) +
    bench_figure({"GTE context, RTPT capturing geometry", "x main machine", "BM_CtxRtpt/1/repeats:5_median",
                  "BM_CtxRtpt/0/repeats:5_median", "main machine", "rtpt", "BM_CtxRtpt/0/repeats:5_median", 1.0 / 1.5}) +
    bench_figure({"exact NCLIP", "x plain NCLIP", "BM_NclipExact/1/repeats:5_median",
                  "BM_NclipExact/0/repeats:5_median", "plain", "nclip", "BM_NclipExact/0/repeats:5_median", 0.5});

}  // namespace
