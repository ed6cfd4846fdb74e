// The per-context engines: export and import with the generation mapping,
// inert hooks without tracking, runs that do not see each other, captured
// vertices, GTE snapshots (netplay, defaults, ambiguity); and the
// precision program's GTE sequence giving the same registers, records and
// shadows on the main machine and in contexts, also on 8 threads at once.
#include <thread>
#include <vector>

#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "runtime/gte/gte_internal.h"
#include "tests/pgxp/ctx_scene.h"
#include "tests/pgxp/pgxp_fixture.h"
#include "runtime/core/psx_match.h"

// What the fake match query answers; a test that sets it relies on TearDown to put it back to 0.
static int g_netplay = 0;
int psx_netplay_active() { return g_netplay; }
// The machine asks about a match through its table: these fakes answer.
static const bool s_match_fakes = [] {
  // Runs during static initialisation, so the fake is registered before the first test starts.
  PsxMatchQueries q = {};
  q.active = psx_netplay_active;
  psx_match_set(&q);
  return true;
}();


namespace {

using namespace ctxscene;

// Pairs the main engine of PgxpTest with a context engine, a GTE context, a snapshot and an export
// slot, which the tests fill as they need.
class Contexts : public PgxpTest, protected ContextParts {
 protected:

  void SetUp() override {
    PgxpTest::SetUp();
    ASSERT_TRUE(create_parts());
  }
  void TearDown() override {
    destroy_parts();
    // These settings belong to the process, not to the fixture, and would otherwise carry over
    // into the next test.
    g_netplay = 0;
    gte_set_fov_scale(1, 1);
    gte_set_display_aspect(4, 3);
    gte_render_pose_set(nullptr);
    gpu_ws_set_precise_nclip(0);
    ws_margin_override = -1;
    pgxp_set_culling(0);
    gte_geometry_correction_set(0);
    PgxpTest::TearDown();
  }
  // Replaces the export with a fresh one of the main engine and starts a new run from it. Main
  // shadows and settings must be in place before the call, since the context sees what the export
  // took. A result of 0 passes too, because a test also begins with tracking off.
  void begin() {
    pgxp_ctx_export_free(ex);
    ex = pgxp_ctx_export_main();
    ASSERT_NE(ex, nullptr);
    ASSERT_GE(pgxp_ctx_begin(eng, ex), 0);
  }
  // The result is dereferenced unchecked, so the context engine must already have its RAM shadows.
  PGXPValue& cmem(uint32_t address) { return *pgxp_shadow_of(eng->e, address); }
  // A shadow counts only while its stamp equals its engine's generation; one stamped for the main
  // engine is dead here until it is mapped.
  bool clive(const PGXPValue& v) const { return v.gen == eng->e.gen; }
};

TEST_F(Contexts, BeginMapsLiveMainShadowsAndNothingElse) {
  pgxp_test_set_generation(77);  // the main generation differs from any context's
  // The raw word holds y in its high half and x in its low half: 0x00200010 is y 32, x 16, and the
  // fractions come from the shadow.
  mem(0x80000100u) = shadow(0x00200010u, fx(16.5), fx(32.25), PGXP_X | PGXP_Y);
  mem(0x80000104u) = shadow(0x1234u, 0, 0, PGXP_X | PGXP_Y);
  mem(0x80000104u).gen = 5;                                          // dead in the main engine
  mem(0x80800000u) = shadow(0x55u, fx(1), fx(2), PGXP_X | PGXP_Y);  // GPU-DMA arena
  e.scratch[3] = shadow(0x99u, fx(3), fx(4), PGXP_X | PGXP_Y);
  begin();
  // The count covers the one live main RAM shadow; the scratchpad entry is not in it, yet arrives
  // as well, as checked below.
  EXPECT_EQ(ex->count, 1u);
  EXPECT_EQ(pgxp_ctx_active(eng), 1);
  EXPECT_NE(eng->e.gen, 77u);
  EXPECT_TRUE(clive(cmem(0x80000100u)));
  EXPECT_EQ(cmem(0x80000100u).x, fx(16.5));
  EXPECT_FALSE(clive(cmem(0x80000104u)));
  EXPECT_FALSE(clive(cmem(0x80800000u)));
  EXPECT_TRUE(clive(eng->e.scratch[3]));

  // A second run sees what its export lists, not what the first run wrote.
  pgxp_ctx_store(eng, nullptr, 0xAC000000u | (8u << 16), 0x80000200u, 0);  // SW r8
  EXPECT_TRUE(clive(cmem(0x80000200u)));
  begin();
  EXPECT_FALSE(clive(cmem(0x80000200u)));
  EXPECT_TRUE(clive(cmem(0x80000100u)));
  EXPECT_FALSE(live(mem(0x80000200u)));  // the main engine never saw it
}

TEST_F(Contexts, AnExportWithoutTrackingLeavesEveryHookInert) {
  // Must come before begin, because the export records whether tracking was on.
  pgxp_set_enabled(0);
  begin();
  EXPECT_EQ(pgxp_ctx_active(eng), 0);
  EXPECT_EQ(pgxp_ctx_export_active(ex), 0);
  pgxp_ctx_gte_push_sxy(eng, fx(1), fx(2), 3, 0x00020001u);
  pgxp_ctx_store(eng, nullptr, 0xAC000000u, 0x80000200u, 0);
  EXPECT_EQ(eng->e.gte[14].flags, 0);
  // The null test comes first so that cmem is not called on an engine without RAM shadows.
  EXPECT_EQ(eng->e.ram == nullptr || !clive(cmem(0x80000200u)), true);
  PgxpCapturedVertex v;
  // With no shadow the word alone decides: 0x0028 is x 40 and 0x0014 is y 20, given in 16.16 fixed
  // point.
  pgxp_ctx_capture_vertex(eng, 0x80000200u, 0x00140028u, &v);
  EXPECT_EQ(v.x, 40 << 16);
  EXPECT_EQ(v.y, 20 << 16);
  EXPECT_EQ(v.source, 0);
  EXPECT_EQ(pgxp_ctx_begin(eng, nullptr), 0);
  EXPECT_EQ(pgxp_ctx_begin(nullptr, ex), 0);
}

TEST_F(Contexts, CapturedVerticesCarryTheShadowOrTheWordAlone) {
  pgxp_set_projection_tracking(1);
  const uint32_t word = 0x07FF0010u;  // x 16, y -1 (eleven bits)
  mem(0x80000300u) = shadow(word, fx(16.25), fx(-0.75), PGXP_X | PGXP_Y | PGXP_Z | PGXP_PROJ, 900);
  const float proj[4] = {1.5f, 2.5f, 900.0f, 160.0f};
  // shadow() takes no projection, so it is copied in separately, before begin exports the entry.
  std::memcpy(mem(0x80000300u).proj, proj, sizeof proj);
  begin();
  PgxpCapturedVertex v;
  pgxp_ctx_capture_vertex(eng, 0x80000300u, word, &v);
  EXPECT_EQ(v.source, 2);
  EXPECT_EQ(v.x, fx(16.25));
  EXPECT_EQ(v.z, 900);
  EXPECT_EQ(v.word_hit, 1);
  EXPECT_EQ(v.has_projection, 1);
  EXPECT_FLOAT_EQ(v.projection[3], 160.0f);
  // The same word at an address that has no shadow loses the fraction, the depth and the
  // projection.
  pgxp_ctx_capture_vertex(eng, 0xFFFFFFFFu, word, &v);
  EXPECT_EQ(v.x, 16 << 16);
  // Written as a product because shifting a negative number left was undefined before C++20.
  EXPECT_EQ(v.y, -1 * 65536);
  EXPECT_EQ(v.source, 0);
  EXPECT_EQ(v.word_hit, 0);
  EXPECT_EQ(v.has_projection, 0);
}

TEST_F(Contexts, SnapshotsAndBeginsCarryTheirValues) {
  gte_set_fov_scale(5, 4);
  gte_ws_set_far_threshold(1234);
  g_netplay = 1;
  // During a match the 5/4 field-of-view scale is snapshotted as 1/1, while the far threshold is
  // still taken as set.
  ASSERT_EQ(gte_ctx_snapshot_main(snap), 1);
  EXPECT_EQ(snap->h_scale_num, 1);
  EXPECT_EQ(snap->h_scale_den, 1);
  EXPECT_EQ(snap->ws_far_threshold, 1234);
  g_netplay = 0;
  ASSERT_EQ(gte_ctx_snapshot_main(snap), 1);
  EXPECT_EQ(snap->h_scale_num, 5);
  ASSERT_EQ(gte_ctx_begin(ctx, snap), 1);
  // The engine was tied to the context at creation; beginning from a snapshot, or from none, must
  // not detach it.
  EXPECT_EQ(ctx->pgxp, eng);
  EXPECT_EQ(ctx->h_scale_den, 4);
  gte_ws_set_far_threshold(900);

  // Without a snapshot the ratios fall back to 1/1, but the threshold follows the current setting,
  // 900 and not the earlier 1234.
  ASSERT_EQ(gte_ctx_begin(ctx, nullptr), 1);
  EXPECT_EQ(ctx->ws_far_threshold, 900);
  // Checks both parts of a ratio at once: 1 and 1 give 11.
  EXPECT_EQ(ctx->ws_xnum * 10 + ctx->ws_xden, 11);
  EXPECT_EQ(ctx->h_scale_num * 10 + ctx->h_scale_den, 11);
  EXPECT_EQ(ctx->ws_dome_num * 10 + ctx->ws_dome_den, 11);
  EXPECT_EQ(ctx->nclip_exact, 1);
  EXPECT_EQ(ctx->geom_generation, 1u);
  EXPECT_EQ(ctx->geometry.count, 0u);
  EXPECT_EQ(ctx->pgxp, eng);

  // Two vertices of one job on one screen word, at different positions.
  ctx->geom_capture = 1;
  // 0x0014000A is y 20, x 10. Both 10.25 and 10.75 lie on that pixel, so after the second record
  // the word no longer names one position and the lookup gives 0.
  Kelvane::GTE::gte_ctx_geometry_record(ctx, fx(10.25), fx(20.5), 0x0014000Au);
  float x, y;
  ASSERT_EQ(gte_ctx_geometry_lookup(ctx, 0x0014000Au, &x, &y), 1);
  Kelvane::GTE::gte_ctx_geometry_record(ctx, fx(10.75), fx(20.5), 0x0014000Au);
  EXPECT_EQ(gte_ctx_geometry_lookup(ctx, 0x0014000Au, &x, &y), 0);
  EXPECT_EQ(gte_ctx_geometry_lookup(nullptr, 0x0014000Au, &x, &y), 0);
  EXPECT_EQ(gte_ctx_nclip_exact_sign(ctx, -5), -1);

  // An undefined command leaves the registers and is reported.
  CPUState c;
  setup(c);
  const CPUState before = c;
  EXPECT_EQ(gte_ctx_execute(ctx, &c, 0x3Au), -1);
  EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
}

// ---- equivalence -------------------------------------------------------------------------

struct Outcome {
  CPUState cpu;
  int32_t mac0[PGXP_SCENE_TRIS];
  // The record left by the last NCLIP of the run; mac0 holds a value for each triangle.
  GteNclipRecord nclip;
  Shadow sxy[4];
  PgxpCapturedVertex vertex[PGXP_SCENE_TRIS][3];
};

class Equivalence : public Contexts {
 protected:
  CPUState start{};
  Outcome main_run{};

