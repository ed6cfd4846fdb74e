// Eight draw contexts beginning from one export and one GTE snapshot at
// once, each running the precision program's GTE sequence on its own CPU
// record, GTE context and PGXP engine, under ThreadSanitizer: the export
// and the snapshot are only read, the main machine's records not at all,
// and every context gives the main machine's registers, NCLIP record and
// SXY shadows.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/gte/gte_internal.h"
#include "tests/pgxp/ctx_scene.h"

namespace {

using namespace ctxscene;

struct Outcome {
  CPUState cpu;
  int32_t mac0[PGXP_SCENE_TRIS];
  GteNclipRecord nclip;
  Shadow sxy[4];
};

void run_context(const PgxpMainExport* ex, const GteCtx* snap, const CPUState* start, Outcome* out) {
  PgxpCtxEngine* eng = pgxp_ctx_create();
  GteCtx* ctx = gte_ctx_create(eng);
  pgxp_ctx_begin(eng, ex);
  gte_ctx_begin(ctx, snap);
  out->cpu = *start;
  run(ctx, out->cpu, out->mac0);
  out->nclip = ctx->nclip;
  for (int i = 0; i < 4; ++i) out->sxy[i] = shadow(eng->e, eng->e.gte[12 + i]);
  gte_ctx_destroy(ctx);
  pgxp_ctx_destroy(eng);
}

TEST(ContextThreads, EightContextsFromOneExportAgreeWithTheMainMachine) {
  pgxp_set_enabled(1);
  pgxp_set_culling(1);
  pgxp_set_tolerance(-1.0f);
  ASSERT_EQ(Kelvane::GTE::gte_geometry_enable(1), 1);
  gte_set_display_aspect(16, 9);
  CPUState start;
  setup(start);
  PgxpMainExport* ex = pgxp_ctx_export_main();
  GteCtx* snap = gte_ctx_create(nullptr);
  ASSERT_TRUE(ex && snap);
  ASSERT_EQ(gte_ctx_snapshot_main(snap), 1);

  Outcome ref{};
  ref.cpu = start;
  run(nullptr, ref.cpu, ref.mac0);
  ref.nclip = *gte_nclip_record();
  for (int i = 0; i < 4; ++i) ref.sxy[i] = shadow(g_pgxp_main, g_pgxp_main.gte[12 + i]);
  ASSERT_EQ(ref.nclip.valid, 1);

  std::vector<Outcome> outs(8);
  std::vector<std::thread> threads;
  for (Outcome& o : outs) threads.emplace_back(run_context, ex, snap, &start, &o);
  for (std::thread& t : threads) t.join();
  for (const Outcome& o : outs) {
    EXPECT_EQ(std::memcmp(ref.cpu.cop2d, o.cpu.cop2d, sizeof o.cpu.cop2d), 0);
    EXPECT_EQ(std::memcmp(ref.cpu.cop2c, o.cpu.cop2c, sizeof o.cpu.cop2c), 0);
    EXPECT_EQ(std::memcmp(ref.mac0, o.mac0, sizeof o.mac0), 0);
    EXPECT_EQ(std::memcmp(&ref.nclip, &o.nclip, sizeof o.nclip), 0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ref.sxy[i] == o.sxy[i]) << "SXY" << i;
  }
  gte_ctx_destroy(snap);
  pgxp_ctx_export_free(ex);
}

}  // namespace