  // The export and snapshot are taken before the main run, so contexts start from the state the
  // main machine started from. Taken later, they would already contain its results.
  void SetUp() override {
    Contexts::SetUp();
    gte_geometry_correction_set(1);
    pgxp_set_culling(1);
    pgxp_set_tolerance(-1.0f);
    ws_margin_override = 53;
    gpu_ws_set_precise_nclip(1);
    gte_set_display_aspect(16, 9);
    gte_set_fov_scale(9, 8);
    const int32_t view[3] = {3, -2, 7};
    gte_render_view_set(view);
    setup(start);
    ex = pgxp_ctx_export_main();
    ASSERT_NE(ex, nullptr);
    ASSERT_EQ(gte_ctx_snapshot_main(snap), 1);

    main_run.cpu = start;
    // A null context makes the shared sequence run on the main machine.
    run(nullptr, main_run.cpu, main_run.mac0);
    main_run.nclip = *gte_nclip_record();
    for (int i = 0; i < 4; ++i) main_run.sxy[i] = ctxscene::shadow(e, e.gte[12 + i]);
    for (int t = 0; t < PGXP_SCENE_TRIS; ++t)
      for (int j = 0; j < 3; ++j) {
        PgxpCapturedVertex& v = main_run.vertex[t][j];
        const uint32_t a = packet_address(t, j), word = mem(a).raw;  // the word SWC2 stored
        // Sign-extends the 11-bit coordinates: 0x7FF becomes -1, 0x010 stays 16.
        const int sx = int32_t(word << 21) >> 21, sy = int32_t((word >> 16) << 21) >> 21;
        v.source = uint8_t(pgxp_get_precise_vertex(a, word, sx, sy, &v.x, &v.y, &v.z));
      }
    gte_geometry_live_indices(nullptr);  // valid from here: the workers only read it
  }
  // One context run from the shared export and snapshot.
  static void run_context(PgxpMainExport* ex, const GteCtx* snap, const CPUState& start, Outcome* out,
                          int* geometry_ok) {
    // Each call owns its engine and context and shares just the export, the snapshot and the start
    // record, so calls can overlap on several threads.
    PgxpCtxEngine* eng = pgxp_ctx_create();
    GteCtx* ctx = gte_ctx_create(eng);
    pgxp_ctx_begin(eng, ex);
    gte_ctx_begin(ctx, snap);
    out->cpu = start;
    run(ctx, out->cpu, out->mac0);
    out->nclip = ctx->nclip;
    for (int i = 0; i < 4; ++i) out->sxy[i] = ctxscene::shadow(eng->e, eng->e.gte[12 + i]);
    for (int t = 0; t < PGXP_SCENE_TRIS; ++t)
      for (int j = 0; j < 3; ++j) {
        PgxpCapturedVertex v;
        const uint32_t a = packet_address(t, j);
        const uint32_t word = pgxp_shadow_of(eng->e, a)->raw;
        pgxp_ctx_capture_vertex(eng, a, word, &v);
        // Copies only the four fields that the main side fills; word_hit and the projection have
        // no counterpart there.
        out->vertex[t][j] = PgxpCapturedVertex{};
        out->vertex[t][j].x = v.x;
        out->vertex[t][j].y = v.y;
        out->vertex[t][j].z = v.z;
        out->vertex[t][j].source = v.source;
      }
    *geometry_ok = geometry_holds_main_live(ctx);
    // The context refers to the engine, so it goes first.
    gte_ctx_destroy(ctx);
    pgxp_ctx_destroy(eng);
  }

  // Uses EXPECT throughout, so one call reports all the differences; registers and records are
  // compared bit for bit.
  static void expect_same(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(std::memcmp(a.cpu.cop2d, b.cpu.cop2d, sizeof a.cpu.cop2d), 0);
    EXPECT_EQ(std::memcmp(a.cpu.cop2c, b.cpu.cop2c, sizeof a.cpu.cop2c), 0);
    EXPECT_EQ(std::memcmp(a.mac0, b.mac0, sizeof a.mac0), 0);
    EXPECT_EQ(std::memcmp(&a.nclip, &b.nclip, sizeof a.nclip), 0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(a.sxy[i] == b.sxy[i]) << "SXY" << i;
    for (int t = 0; t < PGXP_SCENE_TRIS; ++t)
      for (int j = 0; j < 3; ++j) {
        const PgxpCapturedVertex &p = a.vertex[t][j], &q = b.vertex[t][j];
        EXPECT_EQ(p.source, q.source) << t << "/" << j;
        EXPECT_EQ(p.x, q.x) << t << "/" << j;
        EXPECT_EQ(p.y, q.y) << t << "/" << j;
        EXPECT_EQ(p.z, q.z) << t << "/" << j;
      }
  }
};

TEST_F(Equivalence, AContextGivesTheMainMachinesResults) {
  // Without these two checks, runs that computed no exact sign and kept no shadow would also
  // compare equal.
  ASSERT_EQ(main_run.nclip.valid, 1);  // the exact sign was computed
  ASSERT_TRUE(main_run.sxy[2].live);
  Outcome out{};
  int geometry_ok = 0;
  run_context(ex, snap, start, &out, &geometry_ok);
  expect_same(main_run, out);
  EXPECT_EQ(geometry_ok, 1);
  size_t live = 0;
  gte_geometry_live_indices(&live);
  // Keeps the geometry check from passing on an empty list; the bound leaves out three vertices,
  // one triangle's worth.
  EXPECT_GE(live, size_t(PGXP_SCENE_TRIS * 3 - 3));
}

TEST_F(Equivalence, EightContextsFromOneExportAtOnce) {
  std::vector<Outcome> outs(8);
  // int rather than bool, because vector<bool> packs its elements and the threads need separate
  // addresses to write to.
  std::vector<int> ok(8, 0);
  std::vector<std::thread> threads;
  // Both vectors have their full size already, so the addresses handed to the threads stay valid.
  // cref shares start instead of copying it.
  for (int k = 0; k < 8; ++k)
    threads.emplace_back(run_context, ex, snap, std::cref(start), &outs[size_t(k)], &ok[size_t(k)]);
  // All threads must finish before any outcome is read.
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 8; ++k) {
    expect_same(main_run, outs[size_t(k)]);
    EXPECT_EQ(ok[size_t(k)], 1);
  }
}

}  // namespace
